/*
 * Wraps one source's two TCP helpers: a data server that an injected factory builds on first start
 * and that is kept in a shared pointer under FServerLock, and a log receiver that its own factory
 * builds anew on each open. Every server call takes one copy of the pointer through Server() and
 * works on that copy, so the lock is held only while copying. When there is no server, each call
 * gives a default answer instead of calling it. The archive switch and path are stored here as
 * well and go into the settings of a server created later.
 */
#include "source/QV_SourceTcpLink.h"

#include <exception>
#include <utility>

#include "base/LogUnit.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kNoTcpServerText = "TCP data server not available yet";
constexpr std::string_view kNoTcpLogReceiverText = "TCP log receiver not available yet";
constexpr std::string_view kNoServerConnectionText = "No TCP-Server connection";

}  // namespace

TSourceTcpLink::TSourceTcpLink(std::int32_t multiId, int logId)
    : FMultiId(multiId), FLogId(logId) {}

// The receiver is closed before the server is stopped; an exception from Stop is logged and not
// let out of the destructor.
TSourceTcpLink::~TSourceTcpLink() {
  CloseLog();
  const std::shared_ptr<TSourceTcpServer> server = Server();
  if (!server) return;
  try {
    server->Stop();
  } catch (const std::exception& error) {
    LogError(".Destroy: " + FailedExceptionText("StopTcpServer", &error));
  }
}

void TSourceTcpLink::LogError(std::string_view text) const {
  if (!LoggerActive(FLogId)) return;
  // Example: MultiId 3 and text ".StartTcpServer: x" are logged as "TSourceItem[3].StartTcpServer:
  // x".
  LoggerError(FLogId, "TSourceItem[" + std::to_string(FMultiId) + "]" + std::string(text));
}

void TSourceTcpLink::SetServerFactory(TSourceTcpServerFactory factory) {
  FServerFactory = std::move(factory);
}

std::shared_ptr<TSourceTcpServer> TSourceTcpLink::Server() const {
  std::lock_guard lock(FServerLock);
  return FServer;
}

bool TSourceTcpLink::StartServer(std::uint16_t& port, bool lowLevelLog) {
  std::shared_ptr<TSourceTcpServer> server = Server();
  // A server that already exists is only started again; the first start builds it with the archive
  // switch and path set so far, so earlier EnableArchive or SetArchivePath calls still take
  // effect.
  if (!server) {
    if (!FServerFactory) {
      LogError(".StartTcpServer: " + std::string(kNoTcpServerText));
      return false;
    }
    server = FServerFactory({FMultiId, FLogId, lowLevelLog, FArchiveEnabled, FArchivePath});
    if (!server) return false;
    // The lock covers only the store, so a report thread reading Server() gets either no server or
    // the finished one.
    std::lock_guard lock(FServerLock);
    FServer = server;
  }
  return server->Start(port);
}

bool TSourceTcpLink::StopServer() {
  const std::shared_ptr<TSourceTcpServer> server = Server();
  // Without a server the result is false, the same as a successful stop.
  return server && server->Stop();
}

std::string TSourceTcpLink::ServerError() const {
  const std::shared_ptr<TSourceTcpServer> server = Server();
  return server ? server->Error() : std::string(kNoTcpServerText);
}

int TSourceTcpLink::ClientCount() const {
  const std::shared_ptr<TSourceTcpServer> server = Server();
  return server ? server->ClientCount() : 0;
}

std::string TSourceTcpLink::ClientsRemainingDataCounts() const {
  const std::shared_ptr<TSourceTcpServer> server = Server();
  return server ? server->ClientsRemainingDataCounts() : std::string();
}

std::string TSourceTcpLink::ClientsTimeString() const {
  const std::shared_ptr<TSourceTcpServer> server = Server();
  return server ? server->ClientsTimeString() : std::string();
}

void TSourceTcpLink::ReportLog(std::string_view data, int logType) {
  if (const std::shared_ptr<TSourceTcpServer> server = Server()) server->ReportLog(data, logType);
}

void TSourceTcpLink::SaveLogData(std::string_view data, int logType, int code, int subCode) {
  if (const std::shared_ptr<TSourceTcpServer> server = Server()) {
    server->SaveLogData(data, logType, code, subCode);
  }
}

void TSourceTcpLink::ClearLogData(int logType, int code, int subCode) {
  if (const std::shared_ptr<TSourceTcpServer> server = Server()) {
    server->ClearLogData(logType, code, subCode);
  }
}

TQV_Result TSourceTcpLink::SetAppDataCallback(TQV_OnAppData onAppData) {
  const std::shared_ptr<TSourceTcpServer> server = Server();
  // Without a server the callback is dropped, not kept for a later server.
  if (!server) return QV_Err_ServerDown;
  server->SetAppDataCallback(std::move(onAppData));
  return QV_No_Err;
}

bool TSourceTcpLink::EnableArchive(bool on) {
  FArchiveEnabled = on;
  const std::shared_ptr<TSourceTcpServer> server = Server();
  if (!server) return false;
  server->EnableArchive(on);
  return true;
}

std::string TSourceTcpLink::SetArchivePath(const std::string& path) {
  // The path is stored even when no server exists yet, and the no-server text then comes back as
  // the error.
  FArchivePath = path;
  const std::shared_ptr<TSourceTcpServer> server = Server();
  return server ? server->SetArchivePath(path) : std::string(kNoTcpServerText);
}

void TSourceTcpLink::SetLogReceiverFactory(TSourceTcpLogReceiverFactory factory) {
  FLogReceiverFactory = std::move(factory);
}

TQV_Result TSourceTcpLink::OpenLog(std::string& ipPort, const std::string& mode, bool withTimeStamp,
                                   const std::string& formatStr) {
  // Any receiver that is already open is closed first, so a failed open leaves no receiver at all.
  CloseLog();
  std::unique_ptr<TSourceTcpLogReceiver> receiver =
      FLogReceiverFactory ? FLogReceiverFactory() : nullptr;
  if (!receiver) {
    ipPort = kNoTcpLogReceiverText;
    return QV_Err_ServerDown;
  }
  std::string error;
  const TQV_Result result = receiver->Open(ipPort, mode, withTimeStamp, formatStr, error);
  if (result != QV_No_Err) {
    // On failure the caller's address is replaced by the reason; on success it stays as passed.
    ipPort = error;
    return result;
  }
  FLogReceiver = std::move(receiver);
  return QV_No_Err;
}

void TSourceTcpLink::CloseLog() {
  if (!FLogReceiver) return;
  FLogReceiver->Close();
  FLogReceiver.reset();
}

TQV_Result TSourceTcpLink::GetLog(std::string& line) {
  if (FLogReceiver) return FLogReceiver->GetLine(line);
  // With no receiver open, an empty line with QV_No_Err reads the same as nothing waiting.
  line.clear();
  return QV_No_Err;
}

TQV_Result TSourceTcpLink::SendAppData(std::string& data) {
  if (FLogReceiver) return FLogReceiver->SendAppData(data);
  // Without a receiver the caller's data is overwritten with the no-connection text.
  data = kNoServerConnectionText;
  return QV_Err_ServerDown;
}

}  // namespace zyn
