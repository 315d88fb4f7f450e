/*
 * Gives tests a pinger with no network: each Ping counts itself and reports the status the test
 * last set, with an error text whenever that status is not Answered.
 */
#pragma once

#include <atomic>
#include <string>

#include "platform/IcmpEcho.h"

namespace zyn::test {

// A pinger whose answer the test sets; it counts the pings.
class FakePinger final : public Pinger {
 public:
  // Returns at once and ignores the timeout.
  TPingResult Ping(const std::string& address, std::int64_t timeoutMs) override {
    static_cast<void>(timeoutMs);
    ++FCount;
    TPingResult result;
    result.Status = FStatus;
    if (FStatus != TPingStatus::Answered) result.Error = "Request timed out. " + address;
    return result;
  }
  void SetStatus(TPingStatus status) { FStatus = status; }
  int Count() const { return FCount; }

 private:
  // Atomic, so a test can change the status while another thread pings.
  std::atomic<TPingStatus> FStatus{TPingStatus::Answered};
  std::atomic<int> FCount{0};
};

}  // namespace zyn::test
