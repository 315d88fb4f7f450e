/*
 * Writes screenshots of the logging, warning and notification dialogs under a real X display and
 * checks them. The outer test deletes old images and then runs this same binary again under
 * xvfb-run, with the xcb platform and the environment variable set and the filter limited to the
 * inner suite. The inner test builds each dialog from fixtures and grabs it to a PNG in the build
 * folder. Back in the outer run, each named file must load as an image over 100 pixels wide, and
 * the error pop-up must contain red pixels. The variable decides which of the two tests runs in a
 * given process.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarms/BigMessageRules.h"
#include "alarms/ClockAlarm.h"
#include "alarms/Notification.h"
#include "alarms/NotificationList.h"
#include "base/Clock.h"
#include "base/NumberFormat.h"
#include "logging/LogSourceFacts.h"
#include "support/FakeMailTransport.h"
#include "support/FakeSensorSession.h"
#include "support/ScriptedUiFeedback.h"
#include "support/ToolRun.h"
#include "ui/FormBigMessage.h"
#include "ui/FormBigNotify.h"
#include "ui/FormClockAlarm.h"
#include "ui/FormConfigEmailServer.h"
#include "ui/FormEmailNotify2.h"
#include "ui/FormLogFileDefinition.h"
#include "ui/FormLogTimeFormat.h"
#include "ui/FormSensorRange.h"

namespace zyn {
namespace {

// Set in the copy of this program that runs under the virtual display.
constexpr const char* kInnerRunVariable = "ZYN_DIALOG_SCREENSHOTS";

// Names of the files the inner run writes. The outer run removes them first, so a stale image from
// an earlier run cannot pass its checks.
const std::vector<std::string> kShots = {
    "log-definition.png", "log-time-format.png", "clock-warnings.png", "sensor-warnings.png",
    "email-server.png",   "email-notify.png",    "popup-notify.png",   "popup-message.png"};

std::filesystem::path ShotFolder() {
  return std::filesystem::path(ZYN_BUILD_DIR) / "screenshots";
}

// Showing, raising and five passes of the event loop let layout and painting finish before the
// grab. An ASSERT in a void helper returns only from this function, so the inner test still goes
// on to the next dialog.
void SaveShot(QWidget& widget, const std::string& name) {
  widget.show();
  widget.raise();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  ASSERT_TRUE(widget.grab().save(QString::fromStdString((ShotFolder() / name).string()))) << name;
}

// Facts for a counter with 8 QDM and 2 GTV channels and two FDI cards, which fill the session list
// of the log definition dialog.
TLogSourceFacts CounterFacts() {
  TLogSourceFacts facts;
  facts.FriendlyName = "Maser lab";
  facts.SerialNumber = 0x1234ABCD;
  facts.QDMChannels = 8;
  facts.GTVChannels = 2;
  facts.HasGTV = true;
  facts.FDICards = 2;
  return facts;
}

// A pop-up entry with one code and one text line. It is used both for the pop-up list rows and for
// the single message window.
std::shared_ptr<TNotification> PopupEntry(TMsgType type, int source, int code, std::string text) {
  auto entry = std::make_shared<TNotification>();
  entry->Notify = TNotifyType::ntBig;
  entry->BigMsgType = type;
  entry->SourceIndex = source;
  entry->Codes = {code};
  entry->Lines = {std::move(text)};
  return entry;
}

// Scans every pixel for strong red with little green and blue: red above 180, green and blue below
// 80. It returns on the first match.
bool HasReddishText(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 180 && c.green() < 80 && c.blue() < 80) return true;
    }
  }
  return false;
}

// Every dialog of the logging, warning and notification menus, built from fixtures as the main
// window builds it, and the pop-up with a wrapped error.
TEST(DialogScreenshotsInner, SavesEveryDialog) {
  // Skips in a plain test run; only the copy started by the outer test has the variable set.
  if (std::getenv(kInnerRunVariable) == nullptr) GTEST_SKIP() << "runs under xvfb-run only";
  std::filesystem::create_directories(ShotFolder());
  test::TScriptedUiFeedback feedback;
  const TFormatSettings format;
  const std::vector<TNotifySession> sessions = {{0, "A", "Maser lab", 0x0000FFFF},
                                                {1, "B", "", 0x00FF8000}};

  TFormLogFileDefinition definition(feedback);
  definition.SetFolders("/var/lib/zyn/Logs/", "/var/lib/zyn/");
  definition.UpdateSessionList({CounterFacts()});
  definition.InitNew(0);
  // The clicks fill in a log entry, so the screenshot shows a populated form rather than an empty
  // one.
  definition.findChild<QCheckBox*>("PhaseFrequencyQDM")->click();
  definition.findChild<QPushButton*>("Add")->click();
  for (const char* name : {"Type_0", "Type_1", "Channel_1", "Channel_2", "Channel_3"}) {
    definition.findChild<QCheckBox*>(name)->click();
  }
  SaveShot(definition, "log-definition.png");

  TFormLogTimeFormat timeFormat(feedback, '.');
  SaveShot(timeFormat, "log-time-format.png");

  TClockAlarmDefs defs;
  TFormClockAlarm clock(feedback, format);
  clock.InitSession(defs, {'A', 0x0000FFFF, 8, 0x4});
  SaveShot(clock, "clock-warnings.png");

  test::FakeSensorSession sensor{'C'};
  // Two channels, with a preset range on the second, so the range dialog shows a filled-in row.
  sensor.SetChannels({{"Temperature", "°C"}, {"Humidity", "%"}});
  sensor.PresetRange(1, {18.0, 25.0, true});
  TFormSensorRange range(feedback, format);
  range.InitSession(sensor);
  SaveShot(range, "sensor-warnings.png");

  // The fake transport lets the server dialog be built without a mail server.
  TFormConfigEmailServer server(feedback, std::make_shared<test::FakeMailTransport>(),
                                SystemClock());
  server.SetForm({false, "smtp.lab.example", true, "zyn", "secret", "zyn@lab.example"});
  SaveShot(server, "email-server.png");

  auto rule = std::make_shared<TNotification>();
  rule->SourceIndex = 0;
  rule->Codes = {41};
  rule->EmailAddress = "ops@lab.example";
  rule->Subject = "Clock, lab 2";
  rule->SetDisplayText();
  TFormEmailNotify2 notify(feedback);
  notify.Init(sessions, {rule});
  SaveShot(notify, "email-notify.png");

  const auto error = PopupEntry(TMsgType::mtError, 0, 0x7FF9,
                                "7FF9: 10MHz reference invalid: the counter lost its external "
                                "reference and runs on its internal oscillator");
  const auto warning = PopupEntry(TMsgType::mtWarning, -1, 41, "Frequency warning on channel 3");
  error->SetDisplayText();
  warning->SetDisplayText();
  std::vector<TBigNotifyRow> rows;
  // Each row takes the entry's source caption, the letter E for errors and W otherwise, the colour
  // BigMessageColor gives for the type, and the entry's first line.
  for (const auto& entry : {error, warning}) {
    TBigNotifyRow row;
    row.Entry = entry;
    row.Source = SourceCaption(entry->SourceIndex, sessions);
    row.Type = entry->BigMsgType == TMsgType::mtError ? "E" : "W";
    row.TypeColor = BigMessageColor(entry->BigMsgType);
    row.Message = entry->Lines.front();
    rows.push_back(row);
  }
  TFormBigNotify popups(rows);
  SaveShot(popups, "popup-notify.png");

  TFormBigMessage message;
  // The error entry goes to the single-message window, and the outer run later checks its
  // screenshot for red.
  message.ShowNotification(error, sessions);
  SaveShot(message, "popup-message.png");
}

TEST(DialogScreenshotsTest, EveryDialogAndThePopupUnderAVirtualDisplay) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X11 client libraries are not built with ThreadSanitizer; the dialogs run "
                  "under it in their offscreen tests";
#endif
  // In the inner copy this outer test skips, so xvfb-run is never started from inside itself.
  if (std::getenv(kInnerRunVariable) != nullptr) GTEST_SKIP() << "this is the inner run";
  for (const std::string& name : kShots) std::filesystem::remove(ShotFolder() / name);
  // xvfb-run -a picks a free display number with a 1280x900 screen at 24-bit depth. /proc/self/exe
  // names the running executable, so the same binary is run again, filtered to the inner suite.
  const test::TToolRun run =
      test::RunCommand(std::string("env QT_QPA_PLATFORM=xcb QT_NO_GLIB=1 ") + kInnerRunVariable +
                       "=1 xvfb-run -a -s '-screen 0 1280x900x24' " +
                       std::filesystem::read_symlink("/proc/self/exe").string() +
                       " --gtest_filter=DialogScreenshotsInner.*");
  // A non-zero status covers both a failed start of the display and a failed inner assertion; both
  // output streams are attached.
  ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
  for (const std::string& name : kShots) {
    // A missing or unreadable file yields a null image.
    const QImage image(QString::fromStdString((ShotFolder() / name).string()));
    EXPECT_FALSE(image.isNull()) << name;
    EXPECT_GT(image.width(), 100) << name;
  }
  const QImage popup(QString::fromStdString((ShotFolder() / "popup-message.png").string()));
  EXPECT_TRUE(HasReddishText(popup)) << "an error pops up in red";
}

}  // namespace
}  // namespace zyn
