// The streaming Allan deviation as the counter store runs it: one 24-channel sample per report
// through the full ladder of 19 taus, per mode; and 10^6 values of the NBS generator through one
// channel's ladder from a fresh calculator.
//
// "calls_in_all_runs" adds up the calls of every repetition, so that an instruction count of the
// timed loops alone (callgrind --toggle-collect='*TimedCalls*') divides by it.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/App_VirtAllanData.h"
#include "support/alloc/AllocationCounter.h"

namespace {

using namespace zyn;

constexpr int kChannels = 24;
constexpr std::size_t kSamples = 4096;
constexpr std::size_t kGeneratorValues = 1000000;

// The NBS generator: n[i+1] = 16807 n[i] mod 2147483647, y = n / 2147483647.
std::vector<double> GeneratorValues(std::size_t count) {
  std::vector<double> values(count);
  std::int64_t n = 1234567890;
  for (double& value : values) {
    value = static_cast<double>(n) / 2147483647.0;
    n = 16807 * n % 2147483647;
  }
  return values;
}

// 24-channel samples: relative frequencies around 1e-9, or growing phases in picoseconds.
const std::vector<std::array<double, kChannels>>& Samples(TAllanMode mode) {
  static const auto make = [](bool phase) {
    const std::vector<double> noise = GeneratorValues(kSamples * kChannels);
    std::vector<std::array<double, kChannels>> samples(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
      for (std::size_t k = 0; k < kChannels; ++k) {
        const double y = 1e-9 * (noise[i * kChannels + k] - 0.5) + 1e-10 * static_cast<double>(k);
        samples[i][k] = phase ? 1000.0 + 1e12 * static_cast<double>(i) * (1e-6 + y) : y;
      }
    }
    return samples;
  };
  static const std::vector<std::array<double, kChannels>> frequencies = make(false);
  static const std::vector<std::array<double, kChannels>> phases = make(true);
  return mode == amFreq ? frequencies : phases;
}

std::map<std::string, std::int64_t> gCallsInAllRuns;

[[gnu::noinline]] std::int64_t TimedCalls(benchmark::State& state, TVirtAllanData& allan,
                                          const std::vector<std::array<double, kChannels>>& data) {
  std::int64_t calls = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    allan.AddData(data[i]);
    i = (i + 1) % data.size();
    ++calls;
  }
  return calls;
}

void AddData24(benchmark::State& state, TAllanMode mode) {
  const auto& data = Samples(mode);
  TVirtAllanData allan(-1, TVirtAllanData::kMaxTauIndex, mode);
  allan.SetVirtualFactors(kChannels);
  // Warm: every tau up to 500 has values, so extremes and bands are in their steady state.
  for (std::size_t i = 0; i < 2 * kSamples; ++i) allan.AddData(data[i % data.size()]);
  const std::size_t before = test::ThreadAllocations();
  const std::int64_t calls = TimedCalls(state, allan, data);
  const std::size_t allocations = test::ThreadAllocations() - before;
  std::int64_t& total = gCallsInAllRuns[std::string(AllanModeName(mode))];
  total += calls;
  state.SetItemsProcessed(calls);
  state.counters["allocs_per_call"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(calls, 1));
  state.counters["calls_in_all_runs"] = static_cast<double>(total);
}
BENCHMARK_CAPTURE(AddData24, Freq, amFreq);
BENCHMARK_CAPTURE(AddData24, PhaseRes, amPhaseRes);
BENCHMARK_CAPTURE(AddData24, PhaseDiff, amPhaseDiff);

[[gnu::noinline]] void TimedLadders(benchmark::State& state, const std::vector<double>& values) {
  for (auto _ : state) {
    TVirtAllanData allan(-1, TVirtAllanData::kMaxTauIndex, amFreq);
    allan.SetVirtualFactors(1);
    for (const double& value : values) allan.AddData(std::span<const double>(&value, 1));
    benchmark::DoNotOptimize(allan.GetAdev(0, 17));
  }
}

// 10^6 values through one channel's 19 taus; items are values.
void OneChannelLadder(benchmark::State& state) {
  static const std::vector<double> values = GeneratorValues(kGeneratorValues);
  TimedLadders(state, values);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(OneChannelLadder)->Unit(benchmark::kMillisecond);

}  // namespace
