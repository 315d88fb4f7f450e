#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_CdcStream.h"
#include "device/core/QV_EspStream.h"
#include "device/remote/QV_EspDelivery.h"
#include "device/remote/QV_NetworkRequest.h"
#include "platform/IcmpEcho.h"
#include "platform/TCPThread.h"
#include "platform/TcpConnectionServer.h"
#include "platform/TcpSocket.h"

namespace zyn {

// The transport of a counter behind a network module. Requests go to the module's management
// port one connection each; the module streams its reports over a connection it opens back to
// the program's own data server after a CONNECT. Recovery (the TRYBABY test, a reopen, the daily
// reconnect of a Coldfire module) runs on a request thread of the device, never on the report
// path: reads meanwhile return no data.
class TQV_NetworkDevice final : public TQV_BaseDevice {
 public:
  enum class TTryState : std::uint8_t { Cleared, Running, Finished };

  static constexpr std::int64_t kReceiveSupervisionMs = 10000;
  static constexpr std::int64_t kDayReconnectMs = 86400000;
  static constexpr std::int64_t kConnectTimeoutMs = 5000;
  static constexpr std::int64_t kDefaultRequestTimeoutMs = 10000;
  static constexpr std::int64_t kConnectReplyMs = 100;
  static constexpr std::int64_t kDataConnectionReadMs = 1000;

  // `pinger` and `clock` must outlive the device.
  TQV_NetworkDevice(int aLogId, std::string hostName, std::string deviceIP, bool aDoResetEvent,
                    std::shared_ptr<TQV_Event> aReceiveEvent, int aMultiId,
                    const Clock& clock = SystemClock(), Pinger& pinger = SystemPinger());
  ~TQV_NetworkDevice() override;

  bool OpenPort(std::string& ErrorMsg) override;
  bool ClosePort() override;
  void ForceClose();
  void CloseDataConnection();
  bool DeviceWrite(std::string_view Data) override;
  void CheckDeviceClosed() override;
  bool RecoverNeeded() const override { return FRecovering; }
  bool ReadInto(std::span<std::uint8_t> out) override;
  std::string GetDeviceHost() override { return FDeviceHost; }
  std::string GetDeviceIP() override { return FDeviceIP; }
  std::string ToString() const override;

  bool SendServerCmdSetPort(std::uint8_t value, bool replyWanted);
  bool BlockTransferStart(std::uint32_t length, std::uint32_t target, bool encrypted);
  bool BlockTransferContinue(std::string_view data);
  bool BlockTransferStop();

  void SetCryptPassword(std::string_view text);
  std::uint16_t ServerPort() const { return FServerPort; }
  // Taken only while the port is 0.
  void SetServerPort(std::uint16_t port);
  // "0.0.0.0:" + port while no own address is known.
  std::string GetServerIPAndPort() const;
  bool GetServerIsRunning() const;
  // For tests: the management port and the wait for a reply line.
  void SetManagementPort(std::uint16_t port) { FDeviceManagementPort = port; }
  void SetRequestTimeoutMs(std::int64_t ms) { FRequestTimeoutMs = ms; }
  TTryState TryState() const { return FTryState; }
  // What the data connection delivered; the connection thread calls it for every read.
  void ReceiveData(std::string_view bytes);
  bool IsReconnected() const { return FisReconnected; }

 private:
  struct TReply {
    TQV_ReplyWord Word = TQV_ReplyWord::Empty;
    std::string Text;
    std::string UserTable;
    TSocketStatus Status = TSocketStatus::Ok;
    int Error = 0;
    bool ConnectFailed = false;
  };
  enum class TReadMode : std::uint8_t { None, Line, ConnectBytes };
  using Lock = std::unique_lock<std::mutex>;

  // Requests
  TReply Request(std::shared_ptr<TcpSocket>& client, std::string_view request, TReadMode mode,
                 bool keepOpen = false);
  TReply ReadReply(TcpSocket& socket, TReadMode mode, std::int64_t connectMs);
  TQV_Result StartData();
  TQV_Result StopData();
  TQV_Result SendServerCommand(std::string_view cmd);
  TQV_Result TestDataConnected();
  void SetSocketError(TQV_Result code, const TReply& reply, std::string_view prefix);
  std::string SocketText(const TReply& reply) const;
  bool PingDevice();
  std::string AddressForm() const;
  std::uint8_t SlotUserId() const;
  void WaitPendingPause();

  // Opening and closing
  bool OpenPortLocked(std::string& ErrorMsg);
  TQV_Result ConnectAttempt();
  TQV_Result StartServer();
  void StopServer();
  bool WaitForDataConnection();
  bool ClosePortLocked();
  void ForceCloseLocked();
  void TakeMissingDisconnect(const std::string& userTable);
  void RecordMissingDisconnect();
  TQV_Result ContextToolLogin();

  // The data connection
  void ServerExecute(TcpSocket& connection, std::stop_token stop);
  void ServerDisconnect(std::uint64_t generation);
  void ProcessReceived(std::string_view bytes);
  bool DetectPeer();
  void ProcessColdfire();
  void ColdfireBlock(const TQV_CDCBlockCut& cut);
  bool ColdfireReconnectCheck(const TQV_CDCBlockHeader& header);
  void ProcessEsp();
  void EspReport(const TQV_TransmitReport& report);
  void WriteReceived(std::string_view bytes);
  void DataArrived();
  void StartHardFeatureQuery();

  // Supervision and recovery
  void RecoverFromTCPError();
  void StartTryBaby();
  void EvaluateTryResult();
  void StartReopen(bool scheduled);
  bool Reopen(std::stop_token stop, bool scheduled);
  bool PauseMs(std::int64_t ms, std::stop_token stop = {});
  void JoinFinishedRequests();
  void InterruptRequests();

  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;

  Pinger& FPinger;
  const std::string FDeviceHost;
  const std::string FDeviceIP;
  std::atomic<std::uint16_t> FDeviceManagementPort{kQV_ManagementPort};
  std::atomic<std::int64_t> FRequestTimeoutMs{kDefaultRequestTimeoutMs};
  const std::string FDbgTag = "TQV_NetworkDevice";

  // Serialises open, close, commands, block transfers and the reopen.
  std::mutex FOpLock;
  // Guards the clients, the server and the own address below.
  mutable std::mutex FNetLock;
  std::shared_ptr<TcpSocket> FDeviceManagementClient;
  std::shared_ptr<TcpSocket> FTryRequestClient;
  std::shared_ptr<TcpSocket> FExtraRequestClient;
  std::unique_ptr<TcpConnectionServer> FServer;
  std::string FServerIP;
  std::atomic<std::uint16_t> FServerPort{0};
  std::atomic<bool> FSystemServerPort{false};
  std::string FCryptPassword;

  // The data connection: the socket of the current one and its generation.
  std::mutex FDataLock;
  std::condition_variable FDataArrived;
  TcpSocket* FDeviceDataConnection = nullptr;
  std::uint64_t FDataGeneration = 0;
  std::atomic<bool> FDeviceDisconnectRequested{false};
  std::atomic<bool> FDeviceDisconnectNeccessary{false};
  std::string FDeviceDisconnectString;

  // The receive side, owned by the connection thread that holds FReceiveLock.
  std::mutex FReceiveLock;
  std::vector<std::uint8_t> FReadBuffer;
  std::string FremainingData;
  TQV_CdcStream FCdcStream;
  TQV_EspStream FEspStream{TQV_EspLink::Network};
  std::string FLastCDCBlockString;
  std::string FFrame;
  // Connected users and hardware features awaited; data ignored until the stream restarts.
  TQV_EspDeliveryFlags FFlags;
  std::atomic<bool> FFirstCommand{false};
  std::atomic<bool> FisReconnected{false};
  std::atomic<bool> FisRequestedReconnect{false};
  std::atomic<std::uint8_t> FErrorFlags{0};
  std::atomic<std::uint8_t> FOldUserId{kNoUserId};

  // Supervision
  std::atomic<std::int64_t> FLastReceivedMs{0};
  std::atomic<std::int64_t> FOpenTicks{0};
  std::atomic<std::uint32_t> FNoAnswerCounter{0};
  std::atomic<bool> FPingNeeded{false};
  std::atomic<bool> FPingNotPermittedLogged{false};
  std::string FPingError;
  std::atomic<bool> FRecovering{false};
  std::atomic<bool> FRecoveryFailed{false};
  std::atomic<TTryState> FTryState{TTryState::Cleared};
  std::atomic<TQV_Result> FTryErrorCode{QV_No_Err};
  std::string FTryErrorMessage;
  std::atomic<std::uint32_t> FBlockSum{0};

  // Pauses end early when the device closes for good.
  std::mutex FPauseLock;
  std::condition_variable_any FPauseWake;
  std::atomic<bool> FDestroying{false};

  // Request threads: owned here, joined when finished or at the end.
  std::mutex FThreadLock;
  std::unique_ptr<TTCPThread> FTryThread;
  std::unique_ptr<TTCPThread> FFeatureThread;
  std::unique_ptr<TTCPThread> FReopenThread;
};

}  // namespace zyn
