#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The requests of a network module's management connection and the words of its replies.
// Nothing here touches a socket.

namespace zyn {

inline constexpr std::uint16_t kQV_ManagementPort = 1024;
// A reply line longer than this is no module's answer.
inline constexpr std::size_t kQV_MaxReplyBytes = 4096;
// "ab" + the four user slots' IPv4 addresses + CR LF.
inline constexpr std::size_t kQV_UserTableReplyBytes = 20;
inline constexpr std::size_t kQV_UserTableBytes = 16;
inline constexpr std::size_t kQV_MaxCmdBytes = 255;
inline constexpr std::uint32_t kQV_MaxBlockBytes = 1048576;

// The program's data server as the module addresses it: the four address bytes in written order,
// then the port, high byte first. An address that is no dotted IPv4 gives zeros.
std::string QV_ServerAddressForm(std::string_view ipv4, std::uint16_t port);
// '0'..'3' for user ids 1..4, else a blank.
char QV_UserDigit(std::uint8_t userId);

// "CONNECT", "DISCONN" or "TRYBABY" + user digit + address form + CR LF.
std::string QV_SessionRequest(std::string_view word, std::uint8_t userId,
                              std::string_view addressForm);
// "CMD.... " + address form + " " + length byte + command (no line end).
std::string QV_CmdRequest(std::string_view addressForm, std::string_view command);
// "BLK.... " or "BLO.... " + address form + " " + length and target, each 4 bytes low first.
std::string QV_BlockRequest(bool encrypted, std::string_view addressForm, std::uint32_t length,
                            std::uint32_t target);
// "PO" + value (a reply wanted) or "P " + value.
std::string QV_SetPortRequest(std::uint8_t value, bool replyWanted);

enum class TQV_ReplyWord : std::uint8_t {
  Empty,         // nothing came in time
  Ok,            // "ok"
  Connected,     // "sv": already connected
  TooManyUsers,  // "ab"
  Busy,          // "bu"
  Again,         // "ta"
  Failed,        // begins "fe"
  Other,
};

TQV_ReplyWord QV_ClassifyReply(std::string_view reply);

// What a CONNECT answer says: its text up to CR LF and, for a 20-byte "ab", the user slots.
struct TQV_ConnectReply {
  std::string Text;
  std::string UserTable;
  TQV_ReplyWord Word = TQV_ReplyWord::Empty;
};

TQV_ConnectReply QV_ParseConnectReply(std::string_view bytes);
// A CONNECT answer needs no more bytes: a line, and for "ab" the whole user table.
bool QV_ConnectReplyComplete(std::string_view bytes);

// Line breaks of a text become blanks.
std::string QV_SingleLine(std::string_view text);

}  // namespace zyn
