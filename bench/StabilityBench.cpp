// Frequency-stability estimators on 10^6 white-FM fractional frequencies (a fixed seed, on a
// frequency offset of 1e-7 as an oscillator would have), over the decade tau list (1, 2, 5, 10,
// ... up to each estimator's limit). One run computes every tau; items are input points.
//
// "runs_in_all_runs" adds up the runs of every repetition of a case, so that an instruction count
// of the timed loops alone (callgrind --toggle-collect='*TimedRuns*') divides by it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stability/Deviation.h"
#include "stability/PhaseSeries.h"
#include "stability/StabilityAnalysis.h"
#include "stability/StabilityStream.h"
#include "stability/TauList.h"

namespace {

using namespace zyn::stability;

constexpr std::size_t kPoints = 1000000;

const std::vector<double>& WhiteFrequency() {
  static const std::vector<double> y = [] {
    std::mt19937_64 engine(20240601);
    std::normal_distribution<double> normal(0.0, 1e-11);
    std::vector<double> values(kPoints);
    for (double& v : values) v = 1e-7 + normal(engine);
    return values;
  }();
  return y;
}

const TPhaseSeries& WhiteFrequencySeries() {
  static const TPhaseSeries series =
      *MakePhaseSeries(TDataKind::Frequency, WhiteFrequency(), 1.0).Series;
  return series;
}

const std::vector<TDeviation> kSeven = {TDeviation::Adev,  TDeviation::Oadev, TDeviation::Mdev,
                                        TDeviation::Tdev,  TDeviation::Hdev,  TDeviation::Ohdev,
                                        TDeviation::Totdev};

std::map<std::string, std::int64_t> gRunsInAllRuns;

// The timed loop alone.
template <typename Run>
[[gnu::noinline]] void TimedRuns(benchmark::State& state, const Run& run) {
  for (auto _ : state) run();
}

template <typename Run>
void Measure(benchmark::State& state, const std::string& name, const Run& run) {
  TimedRuns(state, run);
  std::int64_t& total = gRunsInAllRuns[name];
  total += static_cast<std::int64_t>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
  state.counters["runs_in_all_runs"] = static_cast<double>(total);
}

void Deviation(benchmark::State& state, TDeviation deviation) {
  const TPhaseSeries& series = WhiteFrequencySeries();
  const std::vector<std::int64_t> taus =
      AveragingFactors({TTauLadder::Decade, {}}, MaxAveragingFactor(deviation, series.Size()));
  state.counters["taus"] = static_cast<double>(taus.size());
  Measure(state, std::string(DeviationName(deviation)),
          [&] { benchmark::DoNotOptimize(ComputeDeviations(series, deviation, taus).data()); });
}
BENCHMARK_CAPTURE(Deviation, Oadev, TDeviation::Oadev)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deviation, Mdev, TDeviation::Mdev)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deviation, Hdev, TDeviation::Hdev)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deviation, Ohdev, TDeviation::Ohdev)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deviation, Totdev, TDeviation::Totdev)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deviation, Mtie, TDeviation::Mtie)->Unit(benchmark::kMillisecond);

// The seven estimators, values only.
void SevenEstimators(benchmark::State& state) {
  const TPhaseSeries& series = WhiteFrequencySeries();
  Measure(state, "seven", [&] {
    for (const TDeviation deviation : kSeven) {
      const std::vector<std::int64_t> taus =
          AveragingFactors({TTauLadder::Decade, {}}, MaxAveragingFactor(deviation, series.Size()));
      benchmark::DoNotOptimize(ComputeDeviations(series, deviation, taus).data());
    }
  });
}
BENCHMARK(SevenEstimators)->Unit(benchmark::kMillisecond);

// The seven estimators as zyn-stability runs them: noise type, degrees of freedom, intervals.
void SevenWithConfidence(benchmark::State& state) {
  const TPhaseSeries& series = WhiteFrequencySeries();
  const TStabilityRequest request{kSeven, {TTauLadder::Decade, {}}, kOneSigmaConfidence};
  Measure(state, "seven with confidence",
          [&] { benchmark::DoNotOptimize(AnalyseStability(series, request).Rows.data()); });
}
BENCHMARK(SevenWithConfidence)->Unit(benchmark::kMillisecond);

// Frequency samples integrated to the phase series.
void MakeSeries(benchmark::State& state) {
  const std::vector<double>& y = WhiteFrequency();
  Measure(state, "make series", [&] {
    benchmark::DoNotOptimize(MakePhaseSeries(TDataKind::Frequency, y, 1.0).Series->Size());
  });
}
BENCHMARK(MakeSeries)->Unit(benchmark::kMillisecond);

// The streaming accumulators, decade taus up to 10^5 samples, one sample at a time.
void Stream(benchmark::State& state) {
  const std::vector<double>& y = WhiteFrequency();
  const std::vector<std::int64_t> taus = AveragingFactors({TTauLadder::Decade, {}}, 100000);
  Measure(state, "stream", [&] {
    std::optional<TStabilityStream> stream =
        TStabilityStream::Make(TDataKind::Frequency, 1.0, taus);
    for (const double v : y) stream->Add(v);
    benchmark::DoNotOptimize(stream->Results(TDeviation::Oadev).data());
  });
}
BENCHMARK(Stream)->Unit(benchmark::kMillisecond);

}  // namespace
