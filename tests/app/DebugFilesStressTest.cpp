/*
 * Stresses the debug-files flow while two simulated counters stream every millisecond. Fifty
 * rounds each apply a changing choice to both sessions, tick the core and sleep. Afterwards each
 * session must still save report data into the first debug folder, its newest report file must
 * keep growing, and no message may carry codes 61 or 85, the codes the other debug-files tests tie
 * to refused folders and failed debug logs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/AppCore.h"
#include "app/DebugFiles.h"
#include "app/HeadlessRunner.h"
#include "app/ZYN_Sessions.h"
#include "support/FakeMailTransport.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

// With 50 rounds the folder follows round / 10: rounds 0–9 use A, 10–19 use B, 20–29 A, 30–39 B
// and 40–49 A, so the run ends in folder A.
constexpr int kRounds = 50;

std::shared_ptr<TQVSessionItem> CounterOf(TAppCore& core, int index) {
  return std::dynamic_pointer_cast<TQVSessionItem>(core.Sessions().Session(index));
}

// Returns the lexicographically greatest full path containing part, or an empty string when no
// file matches.
std::string NewestFileWith(const std::string& folder, const std::string& part) {
  std::string newest;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().string();
    if (name.find(part) != std::string::npos && name > newest) newest = name;
  }
  return newest;
}

// Round r's choice for both sessions: report data stays on, the debug log, the stream and the
// debug flags change every round, the folder every tenth.
TDebugSelectionResult ChoiceOfRound(int round, const std::string& folderA,
                                    const std::string& folderB) {
  const bool odd = round % 2 == 1;
  TDebugSelectionResult result;
  // For example, round 17 gives 17 / 10 = 1, which is odd, so folder B; round 20 gives 2, so
  // folder A.
  result.DebugRootFolder = (round / 10) % 2 == 0 ? folderA : folderB;
  // Only rounds 0, 10, 20, 30 and 40 mark the folder as changed, although the folder value is
  // passed in every round.
  result.RootFolderChanged = round % 10 == 0;
  result.AppDebugLog = odd;
  result.AppDebugLogChanged = true;
  for (int index : {0, 1}) {
    TDebugSourceChange change;
    change.SessionIndex = index;
    change.Switches = {odd, odd, !odd, odd, false, true};
    change.DebugLogChanged = true;
    change.DebugFlagsChanged = true;
    change.StreamChanged = true;
    // The report change is marked only in round 0, and the switches keep report data on in every
    // later round.
    change.TestReportChanged = round == 0;
    result.Sources.push_back(change);
  }
  return result;
}

// Two simulated counters stream at 1 ms with their report data on while the debug-files flow
// is applied again and again: the report thread writes the files and logs the flow switches.
TEST(DebugFilesStressTest, TheFlowRunsWhileTwoSourcesStreamWithReportData) {
  test::TempFolder folder;
  TAppCoreOptions options;
  options.Home = folder.Path().string();
  options.SettingsFile = folder.File("ZYN_App.ini");
  options.DebugConfFile = folder.File("ZYN_DebugConf.ini");
  options.QuickSources = {"DemoData", "DemoData"};
  options.LogRootOverride = folder.File("logs");
  options.MailTransport = std::make_shared<test::FakeMailTransport>();
  TNullAppUi ui;
  TAppCore core(options, ui);
  ASSERT_EQ(core.Create(), "");
  ASSERT_TRUE(core.LosGehts());
  for (int index : {0, 1}) {
    // Each session receives a one-byte command taken from the interval command for 1 ms.
    core.Sessions().Session(index)->SetCommand(
        std::string(1, static_cast<char>(*IntervalCommandOfMs(1))), "Interval 1ms");
  }
  // This debug configuration is in place before the first round, so every round of the flow runs
  // with it.
  test::WriteFileBytes(folder.File("ZYN_DebugConf.ini"), "Sampler=True\r\nSource1=False\r\n");
  // The trailing slash matters because DebugPath is later compared with this exact string.
  const std::string folderA = folder.File("debugA") + "/";
  const std::string folderB = folder.File("debugB") + "/";

  for (int round = 0; round < kRounds; ++round) {
    DebugFilesExecute(core, ChoiceOfRound(round, folderA, folderB));
    // Ticking and sleeping give the streams and the report thread time to run between applications
    // of the flow.
    core.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  for (int index : {0, 1}) {
    const auto counter = CounterOf(core, index);
    ASSERT_TRUE(counter);
    EXPECT_TRUE(counter->SaveReportData());
    EXPECT_EQ(counter->DebugPath(), folderA);
    const std::string report =
        NewestFileWith(folderA, std::string("_") + counter->Letter() + "_QV_ReportData.txt");
    ASSERT_FALSE(report.empty()) << "session " << index;
    // One sample followed by a wait for a larger size shows that report writing continues after
    // the last round rather than stopping.
    const auto before = std::filesystem::file_size(report);
    EXPECT_TRUE(test::WaitUntil([&] { return std::filesystem::file_size(report) > before; }))
        << report << " still grows";
  }
  for (const TMessageItem& item : core.Messages().Items()) {
    EXPECT_NE(item.Code, 61) << item.Text;
    EXPECT_NE(item.Code, 85) << item.Text;
  }
}

}  // namespace
}  // namespace zyn
