#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// SNMP v2c GET requests to a network module. A request waits at most its time-out per try and
// ends at once when the client is stopped from another thread.

namespace zyn {

inline constexpr int kSnmpDefaultPort = 161;
inline constexpr const char* kSnmpDefaultCommunity = "public";
inline constexpr std::int64_t kSnmpDefaultTimeoutMs = 1000;
inline constexpr int kSnmpDefaultRetries = 1;

struct TSnmpGetRequest {
  // A dotted IPv4 address.
  std::string Address;
  int Port = kSnmpDefaultPort;
  std::string Community = kSnmpDefaultCommunity;
  // The wait for an answer to each try.
  std::int64_t TimeoutMs = kSnmpDefaultTimeoutMs;
  // Tries after the first one.
  int Retries = kSnmpDefaultRetries;
  // Numeric object identifiers, "1.3.6.1.2.1.1.3.0" (a leading dot is allowed).
  std::vector<std::string> Oids;
};

enum class TSnmpValueType : std::uint8_t {
  Integer,
  Gauge32,
  Counter32,
  Counter64,
  TimeTicks,
  OctetString,
  ObjectId,
  IpAddress,
  Opaque,
  Null,
  NoSuchObject,
  NoSuchInstance,
  EndOfMibView,
  Other,
};

// "INTEGER", "Gauge32", ... for logs.
const char* SnmpValueTypeName(TSnmpValueType type);

struct TSnmpVarbind {
  // Numeric, without a leading dot: "1.3.6.1.4.1.38783.3.7.0".
  std::string Oid;
  TSnmpValueType Type = TSnmpValueType::Null;
  // The value of Integer, Gauge32, Counter32, Counter64 (as its bit pattern) and TimeTicks.
  std::int64_t Integer = 0;
  // The bytes of an OctetString or Opaque, the dotted text of an ObjectId or IpAddress.
  std::string Text;

  bool HasInteger() const;
};

enum class TSnmpGetStatus : std::uint8_t {
  // The agent answered without error; Varbinds holds its answer in the agent's order.
  Answered,
  // No answer to the first try nor to the retries.
  TimedOut,
  // The request could not be sent (no route, ...); SystemError holds the errno.
  SendFailed,
  // The agent answered with a non-zero error status.
  ErrorStatus,
  // Stop was called.
  Stopped,
  // The request itself is unusable (address, OID, port); Error says why.
  BadRequest,
};

struct TSnmpGetResult {
  TSnmpGetStatus Status = TSnmpGetStatus::TimedOut;
  std::vector<TSnmpVarbind> Varbinds;
  // The agent's error status and index (ErrorStatus).
  long ErrorStatus = 0;
  long ErrorIndex = 0;
  // The errno of a failed send (SendFailed).
  int SystemError = 0;
  // Empty when answered; else what went wrong, for logs (the system's text for a failed send).
  std::string Error;

  bool Answered() const { return Status == TSnmpGetStatus::Answered; }
};

// A way to read SNMP objects; tests put a fake in its place.
class TSnmpClient {
 public:
  virtual ~TSnmpClient() = default;
  // Blocks until an answer, the last try's time-out, a send failure or Stop.
  virtual TSnmpGetResult Get(const TSnmpGetRequest& request) = 0;
  // Ends a Get in progress at once; every later Get ends as Stopped until ResetStop. Safe from
  // any thread.
  virtual void Stop() = 0;
  virtual void ResetStop() = 0;
};

// net-snmp's single-session API: one UDP session per request, the sockets and the stop signal
// waited on with poll (no FD_SETSIZE limit). Gets of one client run one after the other.
class NetSnmpClient final : public TSnmpClient {
 public:
  NetSnmpClient();
  ~NetSnmpClient() override;
  NetSnmpClient(const NetSnmpClient&) = delete;
  NetSnmpClient& operator=(const NetSnmpClient&) = delete;

  TSnmpGetResult Get(const TSnmpGetRequest& request) override;
  void Stop() override;
  void ResetStop() override;

 private:
  int FStopFd;
  std::mutex FGetMutex;
};

std::unique_ptr<TSnmpClient> MakeNetSnmpClient();

// Makes the client of one device; tests hand in one that makes fakes.
using TSnmpClientFactory = std::function<std::unique_ptr<TSnmpClient>()>;

// What Get makes of one datagram taken as the answer to its request, the request id aside:
// decoded by the library and converted as Get converts. A datagram that is no v2c response
// (Get would ignore it) gives TimedOut. For checking the decoding without a network.
TSnmpGetResult SnmpResultOfResponseDatagram(const std::string& datagram);

// Splits "1.3.6.1" (a leading dot allowed) into its arcs; false for anything else, for fewer
// than two arcs and for more than 128.
bool ParseNumericSnmpOid(const std::string& text, std::vector<std::uint32_t>& arcs);

}  // namespace zyn
