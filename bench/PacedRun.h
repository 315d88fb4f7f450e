#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "support/alloc/AllocationCounter.h"

namespace zyn::bench {

// CPU seconds of the whole process, user and system: the transport's threads count too.
inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of a peer that lives in this process (a loopback module's sender), which a
// bench gives with PeerCpuSeconds(); 0 for a peer in a process of its own.
template <typename Bench>
double PeerCpuSeconds(const Bench& bench) {
  if constexpr (requires { bench.PeerCpuSeconds(); }) {
    return bench.PeerCpuSeconds();
  } else {
    return 0.0;
  }
}

// Reads `bench`'s reports at the pace its peer sends them for `duration`, after `warmUp`
// reports, and puts the share of a core (the peer's left out), the allocations per report and
// the rate into the counters.
template <typename Bench>
void MeasurePacedRun(benchmark::State& state, Bench& bench, int warmUp,
                     std::chrono::seconds duration) {
  std::string data;
  for (int i = 0; i < warmUp; ++i) bench.NextReport(data);
  const std::size_t allocationsBefore = test::ProcessAllocations();
  const double cpuBefore = ProcessCpuSeconds() - PeerCpuSeconds(bench);
  const auto start = std::chrono::steady_clock::now();
  long reports = 0;
  while (std::chrono::steady_clock::now() - start < duration) {
    bench.NextReport(data);
    ++reports;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - PeerCpuSeconds(bench) - cpuBefore;
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["allocations_per_report"] =
      static_cast<double>(test::ProcessAllocations() - allocationsBefore) /
      static_cast<double>(reports);
  state.counters["reports_per_second"] = static_cast<double>(reports) / wall;
}

}  // namespace zyn::bench
