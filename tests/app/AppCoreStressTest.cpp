#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/AppCore.h"
#include "app/HeadlessRunner.h"
#include "app/ZYN_Sessions.h"
#include "source/MultiSource.h"
#include "support/FakeMailTransport.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

constexpr int kSources = 4;
constexpr int kFastIntervalMs = 10;

void SendFastInterval(TSessionItem& session) {
  session.SetCommand(std::string(1, static_cast<char>(*IntervalCommandOfMs(kFastIntervalMs))),
                     "Interval 10ms");
}

bool StoreHoldsValues(const TSessionItem& session) {
  const auto* counter = dynamic_cast<const TQVSessionItem*>(&session);
  return counter != nullptr && counter->QDM_DM()->Count(hsNone) > 0;
}

// Four simulated counters stream through the real report thread while the main thread adds,
// removes and replaces sessions, runs the display loop and reads the status texts: the
// sanitizers see every hand-over between the two threads, and no step may hang or fail.
TEST(AppCoreStressTest, SessionsChangeWhileFourDemoSourcesStream) {
  test::TempFolder folder;
  TAppCoreOptions options;
  options.Home = folder.Path().string();
  options.SettingsFile = folder.File("ZYN_App.ini");
  options.DebugConfFile = folder.File("ZYN_DebugConf.ini");
  options.QuickSources.assign(kSources, "DemoData");
  options.LogRootOverride = folder.File("logs");
  options.MailTransport = std::make_shared<test::FakeMailTransport>();
  TNullAppUi ui;
  TAppCore core(options, ui);
  ASSERT_EQ(core.Create(), "");
  ASSERT_TRUE(core.LosGehts());
  for (const auto& session : core.Sessions().Snapshot()) {
    if (session) SendFastInterval(*session);
  }

  TConnectionChoice demo;
  demo.SessionType = stCounter;
  demo.OpenString = "DemoData";
  demo.ConnectionType = ctDemoNone;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    core.Tick();
    for (const TSessionStatus& status : core.StatusTexts()) {
      EXPECT_FALSE(status.User.empty());
    }
    const int slot = round % kSources;
    switch (round % 3) {
      case 0:
        core.RemoveSource(slot);
        break;
      case 1:
        if (const int added = core.AddSource(demo); added >= 0) {
          SendFastInterval(*core.Sessions().Session(added));
        }
        break;
      default:
        if (core.ChangeSource(slot, demo)) SendFastInterval(*core.Sessions().Session(slot));
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  int remaining = 0;
  for (const auto& session : core.Sessions().Snapshot()) {
    if (!session) continue;
    ++remaining;
    EXPECT_TRUE(session->DeviceOpened()) << session->ToString();
    EXPECT_TRUE(test::WaitUntil([&] { return StoreHoldsValues(*session); })) << session->ToString();
  }
  EXPECT_GT(remaining, 0);
  core.Tick();
  // Any error means a step went wrong; a refused start command once came from two functions of
  // one name, one of which the linker took for the other.
  for (const TMessageItem& item : core.Messages().Items()) {
    EXPECT_NE(item.MsgType, TMsgType::mtError) << item.Code << " " << item.Text;
  }
  core.Close();
}

}  // namespace
}  // namespace zyn
