// Lines per second through the logging engine: eight counter sessions of 24 channels reporting
// phase and frequency, the computer clock in the time column, files renewed every 8 MB.
// "PerSession": one configuration per session, a line per report (1,173 bytes).
// "Synchronised": one configuration of eight synchronised parts, a line per eight reports and
// their time stamps (9,251 bytes).
//
// "allocations_per_line" counts the heap allocations of the timed loop per line (file renewals
// included); the "/timed" runs add "longest_call_us", the most thread CPU time one engine call
// took, file renewals included: it bounds how long the report thread holds the engine's lock
// (CPU time, so that another program's turn on a busy machine does not count).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/NumberFormat.h"
#include "logging/ZYN_MultiSampler.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

constexpr int kSessions = 8;
constexpr int kChannels = 24;
constexpr std::int64_t kRenewEvery = 8 * 1024 * 1024;
constexpr std::uint32_t kPhaseAndFrequency = 0x3;

// A counter session as the engine sees it: fixed facts, 24 channels.
class BenchSession final : public TSamplerSessionInfo {
 public:
  explicit BenchSession(int index) : FIndex(index) {}
  int Index() const override { return FIndex; }
  bool IsCopy() const override { return false; }
  int SessionType() const override { return 0; }
  bool IsGTVSession() const override { return false; }
  int IntervalMs() const override { return 1000; }
  std::uint32_t SerialNumber() const override { return 0x100 + static_cast<std::uint32_t>(FIndex); }
  TDateTime DeviceDateTime() const override { return std::numeric_limits<double>::quiet_NaN(); }
  int ChannelCount(TSamplerChannelKind kind) const override {
    return kind == TSamplerChannelKind::Real ? kChannels : 0;
  }
  std::string ChannelName(TSamplerChannelKind, int channel) const override {
    return "Channel_" + std::to_string(channel);
  }
  int FDICount() const override { return 0; }
  std::string FriendlyName() const override { return "Bench"; }
  std::string ConnectionString() const override { return "DemoData"; }
  std::string ModeText() const override { return "Phase"; }
  std::string IntervalText() const override { return "1 s"; }
  std::string ScramblerText() const override { return "Scrambler off"; }
  std::array<double, kGTVCalibrationCount> GTVCalibration() const override { return {}; }
  void AddSamplerLogTypes(std::uint32_t) override {}
  void ResetSamplerLogTypes() override {}

 private:
  int FIndex;
};

TLogDefinition AllChannels(const std::string& fileName, std::vector<int> sessions) {
  TLogEnabledArray enabled;
  for (int channel = 1; channel <= kChannels; ++channel) {
    enabled.Set(TLogEnabledArray::kChannelRow, channel, true);
  }
  TLogDefinition definition;
  for (const int session : sessions) {
    definition.AddDefinition(TSimpleLogDefinition(session, kPhaseAndFrequency, false,
                                                  TSamplerStringClass::sscStandard, enabled));
  }
  definition.FFileName = fileName;
  definition.FFileSize = kRenewEvery;
  return definition;
}

// The slot texts a counter store would give for one report.
struct TBlockTexts {
  std::string Phases;
  std::string Frequencies;
  TBlockTexts() {
    Phases = "*";
    for (int channel = 1; channel <= kChannels; ++channel) {
      AppendFixed(Phases, 1234.56789012345 + channel, 26, 11);
      AppendFixed(Frequencies, 10000000.00012 + channel, 22, 11);
    }
  }
};

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) FPath = pattern + "/";
  }
  ~BenchFolder() { std::filesystem::remove_all(FPath); }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

std::int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct TCallTimer {
  bool Enabled = false;
  std::int64_t LongestNs = 0;
  template <class F>
  void Time(F&& call) {
    if (!Enabled) {
      call();
      return;
    }
    const std::int64_t start = ThreadCpuNs();
    call();
    LongestNs = std::max(LongestNs, ThreadCpuNs() - start);
  }
};

void RunSampler(benchmark::State& state, bool synchronised) {
  const bool timed = state.range(0) != 0;
  BenchFolder folder;
  TLogOptions options;
  options.ProgramFolder = folder.Path();
  TZYN_MultiSampler engine(-1, options);
  std::vector<std::shared_ptr<TSamplerSessionInfo>> sessions;
  for (int index = 0; index < kSessions; ++index) {
    sessions.push_back(std::make_shared<BenchSession>(index));
  }
  engine.UpdateSessionList(sessions);
  if (synchronised) {
    engine.AddDefinition(AllChannels("synchronised.txt", {0, 1, 2, 3, 4, 5, 6, 7}));
  } else {
    for (int index = 0; index < kSessions; ++index) {
      engine.AddDefinition(AllChannels("session" + std::to_string(index) + ".txt", {index}));
    }
  }
  const TBlockTexts texts;
  TReportStrings block;
  int second = 0;
  TCallTimer timer;
  timer.Enabled = timed;
  const auto report = [&](int index) {
    if (synchronised) timer.Time([&] { engine.AddTimeStamp(index, false, second * 10); });
    block[0].assign(texts.Phases);
    block[1].assign(texts.Frequencies);
    timer.Time([&] { engine.AddStrings(index, false, block); });
  };
  // Until the rings have handed each of their first slots out once, a slot brings no storage.
  for (; second < 500; ++second) {
    for (int index = 0; index < kSessions; ++index) report(index);
  }
  timer.LongestNs = 0;
  const std::size_t allocationsBefore = test::ThreadAllocations();
  std::int64_t reports = 0;
  for (auto _ : state) {
    ++second;
    for (int index = 0; index < kSessions; ++index) report(index);
    reports += kSessions;
  }
  const std::size_t allocations = test::ThreadAllocations() - allocationsBefore;
  const std::int64_t lines = synchronised ? reports / kSessions : reports;
  const std::int64_t lineBytes =
      synchronised ? 17 + kSessions * (2 + kChannels * 48) + 2 : 17 + 2 + kChannels * 48 + 2;
  state.SetItemsProcessed(lines);
  state.SetBytesProcessed(lines * lineBytes);
  state.counters["allocations_per_line"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(lines, 1));
  if (timed) state.counters["longest_call_us"] = static_cast<double>(timer.LongestNs) / 1000.0;
}

void BM_PerSession(benchmark::State& state) {
  RunSampler(state, false);
}

void BM_Synchronised(benchmark::State& state) {
  RunSampler(state, true);
}

BENCHMARK(BM_PerSession)->ArgName("timed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Synchronised)->ArgName("timed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zyn
