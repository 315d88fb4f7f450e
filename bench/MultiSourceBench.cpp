// Reports per second through the source list, from a recorded binary stream: 24-channel ESP
// transmit reports at 1 ms with a timestamp every 100 ms, preceded by the version report,
// replayed with " LOOP_FOR_EVER" and no pacing. One source, or eight sources read in turn by one
// thread; the text path (GetReportEx) and the structured path (GetReportStruct). Only non-empty
// reports count.
//
// "allocations_per_report" counts the heap allocations of the timed loop per delivered report.
// "reports_in_all_runs" adds up the reports of every run of a case, so that an instruction count
// of the timed loops alone (callgrind --toggle-collect='*TimedReads*') divides by it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EspRecording.h"
#include "device/core/QV_TransmitReport.h"
#include "source/MultiList.h"
#include "support/alloc/AllocationCounter.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn {
namespace {

using bench::kMsPerTenth;
using bench::TheRecording;

constexpr int kWarmUpReports = 2 * kMsPerTenth;
constexpr auto kWarmUpLimit = std::chrono::seconds(10);
constexpr auto kWarmUpPause = std::chrono::milliseconds(5);

enum class TPath { Text, Struct };

// One read through the chosen path; false on a failure, with its reason in `error`.
bool ReadReport(TMultiList& list, int id, TPath path, std::string& text, TQV_ReportStruct& record,
                bool& delivered, std::string& error) {
  if (path == TPath::Text) {
    std::int64_t deviceMs = 0;
    const int result = list.GetReportEx(id, text, deviceMs);
    delivered = !text.empty();
    if (result == kMultiOk) return true;
    error = "GetReportEx " + std::to_string(result) + ": " + text;
    return false;
  }
  list.GetReportStruct(record, id);
  delivered = record.GetReportType() != rt_None;
  if (record.GetReportType() != rt_Error) return true;
  error = "GetReportStruct: " + record.GetErrorText();
  return false;
}

// Sources opened on the recording for one run, closed at its end.
class OpenSources {
 public:
  OpenSources(int count, TPath path) : FPath(path) {
    for (int i = 0; i < count && FError.empty(); ++i) {
      const int id = FList.NewSource();
      std::string connection = TheRecording().Path() + " LOOP_FOR_EVER";
      if (FList.OpenConnectionEx(id, connection, false, false) != kMultiOk) {
        FError = "open: " + connection;
      }
      FIds.push_back(id);
    }
    if (FError.empty()) WarmUp();
  }
  ~OpenSources() {
    for (const int id : FIds) FList.CloseConnection(id);
  }
  OpenSources(const OpenSources&) = delete;
  OpenSources& operator=(const OpenSources&) = delete;

  TMultiList& List() { return FList; }
  const std::vector<int>& Ids() const { return FIds; }
  TPath Path() const { return FPath; }
  const std::string& Error() const { return FError; }

 private:
  // A recording is paced until its first timestamp: the sources are read in turn, with a pause
  // when none delivers, until each has delivered the reports of its first 200 ms.
  void WarmUp() {
    std::string text;
    TQV_ReportStruct record;
    std::vector<int> delivered(FIds.size(), 0);
    const auto end = std::chrono::steady_clock::now() + kWarmUpLimit;
    for (;;) {
      bool anyGot = false;
      bool allDone = true;
      for (std::size_t i = 0; i < FIds.size(); ++i) {
        if (delivered[i] >= kWarmUpReports) continue;
        bool got = false;
        if (!ReadReport(FList, FIds[i], FPath, text, record, got, FError)) return;
        delivered[i] += got ? 1 : 0;
        anyGot = anyGot || got;
        allDone = allDone && delivered[i] >= kWarmUpReports;
      }
      if (allDone) return;
      if (anyGot) continue;
      if (std::chrono::steady_clock::now() > end) {
        FError = "no reports from the recording";
        return;
      }
      std::this_thread::sleep_for(kWarmUpPause);
    }
  }

  TMultiList FList;
  std::vector<int> FIds;
  TPath FPath;
  std::string FError;
};

struct TimedResult {
  std::int64_t Reports = 0;
  std::size_t Allocations = 0;
};

// The timed loop alone, one report per iteration, the sources in turn; the non-empty reports.
[[gnu::noinline]] TimedResult TimedReads(benchmark::State& state, OpenSources& sources) {
  const std::vector<int>& ids = sources.Ids();
  std::string text;
  TQV_ReportStruct record;
  std::string error;
  std::int64_t reports = 0;
  std::size_t next = 0;
  const std::size_t allocationsBefore = test::ThreadAllocations();
  for (auto _ : state) {
    bool delivered = false;
    if (!ReadReport(sources.List(), ids[next], sources.Path(), text, record, delivered, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    reports += delivered ? 1 : 0;
    if (++next == ids.size()) next = 0;
  }
  return {reports, test::ThreadAllocations() - allocationsBefore};
}

void ReadReports(benchmark::State& state, TPath path) {
  static std::map<std::pair<std::int64_t, TPath>, std::int64_t> reportsInAllRuns;
  OpenSources sources(static_cast<int>(state.range(0)), path);
  if (!sources.Error().empty()) {
    state.SkipWithError(sources.Error().c_str());
    return;
  }
  const TimedResult timed = TimedReads(state, sources);
  std::int64_t& total = reportsInAllRuns[{state.range(0), path}];
  total += timed.Reports;
  state.SetItemsProcessed(timed.Reports);
  state.counters["allocations_per_report"] =
      timed.Reports > 0
          ? static_cast<double>(timed.Allocations) / static_cast<double>(timed.Reports)
          : 0.0;
  state.counters["reports_in_all_runs"] = static_cast<double>(total);
  state.SetLabel("24-channel ESP, one thread");
}

void Text(benchmark::State& state) {
  ReadReports(state, TPath::Text);
}
BENCHMARK(Text)->Arg(1)->Arg(8);

void Struct(benchmark::State& state) {
  ReadReports(state, TPath::Struct);
}
BENCHMARK(Struct)->Arg(1)->Arg(8);

}  // namespace
}  // namespace zyn
