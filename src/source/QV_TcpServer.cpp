/*
 * Runs the local TCP data server. Request connections carry one-line requests and get one-line
 * replies; each subscriber is a data client that the server connects back to and feeds. Report and
 * log lines fan out under FClientLock to the subscribers of the matching mode, and saved log lines
 * are replayed once per subscriber. OfferToArchive writes reports to the store, and GETDATA
 * streams the store's records back as frames. A failing client only sets a flag, and the
 * housekeeping thread then removes and stops it outside the lock.
 */
#include "source/QV_TcpServer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "base/UserFolders.h"
#include "device/core/QV_Header.h"
#include "device/core/QV_ReportCodes.h"
#include "source/QV_ConnectionString.h"

namespace zyn {

namespace {

constexpr std::uint16_t kFirstMessageCode = 0x7000;
constexpr std::uint16_t kPackedCodes = 0xF000;
// The first byte of an archive record holds the report length, so a longer report cannot be
// stored.
constexpr std::size_t kMaxArchivedReport = 255;
constexpr std::string_view kAnyAddress = "0.0.0.0";
constexpr std::string_view kLineEnd = "\r\n";
// Size of the buffer through which SendArchive copies a record's data from the file to the client.
constexpr std::size_t kArchivePiece = 65536;
// Log types 0..2 depend on the measurement mode of the reports.
constexpr std::uint8_t kModeDependentLogs = 0x07;

// A code is archived when it lies below kFirstMessageCode or above kCodeStatusDump, or is one of
// the two listed codes. The codes in between are not archived.
bool IsArchivedCode(std::uint16_t code) {
  return code == kCodeSeconds || code == kCodeGTV || code < kFirstMessageCode ||
         code > kCodeStatusDump;
}

// A client is known only from the address it sends from; "0.0.0.0" stands for it.
bool NamesThePeer(std::string_view address, const std::string& peer) {
  return address == kAnyAddress || address == peer;
}

std::string ClientKeyText(const TTcpRequest& request) {
  return request.Address + ":" + std::to_string(request.Port);
}

}  // namespace

// Builds the archive record of a binary report in `out`: a length byte, the code, then the
// content. A tenths report that falls on a whole second is stored as a seconds report, so tenths
// 12340 become seconds 1234 under kCodeSeconds. Either way the record after the length byte is as
// long as the report: a 10-byte report gives an 11-byte record whose first byte is 10.
TArchiveForm PrepareArchiveReport(std::string_view report, std::string& out) {
  out.clear();
  // A report shorter than a code has nothing to archive, and `out` stays empty.
  if (report.size() < 2) return TArchiveForm::NotArchived;
  std::uint16_t code = ReadBigEndian16(report);
  std::string_view content = report.substr(2);
  std::uint32_t seconds = 0;
  const bool wholeSecond =
      code == kCodeTenths && content.size() >= 4 && ReadBigEndian32(content) % 10 == 0;
  if (wholeSecond) {
    seconds = ReadBigEndian32(content) / 10;
    code = kCodeSeconds;
    content.remove_prefix(4);
  }
  // The lost bit is cleared only in codes below kPackedCodes; higher codes keep all their bits.
  if (code < kPackedCodes) code &= static_cast<std::uint16_t>(~TQVHeader::kLostBit);
  if (!IsArchivedCode(code)) return TArchiveForm::NotArchived;
  // Checked after the code, so a long report that would not be archived anyway gives NotArchived,
  // not TooLong.
  if (report.size() > kMaxArchivedReport) return TArchiveForm::TooLong;
  out.push_back(static_cast<char>(report.size()));
  AppendBigEndian16(out, code);
  if (wholeSecond) AppendBigEndian32(out, seconds);
  out.append(content);
  return TArchiveForm::Archived;
}

// ---------------------------------------------------------------------------------------------
// Creation, start and stop

TQV_TcpServer::TQV_TcpServer(TSourceTcpServerSettings settings)
    : FSettings(std::move(settings)),
      FLogId(FSettings.LogId),
      FClock(FSettings.TimeSource != nullptr ? *FSettings.TimeSource : SystemClock()),
      FDbgTag("TcpServer"),
      FStorageEnabled(FSettings.ArchiveEnabled),
      FStorageRoot(FSettings.ArchivePath) {}

TQV_TcpServer::~TQV_TcpServer() {
  StopServer();
}

void TQV_TcpServer::Log(std::string_view text) const {
  if (!LoggerActive(FLogId)) return;
  LoggerLogIt(FLogId, FDbgTag + std::string(text));
}

void TQV_TcpServer::LogError(std::string_view text) const {
  if (!LoggerActive(FLogId)) return;
  LoggerError(FLogId, FDbgTag + std::string(text));
}

// Line breaks are replaced so that the message fits on one reply or log line. A call with
// QV_No_Err clears the error without logging.
void TQV_TcpServer::SetError(TQV_Result code, std::string message) {
  ReplaceLineBreaks(message);
  if (code != QV_No_Err) LogError("." + message);
  std::lock_guard lock(FErrorLock);
  FErrorCode = code;
  FErrorMessage = std::move(message);
}

std::string TQV_TcpServer::Error() const {
  std::lock_guard lock(FErrorLock);
  return FErrorMessage;
}

TQV_Result TQV_TcpServer::ErrorCode() const {
  std::lock_guard lock(FErrorLock);
  return FErrorCode;
}

bool TQV_TcpServer::IsRunning() const {
  return FServer && FServer->Running();
}

// On success `port` is replaced by the port the listener actually has.
bool TQV_TcpServer::Start(std::uint16_t& port) {
  const bool started = StartServer(port);
  if (started) port = FPort;
  return started;
}

bool TQV_TcpServer::Stop() {
  return !StopServer();
}

// A running server is kept as it is when no port is asked for or the port is the same; another
// port restarts it.
bool TQV_TcpServer::StartServer(std::uint16_t port) {
  if (IsRunning()) {
    if (port == 0 || port == FPort) return true;
    StopServer();
  }
  try {
    // At least one request connection is allowed, whatever the settings say.
    auto server = std::make_unique<TcpConnectionServer>(
        [this](TcpSocket& connection, std::stop_token stop) { ServeRequests(connection, stop); },
        static_cast<std::size_t>(std::max(1, FSettings.MaxRequestConnections)),
        [this](std::string_view text) { LogError(".ServerExecute: " + std::string(text)); });
    const TSocketResult result = server->Start(FSettings.BindAddress, port);
    if (!result.Ok()) {
      SetError(QV_Err_StartServerFailed, "TCP-Server start on " + FSettings.BindAddress + ":" +
                                             std::to_string(port) +
                                             " failed: " + SocketResultText(result));
      return false;
    }
    // The server is kept only after it started, so a failed start leaves FServer empty and
    // IsRunning false.
    FServer = std::move(server);
    FPort = FServer->Port();
    SetError(QV_No_Err, {});
    if (LoggerActive(FLogId))
      LoggerLogIt(FLogId, "TCP-Server started on port: " + std::to_string(FPort));
    // The store is opened after FPort is known, because its folder is named after the port.
    FHousekeeper = std::jthread([this](std::stop_token stop) { Housekeeping(stop); });
    if (FStorageEnabled) OpenStore();
    return true;
  } catch (const std::exception& error) {
    SetError(QV_Err_StartServerFailed, error.what());
  }
  return false;
}

// Requests first, so that no request adds a subscriber meanwhile; then the subscribers, the
// housekeeping and the archive.
bool TQV_TcpServer::StopServer() {
  try {
    if (FServer) FServer->Stop();
    FServer.reset();
    // The list is swapped out under the lock and the clients are stopped outside it, so no client
    // is stopped while FClientLock is held.
    std::vector<ClientPtr> clients;
    {
      std::lock_guard lock(FClientLock);
      clients.swap(FClientList);
    }
    StopClients(std::move(clients), "server stop");
    if (FHousekeeper.joinable()) {
      FHousekeeper.request_stop();
      FHousekeeper.join();
    }
    // The store is moved out under FStoreLock and released only after the lock is left.
    std::shared_ptr<TStoreDataClass> store;
    {
      std::lock_guard lock(FStoreLock);
      store = std::move(FStore);
    }
    store.reset();
    FPort = 0;
    return true;
  } catch (const std::exception& error) {
    SetError(QV_Err_StopServerFailed, error.what());
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Request connections

void TQV_TcpServer::ServeRequests(TcpSocket& connection, std::stop_token stop) {
  const std::string peer = connection.PeerAddress();
  std::string line;
  // One connection can carry several requests, each answered before the next is read. It ends on
  // an idle timeout, an overlong line, a closed socket or a stop.
  while (!stop.stop_requested()) {
    const TSocketResult read =
        connection.ReadLine(line, FSettings.MaxRequestLineBytes, FSettings.RequestIdleMs);
    switch (read.Status) {
      case TSocketStatus::Ok:
        break;
      case TSocketStatus::TimedOut:
        Log(".ServerExecute: no request from " + connection.PeerText() + ", connection closed");
        return;
      case TSocketStatus::TooLong:
        LogError(".ServerExecute: request line from " + connection.PeerText() + " longer than " +
                 std::to_string(FSettings.MaxRequestLineBytes) + " bytes, connection closed");
        return;
      case TSocketStatus::Closed:
      case TSocketStatus::Stopped:
        return;
      case TSocketStatus::Failed:
        SetError(QV_Err_ReceiveServerFailed,
                 "TCP-Server.ServerExecute.SocketException: " + SocketResultText(read));
        return;
    }
    // An empty line gets no reply at all.
    if (line.empty()) {
      Log(".ServerExecute: empty line from " + connection.PeerText());
      continue;
    }
    std::string response = HandleRequest(line, peer);
    // Line breaks are replaced so that the reply stays a single line ended by CR LF.
    ReplaceLineBreaks(response);
    response += kLineEnd;
    const TSocketResult written = connection.WriteAll(response, FSettings.RequestIdleMs);
    // Only a failed write is recorded as an error; a timeout or a closed peer just ends the
    // connection.
    if (written.Status == TSocketStatus::Failed) {
      SetError(QV_Err_ReceiveServerFailed,
               "TCP-Server.ServerExecute.SocketException: " + SocketResultText(written));
    }
    if (!written.Ok()) return;
  }
}

std::string TQV_TcpServer::HandleRequest(std::string_view line, const std::string& peer) {
  if (FSettings.LowLevelLog) Log(".Request " + peer + ": " + std::string(line));
  try {
    const TTcpRequestParse parse = ParseTcpRequest(line);
    if (!parse.Valid) return parse.Response;
    const TTcpRequest& request = parse.Request;
    switch (request.Word) {
      case TTcpRequestWord::Connect:
        return Subscribe(request, peer);
      case TTcpRequestWord::Disconn:
        return Disconnect(request, peer);
      case TTcpRequestWord::TryBaby:
        return TryBaby(request, peer);
      case TTcpRequestWord::Archive:
        return ArchiveRequest(request, peer);
      case TTcpRequestWord::GetData:
        return GetData(request, peer);
      case TTcpRequestWord::AppData:
        return AppData(request, peer);
    }
  } catch (const std::exception& error) {
    // An exception in any handler becomes an "ERR " reply instead of ending the connection.
    const std::string text = FailedExceptionText("Request", &error);
    LogError("." + text);
    return "ERR " + text;
  }
  return {};
}

TQV_TcpServer::ClientPtr TQV_TcpServer::FindClient(const TTcpRequest& request,
                                                   const std::string& peer) const {
  if (!NamesThePeer(request.Address, peer)) return nullptr;
  std::lock_guard lock(FClientLock);
  for (const ClientPtr& client : FClientList) {
    if (client->Address() == peer && client->Port() == request.Port) return client;
  }
  return nullptr;
}

std::string TQV_TcpServer::Subscribe(const TTcpRequest& request, const std::string& peer) {
  const TTcpSubscriptionParse parse = ParseTcpSubscription(request.Data);
  if (!parse.Valid) return parse.Response;
  const TTcpSubscription& subscription = parse.Subscription;
  // A log mode is refused until a line of that log type has come in since the last mode change.
  // FReceivedLogs holds one bit per log type, so FREQLOG (mode 17) needs bit 1.
  if (subscription.Mode >= kTcpModeLogBase) {
    const int logType = subscription.Mode - kTcpModeLogBase;
    if ((FReceivedLogs.load() >> logType & 1) == 0) {
      return std::string(kTcpErrModeNotAvailable) + subscription.ModeText;
    }
  }
  return StartClient(request, peer, subscription);
}

// Connects back only to the peer that asks, so that nobody can make the server probe ports of
// other computers. A subscription for a data port that has one replaces it.
std::string TQV_TcpServer::StartClient(const TTcpRequest& request, const std::string& peer,
                                       const TTcpSubscription& subscription) {
  if (!NamesThePeer(request.Address, peer)) {
    return std::string(kTcpErrConnectFailed) + std::string(kTcpNotRequestingPeer);
  }
  // Counts the subscribers other than the one this request would replace, so a repeated
  // subscription for the same peer and port never counts against the limit. Must be called with
  // FClientLock held.
  const auto others = [&] {
    return std::count_if(FClientList.begin(), FClientList.end(), [&](const ClientPtr& client) {
      return client->Address() != peer || client->Port() != request.Port;
    });
  };
  const std::string tooMany = std::string(kTcpErrConnectFailed) + std::string(kTcpTooManyClients);
  {
    std::lock_guard lock(FClientLock);
    // A first, cheap check before connecting back to the client.
    if (others() >= FSettings.MaxSubscriptions) return tooMany;
  }
  auto client = std::make_shared<TTcpDataClient>(FSettings, FClock, peer, request.Port,
                                                 subscription, [this] { ClientFailed(); });
  // Start connects back outside the lock, so another request may add a subscriber meanwhile. The
  // count is therefore taken again below, before the client is listed.
  const std::string response = client->Start();
  if (response != kTcpOk) {
    LogError(".Connect " + client->ToString() + ": " + response);
    return response;
  }
  std::vector<ClientPtr> replaced;
  bool refused = false;
  {
    std::lock_guard lock(FClientLock);
    // Example: with a maximum of 2 and two other peers listed, the new client is stopped and
    // refused. A re-subscription by one of those peers counts only 1 other, so it replaces the old
    // entry.
    if (others() >= FSettings.MaxSubscriptions) {
      refused = true;
    } else {
      for (auto it = FClientList.begin(); it != FClientList.end();) {
        if ((*it)->Address() == peer && (*it)->Port() == request.Port) {
          replaced.push_back(std::move(*it));
          it = FClientList.erase(it);
        } else {
          ++it;
        }
      }
      FClientList.push_back(client);
    }
  }
  if (refused) {
    client->Stop();
    return tooMany;
  }
  // Replaced clients are stopped only after the lock is released.
  StopClients(std::move(replaced), "replaced by a new subscription");
  Log(".Connect: " + client->ToString());
  return std::string(kTcpOk);
}

std::string TQV_TcpServer::Disconnect(const TTcpRequest& request, const std::string& peer) {
  ClientPtr client;
  if (NamesThePeer(request.Address, peer)) {
    std::lock_guard lock(FClientLock);
    const auto it = std::find_if(FClientList.begin(), FClientList.end(), [&](const ClientPtr& c) {
      return c->Address() == peer && c->Port() == request.Port;
    });
    if (it != FClientList.end()) {
      client = std::move(*it);
      FClientList.erase(it);
    }
  }
  // An unknown client gets an empty reply, which goes out as a bare line end.
  if (!client) return {};
  Log(".Disconnect: " + client->ToString());
  // The reply is whatever stopping the client returns.
  return client->Stop();
}

// Lets a client test whether the server still knows its subscription.
std::string TQV_TcpServer::TryBaby(const TTcpRequest& request, const std::string& peer) {
  if (FindClient(request, peer)) return std::string(kTcpOk);
  return std::string(kTcpUnknownClient) + ClientKeyText(request);
}

// Returns an empty string on success and fills `store` and `start`. Otherwise it returns the
// refusal, checking in order that an archive exists, that the start stamp parses, and that the
// archive holds data for it. The stamp is the data part up to its first blank.
std::string TQV_TcpServer::CheckArchiveRequest(const TTcpRequest& request,
                                               std::shared_ptr<TStoreDataClass>& store,
                                               TDateTime& start) {
  store = Store();
  if (!store) return std::string(kTcpErrNoArchive);
  const std::string_view stamp = std::string_view(request.Data).substr(0, request.Data.find(' '));
  const std::optional<TDateTime> time = ParseArchiveTime(stamp);
  if (!time) return std::string(kTcpErrBadStartTime) + std::string(stamp);
  if (!store->IsArchiveData(*time)) return std::string(kTcpErrNoArchiveData);
  start = *time;
  return {};
}

std::string TQV_TcpServer::ArchiveRequest(const TTcpRequest& request, const std::string& peer) {
  std::shared_ptr<TStoreDataClass> store;
  TDateTime start = 0;
  const std::string refused = CheckArchiveRequest(request, store, start);
  if (!refused.empty()) return refused;
  // An archive subscription gets mode kTcpModeArchive, so none of the report, log or saved-log
  // fan-outs reach it; its data comes only through GETDATA.
  TTcpSubscription subscription;
  subscription.Mode = kTcpModeArchive;
  return StartClient(request, peer, subscription);
}

// A line stream must not get frames: only an archive subscription takes them.
std::string TQV_TcpServer::GetData(const TTcpRequest& request, const std::string& peer) {
  std::shared_ptr<TStoreDataClass> store;
  TDateTime start = 0;
  const std::string refused = CheckArchiveRequest(request, store, start);
  if (!refused.empty()) return refused;
  const ClientPtr client = FindClient(request, peer);
  if (!client || client->Mode() != kTcpModeArchive) {
    return std::string(kTcpErrGetDataUnknownClient) + ClientKeyText(request);
  }
  return SendArchive(*client, *store, start);
}

// Every record that ends at or after the start goes out as a frame, read from the file piece by
// piece; the end frame tells the client that the transfer is complete.
std::string TQV_TcpServer::SendArchive(TTcpDataClient& client, TStoreDataClass& store,
                                       TDateTime start) {
  std::vector<char> piece(kArchivePiece);
  std::size_t skipped = 0;
  std::size_t sent = 0;
  const auto failed = [](std::string_view reason) {
    return std::string(kTcpErrSendingArchive) + std::string(reason);
  };
  // Each hour reader yields record heads in order. A record whose EndTime lies before `start` is
  // skipped; any other goes out as its head, then its data in pieces of up to kArchivePiece bytes.
  for (TStoreRecordReader& reader : store.OpenHourReaders(start)) {
    TStoreRecordHead head;
    while (reader.NextHead(head)) {
      if (head.EndTime < start) {
        ++skipped;
        continue;
      }
      std::string frame;
      AppendStoreRecordHead(frame, head);
      TSocketResult result = client.SendBytes(frame);
      // Stops at the first failed send; a ReadData result of 0 ends the record's data.
      for (std::size_t got; result.Ok() && (got = reader.ReadData(piece)) > 0;) {
        result = client.SendBytes(std::string_view(piece.data(), got));
      }
      if (!result.Ok()) return failed(SocketResultText(result));
      ++sent;
    }
    // A read error aborts the transfer without the end frame. A truncated last record is only
    // logged, and the next hour follows.
    if (!reader.Error().empty()) return failed(reader.Error());
    if (reader.Truncated())
      LogError(".GetData: incomplete record at the end of " + reader.FileName());
  }
  std::string end;
  // A head built from default values serves as the end frame.
  AppendStoreRecordHead(end, {});
  const TSocketResult result = client.SendBytes(end);
  if (!result.Ok()) return failed(SocketResultText(result));
  Log(".GetData " + ArchiveStamp(start) + ": " + std::to_string(sent) + " records sent, " +
      std::to_string(skipped) + " earlier ones skipped, to " + client.ToString());
  return std::string(kTcpOk);
}

std::string TQV_TcpServer::AppData(const TTcpRequest& request, const std::string& peer) {
  if (!FindClient(request, peer)) {
    return std::string(kTcpErrAppDataUnknownClient) + ClientKeyText(request);
  }
  // The handler is copied under FLockObj and called outside it, so it may itself call TakeAppData
  // or SetAppDataCallback without blocking on that lock.
  TQV_OnAppData handler;
  {
    std::lock_guard lock(FLockObj);
    handler = FOnAppData;
  }
  std::string response;
  if (handler) {
    try {
      // A handler that returns false or throws leaves the data to the built-in queue, and its
      // partial response is discarded.
      if (handler(request.Data, response)) return response;
    } catch (const std::exception& error) {
      LogError(".AppData: " + FailedExceptionText("OnAppData", &error));
    }
    response.clear();
  }
  BuiltInAppData(request.Data, response);
  return response;
}

bool TQV_TcpServer::BuiltInAppData(std::string_view data, std::string& response) {
  std::lock_guard lock(FLockObj);
  // The queue is bounded by kMaxAppDataLines. Beyond that, data is refused with an ERR reply until
  // TakeAppData removes lines.
  if (FAppDataList.size() >= kMaxAppDataLines) {
    response = kTcpErrTooManyStrings;
    return false;
  }
  FAppDataList.emplace_back(data);
  response = kTcpOk;
  return true;
}

// Hands out queued application data oldest first; returns false when the queue is empty.
bool TQV_TcpServer::TakeAppData(std::string& data) {
  std::lock_guard lock(FLockObj);
  if (FAppDataList.empty()) return false;
  data = std::move(FAppDataList.front());
  FAppDataList.pop_front();
  return true;
}

std::size_t TQV_TcpServer::AppDataCount() const {
  std::lock_guard lock(FLockObj);
  return FAppDataList.size();
}

void TQV_TcpServer::SetAppDataCallback(TQV_OnAppData onAppData) {
  std::lock_guard lock(FLockObj);
  FOnAppData = std::move(onAppData);
}

// ---------------------------------------------------------------------------------------------
// Report calls

void TQV_TcpServer::SendSavedLogsLocked() {
  // The caller holds FClientLock. Each subscriber gets each saved item of its own mode once. The
  // item's id is recorded only after SendLine succeeds, so a failed send is tried again on the
  // next report or log call.
  if (FSavedLogs.empty()) return;
  for (const ClientPtr& client : FClientList) {
    for (const TSaveLogItem& item : FSavedLogs) {
      if (item.logType != client->Mode()) continue;
      std::vector<std::uint64_t>& had = client->FSavedLogs;
      if (std::find(had.begin(), had.end(), item.Id) != had.end()) continue;
      if (client->SendLine(item.data)) had.push_back(item.Id);
    }
  }
}

void TQV_TcpServer::TakeDllData(std::string_view line) {
  std::lock_guard lock(FClientLock);
  SendSavedLogsLocked();
  // The latest 7901 and 7902 lines are remembered, so an all-reports subscriber gets them once
  // before its first other line, even if it subscribed after they came.
  const bool is7901 = line.starts_with("7901");
  const bool is7902 = line.starts_with("7902");
  if (is7901) FLast7901.assign(line);
  if (is7902) FLast7902.assign(line);
  if (const std::uint8_t mode = ReportMeasurementMode(line); mode != 0) {
    // When the measurement mode changes, say from 1 to 2, bits 0..2 of FReceivedLogs are cleared:
    // 0x17 becomes 0x10. Subscriptions to those log types are then refused until new lines of them
    // arrive. A line that names no mode changes nothing here.
    const std::uint8_t previous = FReceivedModeQDM.exchange(mode);
    if (previous != 0 && previous != mode)
      FReceivedLogs &= static_cast<std::uint8_t>(~kModeDependentLogs);
  }
  for (const ClientPtr& client : FClientList) {
    if (client->Mode() != kTcpModeAllReports) continue;
    // The remembered line is skipped when the current line has that code itself, since the current
    // line is sent just below.
    if (!client->F7901Send && !FLast7901.empty() && !is7901) client->SendLine(FLast7901);
    if (!client->F7902Send && !FLast7902.empty() && !is7902) client->SendLine(FLast7902);
    // Once set, a flag stays set, so the remembered lines go to each subscriber at most once.
    client->F7901Send = client->F7901Send || !FLast7901.empty();
    client->F7902Send = client->F7902Send || !FLast7902.empty();
    client->SendLine(line);
  }
}

void TQV_TcpServer::TakeLogData(std::string_view data, int logType) {
  if (logType < 0 || logType >= kTcpLogTypeCount) {
    LogError(".TakeLogData: log type " + std::to_string(logType) + " refused");
    return;
  }
  // Marks the log type as available for new subscriptions; log type n goes to subscribers of mode
  // 16 + n.
  FReceivedLogs |= static_cast<std::uint8_t>(1u << logType);
  const auto mode = static_cast<std::uint8_t>(kTcpModeLogBase + logType);
  std::lock_guard lock(FClientLock);
  SendSavedLogsLocked();
  for (const ClientPtr& client : FClientList) {
    if (client->Mode() == mode) client->SendLine(data);
  }
}

void TQV_TcpServer::ReportLog(std::string_view data, int logType) {
  TakeLogData(data, logType);
}

void TQV_TcpServer::SaveLogData(std::string_view data, int logType, int code, int subCode) {
  if (logType < 0 || logType >= kTcpLogTypeCount) {
    LogError(".SaveLogData: log type " + std::to_string(logType) + " refused");
    return;
  }
  const int mode = kTcpModeLogBase + logType;
  std::lock_guard lock(FClientLock);
  // A saved item is keyed by mode, code and sub-code. Saving it again replaces its text but keeps
  // its id, so SendSavedLogsLocked does not send the new text to subscribers that already had the
  // item.
  auto item = std::find_if(FSavedLogs.begin(), FSavedLogs.end(), [&](const TSaveLogItem& saved) {
    return saved.logType == mode && saved.code == code && saved.subCode == subCode;
  });
  if (item != FSavedLogs.end()) {
    item->data = std::string(data);
  } else {
    FSavedLogs.push_back({mode, code, subCode, std::string(data), FNextSavedId++});
    item = std::prev(FSavedLogs.end());
  }
  // The current subscribers get the line as a normal log line.
  for (const ClientPtr& client : FClientList) {
    std::vector<std::uint64_t>& had = client->FSavedLogs;
    if (client->Mode() == mode && std::find(had.begin(), had.end(), item->Id) == had.end()) {
      // Recording the id keeps SendSavedLogsLocked from sending the item to this subscriber a
      // second time.
      had.push_back(item->Id);
    }
  }
}

void TQV_TcpServer::ClearLogData(int logType, int code, int subCode) {
  const int mode = kTcpModeLogBase + logType;
  std::lock_guard lock(FClientLock);
  const auto item = std::find_if(FSavedLogs.begin(), FSavedLogs.end(), [&](const TSaveLogItem& s) {
    return s.logType == mode && s.code == code && s.subCode == subCode;
  });
  if (item == FSavedLogs.end()) return;
  // The id is removed from every subscriber as well, so their lists hold only ids of items that
  // are still saved.
  for (const ClientPtr& client : FClientList) std::erase(client->FSavedLogs, item->Id);
  FSavedLogs.erase(item);
}

// ---------------------------------------------------------------------------------------------
// Dropping subscribers

void TQV_TcpServer::ClientFailed() {
  {
    // The flag is set under the lock that the waiting thread checks, so a notification between its
    // check and its wait is not lost. Several failures before the thread wakes lead to a single
    // pass.
    std::lock_guard lock(FHousekeepingLock);
    FDropNeeded = true;
  }
  FHousekeepingEvent.notify_one();
}

void TQV_TcpServer::Housekeeping(std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(FHousekeepingLock);
      // The wait returns false when a stop is requested, which ends the thread.
      if (!FHousekeepingEvent.wait(lock, stop, [this] { return FDropNeeded; })) return;
      FDropNeeded = false;
    }
    DropFailedClients();
  }
}

void TQV_TcpServer::DropFailedClients() {
  std::vector<ClientPtr> failed;
  {
    std::lock_guard lock(FClientLock);
    for (auto it = FClientList.begin(); it != FClientList.end();) {
      // Failed clients are taken out under the lock, then logged and stopped outside it.
      if ((*it)->NotConnected()) {
        failed.push_back(std::move(*it));
        it = FClientList.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const ClientPtr& client : failed) {
    LogError(".TakeDllData: lösche Client " + client->ToString() + " (" +
             std::to_string(client->WaitingLines()) +
             " lines discarded): " + client->ErrorMessage());
  }
  StopClients(std::move(failed), "failed");
}

void TQV_TcpServer::StopClients(std::vector<ClientPtr> clients, std::string_view reason) {
  for (const ClientPtr& client : clients) {
    Log(".StopClient (" + std::string(reason) + "): " + client->ToString());
    client->Stop();
  }
}

// ---------------------------------------------------------------------------------------------
// Status texts

int TQV_TcpServer::ClientCount() const {
  std::lock_guard lock(FClientLock);
  return static_cast<int>(FClientList.size());
}

// index + ": " + a text of the subscriber + " ", for each subscriber.
template <typename Text>
std::string TQV_TcpServer::ClientTexts(Text text) const {
  std::lock_guard lock(FClientLock);
  std::string texts;
  for (std::size_t i = 0; i < FClientList.size(); ++i) {
    texts += std::to_string(i) + ": " + text(*FClientList[i]) + " ";
  }
  return texts;
}

std::string TQV_TcpServer::ClientsRemainingDataCounts() const {
  return ClientTexts([](const TTcpDataClient& c) { return std::to_string(c.WaitingLines()); });
}

std::string TQV_TcpServer::GetClientsSendCount() const {
  return ClientTexts([](const TTcpDataClient& c) { return std::to_string(c.SendCount()); });
}

std::string TQV_TcpServer::GetClientString() const {
  return ClientTexts([](const TTcpDataClient& c) { return c.ToString(); });
}

std::string TQV_TcpServer::ClientsTimeString() const {
  return ClientTexts(
      [](const TTcpDataClient& c) { return "per string=" + FormatGeneral(c.TimeMikro()); });
}

// ---------------------------------------------------------------------------------------------
// Archive

std::string TQV_TcpServer::StorageRoot() const {
  // An empty root falls back to a "QV/" folder in the documents folder; a given root gets a
  // trailing slash.
  return FStorageRoot.empty() ? DocumentsFolder() + "QV/" : WithTrailingSlash(FStorageRoot);
}

void TQV_TcpServer::OpenStore() {
  // Each port gets its own archive folder below the root, so servers on different ports do not
  // share one.
  const std::string path = StorageRoot() + std::to_string(FPort) + "/";
  TStoreDataClass::TCreated created =
      TStoreDataClass::Create(FLogId, path, FStorageEnabled, FClock,
                              [this](std::string_view text) { LogError("." + std::string(text)); });
  // A failed creation leaves FStore empty, so archive requests are then refused with
  // kTcpErrNoArchive.
  if (!created.Store) {
    LogError(".TCP-Server-Archiv failed on path " + path + ": " + created.Error);
    return;
  }
  std::lock_guard lock(FStoreLock);
  FStore = std::move(created.Store);
  FStoragePath = path;
}

std::shared_ptr<TStoreDataClass> TQV_TcpServer::Store() const {
  std::lock_guard lock(FStoreLock);
  return FStore;
}

void TQV_TcpServer::OfferToArchive(std::string_view report) {
  if (!FStorageEnabled) return;
  std::lock_guard lock(FStoreLock);
  if (!FStore) return;
  // FRecordBuffer is reused for each report and guarded by FStoreLock, like the store itself.
  switch (PrepareArchiveReport(report, FRecordBuffer)) {
    case TArchiveForm::Archived:
      FStore->TakeData(FRecordBuffer);
      break;
    case TArchiveForm::TooLong:
      if (LoggerActive(FLogId)) {
        // The code is read from the first two bytes, which PrepareArchiveReport ensures exist
        // before it reports TooLong.
        LogError(".ArchiveData: report " + IntToHex(ReadBigEndian16(report), 4) + " of " +
                 std::to_string(report.size()) + " bytes is too long for the archive");
      }
      break;
    case TArchiveForm::NotArchived:
      break;
  }
}

// An existing store is switched on or off. Without one, switching on opens the store at once only
// while the server runs; otherwise StartServer opens it.
void TQV_TcpServer::EnableArchive(bool on) {
  FStorageEnabled = on;
  if (const std::shared_ptr<TStoreDataClass> store = Store()) {
    store->SetStorageEnabled(on);
  } else if (on && IsRunning()) {
    OpenStore();
  }
}

std::string TQV_TcpServer::SetArchivePath(const std::string& path) {
  std::lock_guard lock(FStoreLock);
  // While a store is open, only the same root is accepted, compared with trailing slashes. An
  // empty result means the path was taken.
  if (FStore && WithTrailingSlash(path) != WithTrailingSlash(FStorageRoot)) {
    return "Can't change archiv path. Archiv path in use: " + FStoragePath;
  }
  FStorageRoot = path;
  return {};
}

}  // namespace zyn
