/*
 * Checks a command against two rule tables before it is sent. A command whose first byte is 0x85
 * is looked up by its second byte in the extended table; any other command is looked up by its
 * first byte with the top bit cleared in the plain table. ApplyRule then runs its steps in a fixed
 * order: rule found, peer and feature admission, length range and value check, serial interval
 * limit, firmware minimum. The first step that fails writes the reason and ends the check. For an
 * ESP peer, a plain opcode above 0x80 loses its top bit in the returned command, and
 * CommandRefusalText turns a refused check into the text shown instead of the command.
 */
#include "source/QV_CommandValidation.h"

#include <iterator>

#include "base/Hex.h"
#include "device/core/QV_Header.h"

namespace zyn {

namespace {

// Marks an extended command; its sub-command is the second byte, which selects the row in
// kExtendedRules.
constexpr std::uint8_t kExtendedPrefix = 0x85;
constexpr std::uint8_t kTopBit = 0x80;

constexpr std::string_view kUnknownCommand = "Ignore unknown command";
constexpr std::string_view kInvalidCommand = "Ignore invalid command";
constexpr std::string_view kNotOnESP = "QDM2: Command not supported";
constexpr std::string_view kNotOnSerialColdfire = "Serial connection: Command not supported";
constexpr std::string_view kNoRawData = "Mode raw data not supported";
constexpr std::string_view kFirmwareTooOld = "Command not supported, Firmware < ";
constexpr std::string_view kSerialRateLimited = "Command ignored: serial connection limited to ";

using Facts = TQV_CommandDeviceFacts;

// Reads the byte as unsigned, so 0x80..0xFF compare as such rather than as negative chars.
std::uint8_t Byte(std::string_view cmd, std::size_t index) {
  return static_cast<std::uint8_t>(cmd[index]);
}

// Bytes 3..6, big-endian; only asked of commands long enough to hold it.
std::uint32_t Address(std::string_view cmd) {
  // Example: bytes 20 00 01 00 at indexes 2..5 give 0x20000100. Every rule that uses this has a
  // minimum length of at least 6, so the indexes stay in range.
  return static_cast<std::uint32_t>(Byte(cmd, 2)) << 24 |
         static_cast<std::uint32_t>(Byte(cmd, 3)) << 16 |
         static_cast<std::uint32_t>(Byte(cmd, 4)) << 8 | Byte(cmd, 5);
}

bool HasFeature(const Facts& facts, int bit) {
  // Example: HardFeature 0x2005 has bits 0, 2 and 13 set, so GateA and GateB both hold.
  return (facts.HardFeature >> bit & 1) != 0;
}
bool IsESP(const Facts& facts) {
  return facts.PeerType == ptESP;
}
// Gate A: hardware-feature bits 0 and 13; gate B: bit 2.
bool GateA(const Facts& facts) {
  return HasFeature(facts, 0) && HasFeature(facts, 13);
}
bool GateB(const Facts& facts) {
  return HasFeature(facts, 2);
}
// A recording without a hardware-feature word still replays DAC commands with their value.
bool FileWithoutFeatures(const Facts& facts) {
  return facts.HardFeature == 0 && (facts.DevType == QV_BinFile || facts.DevType == QV_TxtFile);
}

// Admissions: an empty text admits the command, otherwise it is the reason for the refusal.
std::string_view AnyPeer(const Facts&) {
  // Every admission returns an empty view to admit, so ApplyRule tests only for emptiness.
  return {};
}
std::string_view NotESP(const Facts& facts) {
  return IsESP(facts) ? kNotOnESP : std::string_view();
}
std::string_view OnlyESP(const Facts& facts) {
  return IsESP(facts) ? std::string_view() : kUnknownCommand;
}
std::string_view UnderGateA(const Facts& facts) {
  return GateA(facts) ? std::string_view() : kUnknownCommand;
}
std::string_view UnderGateAOrESP(const Facts& facts) {
  return GateA(facts) || IsESP(facts) ? std::string_view() : kUnknownCommand;
}
std::string_view UnderGateAOrB(const Facts& facts) {
  return GateA(facts) || GateB(facts) ? std::string_view() : kUnknownCommand;
}
std::string_view DacAvailable(const Facts& facts) {
  return GateB(facts) || FileWithoutFeatures(facts) || GateA(facts) ? std::string_view()
                                                                    : kUnknownCommand;
}
std::string_view RawDataEnabled(const Facts& facts) {
  return facts.OptRawData ? std::string_view() : kNoRawData;
}

// Value checks, run once the length fits the row.
bool InMemoryWindow(std::uint32_t address) {
  // All three windows include their bounds; for example 0x2000FFFF passes and 0x20010000 is
  // refused.
  return address < 0x80000 || (address >= 0x20000000 && address <= 0x2000FFFF) ||
         (address >= 0x30000000 && address <= 0x3007FFFF);
}
bool ValidMemoryAddress(std::string_view cmd, const Facts&) {
  return InMemoryWindow(Address(cmd));
}
// The low FRAM only where the hardware has it, else the settings page.
bool ValidFramWrite(std::string_view cmd, const Facts& facts) {
  const std::uint32_t address = Address(cmd);
  // Example: address 100 passes only when feature bit 14 is set, while 0x7E800 passes on any
  // hardware.
  return (address < 2048 && HasFeature(facts, 14)) || (address >= 0x7E000 && address <= 0x7EFFF);
}
bool ValidNvsAccess(std::string_view cmd, const Facts&) {
  // The third byte selects the access kind, and each kind fixes or bounds the whole length. Any
  // other kind byte is refused.
  switch (Byte(cmd, 2)) {
    case 'b':
      return cmd.size() == 132;
    case 'i':
      return cmd.size() == 8;
    case 's':
      return cmd.size() < 45;
    default:
      return false;
  }
}
bool ValidFlashRead(std::string_view cmd, const Facts& facts) {
  // The seventh byte may be at most 128, and the address must lie in one of the memory windows.
  return Byte(cmd, 6) <= 128 && ValidMemoryAddress(cmd, facts);
}
bool ValidFramBlock(std::string_view cmd, const Facts&) {
  // The seventh byte must be exactly 128 and the address below 2048.
  return Byte(cmd, 6) == 128 && Address(cmd) < 2048;
}
bool ThirdByteIs1(std::string_view cmd, const Facts&) {
  return Byte(cmd, 2) == 1;
}
bool ThirdByte1To10(std::string_view cmd, const Facts&) {
  return Byte(cmd, 2) >= 1 && Byte(cmd, 2) <= 10;
}
bool ResumeAddressInWindow(std::string_view cmd, const Facts&) {
  return Address(cmd) >= 0x30000000 && Address(cmd) <= 0x3007FFFF;
}
bool WbrBlock1To4(std::string_view cmd, const Facts&) {
  return Byte(cmd, 1) >= 1 && Byte(cmd, 1) <= 4;
}
bool ExtendedChannelCount(std::string_view cmd, const Facts&) {
  return Byte(cmd, 1) >= 12 && Byte(cmd, 1) <= 23;
}
// The DAC value follows where the hardware takes it; the older form is the bare opcode.
bool DacLength(std::string_view cmd, const Facts& facts) {
  // With bit 2 set, or on a recording without features, exactly 4 bytes are required; otherwise
  // exactly 1. So under GateA alone, a 4-byte 0x10 is refused as invalid.
  return cmd.size() == (GateB(facts) || FileWithoutFeatures(facts) ? 4u : 1u);
}

// One table row. It is matched by an inclusive code range and then checked field by field in
// ApplyRule's order.
struct CommandRule {
  std::uint8_t First;  // sub-command (extended) or opcode (plain), inclusive range
  std::uint8_t Last;
  std::string_view (*Admit)(const Facts&);
  std::uint8_t MinLength;  // whole command
  std::uint8_t MaxLength;
  bool (*Values)(std::string_view, const Facts&);  // nullptr: the length is all
  int MinFirmware;                                 // 0: none
  int MinFirmwareColdfire;                         // 0: as MinFirmware
  bool SerialRate;                                 // interval commands on a serial line
};

// clang-format off
constexpr CommandRule kExtendedRules[] = {
    // sub-commands admit  length    value check   firmware (Coldfire) serial rate
    {0x10, 0x11, AnyPeer,   2,   2, nullptr,               0,   0, false},
    {0x12, 0x12, AnyPeer,  10,  10, nullptr,               0,   0, false},
    {0x18, 0x1B, AnyPeer,   2,   2, nullptr,               0,   0, false},
    {0x20, 0x20, AnyPeer,   7, 127, ValidMemoryAddress,    0,   0, false},
    {0x21, 0x21, AnyPeer,  14,  14, nullptr,              19,   0, false},
    {0x22, 0x22, AnyPeer,   3, 127, nullptr,              19,   0, false},
    {0x23, 0x23, NotESP,    7, 127, ValidFramWrite,       62,   0, false},
    {0x25, 0x25, AnyPeer,   6, 132, ValidNvsAccess,        0,   0, false},
    {0x30, 0x30, AnyPeer,   2,   2, nullptr,               0,   0, false},
    {0x32, 0x32, AnyPeer,   2,   2, nullptr,               0,   0, false},
    {0x38, 0x38, AnyPeer,   2,   2, nullptr,               0,   0, false},
    {0x39, 0x39, AnyPeer,   6,   6, nullptr,               0,   0, false},
    {0x3A, 0x3D, AnyPeer,  10,  10, nullptr,               0,   0, false},
    {0x3E, 0x3E, AnyPeer,  10, 127, nullptr,               0,   0, false},
    {0x40, 0x40, AnyPeer,   7,   7, ValidFlashRead,        0,   0, false},
    {0x41, 0x41, AnyPeer,   2,   2, nullptr,              19,   0, false},
    {0x42, 0x42, AnyPeer,   3,   3, ThirdByteIs1,        101,  45, false},
    {0x43, 0x43, AnyPeer,   7,   7, ValidFramBlock,       62,   0, false},
    {0x44, 0x44, AnyPeer,   3,   3, nullptr,              73,   0, false},
    {0x45, 0x45, AnyPeer,   4,   4, nullptr,               0,   0, false},
    {0x48, 0x48, AnyPeer,  11,  11, ThirdByte1To10,        0,   0, false},
    {0x49, 0x49, AnyPeer,   3,   3, ThirdByte1To10,        0,   0, false},
    {0x50, 0x52, AnyPeer,   2,   2, nullptr,               0,   0, false},
    {0x60, 0x60, AnyPeer,   2,   2, nullptr,               0,   0, false},
    {0x72, 0x72, AnyPeer,   3,   3, nullptr,               0,   0, false},
    {0x73, 0x73, AnyPeer,   6,   6, ResumeAddressInWindow, 0,   0, false},
    {0x80, 0x80, AnyPeer,   3,   3, nullptr,               0,   0, false},
};

// Looked up with the top bit cleared, so 0x90 matches the 0x10 row. Codes in the gaps (0x04,
// 0x06-0x07, 0x2E-0x2F, 0x3C-0x3E, 0x48-0x4F, 0x61 and up) find no row and are refused as unknown.
constexpr CommandRule kPlainRules[] = {
    // opcodes     admit            length values    firmware (Coldfire) serial rate
    {0x00, 0x01, AnyPeer,          1, 1, nullptr,                0, 0, false},
    {0x02, 0x02, NotESP,           1, 1, nullptr,                0, 0, false},
    {0x03, 0x03, NotESP,           2, 2, WbrBlock1To4,           0, 0, false},
    {0x05, 0x05, NotESP,           1, 1, nullptr,                0, 0, false},
    {0x08, 0x09, UnderGateA,       1, 1, nullptr,                0, 0, false},
    {0x0A, 0x0A, AnyPeer,          1, 1, nullptr,                0, 0, false},
    {0x0B, 0x0D, UnderGateA,       1, 1, nullptr,                0, 0, false},
    {0x0E, 0x0E, UnderGateAOrESP,  1, 1, nullptr,                0, 0, false},
    {0x0F, 0x0F, AnyPeer,          1, 1, nullptr,                0, 0, false},
    {0x10, 0x10, DacAvailable,     1, 4, DacLength,              0, 0, false},
    {0x11, 0x14, UnderGateAOrB,    1, 1, nullptr,                0, 0, false},
    {0x15, 0x1F, UnderGateA,       1, 1, nullptr,                0, 0, false},
    {0x20, 0x2D, AnyPeer,          1, 1, nullptr,                0, 0, true},
    {0x30, 0x3B, AnyPeer,          1, 1, nullptr,                0, 0, false},
    {0x3F, 0x3F, AnyPeer,          2, 2, ExtendedChannelCount,   0, 0, false},
    {0x40, 0x45, AnyPeer,          1, 1, nullptr,                0, 0, false},
    {0x46, 0x46, RawDataEnabled,   1, 1, nullptr,                0, 0, false},
    {0x47, 0x47, UnderGateA,       1, 1, nullptr,                0, 0, false},
    {0x50, 0x5F, AnyPeer,          1, 1, nullptr,                0, 0, false},
    {0x60, 0x60, OnlyESP,          5, 5, nullptr,              114, 0, false},
};
// clang-format on

template <std::size_t N>
const CommandRule* FindRule(const CommandRule (&rules)[N], std::uint8_t code) {
  // Linear search that returns the first row whose range holds the code. Neither table has
  // overlapping ranges, so row order does not change the result.
  for (const CommandRule& rule : rules) {
    if (code >= rule.First && code <= rule.Last) return &rule;
  }
  // No row: ApplyRule refuses the command as unknown.
  return nullptr;
}

// The smallest interval index a serial line carries for up to `MaxChannels` channels.
struct SerialRateLimit {
  int MaxChannels;
  int MinIntervalIndex;
};

// Example: an ESP serial line with 10 channels gets minimum index 1; the plain table gives index 3
// for the same count.
constexpr SerialRateLimit kESPSerialLimits[] = {{5, 0}, {11, 1}, {25, 2}};
constexpr SerialRateLimit kSerialLimits[] = {{6, 2}, {14, 3}, {25, 4}};

int MinSerialIntervalIndex(const Facts& facts) {
  // A count below 1 is treated as 25, which selects the highest minimum index.
  const int channels = facts.ChannelCount >= 1 ? facts.ChannelCount : kQV_UnknownChannelCount;
  const auto& limits = IsESP(facts) ? kESPSerialLimits : kSerialLimits;
  for (const SerialRateLimit& limit : limits) {
    if (channels <= limit.MaxChannels) return limit.MinIntervalIndex;
  }
  // Reached only for more than 25 channels; the last row's index applies.
  return limits[std::size(limits) - 1].MinIntervalIndex;
}

int MinFirmware(const CommandRule& rule, const Facts& facts) {
  // The Coldfire value overrides only where it is non-zero; for example, sub-command 0x42 needs 45
  // on Coldfire and 101 elsewhere.
  return facts.PeerType == ptColdfire && rule.MinFirmwareColdfire != 0 ? rule.MinFirmwareColdfire
                                                                       : rule.MinFirmware;
}

void Refuse(TQV_CommandCheck& check, std::string_view reason) {
  check.Valid = false;
  check.Reason = reason;
}

void ApplyRule(const CommandRule* rule, const Facts& facts, TQV_CommandCheck& check) {
  if (rule == nullptr) return Refuse(check, kUnknownCommand);
  // Admission comes before the length test, so an unsupported command is reported as unknown even
  // when its length is also wrong.
  if (const std::string_view reason = rule->Admit(facts); !reason.empty()) {
    return Refuse(check, reason);
  }
  const std::string_view cmd = check.Command;
  if (cmd.size() < rule->MinLength || cmd.size() > rule->MaxLength ||
      (rule->Values != nullptr && !rule->Values(cmd, facts))) {
    return Refuse(check, kInvalidCommand);
  }
  // Applies only to rows flagged for it (plain 0x20-0x2D) on a serial device. The opcode's low
  // nibble is the interval index.
  if (rule->SerialRate && facts.DevType == QV_Serial) {
    const int minIndex = MinSerialIntervalIndex(facts);
    // Example: opcode 0x22 on a non-ESP serial line with 10 channels has index 2, below 3. It is
    // refused, and the text names kQV_MeasIntervalsMs[3].
    if ((Byte(cmd, 0) & 0x0F) < minIndex) {
      // The smallest serial intervals are all below one second.
      Refuse(check, std::string(kSerialRateLimited) +
                        std::to_string(kQV_MeasIntervalsMs[static_cast<std::size_t>(minIndex)]) +
                        "ms");
      // Set after Refuse, so the caller's refusal text omits the hex dump.
      check.ReasonStandsAlone = true;
      return;
    }
  }
  const int minFirmware = MinFirmware(*rule, facts);
  // An unknown firmware (0 or below) skips this step. Example: sub-command 0x21 with firmware 18
  // is refused with "Command not supported, Firmware < 19".
  if (minFirmware != 0 && facts.FirmwareVersion > 0 && facts.FirmwareVersion < minFirmware) {
    return Refuse(check, std::string(kFirmwareTooOld) + std::to_string(minFirmware));
  }
  // Reached only when every step passed; Reason stays empty.
  check.Valid = true;
}

void CheckExtended(const Facts& facts, TQV_CommandCheck& check) {
  // A Coldfire peer on a serial line refuses every extended command before any table lookup.
  if (facts.PeerType == ptColdfire && facts.DevType == QV_Serial) {
    return Refuse(check, kNotOnSerialColdfire);
  }
  // A lone 0x85 has no sub-command byte to look up.
  if (check.Command.size() < 2) return Refuse(check, kInvalidCommand);
  ApplyRule(FindRule(kExtendedRules, Byte(check.Command, 1)), facts, check);
}

void CheckPlain(const Facts& facts, TQV_CommandCheck& check) {
  // The comparison is strict, so 0x80 itself is kept and then matched as opcode 0x00. Peers other
  // than ESP keep the top bit in the bytes sent, but the lookup still ignores it.
  if (IsESP(facts) && Byte(check.Command, 0) > kTopBit) {
    check.Command[0] = static_cast<char>(Byte(check.Command, 0) & ~kTopBit);
    check.MsbOmitted = true;
  }
  const auto opcode = static_cast<std::uint8_t>(Byte(check.Command, 0) & ~kTopBit);
  ApplyRule(FindRule(kPlainRules, opcode), facts, check);
}

}  // namespace

// The empty test comes first, so every later Byte(cmd, 0) has a byte to read. The prefix is
// compared on the raw byte before any top-bit handling.
TQV_CommandCheck ValidateCommand(std::string_view cmd, const TQV_CommandDeviceFacts& facts) {
  TQV_CommandCheck check;
  check.Command = cmd;
  if (cmd.empty()) {
    Refuse(check, kInvalidCommand);
  } else if (Byte(cmd, 0) == kExtendedPrefix) {
    CheckExtended(facts, check);
  } else {
    CheckPlain(facts, check);
  }
  return check;
}

std::string CommandRefusalText(const TQV_CommandCheck& check) {
  // Only the serial-rate refusal sets this flag.
  if (check.ReasonStandsAlone) return check.Reason;
  // Example: "Ignore unknown command: " followed by the command bytes in hex.
  std::string text = check.Reason + ": ";
  AppendHexDump(text, check.Command);
  return text;
}

}  // namespace zyn
