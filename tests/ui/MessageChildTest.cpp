/*
 * Tests the message MDI child over a real TMessageList driven by a fake clock, with scripted UI
 * feedback answering file dialogs and recording what would be shown. The fixture places the child
 * in a shown QMdiArea, so hiding, closing and activating behave as they do inside a sub-window.
 * UpdateMessages rebuilds the model from the list and returns whether the window popped up for new
 * warnings or errors. The tests check that answer and the model's rows and roles. They also cover
 * selection across refreshes, the settings round trip and saving to files.
 */
#include "ui/MessageChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFont>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <filesystem>
#include <memory>

#include "app/MessageList.h"
#include "base/App_Settings.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"
#include "ui/MessageTableModel.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every key the child reads or saves is this prefix followed by a key name such as "Columns" or
// "Visible".
constexpr const char* kPrefix = "ViewMessage_";

class MessageChildTest : public ::testing::Test {
 protected:
  // The callback passed to the child counts destroy calls in destroyed. The log-root lambda
  // returns the temp folder with a trailing slash, so default saves land there as "Messages.txt".
  // The area is shown before the frame so that the frame really becomes visible.
  MessageChildTest() {
    area.resize(800, 600);
    child = new TMessageChild(
        nullptr, 0, list, feedback, [this](int) { ++destroyed; },
        [this] { return folder.Path().string() + "/"; });
    frame = area.addSubWindow(child);
    area.show();
    frame->show();
  }

  // Reads one role of one cell straight from the model, bypassing the view.
  QVariant Data(int row, int column, int role) const {
    return child->Model().data(child->Model().index(row, column), role);
  }
  // Date rows are included, and their text is the date.
  std::vector<std::string> RowTexts() const {
    std::vector<std::string> texts;
    for (const TMessageRow& row : child->Model().Rows()) texts.push_back(row.Text);
    return texts;
  }

  test::TempFolder folder;
  test::FakeClock clock;
  // The last argument gives a colour for each source; here every source gets 0x00800000.
  TMessageList list{clock, nullptr, [](int) { return 0x00800000u; }};
  test::TScriptedUiFeedback feedback;
  int destroyed = 0;
  // The area is declared after the list, feedback and folder, so it is destroyed before them. The
  // sub-window it owns takes the child with it while those objects still exist.
  QMdiArea area;
  TMessageChild* child = nullptr;
  QMdiSubWindow* frame = nullptr;
};

TEST_F(MessageChildTest, IsTheMessageViewWithItsTitle) {
  EXPECT_EQ(child->ViewId(), 8);
  EXPECT_EQ(child->KindName(), "MessageChild_");
  EXPECT_EQ(child->windowTitle().toStdString(), "QV  ZYN : Messages");
  EXPECT_THAT(RowTexts(), ElementsAre());
}

// Warnings and errors should pop the window up, and infos should not. On a hidden frame an info
// returns false and the frame stays hidden. A warning returns true and shows the frame. A repeated
// "Data lost" merges without growing the list yet still counts as new. The error at 195 purges two
// entries, and the final rows no longer contain those two. So the pop-up decision cannot rest on
// the list's length.
TEST_F(MessageChildTest, InfosNeverPopTheWindowUpNewWarningsAndErrorsDoAlsoWhenTheListShrank) {
  frame->hide();
  list.AddInfo(0, 13, 0, "Mode Phase");
  EXPECT_FALSE(child->UpdateMessages());
  EXPECT_TRUE(frame->isHidden());

  list.AddWarning(0, 17, 0, "PPI offset larger than interval");
  EXPECT_TRUE(child->UpdateMessages());
  EXPECT_FALSE(frame->isHidden()) << "shown again";
  EXPECT_FALSE(child->UpdateMessages()) << "already seen";

  list.AddError(0, 5, 0, "Data lost");
  list.AddError(0, 6, 0, "Other");
  EXPECT_TRUE(child->UpdateMessages());
  const std::size_t count = list.Count();
  list.AddError(0, 5, 0, "Data lost");  // merged: the list does not grow
  EXPECT_EQ(list.Count(), count);
  EXPECT_TRUE(child->UpdateMessages());

  list.AddError(0, 0x7FFF, 0, "PLL unlocked");
  list.AddWarning(0, 9, 0, "Data transfer interrupted");
  EXPECT_TRUE(child->UpdateMessages());
  const std::size_t beforePurge = list.Count();
  list.AddError(0, 0x7FF9, 0, "10MHz Reference Invalid");  // purges two, adds one
  EXPECT_LT(list.Count(), beforePurge);
  EXPECT_TRUE(child->UpdateMessages());
  // The merged message is listed after "Other" with its count in parentheses, and the date row
  // stays first.
  EXPECT_THAT(RowTexts(), ElementsAre("2025-12-09", "Mode Phase", "PPI offset larger than interval",
                                      "Other", "Data lost (2)", "10MHz Reference Invalid"));
}

// Ninety infos are enough to make the table scroll. The view is scrolled to the top first, so
// reaching the maximum proves the pop-up scrolled.
TEST_F(MessageChildTest, APopupScrollsToTheLastRow) {
  for (int i = 0; i < 90; ++i) list.AddInfo(0, 13, 0, "info " + std::to_string(i));
  EXPECT_FALSE(child->UpdateMessages());
  child->Table()->scrollToTop();
  list.AddWarning(0, 17, 0, "last");
  ASSERT_TRUE(child->UpdateMessages());
  const QScrollBar* bar = child->Table()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Row 0 is the date row, row 1 the source-1 error and row 2 the info. Source 1 shows the letter
// "B". The info repeats the error's time, so its time cell is empty. The list's source colour
// 0x00800000 arrives as QColor(0, 0, 0x80), so TColor holds red in its low byte. Only code 151
// gets a bold font. Other rows return no font, and no cell is editable.
TEST_F(MessageChildTest, TheModelDrawsSourceColourTypeColourAndBold151) {
  list.AddError(1, 5, 0, "error");
  list.AddInfo(0, 151, 0, "Compatibility adjustments");
  child->UpdateMessages();
  ASSERT_EQ(child->Model().rowCount(), 3);
  EXPECT_EQ(Data(0, 2, Qt::DisplayRole).toString(), "2025-12-09");
  EXPECT_EQ(Data(1, 0, Qt::DisplayRole).toString(), "B");
  EXPECT_EQ(Data(1, 1, Qt::DisplayRole).toString(), "12:00:00");
  EXPECT_EQ(Data(2, 1, Qt::DisplayRole).toString(), "") << "same time as the row above";
  EXPECT_EQ(Data(1, 0, Qt::BackgroundRole).value<QColor>(), QColor(0, 0, 0x80));
  EXPECT_EQ(Data(1, 0, Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
  EXPECT_EQ(Data(1, 2, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_EQ(Data(2, 2, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
  EXPECT_FALSE(Data(1, 2, Qt::FontRole).isValid());
  EXPECT_TRUE(Data(2, 2, Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(child->Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "S");
  EXPECT_EQ(child->Model().headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Text");
  EXPECT_EQ(child->Model().flags(child->Model().index(1, 2)) & Qt::ItemIsEditable, 0);
}

// The refresh rebuilds the rows. The check reads the message text under the selection rather than
// trusting the row number.
TEST_F(MessageChildTest, TheSelectedMessageStaysSelectedAcrossRefreshes) {
  list.AddWarning(0, 17, 0, "pick me");
  child->UpdateMessages();
  child->Table()->selectRow(1);
  list.AddWarning(0, 17, 0, "newer");
  child->UpdateMessages();
  const QModelIndexList selected = child->Table()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(child->Model().Rows()[static_cast<std::size_t>(selected[0].row())].Text, "pick me");
}

// After Clear, a new info gives false because infos never pop up. The model starts again with a
// fresh date row.
TEST_F(MessageChildTest, ClearMessagesEmptiesListAndWindow) {
  list.AddWarning(0, 17, 0, "gone");
  child->UpdateMessages();
  child->ClearButton()->click();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(child->Model().rowCount(), 0);
  list.AddInfo(0, 13, 0, "after");
  EXPECT_FALSE(child->UpdateMessages());
  EXPECT_THAT(RowTexts(), ElementsAre("2025-12-09", "after"));
}

// Columns is a space-separated list with a trailing space, and its first two numbers become the
// widths of columns 0 and 1. Visible false hides the frame. Saving writes each value back in the
// same string form and adds DefaultSettings as "False".
TEST_F(MessageChildTest, SettingsRoundTrip) {
  TAppSettings stored;
  stored.SetValue(std::string(kPrefix) + "SaveFileName", "/data/lab/msgs.txt");
  stored.SetValue(std::string(kPrefix) + "AutoSave", true);
  stored.SetValue(std::string(kPrefix) + "Columns", "30 70 ");
  stored.SetValue(std::string(kPrefix) + "Visible", false);
  child->ReadSettings(stored, kPrefix);
  EXPECT_FALSE(child->VisibleSetting());
  EXPECT_TRUE(frame->isHidden());
  EXPECT_EQ(child->Table()->columnWidth(0), 30);
  EXPECT_EQ(child->Table()->columnWidth(1), 70);

  TAppSettings saved;
  child->SaveSettings(saved, kPrefix);
  for (const char* key : {"SaveFileName", "AutoSave", "Columns", "Visible"}) {
    EXPECT_EQ(saved.FindValue(std::string(kPrefix) + key),
              stored.FindValue(std::string(kPrefix) + key))
        << key;
  }
  EXPECT_EQ(saved.FindValue(std::string(kPrefix) + "DefaultSettings"), "False");
}

// The same child reads each bad string in turn: empty, a single width, a non-number, zero and a
// negative. After every read the defaults "20 60 " are still what gets saved.
TEST_F(MessageChildTest, BadColumnWidthsKeepTheDefaults) {
  for (const char* columns : {"", "40", "abc 50 ", "0 50 ", "-5 50 "}) {
    TAppSettings stored;
    stored.SetValue(std::string(kPrefix) + "Columns", columns);
    child->ReadSettings(stored, kPrefix);
    TAppSettings saved;
    child->SaveSettings(saved, kPrefix);
    EXPECT_EQ(saved.FindValue(std::string(kPrefix) + "Columns"), "20 60 ") << columns;
  }
}

// Closing the frame hides it without calling the destroy callback, and the hidden state is saved
// as Visible "False".
TEST_F(MessageChildTest, ClosingOnlyHidesTheWindow) {
  frame->close();
  EXPECT_TRUE(frame->isHidden());
  EXPECT_EQ(destroyed, 0);
  TAppSettings saved;
  child->SaveSettings(saved, kPrefix);
  EXPECT_EQ(saved.FindValue(std::string(kPrefix) + "Visible"), "False");
}

// The panel appears only while this sub-window is active, and the frame grows by the panel's
// height. The saved Height is the inactive height, which is also what the frame returns to.
TEST_F(MessageChildTest, TheButtonPanelShowsOnlyWhileTheWindowIsActive) {
  auto* other = area.addSubWindow(new QWidget());
  other->show();
  area.setActiveSubWindow(other);
  EXPECT_TRUE(child->BottomPanel()->isHidden());
  const int inactiveHeight = frame->height();
  area.setActiveSubWindow(frame);
  EXPECT_FALSE(child->BottomPanel()->isHidden());
  EXPECT_GT(frame->height(), inactiveHeight) << "the window grows by the panel";
  TAppSettings saved;
  child->SaveSettings(saved, kPrefix);
  EXPECT_EQ(saved.FindValue(std::string(kPrefix) + "Height"), std::to_string(inactiveHeight))
      << "saved without the panel, or the window grows with every start";
  area.setActiveSubWindow(other);
  EXPECT_TRUE(child->BottomPanel()->isHidden());
  EXPECT_EQ(frame->height(), inactiveHeight);
}

class MessageChildSaveTest : public MessageChildTest {
 protected:
  MessageChildSaveTest() {
    list.AddWarning(0, 17, 0, "PPI offset larger than interval");
    list.AddInfo(kLoggerSource, 91, 0, "Logfile opened");
  }
  // The expected file is built with the same MessagesSaveText over the list's items, so the tests
  // check where and whether the text is written, not its format.
  std::string Expected() const { return MessagesSaveText(list.Items()); }
};

// The first save takes the scripted answer, and the dialog proposes Messages.txt in the log root.
// The second call has no scripted answer and writes nothing. Its dialog proposes the previously
// chosen name, which SaveSettings also stores.
TEST_F(MessageChildSaveTest, AsksWithTheDefaultNameThenProposesTheChosenOne) {
  const std::string chosen = folder.File("chosen.txt");
  feedback.AnswerFileName(chosen);
  child->SaveButton()->click();
  EXPECT_EQ(test::ReadFileBytes(chosen), Expected());
  child->SaveMessages();  // cancelled
  ASSERT_EQ(feedback.Shown().size(), 2u);
  EXPECT_EQ(feedback.Shown()[0].Title, "Save Messages");
  EXPECT_EQ(feedback.Shown()[0].Text, folder.File("Messages.txt"));
  EXPECT_EQ(feedback.Shown()[1].Text, chosen);
  EXPECT_TRUE(feedback.Texts("error").empty());

  TAppSettings saved;
  child->SaveSettings(saved, kPrefix);
  EXPECT_EQ(saved.FindValue(std::string(kPrefix) + "SaveFileName"), chosen);
}

// With AutoSave and a stored name, no dialog is shown and the older file content is replaced
// entirely.
TEST_F(MessageChildSaveTest, AutoSaveWritesTheStoredFileWithoutAsking) {
  const std::string stored = folder.File("auto.txt");
  test::WriteFileBytes(stored, "older content that is replaced");
  TAppSettings settings;
  settings.SetValue(std::string(kPrefix) + "SaveFileName", stored);
  settings.SetValue(std::string(kPrefix) + "AutoSave", true);
  child->ReadSettings(settings, kPrefix);
  child->SaveMessages();
  EXPECT_TRUE(feedback.Shown().empty());
  EXPECT_EQ(test::ReadFileBytes(stored), Expected());
}

// With AutoSave but no stored name, the file goes to Messages.txt inside the folder from the
// log-root lambda.
TEST_F(MessageChildSaveTest, AutoSaveWithoutAStoredNameWritesIntoTheLogRootFolder) {
  TAppSettings settings;
  settings.SetValue(std::string(kPrefix) + "AutoSave", true);
  child->ReadSettings(settings, kPrefix);
  child->SaveMessages();
  EXPECT_EQ(test::ReadFileBytes(folder.File("Messages.txt")), Expected());
}

// The target lies under a regular file, so the file cannot be created. Exactly one error text is
// shown, starting with the quoted path, and the last dialog shown carries the "Save Messages"
// title.
TEST_F(MessageChildSaveTest, AWriteErrorIsShown) {
  test::WriteFileBytes(folder.File("plain"), "a file, not a folder");
  const std::string impossible = folder.File("plain") + "/Messages.txt";
  feedback.AnswerFileName(impossible);
  child->SaveMessages();
  const std::vector<std::string> errors = feedback.Texts("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("Saving messages to \"" + impossible + "\" failed: "));
  EXPECT_EQ(feedback.Shown().back().Title, "Save Messages");
}

}  // namespace
}  // namespace zyn
