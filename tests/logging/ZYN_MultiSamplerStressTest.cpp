/*
 * Runs the engine's report path and its configuration path on two threads at once over 1500 fake
 * seconds. The feeder thread stamps, reports and sends virtual blocks for four sessions each
 * second and publishes the count in fed. Meanwhile the test thread makes one change per reported
 * second, cycling through eight kinds, until feeding ends. After the sessions are removed, every
 * file is checked for whole lines of one width.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "logging/SamplerFixture.h"

namespace zyn {
namespace {

using test::Config;
using test::Part;

constexpr int kSessions = 4;

using MultiSamplerStressTest = test::SamplerFixture;

// One thread reports for four sessions while another changes configurations, sessions and
// options and saves: every file must still hold whole lines as wide as its channel line.
TEST_F(MultiSamplerStressTest, ReportsAndConfigurationChangesRunSideBySide) {
  std::vector<std::shared_ptr<test::FakeSamplerSession>> sessions;
  for (int index = 0; index < kSessions; ++index) {
    sessions.push_back(AddSession(index));
    // Virtual channels are needed for the virtual part that the pair configuration adds.
    sessions.back()->SetChannelCount(TSamplerChannelKind::Virtual, 2);
  }
  const std::vector<std::shared_ptr<TSamplerSessionInfo>> all(sessions.begin(), sessions.end());
  std::atomic<bool> feeding{true};
  std::atomic<int> fed{0};

  std::jthread feeder([&](std::stop_token stop) {
    for (int second = 1; second <= 1500 && !stop.stop_requested(); ++second) {
      for (int index = 0; index < kSessions; ++index) {
        const std::string tag = std::to_string(second);
        // Each session gets its stamp, second * 10, and its sync time before its block.
        Engine->AddTimeStamp(index, false, second * 10);
        Engine->SetSessionSyncTime(index, false, tag + ".0");
        TReportStrings block =
            test::CounterBlock('*', {tag + ".1", tag + ".2"}, {tag + ".10", tag + ".20"});
        Engine->AddStrings(index, false, block);
        TReportStrings virtuals = test::CounterBlock('*', {tag + ".3", tag + ".4"}, {});
        Engine->AddStringsVirtual(index, false, virtuals);
        // Every 97 seconds each session sees event 4, which clears a waiting report.
        if (second % 97 == 0) Engine->UpdateSession(index, false, 4, "");
      }
      Clock.AdvanceMs(1000);
      // fed is set only after the clock has moved, so the test thread never gets ahead of the
      // reports.
      fed = second;
    }
    feeding = false;
  });

  std::mt19937 random(7);
  TAppSettings settings;
  int step = 0;
  while (feeding) {
    // One change per reported second: enough to meet every report path, few enough files.
    if (step >= fed) {
      std::this_thread::yield();
      continue;
    }
    const int session = static_cast<int>(random() % kSessions);
    switch (step++ % 8) {
      case 0:
        // At most five configurations are added, which keeps the number of files low.
        if (Engine->GetNextDefIndex() < 5) {
          Engine->AddDefinition(Config("single.txt", {Part(session, 0x3, {1, 2})}));
        }
        break;
      case 1:
        if (Engine->GetNextDefIndex() >= 5) break;
        Engine->AddDefinition(
            Config("pair.txt", {Part(session, 0x1, {1}), Part((session + 1) % kSessions, 0x1, {2}),
                                Part(session, 1u << 11, {1, 2}, TSamplerStringClass::sscVirtual)}));
        break;
      case 2:
        // An index from 0 to 3 may name a slot that is empty or was removed.
        Engine->ChangeDefinition(static_cast<int>(random() % 4),
                                 Config("changed.txt", {Part(session, 0x2, {2})}, false));
        break;
      case 3:
        Engine->SetEnabled(static_cast<int>(random() % 4), random() % 2 == 0);
        Engine->SetAddHeader(static_cast<int>(random() % 4), random() % 2 == 0);
        break;
      case 4: {
        std::vector<std::shared_ptr<TSamplerSessionInfo>> some = all;
        // One time in three a session is left out, which strips its parts from the configurations.
        some.erase(some.begin() + session);
        Engine->UpdateSessionList(random() % 3 == 0 ? some : all);
        break;
      }
      case 5:
        // Bit 8 is the time-settings change, which closes the files.
        Engine->UpdateOptions(8, Options);
        break;
      case 6:
        Engine->SaveSettings(settings);
        Engine->GetDrives();
        Engine->GetDefinition(0);
        break;
      default:
        Engine->RemoveDefinition(static_cast<int>(random() % 5));
        break;
    }
  }
  feeder.join();
  // An empty session list removes every configuration and closes its file before the files are
  // read.
  Engine->UpdateSessionList({});

  ASSERT_FALSE(Files().empty());
  for (const std::string& name : Files()) {
    const std::string text = Text(name);
    EXPECT_TRUE(text.ends_with("\r\n")) << name;
    std::size_t width = 0;
    for (const std::string& line : Lines(name)) {
      // The width comes from each file's "#PC time" header line; in a file without a header the
      // width stays 0 and its lines go unchecked.
      if (line.starts_with("#PC time")) width = line.size();
      if (line.starts_with('#') || width == 0) continue;
      EXPECT_EQ(line.size(), width) << name << ": " << line;
    }
  }
}

}  // namespace
}  // namespace zyn
