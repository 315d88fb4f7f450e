// The measurement archive store: TakeData per report on the report thread, and what the writer
// thread puts on disk.
//
// TakeData: 100-byte reports on a clock that moves 1 ms per report, so that every 60,000 reports
// a minute goes to the writer; items_per_second and "allocations_per_report" are the report
// thread's.
// ArchiveWrite: minutes of 10 MB of reports handed over and waited for (records appended to the
// minute files, the hourly merges included); bytes_per_second is the archive's write rate.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/BigEndian.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_StoreData.h"
#include "support/FakeClock.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

constexpr std::size_t kReportBytes = 100;
constexpr int kReportsPerMinute = 100000;

// A folder for one run, removed afterwards.
class RunFolder {
 public:
  RunFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) FPath = pattern + "/";
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// A store in a folder of its own, on a clock that the benchmark moves.
struct TBenchStore {
  TBenchStore() {
    TStoreDataClass::TCreated created = TStoreDataClass::Create(-1, Folder.Path(), true, Clock);
    Store = std::move(created.Store);
    Error = created.Error;
  }

  RunFolder Folder;
  test::FakeClock Clock{*ParseArchiveTime("20240501_100000")};
  std::unique_ptr<TStoreDataClass> Store;
  std::string Error;
};

std::string Report() {
  std::string report = BigEndianBytes16(0x0900) + std::string(kReportBytes - 3, '\x42');
  return std::string(1, static_cast<char>(report.size())) + report;
}

void TakeData(benchmark::State& state) {
  TBenchStore bench;
  if (!bench.Store) {
    state.SkipWithError(bench.Error.c_str());
    return;
  }
  TStoreDataClass& store = *bench.Store;
  test::FakeClock& clock = bench.Clock;
  const std::string report = Report();
  // Two minutes first, so that the minute buffers have grown.
  for (int i = 0; i < 120000; ++i) {
    store.TakeData(report);
    clock.AdvanceMs(1);
  }
  store.Flush();
  std::size_t allocations = 0;
  std::int64_t reports = 0;
  for (auto _ : state) {
    const std::size_t before = test::ThreadAllocations();
    store.TakeData(report);
    allocations += test::ThreadAllocations() - before;
    clock.AdvanceMs(1);
    ++reports;
  }
  state.SetItemsProcessed(reports);
  state.counters["allocations_per_report"] =
      static_cast<double>(allocations) / static_cast<double>(reports);
}

void ArchiveWrite(benchmark::State& state) {
  TBenchStore bench;
  if (!bench.Store) {
    state.SkipWithError(bench.Error.c_str());
    return;
  }
  TStoreDataClass& store = *bench.Store;
  test::FakeClock& clock = bench.Clock;
  const std::string report = Report();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kReportsPerMinute; ++i) store.TakeData(report);
    clock.AdvanceMs(60000);
    // The next minute's first report hands this one to the writer.
    store.TakeData(report);
    store.Flush();
    bytes += static_cast<std::int64_t>(kReportsPerMinute * report.size());
  }
  state.SetBytesProcessed(bytes);
}

BENCHMARK(TakeData);
BENCHMARK(ArchiveWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zyn
