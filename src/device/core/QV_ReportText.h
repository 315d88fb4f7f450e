#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zyn {

// Who turns a report of a given code into its text line.
enum class TQV_CodeRoute : std::uint8_t {
  TextLine,         // a message whose line AppendMessageTextLine writes
  NotForwarded,     // never handed to the application
  ValueConversion,  // measurement data, GTV data, calibration factors, flash read-out
};

// How the text line of a message is built from its binary content. Every line starts with the
// code as four upper-case hex digits.
enum class TQV_LineForm : std::uint8_t {
  None,          // no line of its own (not forwarded, or written by the value conversion)
  Generic,       // ": " + the content without leading and trailing bytes <= 32
  Fixed,         // the row's text, content ignored
  PrefixedText,  // the row's text + the content as it stands
  Version,       // the device's version text + " / " + the library version
  HexFields,     // the row's fields, each a separator + big-endian bytes in hex
  Seconds,       // "; " + the big-endian 32-bit seconds
  Tenths,        // a full second as 0x7015, else the tenths or the empty tick
  UserList,      // the row's text + the user list text of the binary user table
  RawBytes,      // " " + 2 hex digits for every byte
  UserIdInUse,   // "UserID n already in use" when the device has a user id, else generic
};

// One field of a HexFields line: `Separator` + `Count` content bytes from `Offset`, read
// big-endian, in at least `Digits` upper-case hex digits.
struct TQV_HexField {
  std::string_view Separator;
  std::uint8_t Offset;
  std::uint8_t Count;
  std::uint8_t Digits;
};

// A message code the device layer knows.
struct TQV_MessageCode {
  std::uint16_t Code;
  TQV_CodeRoute Route;
  TQV_LineForm Form;
  std::string_view Text = {};
  std::span<const TQV_HexField> Fields = {};
};

// The known message codes in ascending order.
std::span<const TQV_MessageCode> MessageCodeCatalogue();
// The catalogue row of `code`; nullptr for a code not listed.
const TQV_MessageCode* FindMessageCode(std::uint16_t code);

// Bits 14..12 not all set: a measurement report (bit 15 flags data lost before it).
constexpr bool IsMeasurementCode(std::uint16_t code) {
  return (code & 0x7000) != 0x7000;
}
TQV_CodeRoute CodeRoute(std::uint16_t code);

inline constexpr std::uint8_t kNoDeviceUserId = 255;

// The parts of a text line that depend on the device, its peer and the application settings.
struct TQV_MessageTextContext {
  // 0x7016 reports between full seconds are shown as "7016; tenths" instead of "7000;".
  bool ForwardTenths = false;
  // Other peers' version texts are cut after the character that follows "User".
  bool PeerIsESP = false;
  std::uint8_t DeviceUserId = kNoDeviceUserId;
  std::string_view LibraryVersion;
  // Appends the text form of a binary user table (0x7030); without it the list stays empty.
  std::function<void(std::string& out, std::string_view userTable)> AppendUserList;
};

// Appends the text line of the message `code` with its binary content. Allocates nothing when
// `out` has room. False, with nothing appended, for codes whose route is not TextLine. A content
// shorter than a binary form needs is shown in the generic form.
bool AppendMessageTextLine(std::string& out, std::uint16_t code, std::string_view content,
                           const TQV_MessageTextContext& context);

}  // namespace zyn
