#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "device/core/QV_Result.h"
#include "platform/TcpSocket.h"
#include "source/QV_SourceTcpLink.h"
#include "source/QV_TcpRequest.h"

// One subscription of the local TCP data server: the connection to the subscriber's data port
// and the thread that writes the queued lines to it.

namespace zyn {

// Hears that a subscription can no longer be served (a failed write, a full queue).
using TClientFailureHandler = std::function<void()>;

// The writer of one subscription. Lines are queued as bytes, each followed by CR LF; the writer
// takes everything waiting in one go and writes it. Both buffers keep their storage, so that a
// warm queue takes lines without allocating. A write that makes no progress for the stall time
// fails the thread; so does a queue that grows beyond its limit.
class TClientThread {
 public:
  TClientThread(TcpSocket& socket, int logId, std::string peer, std::int64_t stallMs,
                std::size_t maxQueueBytes, TClientFailureHandler onFailure);
  // Stops and joins.
  ~TClientThread();
  TClientThread(const TClientThread&) = delete;
  TClientThread& operator=(const TClientThread&) = delete;

  void Start();
  void Stop();

  // `prefix` + `line` + CR LF; an empty line is not sent. False when the thread has failed (then
  // ErrorCode says why) or the queue is full (which fails it).
  bool Queue(std::string_view prefix, std::string_view line);
  // Writes bytes outside the queue, between the thread's own writes.
  TSocketResult WriteDirect(std::string_view bytes);

  bool Failed() const { return FFailed; }
  TQV_Result ErrorCode() const;
  std::string ErrorMessage() const;
  // Lines queued and not yet written.
  std::size_t WaitingLines() const;
  std::uint32_t StringCount() const;
  // Average write time per line in microseconds.
  double TimeMikro() const;

 private:
  void Execute(std::stop_token stop);
  void Fail(TQV_Result code, std::string message);

  TcpSocket& FClient;
  const int FLogId;
  const std::string FPeer;
  const std::int64_t FStallMs;
  const std::size_t FMaxQueueBytes;
  const TClientFailureHandler FOnFailure;

  mutable std::mutex FLockObj;
  std::condition_variable_any FWriteEvent;
  std::string FContentList;
  std::size_t FContentLines = 0;
  std::size_t FSendLines = 0;
  std::uint32_t FStringCount = 0;
  double FTimeSumMikro = 0;
  double FTimeMikro = 0;
  TQV_Result FErrorCode = QV_No_Err;
  std::string FErrorMessage;
  std::atomic<bool> FFailed{false};
  // Written by the thread only.
  std::string FSendList;
  // Serialises the thread's writes with WriteDirect.
  std::mutex FWriteLock;
  std::jthread FThread;
};

// One subscriber. The server's report calls queue its lines under the server's client lock,
// which also guards the members marked below.
class TTcpDataClient {
 public:
  // The subscriber's data port is `address`:`port`; the server's settings give the deadlines,
  // the queue limit and the log. The clock stamps the lines.
  TTcpDataClient(const TSourceTcpServerSettings& server, const Clock& clock, std::string address,
                 std::uint16_t port, TTcpSubscription subscription,
                 TClientFailureHandler onFailure);
  // Stops.
  ~TTcpDataClient();
  TTcpDataClient(const TTcpDataClient&) = delete;
  TTcpDataClient& operator=(const TTcpDataClient&) = delete;

  // Connects to the data port, sends the authentication line and starts the writer: "OK", or
  // "ERR Connect to data server failed: " + reason.
  std::string Start();
  // Ends the writer and disconnects: "OK".
  std::string Stop();

  // Queues a line, with the UTC time stamp in front when asked for. False when the client can
  // no longer be served.
  bool SendLine(std::string_view line);
  // Archive frames straight onto the data connection.
  TSocketResult SendBytes(std::string_view bytes);

  bool NotConnected() const;
  std::string ErrorMessage() const;
  std::size_t WaitingLines() const;
  std::uint32_t SendCount() const { return FSendCount; }
  std::uint32_t StringCount() const;
  double TimeMikro() const;
  // "TcpDataClient: Peer=" + address + ":" + port + ", Mode=" + mode name.
  std::string ToString() const;

  const std::string& Address() const { return FAddress; }
  std::uint16_t Port() const { return FPort; }
  std::uint8_t Mode() const { return FSubscription.Mode; }

  // ----- Under the server's client lock -----
  bool F7901Send = false;
  bool F7902Send = false;
  // The saved log lines (by their ids) this client already got.
  std::vector<std::uint64_t> FSavedLogs;

 private:
  const std::string FAddress;
  const std::uint16_t FPort;
  const TTcpSubscription FSubscription;
  const std::int64_t FConnectTimeoutMs;
  const std::int64_t FSendStallMs;
  const Clock& FClock;
  TcpSocket FClient;
  TClientThread FThread;
  std::atomic<std::uint32_t> FSendCount{0};
  // The time stamp of the line being queued; its storage is reused.
  std::string FStamp;
};

}  // namespace zyn
