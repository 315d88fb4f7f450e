/*
 * Checks the debug-selection dialog model. Open builds one group per session from
 * TDebugSelectionFacts. The GetSource getters and SetSourceSwitches read and edit each group's
 * switches by session index. ChooseRootFolder and Ok probe the root folder on disk, and Result
 * reports only what differs from the opened facts. Every test calls Open first, because the
 * groups, root folder and app log choice all come from it, and a later Open discards earlier
 * edits. The helper facts mix two counters with a sensor so that both full and short groups
 * appear.
 */
#include "app/DebugSelectionModel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/CapturingDebugConf.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

// Builds a counter session's facts; counters get full groups, and this switch mix (log, low level,
// stream and test report on; hex reports and test binary off) is what the getter test reads back
// for sources 0 and 2.
TDebugSessionFacts DebugSelectionTestCounter(int index, char letter, std::string name) {
  return {.SessionIndex = index,
          .Letter = letter,
          .FriendlyName = std::move(name),
          .Counter = true,
          .Color = 0x00112233,
          .Switches = {.DebugLog = true,
                       .HexReports = false,
                       .LowLevel = true,
                       .Stream = true,
                       .TestBin = false,
                       .TestReport = true}};
}

// Builds a sensor session's facts with no friendly name, so its caption carries only the letter.
TDebugSessionFacts DebugSelectionTestSensor(int index, char letter) {
  return {.SessionIndex = index,
          .Letter = letter,
          .FriendlyName = {},
          .Counter = false,
          .Color = 0x00445566,
          // A sensor record with counter-only switches set must still give a short group.
          .Switches = {.DebugLog = false,
                       .HexReports = true,
                       .LowLevel = false,
                       .Stream = true,
                       .TestBin = true,
                       .TestReport = true}};
}

// Three sessions at indices 0 to 2: a named counter, a sensor, and a counter whose empty name must
// give a letter-only caption like the sensor's. The folder is passed without a trailing slash so
// tests can see the model add one.
TDebugSelectionFacts DebugSelectionTestFacts(const std::string& folder) {
  return {.DebugRootFolder = folder,
          .AppDebugLog = false,
          .Sessions = {DebugSelectionTestCounter(0, 'A', "Lab 1"), DebugSelectionTestSensor(1, 'B'),
                       DebugSelectionTestCounter(2, 'C', "")}};
}

TEST(DebugSelectionModelTest, GroupsFollowSessionsInListOrder) {
  TDebugSelectionModel model;
  model.Open(DebugSelectionTestFacts("/tmp/zyn-debug"));
  // The opened folder gains exactly one trailing slash, since the facts gave none.
  EXPECT_EQ(model.RootFolder(), "/tmp/zyn-debug/");
  EXPECT_FALSE(model.AppDebugLog());
  struct Expected {
    int SessionIndex;
    std::string Caption;
    TColor Strip;
    bool Short;
  };
  // A caption is the letter, plus ": " and the friendly name when that is not empty, wrapped in "
  // [" and "] ": letter A with "Lab 1" gives " [A: Lab 1] ", while C with an empty name gives "
  // [C] ". Short is true only for the sensor.
  const Expected expected[] = {
      {0, " [A: Lab 1] ", 0x00112233, false},
      {1, " [B] ", 0x00445566, true},
      {2, " [C] ", 0x00112233, false},
  };
  ASSERT_EQ(model.Groups().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const auto& group = model.Groups()[i];
    EXPECT_EQ(group.SessionIndex, expected[i].SessionIndex);
    EXPECT_EQ(group.Caption, expected[i].Caption);
    EXPECT_EQ(group.StripColor, expected[i].Strip);
    EXPECT_EQ(group.Short, expected[i].Short);
  }
}

TEST(DebugSelectionModelTest, GettersReadChoicesPerSourceIndexAndFalseWithoutGroup) {
  TDebugSelectionModel model;
  model.Open(DebugSelectionTestFacts("/tmp/zyn-debug"));
  struct Case {
    int Source;
    bool Debug, Report, LowLevel, Stream, TestBin, TestReport;
  };
  // Index 3 is past the last session and -1 is below the first; both read false for every switch
  // instead of failing.
  const Case cases[] = {
      {0, true, false, true, true, false, true},
      // The sensor's counter-only switches read false.
      {1, false, true, false, false, false, false},
      {2, true, false, true, true, false, true},
      {3, false, false, false, false, false, false},
      {-1, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Source);
    EXPECT_EQ(model.GetSourceDebug(c.Source), c.Debug);
    EXPECT_EQ(model.GetSourceReport(c.Source), c.Report);
    EXPECT_EQ(model.GetSourceLowLevel(c.Source), c.LowLevel);
    EXPECT_EQ(model.GetSourceStream(c.Source), c.Stream);
    EXPECT_EQ(model.GetSourceTestBin(c.Source), c.TestBin);
    EXPECT_EQ(model.GetSourceTestReport(c.Source), c.TestReport);
  }
}

TEST(DebugSelectionModelTest, SwitchEditsOutsideAGroupOrCounterOnlyOnShortGroupAreRefused) {
  TDebugSelectionModel model;
  model.Open(DebugSelectionTestFacts("/tmp/zyn-debug"));
  const TDebugSourceSwitches before = model.Groups()[1].Switches;
  struct Case {
    int Row;
    TDebugSourceSwitches Switches;
    bool Taken;
  };
  // Rows -1 and 3 have no group; row 1 is the short sensor group, where setting stream, test
  // binary or test report is refused even though the sensor's facts had those switches on.
  const Case cases[] = {
      {-1, {.DebugLog = true}, false},  {3, {.DebugLog = true}, false},
      {1, {.Stream = true}, false},     {1, {.TestBin = true}, false},
      {1, {.TestReport = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Row);
    EXPECT_EQ(model.SetSourceSwitches(c.Row, c.Switches), c.Taken);
  }
  // None of the refused calls touched the sensor's stored switches.
  EXPECT_EQ(model.Groups()[1].Switches, before);
  // Only switches a short group carries are set here, so this edit is taken.
  EXPECT_TRUE(
      model.SetSourceSwitches(1, {.DebugLog = true, .HexReports = false, .LowLevel = true}));
  EXPECT_TRUE(model.GetSourceDebug(1));
  EXPECT_TRUE(model.GetSourceLowLevel(1));
}

TEST(DebugSelectionModelTest, ResultNamesOnlyWhatChanged) {
  test::TempFolder temp;
  TDebugSelectionModel model;
  // A real temporary folder is needed because Ok probes the root folder on disk.
  model.Open(DebugSelectionTestFacts(temp.Path().string()));
  ASSERT_TRUE(model.Ok().Accepted);
  // With no edits, Result still lists one change record per session, each with every changed flag
  // false.
  const TDebugSelectionResult unchanged = model.Result();
  EXPECT_FALSE(unchanged.RootFolderChanged);
  EXPECT_FALSE(unchanged.AppDebugLogChanged);
  ASSERT_EQ(unchanged.Sources.size(), 3U);
  for (const TDebugSourceChange& source : unchanged.Sources) {
    SCOPED_TRACE(source.SessionIndex);
    EXPECT_FALSE(source.DebugLogChanged || source.DebugFlagsChanged || source.StreamChanged ||
                 source.TestBinChanged || source.TestReportChanged);
  }

  // Group 0 edit: stream off sets StreamChanged, and hex reports on sets DebugFlagsChanged, so hex
  // reports count among the debug flags.
  TDebugSourceSwitches a = model.Groups()[0].Switches;
  a.Stream = false;
  a.HexReports = true;
  ASSERT_TRUE(model.SetSourceSwitches(0, a));
  // The designated initializer leaves the other switches false, so this also turns the sensor's
  // hex reports off: both DebugLogChanged and DebugFlagsChanged follow.
  ASSERT_TRUE(model.SetSourceSwitches(1, {.DebugLog = true}));
  model.SetAppDebugLog(true);
  // The chosen folder does not exist yet; it is still accepted, and the result gives it back with
  // one trailing slash.
  ASSERT_TRUE(model.ChooseRootFolder(temp.File("new")).Accepted);
  ASSERT_TRUE(model.Ok().Accepted);
  const TDebugSelectionResult result = model.Result();
  EXPECT_EQ(result.DebugRootFolder, temp.File("new") + "/");
  EXPECT_TRUE(result.RootFolderChanged);
  EXPECT_TRUE(result.AppDebugLog);
  EXPECT_TRUE(result.AppDebugLogChanged);
  struct Expected {
    int SessionIndex;
    bool Counter, DebugLog, Flags, Stream, TestBin, TestReport;
  };
  // Session 2 was never edited, so all its flags stay false; Counter comes from the facts, not
  // from what changed.
  const Expected expected[] = {
      {0, true, false, true, true, false, false},
      {1, false, true, true, false, false, false},
      {2, true, false, false, false, false, false},
  };
  ASSERT_EQ(result.Sources.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const TDebugSourceChange& source = result.Sources[i];
    EXPECT_EQ(source.SessionIndex, expected[i].SessionIndex);
    EXPECT_EQ(source.Counter, expected[i].Counter);
    EXPECT_EQ(source.DebugLogChanged, expected[i].DebugLog);
    EXPECT_EQ(source.DebugFlagsChanged, expected[i].Flags);
    EXPECT_EQ(source.StreamChanged, expected[i].Stream);
    EXPECT_EQ(source.TestBinChanged, expected[i].TestBin);
    EXPECT_EQ(source.TestReportChanged, expected[i].TestReport);
  }
  // The whole edited switch set comes back, not only the changed flags.
  EXPECT_EQ(result.Sources[0].Switches, a);
}

TEST(DebugSelectionModelTest, RefusedFolderBeepsAndKeepsTheOldOne) {
  test::CapturingDebugConf debug;
  test::TempFolder temp;
  test::WriteFileBytes(temp.Path() / "plain", "x");
  test::WriteFileBytes(temp.Path() / "test.txt", "user data");
  // Three paths the probe must refuse: one below a plain file, a new folder under /proc, and /proc
  // itself.
  const std::string refused[] = {temp.File("plain/sub"), "/proc/zyn-debug", "/proc/"};
  for (const std::string& folder : refused) {
    SCOPED_TRACE(folder);
    // A fresh model per case keeps one refusal from depending on an earlier one.
    TDebugSelectionModel model;
    model.Open(DebugSelectionTestFacts(temp.Path().string()));
    const std::string old = model.RootFolder();
    const auto choice = model.ChooseRootFolder(folder);
    EXPECT_FALSE(choice.Accepted);
    EXPECT_TRUE(choice.Beep);
    EXPECT_FALSE(choice.Reason.empty());
    // The same reason stays readable from the model after the call.
    EXPECT_EQ(model.RootFolderReason(), choice.Reason);
    EXPECT_EQ(model.RootFolder(), old);
    EXPECT_FALSE(model.Result().RootFolderChanged);
  }
  // The test.txt in the opened folder keeps the user's content through every refused probe.
  EXPECT_EQ(test::ReadFileBytes(temp.Path() / "test.txt"), "user data");
}

// Open is given a path where a plain file stands; Ok probes it again and refuses with a beep and a
// reason.
TEST(DebugSelectionModelTest, OkProbesTheFolderAgain) {
  test::TempFolder temp;
  const std::string gone = temp.File("gone");
  test::WriteFileBytes(gone, "a file where the folder was");
  TDebugSelectionModel model;
  model.Open(DebugSelectionTestFacts(gone));
  const auto ok = model.Ok();
  EXPECT_FALSE(ok.Accepted);
  EXPECT_TRUE(ok.Beep);
  EXPECT_FALSE(model.RootFolderReason().empty());
}

// Reopening with session A removed rebuilds the groups from the new list, and the app log choice
// reverts to the facts' false.
TEST(DebugSelectionModelTest, ReopeningRebuildsGroupsAndDropsUnsavedChoices) {
  TDebugSelectionModel model;
  model.Open(DebugSelectionTestFacts("/tmp/zyn-debug"));
  ASSERT_TRUE(model.SetSourceSwitches(0, {}));
  model.SetAppDebugLog(true);

  TDebugSelectionFacts facts = DebugSelectionTestFacts("/tmp/zyn-debug");
  facts.Sessions.erase(facts.Sessions.begin());
  model.Open(facts);
  EXPECT_FALSE(model.AppDebugLog());
  ASSERT_EQ(model.Groups().size(), 2U);
  EXPECT_EQ(model.Groups()[0].Caption, " [B] ");
  // Lookups go by session index, not group position: index 0 now has no group and reads false,
  // while index 2, now in group 1, reads its counter facts.
  EXPECT_FALSE(model.GetSourceDebug(0));
  EXPECT_TRUE(model.GetSourceDebug(2));
  EXPECT_TRUE(model.GetSourceStream(2));
}

}  // namespace
}  // namespace zyn
