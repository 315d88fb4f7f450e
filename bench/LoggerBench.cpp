/*
 * Measures the cost of one log line from one thread and from four threads at once. Before the
 * timed loop, thread 0 opens a log file in a fresh temporary folder; after the loop, it closes the
 * file and deletes the folder. The library holds the other threads at the loop until that setup is
 * done. Each thread cycles through the four typical lines.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/LogUnit.h"

namespace {

// Lines as the device and source layers write them.
constexpr std::string_view kTypicalLines[] = {
    "TSourceItem[0/False].GetReport Code=7015 Len=8",
    "TDeviceThread.Execute read 64 bytes, 3 reports pending",
    "TSession[2/True].StoreReport Channels=24 Time=46000.50000123",
    "TReportThread.Dispatch Source=1 Queue=0 Lost=0",
};

std::atomic<int> gLogId{-1};
std::filesystem::path gFolder;

void OpenLog() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zyn-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so the string's own buffer is passed; without a folder
  // the bench aborts.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  gFolder = pattern;
  const int id = zyn::LoggerNew();
  // The main log's size limit; overwriting keeps the disk use bounded however long it runs.
  zyn::LoggerSetLimit(id, zyn::TLogLimitType::logOverwrite, 0);
  zyn::LoggerSetFile(id, (gFolder / "bench.txt").string(), false);
  if (!zyn::LoggerEnabled(id)) std::abort();
  gLogId = id;
}

void CloseLog() {
  zyn::LoggerSetFile(gLogId, "", false);
  std::filesystem::remove_all(gFolder);
}

void BM_LoggerLogIt(benchmark::State& state) {
  if (state.thread_index() == 0) OpenLog();
  std::size_t next = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    zyn::LoggerLogIt(gLogId.load(std::memory_order_relaxed),
                     kTypicalLines[next++ % std::size(kTypicalLines)]);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) CloseLog();
}
BENCHMARK(BM_LoggerLogIt)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
