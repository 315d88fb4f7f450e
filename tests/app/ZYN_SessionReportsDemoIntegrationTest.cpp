#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/MultiAdapter.h"
#include "app/ZYN_Sessions.h"
#include "support/FakeSamplerSink.h"
#include "support/RecordingSessionHost.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

// The demo source's own report lines, through the real door: version, header change, time
// stamps and measurements must all be understood, and none of them may become an error.
TEST(ZYN_SessionReportsDemoIntegrationTest, DemoReportsFillTheStoreWithoutErrors) {
  test::RecordingSessionHost host;
  test::FakeSamplerSink sink(false);
  TSessionEnv env;
  env.Multi = std::make_shared<TMultiAdapter>();
  env.Host = &host;
  env.Sync = &host;
  env.Sampler = &sink;
  TAppSettings settings;
  settings.SetValue("Session_0_OpenString", "DemoData");
  settings.SetValue("Session_0_ConnectionType", ctDemoNone);
  settings.SetValue("Session_0_DemoRate", 3);
  auto session = TQVSessionItem::Create(env, -1, 0);
  session->ReadSettings(settings, "Session_0_");
  ASSERT_EQ(session->OpenDevice(), "");

  const bool filled = test::WaitUntil([&] {
    while (session->GetReport()) {
    }
    return session->QDM_DM()->Count(hsNone) >= 20 && !session->VersionString().empty();
  });
  EXPECT_TRUE(filled);
  EXPECT_EQ(session->GetIntervalMs(), 10);
  EXPECT_EQ(session->Mode(), 1);
  EXPECT_EQ(session->QDM_DM()->ChannelCount(), 4);
  EXPECT_GT(sink.CallCount(), 0u);
  EXPECT_THAT(host.Messages(),
              ::testing::Each(::testing::Field(&test::RecordingSessionHost::TMsg::Type,
                                               ::testing::Ne(TMsgType::mtError))));
  session->CloseDevice(true);
}

}  // namespace
}  // namespace zyn
