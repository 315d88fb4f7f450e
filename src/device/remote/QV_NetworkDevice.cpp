/*
 * Drives a network measurement module over TCP in both directions. Management requests (CONNECT,
 * DISCONN, commands, BLOCK, TRYBABY, SetPort) each open a socket to the module, send one request
 * and read one reply through Request. A local TcpConnectionServer accepts the data connection the
 * module opens back; ServerExecute reads it, detects whether the peer sends Coldfire blocks or ESP
 * reports, and feeds the payloads into the receive buffer. OpenPort starts the server and then
 * sends CONNECT; ClosePort sends DISCONN and stops the server. CheckDeviceClosed supervises
 * silence with a TRYBABY test thread and a reopen thread. FOpLock serialises opening, closing and
 * commands, while FNetLock, FDataLock, FReceiveLock and FThreadLock guard the sockets, the data
 * connection, stream parsing and the helper threads.
 */
#include "device/remote/QV_NetworkDevice.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <thread>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_TransmitReport.h"
#include "device/remote/QV_EspDelivery.h"
#include "device/remote/QV_MissingDisconnects.h"
#include "platform/OsError.h"
#include "platform/SocketAddress.h"

namespace zyn {

namespace {

using Report = TQV_TransmitReport;

// Size of FReadBuffer, which bounds what one ReadSome on the data connection returns.
constexpr std::size_t kReadBufferBytes = 65536;
// Peer detection drops a byte only once this many are there: a Coldfire header is this long.
constexpr std::size_t kDetectBytes = TQV_CDCBlockHeader::kBytes;
// OpenPortLocked tries CONNECT up to this many times, but only once when ContextTool() is set.
constexpr int kConnectAttempts = 4;
// 20 × 50 ms: WaitForDataConnection waits at most 1000 ms for the module's data connection.
constexpr int kDataConnectionWaits = 20;
constexpr std::int64_t kDataConnectionWaitMs = 50;
constexpr std::int64_t kConnectRetryPauseMs = 100;
constexpr std::int64_t kDisconnectPauseMs = 50;
// ClosePortLocked polls 20 × 10 ms, up to 200 ms, for the data connection to end after a DISCONN.
constexpr int kCloseWaits = 20;
constexpr std::int64_t kCloseWaitMs = 10;
// DeviceWrite and ClosePortLocked resend up to 3 more times after a repeatable result; Reopen
// tries to open up to 4 times.
constexpr int kRepeatCount = 3;
constexpr std::int64_t kCmdRepeatPauseMs = 30;
// These delays are stored with SetDelayNextCmdMs after memory, NVS and block transfers, and
// WaitPendingPause waits them out before the next request.
constexpr std::uint32_t kMemoryAccessPauseMs = 20;
constexpr std::uint32_t kNvsAccessPauseMs = 30;
constexpr std::uint32_t kBlockPauseMs = 20;
// The wait after a reset command before Reopen reconnects: 3000 ms for an ESP and 1000 ms for a
// Coldfire.
constexpr std::int64_t kEspResetWaitMs = 3000;
constexpr std::int64_t kColdfireResetWaitMs = 1000;
constexpr std::size_t kMaxLoggedRequest = 40;
constexpr std::size_t kMaxHexCommand = 10;
// Bits of FErrorFlags. Bit 1 marks a repeated Coldfire block, bit 2 a timeout handled by
// RecoverFromTCPError, and bit 4 a TRYBABY answered OK. DataArrived clears them all.
constexpr std::uint8_t kErrorFlagRepeatedBlock = 0x01;
constexpr std::uint8_t kErrorFlagTimeoutHandling = 0x02;
constexpr std::uint8_t kErrorFlagTryAnswered = 0x04;
// Slots 1 to 4 index the four-byte entries of a CONNECT user table.
constexpr std::uint8_t kMaxModuleUserId = 4;
// Keep-alive on the data connection: the first probe after 10 s idle, then one every 2 s, 3 probes
// in all.
constexpr int kKeepAliveIdleS = 10;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveCount = 3;
// The server accepts two data connections at once, so a new one can reach ServerExecute and
// replace a stale one.
constexpr std::size_t kMaxDataConnections = 2;
// A tools payload of exactly this size answers kCmdConnectedUsers and is re-framed as a report.
constexpr std::uint32_t kPeerUsersTableBytes = 16;
// The 16-bit code placed before the three channel-selection bytes that ColdfireBlock inserts into
// the receive buffer.
constexpr std::uint16_t kCodeChannelSelection = 0x7021;

constexpr std::string_view kInterruptedText =
    "Network device: Data transfer interrupted. Please wait...";
constexpr std::string_view kNoMeasurementText =
    "NetworkDevice does not send measurement data: Please check measurement hardware!";
constexpr std::string_view kLostText = "Network device lost, connection closed!";
constexpr std::string_view kOverflowText = "NetworkDevice: Receive buffer overflow, buffer cleared";
// The log tag of delivered reports, fixed so that no report builds it.
constexpr std::string_view kEspReadTag = "TQV_NetworkDevice.ESPRead";
constexpr std::string_view kLoginFailedText = "Login failed: invalid password";
constexpr std::string_view kReplyTooLongText = "reply too long";
// Sent alone by ContextToolLogin to a Coldfire peer, before the login.
constexpr char kCmdClearBuffer = static_cast<char>(0x80);
constexpr std::string_view kCmdLogin = "\x85\x12";
constexpr std::string_view kCmdToolStart = "\x85\x10";
constexpr std::string_view kCmdToolEnd = "\x85\x11";
constexpr std::string_view kCmdConnectedUsers = "\x85\x42\x01";
constexpr std::string_view kCmdHardFeature = "\x85\x45\x69\x05";

// An index past the end reads as 0, so a short or empty command fails the byte tests below instead
// of reading out of range.
std::uint8_t ByteAt(std::string_view bytes, std::size_t index) {
  return index < bytes.size() ? static_cast<std::uint8_t>(bytes[index]) : 0;
}

bool IsVersionRequest(std::string_view cmd) {
  const std::uint8_t first = ByteAt(cmd, 0);
  return first == 0x01 || first == 0x80 || first == 0x81;
}

bool IsResetCommand(std::string_view cmd) {
  return ByteAt(cmd, 0) == 0x85 && (ByteAt(cmd, 1) == 0x50 || ByteAt(cmd, 1) == 0x51);
}

// Commands that make the module restart its stream: the data until it says so are stale.
bool InterruptsStream(std::string_view cmd) {
  const std::uint8_t first = ByteAt(cmd, 0);
  // The first byte needs its high bit set and must be neither 0x85 nor in 0xBC–0xBF. Example: 0x90
  // qualifies; 0x85 and 0xBD do not.
  return (first & 0x80) != 0 && first != 0x85 && (first < 0xBC || first > 0xBF);
}

bool IsMemoryAccess(std::string_view cmd) {
  const std::uint8_t first = ByteAt(cmd, 0);
  const std::uint8_t second = ByteAt(cmd, 1);
  return (first == 0x85 && (second == 0x23 || second == 0x43)) || first == 0x02 || first == 0x03;
}

bool IsNvsAccess(std::string_view cmd) {
  return ByteAt(cmd, 0) == 0x85 && ByteAt(cmd, 1) == 0x25;
}

// The command as hex, commands of 11 bytes or more cut to their first 10 bytes + "...".
std::string CommandHex(std::string_view cmd) {
  if (cmd.size() > kMaxHexCommand) return HexDump(cmd.substr(0, kMaxHexCommand)) + "...";
  return HexDump(cmd);
}

// Keeps at most 40 bytes and shows each control or non-ASCII byte as '.', for logs and error
// texts.
std::string PrintableRequest(std::string_view request) {
  std::string text(request.substr(0, kMaxLoggedRequest));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '.';
  }
  return text;
}

// Inserts a dot every three digits from the right. Example: 1234567 has 7 digits; a dot goes in at
// 4, giving "1234.567", then at 1, giving "1.234.567".
std::string WithThousandsDots(std::uint32_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ".");
  }
  return digits;
}

// Only QV_Err_RepeatRequest leads to a retry in the loops below.
bool Repeatable(TQV_Result result) {
  return result == QV_Err_RepeatRequest;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

TQV_NetworkDevice::TQV_NetworkDevice(int aLogId, std::string hostName, std::string deviceIP,
                                     bool aDoResetEvent, std::shared_ptr<TQV_Event> aReceiveEvent,
                                     int aMultiId, const Clock& clock, Pinger& pinger)
    : TQV_BaseDevice(aLogId, aMultiId, std::move(aReceiveEvent), aDoResetEvent, clock),
      FPinger(pinger),
      FDeviceHost(std::move(hostName)),
      FDeviceIP(std::move(deviceIP)),
      FReadBuffer(kReadBufferBytes) {
  // Marks the device as remote and uses the module's IP as its device path.
  SetDevType(QV_Remote);
  SetDevicePath(FDeviceIP);
}

// The order matters. FDestroying and the notify end any PauseMs, the interrupts end management
// requests that are blocking, and the helper threads stop before the port is closed. ForceClose
// then drops the server and sockets even when the DISCONN path failed or threw.
TQV_NetworkDevice::~TQV_NetworkDevice() {
  FDestroying = true;
  FPauseWake.notify_all();
  InterruptRequests();
  {
    std::lock_guard lock(FThreadLock);
    for (auto* thread : {&FReopenThread, &FTryThread, &FFeatureThread}) {
      if (*thread) (*thread)->Stop();
    }
    FReopenThread.reset();
    FTryThread.reset();
    FFeatureThread.reset();
  }
  try {
    std::lock_guard op(FOpLock);
    if (!ClosePortLocked()) LogError(FDbgTag + ".Destroy: close failed");
  } catch (const std::exception& error) {
    LogError(FDbgTag + ".Destroy: " + error.what());
  }
  ForceClose();
}

// Only interrupts the sockets; they stay owned by the shared pointers and are closed by Request or
// by whoever holds them.
void TQV_NetworkDevice::InterruptRequests() {
  std::lock_guard lock(FNetLock);
  for (const auto* client : {&FDeviceManagementClient, &FTryRequestClient, &FExtraRequestClient}) {
    if (*client) (*client)->Interrupt();
  }
}

// Ordinary log lines depend on LogActive(); LogError always writes.
void TQV_NetworkDevice::Log(std::string_view text) const {
  if (LogActive()) LoggerLogIt(LogId(), text);
}

void TQV_NetworkDevice::LogError(std::string_view text) const {
  LoggerError(LogId(), text);
}

// Reads FServer under FNetLock; the peer type reads "unknown" until the data stream has been
// recognised.
std::string TQV_NetworkDevice::ToString() const {
  std::string text =
      "QV_Network: Device=" + FDeviceIP + ":" + std::to_string(FDeviceManagementPort);
  {
    std::lock_guard lock(FNetLock);
    if (FServer) {
      text += ", Server=" + (FServerIP.empty() ? std::string("0.0.0.0") : FServerIP) + ":" +
              std::to_string(FServerPort) + ", active=" + (FServer->Running() ? "True" : "False");
    }
  }
  const TQV_PeerType peer = PeerType();
  text += std::string(", PeerType=") + (peer == ptColdfire ? "Coldfire"
                                        : peer == ptESP    ? "ESP"
                                                           : "unknown");
  if (peer == ptESP && !FDeviceHost.empty()) text += ", Host=" + FDeviceHost;
  return text;
}

void TQV_NetworkDevice::SetCryptPassword(std::string_view text) {
  std::lock_guard lock(FNetLock);
  FCryptPassword = std::string(text);
}

// Only applies while the port is 0; once StartServer has stored the bound port, calls have no
// effect.
void TQV_NetworkDevice::SetServerPort(std::uint16_t port) {
  if (FServerPort == 0) FServerPort = port;
}

std::string TQV_NetworkDevice::GetServerIPAndPort() const {
  std::lock_guard lock(FNetLock);
  return (FServerIP.empty() ? std::string("0.0.0.0") : FServerIP) + ":" +
         std::to_string(FServerPort);
}

bool TQV_NetworkDevice::GetServerIsRunning() const {
  std::lock_guard lock(FNetLock);
  return FServer && FServer->Running();
}

// ---------------------------------------------------------------------------------------------
// Requests on the management connection

std::string TQV_NetworkDevice::AddressForm() const {
  // The server address and port as QV_ServerAddressForm encodes them for CONNECT, CMD, BLOCK and
  // TRYBABY requests.
  std::lock_guard lock(FNetLock);
  return QV_ServerAddressForm(FServerIP, FServerPort);
}

// The module's own id for this connection when it has told it, else the slot asked for.
std::uint8_t TQV_NetworkDevice::SlotUserId() const {
  const std::uint8_t assigned = UserID();
  if (assigned != kNoUserId) return assigned;
  // Before the module assigns an id, the id saved from the last connection takes precedence over
  // RegisterID().
  return FOldUserId != kNoUserId ? FOldUserId.load() : RegisterID();
}

// Returns true when the echo was answered, or when ICMP is not permitted (logged once per object).
// Otherwise it stores the error text, which OpenPortLocked adds to its message.
bool TQV_NetworkDevice::PingDevice() {
  const TPingResult result = FPinger.Ping(FDeviceIP, kIcmpEchoTimeoutMs);
  if (result.Status == TPingStatus::NotPermitted) {
    // Nothing can be said without ICMP: the connect decides.
    if (!FPingNotPermittedLogged.exchange(true)) {
      LogError(FDbgTag + ".Ping not permitted, reachability left to the connect: " + result.Error);
    }
    return true;
  }
  if (result.Answered()) return true;
  std::lock_guard lock(FNetLock);
  FPingError = result.Error;
  return false;
}

// Connection-level errnos map to two fixed texts; other failures show the errno and the socket
// result text.
std::string TQV_NetworkDevice::SocketText(const TReply& reply) const {
  switch (MeaningOfErrno(reply.Error)) {
    case TOsErrorMeaning::ConnectionReset:
    case TOsErrorMeaning::ConnectionRefused:
    case TOsErrorMeaning::ConnectTimedOut:
    case TOsErrorMeaning::TimedOut:
      return "No connection to network device";
    case TOsErrorMeaning::NetworkUnreachable:
      return "No connection to network";
    default:
      break;
  }
  if (reply.Status == TSocketStatus::TimedOut) return "No connection to network device";
  return "NetworkDevice.SocketError(" + std::to_string(reply.Error) +
         "): " + QV_SingleLine(SocketResultText({reply.Status, reply.Error}));
}

void TQV_NetworkDevice::SetSocketError(TQV_Result code, const TReply& reply,
                                       std::string_view prefix) {
  SetError(code, std::string(prefix) + SocketText(reply));
}

TQV_NetworkDevice::TReply TQV_NetworkDevice::ReadReply(TcpSocket& socket, TReadMode mode,
                                                       std::int64_t connectMs) {
  TReply reply;
  // Line mode reads one line within FRequestTimeoutMs; any failed read is classified as Empty, and
  // a timeout also clears the text.
  if (mode == TReadMode::Line) {
    const TSocketResult read = socket.ReadLine(reply.Text, kQV_MaxReplyBytes, FRequestTimeoutMs);
    reply.Status = read.Status;
    reply.Error = read.Error;
    if (read.Status == TSocketStatus::TimedOut) reply.Text.clear();
    reply.Word = read.Ok() ? QV_ClassifyReply(reply.Text) : TQV_ReplyWord::Empty;
    return reply;
  }
  // The answer to CONNECT may carry binary user slots: bytes up to the deadline or a whole answer.
  const auto start = std::chrono::steady_clock::now();
  // The time the connect took is added to the CONNECT answer budget. Example: a 40 ms connect
  // allows kConnectReplyMs + 40 ms.
  const std::int64_t limit = kConnectReplyMs + connectMs;
  std::string bytes;
  std::array<std::uint8_t, 256> chunk{};
  // Stops on a complete answer, on the size cap, at the deadline or on a read error.
  while (!QV_ConnectReplyComplete(bytes) && bytes.size() < kQV_MaxReplyBytes) {
    const std::int64_t spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
    if (spent >= limit) break;
    std::size_t got = 0;
    const TSocketResult read = socket.ReadSome(chunk, got, limit - spent);
    if (!read.Ok()) {
      // A timeout is not an error here: whatever bytes arrived are still parsed.
      if (read.Status != TSocketStatus::TimedOut) {
        reply.Status = read.Status;
        reply.Error = read.Error;
      }
      break;
    }
    bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
  }
  // At kQV_MaxReplyBytes it returns TooLong without parsing; Request then turns this into word
  // Other with "reply too long".
  if (bytes.size() >= kQV_MaxReplyBytes) {
    reply.Status = TSocketStatus::TooLong;
    return reply;
  }
  // A module that closes right after answering still counts as Ok when bytes arrived.
  if (reply.Status == TSocketStatus::Closed && !bytes.empty()) reply.Status = TSocketStatus::Ok;
  const TQV_ConnectReply parsed = QV_ParseConnectReply(bytes);
  reply.Text = parsed.Text;
  reply.UserTable = parsed.UserTable;
  reply.Word = parsed.Word;
  return reply;
}

// Connects, sends and reads one reply; the connection is dropped afterwards unless `keepOpen`.
TQV_NetworkDevice::TReply TQV_NetworkDevice::Request(std::shared_ptr<TcpSocket>& client,
                                                     std::string_view request, TReadMode mode,
                                                     bool keepOpen) {
  // Uses a fresh socket for each request. It is published in `client` before connecting, so
  // InterruptRequests can cut off a blocking connect, write or read.
  auto socket = std::make_shared<TcpSocket>();
  std::string local;
  // The routed local address, when found, is used as the source of the connect.
  RoutedLocalAddress(FDeviceIP, local);
  {
    std::lock_guard lock(FNetLock);
    client = socket;
  }
  const auto start = std::chrono::steady_clock::now();
  const TSocketResult connected =
      socket->Connect(FDeviceIP, FDeviceManagementPort, kConnectTimeoutMs, local);
  const std::int64_t connectMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
  TReply reply;
  if (!connected.Ok()) {
    reply.ConnectFailed = true;
    reply.Status = connected.Status;
    reply.Error = connected.Error;
  } else {
    {
      std::lock_guard lock(FNetLock);
      // The first successful connect fixes FServerIP to the local address toward the module,
      // unless StartServer already set it.
      if (FServerIP.empty()) FServerIP = socket->LocalAddress();
    }
    Log(FDbgTag + ".Request " + PrintableRequest(request));
    const TSocketResult written = socket->WriteAll(request, FRequestTimeoutMs);
    if (!written.Ok()) {
      reply.Status = written.Status;
      reply.Error = written.Error;
    } else if (mode != TReadMode::None) {
      reply = ReadReply(*socket, mode, connectMs);
    }
  }
  if (reply.Status == TSocketStatus::TooLong) {
    reply.Word = TQV_ReplyWord::Other;
    reply.Text = std::string(kReplyTooLongText);
  }
  // The socket survives only when asked and the reply status is Ok. The reset is skipped when
  // another request has already replaced `client`.
  if (!keepOpen || reply.Status != TSocketStatus::Ok || reply.ConnectFailed) {
    socket->Close();
    std::lock_guard lock(FNetLock);
    if (client == socket) client.reset();
  }
  return reply;
}

// Re-reads the pending delay after each pause until it is at most 1 ms, and stops early when the
// object is being destroyed.
void TQV_NetworkDevice::WaitPendingPause() {
  std::uint32_t left = GetDelayNextCmdMs();
  // An ESP's 1 ms pause is no pause.
  if (PeerType() == ptESP && left <= 1) return;
  while (left > 1 && !FDestroying) {
    PauseMs(left);
    left = GetDelayNextCmdMs();
  }
}

// Returns true when the full time passed, and false when woken by destruction or a stop request.
bool TQV_NetworkDevice::PauseMs(std::int64_t ms, std::stop_token stop) {
  std::unique_lock lock(FPauseLock);
  return !FPauseWake.wait_for(lock, stop, std::chrono::milliseconds(ms),
                              [this] { return FDestroying.load(); });
}

// Sends CONNECT on the management client and maps the reply word to a result. Only Ok succeeds; it
// also restarts the receive timer and clears the error.
TQV_Result TQV_NetworkDevice::StartData() {
  const std::string request = QV_SessionRequest("CONNECT", SlotUserId(), AddressForm());
  const TReply reply = Request(FDeviceManagementClient, request, TReadMode::ConnectBytes);
  if (reply.ConnectFailed) {
    SetSocketError(QV_Err_ConnectFailed, reply, "");
    return QV_Err_ConnectFailed;
  }
  if (reply.Status == TSocketStatus::Closed) {
    SetError(QV_Err_RequestFailed, "CONNECT-Request failed: TCP-connection closed");
    return QV_Err_RequestFailed;
  }
  const std::string failed = "CONNECT-Request to " + FDeviceIP + " failed: ";
  switch (reply.Word) {
    case TQV_ReplyWord::Ok:
      FLastReceivedMs = DeviceClock().MonotonicMs();
      QuitError();
      return QV_No_Err;
    case TQV_ReplyWord::Empty:
      SetError(QV_Err_RequestTimeout, "CONNECT-Request timed out");
      return QV_Err_RequestTimeout;
    // The slot is already held, so a DISCONN is armed before the next attempt.
    case TQV_ReplyWord::Connected:
      FDeviceDisconnectNeccessary = true;
      SetError(QV_Err_AlreadyConnected, "Already connected");
      return QV_Err_AlreadyConnected;
    // Both ask for a retry, which OpenPortLocked loops on.
    case TQV_ReplyWord::Again:
    case TQV_ReplyWord::Failed:
      SetError(QV_Err_RepeatRequest, "Please repeat CONNECT-Request(" + reply.Text + ")");
      return QV_Err_RepeatRequest;
    // Shows the module's user table when one came, and checks it for a registration this program
    // left behind, which arms a DISCONN with the old port.
    case TQV_ReplyWord::TooManyUsers: {
      std::string text =
          failed + (RegisterID() != kNoUserId
                        ? "UserID " + std::to_string(RegisterID()) + " already in use"
                        : std::string("Too many users"));
      if (!reply.UserTable.empty()) {
        SetUserConnected(reply.UserTable);
        text += ". " + UserConnected();
      }
      TakeMissingDisconnect(reply.UserTable);
      SetError(QV_TooManyUser, QV_SingleLine(text));
      return QV_TooManyUser;
    }
    default:
      SetError(QV_Err_RequestDenied, failed + QV_SingleLine(reply.Text));
      return QV_Err_RequestDenied;
  }
}

// A registration this program left behind in the slot: when the module still shows our address
// there, the next DISCONN cancels it with its old port.
void TQV_NetworkDevice::TakeMissingDisconnect(const std::string& userTable) {
  const std::uint8_t slot = SlotUserId();
  const std::string entry = TQV_MissingDisconnects::Instance().TakeUser(slot);
  // The list entry is taken out even when the checks below reject it. A slot outside 1–4 or a
  // table of the wrong size cannot be matched.
  if (entry.empty() || userTable.size() != kQV_UserTableBytes || slot < 1 ||
      slot > kMaxModuleUserId) {
    return;
  }
  std::string own;
  {
    std::lock_guard lock(FNetLock);
    // The first four bytes of our address form, built with port 0, are compared with the slot's
    // four-byte table entry. Example: slot 2 reads table bytes 4 to 7.
    own = QV_ServerAddressForm(FServerIP, 0).substr(0, 4);
  }
  if (userTable.substr(static_cast<std::size_t>(slot - 1) * 4, 4) != own) return;
  Log(FDbgTag + ".StartData: missing disconnect found " + entry);
  std::lock_guard lock(FNetLock);
  // StopData takes the port from this entry instead of FServerPort.
  FDeviceDisconnectString = entry;
  FDeviceDisconnectNeccessary = true;
}

// Skipped after a reset command. Otherwise it remembers the slot and the current server port
// process-wide, so a later connect can find and DISCONN them.
void TQV_NetworkDevice::RecordMissingDisconnect() {
  if (ResetCmdSent()) return;
  const std::uint8_t user = SlotUserId();
  Log(FDbgTag + ".MissingDisconnect " + TQV_MissingDisconnects::Entry(user, FServerPort));
  TQV_MissingDisconnects::Instance().Add(user, FServerPort);
}

// Does nothing unless a DISCONN is armed or a data connection exists.
TQV_Result TQV_NetworkDevice::StopData() {
  bool connected = false;
  {
    std::lock_guard lock(FDataLock);
    connected = FDeviceDataConnection != nullptr;
  }
  if (!FDeviceDisconnectNeccessary && !connected) return QV_No_Err;
  std::string form;
  {
    std::lock_guard lock(FNetLock);
    std::uint16_t port = FServerPort;
    if (!FDeviceDisconnectString.empty()) {
      // A remembered entry's port overrides FServerPort for this one request; an entry that cannot
      // be parsed falls back to FServerPort.
      port = TQV_MissingDisconnects::PortOf(FDeviceDisconnectString).value_or(port);
      FDeviceDisconnectString.clear();
    }
    form = QV_ServerAddressForm(FServerIP, port);
  }
  const std::uint8_t user = FOldUserId != kNoUserId ? FOldUserId.load() : SlotUserId();
  const std::string request = QV_SessionRequest("DISCONN", user, form);
  // Marks the coming data disconnect as expected, so ServerDisconnect does not record a missing
  // disconnect.
  FDeviceDisconnectRequested = true;
  // A local client: DISCONN does not occupy FDeviceManagementClient, and InterruptRequests does
  // not reach it.
  std::shared_ptr<TcpSocket> client;
  const TReply reply = Request(client, request, TReadMode::Line);
  TQV_Result result = QV_No_Err;
  const std::string shown = PrintableRequest(request);
  if (reply.ConnectFailed) {
    SetSocketError(QV_Err_ConnectFailed, reply, "");
    result = QV_Err_ConnectFailed;
  } else if (reply.Status == TSocketStatus::Closed) {
    SetError(QV_Err_RequestFailed, "DISCONN-Request failed: TCP connection closed");
    result = QV_Err_RequestFailed;
  } else if (reply.Word == TQV_ReplyWord::Ok) {
    result = QV_No_Err;
  } else if (reply.Word == TQV_ReplyWord::Failed || reply.Status == TSocketStatus::TooLong) {
    SetError(QV_Err_RequestDenied, "Request " + shown + " failed: " + reply.Text);
    result = QV_Err_RequestDenied;
  } else if (reply.Word == TQV_ReplyWord::Empty) {
    SetError(QV_Err_RequestTimeout, "Request " + shown + " timed out");
    result = QV_Err_RequestTimeout;
  } else {
    SetError(QV_Err_RepeatRequest, "repeat DISCONN-Request(" + reply.Text + ")");
    result = QV_Err_RepeatRequest;
  }
  // Only a repeat result keeps the DISCONN armed for another try; every other outcome, errors
  // included, disarms it.
  if (!Repeatable(result)) FDeviceDisconnectNeccessary = false;
  return result;
}

TQV_Result TQV_NetworkDevice::SendServerCommand(std::string_view cmd) {
  if (cmd.size() > kQV_MaxCmdBytes) {
    SetError(QV_Err_BadFormat, "CMD too long (" + std::to_string(cmd.size()) + ")");
    return QV_Err_BadFormat;
  }
  // After a failed connect or a timeout, a ping must succeed before the next command is sent.
  if (FPingNeeded && !PingDevice()) {
    SetError(QV_Err_ConnectFailed, "No connection to network device " + FDeviceIP);
    return QV_Err_ConnectFailed;
  }
  FPingNeeded = false;
  WaitPendingPause();
  {
    std::lock_guard lock(FNetLock);
    if (FDeviceManagementClient && FDeviceManagementClient->IsOpen()) {
      SetError(QV_Err_RepeatRequest, "Previous Request is running");
    }
  }
  // The response mode is restored on any failure, so a failed NVS read does not leave crt_ReadNVS
  // set.
  const TCmdResponseType previous = CmdResponse();
  if (PeerType() == ptESP && IsReadNVSCmd(cmd)) SetCmdResponse(crt_ReadNVS);
  const std::string request = QV_CmdRequest(AddressForm(), cmd);
  const TReply reply = Request(FDeviceManagementClient, request, TReadMode::Line);
  if (reply.ConnectFailed) {
    SetCmdResponse(previous);
    SetError(QV_Err_ConnectFailed,
             "Command (" + CommandHex(cmd) + ") failed: " + SocketText(reply));
    FPingNeeded = true;
    return QV_Err_ConnectFailed;
  }
  const std::string shown = PrintableRequest(request);
  TQV_Result result = QV_No_Err;
  if (reply.Word == TQV_ReplyWord::Ok) {
    QuitError();
  } else if (reply.Word == TQV_ReplyWord::Empty) {
    SetError(QV_Err_RequestTimeout, "Request " + shown + " timed out -> PingNeeded");
    FPingNeeded = true;
    result = QV_Err_RequestTimeout;
  } else if (reply.Word == TQV_ReplyWord::Busy || reply.Word == TQV_ReplyWord::Failed) {
    SetError(QV_Err_RepeatRequest, "Command execution denied (busy), please repeat CMD");
    result = QV_Err_RepeatRequest;
  } else {
    SetError(QV_Err_RequestDenied, "Request " + shown + " failed: " + QV_SingleLine(reply.Text));
    result = QV_Err_RequestDenied;
  }
  if (result != QV_No_Err) {
    SetCmdResponse(previous);
    return result;
  }
  // After a successful memory or NVS access, the next request waits 20 or 30 ms through
  // WaitPendingPause.
  if (IsMemoryAccess(cmd)) SetDelayNextCmdMs(kMemoryAccessPauseMs);
  if (IsNvsAccess(cmd)) SetDelayNextCmdMs(kNvsAccessPauseMs);
  if (PeerType() == ptESP) {
    SetLastCommand(cmd);
    SetCmdResponseAfterSend(cmd);
  }
  return QV_No_Err;
}

// Runs on the TRYBABY thread and writes only FTryErrorMessage, not the device error;
// EvaluateTryResult decides what gets reported.
TQV_Result TQV_NetworkDevice::TestDataConnected() {
  if (!PingDevice()) {
    FTryErrorMessage = "No connection to " + FDeviceIP;
    return QV_Err_PingFailed;
  }
  const std::string request = QV_SessionRequest(
      "TRYBABY", FOldUserId != kNoUserId ? FOldUserId.load() : SlotUserId(), AddressForm());
  const TReply reply = Request(FTryRequestClient, request, TReadMode::Line);
  if (reply.ConnectFailed) {
    FTryErrorMessage = SocketText(reply);
    return QV_Err_ConnectFailed;
  }
  if (reply.Status == TSocketStatus::Closed) {
    FTryErrorMessage = "Test Data Connected failed: TCP connection closed";
    return QV_Err_RequestFailed;
  }
  switch (reply.Word) {
    case TQV_ReplyWord::Ok:
      return QV_No_Err;
    case TQV_ReplyWord::Failed:
      // A denied TRYBABY disarms DISCONN, and EvaluateTryResult then reopens.
      FDeviceDisconnectNeccessary = false;
      FTryErrorMessage = "Request TRYBABY failed: " + reply.Text;
      return QV_Err_RequestDenied;
    case TQV_ReplyWord::Empty:
      FTryErrorMessage = "Request TRYBABY timed out";
      return QV_Err_RequestTimeout;
    default:
      FTryErrorMessage = "repeat TRYBABY-Request(" + reply.Text + ")";
      return QV_Err_RepeatRequest;
  }
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool TQV_NetworkDevice::OpenPort(std::string& ErrorMsg) {
  // Holds FOpLock for the whole open and turns any exception into QV_Err_Exception with its text.
  std::lock_guard op(FOpLock);
  try {
    return OpenPortLocked(ErrorMsg);
  } catch (const std::exception& error) {
    SetError(QV_Err_Exception, error.what());
    ErrorMsg = error.what();
    return false;
  }
}

bool TQV_NetworkDevice::OpenPortLocked(std::string& ErrorMsg) {
  // Already open with a running server: nothing to do.
  if (PortIsOpened() && GetServerIsRunning()) return true;
  if (!PingDevice()) {
    std::string pingError;
    {
      std::lock_guard lock(FNetLock);
      pingError = FPingError;
    }
    SetError(QV_Err_ConnectFailed, "No connection to network device " + FDeviceIP +
                                       (pingError.empty() ? "" : ": " + pingError));
    ErrorMsg = ErrorMessage();
    return false;
  }
  // The id the module gave the last connection names the slot a stale registration holds.
  if (FOldUserId == kNoUserId) FOldUserId = UserID();
  // Per-connection values are reset. The receive state is cleared under FReceiveLock, so a partial
  // block from the last connection is not joined to new data.
  SetCFUserID(kNoUserId);
  SetCFBufferAmount(0);
  SetQDMChannelCount(0);
  {
    std::lock_guard receive(FReceiveLock);
    FremainingData.clear();
    FCdcStream.Clear();
    FEspStream.Clear();
    FLastCDCBlockString.clear();
  }
  TQV_Result result = StartServer();
  if (result != QV_No_Err) {
    ErrorMsg = ErrorMessage();
    return false;
  }
  // Only one attempt when ContextTool() is set.
  const int attempts = ContextTool() ? 1 : kConnectAttempts;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1) PauseMs(kConnectRetryPauseMs);
    result = ConnectAttempt();
    if (result == QV_No_Err) break;
    // A failed attempt that armed a DISCONN sends it before retrying. The attempt's error is saved
    // and restored, so StopData's own error does not hide it. TooManyUser and AlreadyConnected
    // become repeatable on attempts 1 and 2.
    if (FDeviceDisconnectNeccessary) {
      const TQV_Result connectResult = result;
      const std::string text = ErrorMessage();
      PauseMs(kDisconnectPauseMs);
      StopData();
      SetError(connectResult, text);
      if ((connectResult == QV_TooManyUser || connectResult == QV_Err_AlreadyConnected) &&
          attempt < kRepeatCount) {
        result = QV_Err_RepeatRequest;
      }
    }
    // Any result that is not repeatable, success included, ends the loop.
    if (!Repeatable(result)) break;
  }
  if (result == QV_No_Err && ContextTool()) result = ContextToolLogin();
  // On failure the server is stopped. A result still repeatable after the last attempt is reported
  // as a denied connect.
  if (result != QV_No_Err) {
    const std::string text = ErrorMessage();
    StopServer();
    SetError(result, Repeatable(result)
                         ? "Connect to " + FDeviceIP + " failed - command execution denied"
                         : text);
    ErrorMsg = ErrorMessage();
    return false;
  }
  // The stale slot id is used up once a connection succeeds.
  FOldUserId = kNoUserId;
  QuitError();
  Log(FDbgTag + ".OpenPort ok " + FDeviceIP);
  FOpenTicks = DeviceClock().MonotonicMs();
  FLastReceivedMs = DeviceClock().MonotonicMs();
  return true;
}

// Clears the expected-disconnect mark, so a later drop of this connection counts as unexpected.
// CONNECT must succeed, and the module must then open the data connection within 1000 ms.
TQV_Result TQV_NetworkDevice::ConnectAttempt() {
  FDeviceDisconnectRequested = false;
  const TQV_Result result = StartData();
  if (result != QV_No_Err) return result;
  if (!WaitForDataConnection()) {
    SetError(QV_Err_RequestFailed,
             "No Data connection to " + FDeviceIP + ". Please check firewall settings");
    FDeviceDisconnectNeccessary = true;
    return QV_Err_RequestFailed;
  }
  SetPortIsOpened(true);
  return QV_No_Err;
}

// Returns false on timeout or on destruction without a connection; the pointer is checked again
// after the wait.
bool TQV_NetworkDevice::WaitForDataConnection() {
  std::unique_lock lock(FDataLock);
  return FDataArrived.wait_for(
             lock, std::chrono::milliseconds(kDataConnectionWaits * kDataConnectionWaitMs),
             [this] { return FDeviceDataConnection != nullptr || FDestroying; }) &&
         FDeviceDataConnection != nullptr;
}

// The result of the clear-buffer command is ignored. A login is sent only when a password is set,
// and a denied login gets a fixed text.
TQV_Result TQV_NetworkDevice::ContextToolLogin() {
  if (PeerType() == ptColdfire) SendServerCommand(std::string(1, kCmdClearBuffer));
  std::string password;
  {
    std::lock_guard lock(FNetLock);
    password = FCryptPassword;
  }
  if (!password.empty()) {
    const TQV_Result login = SendServerCommand(std::string(kCmdLogin) + password);
    if (login != QV_No_Err) {
      if (login == QV_Err_RequestDenied) SetError(login, kLoginFailedText);
      return login;
    }
  }
  return SendServerCommand(kCmdToolStart);
}

TQV_Result TQV_NetworkDevice::StartServer() {
  // A server left by a lost connection goes first; its threads are joined outside every lock.
  StopServer();
  std::string local;
  // Binds to the address routed toward the module, or to an empty address when the lookup fails.
  if (!RoutedLocalAddress(FDeviceIP, local)) local.clear();
  auto server = std::make_unique<TcpConnectionServer>(
      [this](TcpSocket& connection, std::stop_token stop) { ServerExecute(connection, stop); },
      kMaxDataConnections,
      [this](std::string_view text) { LogError(FDbgTag + ".Server " + std::string(text)); });
  const std::string module = FDeviceIP;
  // Only connections from the module's IP reach ServerExecute.
  server->SetPeerFilter([module](std::string_view peer) { return peer == module; });
  const TSocketResult started = server->Start(local, FServerPort);
  if (!started.Ok()) {
    SetError(QV_Err_StartServerFailed, "Data server " + local + ":" + std::to_string(FServerPort) +
                                           " failed: " + SocketResultText(started));
    return QV_Err_StartServerFailed;
  }
  // With port 0 the system picks one; that port is kept for later opens, and FSystemServerPort
  // records that it was system-chosen.
  if (FServerPort == 0) FSystemServerPort = true;
  FServerPort = server->Port();
  std::lock_guard lock(FNetLock);
  FServerIP = local;
  FServer = std::move(server);
  return QV_No_Err;
}

// Takes the server out under FNetLock and stops it outside the lock. Setting
// FDeviceDisconnectRequested first keeps the resulting disconnect from counting as a drop by the
// module.
void TQV_NetworkDevice::StopServer() {
  std::unique_ptr<TcpConnectionServer> server;
  {
    std::lock_guard lock(FNetLock);
    server = std::move(FServer);
  }
  if (!server) return;
  FDeviceDisconnectRequested = true;
  server->Stop();
}

bool TQV_NetworkDevice::ClosePort() {
  std::lock_guard op(FOpLock);
  try {
    return ClosePortLocked();
  } catch (const std::exception& error) {
    LogError(FDbgTag + ".ClosePort: " + error.what());
    return false;
  }
}

// Nothing open means success. When the module does not answer a ping, no DISCONN is tried: the
// registration is remembered, everything is torn down locally, and the result is false.
bool TQV_NetworkDevice::ClosePortLocked() {
  bool serverUp = false;
  {
    std::lock_guard lock(FNetLock);
    serverUp = FServer != nullptr;
  }
  if (!serverUp && !PortIsOpened()) return true;
  if (!PingDevice()) {
    RecordMissingDisconnect();
    FDeviceDisconnectRequested = true;
    StopServer();
    SetPortIsOpened(false);
    return false;
  }
  SetCmdResponse(crt_none);
  // The tool-end command goes before DISCONN; a forced close arms DISCONN even without a data
  // connection.
  if (ContextTool()) SendServerCommand(kCmdToolEnd);
  if (ForcedClose()) FDeviceDisconnectNeccessary = true;
  TQV_Result result = StopData();
  // Up to 3 repeats of a repeatable DISCONN.
  for (int repeat = 0; repeat < kRepeatCount && Repeatable(result); ++repeat) result = StopData();
  if (result == QV_No_Err) {
    // After a successful DISCONN, waits up to 200 ms for the module to drop the data connection
    // before the server stops.
    for (int wait = 0; wait < kCloseWaits; ++wait) {
      {
        std::lock_guard lock(FDataLock);
        if (FDeviceDataConnection == nullptr) break;
      }
      PauseMs(kCloseWaitMs);
    }
  }
  StopServer();
  SetPortIsOpened(false);
  return result == QV_No_Err;
}

void TQV_NetworkDevice::CloseDataConnection() {
  FDeviceDisconnectRequested = true;
  StopServer();
}

// Tears down without any DISCONN, disarms it, and leaves the receive state as it is.
void TQV_NetworkDevice::ForceClose() {
  FDeviceDisconnectRequested = true;
  InterruptRequests();
  StopServer();
  {
    std::lock_guard lock(FNetLock);
    FDeviceManagementClient.reset();
  }
  FDeviceDisconnectNeccessary = false;
  SetPortIsOpened(false);
}

// ---------------------------------------------------------------------------------------------
// Commands and block transfers

bool TQV_NetworkDevice::DeviceWrite(std::string_view Data) {
  // Refused while a reopen runs, and checked before FOpLock, which the reopen thread holds.
  if (FRecovering) {
    SetError(QV_Err_RepeatRequest, "Previous Request is running");
    return false;
  }
  std::lock_guard op(FOpLock);
  // Only the first command after an ESP is detected is checked; if it is a version request, it
  // returns true without sending.
  if (PeerType() == ptESP && FFirstCommand.exchange(false) && IsVersionRequest(Data)) {
    return true;
  }
  if (Data == kCmdConnectedUsers) FFlags.ReadConnectedUsers = true;
  const bool interrupts = InterruptsStream(Data);
  const bool ignoredBefore = FFlags.IgnoreData;
  // Data is ignored while a command that restarts the stream is sent. On failure the previous flag
  // returns; on success the buffer is cleared, and data stays ignored until the stream handling
  // clears the flag (ColdfireBlock does so on a cleared-buffer header).
  if (interrupts) FFlags.IgnoreData = true;
  TQV_Result result = SendServerCommand(Data);
  for (int repeat = 0; repeat < kRepeatCount && Repeatable(result); ++repeat) {
    PauseMs(kCmdRepeatPauseMs);
    result = SendServerCommand(Data);
  }
  if (interrupts) {
    if (result != QV_No_Err) {
      FFlags.IgnoreData = ignoredBefore;
    } else {
      ReceiveBuffer().Clear();
    }
  }
  // Remembered so that recovery treats the next silence as a reset.
  if (result == QV_No_Err && IsResetCommand(Data)) SetResetCmdSent(true);
  if (result == QV_Err_RequestDenied && Data.starts_with(kCmdLogin)) {
    SetError(QV_Err_RequestDenied, kLoginFailedText);
  }
  return result == QV_No_Err;
}

// Without replyWanted no reply is read; only a failed connect or a closed connection is reported
// as failure.
bool TQV_NetworkDevice::SendServerCmdSetPort(std::uint8_t value, bool replyWanted) {
  std::lock_guard op(FOpLock);
  const std::string request = QV_SetPortRequest(value, replyWanted);
  const TReply reply =
      Request(FDeviceManagementClient, request, replyWanted ? TReadMode::Line : TReadMode::None);
  const std::string shown = PrintableRequest(request);
  if (reply.ConnectFailed) {
    SetSocketError(QV_Err_ConnectFailed, reply, "");
    return false;
  }
  if (reply.Status == TSocketStatus::Closed) {
    SetError(QV_Err_RequestFailed, "Send Command SetPort failed: TCP connection closed");
    return false;
  }
  if (!replyWanted || reply.Word == TQV_ReplyWord::Ok) return true;
  if (reply.Word == TQV_ReplyWord::Empty) {
    SetError(QV_Err_RequestTimeout, "Request " + shown + " timed out");
  } else {
    SetError(QV_Err_RequestDenied, "Request " + shown + " failed: " + QV_SingleLine(reply.Text));
  }
  return false;
}

// Sends the BLOCK request and keeps its socket in FDeviceManagementClient. The order is Start, any
// number of BlockTransferContinue calls, then BlockTransferStop, which reads the final reply. Any
// failure here closes and drops the socket.
bool TQV_NetworkDevice::BlockTransferStart(std::uint32_t length, std::uint32_t target,
                                           bool encrypted) {
  if (length > kQV_MaxBlockBytes) {
    SetError(QV_Err_BadFormat, "BLOCK too large (" + WithThousandsDots(length) + ")");
    return false;
  }
  std::lock_guard op(FOpLock);
  WaitPendingPause();
  const std::string request = QV_BlockRequest(encrypted, AddressForm(), length, target);
  const TReply reply = Request(FDeviceManagementClient, request, TReadMode::Line, true);
  const std::string shown = PrintableRequest(request);
  bool ok = false;
  if (reply.ConnectFailed) {
    SetSocketError(QV_Err_ConnectFailed, reply, "");
  } else if (reply.Word == TQV_ReplyWord::Ok) {
    ok = true;
    // FBlockSum counts the payload bytes written since this start.
    FBlockSum = 0;
    SetDelayNextCmdMs(kBlockPauseMs);
  } else if (reply.Word == TQV_ReplyWord::Busy || reply.Word == TQV_ReplyWord::Failed) {
    SetError(QV_Err_RepeatRequest, "Block execution denied (busy), please repeat BLOCK");
  } else if (reply.Word == TQV_ReplyWord::Empty) {
    SetError(QV_Err_RequestTimeout, "Request " + shown + " timed out");
  } else {
    SetError(QV_Err_RequestDenied, "Request " + shown + " failed: " + QV_SingleLine(reply.Text));
  }
  if (!ok) {
    std::lock_guard lock(FNetLock);
    if (FDeviceManagementClient) FDeviceManagementClient->Close();
    FDeviceManagementClient.reset();
  }
  return ok;
}

bool TQV_NetworkDevice::BlockTransferContinue(std::string_view data) {
  std::lock_guard op(FOpLock);
  std::shared_ptr<TcpSocket> client;
  {
    std::lock_guard lock(FNetLock);
    client = FDeviceManagementClient;
  }
  // Without an open BLOCK socket, nothing can be continued.
  if (!client || !client->IsOpen()) {
    SetError(QV_Err_BadFormat, "Can not continue block transfer: not connected to device");
    return false;
  }
  const TSocketResult written = client->WriteAll(data, FRequestTimeoutMs);
  if (!written.Ok()) {
    SetError(QV_Err_RequestFailed, "BlockTransferContinue failed: Peer closed TCP connection");
    return false;
  }
  FBlockSum += static_cast<std::uint32_t>(data.size());
  // Each chunk re-arms the 20 ms delay for the next command.
  SetDelayNextCmdMs(kBlockPauseMs);
  return true;
}

// Takes ownership of the BLOCK socket, reads the module's final reply line and closes it. Clearing
// the delay first lets the next command go out without waiting.
bool TQV_NetworkDevice::BlockTransferStop() {
  std::lock_guard op(FOpLock);
  SetDelayNextCmdMs(0);
  std::shared_ptr<TcpSocket> client;
  {
    std::lock_guard lock(FNetLock);
    client = std::move(FDeviceManagementClient);
  }
  if (!client || !client->IsOpen()) {
    SetError(QV_Err_RequestFailed, "Blocktransfer unexpected closed connection");
    return false;
  }
  const TReply reply = ReadReply(*client, TReadMode::Line, 0);
  client->Close();
  if (reply.Status == TSocketStatus::Closed || reply.Status == TSocketStatus::Failed) {
    SetError(QV_Err_RequestFailed, "Blocktransfer unexpected closed connection");
    return false;
  }
  if (reply.Word == TQV_ReplyWord::Ok) return true;
  if (reply.Word == TQV_ReplyWord::Empty) {
    SetError(QV_Err_RequestTimeout, "Blocktransfer timed out");
  } else {
    SetError(QV_Err_RequestDenied,
             "Blocktransfer denied: " + QV_SingleLine(reply.Status == TSocketStatus::TooLong
                                                          ? std::string(kReplyTooLongText)
                                                          : reply.Text));
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The data connection

void TQV_NetworkDevice::ServerExecute(TcpSocket& connection, std::stop_token stop) {
  // Runs on a server thread for each accepted connection. A newer connection interrupts the older
  // one and takes over. The generation number keeps the older thread's exit from clearing the
  // newer pointer.
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(FDataLock);
    if (FDeviceDataConnection != nullptr) {
      Log(FDbgTag + ".ServerConnect: second data connection replaces the first");
      FDeviceDataConnection->Interrupt();
    }
    FDeviceDataConnection = &connection;
    generation = ++FDataGeneration;
  }
  connection.SetKeepAlive(kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveCount);
  // Wakes WaitForDataConnection.
  FDataArrived.notify_all();
  Log(FDbgTag + ".ServerConnect " + connection.PeerText());
  while (!stop.stop_requested()) {
    // FReceiveLock is held through each read and parse, so ReceiveData and ForceCloseLocked never
    // see the stream state mid-parse.
    std::lock_guard receive(FReceiveLock);
    std::size_t got = 0;
    const TSocketResult read = connection.ReadSome(FReadBuffer, got, kDataConnectionReadMs);
    // Read timeouts only re-check the stop token.
    if (read.Status == TSocketStatus::TimedOut) continue;
    if (!read.Ok()) {
      // Only a socket failure is reported; an orderly close or an interrupt just ends the loop.
      if (read.Status == TSocketStatus::Failed) {
        SetError(QV_Err_ReceiveServerFailed,
                 "NetworkDevice.ServerExecute.SocketException: " + SocketResultText(read));
      }
      break;
    }
    // A parse exception is logged and the connection stays up.
    try {
      ProcessReceived(std::string_view(reinterpret_cast<const char*>(FReadBuffer.data()), got));
    } catch (const std::exception& error) {
      LogError(FDbgTag + ".ServerExecute: " + error.what());
    }
  }
  ServerDisconnect(generation);
}

// An outdated generation or an expected disconnect stops here. Only an unexpected drop of the
// current connection records a missing disconnect and marks the port closed.
void TQV_NetworkDevice::ServerDisconnect(std::uint64_t generation) {
  bool current = false;
  {
    std::lock_guard lock(FDataLock);
    current = generation == FDataGeneration;
    if (current) FDeviceDataConnection = nullptr;
  }
  FDataArrived.notify_all();
  if (!current || FDeviceDisconnectRequested) return;
  // The module dropped the connection on its own; its registration may outlive it. The server is
  // stopped by the next open or close: this thread belongs to it.
  LogError(FDbgTag + ".ServerDisconnect: data connection closed by the module");
  RecordMissingDisconnect();
  SetError(QV_Err_Disconnected, "Network device " + FDeviceIP + ": data connection closed");
  SetPortIsOpened(false);
}

// Feeds bytes through the same parsing as the data thread, under the same lock.
void TQV_NetworkDevice::ReceiveData(std::string_view bytes) {
  std::lock_guard receive(FReceiveLock);
  ProcessReceived(bytes);
}

void TQV_NetworkDevice::ProcessReceived(std::string_view bytes) {
  if (bytes.empty()) return;
  // Until the peer type is known, bytes pile up in FremainingData; after detection the buffered
  // bytes, including these, go to the matching stream.
  if (PeerType() == ptUnknown) {
    FremainingData.append(bytes);
    if (!DetectPeer()) return;
    bytes = FremainingData;
  }
  if (PeerType() == ptColdfire) {
    FCdcStream.Append(bytes);
    FremainingData.clear();
    ProcessColdfire();
  } else {
    FEspStream.Append(bytes);
    FremainingData.clear();
    ProcessEsp();
  }
}

// Slides forward one byte at a time until a valid Coldfire block or an ESP report start is found.
// With fewer than kDetectBytes left, it waits for more. Example: three junk bytes before a valid
// header are dropped in three passes.
bool TQV_NetworkDevice::DetectPeer() {
  while (FremainingData.size() >= kDetectBytes) {
    if (QV_CutCDCBlock(FremainingData).Status != TQV_CDCCutStatus::Invalid) {
      AssignPeerType(ptColdfire);
      Log(FDbgTag + ".ServerExecute: Coldfire detected");
      return true;
    }
    if (FremainingData.starts_with(Report::kMagic) && Report::IsValidStart(FremainingData)) {
      AssignPeerType(ptESP);
      FFirstCommand = true;
      ReceiveBuffer().SetNoEOL();
      Log(FDbgTag + ".ServerExecute: ESP detected");
      // A detected ESP starts the hard-feature query on its own thread.
      StartHardFeatureQuery();
      return true;
    }
    FremainingData.erase(0, 1);
  }
  return false;
}

void TQV_NetworkDevice::ProcessColdfire() {
  while (true) {
    const TQV_CdcStep step = FCdcStream.Next();
    if (step.Kind == TQV_CdcStepKind::NeedMore) return;
    // A bad block's bytes are dropped, and parsing continues with what follows.
    if (step.Kind == TQV_CdcStepKind::Invalid) {
      Log(FDbgTag + ".ReadCDCBlock bad block, " + std::to_string(step.Dropped.size()) +
          " bytes dropped");
      continue;
    }
    ColdfireBlock(step.Cut);
  }
}

// True when the block fits the position before a reconnect.
bool TQV_NetworkDevice::ColdfireReconnectCheck(const TQV_CDCBlockHeader& header) {
  // Only the first header with a repeat address after a reconnect decides. Exactly last +
  // ByteCount continues and ends the check. The same address as before is a repeat: it is dropped
  // and the check stays active. Anything else is a gap: data loss is reported and the buffer is
  // cleared. Example: last 1000 with ByteCount 200 means 1200 continues, 1000 is dropped and 1400
  // reports loss.
  if (!FisReconnected && !FisRequestedReconnect) return true;
  if (!header.HasRepeatAddress()) return true;
  const std::uint32_t last = PeerRepeatAddr();
  const std::uint32_t found = header.RepeatAddress();
  if (found == last + header.ByteCount) {
    FisReconnected = false;
    FisRequestedReconnect = false;
    return true;
  }
  if (found == last) return false;
  FisReconnected = false;
  FisRequestedReconnect = false;
  SetError(QV_Err_Reconnected, header.DeviceRestarted() ? "Data lost! Device restarted"
                                                        : "Data lost! Data transfer restarted");
  ReceiveBuffer().Clear();
  return true;
}

void TQV_NetworkDevice::ColdfireBlock(const TQV_CDCBlockCut& cut) {
  const TQV_CDCBlockHeader& header = cut.Header;
  const std::uint8_t user = header.UserId();
  // Headers without a user leave the known user id unchanged.
  if (user != TQV_CDCBlockHeader::kNoUser) SetCFUserID(user);
  SetCFBufferAmount(header.DeviceBacklog());
  if (!ColdfireReconnectCheck(header)) {
    Log(FDbgTag + ".ReadCDCBlock repeated block after reconnect dropped");
    return;
  }
  if (header.HasRepeatAddress()) SetPeerRepeatAddr(header.RepeatAddress());
  if (header.DeviceClearedBuffer()) {
    ReceiveBuffer().Clear();
    FFlags.IgnoreData = false;
  }
  // The three low bytes of the selection follow the 16-bit code, high byte first, and are then
  // framed and inserted. Example: 0x010203 appends 01 02 03.
  if (header.HasChannelSelection()) {
    std::string selection = BigEndianBytes16(kCodeChannelSelection);
    const std::uint32_t channels = header.ChannelSelection();
    for (int shift = 16; shift >= 0; shift -= 8) {
      selection.push_back(static_cast<char>(channels >> shift));
    }
    QV_BuildFrame(selection, TQV_FrameForm::UsbCdc, FFrame);
    ReceiveBuffer().InsertAnsiString(FFrame);
  }
  const std::string text = header.LogLine();
  // A header whose log line equals the previous one counts as a repeat: it is flagged and its
  // payload is dropped.
  if (text == FLastCDCBlockString) {
    FErrorFlags |= kErrorFlagRepeatedBlock;
    return;
  }
  FLastCDCBlockString = text;
  const std::string_view payload = cut.Payload;
  if (payload.empty()) return;
  if (header.IsToolsData()) {
    ToolsBuffer().WriteAnsiString(payload);
    // Applies only while a connected-users query is pending and the payload is exactly 16 bytes.
    if (FFlags.ReadConnectedUsers && payload.size() == kPeerUsersTableBytes) {
      FFlags.ReadConnectedUsers = false;
      std::string report = BigEndianBytes16(Report::kCodeConnectedUsers);
      report.append(payload);
      QV_BuildFrame(report, TQV_FrameForm::UsbCdc, FFrame);
      WriteReceived(FFrame);
    }
  } else if (!FFlags.IgnoreData) {
    WriteReceived(payload);
    SaveBinaryData(payload);
    // Time stamps are checked only while the start state is still unknown.
    if (DeviceStartState() == ds_unknown) CheckTimeStampBytes(payload);
  }
  DataArrived();
}

// Skipped runs are logged only when they are format errors; a complete run that Report::FromBytes
// rejects is dropped silently.
void TQV_NetworkDevice::ProcessEsp() {
  while (true) {
    const TQV_EspStep step = FEspStream.Next();
    if (step.Kind == TQV_EspStepKind::NeedMore) return;
    if (step.Kind == TQV_EspStepKind::Skipped) {
      if (step.FormatError) {
        Log(FDbgTag + ".ESPRead " + std::to_string(step.Bytes.size()) + " bytes dropped");
      }
      continue;
    }
    const std::optional<Report> report = Report::FromBytes(step.Bytes);
    if (report) EspReport(*report);
  }
}

void TQV_NetworkDevice::EspReport(const Report& report) {
  QV_DeliverEspReport(*this, report, FFlags, FFrame, kEspReadTag, kOverflowText);
  DataArrived();
}

void TQV_NetworkDevice::WriteReceived(std::string_view bytes) {
  QV_WriteReceived(*this, bytes, kOverflowText);
}

// Any incoming data clears the error flags and restarts the silence timer. When recovery had
// counted failures, those are reset too, and only an interrupted-transfer error is withdrawn.
void TQV_NetworkDevice::DataArrived() {
  FErrorFlags = 0;
  FLastReceivedMs = DeviceClock().MonotonicMs();
  if (FNoAnswerCounter != 0 || FRecoveryFailed) {
    FNoAnswerCounter = 0;
    FRecoveryFailed = false;
    const TQV_Result code = ErrorCode();
    if (code == QV_Err_DataTransferInterrupted) QuitError();
  }
}

// Runs one query thread at a time, and a finished one is replaced. It uses FExtraRequestClient, so
// InterruptRequests reaches it. On failure the response mode is restored.
void TQV_NetworkDevice::StartHardFeatureQuery() {
  FFlags.HardFeatureRequested = true;
  std::lock_guard lock(FThreadLock);
  if (FFeatureThread && !FFeatureThread->Finished()) return;
  FFeatureThread = std::make_unique<TTCPThread>(
      "(ReadHardFeature)",
      [this](std::stop_token) {
        const TCmdResponseType previous = CmdResponse();
        SetCmdResponse(crt_ReadNVS);
        const TReply reply = Request(
            FExtraRequestClient, QV_CmdRequest(AddressForm(), kCmdHardFeature), TReadMode::Line);
        if (reply.Word != TQV_ReplyWord::Ok) SetCmdResponse(previous);
        return reply.Word == TQV_ReplyWord::Ok;
      },
      LogId());
}

// ---------------------------------------------------------------------------------------------
// Supervision and recovery

bool TQV_NetworkDevice::ReadInto(std::span<std::uint8_t> out) {
  // A Coldfire connection open longer than kDayReconnectMs is reopened in order: DISCONN first,
  // then a reconnect.
  const bool read = TQV_BaseDevice::ReadInto(out);
  if (PeerType() == ptColdfire && PortIsOpened() && !FRecovering &&
      DeviceClock().MonotonicMs() - FOpenTicks > kDayReconnectMs) {
    Log(FDbgTag + ".CheckReconnect: more than one day elapsed");
    StartReopen(true);
  }
  return read;
}

// Polled supervision that does nothing for tool contexts, during recovery or without a server.
// After kReceiveSupervisionMs of silence it reports a hardware fault when ReceivedSec() is 0, and
// otherwise starts recovery.
void TQV_NetworkDevice::CheckDeviceClosed() {
  JoinFinishedRequests();
  if (ContextTool() || FRecovering) return;
  {
    std::lock_guard lock(FNetLock);
    if (!FServer) return;
  }
  if (DeviceClock().MonotonicMs() - FLastReceivedMs <= kReceiveSupervisionMs) return;
  if (ReceivedSec() == 0) {
    SetError(QV_HardwareFault, kNoMeasurementText);
    return;
  }
  RecoverFromTCPError();
}

void TQV_NetworkDevice::RecoverFromTCPError() {
  // After a reset command, the first silence only reports the reset; the next one reopens.
  if (ResetCmdSent()) {
    if (ErrorCode() != QV_Err_DeviceResetted) {
      SetError(QV_Err_DeviceResetted, "Device Resetted");
      return;
    }
    StartReopen(false);
    return;
  }
  FErrorFlags |= kErrorFlagTimeoutHandling;
  bool connected = false;
  {
    std::lock_guard lock(FDataLock);
    connected = FDeviceDataConnection != nullptr;
  }
  // Without a data connection, it reopens at once.
  if (!connected) {
    StartReopen(false);
    return;
  }
  // Cleared starts a TRYBABY test and gives it a fresh silence period, Running keeps waiting, and
  // Finished evaluates the result.
  switch (FTryState.load()) {
    case TTryState::Cleared:
      if (!FRecoveryFailed) SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
      StartTryBaby();
      FLastReceivedMs = DeviceClock().MonotonicMs();
      return;
    case TTryState::Running:
      FLastReceivedMs = DeviceClock().MonotonicMs();
      return;
    case TTryState::Finished:
      EvaluateTryResult();
      return;
  }
}

// The state is set before the thread exists, so a fast thread's Finished cannot be overwritten
// with Running.
void TQV_NetworkDevice::StartTryBaby() {
  FTryState = TTryState::Running;
  std::lock_guard lock(FThreadLock);
  FTryThread = std::make_unique<TTCPThread>(
      "",
      [this](std::stop_token) {
        const TQV_Result result = TestDataConnected();
        FTryErrorCode = result;
        FTryState = TTryState::Finished;
        return result == QV_No_Err;
      },
      LogId());
}

void TQV_NetworkDevice::EvaluateTryResult() {
  const TQV_Result result = FTryErrorCode;
  // The reader takes the finished result: the next test may start.
  FTryState = TTryState::Cleared;
  if (result == QV_No_Err) {
    // FErrorFlags ≤ 3 means bit 4 is not set yet, so the first OK answer clears the error. An OK
    // while bit 4 is still set, with no data since the last OK, leads to a reopen.
    if (FErrorFlags <= 3) {
      FErrorFlags |= kErrorFlagTryAnswered;
      FNoAnswerCounter = 0;
      QuitError();
      FLastReceivedMs = DeviceClock().MonotonicMs();
      return;
    }
    StartReopen(false);
    return;
  }
  if (result == QV_Err_RequestDenied) {
    StartReopen(false);
    return;
  }
  // A failed test is forgiven when data arrived in the meantime, since DataArrived clears the
  // timeout bit.
  if (DeviceClock().MonotonicMs() - FLastReceivedMs <= kReceiveSupervisionMs &&
      (FErrorFlags & kErrorFlagTimeoutHandling) == 0) {
    QuitError();
    return;
  }
  // Counts consecutive failures; from the fourth, the text asks to check the device and network.
  const std::uint32_t count = ++FNoAnswerCounter;
  FRecoveryFailed = true;
  SetError(result, FTryErrorMessage + " Network device: Data transfer interrupted (" +
                       std::to_string(count) + "). " +
                       (count <= 3 ? "Please wait..." : "Please check device and network."));
  FLastReceivedMs = DeviceClock().MonotonicMs();
}

// FRecovering allows one reopen at a time until Reopen clears it. The previous reopen thread is
// joined under FThreadLock before a new one replaces it.
void TQV_NetworkDevice::StartReopen(bool scheduled) {
  if (FRecovering.exchange(true)) return;
  std::lock_guard lock(FThreadLock);
  if (FReopenThread) FReopenThread->Join();
  FReopenThread = std::make_unique<TTCPThread>(
      "", [this, scheduled](std::stop_token stop) { return Reopen(stop, scheduled); }, LogId());
}

// Runs on the reopen thread under FOpLock. It saves the current slot id as the stale one for the
// next CONNECT, then closes: with DISCONN when scheduled, otherwise locally. After a reset it
// waits, then tries OpenPortLocked up to 4 times while the error stays repeatable.
bool TQV_NetworkDevice::Reopen(std::stop_token stop, bool scheduled) {
  std::lock_guard op(FOpLock);
  const std::uint8_t user = SlotUserId();
  FOldUserId = user;
  const bool wasReset = ResetCmdSent();
  FTryState = TTryState::Cleared;
  if (scheduled) {
    ClosePortLocked();
  } else {
    ForceCloseLocked();
  }
  if (wasReset) {
    PauseMs(PeerType() == ptESP ? kEspResetWaitMs : kColdfireResetWaitMs, stop);
    SetResetCmdSent(false);
  }
  bool opened = false;
  for (int attempt = 0; attempt <= kRepeatCount && !stop.stop_requested() && !FDestroying;
       ++attempt) {
    std::string error;
    opened = OpenPortLocked(error);
    if (opened || !Repeatable(ErrorCode())) break;
  }
  if (opened) {
    if (scheduled) {
      // Records which kind of reconnect ColdfireReconnectCheck must verify.
      FisRequestedReconnect = true;
    } else {
      FisReconnected = true;
    }
    FNoAnswerCounter = 0;
    FRecoveryFailed = false;
    QuitError();
  } else {
    // Keeps the last error code, or QV_Err_Disconnected when there is none, with the lost-device
    // text.
    SetError(ErrorCode() == QV_No_Err ? QV_Err_Disconnected : ErrorCode(), kLostText);
  }
  // Cleared last, so DeviceWrite and supervision stay held off until the outcome is set.
  FRecovering = false;
  return opened;
}

// Unlike ForceClose, it also clears the receive state and leaves FDeviceDisconnectNeccessary as it
// is.
void TQV_NetworkDevice::ForceCloseLocked() {
  FDeviceDisconnectRequested = true;
  StopServer();
  {
    std::lock_guard lock(FNetLock);
    if (FDeviceManagementClient) FDeviceManagementClient->Close();
    FDeviceManagementClient.reset();
  }
  SetPortIsOpened(false);
  std::lock_guard receive(FReceiveLock);
  FremainingData.clear();
  FCdcStream.Clear();
  FEspStream.Clear();
  FLastCDCBlockString.clear();
}

void TQV_NetworkDevice::JoinFinishedRequests() {
  // try_to_lock: supervision skips cleanup rather than wait behind a thread that is starting or
  // stopping.
  std::unique_lock lock(FThreadLock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  for (auto* thread : {&FFeatureThread}) {
    // Only the hard-feature thread is reaped here; the TRYBABY and reopen threads are replaced
    // when started again.
    if (*thread && (*thread)->Finished()) thread->reset();
  }
}

}  // namespace zyn
