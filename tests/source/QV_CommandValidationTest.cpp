/*
 * Table-driven checks of ValidateCommand. From a command's bytes and the device facts, it decides
 * whether the command may be sent and, if not, why. The facts are peer, device type, hardware
 * feature bits, firmware, raw-data support and channel count. The helpers build commands and
 * facts, and CheckRows compares each row's expected reason (empty for valid) with the result,
 * naming the bytes and facts on a mismatch. Separate tests cover the extended 0x85 commands,
 * firmware minima, plain commands, serial-line interval limits, and the ESP top bit with the
 * refusal text.
 */
#include "source/QV_CommandValidation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/Hex.h"

namespace zyn {
namespace {

using Facts = TQV_CommandDeviceFacts;

constexpr std::uint16_t kGateA = 0x2001;    // bits 0 and 13
constexpr std::uint16_t kGateB = 0x0004;    // bit 2
constexpr std::uint16_t kLowFram = 0x4000;  // bit 14

// Empty means valid, matching CheckRows, which turns a valid check into an empty string.
const std::string kOk;
const std::string kUnknown = "Ignore unknown command";
const std::string kInvalid = "Ignore invalid command";
const std::string kNotOnESP = "QDM2: Command not supported";
const std::string kNoRaw = "Mode raw data not supported";

std::string Firmware(int minimum) {
  return "Command not supported, Firmware < " + std::to_string(minimum);
}
std::string SerialLimit(const char* interval) {
  return std::string("Command ignored: serial connection limited to ") + interval;
}

// Defaults: CDC, gate A features, firmware 0, unknown channel count, no raw data. The brace list
// puts rawData before channels to follow the struct's field order, not the parameter order.
Facts Dev(TQV_PeerType peer, TQV_DeviceType type = QV_CDC, std::uint16_t features = kGateA,
          int firmware = 0, int channels = kQV_UnknownChannelCount, bool rawData = false) {
  return {peer, type, features, firmware, rawData, channels};
}
const Facts kColdfire = Dev(ptColdfire);
const Facts kESP = Dev(ptESP);
// No feature bits and an unknown peer, for commands that need no gate.
const Facts kPlain = Dev(ptUnknown, QV_CDC, 0);

// Pads with zero bytes up to `length`. A head longer than `length` is never cut.
std::string Bytes(std::initializer_list<int> head, std::size_t length = 0) {
  std::string bytes;
  for (int b : head) bytes.push_back(static_cast<char>(b));
  if (bytes.size() < length) bytes.resize(length, '\0');
  return bytes;
}

// 0x85, the sub-command, the big-endian address in bytes 3..6 where the length holds it.
std::string Ext(int sub, std::size_t length, std::uint32_t address = 0) {
  std::string cmd = Bytes({0x85, sub}, length);
  // Example: address 0x0007FFFF with length 7 writes bytes 2..5 as 00 07 FF FF. Ext(sub, 2) writes
  // no address at all.
  for (std::size_t i = 0; i < 4 && 2 + i < length; ++i) {
    cmd[2 + i] = static_cast<char>(address >> (24 - 8 * i));
  }
  return cmd;
}
// The index must lie inside the command. WithByte never grows it.
std::string WithByte(std::string cmd, std::size_t index, int value) {
  cmd[index] = static_cast<char>(value);
  return cmd;
}

struct Row {
  std::string Cmd;
  Facts Device;
  std::string Expected;  // empty: valid
};

void CheckRows(const std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const TQV_CommandCheck check = ValidateCommand(row.Cmd, row.Device);
    // A valid check compares as the empty string, so a row expecting kOk fails if the command is
    // refused.
    EXPECT_EQ(check.Valid ? std::string() : check.Reason, row.Expected)
        << "row " << i << ": " << HexDump(row.Cmd) << " peer " << int{row.Device.PeerType}
        << " type " << int{row.Device.DevType} << " features " << row.Device.HardFeature
        << " firmware " << row.Device.FirmwareVersion << " channels " << row.Device.ChannelCount;
  }
}

TEST(QV_CommandValidationTest, ExtendedCommandTable) {
  std::vector<Row> rows;
  // These sub-commands are valid only at exactly two bytes. One extra byte makes them invalid.
  for (int sub : {0x10, 0x11, 0x18, 0x1B, 0x30, 0x32, 0x38, 0x50, 0x52, 0x60}) {
    rows.push_back({Ext(sub, 2), kColdfire, kOk});
    rows.push_back({Ext(sub, 3), kColdfire, kInvalid});
  }
  // Sub-commands outside the table are unknown rather than invalid.
  for (int sub : {0x00, 0x0F, 0x13, 0x17, 0x1C, 0x1F, 0x24, 0x26, 0x2F, 0x31, 0x33, 0x37, 0x3F,
                  0x46, 0x47, 0x4A, 0x4F, 0x53, 0x5F, 0x61, 0x71, 0x74, 0x7F, 0x81, 0xFF}) {
    rows.push_back({Ext(sub, 2), kColdfire, kUnknown});
  }
  // The rows give exact lengths per sub-command. For 0x20 they give lengths 7..127 and three
  // address windows, checked on both edges. For 0x23 they give the 0x7E000..0x7EFFF page, plus
  // addresses below 0x800 only with bit 14. On 0x25 the kind in byte 2 fixes the length. On 0x40
  // the count in byte 6 may be at most 128. ESP refuses 0x23, and a Coldfire peer on a serial line
  // refuses every extended command.
  const std::vector<Row> fixed = {
      {Bytes({0x85}), kColdfire, kInvalid},
      {Ext(0x12, 10), kColdfire, kOk},
      {Ext(0x12, 9), kColdfire, kInvalid},
      {Ext(0x12, 11), kColdfire, kInvalid},
      // Memory windows.
      {Ext(0x20, 7, 0x0007FFFF), kColdfire, kOk},
      {Ext(0x20, 7, 0x00080000), kColdfire, kInvalid},
      {Ext(0x20, 7, 0x1FFFFFFF), kColdfire, kInvalid},
      {Ext(0x20, 7, 0x20000000), kColdfire, kOk},
      {Ext(0x20, 7, 0x2000FFFF), kColdfire, kOk},
      {Ext(0x20, 7, 0x20010000), kColdfire, kInvalid},
      {Ext(0x20, 7, 0x2FFFFFFF), kColdfire, kInvalid},
      {Ext(0x20, 7, 0x30000000), kColdfire, kOk},
      {Ext(0x20, 127, 0x3007FFFF), kColdfire, kOk},
      {Ext(0x20, 7, 0x30080000), kColdfire, kInvalid},
      {Ext(0x20, 6), kColdfire, kInvalid},
      {Ext(0x20, 128), kColdfire, kInvalid},
      {Ext(0x21, 14), kColdfire, kOk},
      {Ext(0x21, 13), kColdfire, kInvalid},
      {Ext(0x21, 15), kColdfire, kInvalid},
      {Ext(0x22, 3), kColdfire, kOk},
      {Ext(0x22, 127), kColdfire, kOk},
      {Ext(0x22, 2), kColdfire, kInvalid},
      {Ext(0x22, 128), kColdfire, kInvalid},
      // FRAM writes: the settings page, or the low FRAM where the hardware has it.
      {Ext(0x23, 7, 0x7E000), kColdfire, kOk},
      {Ext(0x23, 127, 0x7EFFF), kColdfire, kOk},
      {Ext(0x23, 7, 0x7DFFF), kColdfire, kInvalid},
      {Ext(0x23, 7, 0x7F000), kColdfire, kInvalid},
      {Ext(0x23, 7, 0x7FF), kColdfire, kInvalid},
      {Ext(0x23, 7, 0x7FF), Dev(ptColdfire, QV_CDC, kGateA | kLowFram), kOk},
      {Ext(0x23, 7, 0x800), Dev(ptColdfire, QV_CDC, kGateA | kLowFram), kInvalid},
      {Ext(0x23, 6, 0x7E000), kColdfire, kInvalid},
      {Ext(0x23, 128, 0x7E000), kColdfire, kInvalid},
      {Ext(0x23, 7, 0x7E000), kESP, kNotOnESP},
      {Ext(0x23, 2), kESP, kNotOnESP},
      // NVS access by kind.
      {WithByte(Ext(0x25, 132), 2, 'b'), kESP, kOk},
      {WithByte(Ext(0x25, 131), 2, 'b'), kESP, kInvalid},
      {WithByte(Ext(0x25, 133), 2, 'b'), kESP, kInvalid},
      {WithByte(Ext(0x25, 8), 2, 'i'), kESP, kOk},
      {WithByte(Ext(0x25, 7), 2, 'i'), kESP, kInvalid},
      {WithByte(Ext(0x25, 9), 2, 'i'), kESP, kInvalid},
      {WithByte(Ext(0x25, 6), 2, 's'), kESP, kOk},
      {WithByte(Ext(0x25, 44), 2, 's'), kESP, kOk},
      {WithByte(Ext(0x25, 45), 2, 's'), kESP, kInvalid},
      {WithByte(Ext(0x25, 5), 2, 's'), kESP, kInvalid},
      {WithByte(Ext(0x25, 8), 2, 'x'), kESP, kInvalid},
      {Ext(0x39, 6), kColdfire, kOk},
      {Ext(0x39, 5), kColdfire, kInvalid},
      {Ext(0x39, 7), kColdfire, kInvalid},
      {Ext(0x3A, 10), kColdfire, kOk},
      {Ext(0x3D, 10), kColdfire, kOk},
      {Ext(0x3D, 9), kColdfire, kInvalid},
      {Ext(0x3D, 11), kColdfire, kInvalid},
      {Ext(0x3E, 10), kColdfire, kOk},
      {Ext(0x3E, 127), kColdfire, kOk},
      {Ext(0x3E, 9), kColdfire, kInvalid},
      {Ext(0x3E, 128), kColdfire, kInvalid},
      // Flash reads: at most 128 bytes from a valid address.
      {WithByte(Ext(0x40, 7, 0x7FF80), 6, 128), kColdfire, kOk},
      {WithByte(Ext(0x40, 7, 0x2000FF80), 6, 0), kColdfire, kOk},
      {WithByte(Ext(0x40, 7, 0x7FF80), 6, 129), kColdfire, kInvalid},
      {WithByte(Ext(0x40, 7, 0x80000), 6, 16), kColdfire, kInvalid},
      {WithByte(Ext(0x40, 8, 0x7FF80), 6, 16), kColdfire, kInvalid},
      {Ext(0x41, 2), kColdfire, kOk},
      {Ext(0x41, 3), kColdfire, kInvalid},
      {Bytes({0x85, 0x42, 1}), kColdfire, kOk},
      {Bytes({0x85, 0x42, 0}), kColdfire, kInvalid},
      {Bytes({0x85, 0x42, 2}), kColdfire, kInvalid},
      {Bytes({0x85, 0x42}), kColdfire, kInvalid},
      {WithByte(Ext(0x43, 7, 0x7FF), 6, 128), kColdfire, kOk},
      {WithByte(Ext(0x43, 7, 0x800), 6, 128), kColdfire, kInvalid},
      {WithByte(Ext(0x43, 7, 0x7FF), 6, 127), kColdfire, kInvalid},
      {WithByte(Ext(0x43, 8, 0x7FF), 6, 128), kColdfire, kInvalid},
      {Ext(0x44, 3), kColdfire, kOk},
      {Ext(0x44, 2), kColdfire, kInvalid},
      {Ext(0x45, 4), kColdfire, kOk},
      {Ext(0x45, 3), kColdfire, kInvalid},
      {WithByte(Ext(0x48, 11), 2, 0), kESP, kInvalid},
      {WithByte(Ext(0x48, 11), 2, 1), kESP, kOk},
      {WithByte(Ext(0x48, 11), 2, 10), kESP, kOk},
      {WithByte(Ext(0x48, 11), 2, 11), kESP, kInvalid},
      {WithByte(Ext(0x48, 10), 2, 1), kESP, kInvalid},
      {Bytes({0x85, 0x49, 0}), kESP, kInvalid},
      {Bytes({0x85, 0x49, 1}), kESP, kOk},
      {Bytes({0x85, 0x49, 10}), kESP, kOk},
      {Bytes({0x85, 0x49, 11}), kESP, kInvalid},
      {Bytes({0x85, 0x49, 1, 0}), kESP, kInvalid},
      {Ext(0x72, 3), kESP, kOk},
      {Ext(0x72, 2), kESP, kInvalid},
      {Ext(0x73, 6, 0x30000000), kESP, kOk},
      {Ext(0x73, 6, 0x3007FFFF), kESP, kOk},
      {Ext(0x73, 6, 0x2FFFFFFF), kESP, kInvalid},
      {Ext(0x73, 6, 0x30080000), kESP, kInvalid},
      {Ext(0x73, 7, 0x30000000), kESP, kInvalid},
      {Ext(0x80, 3), kESP, kOk},
      {Ext(0x80, 2), kESP, kInvalid},
      // A Coldfire peer on a serial line takes no extended command at all.
      {Ext(0x10, 2), Dev(ptColdfire, QV_Serial), "Serial connection: Command not supported"},
      {Ext(0x81, 2), Dev(ptColdfire, QV_Serial), "Serial connection: Command not supported"},
      {Ext(0x10, 2), Dev(ptESP, QV_Serial), kOk},
      {Ext(0x10, 2), Dev(ptUnknown, QV_Serial), kOk},
  };
  // The generated and fixed rows are checked together so that one failure report covers both.
  rows.insert(rows.end(), fixed.begin(), fixed.end());
  CheckRows(rows);
}

// A minimum applies only to a firmware above 0: versions 0 and -1 pass. A wrong length is reported
// as invalid before the version is compared. For 0x85 0x42 an ESP or unknown peer needs 101, while
// Coldfire needs 45.
TEST(QV_CommandValidationTest, FirmwareMinimaApplyOnlyToAKnownVersion) {
  auto cf = [](int firmware) { return Dev(ptColdfire, QV_CDC, kGateA, firmware); };
  auto esp = [](int firmware) { return Dev(ptESP, QV_CDC, kGateA, firmware); };
  CheckRows({
      {Ext(0x21, 14), cf(18), Firmware(19)},
      {Ext(0x21, 14), cf(19), kOk},
      {Ext(0x21, 14), cf(0), kOk},
      {Ext(0x21, 14), cf(-1), kOk},
      {Ext(0x21, 13), cf(18), kInvalid},
      {Ext(0x22, 3), cf(18), Firmware(19)},
      {Ext(0x22, 3), cf(19), kOk},
      {Ext(0x23, 7, 0x7E000), cf(61), Firmware(62)},
      {Ext(0x23, 7, 0x7E000), cf(62), kOk},
      {Ext(0x41, 2), cf(18), Firmware(19)},
      {Ext(0x41, 2), cf(19), kOk},
      {Bytes({0x85, 0x42, 1}), cf(44), Firmware(45)},
      {Bytes({0x85, 0x42, 1}), cf(45), kOk},
      {Bytes({0x85, 0x42, 1}), esp(100), Firmware(101)},
      {Bytes({0x85, 0x42, 1}), esp(101), kOk},
      {Bytes({0x85, 0x42, 1}), Dev(ptUnknown, QV_CDC, kGateA, 100), Firmware(101)},
      {WithByte(Ext(0x43, 7, 0x7FF), 6, 128), cf(61), Firmware(62)},
      {WithByte(Ext(0x43, 7, 0x7FF), 6, 128), cf(62), kOk},
      {Ext(0x44, 3), cf(72), Firmware(73)},
      {Ext(0x44, 3), cf(73), kOk},
      {Bytes({0x60}, 5), esp(113), Firmware(114)},
      {Bytes({0x60}, 5), esp(114), kOk},
      {Ext(0x10, 2), cf(1), kOk},
  });
}

// The first opcodes pass at one byte and are invalid at two. The second group is unknown to
// Coldfire. Gate A needs bits 0 and 13 together: either alone leaves the opcode unknown. 0x11 and
// 0x14 pass under gate A or gate B.
TEST(QV_CommandValidationTest, PlainCommandTable) {
  std::vector<Row> rows;
  for (int op : {0x00, 0x01, 0x0A, 0x0F, 0x20, 0x2D, 0x30, 0x3B, 0x40, 0x45, 0x50, 0x5F}) {
    rows.push_back({Bytes({op}), kPlain, kOk});
    rows.push_back({Bytes({op}, 2), kPlain, kInvalid});
  }
  for (int op : {0x04, 0x06, 0x07, 0x2E, 0x2F, 0x3C, 0x3E, 0x48, 0x4F, 0x61, 0x7F}) {
    rows.push_back({Bytes({op}), kColdfire, kUnknown});
  }
  // Gate A: bits 0 and 13 together.
  for (int op : {0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x15, 0x1F, 0x47}) {
    rows.push_back({Bytes({op}), kColdfire, kOk});
    rows.push_back({Bytes({op}, 2), kColdfire, kInvalid});
    rows.push_back({Bytes({op}), Dev(ptColdfire, QV_CDC, 0x0001), kUnknown});
    rows.push_back({Bytes({op}), Dev(ptColdfire, QV_CDC, 0x2000), kUnknown});
  }
  for (int op : {0x11, 0x14}) {
    rows.push_back({Bytes({op}), kColdfire, kOk});
    rows.push_back({Bytes({op}), Dev(ptColdfire, QV_CDC, kGateB), kOk});
    rows.push_back({Bytes({op}, 2), Dev(ptColdfire, QV_CDC, kGateB), kInvalid});
    rows.push_back({Bytes({op}), Dev(ptColdfire, QV_CDC, 0x0001), kUnknown});
  }
  // The empty command is invalid. 0x02, 0x03 and 0x05 are refused on ESP, and 0x03 takes an
  // argument of 1..4. 0x10 carries a value, making four bytes, under gate B or from a binary or
  // text file. Under gate A alone it stands alone. 0x3F takes 12..23, 0x46 needs raw data, and
  // five-byte 0x60 is ESP-only. The top bit is ignored by the check.
  const std::vector<Row> fixed = {
      {"", kColdfire, kInvalid},
      {Bytes({0x02}), kColdfire, kOk},
      {Bytes({0x05}), kColdfire, kOk},
      {Bytes({0x02}, 2), kColdfire, kInvalid},
      {Bytes({0x02}), kESP, kNotOnESP},
      {Bytes({0x05}), kESP, kNotOnESP},
      {Bytes({0x03, 1}), kColdfire, kOk},
      {Bytes({0x03, 4}), kColdfire, kOk},
      {Bytes({0x03, 0}), kColdfire, kInvalid},
      {Bytes({0x03, 5}), kColdfire, kInvalid},
      {Bytes({0x03}), kColdfire, kInvalid},
      {Bytes({0x03, 1}), kESP, kNotOnESP},
      {Bytes({0x0E}), kColdfire, kOk},
      {Bytes({0x0E}), Dev(ptESP, QV_CDC, 0), kOk},
      {Bytes({0x0E}), Dev(ptColdfire, QV_CDC, 0), kUnknown},
      // DAC: the value follows under gate B or from a recording without features.
      {Bytes({0x10}, 4), Dev(ptColdfire, QV_CDC, kGateB), kOk},
      {Bytes({0x10}), Dev(ptColdfire, QV_CDC, kGateB), kInvalid},
      {Bytes({0x10}, 4), Dev(ptColdfire, QV_CDC, kGateA | kGateB), kOk},
      {Bytes({0x10}), Dev(ptColdfire, QV_CDC, kGateA | kGateB), kInvalid},
      {Bytes({0x10}), kColdfire, kOk},
      {Bytes({0x10}, 4), kColdfire, kInvalid},
      {Bytes({0x10}, 4), Dev(ptUnknown, QV_BinFile, 0), kOk},
      {Bytes({0x10}, 4), Dev(ptUnknown, QV_TxtFile, 0), kOk},
      {Bytes({0x10}), Dev(ptUnknown, QV_BinFile, 0), kInvalid},
      {Bytes({0x10}, 4), Dev(ptUnknown, QV_RawFile, 0), kUnknown},
      {Bytes({0x10}, 4), Dev(ptUnknown, QV_CDC, 0), kUnknown},
      {Bytes({0x10}), Dev(ptUnknown, QV_CDC, 0x0001), kUnknown},
      {Bytes({0x11}), kPlain, kUnknown},
      {Bytes({0x3F, 11}), kPlain, kInvalid},
      {Bytes({0x3F, 12}), kPlain, kOk},
      {Bytes({0x3F, 23}), kPlain, kOk},
      {Bytes({0x3F, 24}), kPlain, kInvalid},
      {Bytes({0x3F}), kPlain, kInvalid},
      {Bytes({0x46}), kPlain, kNoRaw},
      {Bytes({0x46}), Dev(ptUnknown, QV_CDC, 0, 0, 25, true), kOk},
      {Bytes({0x46}, 2), Dev(ptUnknown, QV_CDC, 0, 0, 25, true), kInvalid},
      {Bytes({0x60}, 5), kESP, kOk},
      {Bytes({0x60}), kESP, kInvalid},
      {Bytes({0x60}, 6), kESP, kInvalid},
      {Bytes({0x60}, 5), kColdfire, kUnknown},
      // Other peers keep the top bit, and the check ignores it.
      {Bytes({0x81}), kColdfire, kOk},
      {Bytes({0xC6}), kColdfire, kNoRaw},
      {Bytes({0xE1}), kColdfire, kUnknown},
      {Bytes({0x81}), kESP, kOk},
      {Bytes({0xE0}), kESP, kInvalid},
  };
  // The fixed rows join the generated ones, as in the extended table.
  rows.insert(rows.end(), fixed.begin(), fixed.end());
  CheckRows(rows);
}

// The limits follow from the rows. On ESP, 0x20 passes up to 5 channels and is refused from 6, and
// 0x21 is refused from 12. On Coldfire, 0x21 is always refused, 0x22 from 7 channels and 0x23 from
// 15. Commands with the top bit set count as their low seven bits. A count of 0 or above 25 gives
// the strictest limit. A wrong length is reported as invalid first. Only a serial device is
// limited.
TEST(QV_CommandValidationTest, SerialLineLimitsTheIntervalByChannelCount) {
  auto serial = [](TQV_PeerType peer, int channels) {
    return Dev(peer, QV_Serial, kGateA, 0, channels);
  };
  CheckRows({
      {Bytes({0x20}), serial(ptESP, 1), kOk},
      {Bytes({0x20}), serial(ptESP, 5), kOk},
      {Bytes({0x20}), serial(ptESP, 6), SerialLimit("2ms")},
      {Bytes({0x21}), serial(ptESP, 6), kOk},
      {Bytes({0x20}), serial(ptESP, 11), SerialLimit("2ms")},
      {Bytes({0x21}), serial(ptESP, 12), SerialLimit("5ms")},
      {Bytes({0x22}), serial(ptESP, 12), kOk},
      {Bytes({0x21}), serial(ptESP, 25), SerialLimit("5ms")},
      {Bytes({0xA1}), serial(ptESP, 25), SerialLimit("5ms")},
      {Bytes({0x21}), serial(ptColdfire, 1), SerialLimit("5ms")},
      {Bytes({0x22}), serial(ptColdfire, 1), kOk},
      {Bytes({0x21}), serial(ptColdfire, 6), SerialLimit("5ms")},
      {Bytes({0x22}), serial(ptColdfire, 7), SerialLimit("10ms")},
      {Bytes({0x23}), serial(ptColdfire, 7), kOk},
      {Bytes({0x22}), serial(ptColdfire, 14), SerialLimit("10ms")},
      {Bytes({0x23}), serial(ptColdfire, 15), SerialLimit("20ms")},
      {Bytes({0x24}), serial(ptColdfire, 15), kOk},
      {Bytes({0x20}), serial(ptColdfire, 20), SerialLimit("20ms")},
      {Bytes({0x23}), serial(ptUnknown, 25), SerialLimit("20ms")},
      {Bytes({0x2D}), serial(ptUnknown, 25), kOk},
      {Bytes({0xA0}), serial(ptColdfire, 25), SerialLimit("20ms")},
      // A count outside 1..25 is read as unknown (below) or as the largest (above).
      {Bytes({0x23}), serial(ptColdfire, 0), SerialLimit("20ms")},
      {Bytes({0x23}), serial(ptColdfire, 40), SerialLimit("20ms")},
      {Bytes({0x20}, 2), serial(ptColdfire, 20), kInvalid},
      // Only a serial line is limited.
      {Bytes({0x20}), Dev(ptColdfire, QV_CDC, kGateA, 0, 20), kOk},
      {Bytes({0x20}), Dev(ptESP, QV_Remote, kGateA, 0, 25), kOk},
  });
}

// On ESP, 0x81 is sent as 0x01 with MsbOmitted set. 0x80, an extended command and any Coldfire
// command keep their bytes.
TEST(QV_CommandValidationTest, EspTopBitIsTakenOffBeforeTheCheckAndTheRefusalTextShowsIt) {
  const TQV_CommandCheck omitted = ValidateCommand(Bytes({0x81}), kESP);
  EXPECT_TRUE(omitted.Valid);
  EXPECT_TRUE(omitted.MsbOmitted);
  EXPECT_EQ(omitted.Command, Bytes({0x01}));

  for (const auto& [cmd, facts] :
       {std::pair{Bytes({0x80}), kESP}, {Bytes({0x85, 0x10}), kESP}, {Bytes({0x81}), kColdfire}}) {
    const TQV_CommandCheck kept = ValidateCommand(cmd, facts);
    EXPECT_TRUE(kept.Valid) << HexDump(cmd);
    EXPECT_FALSE(kept.MsbOmitted) << HexDump(cmd);
    EXPECT_EQ(kept.Command, cmd);
  }

  const TQV_CommandCheck refused = ValidateCommand(Bytes({0xE0}), kESP);
  EXPECT_TRUE(refused.MsbOmitted);
  // 0xE0 loses its top bit and becomes a one-byte 0x60, which needs five bytes. The refusal text
  // therefore shows the stripped byte "60".
  EXPECT_EQ(CommandRefusalText(refused), "Ignore invalid command: 60");
  // An unknown or invalid reason is followed by ": " and the command in hex.
  EXPECT_EQ(CommandRefusalText(ValidateCommand(Bytes({0x61, 0xAB}), kColdfire)),
            "Ignore unknown command: 61AB");

  const TQV_CommandCheck limited =
      ValidateCommand(Bytes({0x20}), Dev(ptColdfire, QV_Serial, kGateA, 0, 20));
  // A serial-limit reason stands alone, so no hex is appended to it.
  EXPECT_TRUE(limited.ReasonStandsAlone);
  EXPECT_EQ(CommandRefusalText(limited), "Command ignored: serial connection limited to 20ms");
}

}  // namespace
}  // namespace zyn
