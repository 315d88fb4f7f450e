// The data stores on the report thread: one 24-channel report into the counter store as a text
// line (all log types, TCP server on, three virtual channels), as a raw data line and as a
// record, one GTV line into the GTV store, and four counter stores fed in turn as four sessions
// are. Each prints reports per second, microseconds per report and heap allocations per
// report; the outputs are minimal sinks that swap the strings as the logging engine does.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "base/NumberFormat.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "support/alloc/AllocationCounter.h"

namespace {

using namespace zyn;

constexpr int kChannels = 24;
constexpr std::size_t kLines = 2048;

// Takes the blocks by swapping, as the engine does, and keeps nothing.
class SwapSink final : public TSamplerSink {
 public:
  // The three block calls hand back strings by swapping; single strings are only cleared.
  void AddStrings(int, bool, TReportStrings& s) override { Take(s); }
  void AddStringsVirtual(int, bool, TReportStrings& s) override { Take(s); }
  void AddStringsSpecial(int, bool, TReportStrings& s) override { Take(s); }
  void AddString(int, bool, std::string& s) override { s.clear(); }
  void AddStringAvgShort(int, bool, std::string& s) override { s.clear(); }
  void AddStringAvgLong(int, bool, std::string& s) override { s.clear(); }
  void AddStringVirtual(int, bool, std::string& s) override { s.clear(); }
  void AddTimeStamp(int, bool, int) override {}
  void AddWarning(int, bool, const std::string&) override {}
  void UpdateSession(int, bool, int, const std::string&) override {}
  void SetSessionSyncTime(int, bool, const std::string&) override {}

 private:
  // Each slot receives the strings kept from the previous call, emptied, and the caller's strings
  // are kept until the next call.
  void Take(TReportStrings& strings) {
    for (std::size_t slot = 0; slot < strings.size(); ++slot) {
      strings[slot].swap(FKept[slot]);
      strings[slot].clear();
    }
  }
  TReportStrings FKept;
};

class CountingTcp final : public TTcpLogOutput {
 public:
  // Counts bytes only; the text is dropped.
  void ReportLog(int, std::string_view text, int) override { FBytes += text.size(); }
  std::size_t FBytes = 0;
};

std::string PhaseLine(std::size_t n) {
  // E.g. n = 1, k = 1 gives High 10001 and Low (37 + 1) % 1000 / 1000 = 0.038; High grows with
  // every line.
  std::string line = "0000";
  for (int k = 1; k <= kChannels; ++k) {
    Phase p;
    p.High = static_cast<std::int64_t>(n) * (10000 + k);
    p.Low = static_cast<double>((n * 37 + static_cast<std::size_t>(k)) % 1000) / 1000.0;
    line += ';';
    AppendPhaseFixed(line, p, 11);
  }
  return line;
}

std::string RawLine(std::size_t n) {
  std::string line = "6000";
  for (int k = 1; k <= kChannels; ++k) {
    // Each channel gets "; " and three four-digit hex fields: values masked to 12, 13 and 16 bits,
    // e.g. 38, 14 and 10001 for n = 1, k = 1.
    const auto periods = static_cast<std::uint64_t>(n) * (10000 + static_cast<std::uint64_t>(k));
    line += "; " + IntToHex((n * 37 + static_cast<std::size_t>(k)) & 0xFFF, 4) + " " +
            IntToHex((n * 13 + static_cast<std::size_t>(k)) & 0x1FFF, 4) + " " +
            IntToHex(periods & 0xFFFF, 4);
  }
  return line;
}

std::string GTVLine(std::size_t n) {
  std::string line = "7900;";
  for (int k = 1; k <= kChannels; ++k) {
    // Channel k shows k plus (n % 100) / 100, e.g. n = 250, k = 3 gives 3.50, in a field of 13
    // with two decimals.
    line += FormatFixed(k + static_cast<double>(n % 100) / 100.0, 13, 2) + ";";
  }
  return line;
}

const std::vector<std::string>& Lines(std::string (*make)(std::size_t)) {
  static std::array<std::vector<std::string>, 3> cache;
  // The cache slot is chosen by comparing function pointers; any generator other than PhaseLine or
  // RawLine shares slot 2.
  const std::size_t slot = make == &PhaseLine ? 0 : make == &RawLine ? 1 : 2;
  // Each set of 2048 lines is built on first use and reused by later benchmarks.
  if (cache[slot].empty()) {
    for (std::size_t n = 0; n < kLines; ++n) cache[slot].push_back(make(n));
  }
  return cache[slot];
}

struct Outputs {
  SwapSink Sink;
  CountingTcp Tcp;
};

std::shared_ptr<TQDM_DataManagement> MakeCounterStore(Outputs& outputs, int index) {
  auto store = std::make_shared<TQDM_DataManagement>(-1, index, false);
  store->SetSynchronizedNeeded(false);
  store->SetSamplerLogTypes(0xFFFFFFFF);
  store->SetSamplerSink(&outputs.Sink);
  store->SetTcpLogOutput(&outputs.Tcp);
  store->SetLocalServerRunning(true);
  store->SetAddLogStrings(true);
  store->SetQDMtimeString("12:00:00.000");
  // Virtual channel v weights channel index v - 1 by +1 and index v by -1, e.g. v = 1 gives
  // factors[0] = 1 and factors[1] = -1.
  for (int v = 1; v <= 3; ++v) {
    TChannelFactors factors{};
    factors[static_cast<std::size_t>(v - 1)] = 1.0;
    factors[static_cast<std::size_t>(v)] = -1.0;
    store->SetVirtualFactors(v, factors);
  }
  return store;
}

// Reports per second is items_per_second; the time per report its inverse.
void Finish(benchmark::State& state, std::int64_t reports, std::size_t allocations) {
  state.SetItemsProcessed(reports);
  // Rate combined with invert turns the report count into seconds per report.
  state.counters["time_per_report"] = benchmark::Counter(
      static_cast<double>(reports), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Zero reports give 0 instead of a division by zero.
  state.counters["allocs_per_report"] =
      reports > 0 ? static_cast<double>(allocations) / static_cast<double>(reports) : 0.0;
}

template <typename Feed>
void Run(benchmark::State& state, Feed feed) {
  // Warm up the buffers before counting.
  for (std::size_t n = 0; n < 64; ++n) feed(n);
  // Counting continues at n = 64, so line indexes and timestamps go on from where the warm-up
  // stopped.
  std::int64_t reports = 0;
  std::size_t n = 64;
  // Only allocations made inside the timed loop are counted.
  const std::size_t before = test::ThreadAllocations();
  for (auto _ : state) {
    feed(n++);
    ++reports;
  }
  Finish(state, reports, test::ThreadAllocations() - before);
}

void BM_ExtractData(benchmark::State& state) {
  Outputs outputs;
  auto store = MakeCounterStore(outputs, 0);
  // The header matches the "0000" prefix that PhaseLine writes.
  store->SetNewHeader(0x0000);
  const auto& lines = Lines(&PhaseLine);
  Run(state, [&](std::size_t n) {
    // n doubles as a millisecond timestamp that always increases; lines repeat every 2048 calls.
    benchmark::DoNotOptimize(store->ExtractData(lines[n % kLines], static_cast<std::int64_t>(n)));
  });
}
BENCHMARK(BM_ExtractData);

void BM_ExtractRawData(benchmark::State& state) {
  Outputs outputs;
  auto store = MakeCounterStore(outputs, 0);
  // 0x6000 matches the "6000" prefix that RawLine writes.
  store->SetNewHeader(0x6000);
  store->SetRawMode(10, true);
  const auto& lines = Lines(&RawLine);
  Run(state, [&](std::size_t n) {
    benchmark::DoNotOptimize(
        store->ExtractRawData(lines[n % kLines], static_cast<std::int64_t>(n)));
  });
}
BENCHMARK(BM_ExtractRawData);

void BM_ExtractReport(benchmark::State& state) {
  Outputs outputs;
  auto store = MakeCounterStore(outputs, 0);
  store->SetNewHeader(0x0000);
  // Reports are built beforehand, so the loop only stamps the device time and extracts.
  std::vector<TQV_ReportStruct> reports(kLines);
  for (std::size_t n = 0; n < kLines; ++n) {
    TQV_ReportPhases phases{};
    for (std::size_t k = 0; k < kChannels; ++k) {
      // Same phase pattern as PhaseLine, so the record and text paths see the same numbers.
      phases[k].High = static_cast<std::int64_t>(n * (10000 + k));
      phases[k].Low = static_cast<double>((n * 37 + k) % 1000) / 1000.0;
    }
    reports[n].SetPhases(0x0000, kChannels, phases);
  }
  Run(state, [&](std::size_t n) {
    TQV_ReportStruct& report = reports[n % kLines];
    report.SetDeviceMs(static_cast<std::int64_t>(n));
    benchmark::DoNotOptimize(store->ExtractReport(report));
  });
}
BENCHMARK(BM_ExtractReport);

void BM_AddGTV(benchmark::State& state) {
  Outputs outputs;
  auto store = std::make_shared<TGTV_DataManagement>(-1, 0, true);
  store->SetSynchronizedNeeded(false);
  store->SetSamplerLogTypes(0xFFFFFFFF);
  store->SetSamplerSink(&outputs.Sink);
  store->SetTcpLogOutput(&outputs.Tcp);
  store->SetLocalServerRunning(true);
  store->SetAddLogStrings(true);
  const auto& lines = Lines(&GTVLine);
  Run(state, [&](std::size_t n) { benchmark::DoNotOptimize(store->AddGTV(lines[n % kLines])); });
}
BENCHMARK(BM_AddGTV);

void BM_FourStoresInTurn(benchmark::State& state) {
  Outputs outputs;
  std::array<std::shared_ptr<TQDM_DataManagement>, 4> stores;
  for (int i = 0; i < 4; ++i) {
    stores[static_cast<std::size_t>(i)] = MakeCounterStore(outputs, i);
    stores[static_cast<std::size_t>(i)]->SetNewHeader(0x0000);
  }
  const auto& lines = Lines(&PhaseLine);
  Run(state, [&](std::size_t n) {
    const auto ms = static_cast<std::int64_t>(n / 4);
    benchmark::DoNotOptimize(stores[n % 4]->ExtractData(lines[(n / 4) % kLines], ms));
  });
}
BENCHMARK(BM_FourStoresInTurn);

}  // namespace
