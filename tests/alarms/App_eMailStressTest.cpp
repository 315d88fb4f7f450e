/*
 * Stress-tests the mail sender from several threads against a scripted fake transport and a fake
 * clock. Four threads queue mails while one thread keeps swapping the account and another polls
 * status and wakes the sender. The first test then checks that the counters add up to every mail
 * sent. The second test destroys a sender while the fake transport holds a transfer open, and
 * checks that destruction returns and delivers nothing.
 */
#include "alarms/App_eMail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/EMailServerLogin.h"
#include "support/FakeClock.h"
#include "support/FakeMailTransport.h"

namespace zyn {
namespace {

// Four threads of 300 mails give 1200 mails against a queue limit of 25, so many are refused as
// queue full and counted as dropped.
constexpr int kSenderThreads = 4;
constexpr int kMailsPerThread = 300;

TMailMessage Mail(int thread, int i) {
  return TEMailSender::GeneratePlainEmail(
      "zyn@lab.example", "ops@lab.example", {"body"},
      "mail " + std::to_string(thread) + "/" + std::to_string(i));
}

// Mails from several threads, account changes and status questions while bursts end, with
// refusals and failures mixed in: every mail is delivered or dropped, none is lost.
TEST(EMailSenderStressTest, DeliveredPlusDroppedIsEverythingSent) {
  auto transport = std::make_shared<test::FakeMailTransport>();
  std::vector<TSmtpResult> script;
  // Each of the 200 rounds ends with a default result and may first put in a permanent refusal
  // (every 7th round, from round 3) or a refused connection (every 11th, from round 5).
  for (int i = 0; i < 200; ++i) {
    if (i % 7 == 3) script.push_back({false, true, "RCPT failed: 550"});
    if (i % 11 == 5) script.push_back({false, false, "Connection refused"});
    script.push_back({});
  }
  transport->Script(script);
  test::FakeClock clock;
  TEMailSenderOptions options;
  options.QueueLimit = 25;
  // Two zero delays mean a failed mail is retried without the fake clock ever having to advance,
  // until the delays run out.
  options.RetryDelaysMs = {0, 0};
  // -1 gives the sender no logger.
  TEMailSender sender(transport, clock, -1, options);
  std::atomic<int> failures{0};
  sender.SetFailureCallback([&failures](const std::string&) { ++failures; });

  std::atomic<bool> sending{true};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kSenderThreads; ++t) {
    threads.emplace_back([&sender, t] {
      // Results are ignored: a queue-full refusal still counts as dropped.
      for (int i = 0; i < kMailsPerThread; ++i) static_cast<void>(sender.Send(Mail(t, i)));
    });
  }
  // Cycles through three hosts until the markers are through, so account changes overlap with
  // transfers.
  std::jthread accounts([&sender, &sending] {
    for (int i = 0; sending; ++i) {
      TEMailServerLogin login;
      login.FHost = "smtp" + std::to_string(i % 3) + ".lab.example";
      login.FUser = "zyn";
      login.SetPassword("pw");
      static_cast<void>(sender.SetLogin(login));
    }
  });
  std::jthread watcher([&sender, &sending] {
    while (sending) {
      static_cast<void>(sender.GetStatus());
      static_cast<void>(sender.SendError());
      static_cast<void>(sender.Counts());
      sender.Wake();
    }
  });
  for (std::jthread& thread : threads) thread.join();
  // The queue is worked in order: when a last mail is through, so is everything before it.
  std::size_t markers = 1;
  while (!sender.SendAndWait(Mail(-1, 0)).empty()) ++markers;
  sending = false;
  accounts.join();
  watcher.join();

  const TEMailSender::TCounts counts = sender.Counts();
  // 1200 mails plus every marker sent.
  EXPECT_EQ(counts.Delivered + counts.Dropped, kSenderThreads * kMailsPerThread + markers);
  // The sender's count must match what the fake transport recorded.
  EXPECT_EQ(counts.Delivered, transport->Delivered().size());
  EXPECT_GT(counts.Dropped, 0U);
  EXPECT_GT(failures.load(), 0);
}

TEST(EMailSenderStressTest, DestroyingTheSenderDuringATransferReturns) {
  auto transport = std::make_shared<test::FakeMailTransport>();
  test::FakeClock clock;
  for (int round = 0; round < 20; ++round) {
    // The same transport is reused; each round holds it again so the first mail blocks inside the
    // transfer.
    transport->Hold();
    auto sender = std::make_unique<TEMailSender>(transport, clock);
    ASSERT_EQ(sender->Send(Mail(round, 0)), "");
    ASSERT_EQ(sender->Send(Mail(round, 1)), "");
    // Makes sure a transfer is really open before the sender goes away.
    ASSERT_TRUE(transport->WaitUntilHolding());
    // Must return even though the transport is still holding the first mail.
    sender.reset();
    // Released only after destruction, so nothing can be delivered in any of the 20 rounds.
    transport->Release();
  }
  EXPECT_TRUE(transport->Delivered().empty());
}

}  // namespace
}  // namespace zyn
