#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"

namespace zyn::test {

// A client of a local TCP data server: it sends request lines to the server's port and keeps a
// data port of its own to which the server connects back. It records what arrives there (lines
// after the authentication line, or the raw bytes of archive frames) and can stop reading, so
// that the server's writes pile up.
class TestSubscriber {
 public:
  enum class TRecord : std::uint8_t { Lines, Bytes };

  // A receive buffer size other than 0 keeps the data connection's buffer that small, so that a
  // subscriber that stops reading soon holds up the server.
  explicit TestSubscriber(TRecord record = TRecord::Lines, std::string address = "127.0.0.1",
                          int receiveBufferBytes = 0);
  ~TestSubscriber();
  TestSubscriber(const TestSubscriber&) = delete;
  TestSubscriber& operator=(const TestSubscriber&) = delete;

  std::uint16_t DataPort() const { return FListener.Port(); }
  // "127.0.0.1:" + data port.
  std::string DataAddress() const;

  // One request line on a connection of its own; the reply line, or nothing on close or
  // time-out. `localAddress` is the address the request comes from.
  static std::optional<std::string> Request(std::uint16_t serverPort, const std::string& line,
                                            const std::string& localAddress = "127.0.0.1");
  // `word` + " " + DataAddress() [+ " " + data] to the server.
  std::optional<std::string> Ask(std::uint16_t serverPort, const std::string& word,
                                 const std::string& data = {}) const;

  // Waits until at least `count` lines (or bytes) have arrived.
  bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
  bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
  // Waits until the server has closed the data connection.
  bool WaitForClose(std::chrono::milliseconds timeout = kWait) const;
  std::vector<std::string> Lines() const;
  std::string Bytes() const;
  // The authentication line of the data connection, once there.
  std::string AuthLine() const;
  bool Connected() const;

  // The data connection is read no more (the peer's send buffers fill up).
  void StopReading();
  // The data connection is closed with a reset.
  void ResetDataConnection();

  static constexpr std::chrono::milliseconds kWait{10000};

 private:
  void Run(std::stop_token stop);
  void ReadConnection(TcpSocket& connection, std::stop_token stop);
  template <typename Ready>
  bool WaitFor(std::chrono::milliseconds timeout, Ready ready) const;

  const TRecord FRecord;
  const int FReceiveBufferBytes;
  TcpListener FListener;
  std::atomic<bool> FReading{true};
  std::atomic<bool> FResetRequested{false};
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<std::string> FLines;
  std::string FBytes;
  std::string FAuthLine;
  bool FConnected = false;
  bool FClosed = false;
  TcpSocket* FConnection = nullptr;
  std::jthread FThread;
};

}  // namespace zyn::test
