/*
 * Checks the decoding of the 16-byte connected-users table: which byte order each peer type uses,
 * the one-line "Connected:" summary, and the numbered per-user list that marks the caller's own
 * slot with "(me)". Both decoders return an optional, which is empty when the table is refused.
 */
#include "device/core/QV_ConnectedUsers.h"

#include <gtest/gtest.h>

#include <string>

namespace zyn {
namespace {

// Entries: USB, free, the address 192.168.1.20, CAN.
const std::string kBigEndian("\0\0\0\x02\0\0\0\0\xC0\xA8\x01\x14\0\0\0\x03", 16);
// Holds the same four entries as kBigEndian, laid out for little-endian reading. Every test
// expects identical text from either table.
const std::string kLittleEndian("\x02\0\0\0\0\0\0\0\xC0\xA8\x01\x14\x03\0\0\0", 16);

// Only an ESP peer gives little-endian. Coldfire and an unknown peer both give big-endian.
TEST(QV_ConnectedUsersTest, ByteOrderFollowsThePeer) {
  EXPECT_EQ(UserTableByteOrder(ptESP), TUserTableByteOrder::LittleEndian);
  EXPECT_EQ(UserTableByteOrder(ptColdfire), TUserTableByteOrder::BigEndian);
  EXPECT_EQ(UserTableByteOrder(ptUnknown), TUserTableByteOrder::BigEndian);
}

// Each entry is followed by five spaces, including the last one. A free entry shows as "---".
TEST(QV_ConnectedUsersTest, ConnectedLineInBothByteOrders) {
  const std::string expected = "Connected: USB     ---     192.168.1.20     CAN     ";
  EXPECT_EQ(UserConnectedText(kBigEndian, TUserTableByteOrder::BigEndian), expected);
  EXPECT_EQ(UserConnectedText(kLittleEndian, TUserTableByteOrder::LittleEndian), expected);
  const std::string serial("\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  EXPECT_EQ(UserConnectedText(serial, TUserTableByteOrder::BigEndian),
            "Connected: Serial     ---     ---     ---     ");
}

// The own device type picks the "(me)" slot. CDC and HID mark the USB entry, CAN_Menlo marks the
// CAN entry, and Remote marks the address entry only when the server host, with or without
// ":port", equals it exactly.
TEST(QV_ConnectedUsersTest, PerUserListMarksThisConnection) {
  struct Case {
    TQV_DeviceType OwnType;
    const char* Server;
    const char* Text;
  };
  const Case cases[] = {
      {QV_CDC, "", "  1: usb (me)  2: ---  3: 192.168.1.20  4: can"},
      {QV_HID, "", "  1: usb (me)  2: ---  3: 192.168.1.20  4: can"},
      {QV_CAN_Menlo, "", "  1: usb  2: ---  3: 192.168.1.20  4: can (me)"},
      {QV_Remote, "192.168.1.20:5025", "  1: usb  2: ---  3: 192.168.1.20 (me)  4: can"},
      {QV_Remote, "192.168.1.20", "  1: usb  2: ---  3: 192.168.1.20 (me)  4: can"},
      // The address must equal the host, not merely occur in it.
      {QV_Remote, "192.168.1.201:5025", "  1: usb  2: ---  3: 192.168.1.20  4: can"},
      {QV_Remote, "10.192.168.1.20:1", "  1: usb  2: ---  3: 192.168.1.20  4: can"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ConnectedUsersBinToAnsi(kBigEndian, TUserTableByteOrder::BigEndian, c.OwnType, c.Server),
        c.Text)
        << c.Server;
    EXPECT_EQ(ConnectedUsersBinToAnsi(kLittleEndian, TUserTableByteOrder::LittleEndian, c.OwnType,
                                      c.Server),
              c.Text)
        << c.Server;
  }
  // Here the serial entry sits in slot 2, so the marker follows the entry's position.
  const std::string serial("\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0\0", 16);
  EXPECT_EQ(ConnectedUsersBinToAnsi(serial, TUserTableByteOrder::BigEndian, QV_Serial, ""),
            "  1: ---  2: serial (me)  3: ---  4: ---");
}

// Empty, 15-byte and 17-byte tables are all refused, so the length must be exactly 16.
TEST(QV_ConnectedUsersTest, ATableThatIsNot16BytesIsRefused) {
  for (const std::string& table : {std::string(), kBigEndian.substr(0, 15), kBigEndian + "x"}) {
    EXPECT_FALSE(UserConnectedText(table, TUserTableByteOrder::BigEndian).has_value());
    EXPECT_FALSE(
        ConnectedUsersBinToAnsi(table, TUserTableByteOrder::BigEndian, QV_CDC, "").has_value());
  }
}

}  // namespace
}  // namespace zyn
