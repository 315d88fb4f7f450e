#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "device/core/QV_Result.h"
#include "platform/TcpConnectionServer.h"
#include "source/QV_SourceTcpLink.h"
#include "source/QV_StoreData.h"
#include "source/QV_TcpDataClient.h"
#include "source/QV_TcpRequest.h"

// The local TCP data server of one source: clients send one-line requests to its port; for a
// subscription it connects back to the data port the client names and streams the source's
// report lines or log lines there, and it serves past reports from the source's archive.
//
// Threads. The report thread hands in lines and archive reports; it only appends to queues and
// wakes writers: it never touches a socket, joins a thread or calls a handler, and it allocates
// nothing per line once the queues are warm. Every request connection has its own thread, every
// subscription its writer thread; the server's own housekeeping thread drops failed
// subscriptions and joins their writers. No I/O, join or handler call runs under the lock of the
// client list.

namespace zyn {

// A saved log line: every subscriber of its mode gets it once, also one that comes later.
struct TSaveLogItem {
  // Log type + 16: the client mode it belongs to.
  std::int32_t logType = 0;
  std::int32_t code = 0;
  std::int32_t subCode = 0;
  std::string data;
  std::uint64_t Id = 0;
};

// What becomes of a report offered to the archive.
enum class TArchiveForm : std::uint8_t { Archived, NotArchived, TooLong };

// The archive form of a raw report: its length byte and bytes, a whole-second 0x7016 rewritten
// as 0x7015, codes below 0xF000 without bit 15. Only 0x7015, 0x7900, measurements and codes
// above 0x7EFF are archived; a report must fit its length byte.
TArchiveForm PrepareArchiveReport(std::string_view report, std::string& out);

class TQV_TcpServer final : public TSourceTcpServer {
 public:
  static constexpr std::size_t kMaxAppDataLines = 100;

  explicit TQV_TcpServer(TSourceTcpServerSettings settings);
  ~TQV_TcpServer() override;
  TQV_TcpServer(const TQV_TcpServer&) = delete;
  TQV_TcpServer& operator=(const TQV_TcpServer&) = delete;

  // ----- TSourceTcpServer -----
  bool Start(std::uint16_t& port) override;
  bool Stop() override;
  std::string Error() const override;
  int ClientCount() const override;
  std::string ClientsRemainingDataCounts() const override;
  std::string ClientsTimeString() const override;
  void TakeDllData(std::string_view line) override;
  bool TakeAppData(std::string& data) override;
  void OfferToArchive(std::string_view report) override;
  void ReportLog(std::string_view data, int logType) override;
  void SaveLogData(std::string_view data, int logType, int code, int subCode) override;
  void ClearLogData(int logType, int code, int subCode) override;
  void SetAppDataCallback(TQV_OnAppData onAppData) override;
  void EnableArchive(bool on) override;
  std::string SetArchivePath(const std::string& path) override;

  // ----- The server's own operations -----
  bool StartServer(std::uint16_t port);
  bool StopServer();
  void TakeLogData(std::string_view data, int logType);
  TQV_Result ErrorCode() const;
  std::uint16_t Port() const { return FPort; }
  bool IsRunning() const;
  std::string GetClientsSendCount() const;
  std::string GetClientString() const;
  // Lines of application data waiting for the source.
  std::size_t AppDataCount() const;
  // The store, for tests and tools; none without archive.
  std::shared_ptr<TStoreDataClass> Store() const;
  // The answer to one request line from `peer` (what a request connection writes back).
  std::string HandleRequest(std::string_view line, const std::string& peer);

 private:
  using ClientPtr = std::shared_ptr<TTcpDataClient>;

  // ----- Requests -----
  void ServeRequests(TcpSocket& connection, std::stop_token stop);
  std::string Subscribe(const TTcpRequest& request, const std::string& peer);
  std::string StartClient(const TTcpRequest& request, const std::string& peer,
                          const TTcpSubscription& subscription);
  std::string Disconnect(const TTcpRequest& request, const std::string& peer);
  std::string TryBaby(const TTcpRequest& request, const std::string& peer);
  std::string ArchiveRequest(const TTcpRequest& request, const std::string& peer);
  std::string GetData(const TTcpRequest& request, const std::string& peer);
  std::string AppData(const TTcpRequest& request, const std::string& peer);
  // The store and the start time of an archive request, or the refusal.
  std::string CheckArchiveRequest(const TTcpRequest& request,
                                  std::shared_ptr<TStoreDataClass>& store, TDateTime& start);
  std::string SendArchive(TTcpDataClient& client, TStoreDataClass& store, TDateTime start);
  bool BuiltInAppData(std::string_view data, std::string& response);
  ClientPtr FindClient(const TTcpRequest& request, const std::string& peer) const;

  // ----- Subscribers, under FClientLock -----
  void SendSavedLogsLocked();
  void SendToClientLocked(TTcpDataClient& client, std::string_view line, bool& failed);
  void ClientFailed();
  void Housekeeping(std::stop_token stop);
  void DropFailedClients();
  void StopClients(std::vector<ClientPtr> clients, std::string_view reason);
  template <typename Text>
  std::string ClientTexts(Text text) const;

  // ----- Archive -----
  void OpenStore();
  std::string StorageRoot() const;

  void SetError(TQV_Result code, std::string message);
  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;

  const TSourceTcpServerSettings FSettings;
  const int FLogId;
  const Clock& FClock;
  const std::string FDbgTag;

  // The request side, changed only by the controlling thread.
  std::unique_ptr<TcpConnectionServer> FServer;
  std::atomic<std::uint16_t> FPort{0};
  std::jthread FHousekeeper;

  mutable std::mutex FErrorLock;
  TQV_Result FErrorCode = QV_No_Err;
  std::string FErrorMessage;

  // The subscribers and what the report calls keep for them.
  mutable std::mutex FClientLock;
  std::vector<ClientPtr> FClientList;
  std::vector<TSaveLogItem> FSavedLogs;
  std::uint64_t FNextSavedId = 1;
  std::string FLast7901;
  std::string FLast7902;

  // Wakes the housekeeping thread; a failing subscriber calls in with the client lock held.
  std::mutex FHousekeepingLock;
  std::condition_variable_any FHousekeepingEvent;
  bool FDropNeeded = false;

  // Read by request threads, written by the report calls.
  std::atomic<std::uint8_t> FReceivedModeQDM{0};
  std::atomic<std::uint8_t> FReceivedLogs{0};

  // Application data waiting for the source, and the handler that may take it first.
  mutable std::mutex FLockObj;
  std::deque<std::string> FAppDataList;
  TQV_OnAppData FOnAppData;

  // The archive.
  mutable std::mutex FStoreLock;
  std::shared_ptr<TStoreDataClass> FStore;
  std::atomic<bool> FStorageEnabled;
  std::string FStorageRoot;
  std::string FStoragePath;
  // The archive form of the report being stored; its storage is reused.
  std::string FRecordBuffer;
};

}  // namespace zyn
