// The report path above the source layer, on the looping 24-channel ESP recording: one report
// read and evaluated by a counter session's GetReport (store, Allan deviation and a Phase and
// Frequency log configuration over all channels), with report logging on and off, in
// microseconds and heap allocations per handled report; and reports per second through the
// report thread for 1 and 8 sessions; and eight simulated counters at 1 ms with 24 channels
// through the report thread: CPU per report and the highest receive-buffer fill.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DemoHome.h"
#include "EspRecording.h"
#include "PacedRun.h"
#include "app/AppCore.h"
#include "app/MultiAdapter.h"
#include "app/ZYN_ReportThread.h"
#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "base/LogUnit.h"
#include "logging/ZYN_MultiSampler.h"
#include "source/MultiSource.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

constexpr auto kThreadRun = std::chrono::milliseconds(500);
constexpr auto kDemoRun = std::chrono::seconds(3);
// Often enough that no store's history ring wraps between two looks.
constexpr auto kCountEvery = std::chrono::milliseconds(5);

// Reports stored by a set of sessions, counted from each store's newest entry.
class ReportCounter {
 public:
  explicit ReportCounter(std::vector<std::shared_ptr<TQVSessionItem>> sessions)
      : FSessions(std::move(sessions)), FLastX(FSessions.size(), -1) {}

  void Look() {
    for (std::size_t i = 0; i < FSessions.size(); ++i) {
      const int x = FSessions[i]->QDM_DM()->laufX(hsNone);
      if (FLastX[i] >= 0) FReports += (x - FLastX[i]) & kHistoryMask;
      FLastX[i] = x;
    }
  }
  // Looks at the stores for `duration`; calls `each` after every look.
  template <typename Each>
  void CountFor(std::chrono::steady_clock::duration duration, Each each) {
    const auto end = std::chrono::steady_clock::now() + duration;
    Look();
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(kCountEvery);
      Look();
      each();
    }
  }
  std::int64_t Reports() const { return FReports; }

 private:
  std::vector<std::shared_ptr<TQVSessionItem>> FSessions;
  std::vector<int> FLastX;
  std::int64_t FReports = 0;
};

// Sessions on the recording that write one log file over all of them.
class Rig {
 public:
  Rig(int sessions, bool reportLogging, bool demo = false)
      : FFolder(std::filesystem::temp_directory_path() / "zyn-report-path-bench") {
    std::filesystem::create_directories(FFolder);
    TLogOptions options;
    options.LogRootFolder = FFolder.string() + "/";
    FSampler = std::make_unique<TZYN_MultiSampler>(-1, options);
    FEnv.Multi = std::make_shared<TMultiAdapter>();
    FEnv.Sync = &FSync;
    FEnv.Sampler = FSampler.get();
    const int logId = reportLogging ? LoggerNew() : -1;
    if (reportLogging) LoggerSetFile(logId, (FFolder / "report-log.txt").string(), false);
    std::vector<std::shared_ptr<TSamplerSessionInfo>> infos;
    for (int i = 0; i < sessions; ++i) {
      TAppSettings settings;
      const std::string prefix = "Session_" + std::to_string(i) + "_";
      if (demo) {
        settings.SetValue(prefix + "OpenString", "DemoData");
        settings.SetValue(prefix + "ConnectionType", static_cast<int>(ctDemoNone));
        settings.SetValue(prefix + "DemoRate", bench::kDemoRate1ms);
        settings.SetValue(prefix + "DemoChannels", bench::kDemoChannels24);
      } else {
        settings.SetValue(prefix + "OpenString", bench::TheRecording().Path() + " LOOP_FOR_EVER");
        settings.SetValue(prefix + "ConnectionType", static_cast<int>(ctFile));
      }
      auto session = TQVSessionItem::Create(FEnv, logId, i);
      session->ReadSettings(settings, prefix);
      session->OpenDevice();
      infos.push_back(session);
      FSessions.push_back(std::move(session));
    }
    FSampler->UpdateSessionList(infos);
    TLogDefinition definition(PhaseFrequencyOfAllChannels(0));
    definition.FFileName = (FFolder / "PhaseFreq_A_1.txt").string();
    FSampler->AddDefinition(definition);
  }
  ~Rig() {
    for (const auto& session : FSessions) session->CloseDevice(true);
    FSessions.clear();
    FSampler.reset();
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  TQVSessionItem& First() { return *FSessions.front(); }
  std::vector<std::shared_ptr<TSessionItem>> Sessions() const {
    return {FSessions.begin(), FSessions.end()};
  }
  ReportCounter Counter() const { return ReportCounter(FSessions); }
  TSessionSnapshot Snapshot() const {
    return std::make_shared<const std::vector<std::shared_ptr<TSessionItem>>>(Sessions());
  }
  // The highest receive-buffer fill any source reported since it opened, in bytes.
  std::uint32_t HighestBufferFill() const {
    std::uint32_t highest = 0;
    for (const auto& session : FSessions) {
      std::uint32_t amount = 0;
      std::uint32_t high = 0;
      Multi_GetBufferAmounts(session->MultiId(), amount, high);
      highest = std::max(highest, high);
    }
    return highest;
  }

 private:
  // Sync items are not handled here; they only collect.
  class DroppingSync final : public ISyncSink {
   public:
    void AddSync(TMainSyncData) override {}
  };

  std::filesystem::path FFolder;
  DroppingSync FSync;
  std::unique_ptr<TZYN_MultiSampler> FSampler;
  TSessionEnv FEnv;
  std::vector<std::shared_ptr<TQVSessionItem>> FSessions;
};

void BM_GetReport(benchmark::State& state) {
  Rig rig(1, state.range(0) != 0);
  std::int64_t handled = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = test::ThreadAllocations();
    const bool report = rig.First().GetReport();
    allocations += test::ThreadAllocations() - before;
    handled += report ? 1 : 0;
    if (!report) std::this_thread::yield();
  }
  state.SetItemsProcessed(handled);
  state.counters["allocations_per_report"] =
      handled > 0 ? static_cast<double>(allocations) / static_cast<double>(handled) : 0.0;
  state.SetLabel(state.range(0) != 0 ? "report logging on" : "report logging off");
}
BENCHMARK(BM_GetReport)->Arg(0)->Arg(1)->MinTime(2.0);

// Runs a report thread over the rig's sessions for `duration` while counting their reports;
// gives the process CPU seconds spent.
double RunReportThread(Rig& rig, ReportCounter& counter,
                       std::chrono::steady_clock::duration duration) {
  const double cpuBefore = bench::ProcessCpuSeconds();
  TZYN_ReportThread thread(NamedEvent("BaseReceiveEvent", TQV_Event::ResetMode::Manual),
                           rig.Snapshot());
  counter.CountFor(duration, [] {});
  thread.Terminate();
  return bench::ProcessCpuSeconds() - cpuBefore;
}

void BM_ReportThread(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)), false);
  ReportCounter counter = rig.Counter();
  double cpuSeconds = 0;
  for (auto _ : state) cpuSeconds += RunReportThread(rig, counter, kThreadRun);
  const auto reports = static_cast<double>(counter.Reports());
  state.counters["reports_per_second"] = benchmark::Counter(reports, benchmark::Counter::kIsRate);
  state.counters["reports_per_cpu_second"] = cpuSeconds > 0 ? reports / cpuSeconds : 0.0;
  state.SetLabel(std::to_string(state.range(0)) + " sessions");
}
BENCHMARK(BM_ReportThread)->Arg(1)->Arg(8)->Iterations(4)->UseRealTime();

// Eight simulated counters at 1 ms with 24 channels, read by the report thread as the
// program runs them: the CPU the whole process spends per report, and how full the receive
// buffers got (a reader that falls behind shows here first).
void BM_DemoSessions(benchmark::State& state) {
  Rig rig(8, false, true);
  ReportCounter counter = rig.Counter();
  double cpuSeconds = 0;
  for (auto _ : state) cpuSeconds += RunReportThread(rig, counter, kDemoRun);
  const auto reports = static_cast<double>(counter.Reports());
  state.counters["reports_per_second"] = benchmark::Counter(reports, benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_report"] = reports > 0 ? cpuSeconds * 1e6 / reports : 0.0;
  state.counters["highest_buffer_fill_bytes"] = static_cast<double>(rig.HighestBufferFill());
  state.SetLabel("8 x DemoData, 1 ms, 24 channels");
}
BENCHMARK(BM_DemoSessions)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace zyn
