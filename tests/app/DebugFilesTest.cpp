#include "app/DebugFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/AppCore.h"
#include "app/HeadlessRunner.h"
#include "app/ZYN_Sessions.h"
#include "base/LogUnit.h"
#include "base/ZYNSettings.h"
#include "logging/ZYN_MultiSampler.h"
#include "support/FakeMailTransport.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// The switches every session has at start: debug log off, both debug flags on.
constexpr TDebugSourceSwitches kStartSwitches{false, true, true, false, false, false};

TDebugSourceChange ChangeOf(int index, const TDebugSourceSwitches& before,
                            const TDebugSourceSwitches& after) {
  TDebugSourceChange change;
  change.SessionIndex = index;
  change.Switches = after;
  change.DebugLogChanged = before.DebugLog != after.DebugLog;
  change.DebugFlagsChanged =
      before.HexReports != after.HexReports || before.LowLevel != after.LowLevel;
  change.StreamChanged = before.Stream != after.Stream;
  change.TestBinChanged = before.TestBin != after.TestBin;
  change.TestReportChanged = before.TestReport != after.TestReport;
  return change;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The names of the files in `folder` that contain `part`.
std::set<std::string> FilesWith(const std::string& folder, const std::string& part) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) names.insert(entry.path().string());
  }
  return names;
}

std::uintmax_t SizeOf(const std::string& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// The main log's file by mode and "App Debug File": expert mode writes all or nothing, the
// normal mode always writes, all or only the files with an error.
TEST(MainLogFileRuleTest, ExpertModeAndAppDebugLogChooseTheFile) {
  const struct {
    bool Expert;
    bool AppDebugLog;
    bool Written;
    const char* ErrorLog;
  } rows[] = {{true, true, true, "errorLog=False"},
              {true, false, false, ""},
              {false, true, true, "errorLog=False"},
              {false, false, true, "errorLog=True"}};
  for (const auto& row : rows) {
    test::TempFolder home;
    const int logId = LoggerNew();
    const std::string root = home.File("Debug") + "/";
    fs::create_directories(root);
    EXPECT_EQ(ApplyMainLogFileRule(logId, root, "zyn-app", row.Expert, row.AppDebugLog), "");
    const std::string file = LoggerFileName(logId);
    EXPECT_EQ(LoggerEnabled(logId), row.Written) << row.Expert << row.AppDebugLog;
    if (row.Written) {
      EXPECT_THAT(file, StartsWith(root + "zyn-app"));
      EXPECT_THAT(test::ReadFileBytes(file), HasSubstr(row.ErrorLog));
    }
    // Expert mode with the choice off closes the file; one with nothing but its header goes.
    EXPECT_EQ(ApplyMainLogFileRule(logId, root, "zyn-app", true, false), "");
    EXPECT_FALSE(LoggerEnabled(logId));
    if (row.Written) {
      EXPECT_FALSE(fs::exists(file)) << file;
    }
  }
}

TEST(MainLogFileRuleTest, AFileThatDidNotOpenGivesTheLoggersMessage) {
  test::TempFolder home;
  test::WriteFileBytes(home.File("plain"), "x");
  const int logId = LoggerNew();
  const std::string root = home.File("plain") + "/";
  EXPECT_THAT(ApplyMainLogFileRule(logId, root, "zyn-app", false, false),
              StartsWith("Logfile not created: " + root + "zyn-app"));
  EXPECT_EQ(ApplyMainLogFileRule(logId, root, "zyn-app", true, false), "")
      << "no file wanted, no failure";
}

// Two simulated counters A and B on a real controller with a temporary home; the parameter is
// expert mode. Both start with their debug log off and the full application log on.
class DebugFilesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::WriteFileBytes(folder.File("ZYN_App.ini"),
                         "INI_Version=6\r\nSessionCount=2\r\nDebug_LogMain=True\r\n"
                         "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n"
                         "Session_0_Debug_Log=False\r\n"
                         "Session_1_OpenString=DemoData\r\nSession_1_ConnectionType=8\r\n"
                         "Session_1_Debug_Log=False\r\n");
    TAppCoreOptions options;
    options.Home = folder.Path().string();
    options.SettingsFile = folder.File("ZYN_App.ini");
    options.DebugConfFile = folder.File("ZYN_DebugConf.ini");
    options.ExpertMode = GetParam();
    options.LogRootOverride = folder.File("logs");
    options.MailTransport = std::make_shared<test::FakeMailTransport>();
    core = std::make_unique<TAppCore>(std::move(options), ui);
    ASSERT_EQ(core->Create(), "");
    ASSERT_TRUE(core->LosGehts());
    root = core->Settings().DebugRootFolder();
  }

  void TearDown() override { core.reset(); }

  std::shared_ptr<TQVSessionItem> Counter(int index) const {
    return std::dynamic_pointer_cast<TQVSessionItem>(core->Sessions().Session(index));
  }

  // "Ok" in `folder` (a change when it is not the one in force) with A's switches going from
  // `before` to `after`; B keeps its start switches.
  void Ok(const std::string& newRoot, const TDebugSourceSwitches& before,
          const TDebugSourceSwitches& after) {
    TDebugSelectionResult result;
    result.DebugRootFolder = newRoot;
    result.RootFolderChanged = newRoot != core->Settings().DebugRootFolder();
    result.AppDebugLog = true;
    result.Sources = {ChangeOf(0, before, after), ChangeOf(1, kStartSwitches, kStartSwitches)};
    DebugFilesExecute(*core, result);
  }

  std::string MainLog() const { return test::ReadFileBytes(LoggerFileName(core->MainLogId())); }

  // How often the message list took a message; repetitions are merged into one item.
  int TimesTaken(int source, int code) const {
    int count = 0;
    for (const TMessageItem& item : Messages(source, code)) count += item.Count;
    return count;
  }

  std::vector<TMessageItem> Messages(int source, int code) const {
    std::vector<TMessageItem> found;
    for (const TMessageItem& item : core->Messages().Items()) {
      if (item.sIndex == source && item.Code == code) found.push_back(item);
    }
    return found;
  }

  void StreamFast() const {
    for (int index : {0, 1}) {
      core->Sessions().Session(index)->SetCommand(
          std::string(1, static_cast<char>(*IntervalCommandOfMs(10))), "Interval 10ms");
    }
  }

  test::TempFolder folder;
  TNullAppUi ui;
  std::unique_ptr<TAppCore> core;
  std::string root;
};

// The reloaded configuration decides who writes into the main log: the engine joins, B and its
// copy leave with one line each, and B writes nothing there afterwards.
TEST_P(DebugFilesTest, LogIdsFollowTheReloadedConfiguration) {
  auto copy = Counter(1)->CopyGTVPart();
  core->Sessions().AddCopy(copy);
  test::WriteFileBytes(folder.File("ZYN_DebugConf.ini"),
                       "Sampler=True\r\nSource1=False\r\nMenu=True\r\n");

  Ok(root, kStartSwitches, kStartSwitches);
  Ok(root, kStartSwitches, kStartSwitches);

  const int mainLog = core->MainLogId();
  EXPECT_EQ(core->Sampler().LogId(), mainLog);
  EXPECT_EQ(core->Sessions().Session(0)->LogId(), mainLog);
  EXPECT_EQ(core->Sessions().Session(1)->LogId(), -1);
  EXPECT_EQ(copy->LogId(), -1);
  core->Sessions().Session(0)->SetCommand("\x01", "Version");
  core->Sessions().Session(1)->SetCommand("\x01", "Version");

  const std::string log = MainLog();
  EXPECT_THAT(log, HasSubstr("TZYN_MultiSampler.SetLogId LogId changed"));
  EXPECT_EQ(Occurrences(log, "TMainForm.DebugFilesExecute change Session[1/False].LogId=-1"), 1U);
  EXPECT_EQ(Occurrences(log, "TMainForm.DebugFilesExecute change Session[1/True].LogId=-1"), 1U);
  EXPECT_EQ(Occurrences(log, "TMainForm.DebugFilesExecute change Session[0/"), 0U);
  const std::string cut = "[1/False].BaseSetLogId change LogId to -1";
  const auto last = log.find(cut);
  ASSERT_NE(last, std::string::npos) << log;
  const std::string after = log.substr(last + cut.size());
  EXPECT_THAT(after, Not(HasSubstr("[1/False]")));
  EXPECT_THAT(after, HasSubstr("TQVSessionItem[0/False].SendCommand"));
  core->Sessions().RemoveCopy(copy);
}

// A's debug log, stream logs and report data appear as switched on and grow; an unchanged "Ok"
// starts no file; switched off, the report data stops growing. B's switches stay off.
TEST_P(DebugFilesTest, SwitchedFilesAppearGrowAndStop) {
  StreamFast();
  TDebugSourceSwitches on = kStartSwitches;
  on.DebugLog = true;
  on.Stream = true;
  on.TestReport = true;

  Ok(root, kStartSwitches, on);

  EXPECT_EQ(FilesWith(root, "QV_DLL_LOG_A").size(), 1U);
  EXPECT_EQ(FilesWith(root, "QV_Stream_LOG_A").size(), 1U);
  EXPECT_EQ(FilesWith(root, "QV_StreamDbg_LOG_A").size(), 1U);
  const auto reports = FilesWith(root, "_A_QV_ReportData.txt");
  ASSERT_EQ(reports.size(), 1U);
  const std::string report = *reports.begin();
  EXPECT_TRUE(test::WaitUntil([&] { return SizeOf(report) > 0; }));
  EXPECT_THAT(FilesWith(root, "_B_QV_ReportData"), IsEmpty());
  EXPECT_THAT(FilesWith(root, "QV_Stream_LOG_B"), IsEmpty());

  const auto allBefore = FilesWith(root, "");
  const auto grown = SizeOf(report);
  Ok(root, on, on);
  EXPECT_EQ(FilesWith(root, ""), allBefore);
  EXPECT_GE(SizeOf(report), grown) << "an unchanged \"Ok\" starts the report data afresh";
  EXPECT_TRUE(Counter(0)->SaveReportData());

  TDebugSourceSwitches off = on;
  off.Stream = false;
  off.TestReport = false;
  Ok(root, on, off);
  EXPECT_FALSE(Counter(0)->SaveReportData());
  const auto stopped = SizeOf(report);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(SizeOf(report), stopped);
  EXPECT_THAT(FilesWith(root, "_A_QV_ReportData.txt"), testing::ElementsAre(report));
}

// A new folder takes the main log and the files that are on, and A moves there; a later folder
// takes the report data again, which keeps running.
TEST_P(DebugFilesTest, ANewFolderTakesTheNextFilesAndTheMainLog) {
  StreamFast();
  TDebugSourceSwitches on = kStartSwitches;
  on.DebugLog = true;
  on.TestReport = true;
  const std::string second = folder.File("second") + "/";
  const std::string third = folder.File("third") + "/";

  Ok(second, kStartSwitches, on);
  EXPECT_EQ(core->Settings().DebugRootFolder(), second);
  EXPECT_THAT(LoggerFileName(core->MainLogId()), StartsWith(second));
  EXPECT_EQ(core->Sessions().Session(0)->DebugPath(), second);
  EXPECT_EQ(core->Sessions().Session(1)->DebugPath(), second);
  EXPECT_EQ(FilesWith(second, "QV_DLL_LOG_A").size(), 1U);
  EXPECT_EQ(FilesWith(second, "_A_QV_ReportData.txt").size(), 1U);

  Ok(third, on, on);
  EXPECT_THAT(LoggerFileName(core->MainLogId()), StartsWith(third));
  EXPECT_EQ(FilesWith(third, "QV_DLL_LOG_A").size(), 1U);
  const auto reports = FilesWith(third, "_A_QV_ReportData.txt");
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(test::WaitUntil([&] { return SizeOf(*reports.begin()) > 0; }));
  EXPECT_THAT(Messages(TAppCore::kProgramSource, 61), IsEmpty());
}

// Regular files as the new root and in place of A's old folder: the main log file and A's
// folder are errors 61, A's debug log error 85, and the flow goes on to B. Switching the failed
// log off afterwards is no new failure.
TEST_P(DebugFilesTest, FoldersThatCannotTakeFilesAreMessagesAndTheFlowGoesOn) {
  std::error_code error;
  fs::remove_all(root, error);
  const std::string oldRoot = root.substr(0, root.size() - 1);
  test::WriteFileBytes(oldRoot, "a user's file");
  test::WriteFileBytes(folder.File("plain"), "x");
  const std::string badRoot = folder.File("plain") + "/sub/";
  TDebugSourceSwitches on = kStartSwitches;
  on.DebugLog = true;

  Ok(badRoot, kStartSwitches, on);

  const auto program = Messages(TAppCore::kProgramSource, 61);
  ASSERT_EQ(program.size(), 1U);
  EXPECT_THAT(program[0].Text, StartsWith("Logfile not created: " + badRoot));
  const auto folderA = Messages(0, 61);
  ASSERT_EQ(folderA.size(), 1U);
  EXPECT_THAT(folderA[0].Text, StartsWith("Invalid path("));
  EXPECT_EQ(core->Sessions().Session(0)->DebugPath(), root);
  EXPECT_EQ(Messages(1, 61).size(), 1U) << "B is handled too";
  EXPECT_EQ(test::ReadFileBytes(oldRoot), "a user's file");
  // Outside expert mode A's log was already open, as an error-only file, under the same name.
  if (!GetParam()) return;
  const auto logA = Messages(0, 85);
  ASSERT_EQ(logA.size(), 1U);
  EXPECT_THAT(logA[0].Text, StartsWith("Session debug log failed: Logfile not created: " + root));

  Ok(badRoot, on, kStartSwitches);
  EXPECT_EQ(TimesTaken(0, 61), 2) << "the folder is refused again";
  EXPECT_EQ(TimesTaken(0, 85), 1) << "switching off reports no earlier failure";
}

INSTANTIATE_TEST_SUITE_P(ExpertAndNormal, DebugFilesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "Expert" : "Normal";
                         });

}  // namespace
}  // namespace zyn
