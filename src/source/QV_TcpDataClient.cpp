/*
 * Serves one subscription of the local TCP data server. Start connects to the subscriber's data
 * port, sends the authentication line and starts TClientThread. SendLine adds a time stamp when
 * asked and queues the line into FContentList under FLockObj. The thread swaps the whole queue
 * into FSendList and writes it outside that lock but under FWriteLock, which SendBytes also takes,
 * so archive frames never land inside a batch of lines. A failed write or a full queue is recorded
 * by Fail, which keeps only the first failure and calls the failure handler; after that, Queue
 * returns false.
 */
#include "source/QV_TcpDataClient.h"

#include <chrono>
#include <utility>

#include "base/DateTime.h"
#include "base/LogUnit.h"
#include "source/QV_TcpRequest.h"

namespace zyn {

namespace {

// Ends every queued line; Execute also uses it to cut out the first line for the log.
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer thread

TClientThread::TClientThread(TcpSocket& socket, int logId, std::string peer, std::int64_t stallMs,
                             std::size_t maxQueueBytes, TClientFailureHandler onFailure)
    : FClient(socket),
      FLogId(logId),
      FPeer(std::move(peer)),
      FStallMs(stallMs),
      FMaxQueueBytes(maxQueueBytes),
      FOnFailure(std::move(onFailure)) {}

TClientThread::~TClientThread() {
  Stop();
}

void TClientThread::Start() {
  // The thread captures this, so Stop and the destructor join it before the members go away.
  FThread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void TClientThread::Stop() {
  // Stop runs from both TTcpDataClient::Stop and the destructor; on the second call the thread is
  // no longer joinable.
  if (!FThread.joinable()) return;
  FThread.request_stop();
  FThread.join();
}

bool TClientThread::Queue(std::string_view prefix, std::string_view line) {
  if (line.empty()) return !FFailed;
  {
    std::lock_guard lock(FLockObj);
    if (FFailed) return false;
    const std::size_t bytes = prefix.size() + line.size() + kLineEnd.size();
    // Only the bytes waiting in FContentList count, not the batch being written. Example: with a
    // limit of 1000 and 990 bytes waiting, a 9-byte line needs 11 bytes, and 1001 > 1000 fails the
    // thread.
    if (FContentList.size() + bytes <= FMaxQueueBytes) {
      FContentList.append(prefix);
      FContentList.append(line);
      FContentList.append(kLineEnd);
      ++FContentLines;
      FWriteEvent.notify_one();
      return true;
    }
  }
  // This runs after the lock is released, because both Fail and WaitingLines take the
  // non-recursive FLockObj.
  Fail(QV_WriteError, "TcpClientThread(" + FPeer + "): " + std::to_string(WaitingLines()) +
                          " lines waiting, the subscriber does not read");
  return false;
}

TSocketResult TClientThread::WriteDirect(std::string_view bytes) {
  std::lock_guard lock(FWriteLock);
  return FClient.WriteAll(bytes, FStallMs);
}

void TClientThread::Fail(TQV_Result code, std::string message) {
  {
    std::lock_guard lock(FLockObj);
    // Only the first failure is kept, so the handler is called once.
    if (FFailed) return;
    FErrorCode = code;
    FErrorMessage = std::move(message);
    FFailed = true;
  }
  // The handler is called outside FLockObj, so it can call the locking getters without a deadlock.
  if (FOnFailure) FOnFailure();
}

TQV_Result TClientThread::ErrorCode() const {
  std::lock_guard lock(FLockObj);
  return FErrorCode;
}

std::string TClientThread::ErrorMessage() const {
  std::lock_guard lock(FLockObj);
  return FErrorMessage;
}

std::size_t TClientThread::WaitingLines() const {
  std::lock_guard lock(FLockObj);
  return FContentLines + FSendLines;
}

std::uint32_t TClientThread::StringCount() const {
  std::lock_guard lock(FLockObj);
  return FStringCount;
}

double TClientThread::TimeMikro() const {
  std::lock_guard lock(FLockObj);
  return FTimeMikro;
}

void TClientThread::Execute(std::stop_token stop) {
  // Asks the socket to interrupt when stop is requested, so that a blocked write can end and
  // Stop's join returns.
  std::stop_callback interrupt(stop, [this] { FClient.Interrupt(); });
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(FLockObj);
      // The stop-aware wait returns false when stop is requested before any line arrives.
      if (!FWriteEvent.wait(lock, stop, [this] { return FContentLines > 0; })) break;
      // FSendList was cleared after the last write, so the swap leaves FContentList empty but with
      // capacity; neither buffer has to allocate again.
      FSendList.swap(FContentList);
      // While the batch is written, its lines still count in WaitingLines.
      FSendLines = FContentLines;
      FContentLines = 0;
    }
    const auto start = std::chrono::steady_clock::now();
    TSocketResult result;
    {
      std::lock_guard write(FWriteLock);
      result = FClient.WriteAll(FSendList, FStallMs);
    }
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!result.Ok()) {
      // A stopped write comes from Stop and is not recorded as a failure.
      if (result.Status == TSocketStatus::Stopped) break;
      const std::string_view firstLine =
          std::string_view(FSendList).substr(0, FSendList.find(kLineEnd));
      const std::string text =
          "TcpClientThread(" + FPeer + ").WriteLn failed: " + SocketResultText(result);
      if (LoggerActive(FLogId)) LoggerError(FLogId, text + ": " + std::string(firstLine));
      Fail(QV_WriteError, text);
      break;
    }
    std::lock_guard lock(FLockObj);
    FStringCount += static_cast<std::uint32_t>(FSendLines);
    FTimeSumMikro += micros;
    // The average is over lines, not batches. Example: 3 lines in 300 µs and then 1 line in 100 µs
    // give 400 / 4 = 100.
    FTimeMikro = FStringCount > 0 ? FTimeSumMikro / FStringCount : 0;
    FSendLines = 0;
    FSendList.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Subscriber

TTcpDataClient::TTcpDataClient(const TSourceTcpServerSettings& server, const Clock& clock,
                               std::string address, std::uint16_t port,
                               TTcpSubscription subscription, TClientFailureHandler onFailure)
    : FAddress(std::move(address)),
      FPort(port),
      FSubscription(std::move(subscription)),
      FConnectTimeoutMs(server.ConnectTimeoutMs),
      FSendStallMs(server.SendStallMs),
      FClock(clock),
      FThread(FClient, server.LogId, FAddress + ":" + std::to_string(FPort), server.SendStallMs,
              server.MaxClientQueueBytes, std::move(onFailure)) {}

TTcpDataClient::~TTcpDataClient() {
  Stop();
}

std::string TTcpDataClient::Start() {
  // If either the connect or the authentication write fails, the socket is closed and the writer
  // is never started.
  TSocketResult result = FClient.Connect(FAddress, FPort, FConnectTimeoutMs);
  if (result.Ok()) {
    std::string auth(kTcpAuthPrefix);
    auth += kTcpServerIdentification;
    auth += kLineEnd;
    result = FClient.WriteAll(auth, FSendStallMs);
  }
  if (!result.Ok()) {
    FClient.Close();
    return std::string(kTcpErrConnectFailed) + SocketResultText(result);
  }
  FThread.Start();
  return std::string(kTcpOk);
}

std::string TTcpDataClient::Stop() {
  FThread.Stop();
  FClient.Close();
  return std::string(kTcpOk);
}

bool TTcpDataClient::SendLine(std::string_view line) {
  // The stamp is cleared first, so a line without a stamp gets an empty prefix.
  FStamp.clear();
  if (FSubscription.WithTimeStamp) {
    AppendDateTime(FStamp, FSubscription.FormatStr, DecodeDateTime(FClock.UtcNow()));
    FStamp += ' ';
  }
  if (!FThread.Queue(FStamp, line)) return false;
  // SendCount counts non-empty lines accepted into the queue; StringCount counts the lines
  // actually written.
  if (!line.empty()) ++FSendCount;
  return true;
}

TSocketResult TTcpDataClient::SendBytes(std::string_view bytes) {
  return FThread.WriteDirect(bytes);
}

bool TTcpDataClient::NotConnected() const {
  return FThread.Failed();
}

std::string TTcpDataClient::ErrorMessage() const {
  return FThread.ErrorMessage();
}

std::size_t TTcpDataClient::WaitingLines() const {
  return FThread.WaitingLines();
}

std::uint32_t TTcpDataClient::StringCount() const {
  return FThread.StringCount();
}

double TTcpDataClient::TimeMikro() const {
  return FThread.TimeMikro();
}

std::string TTcpDataClient::ToString() const {
  return "TcpDataClient: Peer=" + FAddress + ":" + std::to_string(FPort) +
         ", Mode=" + TcpClientModeName(FSubscription.Mode);
}

}  // namespace zyn
