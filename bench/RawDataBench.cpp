// The raw data calculator: one millisecond of 24 channels' counter readings (T1, T2, T3) to
// phases, millisecond frequencies and residuals, averaged over a 1000 ms raw interval.
//
// "ms_in_all_runs" adds up the milliseconds of every repetition, so that an instruction count of
// the timed loop alone (callgrind --toggle-collect='*TimedMilliseconds*') divides by it.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "device/core/QV_RawData.h"
#include "support/alloc/AllocationCounter.h"

namespace {

using namespace zyn;

constexpr int kChannels = 24;
constexpr std::size_t kMilliseconds = 4096;

struct Reading {
  std::uint16_t T1;
  std::uint16_t T2;
  std::uint16_t T3;
};

// Channels near 10 MHz (10,000 periods per millisecond plus a few per channel), with changing
// fine and interpolator counts.
const std::vector<std::array<Reading, kChannels>>& Readings() {
  static const std::vector<std::array<Reading, kChannels>> readings = [] {
    std::vector<std::array<Reading, kChannels>> ms(kMilliseconds);
    for (std::size_t i = 0; i < kMilliseconds; ++i) {
      for (std::size_t k = 0; k < kChannels; ++k) {
        const std::uint64_t periods = i * (10000 + k);
        ms[i][k] = {static_cast<std::uint16_t>((i * 37 + k * 11) & 0xFFF),
                    static_cast<std::uint16_t>((i * 13 + k) & 0x1FFF),
                    static_cast<std::uint16_t>(periods & 0xFFFF)};
      }
    }
    return ms;
  }();
  return readings;
}

[[gnu::noinline]] std::int64_t TimedMilliseconds(benchmark::State& state, TQV_RawData& raw) {
  const auto& readings = Readings();
  std::int64_t count = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    raw.BeginCalculation();
    for (int k = 0; k < kChannels; ++k) {
      const Reading& r = readings[i][static_cast<std::size_t>(k)];
      raw.Calculate(k + 1, r.T1, r.T2, r.T3);
    }
    raw.EndCalculation();
    benchmark::DoNotOptimize(raw.IsPhaseValid());
    i = (i + 1) % readings.size();
    ++count;
  }
  return count;
}

std::int64_t gMsInAllRuns = 0;

void Millisecond24(benchmark::State& state) {
  TQV_RawData raw;
  raw.SetRawMs(1000);
  raw.SetRawAvg(true);
  for (int k = 1; k <= kChannels; ++k) raw.SetNomFreq(k, 10e6);
  const std::size_t before = test::ThreadAllocations();
  const std::int64_t count = TimedMilliseconds(state, raw);
  const std::size_t allocations = test::ThreadAllocations() - before;
  gMsInAllRuns += count;
  state.SetItemsProcessed(count);
  state.counters["allocs_per_ms"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(count, 1));
  state.counters["ms_in_all_runs"] = static_cast<double>(gMsInAllRuns);
}
BENCHMARK(Millisecond24)->Unit(benchmark::kMicrosecond);

}  // namespace
