// One scrape of the metrics: BM_Scrape formats a fixed state of eight sources of 24 channels
// with all three latest values and 19 Allan taus per channel into a reused text; BM_ScrapeLive
// is the whole scrape (the stores' copying reads included) of eight simulated counters at 1 ms
// with 24 channels that the report thread keeps feeding. Both print the bytes of one scrape; the
// goal is at most 2 ms per scrape on one core.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "DemoHome.h"
#include "app/AppCore.h"
#include "app/AppUi.h"
#include "app/MetricsExporter.h"
#include "app/MetricsExposition.h"
#include "logging/ZYN_MultiSampler.h"

namespace zyn {
namespace {

constexpr int kSources = 8;
constexpr int kChannels = 24;
constexpr int kTaus = 19;

TMetricsState FullState() {
  TMetricsState state;
  state.Version = "1.0.0";
  for (int s = 0; s < kSources; ++s) {
    TMetricsSource source;
    source.Letter = static_cast<char>('A' + s);
    source.Name = "Counter \"" + std::to_string(s) + "\" rack 2";
    source.Up = true;
    source.Reports = 123456789;
    source.LastReportAgeSeconds = 0.013;
    for (int k = 1; k <= kChannels; ++k) {
      source.Channels.push_back({k, 10e6 + k * 0.000123, k * 1.234567e-10, k * -2.5e-13});
      double tauSeconds = 0.001;
      for (int t = 0; t < kTaus; ++t) {
        static constexpr double kSteps[] = {2.0, 2.5, 2.0};
        source.Allan.push_back({k, tauSeconds, "Freq", 3.2e-11 / (t + 1)});
        tauSeconds *= kSteps[t % 3];
      }
    }
    source.ActiveAlarms = {"pll_error"};
    state.Sources.push_back(std::move(source));
  }
  state.LogFiles = {{"PhaseFreq_A", true}, {"Env", false}};
  state.Messages = {3, 10, 200};
  state.Process = {123456789.0, 12345.67, 1.7e9};
  return state;
}

void BM_Scrape(benchmark::State& state) {
  const TMetricsState metrics = FullState();
  std::string text;
  for (auto _ : state) {
    text.clear();
    AppendExposition(metrics, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes_per_scrape"] = static_cast<double>(text.size());
  state.counters["scrapes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Scrape)->Unit(benchmark::kMicrosecond);

constexpr auto kFeedTime = std::chrono::seconds(3);

void BM_ScrapeLive(benchmark::State& state) {
  const std::filesystem::path home = bench::WriteDemoHome("zyn-metrics-scrape-bench", kSources);
  TAppCoreOptions options;
  options.Home = home.string();
  options.SettingsFile = (home / "ZYN_App.ini").string();
  options.DebugConfFile = (home / "ZYN_DebugConf.ini").string();
  TNullAppUi ui;
  {
    TAppCore core(options, ui);
    if (!core.Create().empty() || !core.LosGehts()) {
      state.SkipWithError("the sources did not start");
      return;
    }
    TMetricsExporter exporter(
        TMetricsInputs{&core.Sessions(), &core.Sampler(), "bench", core.TheClock()});
    // The Allan taus fill as the data grow; the report counts are taken every tick.
    for (auto fed = std::chrono::milliseconds(0); fed < kFeedTime;
         fed += std::chrono::milliseconds(100)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      core.Tick();
      exporter.CountReports();
    }
    std::string text;
    for (auto _ : state) {
      text = exporter.Scrape();
      benchmark::DoNotOptimize(text.data());
    }
    const TMetricsState collected = exporter.Collect();
    std::size_t allan = 0;
    for (const TMetricsSource& source : collected.Sources) allan += source.Allan.size();
    state.counters["bytes_per_scrape"] = static_cast<double>(text.size());
    state.counters["allan_series"] = static_cast<double>(allan);
    state.SetLabel("8 x DemoData 1 ms 24 ch, fed 3 s");
    core.Close();
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ScrapeLive)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zyn
