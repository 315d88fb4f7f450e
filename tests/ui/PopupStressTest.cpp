#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QThread>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeClock.h"
#include "support/FakeMailTransport.h"
#include "support/FakeMulti.h"
#include "support/TempFolder.h"
#include "ui/FormBigMessage.h"
#include "ui/MainWindow.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

constexpr int kThreads = 4;
constexpr int kErrorsPerThread = 25'000;
constexpr int kCodes = 50;
constexpr int kFirstCode = 1000;
constexpr int kBatch = 250;
constexpr int kSilencedAtMost = 5;

// Notes every showing of the pop-up: on which thread, and the text it showed.
class TShowRecorder final : public QObject {
 public:
  explicit TShowRecorder(TFormBigMessage& window) : FWindow(window) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &FWindow && event->type() == QEvent::Show) {
      if (QThread::currentThread() != QApplication::instance()->thread()) ++OffThread;
      Shown.push_back(FWindow.Lines().join('\n').toStdString());
    }
    return false;
  }

  int OffThread = 0;
  std::vector<std::string> Shown;

 private:
  TFormBigMessage& FWindow;
};

TMainFormOptions StressOptions(const test::TempFolder& folder, const Clock& clock,
                               test::TScriptedUiFeedback& feedback) {
  test::WriteFileBytes(folder.File("ZYN_App.ini"),
                       "INI_Version=6\r\nSessionCount=1\r\n"
                       "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n");
  TMainFormOptions options;
  options.Core.Home = folder.Path().string();
  options.Core.SettingsFile = folder.File("ZYN_App.ini");
  options.Core.DebugConfFile = folder.File("ZYN_DebugConf.ini");
  options.Core.Multi = std::make_shared<test::FakeMulti>();
  options.Core.TheClock = &clock;
  options.Core.GetVersion = [] { return std::string("20.2.9"); };
  options.Core.SetOption = [](int) {};
  options.Core.MailTransport = std::make_shared<test::FakeMailTransport>();
  options.Core.Wait = [](TQV_Event&, std::int64_t) { return false; };
  options.Feedback = &feedback;
  options.HandleSignals = false;
  return options;
}

// Worker errors reach the pop-up only through the display tick: one pop-up per tick at most, all
// on the GUI thread, and a pop-up silenced with its check box stays silent under the flood.
TEST(PopupStressTest, WorkerErrorsFloodThePopupWhileTheWindowTicks) {
  test::TempFolder folder;
  // The clock stands still: repeated errors merge, as a flood of one fault does within a minute.
  // The program's log keeps reading the clock until the process ends.
  static test::FakeClock clock;
  test::TScriptedUiFeedback feedback;
  TMainForm form(StressOptions(folder, clock, feedback));
  ASSERT_TRUE(form.Create());
  ASSERT_TRUE(form.LosGehts());
  TBigMessagePopup popup(form.Core().Notifications(), &form);
  TShowRecorder recorder(*popup.Window());

  // Each worker posts a batch per display tick, so that the flood and the ticks interleave.
  std::atomic<int> ticks{0};
  std::atomic<int> running{kThreads};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&form, &running, &ticks, t] {
      TMessageList& messages = form.Core().Messages();
      for (int i = 0; i < kErrorsPerThread; ++i) {
        if (i % kBatch == 0) {
          const int seen = ticks.load();
          while (ticks.load() == seen) std::this_thread::yield();
        }
        const int code = kFirstCode + (i * kThreads + t) % kCodes;
        messages.AddErrorThread(t % 2, code, 0, "flood error " + std::to_string(code));
      }
      --running;
    });
  }
  const std::size_t shownBefore = recorder.Shown.size();
  std::set<std::string> silenced;
  std::size_t checkedShows = shownBefore;
  int nextSilenceTick = 10;
  const auto tick = [&] {
    form.DisplayTimerTimer();
    QApplication::processEvents();
    ++ticks;
    const bool newShow = checkedShows < recorder.Shown.size();
    for (; checkedShows < recorder.Shown.size(); ++checkedShows) {
      EXPECT_EQ(silenced.count(recorder.Shown[checkedShows]), 0u)
          << "silenced, yet shown: " << recorder.Shown[checkedShows];
    }
    // Now and then the user silences the pop-up just shown.
    if (newShow && silenced.size() < kSilencedAtMost && ticks >= nextSilenceTick) {
      nextSilenceTick = ticks + 10;
      popup.Window()->findChild<QCheckBox*>("DontShowAgain")->click();
      silenced.insert(popup.Window()->Lines().join('\n').toStdString());
    }
  };
  while (running.load() > 0) tick();
  threads.clear();
  tick();

  EXPECT_EQ(recorder.OffThread, 0);
  const std::size_t flooded = recorder.Shown.size() - shownBefore;
  EXPECT_GT(flooded, 0u);
  EXPECT_LE(flooded, static_cast<std::size_t>(ticks.load())) << "one pop-up per tick";
  EXPECT_EQ(silenced.size(), static_cast<std::size_t>(kSilencedAtMost));
  int errors = 0;
  for (const TMessageItem& item : form.Core().Messages().Items()) {
    EXPECT_FALSE(item.ViaThread) << item.Text;
    if (item.Code >= kFirstCode && item.Code < kFirstCode + kCodes) errors += item.Count;
  }
  EXPECT_EQ(errors, kThreads * kErrorsPerThread);
  form.close();
}

}  // namespace
}  // namespace zyn
