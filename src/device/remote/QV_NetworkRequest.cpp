/*
 * Builds the byte strings sent on a network module's management connection and sorts the replies
 * that come back into reply words. Session, command and block requests all embed the same six-byte
 * address form from QV_ServerAddressForm. A CONNECT answer is gathered until
 * QV_ConnectReplyComplete holds, then split by QV_ParseConnectReply, which classifies its text
 * with QV_ClassifyReply.
 */
#include "device/remote/QV_NetworkRequest.h"

#include <array>

#include "platform/SocketAddress.h"

namespace zyn {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::uint8_t kMaxUserId = 4;

// Writes the low byte first, so 0x01020304 becomes 04 03 02 01.
void AppendLittleEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

struct TWordRule {
  std::string_view Text;
  TQV_ReplyWord Word;
};

// Only whole replies match, so "okay" or "ok " classify as Other; the "fe" prefix is the one
// partial test.
constexpr std::array<TWordRule, 5> kExactWords{{
    {"ok", TQV_ReplyWord::Ok},
    {"sv", TQV_ReplyWord::Connected},
    {"ab", TQV_ReplyWord::TooManyUsers},
    {"bu", TQV_ReplyWord::Busy},
    {"ta", TQV_ReplyWord::Again},
}};

}  // namespace

std::string QV_ServerAddressForm(std::string_view ipv4, std::uint16_t port) {
  std::string form(6, '\0');
  sockaddr_in address{};
  if (MakeSocketAddress(ipv4, port, address) && !ipv4.empty()) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.sin_addr.s_addr);
    for (std::size_t i = 0; i < 4; ++i) form[i] = static_cast<char>(bytes[i]);
  }
  form[4] = static_cast<char>(port >> 8);
  form[5] = static_cast<char>(port & 0xFF);
  return form;
}

char QV_UserDigit(std::uint8_t userId) {
  if (userId < 1 || userId > kMaxUserId) return ' ';
  return static_cast<char>('0' + userId - 1);
}

std::string QV_SessionRequest(std::string_view word, std::uint8_t userId,
                              std::string_view addressForm) {
  std::string request(word);
  request.push_back(QV_UserDigit(userId));
  request.append(addressForm);
  request.append(kLineEnd);
  return request;
}

std::string QV_CmdRequest(std::string_view addressForm, std::string_view command) {
  std::string request = "CMD.... ";
  request.append(addressForm);
  request.push_back(' ');
  // The length is a single byte, which can hold command sizes up to 255.
  request.push_back(static_cast<char>(command.size()));
  request.append(command);
  return request;
}

std::string QV_BlockRequest(bool encrypted, std::string_view addressForm, std::uint32_t length,
                            std::uint32_t target) {
  std::string request = encrypted ? "BLO.... " : "BLK.... ";
  request.append(addressForm);
  request.push_back(' ');
  AppendLittleEndian32(request, length);
  AppendLittleEndian32(request, target);
  return request;
}

std::string QV_SetPortRequest(std::uint8_t value, bool replyWanted) {
  // The value goes in as a raw byte, not as digits.
  std::string request = replyWanted ? "PO" : "P ";
  request.push_back(static_cast<char>(value));
  return request;
}

TQV_ReplyWord QV_ClassifyReply(std::string_view reply) {
  if (reply.empty()) return TQV_ReplyWord::Empty;
  for (const TWordRule& rule : kExactWords) {
    if (reply == rule.Text) return rule.Word;
  }
  if (reply.starts_with("fe")) return TQV_ReplyWord::Failed;
  return TQV_ReplyWord::Other;
}

TQV_ConnectReply QV_ParseConnectReply(std::string_view bytes) {
  TQV_ConnectReply reply;
  // Only an answer of exactly 20 bytes that starts "ab" and ends in CR LF carries the user table,
  // bytes 2 to 17. Any other answer keeps its text before the first CR LF, or all of it when no CR
  // LF came.
  if (bytes.size() == kQV_UserTableReplyBytes && bytes.starts_with("ab") &&
      bytes.ends_with(kLineEnd)) {
    reply.Text = "ab";
    reply.UserTable = std::string(bytes.substr(2, kQV_UserTableBytes));
  } else {
    reply.Text = std::string(bytes.substr(0, bytes.find(kLineEnd)));
  }
  reply.Word = QV_ClassifyReply(reply.Text);
  return reply;
}

bool QV_ConnectReplyComplete(std::string_view bytes) {
  // An "ab" answer waits for all 20 bytes even if a CR LF shows up earlier, because the table's
  // address bytes can themselves be 13 or 10.
  if (bytes.starts_with("ab")) return bytes.size() >= kQV_UserTableReplyBytes;
  return bytes.find(kLineEnd) != std::string_view::npos;
}

std::string QV_SingleLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line;
}

}  // namespace zyn
