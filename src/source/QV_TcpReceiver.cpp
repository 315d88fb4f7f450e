/*
 * Runs one subscription to a remote data server. A local TcpConnectionServer accepts the server's
 * data connection, while short management connections send one request line (subscribe, DISCONN,
 * APPDATA, GETDATA, TRYBABY) and read one reply line. Open starts the data server and subscribes;
 * ServeData authenticates each incoming connection, then reads text lines or archive frames and
 * passes them through Deliver to the callback under FDeliverLock. Errors are kept under FLock as a
 * code and message until QuitError clears them. The owner must call CheckDataTransferInterrupted
 * repeatedly: it starts archive GETDATA requests on worker threads and, after kSilenceMs without
 * data, runs Recover.
 */
#include "source/QV_TcpReceiver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/Text.h"
#include "device/core/QV_BaseDevice.h"
#include "platform/OsError.h"
#include "source/QV_TcpRequest.h"

namespace zyn {

namespace {

constexpr std::string_view kDbgTag = "TcpReceiver";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNoOwnAddress = "0.0.0.0";
// The constant is the fraction of a TDateTime day that the code adds as one hour in
// NextArchiveHour.
constexpr TDateTime kOneHour = 1.0 / 24.0;
// Waiting for the server to close the data connection after an unsubscribe.
constexpr auto kCloseWait = std::chrono::milliseconds(200);

// Truncates to the full hour, so 10:37:12.500 becomes 10:00:00.000.
TDateTime StartOfHour(TDateTime time) {
  DateTimeParts parts = DecodeDateTime(time);
  parts.Minute = 0;
  parts.Second = 0;
  parts.Millisecond = 0;
  return EncodeDateTime(parts);
}

// Only the mark: whether the rest is hexadecimal the decoding tells.
bool HasHexReportMark(std::string_view line) {
  // For example, "0011..." carries the mark, while "7901..." and any line shorter than four
  // characters do not.
  return line.size() >= 4 && line[3] == '1' && !line.starts_with("7901");
}

}  // namespace

bool IsHexReportLine(std::string_view line) {
  return HasHexReportMark(line) && HexToBytes(line).has_value();
}

// The code's bit 0 only marks the hexadecimal form.
void ReportLineText(TQV_ConversionState& conv, std::string_view line, int logId,
                    TQV_BaseDevice* device, std::string& out) {
  out.clear();
  std::optional<std::string> bytes;
  // Lines without the mark, or whose text does not decode as hex, pass through unchanged.
  if (HasHexReportMark(line)) bytes = HexToBytes(line);
  if (!bytes) {
    out.assign(line);
    return;
  }
  // Clearing bit 0 gives the plain report code, which is written back big-endian before the header
  // check: 0x1235 becomes 0x1234.
  const auto code = static_cast<std::uint16_t>(ReadBigEndian16(*bytes) & ~1u);
  (*bytes)[0] = static_cast<char>(code >> 8);
  (*bytes)[1] = static_cast<char>(code & 0xFF);
  const TQV_ReportHead head = CheckHeader(conv, *bytes, true, logId);
  // An invalid header or a failed conversion leaves out empty, and DeliverLine does not pass an
  // empty result on.
  if (!head.Valid || !ProcessESPBinData(conv, head.Content, out, logId, device)) out.clear();
}

// ---------------------------------------------------------------------------------------------
// Creation

TQV_TcpReceiver::TQV_TcpReceiver(int logId, TTcpReceived onReceived, std::uint16_t serverPort,
                                 std::string serverAddress, const Clock& clock)
    : FLogId(logId),
      FOnReceived(std::move(onReceived)),
      FServerPort(serverPort),
      FServerAddress(std::move(serverAddress)),
      FClock(clock) {
  // The tag prefixes the messages written during report conversion.
  FConv.DbgTag = std::string(kDbgTag);
}

// ClosePort acts only on an opened port, so the data server is stopped again here. StopDataServer
// returns at once when none exists.
TQV_TcpReceiver::~TQV_TcpReceiver() {
  ClosePort();
  FTryReqThread.reset();
  FGetReqThread.reset();
  StopDataServer();
}

void TQV_TcpReceiver::Log(std::string_view text) const {
  if (!LoggerActive(FLogId)) return;
  LoggerLogIt(FLogId, std::string(kDbgTag) + std::string(text));
}

void TQV_TcpReceiver::LogError(std::string_view text) const {
  if (!LoggerActive(FLogId)) return;
  LoggerError(FLogId, std::string(kDbgTag) + std::string(text));
}

// Logging happens before FLock is taken. QV_No_Err is not logged, but its message still replaces
// the stored one.
void TQV_TcpReceiver::SetError(TQV_Result code, std::string message) {
  if (code != QV_No_Err) LogError(".Error " + std::string(QV_ResultName(code)) + ": " + message);
  std::lock_guard lock(FLock);
  FErrorCode = code;
  FErrorMessage = std::move(message);
}

void TQV_TcpReceiver::QuitError() {
  std::lock_guard lock(FLock);
  FErrorCode = QV_No_Err;
  FErrorMessage.clear();
}

TQV_Result TQV_TcpReceiver::ErrorCode() const {
  std::lock_guard lock(FLock);
  return FErrorCode;
}

std::string TQV_TcpReceiver::ErrorMessage() const {
  std::lock_guard lock(FLock);
  return FErrorMessage;
}

// The port cannot change while the port is open, because every request names the data address.
void TQV_TcpReceiver::SetDataPort(std::uint16_t port) {
  if (FPortIsOpened) {
    Log(": DataPort kann im laufenden Betrieb nicht geändert werden");
    return;
  }
  FDataPort = port;
}

void TQV_TcpReceiver::SetFormatSettings(const TFormatSettings& format) {
  std::lock_guard lock(FDeliverLock);
  FConv.DecimalSeparator = format.DecimalSeparator;
}

std::string TQV_TcpReceiver::DataAddress() const {
  std::lock_guard lock(FLock);
  const std::string address = FDataServerIP.empty() ? std::string(kNoOwnAddress) : FDataServerIP;
  return address + ":" + std::to_string(FDataPort);
}

std::string TQV_TcpReceiver::GetDataServerIPAndPort() const {
  return DataAddress();
}

std::string TQV_TcpReceiver::ToString() const {
  std::string text = "QV_TcpReceiver: Peer=" + FServerAddress + ":" + std::to_string(FServerPort);
  if (FDataServer) {
    text += ", DataServer=" + DataAddress() + ", active=" + std::string(BoolText(FPortIsOpened));
  }
  if (FIsArchive) {
    std::lock_guard lock(FLock);
    text += ", ARCHIVE " + FStampString;
  }
  return text;
}

bool TQV_TcpReceiver::IsReceiveTimeExceeded() const {
  // Recover also moves FLastReceivedMs forward, which spaces its probes one silence period apart.
  return NowMs() - FLastReceivedMs > kSilenceMs;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool TQV_TcpReceiver::OpenPort(const std::string& reportMode, bool withTimeStamp,
                               const std::string& formatStr) {
  // An open port ignores new settings; they take effect only after ClosePort.
  if (FPortIsOpened) return true;
  FReportMode = reportMode;
  FwithTimeStamp = withTimeStamp;
  FFormatStr = formatStr;
  FIsArchive = false;
  return Open();
}

bool TQV_TcpReceiver::OpenArchive(TQV_BaseDevice* owner, TDateTime endTime, TDateTime startTime) {
  if (FPortIsOpened) return true;
  FOwner = owner;
  FIsArchive = true;
  {
    std::lock_guard lock(FLock);
    FArchiveStart = startTime;
    // An end time of zero means up to the current UTC time.
    FArchiveEnd = endTime != 0 ? endTime : FClock.UtcNow();
    FStampString = ArchiveStamp(startTime);
    FArchiveEndReached = false;
    FArchiveDone = false;
    FArchiveFailed = false;
  }
  return Open();
}

bool TQV_TcpReceiver::Open() {
  // Reset here so that ServeData again treats a dropped data connection as a server-side close.
  FClosePortRequested = false;
  if (!StartDataServer()) return false;
  bool subscribed = Subscribe();
  // A subscribe whose reply was lost may still stand at the server. One DISCONN clears it, and the
  // subscribe is tried once more.
  if (!subscribed && FDisconnectNeccessary) {
    Unsubscribe();
    subscribed = Subscribe();
  }
  if (!subscribed) {
    StopDataServer();
    return false;
  }
  // Clears any error left by a failed first subscribe attempt.
  FPortIsOpened = true;
  QuitError();
  return true;
}

bool TQV_TcpReceiver::StartDataServer() {
  // A running data server is reused, and it keeps its port.
  if (FDataServer && FDataServer->Running()) return true;
  FDataServer = std::make_unique<TcpConnectionServer>(
      [this](TcpSocket& connection, std::stop_token stop) { ServeData(connection, stop); },
      kDataConnections,
      [this](std::string_view text) { LogError(".DataServer: " + std::string(text)); });
  const TSocketResult result = FDataServer->Start({}, FDataPort);
  if (!result.Ok()) {
    SetError(QV_Err_StartServerFailed, "TcpReceiver: data server on port " +
                                           std::to_string(FDataPort) +
                                           " failed: " + SocketResultText(result));
    FDataServer.reset();
    return false;
  }
  // The port the server reports replaces the requested one, and DataAddress sends this port in
  // every request.
  FDataPort = FDataServer->Port();
  return true;
}

void TQV_TcpReceiver::StopDataServer() {
  if (!FDataServer) return;
  FDataServer->Stop();
  FDataServer.reset();
}

bool TQV_TcpReceiver::ClosePort() {
  if (!FPortIsOpened) return true;
  // Set before unsubscribing, so the data connection that now ends is not reported as a server
  // close.
  FClosePortRequested = true;
  FTryReqThread.reset();
  FGetReqThread.reset();
  // Only after a confirmed DISCONN does this wait, for up to kCloseWait, until ServeData clears
  // FDataConnection and notifies FDataEvent.
  if (Unsubscribe()) {
    std::unique_lock lock(FLock);
    FDataEvent.wait_for(lock, kCloseWait, [this] { return FDataConnection == nullptr; });
  }
  try {
    StopDataServer();
  } catch (const std::exception& error) {
    SetError(QV_Err_StopServerFailed, FailedExceptionText("ClosePort", &error));
  }
  FPortIsOpened = false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Requests

std::string TQV_TcpReceiver::ModePart() const {
  if (FReportMode.empty()) return {};
  std::string part = FReportMode;
  // A report mode "MODE=FREQLOG" with timestamps and format F becomes "MODE=FREQLOG UTC-Time=F".
  if (FwithTimeStamp) part += " UTC-Time=" + FFormatStr;
  return part;
}

TSocketResult TQV_TcpReceiver::ConnectManagement(TcpSocket& socket) const {
  return socket.Connect(FServerAddress, FServerPort, FRequestTimeoutMs);
}

TQV_TcpReceiver::TExchange TQV_TcpReceiver::Exchange(TcpSocket& socket,
                                                     const std::string& line) const {
  if (FLowLevelLog) Log(".Request: " + line);
  TExchange exchange;
  exchange.Socket = socket.WriteAll(line + std::string(kLineEnd), FRequestTimeoutMs);
  if (exchange.Socket.Ok()) {
    exchange.Socket = socket.ReadLine(exchange.Reply, kMaxLineBytes, FRequestTimeoutMs);
  }
  switch (exchange.Socket.Status) {
    case TSocketStatus::Ok:
      // An empty reply counts as a time-out.
      exchange.Outcome = exchange.Reply.empty() ? TOutcome::TimedOut : TOutcome::Reply;
      break;
    case TSocketStatus::TimedOut:
    case TSocketStatus::TooLong:
      exchange.Outcome = TOutcome::TimedOut;
      break;
    case TSocketStatus::Stopped:
      exchange.Outcome = TOutcome::Stopped;
      break;
    case TSocketStatus::Closed:
    case TSocketStatus::Failed:
      exchange.Outcome = TOutcome::Closed;
      break;
  }
  if (FLowLevelLog) Log(".Reply: " + exchange.Reply);
  return exchange;
}

TQV_TcpReceiver::TExchange TQV_TcpReceiver::Request(const std::string& line,
                                                    std::stop_token stop) const {
  TcpSocket socket;
  // A stop request interrupts the socket, so the worker thread's blocking connect or read ends
  // with Stopped.
  std::stop_callback interrupt(stop, [&socket] { socket.Interrupt(); });
  TExchange exchange;
  exchange.Socket = ConnectManagement(socket);
  if (!exchange.Socket.Ok()) {
    exchange.Outcome = exchange.Socket.Status == TSocketStatus::Stopped ? TOutcome::Stopped
                                                                        : TOutcome::ConnectFailed;
    return exchange;
  }
  return Exchange(socket, line);
}

// The texts that the users of older installations know for a failed connect.
std::string TQV_TcpReceiver::ConnectFailureText(const TSocketResult& result) const {
  switch (MeaningOfErrno(result.Error)) {
    case TOsErrorMeaning::ConnectionReset:
    case TOsErrorMeaning::ConnectTimedOut:
    case TOsErrorMeaning::ConnectionRefused:
      return "No connection to TCP-Server";
    case TOsErrorMeaning::NetworkUnreachable:
      return "No connection to network";
    default:
      break;
  }
  return "TcpReceiver.SocketError(" + std::to_string(result.Error) +
         "): " + SystemErrorText(result.Error);
}

// The texts cover only time-out and close. A reply other than OK becomes RequestDenied, with the
// reply quoted.
void TQV_TcpReceiver::TakeFailure(const TExchange& exchange, const std::string& request,
                                  std::string_view timeoutText, std::string_view closedText) {
  switch (exchange.Outcome) {
    case TOutcome::Reply:
      SetError(QV_Err_RequestDenied, "Request " + request + " failed: " + exchange.Reply);
      break;
    case TOutcome::TimedOut:
      SetError(QV_Err_RequestTimeout, std::string(timeoutText));
      break;
    case TOutcome::Closed:
      SetError(QV_Err_RequestFailed, std::string(closedText));
      break;
    case TOutcome::ConnectFailed:
      SetError(QV_Err_ConnectFailed, ConnectFailureText(exchange.Socket));
      break;
    case TOutcome::Stopped:
      SetError(QV_Err_RequestFailed, request + ": stopped");
      break;
  }
}

bool TQV_TcpReceiver::Subscribe() {
  TcpSocket socket;
  TExchange exchange;
  exchange.Socket = ConnectManagement(socket);
  const std::string_view word = FIsArchive ? "ARCHIVE" : "CONNECT";
  if (!exchange.Socket.Ok()) {
    exchange.Outcome = TOutcome::ConnectFailed;
    // Only ConnectFailed is possible here, so the empty texts are never used.
    TakeFailure(exchange, std::string(word), {}, {});
    return false;
  }
  {
    std::lock_guard lock(FLock);
    // The local address of this management connection is told to the server as the data server's
    // IP, since the server reached us on that interface.
    FDataServerIP = socket.LocalAddress();
  }
  std::string data;
  if (FIsArchive) {
    std::lock_guard lock(FLock);
    data = FStampString;
  }
  const std::string mode = ModePart();
  // An archive stamp S and mode M give the data "S M".
  if (!mode.empty()) data += (data.empty() ? "" : " ") + mode;
  const std::string request = TcpRequestLine(
      FIsArchive ? TTcpRequestWord::Archive : TTcpRequestWord::Connect, DataAddress(), data);
  {
    // The authentication line of this subscription is awaited from now on.
    std::lock_guard lock(FLock);
    FTransferDelivered = false;
  }
  exchange = Exchange(socket, request);
  if (exchange.Outcome == TOutcome::Reply && exchange.Reply == kTcpOk) {
    FConnected = true;
    FLastReceivedMs = NowMs();
    return true;
  }
  // The server may have taken the subscription without our hearing it.
  FDisconnectNeccessary = exchange.Outcome != TOutcome::Reply;
  TakeFailure(exchange, request, std::string(word) + "-Request timed out",
              "Start Data failed: TCP-Server closed connection");
  return false;
}

bool TQV_TcpReceiver::Unsubscribe() {
  // With nothing to cancel, this reports success without contacting the server.
  if (!FConnected && !FDisconnectNeccessary) return true;
  const std::string request = TcpRequestLine(TTcpRequestWord::Disconn, DataAddress());
  const TExchange exchange = Request(request);
  // Cleared whatever the outcome, so a later Open does not disconnect again.
  FConnected = false;
  FDisconnectNeccessary = false;
  if (exchange.Outcome == TOutcome::Reply && exchange.Reply == kTcpOk) return true;
  TakeFailure(exchange, request, "Request " + request + " timed out",
              "Stop Data failed: TCP-Server closed connection");
  return false;
}

TQV_Result TQV_TcpReceiver::SendAppData(std::string& text) {
  const std::string request = TcpRequestLine(TTcpRequestWord::AppData, DataAddress(), text);
  const TExchange exchange = Request(request);
  if (exchange.Outcome == TOutcome::Reply) {
    // Any reply, OK or not, is returned in text as success. Only transport failures give an error
    // code, and its message also goes into text.
    text = exchange.Reply;
    return QV_No_Err;
  }
  TakeFailure(exchange, request, "APPDATA-Request timed out",
              "SendAppData failed: TCP-Server closed connection");
  text = ErrorMessage();
  return ErrorCode();
}

// ---------------------------------------------------------------------------------------------
// Data connection

// Only the server we subscribed to may authenticate: a connection from its address, or from
// 127.0.0.1 when that is also the address the connection reached here.
bool TQV_TcpReceiver::Authenticate(TcpSocket& connection) {
  const std::string& peer = connection.PeerAddress();
  const bool fromServer =
      peer == FServerAddress || (peer == "127.0.0.1" && peer == connection.LocalAddress());
  std::string authLine(kTcpAuthPrefix);
  authLine += kTcpServerIdentification;
  const auto start = std::chrono::steady_clock::now();
  std::string line;
  while (true) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    const TSocketResult read =
        connection.ReadLine(line, kMaxLineBytes, std::max<std::int64_t>(0, kAuthTimeoutMs - spent));
    if (!read.Ok()) {
      Log(".DataServer: " + connection.PeerText() +
          " not authenticated: " + SocketResultText(read));
      return false;
    }
    // Lines from a peer that is not the server never authenticate. They are logged and skipped
    // until a read fails or the time runs out.
    if (fromServer && line.starts_with(authLine)) return true;
    Log(".DataServer: line before authentication ignored from " + connection.PeerText() + ": " +
        line);
  }
}

void TQV_TcpReceiver::ServeData(TcpSocket& connection, std::stop_token stop) {
  if (!Authenticate(connection)) return;
  {
    std::lock_guard lock(FLock);
    // One data connection: a newer one from the server takes over.
    if (FDataConnection != nullptr) FDataConnection->Interrupt();
    FDataConnection = &connection;
  }
  FLastReceivedMs = NowMs();
  Log(".DataServer: data connection from " + connection.PeerText());
  if (FIsArchive) {
    // Each archive data connection calls for a GETDATA with the current stamp, started by the next
    // CheckDataTransferInterrupted.
    FGetRequestNeeded = true;
    ReceiveFrames(connection, stop);
  } else {
    ReceiveLines(connection);
  }
  bool serverClosed = false;
  {
    std::lock_guard lock(FLock);
    if (FDataConnection == &connection) {
      FDataConnection = nullptr;
      // The end counts as a server close only if this connection was still current and neither
      // ClosePort nor a stop request caused it.
      serverClosed = !FClosePortRequested && !stop.stop_requested();
    }
  }
  FDataEvent.notify_all();
  if (serverClosed) {
    SetError(QV_Err_ServerDown, "TCP-Server has closed");
    // The empty delivery signals the callback. The stored code and message remain for ErrorCode
    // and ErrorMessage.
    SignalError();
  }
}

void TQV_TcpReceiver::ReceiveLines(TcpSocket& connection) {
  std::string line;
  while (true) {
    const TSocketResult read = connection.ReadLine(line, kMaxLineBytes, kNoDeadline);
    if (read.Status == TSocketStatus::TooLong) {
      LogError(".DataServer: line longer than " + std::to_string(kMaxLineBytes) + " bytes dropped");
      continue;
    }
    if (!read.Ok()) return;
    // Empty lines neither reset the silence clock nor reach the callback.
    if (line.empty()) continue;
    FLastReceivedMs = NowMs();
    DeliverLine(line);
  }
}

void TQV_TcpReceiver::ReceiveFrames(TcpSocket& connection, std::stop_token stop) {
  std::array<std::uint8_t, kStoreRecordHeadBytes> bytes{};
  // Each frame is a fixed-size head followed by head.Length data bytes. No data bytes are read
  // after a transfer-end frame.
  while (connection.ReadExact(bytes, kNoDeadline).Ok()) {
    const TStoreRecordHead head = ReadStoreRecordHead(bytes);
    FLastReceivedMs = NowMs();
    if (IsTransferEndFrame(head)) {
      TransferDelivered();
      continue;
    }
    bool drop = false;
    {
      std::lock_guard lock(FLock);
      // Once a frame starts after FArchiveEnd, it and every later frame are read but dropped, and
      // NextArchiveHour then ends the archive.
      if (head.StartTime > FArchiveEnd) FArchiveEndReached = true;
      drop = FArchiveEndReached;
    }
    if (!ReceiveFrameData(connection, head.Length, drop, stop)) return;
  }
}

// The data in pieces the owner's receive buffer has room for.
bool TQV_TcpReceiver::ReceiveFrameData(TcpSocket& connection, std::uint32_t length, bool drop,
                                       std::stop_token stop) {
  std::vector<std::uint8_t> piece(kArchivePieceBytes);
  std::size_t left = length;
  while (left > 0) {
    // Each read takes the smallest of the bytes left, kArchivePieceBytes and the owner's free
    // space. With 3000 bytes left and 1200 free, the next read takes 1200.
    std::size_t size = std::min(left, kArchivePieceBytes);
    if (!drop && FOwner != nullptr) {
      std::size_t space = FOwner->ReceiveBuffer().AvailableSpace();
      while (space == 0) {
        std::unique_lock lock(FLock);
        // The predicate never holds, so this is a paced wait of kArchivePaceMs that ends early
        // only on a stop request. Free space is then checked again.
        FDataEvent.wait_for(lock, stop, std::chrono::milliseconds(kArchivePaceMs),
                            [] { return false; });
        if (stop.stop_requested()) return false;
        lock.unlock();
        space = FOwner->ReceiveBuffer().AvailableSpace();
      }
      size = std::min(size, space);
    }
    const std::span<std::uint8_t> data(piece.data(), size);
    if (!connection.ReadExact(data, kNoDeadline).Ok()) return false;
    FLastReceivedMs = NowMs();
    left -= size;
    // Dropped data is still read off the socket, so the next frame head stays aligned.
    if (!drop) Deliver(std::string_view(reinterpret_cast<const char*>(data.data()), size));
  }
  return true;
}

void TQV_TcpReceiver::Deliver(std::string_view data) {
  // The empty error signal is not counted, so Recover's comparison of FReceivedCount ignores it.
  if (!data.empty()) ++FReceivedCount;
  std::lock_guard lock(FDeliverLock);
  if (FOnReceived) FOnReceived(data);
}

void TQV_TcpReceiver::SignalError() {
  Deliver({});
}

void TQV_TcpReceiver::DeliverLine(std::string_view line) {
  // With a report mode, lines pass through unchanged. Otherwise they are converted under
  // FDeliverLock, which also guards FConv and FText.
  if (!FReportMode.empty()) return Deliver(line);
  ++FReceivedCount;
  std::lock_guard lock(FDeliverLock);
  ReportLineText(FConv, line, FLogId, FOwner, FText);
  if (FOnReceived && !FText.empty()) FOnReceived(FText);
}

// ---------------------------------------------------------------------------------------------
// Archive transfers

void TQV_TcpReceiver::TransferDelivered() {
  {
    std::lock_guard lock(FLock);
    FTransferDelivered = true;
  }
  FDataEvent.notify_all();
}

// One GETDATA: "OK" once its frames have arrived moves on by an hour; "ERR no archive data"
// skips the hour.
bool TQV_TcpReceiver::ArchiveTransfer(std::stop_token stop) {
  std::string stamp;
  {
    std::lock_guard lock(FLock);
    stamp = FStampString;
    // Reset before the request, so only a transfer-end frame that follows this GETDATA counts.
    FTransferDelivered = false;
  }
  const std::string request = TcpRequestLine(TTcpRequestWord::GetData, DataAddress(), stamp);
  const TExchange exchange = Request(request, stop);
  FLastReceivedMs = NowMs();
  if (exchange.Outcome == TOutcome::Reply && exchange.Reply == kTcpOk) {
    std::unique_lock lock(FLock);
    // The wait ends on the end frame or on the loss of the data connection; it returns false only
    // on a stop request.
    const bool delivered = FDataEvent.wait(
        lock, stop, [this] { return FTransferDelivered || FDataConnection == nullptr; });
    if (!delivered || !FTransferDelivered) {
      // The data connection went: its thread has said why.
      FArchiveFailed = delivered;
      return false;
    }
    lock.unlock();
    NextArchiveHour();
    return true;
  }
  if (exchange.Outcome == TOutcome::Reply && exchange.Reply == kTcpErrNoArchiveData) {
    Log(".GetArchiveData " + stamp + ": no archive data");
    NextArchiveHour();
    return true;
  }
  if (exchange.Outcome == TOutcome::Stopped) return false;
  TakeFailure(exchange, request, "GET-Request timed out",
              "GetArchiveData failed: TCP-Server closed connection");
  std::lock_guard lock(FLock);
  FArchiveFailed = true;
  return false;
}

void TQV_TcpReceiver::NextArchiveHour() {
  std::lock_guard lock(FLock);
  // A start of 10:37 gives a next start of 11:00. The archive is done once that passes FArchiveEnd
  // or a frame beyond it has arrived.
  const TDateTime next = StartOfHour(FArchiveStart) + kOneHour;
  if (FArchiveEndReached || next > FArchiveEnd) {
    FArchiveDone = true;
    return;
  }
  FArchiveStart = next;
  FStampString = ArchiveStamp(next);
  FGetRequestNeeded = true;
}

void TQV_TcpReceiver::StartTransferIfNeeded() {
  if (!FGetRequestNeeded) return;
  // While a request still runs, FGetRequestNeeded stays set, so a later supervision call tries
  // again.
  if (FGetReqThread && !FGetReqThread->Finished()) return;
  FGetRequestNeeded = false;
  FGetReqThread.reset();
  FGetReqThread = std::make_unique<TTCPThread>(
      "", [this](std::stop_token stop) { return ArchiveTransfer(stop); }, FLogId);
}

// ---------------------------------------------------------------------------------------------
// Supervision

bool TQV_TcpReceiver::CheckDataTransferInterrupted() {
  if (!FPortIsOpened) return false;
  if (FIsArchive) {
    // The silence check is skipped while a GETDATA waits to be started.
    if (FGetRequestNeeded) {
      StartTransferIfNeeded();
      return false;
    }
    std::unique_lock lock(FLock);
    // Whoever set FArchiveFailed has already stored the cause.
    if (FArchiveFailed) return true;
    if (FArchiveDone) {
      lock.unlock();
      SetError(QV_Err_EndOfFile, "End of archive data");
      return true;
    }
  }
  if (!FConnected || !IsReceiveTimeExceeded()) return false;
  return Recover();
}

bool TQV_TcpReceiver::TryBaby(std::stop_token stop) {
  const std::string request = TcpRequestLine(TTcpRequestWord::TryBaby, DataAddress());
  const TExchange exchange = Request(request, stop);
  TRequestResults results;
  results.Outcome = exchange.Outcome;
  if (exchange.Outcome == TOutcome::Reply && exchange.Reply == kTcpOk) {
    results.Code = QV_No_Err;
  } else {
    switch (exchange.Outcome) {
      case TOutcome::Reply:
        results.Code = QV_Err_RequestDenied;
        results.Text = "Request " + request + " failed: " + exchange.Reply;
        break;
      case TOutcome::TimedOut:
        results.Code = QV_Err_RequestTimeout;
        results.Text = "Request " + request + " timed out";
        break;
      case TOutcome::Closed:
      case TOutcome::Stopped:
        results.Code = QV_Err_RequestFailed;
        results.Text = "Request " + request + ": TCP-Server closed connection";
        break;
      case TOutcome::ConnectFailed:
        results.Code = QV_Err_ConnectFailed;
        results.Text = ConnectFailureText(exchange.Socket);
        break;
    }
  }
  std::lock_guard lock(FLock);
  FTryResults = results;
  return results.Code == QV_No_Err;
}

bool TQV_TcpReceiver::Recover() {
  if (!FTryReqThread) {
    // The first silence starts a TRYBABY probe on a worker thread. The "Please wait" error is set
    // only when no unanswered rounds are counted yet.
    if (FNoAnswerCounter == 0) {
      SetError(QV_Err_DataTransferInterrupted,
               "TcpReceiver data transfer interrupted. Please wait...");
    }
    // The count at the start lets the later check see whether data arrived while the probe ran.
    FTryStartCount = FReceivedCount;
    FTryReqThread = std::make_unique<TTCPThread>(
        "", [this](std::stop_token stop) { return TryBaby(stop); }, FLogId);
    // Pushing the silence clock forward means the next check comes one silence period later.
    FLastReceivedMs = NowMs();
    return false;
  }
  if (!FTryReqThread->Finished()) {
    FLastReceivedMs = NowMs();
    return false;
  }
  FTryReqThread.reset();
  TRequestResults results;
  {
    std::lock_guard lock(FLock);
    results = FTryResults;
  }
  if (results.Code == QV_No_Err) {
    Log(".Recover: TRYBABY OK, subscription stands");
    FNoAnswerCounter = 0;
    QuitError();
    return false;
  }
  // Without a reply the server is counted as unreachable. Data that arrived in the meantime counts
  // as recovery; otherwise the counter grows, so the third round says "(3)", and after
  // kPleaseWaitRounds rounds the advice changes.
  const bool unreachable = results.Outcome != TOutcome::Reply;
  if (unreachable) {
    if (FReceivedCount != FTryStartCount) {
      QuitError();
      return false;
    }
    ++FNoAnswerCounter;
    SetError(results.Code,
             "TcpReceiver data transfer interrupted (" + std::to_string(FNoAnswerCounter) + "). " +
                 (FNoAnswerCounter <= kPleaseWaitRounds ? "Please wait..."
                                                        : "Please check device and network."));
    FLastReceivedMs = NowMs();
    return true;
  }
  // The server no longer knows the subscription: subscribe anew.
  Log(".Recover: " + results.Text + ", reopening");
  ClosePort();
  if (FIsArchive || !Open()) {
    SetError(QV_Err_ServerDown, "TCP-Server lost, connection closed!");
    return true;
  }
  return false;
}

}  // namespace zyn
