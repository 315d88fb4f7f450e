/*
 * Drives a session's report evaluation on a second thread while the main thread keeps reading its
 * status texts and flags and changing options, so any unsynchronized shared field shows up as a
 * race or a torn value. FakeMulti is scripted up front with 900 reports. The report thread drains
 * them through GetReport while the main loop polls until PendingReports reaches zero, then joins
 * before the final checks.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "app/ZYN_Sessions.h"
#include "support/FakeMulti.h"
#include "support/FakeSamplerSink.h"
#include "support/RecordingSessionHost.h"

namespace zyn {
namespace {

// Same layout as TextLine in the report tests, with every value equal: "2900" followed by one
// field per channel of ';', 11 spaces and the 15-character "10000000.000000".
std::string FrequencyLine(int channels) {
  std::string line = "2900";
  for (int k = 0; k < channels; ++k) line += ";" + std::string(11, ' ') + "10000000.000000";
  return line;
}

// The report thread evaluates status and data reports while the main thread reads what the
// evaluation writes and changes options: every shared field must be an atomic or locked.
TEST(ZYN_SessionReportsStressTest, MainThreadReadsWhileReportsAreEvaluated) {
  auto multi = std::make_shared<test::FakeMulti>();
  test::RecordingSessionHost host;
  test::FakeSamplerSink sink(false);
  TSessionEnv env;
  env.Multi = multi;
  env.Host = &host;
  env.Sync = &host;
  env.Sampler = &sink;
  env.LogTimeSourceQDM = [] { return true; };
  env.LogTimeFormat = [] { return std::string("hh:nn:ss.zzz"); };
  TAppSettings settings;
  settings.SetValue("Session_0_OpenString", "/dev/ttyACM0");
  // Without the clear-buffer start-up wait no data is held back, so the store can fill and the
  // final Count check can pass.
  settings.SetValue("Session_0_ClearBuffer", false);
  auto session = TQVSessionItem::Create(env, -1, 0);
  session->ReadSettings(settings, "Session_0_");
  ASSERT_EQ(session->OpenDevice(), "");

  // Cycled by round number. Among them are a reference-clock loss and its end, a PLL error, a
  // re-sync and a version line, so the fields the main thread reads keep changing.
  const std::array<std::string, 9> status = {
      "7020; $2910",  "7001VERSION QDM2 1 / x",
      "7019; $0002",  "7FF9: ref lost",
      "7FF8: ref ok", "7F51: again",
      "7FFF: PLL",    "7030; Connected users:  1: usb  2: ---",
      "7F22: count"};
  constexpr int kRounds = 300;
  for (int n = 0; n < kRounds; ++n) {
    // Each round queues a status line, a "7015" seconds report and a 4-channel measurement, 900
    // reports in all.
    multi->ScriptReport(kMultiOk, status[static_cast<std::size_t>(n) % status.size()], 1000 * n);
    multi->ScriptReport(kMultiOk, "7015; " + std::to_string(n), 1000 * n);
    multi->ScriptReport(kMultiOk, FrequencyLine(4), 1000 * n + 3);
  }

  // Only this thread calls GetReport; the main thread never evaluates reports itself.
  std::jthread reportThread([&session, &multi] {
    while (multi->PendingReports() > 0) session->GetReport();
  });
  do {
    for (const std::string& text :
         {session->VersionString(), session->PPIText(), session->ScramblerName(),
          session->BufNo7000(), session->BufNo7015()}) {
      EXPECT_LT(text.size(), 200u);
    }
    EXPECT_FALSE(session->GetWBRSetting(1).enabled);
    EXPECT_FALSE(session->QDMDateTime() < 0.0);
    // Option changes and the phase-reset request race with the evaluation that reads them.
    session->UpdateOptions(0x08);
    session->SetPhaDiffReset(true);
  } while (multi->PendingReports() > 0);
  // The loop can end while the last GetReport is still running; joining first keeps the final
  // checks from racing with it.
  reportThread.join();
  EXPECT_GT(session->QDM_DM()->Count(hsNone), 0);
  // Round 299 uses status index 2. The last "ref lost" came in round 291 and "ref ok" in round
  // 292, so the final "7015; 299" is not dropped as a reference-clock-error second.
  EXPECT_EQ(session->BufNo7015(), std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace zyn
