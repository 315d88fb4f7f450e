#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PortWaker.h"

// One IPv4 TCP connection with a deadline on every wait. Each wait polls the socket and a
// wake-up descriptor, so that Interrupt from another thread ends it at once.

namespace zyn {

enum class TSocketStatus : std::uint8_t {
  Ok,
  TimedOut,  // the deadline passed
  Closed,    // the peer closed the connection
  Stopped,   // Interrupt was called
  TooLong,   // a line grew beyond its limit
  Failed,    // a system error; Error tells which
};

struct TSocketResult {
  TSocketStatus Status = TSocketStatus::Ok;
  // errno of a failure.
  int Error = 0;
  bool Ok() const { return Status == TSocketStatus::Ok; }
};

// "time-out", "connection closed by peer", "stopped", "line too long", or "(errno) " + the C
// library's text.
std::string SocketResultText(const TSocketResult& result);

// A waiting time without end: the wait ends with data, a close or Interrupt.
inline constexpr std::int64_t kNoDeadline = -1;
// Such a wait wakes up this often and waits again.
inline constexpr std::int64_t kNoDeadlineSliceMs = 3'600'000;

// Reads belong to one thread at a time, writes to one thread at a time (they may be two
// different threads); Interrupt may come from any thread.
class TcpSocket {
 public:
  TcpSocket();
  // Takes an accepted connection.
  explicit TcpSocket(int fd);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // `localAddress` binds the local end first (empty: the system chooses).
  TSocketResult Connect(std::string_view address, std::uint16_t port, std::int64_t timeoutMs,
                        std::string_view localAddress = {});

  // One line without its LF and without any CR. A line longer than `maxLength` bytes gives
  // TooLong; the rest of it is skipped by the next read. A line cut off by the peer's close is
  // dropped (Closed).
  TSocketResult ReadLine(std::string& line, std::size_t maxLength, std::int64_t timeoutMs);
  // All of `out`, or nothing useful on failure.
  TSocketResult ReadExact(std::span<std::uint8_t> out, std::int64_t timeoutMs);
  // What is there, at least one byte and at most out.size(); `got` tells how many.
  TSocketResult ReadSome(std::span<std::uint8_t> out, std::size_t& got, std::int64_t timeoutMs);
  // All bytes; `stallMs` bounds each wait for the peer to take more (a no-progress deadline).
  TSocketResult WriteAll(std::string_view bytes, std::int64_t stallMs);

  // Probes an idle connection after `idleS` seconds, every `intervalS` seconds, and gives it up
  // after `count` unanswered probes (a peer that vanished without a close); false when refused.
  bool SetKeepAlive(int idleS, int intervalS, int count);
  // Fixes the receive buffer (the system no longer grows it); false when refused.
  bool SetReceiveBufferSize(int bytes);

  // Ends every wait, now and later, with Stopped.
  void Interrupt();
  bool Interrupted() const { return FWaker.IsWoken(); }
  void Close();
  // Closes with a reset instead of an orderly close.
  void ResetConnection();
  bool IsOpen() const { return FFd >= 0; }

  const std::string& LocalAddress() const { return FLocalAddress; }
  std::uint16_t LocalPort() const { return FLocalPort; }
  const std::string& PeerAddress() const { return FPeerAddress; }
  std::uint16_t PeerPort() const { return FPeerPort; }
  // "address:port" of the peer.
  std::string PeerText() const;

 private:
  TSocketResult WaitFor(short events, std::int64_t timeoutMs) const;
  TSocketResult ReceiveSome(std::span<char> out, std::size_t& got, std::int64_t timeoutMs);
  // Appends what the socket has to FInput.
  TSocketResult Receive(std::int64_t timeoutMs);
  bool SkipRestOfLongLine();
  void TakeAddresses();
  void Compact();

  int FFd = -1;
  TPortWaker FWaker;
  std::string FLocalAddress;
  std::uint16_t FLocalPort = 0;
  std::string FPeerAddress;
  std::uint16_t FPeerPort = 0;
  // Received bytes not yet taken, from FInputStart on.
  std::string FInput;
  std::size_t FInputStart = 0;
  bool FSkippingLine = false;
  std::vector<char> FChunk;
};

}  // namespace zyn
