/*
 * Stress-tests the main form by feeding its message list from four threads and its sync list from
 * a fifth, while the test thread drives the display timer and the Qt event loop. A window kind
 * registered under the graphic id counts every display, reset and mode call that does not run on
 * the GUI thread. The settings file written first opens one source and one graphic view on it, so
 * sync items for that session have a window to reach. Once every producer has decremented the
 * shared counter, the threads are joined and the timer is ticked until the sync list is empty. The
 * test then checks that the message counts add up to the number sent and that no window call came
 * from another thread.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "support/FakeClock.h"
#include "support/FakeMailTransport.h"
#include "support/FakeMulti.h"
#include "support/TempFolder.h"
#include "ui/MainWindow.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

// A window that notes every call that did not come on the GUI thread.
class TThreadCheckingChild final : public TMDIChild {
 public:
  TThreadCheckingChild(const TChildCreateArgs& args, std::atomic<int>& offThread)
      : TMDIChild(args.Parent, args.Tag, args.Session, args.OnMain, "Check"),
        FOffThread(offThread) {}
  int ViewId() const override { return TChildKindRegistry::kGraphic; }
  std::string KindName() const override { return "GraphicChild_"; }
  void UpdateDisplay() override { Check(); }
  void DataReset(int, bool) override { Check(); }
  void ModeChanged(int, int) override { Check(); }

 private:
  // Compares the calling thread with the application's thread. Any mismatch is counted, so a
  // single off-thread call fails the final check.
  void Check() {
    if (QThread::currentThread() != QApplication::instance()->thread()) ++FOffThread;
  }
  std::atomic<int>& FOffThread;
};

TEST(MainWindowStressTest, ThreadMessagesAndSyncItemsArriveWhileTheWindowTicks) {
  constexpr int kThreads = 4;
  constexpr int kMessagesPerThread = 25'000;
  constexpr int kSyncItems = 20'000;
  test::TempFolder folder;
  test::WriteFileBytes(folder.File("ZYN_App.ini"),
                       "INI_Version=6\r\nSessionCount=1\r\n"
                       "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n"
                       "ChildCount=1\r\nView_1_Id=1\r\nView_1_Session=0\r\n");
  auto multi = std::make_shared<test::FakeMulti>();
  // Every message is a second younger than the one before, as a day of messages would be; the
  // duplicate search then looks back over one minute only. The program's log keeps reading the
  // clock until the process ends.
  static test::FakeClock clock;
  test::TScriptedUiFeedback feedback;
  TMainFormOptions options;
  options.Core.Home = folder.Path().string();
  options.Core.SettingsFile = folder.File("ZYN_App.ini");
  options.Core.DebugConfFile = folder.File("ZYN_DebugConf.ini");
  options.Core.Multi = multi;
  options.Core.TheClock = &clock;
  options.Core.GetVersion = [] { return std::string("20.2.9"); };
  options.Core.SetOption = [](int) {};
  options.Core.MailTransport = std::make_shared<test::FakeMailTransport>();
  // Wait returns false at once without waiting on the event.
  options.Core.Wait = [](TQV_Event&, std::int64_t) { return false; };
  options.Feedback = &feedback;
  options.HandleSignals = false;
  TMainForm form(options);
  std::atomic<int> offThread{0};
  // The kind is registered before Create and LosGehts, so the view stored in the settings file is
  // built as a TThreadCheckingChild.
  form.ChildKinds().Register(TChildKindRegistry::kGraphic,
                             [&offThread](const TChildCreateArgs& args) {
                               return new TThreadCheckingChild(args, offThread);
                             });
  ASSERT_TRUE(form.Create());
  ASSERT_TRUE(form.LosGehts());
  const std::weak_ptr<TSessionItem> session = form.Core().Sessions().Session(0);

  // One slot for each message thread plus one for the sync thread. Each producer decrements it
  // once when its loop ends, so zero means all producers are finished.
  std::atomic<int> running{kThreads + 1};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&form, &running, t] {
      TMessageList& messages = form.Core().Messages();
      for (int i = 0; i < kMessagesPerThread; ++i) {
        // Texts differ, so no two messages merge and every one is counted once.
        const std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i);
        // Every thread moves the same clock on by a second per message. With four threads, the
        // clock advances 100,000 seconds in all.
        clock.AdvanceMs(1000);
        // i % 3 rotates between error, warning and info, with codes 40, 41 and 42. t % 2 gives
        // threads 0 and 2 a first argument of 0, and threads 1 and 3 a first argument of 1.
        switch (i % 3) {
          case 0:
            messages.AddErrorThread(t % 2, 40, 0, text);
            break;
          case 1:
            messages.AddWarningThread(t % 2, 41, 0, text);
            break;
          default:
            messages.AddInfoThread(t % 2, 42, 0, text);
            break;
        }
      }
      --running;
    });
  }
  // The session is captured by value as a weak_ptr, so the queued items do not keep it alive.
  threads.emplace_back([&form, &running, session] {
    for (int i = 0; i < kSyncItems; ++i) {
      // Even indices queue skDataReset and odd ones skMode, so both kinds of item are processed
      // while the window ticks.
      form.Core().SyncList().AddSync({i % 2 == 0 ? skDataReset : skMode, 1, 0, "", session});
    }
    --running;
  });
  // The GUI thread keeps ticking and pumping events for as long as any producer runs, so items are
  // drained while others are still being added.
  while (running.load() > 0) {
    form.DisplayTimerTimer();
    QApplication::processEvents();
  }
  // Clearing the vector joins each jthread. All of them have already decremented running, so the
  // join only waits for them to return.
  threads.clear();
  // Ticks again to pick up items that arrived after the last loop pass, then keeps ticking until
  // the sync list reports none left.
  form.DisplayTimerTimer();
  while (form.Core().SyncList().Count() > 0) form.DisplayTimerTimer();

  const std::vector<TMessageItem> items = form.Core().Messages().Items();
  int summed = 0;
  for (const TMessageItem& item : items) {
    // Only codes 40 to 42 come from the producers, so messages the program logs itself are left
    // out. Count is summed rather than items counted, because one item carries a count.
    if (item.Code >= 40 && item.Code <= 42) summed += item.Count;
  }
  // 4 threads × 25,000 messages = 100,000.
  EXPECT_EQ(summed, kThreads * kMessagesPerThread);
  EXPECT_EQ(offThread.load(), 0);
  form.close();
}

}  // namespace
}  // namespace zyn
