#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_Result.h"

// A source's links to TCP: its local data server, which gets every delivered text line and
// hands back application data from its clients, and the receiver of another program's log
// lines.

namespace zyn {

// What a source's local TCP data server gets when it is created.
struct TSourceTcpServerSettings {
  std::int32_t MultiId = -1;
  int LogId = -1;
  bool LowLevelLog = false;
  bool ArchiveEnabled = false;
  // The archive's storage root; empty: the documents folder + "QV/".
  std::string ArchivePath;
  // The address the server listens on; every IPv4 interface by default, since the server is
  // there for other computers.
  std::string BindAddress = "0.0.0.0";
  // Request connections served at once; more are accepted, logged and closed.
  int MaxRequestConnections = 16;
  int MaxSubscriptions = 32;
  // A longer request line closes its connection.
  std::size_t MaxRequestLineBytes = 65536;
  // Silence after which a request connection is closed.
  std::int64_t RequestIdleMs = 30000;
  // A subscriber that takes no byte for this long is dropped.
  std::int64_t SendStallMs = 500;
  // Connecting back to a subscriber's data port.
  std::int64_t ConnectTimeoutMs = 5000;
  // Lines waiting for one subscriber; beyond it the subscriber is dropped.
  std::size_t MaxClientQueueBytes = 4 * 1024 * 1024;
  // Time stamps of lines and archive times; the system clock when none is given. It must
  // outlive the server.
  const Clock* TimeSource = nullptr;
};

// The local TCP data server of one source. Report calls hand it every delivered text line and
// poll it for application data from its clients; any thread may call. Report calls hold the
// item's report lock meanwhile: the server must not call back into the item or the source list.
class TSourceTcpServer {
 public:
  virtual ~TSourceTcpServer() = default;
  // `port` in: the port asked for; out: the port in use.
  virtual bool Start(std::uint16_t& port) = 0;
  // True when the server could not be stopped.
  virtual bool Stop() = 0;
  virtual std::string Error() const = 0;
  virtual int ClientCount() const = 0;
  virtual std::string ClientsRemainingDataCounts() const = 0;
  virtual std::string ClientsTimeString() const = 0;
  virtual void TakeDllData(std::string_view line) = 0;
  // Application data a client sent; false when none waits.
  virtual bool TakeAppData(std::string& data) = 0;
  // A raw report with result QV_No_Err, for the archive when it is switched on.
  virtual void OfferToArchive(std::string_view report) = 0;
  virtual void ReportLog(std::string_view data, int logType) = 0;
  virtual void SaveLogData(std::string_view data, int logType, int code, int subCode) = 0;
  virtual void ClearLogData(int logType, int code, int subCode) = 0;
  virtual void SetAppDataCallback(TQV_OnAppData onAppData) = 0;
  virtual void EnableArchive(bool on) = 0;
  // An error text, or empty.
  virtual std::string SetArchivePath(const std::string& path) = 0;
};

using TSourceTcpServerFactory =
    std::function<std::unique_ptr<TSourceTcpServer>(const TSourceTcpServerSettings& settings)>;

// The receiver of another program's TCP log lines.
class TSourceTcpLogReceiver {
 public:
  virtual ~TSourceTcpLogReceiver() = default;
  // `ipPort` is "address:port"; on failure the reason comes back in `error`.
  virtual TQV_Result Open(const std::string& ipPort, const std::string& mode, bool withTimeStamp,
                          const std::string& formatStr, std::string& error) = 0;
  virtual void Close() = 0;
  // The oldest waiting line, or the receiver's pending error; QV_No_Err with nothing waiting.
  virtual TQV_Result GetLine(std::string& line) = 0;
  // Sends an application-data line; the answer or the reason comes back in `data`.
  virtual TQV_Result SendAppData(std::string& data) = 0;
};

using TSourceTcpLogReceiverFactory = std::function<std::unique_ptr<TSourceTcpLogReceiver>()>;

// The TCP side of one source. The server pointer is shared with the report path under a small
// lock; everything else is called by the one thread that controls the source.
class TSourceTcpLink {
 public:
  TSourceTcpLink(std::int32_t multiId, int logId);
  // Closes the log receiver and stops the server.
  ~TSourceTcpLink();
  TSourceTcpLink(const TSourceTcpLink&) = delete;
  TSourceTcpLink& operator=(const TSourceTcpLink&) = delete;

  // ----- Local TCP data server -----
  void SetServerFactory(TSourceTcpServerFactory factory);
  // Creates the server on first use; false without a factory or when it does not start.
  bool StartServer(std::uint16_t& port, bool lowLevelLog);
  // True when the server could not be stopped.
  bool StopServer();
  // The server for the report path; none before the first start.
  std::shared_ptr<TSourceTcpServer> Server() const;
  std::string ServerError() const;
  int ClientCount() const;
  std::string ClientsRemainingDataCounts() const;
  std::string ClientsTimeString() const;
  void ReportLog(std::string_view data, int logType);
  void SaveLogData(std::string_view data, int logType, int code, int subCode);
  void ClearLogData(int logType, int code, int subCode);
  // QV_Err_ServerDown without a server.
  TQV_Result SetAppDataCallback(TQV_OnAppData onAppData);
  // False without a server; the setting is kept for a server started later.
  bool EnableArchive(bool on);
  std::string SetArchivePath(const std::string& path);

  // ----- Log receiver -----
  void SetLogReceiverFactory(TSourceTcpLogReceiverFactory factory);
  // `ipPort` is "address:port"; on failure it becomes the reason.
  TQV_Result OpenLog(std::string& ipPort, const std::string& mode, bool withTimeStamp,
                     const std::string& formatStr);
  void CloseLog();
  TQV_Result GetLog(std::string& line);
  TQV_Result SendAppData(std::string& data);

 private:
  void LogError(std::string_view text) const;

  const std::int32_t FMultiId;
  const int FLogId;
  TSourceTcpServerFactory FServerFactory;
  TSourceTcpLogReceiverFactory FLogReceiverFactory;
  std::unique_ptr<TSourceTcpLogReceiver> FLogReceiver;
  bool FArchiveEnabled = false;
  std::string FArchivePath;

  mutable std::mutex FServerLock;
  std::shared_ptr<TSourceTcpServer> FServer;
};

}  // namespace zyn
