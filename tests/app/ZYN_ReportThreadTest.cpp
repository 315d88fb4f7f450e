/*
 * Tests TZYN_ReportThread, which repeatedly asks each connected session of its snapshot for a
 * report, repeating the pass while any session delivered one, and then waits on the receive event.
 * The wait timeout depends on which sessions are open. Each test injects SteppedWait as the wait
 * function, so every wait is recorded and held until released, and the fixture's
 * CapturingDebugConf collects the log lines. RemoveSession withdraws a session until
 * RemoveSession(nullptr) clears it. Exceptions from sessions or from the loop itself are logged,
 * and the loop goes on.
 */
#include "app/ZYN_ReportThread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/ZYN_Sessions.h"
#include "support/CapturingDebugConf.h"
#include "support/FakeMulti.h"
#include "support/FakeSession.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

using Step = test::FakeSession::TStep;
using ::testing::ElementsAre;

// One wait of the thread as the test saw it.
struct WaitRecord {
  // Timeout the thread passed to this wait.
  std::int64_t TimeoutMs = 0;
  // The event was set when the wait began: a real wait would have returned "Signaled".
  bool Signaled = false;
  // Value of the test's probe function when the wait began, 0 without a probe.
  int Probe = 0;
};

// The thread's wait, held by the test: every wait is recorded and blocks until the test lets
// it go, so a test walks the loop pass by pass without waiting on the clock. A scripted text
// makes the next wait throw instead.
class SteppedWait {
 public:
  explicit SteppedWait(std::function<int()> probe = {}) : FProbe(std::move(probe)) {}

  // The returned function captures `this`, so this object must outlive the thread that calls it.
  TZYN_ReportThread::TWaitFunction Function() {
    return [this](TQV_Event& event, std::int64_t timeoutMs) { return Wait(event, timeoutMs); };
  }

  // Returns false if `count` waits haven't begun within 10 seconds.
  bool WaitForCount(std::size_t count) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(10),
                             [&] { return FRecords.size() >= count; });
  }
  // Lets the waits up to `count` return.
  void ReleaseUpTo(std::size_t count) {
    std::lock_guard lock(FLock);
    FReleased = count;
    FChanged.notify_all();
  }
  // Every wait from now on returns at once.
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  void ThrowNext(std::string text) {
    std::lock_guard lock(FLock);
    FThrowTexts.push_back(std::move(text));
  }
  std::vector<WaitRecord> Records() const {
    std::lock_guard lock(FLock);
    return FRecords;
  }

 private:
  // Scripted throw texts are used first, in order, and such a wait is recorded as not signaled. A
  // normal wait records the event state at its start and returns that recorded state, not the
  // event's state on release, and it never resets the event.
  bool Wait(TQV_Event& event, std::int64_t timeoutMs) {
    std::unique_lock lock(FLock);
    if (!FThrowTexts.empty()) {
      const std::string text = FThrowTexts.front();
      FThrowTexts.erase(FThrowTexts.begin());
      FRecords.push_back({timeoutMs, false, 0});
      FChanged.notify_all();
      throw std::runtime_error(text);
    }
    FRecords.push_back({timeoutMs, event.IsSet(), FProbe ? FProbe() : 0});
    const std::size_t number = FRecords.size();
    FChanged.notify_all();
    // Wait number `number` (1-based) blocks until Open or until ReleaseUpTo reaches it.
    FChanged.wait(lock, [&] { return FOpen || FReleased >= number; });
    return FRecords[number - 1].Signaled;
  }

  const std::function<int()> FProbe;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<WaitRecord> FRecords;
  std::vector<std::string> FThrowTexts;
  std::size_t FReleased = 0;
  bool FOpen = false;
};

TSessionSnapshot Snapshot(std::vector<std::shared_ptr<TSessionItem>> sessions) {
  return std::make_shared<const std::vector<std::shared_ptr<TSessionItem>>>(std::move(sessions));
}

class ReportThreadTest : public ::testing::Test {
 protected:
  // Each Start makes a new SteppedWait, so the previous thread must have been stopped first.
  void Start(std::vector<std::shared_ptr<TSessionItem>> sessions, std::function<int()> probe = {}) {
    wait = std::make_unique<SteppedWait>(std::move(probe));
    thread =
        std::make_unique<TZYN_ReportThread>(event, Snapshot(std::move(sessions)), wait->Function());
  }
  // Terminate asks the thread to end, Open lets any held wait return so the thread can see that,
  // and the reset destroys the thread. Does nothing if no thread was started.
  void Stop() {
    if (!thread) return;
    thread->Terminate();
    wait->Open();
    thread.reset();
  }
  void TearDown() override { Stop(); }

  test::CapturingDebugConf debug;
  std::shared_ptr<TQV_Event> event = std::make_shared<TQV_Event>(TQV_Event::ResetMode::Manual);
  // Declared before `thread`, so it is destroyed after it and the thread's wait function never
  // outlives it.
  std::unique_ptr<SteppedWait> wait;
  std::unique_ptr<TZYN_ReportThread> thread;
};

struct TimeoutCase {
  const char* Name;
  std::function<std::vector<std::shared_ptr<TSessionItem>>()> Sessions;
  std::int64_t TimeoutMs;
};

// Without an open, connected session the thread waits 1000 ms. An open session gives 100 ms, an
// open serial counter 10 ms, and an open serial sensor the normal 100 ms. A connection text of "
// None " counts as no connection.
TEST_F(ReportThreadTest, WaitTimeoutFollowsTheOpenSessions) {
  const TimeoutCase cases[] = {
      {"no session", [] { return std::vector<std::shared_ptr<TSessionItem>>{}; }, 1000},
      {"empty slot only", [] { return std::vector<std::shared_ptr<TSessionItem>>{nullptr}; }, 1000},
      {"closed session",
       [] {
         return std::vector<std::shared_ptr<TSessionItem>>{
             test::FakeSession::Create(0, "DemoData", false)};
       },
       1000},
      {"session without connection",
       [] {
         return std::vector<std::shared_ptr<TSessionItem>>{
             test::FakeSession::Create(0, " None ", false)};
       },
       1000},
      {"open session",
       [] {
         return std::vector<std::shared_ptr<TSessionItem>>{
             nullptr, test::FakeSession::Create(1, "DemoData", true)};
       },
       100},
      {"open serial counter",
       [] {
         return std::vector<std::shared_ptr<TSessionItem>>{
             test::FakeSession::Create(0, "/dev/ttyUSB0", true, stCounter, ctSerial)};
       },
       10},
      {"closed serial counter",
       [] {
         return std::vector<std::shared_ptr<TSessionItem>>{
             test::FakeSession::Create(0, "/dev/ttyUSB0", false, stCounter, ctSerial)};
       },
       1000},
      {"open serial sensor",
       [] {
         return std::vector<std::shared_ptr<TSessionItem>>{
             test::FakeSession::Create(0, "/dev/ttyUSB0", true, stSensorSNMP, ctSerial)};
       },
       100},
  };
  for (const TimeoutCase& c : cases) {
    Start(c.Sessions());
    ASSERT_TRUE(wait->WaitForCount(1)) << c.Name;
    EXPECT_EQ(wait->Records()[0].TimeoutMs, c.TimeoutMs) << c.Name;
    Stop();
  }
}

// An ESP session on a serial port doesn't count as a serial session, while the plain serial one
// does. HasSerialSession follows each SetSessions, and the check is logged.
TEST_F(ReportThreadTest, ANetworkModuleCounterOnASerialPortIsNoSerialSession) {
  auto multi = std::make_shared<test::FakeMulti>();
  TSessionEnv env;
  env.Multi = multi;
  auto esp = TQVSessionItem::Create(env, -1, 0);
  esp->SetOpenParams("/dev/ttyACM0", ctSerial, TSessionItem::kDefaultColor, "");
  esp->SetIsESP(true);
  auto plain = TQVSessionItem::Create(env, -1, 1);
  plain->SetOpenParams("/dev/ttyUSB0", ctSerial, TSessionItem::kDefaultColor, "");

  Start({esp});
  EXPECT_FALSE(thread->HasSerialSession());
  thread->SetSessions(Snapshot({esp, plain}));
  EXPECT_TRUE(thread->HasSerialSession());
  EXPECT_TRUE(debug.Log().HasLine("TZYN_ReportThread.CheckSerialConnections True"));
  thread->SetSessions(Snapshot({}));
  EXPECT_FALSE(thread->HasSerialSession());
}

// The probe reads a's report count at the first wait. Three passes delivered a report and the
// fourth found none, so 4 calls to a, and every other asked session was called once per pass.
TEST_F(ReportThreadTest, WaitingReportsAreDrainedOnePerSessionAndPassThenTheThreadWaits) {
  auto a = test::FakeSession::Create(0);
  auto b = test::FakeSession::Create(1);
  auto closed = test::FakeSession::Create(2, "DemoData", false);
  auto unconnected = test::FakeSession::Create(3, "none", false);
  a->Script({Step::Report, Step::Report, Step::Report});
  b->Script({Step::Report});
  Start({a, b, closed, unconnected}, [a] { return a->GetReportCalls(); });
  ASSERT_TRUE(wait->WaitForCount(1));
  // Three passes with reports, the fourth finds none: only then a wait.
  EXPECT_EQ(wait->Records()[0].Probe, 4);
  EXPECT_EQ(b->GetReportCalls(), 4);
  // A closed session is still asked (it answers for itself); one without connection never.
  EXPECT_EQ(closed->GetReportCalls(), 4);
  EXPECT_EQ(unconnected->GetReportCalls(), 0);

  // Two more reports from a make three more passes before the second wait (4 + 3). Open sessions
  // make that wait 100 ms.
  a->Script({Step::Report, Step::Report});
  wait->ReleaseUpTo(1);
  ASSERT_TRUE(wait->WaitForCount(2));
  EXPECT_EQ(wait->Records()[1].Probe, 4 + 3);
  EXPECT_EQ(wait->Records()[1].TimeoutMs, 100);
}

// The event is reset before a pass, not after it. A set left from before Start is cleared, so the
// first wait isn't signaled, while a set made during the pass survives into the next wait.
TEST_F(ReportThreadTest, AnEventSetDuringAPassMakesTheNextWaitSignaledOneSetBeforeIsReset) {
  auto session = test::FakeSession::Create(0);
  event->Set();
  Start({session});
  ASSERT_TRUE(wait->WaitForCount(1));
  EXPECT_FALSE(wait->Records()[0].Signaled);

  // Bytes that arrive while the pass runs must not be lost to a reset after it.
  session->SetOnGetReport([this](test::FakeSession&) { event->Set(); });
  wait->ReleaseUpTo(1);
  ASSERT_TRUE(wait->WaitForCount(2));
  EXPECT_TRUE(wait->Records()[1].Signaled);
}

// A throwing session is logged under its kind, counters as GetQVReport and sensors as
// GetSensorReport, and the pass goes on. The healthy session's three reports still give four
// passes, in which the counter was asked each time.
TEST_F(ReportThreadTest, ExceptionsOfASessionAreLoggedAndTheLoopGoesOn) {
  auto counter = test::FakeSession::Create(0);
  auto sensor = test::FakeSession::Create(1, "Sensor", true, stSensorSNMP);
  auto healthy = test::FakeSession::Create(2);
  counter->Script({Step::Throw, Step::Throw});
  sensor->Script({Step::Throw});
  healthy->Script({Step::Report, Step::Report, Step::Report});
  Start({counter, sensor, healthy}, [healthy] { return healthy->GetReportCalls(); });
  ASSERT_TRUE(wait->WaitForCount(1));
  EXPECT_EQ(wait->Records()[0].Probe, 4);
  EXPECT_EQ(counter->GetReportCalls(), 4);
  EXPECT_EQ(debug.Log().CountLines("ERROR: TZYN_ReportThread.GetQVReport failed"), 2);
  EXPECT_EQ(debug.Log().CountLines("ERROR: TZYN_ReportThread.GetSensorReport failed"), 1);
}

// One call before the wait: a throw doesn't count as a report, or this pass would repeat forever.
TEST_F(ReportThreadTest, ThrowingSessionsAloneStillWait) {
  auto session = test::FakeSession::Create(0);
  session->Script({}, Step::Throw);
  Start({session});
  ASSERT_TRUE(wait->WaitForCount(1));
  EXPECT_EQ(session->GetReportCalls(), 1);
}

// Waits 2 to 4 are released, so three more passes run without calling the withdrawn session while
// the kept one is asked every pass. The skip is logged.
TEST_F(ReportThreadTest, AWithdrawnSessionIsNeverCalledUntilTheWithdrawalIsCleared) {
  auto kept = test::FakeSession::Create(0);
  auto withdrawn = test::FakeSession::Create(1);
  Start({kept, withdrawn});
  ASSERT_TRUE(wait->WaitForCount(1));
  thread->RemoveSession(withdrawn);
  const int callsAtRemoval = withdrawn->GetReportCalls();
  withdrawn->Script({}, Step::Report);
  wait->ReleaseUpTo(3);
  ASSERT_TRUE(wait->WaitForCount(4));
  EXPECT_EQ(withdrawn->GetReportCalls(), callsAtRemoval);
  EXPECT_EQ(kept->GetReportCalls(), 4);
  EXPECT_TRUE(debug.Log().HasLineStartingWith("TZYN_ReportThread.GetQVReport: session removed "));

  // After the withdrawal is cleared, the one scripted report gives a pass with a report and one
  // without: two calls.
  withdrawn->Script({Step::Report});
  thread->RemoveSession(nullptr);
  EXPECT_TRUE(debug.Log().HasLine("TZYN_ReportThread.RemoveSession NIL"));
  wait->ReleaseUpTo(4);
  ASSERT_TRUE(wait->WaitForCount(5));
  EXPECT_EQ(withdrawn->GetReportCalls(), callsAtRemoval + 2);
}

// GetReport holds the thread inside the session while another thread calls RemoveSession.
// RemoveSession may return only after GetReport has left, so `removed` must still be false when
// the hook checks it after its pause.
TEST_F(ReportThreadTest, RemoveSessionReturnsOnlyWhenTheThreadIsOutOfTheSession) {
  auto session = test::FakeSession::Create(0);
  std::atomic<bool> removing{false};
  std::atomic<bool> removed{false};
  std::atomic<bool> removedWhileInside{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> left{false};
  session->SetOnGetReport([&](test::FakeSession&) {
    inside = true;
    test::WaitUntil([&] { return removing.load(); });
    // Give a wrong RemoveSession the time to return while the session is still read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    removedWhileInside = removed.load();
    left = true;
  });
  Start({session});
  ASSERT_TRUE(test::WaitUntil([&] { return inside.load(); }));
  std::thread remover([&] {
    removing = true;
    thread->RemoveSession(session);
    removed = true;
  });
  ASSERT_TRUE(test::WaitUntil([&] { return left.load(); }));
  remover.join();
  EXPECT_FALSE(removedWhileInside.load());
  EXPECT_EQ(session->GetReportCalls(), 1);
}

// On the second call the session withdraws itself from inside GetReport and then throws. The
// thread must log the exception as ignored rather than as a failure, and not call the session
// again.
TEST_F(ReportThreadTest, ASessionWithdrawnWhileItRaisesIsLoggedAsIgnored) {
  auto session = test::FakeSession::Create(0);
  Start({session});
  ASSERT_TRUE(wait->WaitForCount(1));
  session->SetOnGetReport([this](test::FakeSession& self) {
    self.SetOnGetReport({});
    thread->RemoveSession(self.shared_from_this());
  });
  session->Script({Step::Throw});
  wait->ReleaseUpTo(2);
  ASSERT_TRUE(wait->WaitForCount(3));
  EXPECT_TRUE(
      debug.Log().HasLine("ERROR: TZYN_ReportThread.Execute session removed -> ignore Exception"));
  EXPECT_EQ(session->GetReportCalls(), 2);
}

// The wait itself throws "boom", "boom", "bang". Each failure is logged, but TakeExceptionText
// returns a text only once and returns nothing for a repeat of the same text, and the thread keeps
// running.
TEST_F(ReportThreadTest, AFailureOutsideTheSessionsIsLoggedAndItsNewTextShownOnce) {
  wait = std::make_unique<SteppedWait>();
  wait->ThrowNext("boom");
  wait->ThrowNext("boom");
  wait->ThrowNext("bang");
  thread = std::make_unique<TZYN_ReportThread>(event, Snapshot({}), wait->Function());
  ASSERT_TRUE(wait->WaitForCount(2));
  EXPECT_EQ(thread->TakeExceptionText(), "boom");
  EXPECT_EQ(thread->TakeExceptionText(), "");
  ASSERT_TRUE(wait->WaitForCount(4));
  EXPECT_EQ(thread->TakeExceptionText(), "bang");
  EXPECT_EQ(
      debug.Log().CountLines("ERROR: TZYN_ReportThread.Execute failed(std::runtime_error): boom"),
      2);
  EXPECT_TRUE(thread->Running());
}

TEST_F(ReportThreadTest, TerminateEndsAnIdleWaitAtOnceAndTheLifeIsLogged) {
  auto closed = test::FakeSession::Create(0, "DemoData", false);
  // No wait function is given, so the thread's own wait on the event is used.
  auto own = std::make_unique<TZYN_ReportThread>(event, Snapshot({closed}));
  ASSERT_TRUE(test::WaitUntil([&] { return closed->GetReportCalls() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  own->Terminate();
  own.reset();
  // The idle wait is 1000 ms: ending it at once stays far below.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Terminate must not leave the shared event set, and the closed session is asked only in the
  // single pass before the idle wait.
  EXPECT_FALSE(event->IsSet());
  EXPECT_EQ(closed->GetReportCalls(), 1);
  const std::vector<std::string> lines = debug.Log().Lines();
  EXPECT_THAT(lines, ::testing::IsSupersetOf(
                         {"TZYN_ReportThread.Created", "TZYN_ReportThread.Execute START",
                          "TZYN_ReportThread.Destroy", "TZYN_ReportThread.Execute END"}));
}

// With a null event the thread uses the process-wide NamedEvent "BaseReceiveEvent". Two successful
// Wait(0) after one Set show that it is manual-reset, and the final Reset keeps later tests that
// share it from seeing it set.
TEST_F(ReportThreadTest, WithoutAnEventTheThreadUsesTheSharedManualResetReceiveEvent) {
  SteppedWait steps;
  std::shared_ptr<TQV_Event> used;
  {
    TZYN_ReportThread own(nullptr, Snapshot({}), steps.Function());
    used = own.ReceiveEvent();
    own.Terminate();
    steps.Open();
  }
  const std::shared_ptr<TQV_Event> shared = NamedEvent("BaseReceiveEvent");
  EXPECT_EQ(used, shared);
  shared->Set();
  EXPECT_TRUE(shared->Wait(0));
  EXPECT_TRUE(shared->Wait(0));
  shared->Reset();
}

}  // namespace
}  // namespace zyn
