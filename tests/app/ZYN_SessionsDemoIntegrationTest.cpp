/*
 * Integration tests that drive a session through the real adapter rather than a fake. The first
 * test opens the demo source with a local server that cannot start, enables the debug file, polls
 * the reports until a version line, a header line and a measurement line have all arrived, then
 * closes and checks the disconnect events. The second test checks that a failed open of a missing
 * file hands back the adapter's own error text unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/MultiAdapter.h"
#include "app/ZYN_Sessions.h"
#include "device/core/QV_Header.h"
#include "support/FakeMulti.h"
#include "support/RecordingSessionHost.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

using ::testing::Contains;

// The real door, with a local server that cannot start whatever the layer below can do.
class FailingServerMulti final : public TMultiAdapter {
 public:
  // Every server start fails, so the session's local server can never run in this test, whatever
  // the layer below could do.
  int StartTcpServer(int, std::uint16_t&) override { return kMultiFailed; }
  // This text reaches the host as the tail of the "msg 81" event checked below.
  std::string GetTcpServerError(int) override { return "bind refused"; }
};

// Values of a measurement line "CODE; v1; v2; ...".
int CountValues(const std::string& line) {
  // A line "CODE; v1; v2; v3; v4" has four separators, so the count equals the number of values
  // after the code.
  int separators = 0;
  for (const char c : line) separators += c == ';' ? 1 : 0;
  return separators;
}

bool IsMode1Index3(std::string_view hex) {
  // The four characters are read as a hex header code; only headers with mode 1 and interval index
  // 3 match.
  const TQVHeader code(static_cast<std::uint16_t>(std::stoul(std::string(hex), nullptr, 16)));
  return code.Mode() == 1 && code.IntervalIndex() == 3;
}

TEST(ZYN_SessionsDemoIntegrationTest, DemoSourceOpensReportsAndCloses) {
  test::RecordingSessionHost host;
  test::TempFolder folder;
  TSessionEnv env;
  env.Multi = std::make_shared<FailingServerMulti>();
  env.Host = &host;
  env.Sync = &host;
  env.Sampler = &host;
  TAppSettings settings;
  settings.SetValue("INI_Version", 6);
  settings.SetValue("Session_0_OpenString", "DemoData");
  settings.SetValue("Session_0_ConnectionType", ctDemoNone);
  settings.SetValue("Session_0_DemoRate", 3);
  settings.SetValue("Session_0_RunLocalTcpServer", true);
  auto session = TQVSessionItem::Create(env, -1, 0);
  ASSERT_EQ(session->SetDebugPath(folder.Path().string()), "");
  session->ReadSettings(settings, "Session_0_");

  ASSERT_EQ(session->Debug(true), "");
  // The file name comes from the adapter through the session's MultiId; its existence is checked
  // only after reports have flowed.
  const std::string debugFile = env.Multi->GetDebugFilename(session->MultiId());
  EXPECT_FALSE(debugFile.empty());

  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_THAT(host.Events(), Contains("msg 71 I Connected to: DemoData"));
  // The failed server start is reported, but the open still succeeds and the server is left
  // stopped.
  EXPECT_THAT(host.Events(), Contains("msg 81 E Local TPC Server Error: bind refused"));
  EXPECT_FALSE(session->LocalTcpServerRunning());

  std::vector<std::string> lines;
  bool version = false;
  bool header = false;
  bool measurement = false;
  // Each poll drains every pending report until the adapter gives a non-OK result or an empty
  // text; the first 40 lines are kept only to print on failure.
  const bool seen = test::WaitUntil([&] {
    std::string text;
    std::int64_t ms = 0;
    while (env.Multi->GetReportEx(session->MultiId(), text, ms) == kMultiOk && !text.empty()) {
      if (lines.size() < 40) lines.push_back(text);
      version = version || text.starts_with("7001");
      // "7020; $" is seven characters, so substr(7, 4) takes the four hex digits that follow it.
      if (text.starts_with("7020; $")) header = header || IsMode1Index3(text.substr(7, 4));
      // Measurement lines do not start with "7"; their first four characters are the header code,
      // and exactly four values are expected.
      if (!text.starts_with("7") && text.size() > 4 && IsMode1Index3(text.substr(0, 4))) {
        measurement = measurement || CountValues(text) == 4;
      }
    }
    return version && header && measurement;
  });
  EXPECT_TRUE(seen) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::filesystem::exists(debugFile)) << debugFile;

  // Clearing first leaves only the events caused by the close.
  host.Clear();
  session->CloseDevice(true);
  EXPECT_THAT(host.Events(), Contains("msg 71 I Disconnect"));
  EXPECT_THAT(host.Events(), Contains("engine 0/False 12"));
  EXPECT_FALSE(session->DeviceOpened());
}

TEST(ZYN_SessionsDemoIntegrationTest, MissingFileGivesTheLayersText) {
  TSessionEnv env;
  env.Multi = std::make_shared<TMultiAdapter>();
  auto session = TQVSessionItem::Create(env, -1, 0);
  session->SetOpenParams("/no/such/file", ctFile, 0xFF, "");
  std::string direct = "/no/such/file";
  // `direct` is a non-const string handed to the adapter, and the session's returned text must
  // equal whatever it holds after this call.
  ASSERT_NE(env.Multi->OpenConnectionEx(env.Multi->NewSource(), direct, false, false), kMultiOk);
  EXPECT_EQ(session->OpenDevice(), direct);
}

}  // namespace
}  // namespace zyn
