// One scrape's exposition: eight sources of 24 channels with all three latest values and 19
// Allan taus per channel, formatted into a reused text. Prints the bytes of one scrape; the goal
// is at most 2 ms per scrape on one core. The copying reads of the stores are not part of it.

#include <benchmark/benchmark.h>

#include <string>

#include "app/MetricsExposition.h"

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

}  // namespace
}  // namespace zyn
