#pragma once

#include <cstdint>
#include <string>

// ICMP echo ("ping") to an IPv4 address: an unprivileged datagram socket, a raw socket when the
// system refuses that.

namespace zyn {

inline constexpr std::int64_t kIcmpEchoTimeoutMs = 1500;

enum class TPingStatus : std::uint8_t {
  Answered,
  // Malformed address, no answer in time, or a system failure; Error tells which.
  Failed,
  // The system permits neither socket kind to this process: nothing can be said.
  NotPermitted,
};

struct TPingResult {
  TPingStatus Status = TPingStatus::Failed;
  // "Not an ip address: " + address, "Request timed out." or the system's text.
  std::string Error;
  bool Answered() const { return Status == TPingStatus::Answered; }
};

// A way to ping; tests install their own.
class Pinger {
 public:
  virtual ~Pinger() = default;
  virtual TPingResult Ping(const std::string& address, std::int64_t timeoutMs) = 0;
};

class IcmpEcho final : public Pinger {
 public:
  TPingResult Ping(const std::string& address, std::int64_t timeoutMs) override;
};

// The process-wide system pinger.
Pinger& SystemPinger();

}  // namespace zyn
