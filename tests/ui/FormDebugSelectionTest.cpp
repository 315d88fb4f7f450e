/*
 * Tests the debug files dialog. InitSelection takes a root folder, the application log switch and
 * one facts record per session. It builds one group box per session, named by its letter, and
 * gives only counter sessions the stream and test-data controls. Tests check the initial controls,
 * a rebuild with fewer sessions, and Result() and Model() after Ok. Shared helpers browse to
 * folders and read the refusal reason, and scripted feedback counts the beeps.
 */
#include "ui/FormDebugSelection.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <string>

#include "support/TempFolder.h"
#include "ui/support/FolderDialogSteps.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

class FormDebugSelectionTest : public ::testing::Test {
 protected:
  // The letter follows the index: 0 gives 'A' and 2 gives 'C'.
  static TDebugSessionFacts Session(int index, bool counter, TColor color,
                                    TDebugSourceSwitches switches, std::string name = {}) {
    TDebugSessionFacts session;
    session.SessionIndex = index;
    session.Letter = static_cast<char>('A' + index);
    session.FriendlyName = std::move(name);
    session.Counter = counter;
    session.Color = color;
    session.Switches = switches;
    return session;
  }

  // A: counter with its stream and binary test data on; B: sensor; C: counter, everything off.
  TDebugSelectionFacts ThreeSessions() {
    // The root folder is given without a trailing slash, while Result and the tooltip report it
    // with one.
    TDebugSelectionFacts facts;
    facts.DebugRootFolder = temp.File("debug");
    facts.AppDebugLog = true;
    TDebugSourceSwitches a;
    a.DebugLog = true;
    a.HexReports = true;
    a.Stream = true;
    a.TestBin = true;
    TDebugSourceSwitches b;
    b.LowLevel = true;
    facts.Sessions = {Session(0, true, 0x0000FF, a, "Maser"), Session(1, false, 0x00FF00, b),
                      Session(2, true, 0, {})};
    return facts;
  }

  QGroupBox& Group(const char* name) { return test::NamedChild<QGroupBox>(form, name); }
  // Returns null when the group lacks that child, which the tests use to show that sensor groups
  // leave out counter-only controls.
  template <typename T>
  T* InGroup(const char* group, const char* name) {
    return Group(group).findChild<T*>(name);
  }
  std::string Reason() { return test::FolderRefusalReason(form); }
  void Browse(const std::string& answer) { test::BrowseToFolder(form, feedback, answer); }
  int ClickOk() { return test::ClickDialogOk(form); }

  test::TempFolder temp;
  test::TScriptedUiFeedback feedback;
  TFormDebugSelection form{feedback};
};

// Titles carry the letter, plus the friendly name when there is one. The stored colour 0x0000FF is
// drawn as QColor(255, 0, 0). A's DebugLog on selects keep-all and B's DebugLog off selects
// delete-error-free; the application log switch works the same way.
TEST_F(FormDebugSelectionTest, OneGroupPerSessionWithSensorGroupsShort) {
  form.InitSelection(ThreeSessions());
  EXPECT_EQ(form.windowTitle().toStdString(), "Debug Files");
  EXPECT_EQ(Group("A_SourceGroup").title().toStdString(), " [A: Maser] ");
  EXPECT_EQ(Group("B_SourceGroup").title().toStdString(), " [B] ");
  EXPECT_EQ(Group("C_SourceGroup").title().toStdString(), " [C] ");
  const QFrame* strip = InGroup<QFrame>("A_SourceGroup", "ColorStrip");
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->palette().color(QPalette::Window), QColor(255, 0, 0));

  EXPECT_TRUE(InGroup<QRadioButton>("A_SourceGroup", "DebugKeepAllRadio")->isChecked());
  EXPECT_TRUE(InGroup<QCheckBox>("A_SourceGroup", "HexReportsCheck")->isChecked());
  EXPECT_TRUE(InGroup<QRadioButton>("A_SourceGroup", "StreamOnRadio")->isChecked());
  EXPECT_TRUE(InGroup<QCheckBox>("A_SourceGroup", "TestBinCheck")->isChecked());
  EXPECT_FALSE(InGroup<QCheckBox>("A_SourceGroup", "TestReportCheck")->isChecked());

  EXPECT_TRUE(InGroup<QRadioButton>("B_SourceGroup", "DebugDeleteErrorFreeRadio")->isChecked());
  EXPECT_TRUE(InGroup<QCheckBox>("B_SourceGroup", "LowLevelCheck")->isChecked());
  for (const char* counterOnly :
       {"StreamOnRadio", "StreamOffRadio", "TestBinCheck", "TestReportCheck"}) {
    EXPECT_EQ(InGroup<QWidget>("B_SourceGroup", counterOnly), nullptr) << counterOnly;
  }
  EXPECT_TRUE(test::NamedChild<QRadioButton>(form, "AppKeepAllRadio").isChecked());
}

// A fresh InitSelection drops the groups of missing sessions and resets A's controls from the
// facts, discarding the checked low-level box. With one group the dialog gets shorter.
TEST_F(FormDebugSelectionTest, GroupsAreRebuiltAtEachOpeningAndHeightFollowsThem) {
  form.InitSelection(ThreeSessions());
  const int threeGroups = form.height();
  InGroup<QCheckBox>("A_SourceGroup", "LowLevelCheck")->setChecked(true);

  TDebugSelectionFacts one = ThreeSessions();
  one.Sessions.resize(1);
  form.InitSelection(one);
  EXPECT_EQ(form.findChild<QGroupBox*>("B_SourceGroup"), nullptr);
  EXPECT_EQ(form.findChild<QGroupBox*>("C_SourceGroup"), nullptr);
  // The unsaved choice of the last opening is gone.
  EXPECT_FALSE(InGroup<QCheckBox>("A_SourceGroup", "LowLevelCheck")->isChecked());
  EXPECT_LT(form.height(), threeGroups);
}

// Each Changed flag compares a control with its opening value. A's stream set off gives
// StreamChanged, B's hex box gives DebugFlagsChanged and C's test report box gives
// TestReportChanged. Untouched switches stay unchanged, and the application radio turns
// AppDebugLog off. Model answers by source index, and index 7, with no source, reads false.
TEST_F(FormDebugSelectionTest, OkHandsTheChoicesAndTheirChangesOver) {
  form.InitSelection(ThreeSessions());
  InGroup<QRadioButton>("A_SourceGroup", "StreamOffRadio")->setChecked(true);
  InGroup<QCheckBox>("B_SourceGroup", "HexReportsCheck")->setChecked(true);
  InGroup<QCheckBox>("C_SourceGroup", "TestReportCheck")->setChecked(true);
  test::NamedChild<QRadioButton>(form, "AppDeleteErrorFreeRadio").setChecked(true);
  ASSERT_EQ(ClickOk(), QDialog::Accepted);

  const TDebugSelectionResult& result = form.Result();
  EXPECT_EQ(result.DebugRootFolder, temp.File("debug") + "/");
  EXPECT_FALSE(result.RootFolderChanged);
  EXPECT_FALSE(result.AppDebugLog);
  EXPECT_TRUE(result.AppDebugLogChanged);
  ASSERT_EQ(result.Sources.size(), 3U);
  EXPECT_TRUE(result.Sources[0].StreamChanged);
  EXPECT_FALSE(result.Sources[0].Switches.Stream);
  EXPECT_FALSE(result.Sources[0].TestBinChanged);
  EXPECT_TRUE(result.Sources[1].DebugFlagsChanged);
  EXPECT_FALSE(result.Sources[1].Counter);
  EXPECT_TRUE(result.Sources[2].TestReportChanged);
  EXPECT_FALSE(result.Sources[2].DebugLogChanged);
  EXPECT_TRUE(form.Model().GetSourceTestReport(2));
  EXPECT_FALSE(form.Model().GetSourceStream(0));
  EXPECT_FALSE(form.Model().GetSourceDebug(7));
}

// A file named "plain" blocks creating a folder below it. Browsing there beeps once, keeps the old
// folder in the tooltip and gives a reason starting "Folder cannot be created: ". A creatable
// folder then clears the reason and is reported as changed.
TEST_F(FormDebugSelectionTest, RefusedFolderBeepsKeepsOldOneAndShowsReason) {
  form.InitSelection(ThreeSessions());
  test::WriteFileBytes(temp.Path() / "plain", "x");
  Browse(temp.File("plain/debug"));
  EXPECT_EQ(feedback.Beeps(), 1);
  EXPECT_EQ(test::NamedChild<QLineEdit>(form, "FolderEdit").toolTip().toStdString(),
            temp.File("debug") + "/");
  // rfind from position 0 tests that the reason starts with the prefix.
  EXPECT_EQ(Reason().rfind("Folder cannot be created: ", 0), 0U) << Reason();

  Browse(temp.File("other"));
  EXPECT_TRUE(Reason().empty());
  ASSERT_EQ(ClickOk(), QDialog::Accepted);
  EXPECT_TRUE(form.Result().RootFolderChanged);
  EXPECT_EQ(form.Result().DebugRootFolder, temp.File("other") + "/");
}

// The starting folder is a plain file, so Ok checks it again, beeps, shows a reason and leaves the
// result Rejected with no sources.
TEST_F(FormDebugSelectionTest, OkStaysWhenTheFolderTakesNoFilesAnyMore) {
  TDebugSelectionFacts facts = ThreeSessions();
  test::WriteFileBytes(temp.Path() / "plain", "x");
  facts.DebugRootFolder = temp.File("plain");
  form.InitSelection(facts);
  EXPECT_EQ(ClickOk(), QDialog::Rejected);
  EXPECT_EQ(feedback.Beeps(), 1);
  EXPECT_FALSE(Reason().empty());
  EXPECT_TRUE(form.Result().Sources.empty());
}

// At 500 px wide, a 200-character folder name is cut to fit the field but keeps its start. The
// tooltip keeps the full path with a trailing slash.
TEST_F(FormDebugSelectionTest, LongFolderIsShortenedToTheFieldWidth) {
  TDebugSelectionFacts facts = ThreeSessions();
  facts.DebugRootFolder = temp.File(std::string(200, 'x'));
  form.InitSelection(facts);
  form.resize(500, form.height());
  form.show();
  const QLineEdit& field = test::NamedChild<QLineEdit>(form, "FolderEdit");
  EXPECT_LT(field.text().size(), field.toolTip().size());
  EXPECT_TRUE(field.text().startsWith(QString::fromStdString(temp.Path().string().substr(0, 4))));
  EXPECT_EQ(field.toolTip().toStdString(), facts.DebugRootFolder + "/");
}

}  // namespace
}  // namespace zyn
