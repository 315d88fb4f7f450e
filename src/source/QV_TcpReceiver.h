#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/NumberFormat.h"
#include "device/core/QV_ProcessReport.h"
#include "device/core/QV_Result.h"
#include "platform/TCPThread.h"
#include "platform/TcpConnectionServer.h"
#include "platform/TcpSocket.h"
#include "source/QV_StoreRecord.h"

// The client side of the local TCP data server: it subscribes to another program's data server
// and hands every line it receives, or every block of archive data, to its owner. Requests go
// over a short connection each; the data arrive on the receiver's own data server, to which the
// remote server connects back.
//
// Threads. The owner opens, closes, sends application data and runs the supervision; the data
// server's connection thread delivers to the callback; a test or transfer request runs on a
// request thread of its own, which the owner joins.

namespace zyn {

class TQV_BaseDevice;

// A received line or block of archive data; an empty value signals an error (see ErrorCode).
using TTcpReceived = std::function<void(std::string_view data)>;

class TQV_TcpReceiver {
 public:
  // Connecting to the server's request port and waiting for a reply, each.
  static constexpr std::int64_t kRequestTimeoutMs = 5000;
  // A data connection that does not authenticate within this time is closed.
  static constexpr std::int64_t kAuthTimeoutMs = 5000;
  // Silence on a subscription after which the server is asked whether it still knows us.
  static constexpr std::int64_t kSilenceMs = 10000;
  static constexpr std::size_t kArchivePieceBytes = 10240;
  static constexpr std::int64_t kArchivePaceMs = 100;
  // Longer lines are dropped.
  static constexpr std::size_t kMaxLineBytes = 1024 * 1024;
  static constexpr int kPleaseWaitRounds = 3;
  // Data connections at once: the authenticated one and a few that have not yet said who they
  // are.
  static constexpr std::size_t kDataConnections = 4;

  // No network traffic yet. The clock must outlive the receiver.
  TQV_TcpReceiver(int logId, TTcpReceived onReceived, std::uint16_t serverPort,
                  std::string serverAddress, const Clock& clock = SystemClock());
  // Closes the port and stops the data server.
  ~TQV_TcpReceiver();
  TQV_TcpReceiver(const TQV_TcpReceiver&) = delete;
  TQV_TcpReceiver& operator=(const TQV_TcpReceiver&) = delete;

  // `reportMode` is empty for all reports, else for example "MODE=FREQLOG".
  bool OpenPort(const std::string& reportMode, bool withTimeStamp, const std::string& formatStr);
  // The owner's receive buffer paces the archive data. An end time of 0 is the time of this
  // call: the archive runs up to the hour in which it was opened.
  bool OpenArchive(TQV_BaseDevice* owner, TDateTime endTime, TDateTime startTime);
  bool ClosePort();
  // The reply replaces the text; on failure the text says why.
  TQV_Result SendAppData(std::string& text);

  // Run from the owner's read path: starts a pending transfer, reports the end of an archive,
  // and after kSilenceMs without data tests the subscription. True: the owner must close.
  bool CheckDataTransferInterrupted();
  bool IsReceiveTimeExceeded() const;
  void QuitError();
  TQV_Result ErrorCode() const;
  std::string ErrorMessage() const;
  bool PortIsOpened() const { return FPortIsOpened; }

  std::uint16_t DataPort() const { return FDataPort; }
  // Taken only while the port is closed.
  void SetDataPort(std::uint16_t port);
  std::string GetDataServerIPAndPort() const;
  std::string ToString() const;
  void SetLowLevelLog(bool on) { FLowLevelLog = on; }
  // Taken only while the port is closed.
  void SetRequestTimeoutMs(std::int64_t ms) { FRequestTimeoutMs = ms; }
  void SetFormatSettings(const TFormatSettings& format);

 private:
  enum class TOutcome : std::uint8_t { Reply, TimedOut, Closed, ConnectFailed, Stopped };

  struct TExchange {
    TOutcome Outcome = TOutcome::Stopped;
    std::string Reply;
    TSocketResult Socket;
  };

  // A request thread's result.
  struct TRequestResults {
    TOutcome Outcome = TOutcome::Stopped;
    TQV_Result Code = QV_No_Err;
    std::string Text;
  };

  bool Open();
  bool StartDataServer();
  void StopDataServer();
  bool Subscribe();
  bool Unsubscribe();
  std::string DataAddress() const;
  std::string ModePart() const;
  TSocketResult ConnectManagement(TcpSocket& socket) const;
  TExchange Exchange(TcpSocket& socket, const std::string& line) const;
  TExchange Request(const std::string& line, std::stop_token stop = {}) const;
  // The error of a failed exchange; `timeoutText` and `closedText` name the request.
  void TakeFailure(const TExchange& exchange, const std::string& request,
                   std::string_view timeoutText, std::string_view closedText);
  std::string ConnectFailureText(const TSocketResult& result) const;

  // ----- Data connection -----
  void ServeData(TcpSocket& connection, std::stop_token stop);
  bool Authenticate(TcpSocket& connection);
  void ReceiveLines(TcpSocket& connection);
  void ReceiveFrames(TcpSocket& connection, std::stop_token stop);
  bool ReceiveFrameData(TcpSocket& connection, std::uint32_t length, bool drop,
                        std::stop_token stop);
  void Deliver(std::string_view data);
  void DeliverLine(std::string_view line);
  void SignalError();

  // ----- Archive -----
  bool ArchiveTransfer(std::stop_token stop);
  void NextArchiveHour();
  void TransferDelivered();

  // ----- Supervision -----
  bool Recover();
  bool TryBaby(std::stop_token stop);
  void StartTransferIfNeeded();

  void SetError(TQV_Result code, std::string message);
  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;
  std::int64_t NowMs() const { return FClock.MonotonicMs(); }

  const int FLogId;
  const TTcpReceived FOnReceived;
  const std::uint16_t FServerPort;
  const std::string FServerAddress;
  const Clock& FClock;

  mutable std::mutex FLock;
  TQV_Result FErrorCode = QV_No_Err;
  std::string FErrorMessage;
  std::string FDataServerIP;
  std::string FStampString;
  TDateTime FArchiveStart = 0;
  TDateTime FArchiveEnd = 0;
  bool FArchiveEndReached = false;
  bool FArchiveDone = false;
  bool FArchiveFailed = false;
  bool FTransferDelivered = false;
  // The authenticated data connection; its thread owns it.
  TcpSocket* FDataConnection = nullptr;
  std::condition_variable_any FDataEvent;

  std::uint32_t FNoAnswerCounter = 0;
  std::atomic<bool> FLowLevelLog{false};
  std::atomic<bool> FPortIsOpened{false};
  std::atomic<bool> FClosePortRequested{false};
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FDisconnectNeccessary{false};
  std::atomic<bool> FGetRequestNeeded{false};
  std::atomic<std::int64_t> FLastReceivedMs{0};
  // Counts what the data connection delivered, so that a test can tell whether data came.
  std::atomic<std::uint64_t> FReceivedCount{0};
  std::atomic<std::uint16_t> FDataPort{0};
  std::atomic<std::int64_t> FRequestTimeoutMs{kRequestTimeoutMs};

  // Set at open, read by the threads afterwards.
  std::string FReportMode;
  bool FwithTimeStamp = false;
  std::string FFormatStr;
  bool FIsArchive = false;
  TQV_BaseDevice* FOwner = nullptr;

  // Request threads, owned by the owner's thread.
  std::unique_ptr<TTCPThread> FTryReqThread;
  TRequestResults FTryResults;
  std::uint64_t FTryStartCount = 0;
  std::unique_ptr<TTCPThread> FGetReqThread;

  // Deliveries, one at a time: the conversion of hexadecimal reports keeps state.
  std::mutex FDeliverLock;
  TQV_ConversionState FConv;
  std::string FText;

  std::unique_ptr<TcpConnectionServer> FDataServer;
};

// True for a line of all reports that carries a report in hexadecimal form: its fourth character
// is "1", it is no 0x7901 report, and it is an even-length run of hexadecimal digits.
bool IsHexReportLine(std::string_view line);

// What a line of all reports delivers: the line itself, or for a report in hexadecimal form its
// text line converted with `conv` (empty when the report gives none).
void ReportLineText(TQV_ConversionState& conv, std::string_view line, int logId,
                    TQV_BaseDevice* device, std::string& out);

}  // namespace zyn
