/*
 * Turns the 16-byte table of connected users that a counter reports into text. EntryAt reads each
 * four-byte entry as a 32-bit value in the peer's byte order. FindEntryTexts maps the known kinds
 * (free, USB, CAN, serial) to fixed texts, and any other value is printed as a dotted address
 * built from the raw bytes in table order. UserConnectedText builds the single "Connected: " line,
 * and ConnectedUsersBinToAnsi builds the per-user listing and marks this connection's own entry.
 * Both return nothing unless the table is exactly 16 bytes, which is what lets EntryAt index
 * without checks.
 */
#include "device/core/QV_ConnectedUsers.h"

#include <array>
#include <cstdint>

namespace zyn {

namespace {

// Four entries of four bytes fill the 16-byte table.
constexpr int kUserCount = 4;

// Any entry value not listed here is taken as an IPv4 address.
enum TUserEntryKind : std::uint32_t { ueFree = 0, ueUSB = 2, ueCAN = 3, ueSerial = 4 };

struct EntryTexts {
  std::uint32_t Kind;
  std::string_view Line;  // in the "Connected: " line
  std::string_view List;  // in the per-user list
};

constexpr std::array<EntryTexts, 4> kEntryTexts = {{{ueFree, "---     ", "---"},
                                                    {ueUSB, "USB     ", "usb"},
                                                    {ueCAN, "CAN     ", "can"},
                                                    {ueSerial, "Serial     ", "serial"}}};

const EntryTexts* FindEntryTexts(std::uint32_t value) {
  for (const EntryTexts& texts : kEntryTexts) {
    if (texts.Kind == value) return &texts;
  }
  return nullptr;
}

struct UserEntry {
  std::uint32_t Value;
  std::string_view Bytes;  // the four bytes in table order
};

// Caller guarantees that the table holds at least (user + 1) * 4 bytes. For example, bytes 00 00
// 00 02 read big-endian give 2 (USB). Little-endian reads index 3 first, so 02 00 00 00 gives 2.
UserEntry EntryAt(std::string_view table, int user, TUserTableByteOrder order) {
  const std::string_view bytes = table.substr(static_cast<std::size_t>(user) * 4, 4);
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Byte order only affects the value used to pick a kind. The address text is always taken from
    // Bytes in table order.
    const int byte = order == TUserTableByteOrder::BigEndian ? i : 3 - i;
    value = (value << 8) | static_cast<std::uint8_t>(bytes[byte]);
  }
  return {value, bytes};
}

std::string DottedAddress(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(static_cast<std::uint8_t>(bytes[i]));
  }
  return text;
}

// The entry kind a device of this type occupies in the peer's table; ueFree when none.
std::uint32_t OwnEntryKind(TQV_DeviceType type) {
  switch (type) {
    case QV_HID:
    case QV_CDC:
      return ueUSB;
    case QV_CAN_Menlo:
      return ueCAN;
    case QV_Serial:
      return ueSerial;
    default:
      return ueFree;
  }
}

std::string_view HostPart(std::string_view serverIPAndPort) {
  const std::size_t colon = serverIPAndPort.rfind(':');
  return colon == std::string_view::npos ? serverIPAndPort : serverIPAndPort.substr(0, colon);
}

}  // namespace

TUserTableByteOrder UserTableByteOrder(TQV_PeerType peer) {
  return peer == ptESP ? TUserTableByteOrder::LittleEndian : TUserTableByteOrder::BigEndian;
}

std::optional<std::string> UserConnectedText(std::string_view table, TUserTableByteOrder order) {
  if (table.size() != kConnectedUsersTableBytes) return std::nullopt;
  std::string text = "Connected: ";
  for (int user = 0; user < kUserCount; ++user) {
    const UserEntry entry = EntryAt(table, user, order);
    if (const EntryTexts* texts = FindEntryTexts(entry.Value)) {
      text += texts->Line;
    } else {
      text += DottedAddress(entry.Bytes);
      text += "     ";
    }
  }
  return text;
}

std::optional<std::string> ConnectedUsersBinToAnsi(std::string_view table,
                                                   TUserTableByteOrder order,
                                                   TQV_DeviceType ownType,
                                                   std::string_view serverIPAndPort) {
  if (table.size() != kConnectedUsersTableBytes) return std::nullopt;
  const std::uint32_t ownKind = OwnEntryKind(ownType);
  const std::string_view serverHost = HostPart(serverIPAndPort);
  std::string text;
  for (int user = 0; user < kUserCount; ++user) {
    const UserEntry entry = EntryAt(table, user, order);
    text += "  " + std::to_string(user + 1) + ": ";
    bool isMe = false;
    if (const EntryTexts* texts = FindEntryTexts(entry.Value)) {
      text += texts->List;
      // A free entry is never marked. Every entry of the device's own kind is marked, so two USB
      // entries would both show " (me)".
      isMe = entry.Value != ueFree && entry.Value == ownKind;
    } else {
      const std::string address = DottedAddress(entry.Bytes);
      text += address;
      // The match is purely textual, so a server host given as a name never matches an address.
      isMe = address == serverHost;
    }
    if (isMe) text += " (me)";
  }
  return text;
}

}  // namespace zyn
