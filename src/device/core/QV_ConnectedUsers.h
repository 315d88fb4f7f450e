#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "device/core/QV_DeviceTypes.h"

namespace zyn {

// The user table a counter reports: four 32-bit entries, 0 free, 2 USB, 3 CAN, 4 serial,
// anything else the IPv4 address of a network user (its four bytes in table order).
inline constexpr std::size_t kConnectedUsersTableBytes = 16;

enum class TUserTableByteOrder { BigEndian, LittleEndian };

// Coldfire peers send the entries big-endian, ESP peers little-endian.
TUserTableByteOrder UserTableByteOrder(TQV_PeerType peer);

// "Connected: " + per entry "---     ", "USB     ", "CAN     ", "Serial     " or the dotted
// address + "     ". Nothing when the table is not 16 bytes.
std::optional<std::string> UserConnectedText(std::string_view table, TUserTableByteOrder order);

// One line per user, joined by "\n": "  1: usb (me)", "  2: ---", "  3: 192.168.1.20", ...
// " (me)" marks the entry of this connection: the entry kind of `ownType` (USB, CAN, serial
// device) or the address that equals the host part of `serverIPAndPort` ("host:port" or
// "host"). Nothing when the table is not 16 bytes.
std::optional<std::string> ConnectedUsersBinToAnsi(std::string_view table,
                                                   TUserTableByteOrder order,
                                                   TQV_DeviceType ownType,
                                                   std::string_view serverIPAndPort);

}  // namespace zyn
