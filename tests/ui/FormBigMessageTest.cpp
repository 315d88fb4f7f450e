/*
 * Tests the pop-up message window against a real notification list. Entry sends a message through
 * the list and returns the weak link to the pop-up entry the list made for it. Show hands that
 * link to the window together with the list's sessions, then runs pending events. The tests cover
 * the lines and text colour per message type, the don't-show-again box acting on the live entry,
 * what happens once that entry is replaced or gone, and the limits on font size as the window is
 * resized.
 */
#include "ui/FormBigMessage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QtTest/QTest>
#include <string>

#include "support/FakeClock.h"

namespace zyn {
namespace {

// Expected text colours, matched below: red for errors, blue for warnings and black for info.
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);

class FormBigMessageTest : public ::testing::Test {
 protected:
  FormBigMessageTest() {
    // Two sessions, A and B, so messages from sources 0 and 1 get the prefixes "A: " and "B: ".
    list.UpdateSessionList({{0, "A", "", 0x0000FF00}, {1, "B", "", 0x00FF0000}});
  }

  // The pop-up entry the list makes for this message.
  std::weak_ptr<TNotification> Entry(int source, TMsgType type, int code, const std::string& text) {
    TMessageItem msg;
    msg.sIndex = source;
    msg.MsgType = type;
    msg.Code = code;
    msg.Text = text;
    list.NotifyMessage(msg);
    // NotifyMessage fills the link. Being weak, it expires once the list replaces the entry with a
    // newer message of the same kind.
    return msg.Link;
  }

  void Show(const std::weak_ptr<TNotification>& entry) {
    window.ShowNotification(entry, list.Sessions());
    // Events are processed so that the text and the font sizing are applied before the checks.
    QApplication::processEvents();
  }

  void ResizeTo(int width, int height) {
    window.resize(width, height);
    QApplication::processEvents();
  }

  QCheckBox* DontShowAgain() { return window.findChild<QCheckBox*>("DontShowAgain"); }

  test::FakeClock clock;
  // Declared after clock, which it uses, so the clock is built first.
  TNotificationList list{clock, "labhost"};
  TFormBigMessage window;
};

struct TBigMessageCase {
  const char* Name;
  int Source;
  TMsgType Type;
  int Code;
  std::string Text;
  QStringList Lines;
  QColor Color;
};

TEST_F(FormBigMessageTest, ShowsTheLinesInTheColourOfTheMessageType) {
  // 40 a's, a space and 40 b's make 81 characters, which the window splits into two lines at the
  // space.
  const std::string words81 = std::string(40, 'a') + " " + std::string(40, 'b');
  const TBigMessageCase cases[] = {
      {"report code prefix",
       0,
       TMsgType::mtError,
       0x7FF9,
       "7FF9: 10MHz Reference Invalid",
       {"A: 10MHz Reference Invalid"},
       kRed},
      {"three characters", 1, TMsgType::mtWarning, 41, "abc", {"B: abc"}, kBlue},
      {"the program's own",
       kLoggerSource,
       TMsgType::mtInfo,
       23,
       "Connection running again",
       {"Connection running again"},
       kBlack},
      {"81 characters",
       kLoggerSource,
       TMsgType::mtError,
       31,
       words81,
       {QString(40, 'a'), QString(40, 'b')},
       kRed},
  };
  // One window is reused for every case, so each Show must replace the previous lines and leave
  // the window non-modal.
  for (const TBigMessageCase& c : cases) {
    Show(Entry(c.Source, c.Type, c.Code, c.Text));
    EXPECT_EQ(window.Lines(), c.Lines) << c.Name;
    EXPECT_EQ(window.TextColor(), c.Color) << c.Name;
    EXPECT_TRUE(window.isVisible()) << c.Name;
    EXPECT_FALSE(window.isModal()) << c.Name;
  }
  EXPECT_EQ(window.windowTitle(), "ZYN Message");
  EXPECT_TRUE(window.findChild<QWidget*>("MessageText")->font().bold());
  window.findChild<QPushButton*>("OkButton")->click();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(FormBigMessageTest, TheCheckBoxSilencesTheLiveEntryOnlyAndNothingOnceItIsGone) {
  const auto first = Entry(0, TMsgType::mtError, 31, "Data loss");
  Show(first);
  // Each click toggles the entry's enabled flag; after the third click the entry stays disabled.
  DontShowAgain()->click();
  EXPECT_FALSE(first.lock()->enabled);
  DontShowAgain()->click();
  EXPECT_TRUE(first.lock()->enabled);
  DontShowAgain()->click();

  // The next message unchecks the box without enabling the silenced one.
  const auto second = Entry(1, TMsgType::mtError, 22, "Reading Report Failed");
  Show(second);
  EXPECT_FALSE(DontShowAgain()->isChecked());
  EXPECT_FALSE(first.lock()->enabled);

  // A newer message of its kind replaces the shown entry: the box reaches nothing.
  const auto replacement = Entry(1, TMsgType::mtError, 22, "Reading Report Failed");
  ASSERT_TRUE(second.expired());
  DontShowAgain()->click();
  EXPECT_TRUE(replacement.lock()->enabled);

  const auto gone = Entry(0, TMsgType::mtError, 51, "Internal exception");
  // The identical second message replaces the first entry, so the link in gone has expired before
  // it is shown.
  Entry(0, TMsgType::mtError, 51, "Internal exception");
  window.hide();
  Show(gone);
  EXPECT_FALSE(window.isVisible()) << "nothing to show";
  EXPECT_TRUE(window.Lines().isEmpty());
}

TEST_F(FormBigMessageTest, TheFontFollowsTheWindowWithin10And72Points) {
  // True while the point size lies within the window's two bounds.
  const auto inRange = [this] {
    return window.TextPointSize() >= TFormBigMessage::kMinPointSize &&
           window.TextPointSize() <= TFormBigMessage::kMaxPointSize;
  };
  Show(Entry(0, TMsgType::mtError, 31, "Data loss"));
  EXPECT_TRUE(inRange());
  // A very large window reaches the maximum size, and a tiny one the minimum.
  ResizeTo(3000, 2000);
  EXPECT_EQ(window.TextPointSize(), TFormBigMessage::kMaxPointSize);
  ResizeTo(40, 30);
  EXPECT_EQ(window.TextPointSize(), TFormBigMessage::kMinPointSize);

  const std::string longText(400, 'x');
  // An empty text and a 400-character text are each tried at three sizes, including a wide but
  // short 700x120.
  for (const std::string& text : {std::string(), longText}) {
    Show(Entry(kLoggerSource, TMsgType::mtError, 72, text));
    EXPECT_TRUE(inRange()) << text.size();
    for (const QSize size : {QSize(3000, 2000), QSize(40, 30), QSize(700, 120)}) {
      ResizeTo(size.width(), size.height());
      EXPECT_TRUE(inRange()) << text.size() << " at " << size.width() << "x" << size.height();
    }
  }
}

}  // namespace
}  // namespace zyn
