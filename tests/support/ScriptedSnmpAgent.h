#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zyn::test {

// One object of a crafted answer: its BER tag and the encoded content bytes.
struct TScriptedVarbind {
  std::string Oid;
  std::uint8_t Tag = 0x05;
  std::string Content;

  static TScriptedVarbind Integer(const std::string& oid, std::int64_t value);
  static TScriptedVarbind Gauge32(const std::string& oid, std::uint32_t value);
  static TScriptedVarbind Counter32(const std::string& oid, std::uint32_t value);
  static TScriptedVarbind OctetString(const std::string& oid, const std::string& bytes);
  static TScriptedVarbind Null(const std::string& oid);
  static TScriptedVarbind NoSuchObject(const std::string& oid);
  static TScriptedVarbind NoSuchInstance(const std::string& oid);
};

// One datagram the agent sends back for a request.
struct TScriptedSnmpReply {
  // Sent as it stands in place of an answer (garbage, oversized datagrams).
  std::optional<std::string> Raw;
  std::vector<TScriptedVarbind> Varbinds;
  long ErrorStatus = 0;
  long ErrorIndex = 0;
  // Added to the request's id: non-zero answers some other request.
  std::int64_t RequestIdOffset = 0;
  // Cut the encoded answer to this many bytes.
  std::size_t TruncateTo = std::string::npos;
};

// What the agent read from one request.
struct TScriptedSnmpRequest {
  long Version = -1;
  std::string Community;
  std::int64_t RequestId = 0;
  std::vector<std::string> Oids;
};

// BER pieces for crafting SNMP v2c messages by hand, independent of any SNMP library.
std::string BerEncodeLength(std::size_t length);
std::string BerEncodeTlv(std::uint8_t tag, const std::string& content);
std::string BerEncodeIntegerContent(std::int64_t value);
std::string BerEncodeUnsignedContent(std::uint32_t value);
// Empty for an OID that is not numeric with at least two arcs.
std::string BerEncodeOidContent(const std::string& oid);
std::string BerEncodeSnmpResponse(std::int64_t requestId, const std::string& community,
                                  long errorStatus, long errorIndex,
                                  const std::vector<TScriptedVarbind>& varbinds);
// Nothing for a datagram that is not an SNMP message with a PDU and varbinds.
std::optional<TScriptedSnmpRequest> BerDecodeSnmpRequest(const std::string& datagram);

// An SNMP agent on a free 127.0.0.1 UDP port that answers each request with the next script
// queued; a request with no script left goes unanswered.
class ScriptedSnmpAgent {
 public:
  ScriptedSnmpAgent();
  ~ScriptedSnmpAgent();
  ScriptedSnmpAgent(const ScriptedSnmpAgent&) = delete;
  ScriptedSnmpAgent& operator=(const ScriptedSnmpAgent&) = delete;

  int Port() const { return FPort; }
  // The datagrams for one coming request, in order.
  void Script(std::vector<TScriptedSnmpReply> replies);
  // Every request received, the undecodable ones as a default record.
  std::vector<TScriptedSnmpRequest> Requests() const;
  int RequestCount() const;

 private:
  void Serve(const std::stop_token& stop);
  std::string Encode(const TScriptedSnmpReply& reply, const TScriptedSnmpRequest& request) const;

  int FFd = -1;
  int FPort = 0;
  mutable std::mutex FLock;
  std::deque<std::vector<TScriptedSnmpReply>> FScripts;
  std::vector<TScriptedSnmpRequest> FRequests;
  std::jthread FThread;
};

}  // namespace zyn::test
