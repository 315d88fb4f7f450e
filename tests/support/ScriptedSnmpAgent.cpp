/*
 * Acts as a scripted SNMP agent on a loopback UDP port for tests. The constructor binds the socket
 * and starts Serve, which decodes each datagram with the BER helpers, records it, takes the next
 * queued reply list and sends each reply back to the sender. Replies are encoded from the
 * request's id and community unless a reply gives raw bytes.
 */
#include "support/ScriptedSnmpAgent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace zyn::test {

namespace {

constexpr std::uint8_t kBerInteger = 0x02;
constexpr std::uint8_t kBerOctetString = 0x04;
constexpr std::uint8_t kBerNull = 0x05;
constexpr std::uint8_t kBerObjectId = 0x06;
constexpr std::uint8_t kBerSequence = 0x30;
// SNMP application tags for Counter32 and Gauge32, the GetResponse PDU tag, and the context tags
// that mark noSuchObject and noSuchInstance in a varbind's value.
constexpr std::uint8_t kSnmpCounter32 = 0x41;
constexpr std::uint8_t kSnmpGauge32 = 0x42;
constexpr std::uint8_t kSnmpGetResponse = 0xA2;
constexpr std::uint8_t kSnmpNoSuchObject = 0x80;
constexpr std::uint8_t kSnmpNoSuchInstance = 0x81;

// Reads tag-length-value items from a byte range, refusing anything that runs past its end.
class BerReader {
 public:
  explicit BerReader(std::string_view bytes) : FBytes(bytes) {}

  bool AtEnd() const { return FPosition >= FBytes.size(); }

  // A length byte below 0x80 is the length itself; 0x80 | n is followed by n big-endian length
  // bytes, so 0x82 0x01 0x00 gives 256. An n of 0 (indefinite) or over 4 is refused.
  bool Next(std::uint8_t& tag, std::string_view& content) {
    if (FPosition + 2 > FBytes.size()) return false;
    tag = static_cast<std::uint8_t>(FBytes[FPosition++]);
    std::size_t length = static_cast<std::uint8_t>(FBytes[FPosition++]);
    if ((length & 0x80) != 0) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > 4 || FPosition + count > FBytes.size()) return false;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) {
        length = (length << 8) | static_cast<std::uint8_t>(FBytes[FPosition++]);
      }
    }
    // The remaining byte count is compared by subtraction, which cannot overflow because FPosition
    // is within range here.
    if (length > FBytes.size() - FPosition) return false;
    content = FBytes.substr(FPosition, length);
    FPosition += length;
    return true;
  }

  bool Expect(std::uint8_t wanted, std::string_view& content) {
    std::uint8_t tag = 0;
    return Next(tag, content) && tag == wanted;
  }

 private:
  std::string_view FBytes;
  std::size_t FPosition = 0;
};

bool BerDecodeInteger(std::string_view content, std::int64_t& value) {
  if (content.empty() || content.size() > 8) return false;
  // The first byte's sign fills the upper bits: FF 7F gives -1, then (-1 << 8) | 0x7F = -129.
  value = static_cast<std::int8_t>(content[0]);
  for (std::size_t i = 1; i < content.size(); ++i) {
    value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << 8) |
            static_cast<std::uint8_t>(content[i]);
  }
  return true;
}

std::string BerDecodeOid(std::string_view content) {
  if (content.empty()) return {};
  // The first byte holds two arcs as first*40 + second: 0x2B (43) gives "1.3".
  const auto first = static_cast<std::uint8_t>(content[0]);
  std::string text = std::to_string(first / 40) + "." + std::to_string(first % 40);
  std::uint64_t arc = 0;
  for (std::size_t i = 1; i < content.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(content[i]);
    // Later arcs take 7 bits per byte, and a set high bit means more follow: 0x81 0x00 gives 128.
    // An unfinished last arc is dropped.
    arc = (arc << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) {
      text += "." + std::to_string(arc);
      arc = 0;
    }
  }
  return text;
}

// Writes the arc in base 128, most significant group first, with the high bit set on all but the
// last byte: 128 gives 0x81 0x00.
std::string BerEncodeArc(std::uint64_t arc) {
  std::string bytes(1, static_cast<char>(arc & 0x7F));
  for (arc >>= 7; arc != 0; arc >>= 7) {
    bytes.insert(bytes.begin(), static_cast<char>(0x80 | (arc & 0x7F)));
  }
  return bytes;
}

}  // namespace

// Short form below 128; otherwise 0x80 | byte count, then the length big-endian, so 300 gives 0x82
// 0x01 0x2C.
std::string BerEncodeLength(std::size_t length) {
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string bytes;
  for (; length != 0; length >>= 8) bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string BerEncodeTlv(std::uint8_t tag, const std::string& content) {
  return static_cast<char>(tag) + BerEncodeLength(content.size()) + content;
}

std::string BerEncodeIntegerContent(std::int64_t value) {
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes += static_cast<char>((static_cast<std::uint64_t>(value) >> shift) & 0xFF);
  }
  // The shortest two's complement form: drop leading bytes that only repeat the sign.
  while (bytes.size() > 1) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    const auto next = static_cast<std::uint8_t>(bytes[1]);
    // A 0x00 before a clear high bit, or a 0xFF before a set one, is dropped: 128 keeps 00 80,
    // -129 keeps FF 7F, and -1 shrinks to FF.
    if ((lead == 0x00 && (next & 0x80) == 0) || (lead == 0xFF && (next & 0x80) != 0)) {
      bytes.erase(0, 1);
    } else {
      break;
    }
  }
  return bytes;
}

std::string BerEncodeUnsignedContent(std::uint32_t value) {
  // Widening to 64 bits keeps large values positive, so 0xFFFFFFFF encodes as 00 FF FF FF FF.
  return BerEncodeIntegerContent(static_cast<std::int64_t>(value));
}

std::string BerEncodeOidContent(const std::string& oid) {
  std::vector<std::uint64_t> arcs;
  const char* position = oid.data();
  const char* const end = oid.data() + oid.size();
  // A leading dot is skipped. An empty or non-numeric arc gives empty content, while a trailing
  // dot after the last arc is accepted.
  if (position != end && *position == '.') ++position;
  while (position != end) {
    std::uint64_t arc = 0;
    const auto [next, error] = std::from_chars(position, end, arc);
    if (error != std::errc() || next == position) return {};
    arcs.push_back(arc);
    position = next;
    if (position != end && *position++ != '.') return {};
  }
  // Fewer than two arcs, or a first arc above 2, also gives empty content; "1.3.6" gives 0x2B
  // 0x06.
  if (arcs.size() < 2 || arcs[0] > 2) return {};
  std::string bytes = BerEncodeArc(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) bytes += BerEncodeArc(arcs[i]);
  return bytes;
}

std::string BerEncodeSnmpResponse(std::int64_t requestId, const std::string& community,
                                  long errorStatus, long errorIndex,
                                  const std::vector<TScriptedVarbind>& varbinds) {
  // Each varbind is SEQUENCE { OID, value }, with the value's tag and content taken as given; an
  // unparsable OID string is sent as an empty OID.
  std::string list;
  for (const auto& varbind : varbinds) {
    list +=
        BerEncodeTlv(kBerSequence, BerEncodeTlv(kBerObjectId, BerEncodeOidContent(varbind.Oid)) +
                                       BerEncodeTlv(varbind.Tag, varbind.Content));
  }
  const std::string pdu = BerEncodeTlv(kBerInteger, BerEncodeIntegerContent(requestId)) +
                          BerEncodeTlv(kBerInteger, BerEncodeIntegerContent(errorStatus)) +
                          BerEncodeTlv(kBerInteger, BerEncodeIntegerContent(errorIndex)) +
                          BerEncodeTlv(kBerSequence, list);
  // The message is SEQUENCE { version 1, community, GetResponse PDU }; version 1 is SNMPv2c on the
  // wire.
  return BerEncodeTlv(kBerSequence, BerEncodeTlv(kBerInteger, BerEncodeIntegerContent(1)) +
                                        BerEncodeTlv(kBerOctetString, community) +
                                        BerEncodeTlv(kSnmpGetResponse, pdu));
}

std::optional<TScriptedSnmpRequest> BerDecodeSnmpRequest(const std::string& datagram) {
  std::string_view message;
  std::string_view field;
  std::int64_t number = 0;
  TScriptedSnmpRequest request;
  BerReader outer(datagram);
  if (!outer.Expect(kBerSequence, message)) return std::nullopt;
  BerReader fields(message);
  if (!fields.Expect(kBerInteger, field) || !BerDecodeInteger(field, number)) return std::nullopt;
  request.Version = static_cast<long>(number);
  if (!fields.Expect(kBerOctetString, field)) return std::nullopt;
  request.Community = std::string(field);
  std::uint8_t pduTag = 0;
  std::string_view pdu;
  // The PDU tag is read but not checked, so any PDU type is accepted.
  if (!fields.Next(pduTag, pdu)) return std::nullopt;
  BerReader pduFields(pdu);
  if (!pduFields.Expect(kBerInteger, field) || !BerDecodeInteger(field, request.RequestId)) {
    return std::nullopt;
  }
  std::string_view list;
  // Error status and error index must be integers but are not decoded.
  if (!pduFields.Expect(kBerInteger, field) || !pduFields.Expect(kBerInteger, field) ||
      !pduFields.Expect(kBerSequence, list)) {
    return std::nullopt;
  }
  BerReader varbinds(list);
  while (!varbinds.AtEnd()) {
    std::string_view varbind;
    std::string_view name;
    if (!varbinds.Expect(kBerSequence, varbind)) return std::nullopt;
    BerReader parts(varbind);
    if (!parts.Expect(kBerObjectId, name)) return std::nullopt;
    request.Oids.push_back(BerDecodeOid(name));
  }
  return request;
}

TScriptedVarbind TScriptedVarbind::Integer(const std::string& oid, std::int64_t value) {
  return {oid, kBerInteger, BerEncodeIntegerContent(value)};
}

TScriptedVarbind TScriptedVarbind::Gauge32(const std::string& oid, std::uint32_t value) {
  return {oid, kSnmpGauge32, BerEncodeUnsignedContent(value)};
}

TScriptedVarbind TScriptedVarbind::Counter32(const std::string& oid, std::uint32_t value) {
  return {oid, kSnmpCounter32, BerEncodeUnsignedContent(value)};
}

TScriptedVarbind TScriptedVarbind::OctetString(const std::string& oid, const std::string& bytes) {
  return {oid, kBerOctetString, bytes};
}

TScriptedVarbind TScriptedVarbind::Null(const std::string& oid) {
  return {oid, kBerNull, {}};
}

TScriptedVarbind TScriptedVarbind::NoSuchObject(const std::string& oid) {
  return {oid, kSnmpNoSuchObject, {}};
}

TScriptedVarbind TScriptedVarbind::NoSuchInstance(const std::string& oid) {
  return {oid, kSnmpNoSuchInstance, {}};
}

// Binding loopback port 0 lets the system pick a free port, which getsockname reads back into
// FPort; if a step fails, FPort is not set here. The thread starts either way.
ScriptedSnmpAgent::ScriptedSnmpAgent() {
  FFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (FFd >= 0 && bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    FPort = ntohs(address.sin_port);
  }
  FThread = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

// The thread is joined before the descriptor is closed, so Serve never polls a closed socket;
// Serve checks the stop request after each 20 ms poll.
ScriptedSnmpAgent::~ScriptedSnmpAgent() {
  FThread.request_stop();
  FThread.join();
  if (FFd >= 0) close(FFd);
}

// Each call queues one reply list for one future datagram, in order. An empty list answers that
// datagram with nothing; several replies send several datagrams.
void ScriptedSnmpAgent::Script(std::vector<TScriptedSnmpReply> replies) {
  std::lock_guard lock(FLock);
  FScripts.push_back(std::move(replies));
}

std::vector<TScriptedSnmpRequest> ScriptedSnmpAgent::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

int ScriptedSnmpAgent::RequestCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FRequests.size());
}

std::string ScriptedSnmpAgent::Encode(const TScriptedSnmpReply& reply,
                                      const TScriptedSnmpRequest& request) const {
  if (reply.Raw) return *reply.Raw;
  std::string bytes =
      BerEncodeSnmpResponse(request.RequestId + reply.RequestIdOffset, request.Community,
                            reply.ErrorStatus, reply.ErrorIndex, reply.Varbinds);
  if (reply.TruncateTo < bytes.size()) bytes.resize(reply.TruncateTo);
  return bytes;
}

void ScriptedSnmpAgent::Serve(const std::stop_token& stop) {
  // 65536 bytes hold any UDP payload, so no datagram is cut on receipt.
  std::string buffer(65536, '\0');
  while (!stop.stop_requested() && FFd >= 0) {
    pollfd wait{FFd, POLLIN, 0};
    if (poll(&wait, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t size =
        recvfrom(FFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (size < 0) continue;
    // A datagram that fails to decode is still recorded, as a default request, and still uses up a
    // reply list, whose replies then carry that default id and community.
    const TScriptedSnmpRequest request =
        BerDecodeSnmpRequest(buffer.substr(0, static_cast<std::size_t>(size)))
            .value_or(TScriptedSnmpRequest{});
    std::vector<TScriptedSnmpReply> replies;
    {
      // Recording and taking the script under one lock keeps the request log and the reply queue
      // in step. With nothing queued, the datagram gets no reply.
      std::lock_guard lock(FLock);
      FRequests.push_back(request);
      if (!FScripts.empty()) {
        replies = std::move(FScripts.front());
        FScripts.pop_front();
      }
    }
    for (const auto& reply : replies) {
      const std::string bytes = Encode(reply, request);
      sendto(FFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
  }
}

}  // namespace zyn::test
