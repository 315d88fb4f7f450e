/*
 * Checks the folder selection dialog. InitFolder seeds the field with a trailing "/". Browse
 * answers the scripted folder chooser, which opens at the current field value. A chosen folder is
 * created on the spot and taken only if that works. A refusal beeps, keeps the old folder and
 * shows a reason. OK probes the folder again before accepting.
 */
#include "ui/FormFolderSelection.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <string>

#include "support/TempFolder.h"
#include "ui/support/FolderDialogSteps.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

class FormFolderSelectionTest : public ::testing::Test {
 protected:
  // The seeded "logs" folder does not exist yet; the field still shows it with "/" appended.
  FormFolderSelectionTest() { form.InitFolder(temp.File("logs")); }

  std::string Field() {
    return test::NamedChild<QLineEdit>(form, "FolderEdit").text().toStdString();
  }
  std::string Reason() { return test::FolderRefusalReason(form); }
  void Browse(const std::string& answer) { test::BrowseToFolder(form, feedback, answer); }
  int ClickOk() { return test::ClickDialogOk(form); }

  test::TempFolder temp;
  test::TScriptedUiFeedback feedback;
  // Declared after feedback, because members are built in declaration order and the form keeps a
  // reference to it.
  TFormFolderSelection form{feedback};
};

TEST_F(FormFolderSelectionTest, BrowsedFolderIsCreatedAndTakenWithDelimiter) {
  EXPECT_EQ(form.windowTitle().toStdString(),
            "Select Root Folder for Log Files (write access needed)");
  EXPECT_EQ(Field(), temp.File("logs") + "/");
  Browse(temp.File("new/nested"));
  // Exactly one chooser is shown, of kind "folder", starting at the current field value.
  ASSERT_EQ(feedback.Shown().size(), 1U);
  EXPECT_EQ(feedback.Shown()[0].Kind, "folder");
  EXPECT_EQ(feedback.Shown()[0].Text, temp.File("logs") + "/");
  EXPECT_EQ(Field(), temp.File("new/nested") + "/");
  // Browsing creates the folder together with its missing parent "new".
  EXPECT_TRUE(std::filesystem::is_directory(temp.File("new/nested")));
  EXPECT_EQ(ClickOk(), QDialog::Accepted);
  EXPECT_EQ(form.GetFolder(), temp.File("new/nested") + "/");
  EXPECT_EQ(feedback.Beeps(), 0);
}

TEST_F(FormFolderSelectionTest, CancelledChooserChangesNothing) {
  // An empty answer stands for a cancelled chooser.
  Browse("");
  EXPECT_EQ(Field(), temp.File("logs") + "/");
  EXPECT_EQ(feedback.Beeps(), 0);
  EXPECT_TRUE(Reason().empty());
}

TEST_F(FormFolderSelectionTest, RefusedFolderBeepsKeepsOldOneAndShowsReason) {
  test::WriteFileBytes(temp.Path() / "plain", "x");
  // Two paths that cannot be created: one below a regular file, and one under /proc.
  for (const std::string& refused : {temp.File("plain/sub"), std::string("/proc/zyn-logs")}) {
    SCOPED_TRACE(refused);
    const int beeps = feedback.Beeps();
    Browse(refused);
    EXPECT_EQ(feedback.Beeps(), beeps + 1);
    EXPECT_EQ(Field(), temp.File("logs") + "/");
    EXPECT_EQ(form.GetFolder(), temp.File("logs") + "/");
    // rfind with start position 0 tests for a prefix, since the rest of the reason comes from the
    // failing call.
    EXPECT_EQ(Reason().rfind("Folder cannot be created: ", 0), 0U) << Reason();
  }
  // A good choice afterwards clears the reason.
  Browse(temp.File("good"));
  EXPECT_TRUE(Reason().empty());
}

TEST_F(FormFolderSelectionTest, OkProbesTheFolderAgainAndStaysWhenItIsGone) {
  Browse(temp.File("medium"));
  std::filesystem::remove(temp.File("medium"));
  test::WriteFileBytes(temp.File("medium"), "not a folder any more");
  // The folder was fine when browsed, so the single beep comes from OK's second probe finding a
  // regular file there.
  EXPECT_EQ(ClickOk(), QDialog::Rejected);
  EXPECT_EQ(feedback.Beeps(), 1);
  EXPECT_FALSE(Reason().empty());
}

// An existing test.txt in the chosen folder keeps its content through OK's write probe.
TEST_F(FormFolderSelectionTest, ProbeLeavesAUsersTestFileAlone) {
  std::filesystem::create_directories(temp.Path() / "logs");
  test::WriteFileBytes(temp.Path() / "logs" / "test.txt", "user data");
  Browse(temp.File("logs"));
  EXPECT_EQ(ClickOk(), QDialog::Accepted);
  EXPECT_EQ(test::ReadFileBytes(temp.Path() / "logs" / "test.txt"), "user data");
}

}  // namespace
}  // namespace zyn
