#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/MultiAdapter.h"
#include "app/ZYN_Sessions.h"
#include "support/RecordingSessionHost.h"

namespace zyn {
namespace {

// One thread closes and reopens the demo source while another sends commands and asks the
// session about itself: nothing races, and every open is closed exactly once.
TEST(ZYN_SessionsStressTest, CommandsAndQueriesWhileTheSourceIsClosedAndReopened) {
  test::RecordingSessionHost host;
  TSessionEnv env;
  env.Multi = std::make_shared<TMultiAdapter>();
  env.Host = &host;
  env.Sync = &host;
  env.Sampler = &host;
  auto session = TQVSessionItem::Create(env, -1, 0);
  session->SetOpenParams("DemoData", ctDemoNone, 0xFF, "Demo");

  constexpr int kRounds = 40;
  std::atomic<int> opens{0};
  std::atomic<bool> stop{false};
  std::jthread commander([&] {
    for (int round = 0; !stop; ++round) {
      session->SetCommand(std::string(1, static_cast<char>(0x20 + round % 10)), "interval");
      session->SendCommand(std::string(1, static_cast<char>(0x01)));
      session->GetSerialNumber();
      session->IsModeAverage();
      session->ToString();
      session->DeviceOpened();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    if (session->OpenDevice().empty()) ++opens;
    session->CloseDevice(true);
  }
  stop = true;
  commander.join();
  session->CloseDevice(true);

  EXPECT_EQ(opens.load(), kRounds);
  EXPECT_EQ(static_cast<int>(host.EventsStartingWith("msg 71 I Disconnect").size()), opens.load());
  EXPECT_FALSE(session->DeviceOpened());
}

}  // namespace
}  // namespace zyn
