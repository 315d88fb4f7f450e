/*
 * Stress test of TZYN_ReportThread in which the main thread withdraws and replaces sessions while
 * the report thread reads them continuously.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/ZYN_ReportThread.h"
#include "support/FakeSession.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

constexpr int kSlots = 4;
constexpr int kRounds = 100;

// The main thread replaces and withdraws sessions while the thread reads them without pause:
// a withdrawn session is never read after RemoveSession returned, and every session is freed
// by the main thread.
TEST(ReportThreadStressTest, SessionsReplacedWhileTheThreadStreams) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<int> freedElsewhere{0};
  // Each fake session reports on every call, so the thread never idles. Its destroy hook counts
  // destructions that happen off the main thread.
  const auto makeSession = [&](int slot) {
    auto session = test::FakeSession::Create(slot);
    session->Script({}, test::FakeSession::TStep::Report);
    session->SetOnDestroy([&freedElsewhere, mainThread] {
      if (std::this_thread::get_id() != mainThread) freedElsewhere.fetch_add(1);
    });
    return session;
  };
  std::vector<std::shared_ptr<test::FakeSession>> slots;
  for (int slot = 0; slot < kSlots; ++slot) slots.push_back(makeSession(slot));
  // Each call publishes a fresh immutable snapshot of the current slots, converted to base-class
  // pointers.
  const auto publish = [&slots] {
    return std::make_shared<const std::vector<std::shared_ptr<TSessionItem>>>(slots.begin(),
                                                                              slots.end());
  };

  auto event = std::make_shared<TQV_Event>(TQV_Event::ResetMode::Manual);
  TZYN_ReportThread reportThread(event, publish());
  int readAfterWithdrawal = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t slot = static_cast<std::size_t>(round % kSlots);
    std::shared_ptr<test::FakeSession> old = slots[slot];
    // Withdraw the old session first, then publish the snapshot without it, then clear the
    // withdrawal with RemoveSession(nullptr). The call count taken right after RemoveSession
    // returned must not grow afterwards.
    reportThread.RemoveSession(old);
    const int callsAtWithdrawal = old->GetReportCalls();
    slots[slot] = makeSession(static_cast<int>(slot));
    reportThread.SetSessions(publish());
    reportThread.RemoveSession(nullptr);
    if (old->GetReportCalls() != callsAtWithdrawal) ++readAfterWithdrawal;
    // Dropping the main thread's last reference here must destroy the session on this thread; if
    // the report thread still held it, freedElsewhere would count.
    old.reset();
  }
  // Every current session must still be read at least once after all the replacements.
  for (const auto& session : slots) {
    EXPECT_TRUE(test::WaitUntil([&session] { return session->GetReportCalls() > 0; }));
  }
  reportThread.Terminate();
  EXPECT_EQ(readAfterWithdrawal, 0);
  EXPECT_EQ(freedElsewhere.load(), 0);
}

}  // namespace
}  // namespace zyn
