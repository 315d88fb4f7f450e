/*
 * One background thread accepts data connections one after another. For each, it stores the first
 * line as the authentication line, then records lines or raw bytes. Every change is made under
 * FLock and announced on FChanged, which the WaitFor helpers wait on with a predicate. StopReading
 * and ResetDataConnection only set atomics that the reader checks each loop turn.
 */
#include "support/TestSubscriber.h"

#include <array>
#include <utility>

namespace zyn::test {

namespace {

constexpr std::size_t kMaxLine = 1024 * 1024;
constexpr std::int64_t kRequestMs = 10000;

}  // namespace

TestSubscriber::TestSubscriber(TRecord record, std::string address, int receiveBufferBytes)
    : FRecord(record), FReceiveBufferBytes(receiveBufferBytes) {
  FListener.Listen(address, 0);
  FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

TestSubscriber::~TestSubscriber() {
  // The order matters: the stop request comes first so both loops see it, Wake frees a blocked
  // Accept, and Interrupt frees a blocked read. FConnection is read under the lock that Run holds
  // while clearing it, so the socket it points to still exists.
  FThread.request_stop();
  FListener.Wake();
  {
    std::lock_guard lock(FLock);
    if (FConnection != nullptr) FConnection->Interrupt();
  }
  FThread.join();
}

std::string TestSubscriber::DataAddress() const {
  return FListener.Address() + ":" + std::to_string(DataPort());
}

std::optional<std::string> TestSubscriber::Request(std::uint16_t serverPort,
                                                   const std::string& line,
                                                   const std::string& localAddress) {
  TcpSocket socket;
  // Each of connect, write and read gets its own 10 s limit. Any failure yields nullopt.
  if (!socket.Connect("127.0.0.1", serverPort, kRequestMs, localAddress).Ok()) return std::nullopt;
  if (!socket.WriteAll(line + "\r\n", kRequestMs).Ok()) return std::nullopt;
  std::string reply;
  if (!socket.ReadLine(reply, kMaxLine, kRequestMs).Ok()) return std::nullopt;
  return reply;
}

std::optional<std::string> TestSubscriber::Ask(std::uint16_t serverPort, const std::string& word,
                                               const std::string& data) const {
  std::string line = word + " " + DataAddress();
  if (!data.empty()) line += " " + data;
  return Request(serverPort, line);
}

void TestSubscriber::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::unique_ptr<TcpSocket> connection;
    // A failed or woken Accept just loops back to check the stop request.
    if (!FListener.Accept(connection, kNoDeadline).Ok()) continue;
    if (FReceiveBufferBytes > 0) connection->SetReceiveBufferSize(FReceiveBufferBytes);
    {
      std::lock_guard lock(FLock);
      FConnection = connection.get();
      // FConnected stays true after the first connection; FClosed is reset for each new one.
      FConnected = true;
      FClosed = false;
    }
    FChanged.notify_all();
    ReadConnection(*connection, stop);
    {
      std::lock_guard lock(FLock);
      FConnection = nullptr;
      FClosed = true;
    }
    FChanged.notify_all();
  }
}

void TestSubscriber::ReadConnection(TcpSocket& connection, std::stop_token stop) {
  std::string line;
  // The authentication line is read with no deadline. If it fails, nothing is recorded and the
  // connection counts as closed.
  if (!connection.ReadLine(line, kMaxLine, kNoDeadline).Ok()) return;
  {
    std::lock_guard lock(FLock);
    FAuthLine = line;
  }
  std::array<std::uint8_t, 65536> piece{};
  while (!stop.stop_requested()) {
    // exchange clears the request, so one call resets one connection. A request made with no
    // connection resets the next one after its authentication line.
    if (FResetRequested.exchange(false)) {
      connection.ResetConnection();
      return;
    }
    // While paused the socket is not read, so the kernel buffers fill and the server's writes
    // stall. The flag is polled every 20 ms.
    if (!FReading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    TSocketResult result;
    if (FRecord == TRecord::Lines) {
      // The 50 ms read limit bounds how long stop, reset and pause requests wait to be seen.
      result = connection.ReadLine(line, kMaxLine, 50);
      if (result.Ok()) {
        std::lock_guard lock(FLock);
        FLines.push_back(line);
      }
    } else {
      std::size_t got = 0;
      result = connection.ReadSome(piece, got, 50);
      if (result.Ok()) {
        std::lock_guard lock(FLock);
        FBytes.append(reinterpret_cast<const char*>(piece.data()), got);
      }
    }
    // A time-out brings nothing new, so waiters are not woken. Any other failure ends the
    // connection.
    if (result.Status == TSocketStatus::TimedOut) continue;
    if (!result.Ok()) return;
    FChanged.notify_all();
  }
}

template <typename Ready>
bool TestSubscriber::WaitFor(std::chrono::milliseconds timeout, Ready ready) const {
  std::unique_lock lock(FLock);
  // The predicate is checked under the lock before waiting, so a condition already met returns
  // true at once. Otherwise the result is the predicate's value at wake-up or time-out.
  return FChanged.wait_for(lock, timeout, ready);
}

bool TestSubscriber::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(timeout, [&] { return FLines.size() >= count; });
}

bool TestSubscriber::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(timeout, [&] { return FBytes.size() >= count; });
}

bool TestSubscriber::WaitForClose(std::chrono::milliseconds timeout) const {
  return WaitFor(timeout, [&] { return FClosed; });
}

std::vector<std::string> TestSubscriber::Lines() const {
  std::lock_guard lock(FLock);
  return FLines;
}

std::string TestSubscriber::Bytes() const {
  std::lock_guard lock(FLock);
  return FBytes;
}

std::string TestSubscriber::AuthLine() const {
  std::lock_guard lock(FLock);
  return FAuthLine;
}

bool TestSubscriber::Connected() const {
  std::lock_guard lock(FLock);
  return FConnected;
}

void TestSubscriber::StopReading() {
  FReading = false;
}

void TestSubscriber::ResetDataConnection() {
  FResetRequested = true;
}

}  // namespace zyn::test
