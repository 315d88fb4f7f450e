#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/TcpConnectionServer.h"
#include "platform/TcpSocket.h"

namespace zyn::test {

// One request a network module got on its management port.
struct TModuleRequest {
  // "CONNECT", "DISCONN", "TRYBABY", "CMD", "BLK", "BLO", "PO" or "P".
  std::string Word;
  char UserDigit = ' ';
  std::string ServerAddress;
  std::uint16_t ServerPort = 0;
  // CMD: the command; BLK/BLO: the data bytes that followed.
  std::string Payload;
  std::uint32_t BlockLength = 0;
  std::uint32_t BlockTarget = 0;
  std::uint8_t PortValue = 0;
  // All bytes of the request as they came.
  std::string Raw;
};

enum class TModuleParse : std::uint8_t { NeedMore, Request, Bad };

// Parses the request at the start of `bytes`; `used` is its length (the data of a block request
// not included: they follow later).
TModuleParse ParseModuleRequest(std::string_view bytes, TModuleRequest& request, std::size_t& used);

// What the module does with a request.
struct TModuleAction {
  // Written as it stands (a reply line carries its CR LF).
  std::string Reply;
  bool Silent = false;
  bool Close = false;
  // CONNECT: connect back to the data server the request names.
  bool ConnectBack = false;
  // DISCONN: close the data connection.
  bool DropData = false;

  static TModuleAction Line(std::string text) { return {std::move(text) + "\r\n"}; }
};

// The ESP stream of one user as a module sends it: the version text first, a tenth-second
// timestamp before the first measurement and before every 100th, measurements of `channels` values
// on the 1 ms interval, each value its sequence number. It keeps the buffer pointer between calls.
class EspModuleStream {
 public:
  explicit EspModuleStream(int channels = 4, int userId = 1)
      : FChannels(channels), FUserId(userId) {}
  // Appends the reports of the next `count` measurements to `out`.
  void Next(int count, std::string& out);

 private:
  std::string Report(std::uint8_t type, std::uint16_t fpga, std::string values,
                     std::uint32_t flags = 0);
  std::string Message(std::uint16_t code, std::string_view text);

  const int FChannels;
  const int FUserId;
  int FSequence = 0;
  std::uint32_t FPointer = 0;
};

// A network module on `address`:1024 for tests: it parses requests, answers them by script,
// connects back from its own address and streams what the test gives it. The default script
// answers "ok" to everything, connects back on CONNECT and drops the data connection on DISCONN.
class ScriptedModule {
 public:
  using TScript = std::function<std::optional<TModuleAction>(const TModuleRequest& request)>;

  explicit ScriptedModule(std::string address, std::uint16_t port = 1024);
  ~ScriptedModule();
  ScriptedModule(const ScriptedModule&) = delete;
  ScriptedModule& operator=(const ScriptedModule&) = delete;

  const std::string& Address() const { return FAddress; }
  std::uint16_t Port() const { return FServer.Port(); }
  bool Listening() const { return FServer.Running(); }
  // A script answers what it knows; nullopt leaves the request to the default.
  void SetScript(TScript script);
  static TModuleAction DefaultAction(const TModuleRequest& request);

  std::vector<TModuleRequest> Requests() const;
  std::vector<std::string> Words() const;
  bool DataConnected() const;
  // The data connections the module has opened so far.
  int DataConnections() const;
  bool SendData(std::string_view bytes);
  // Closes the data connection as a module that lost its user would.
  void DropDataConnection();
  // Connects to `address`:`port` from the module's address, as a CONNECT would.
  bool ConnectBackTo(const std::string& address, std::uint16_t port);
  // Streams ESP measurements every `intervalMs` while a data connection stands.
  void StartStreaming(int intervalMs, int channels = 4);
  void StopStreaming();

 private:
  void Serve(TcpSocket& connection);
  void Act(TcpSocket& connection, const TModuleRequest& request, const TModuleAction& action);

  const std::string FAddress;
  mutable std::mutex FLock;
  TScript FScript;
  std::vector<TModuleRequest> FRequests;
  std::shared_ptr<TcpSocket> FData;
  int FDataConnections = 0;
  TcpConnectionServer FServer;
  std::jthread FStreamer;
};

}  // namespace zyn::test
