/*
 * Validates one counter command and records its effect in the interpreter's flags and values. A
 * single byte loses its clear-buffer bit and is looked up in a table of ranges, which the
 * static_assert proves to cover 0x00..0x7F without gaps. Longer commands are matched on their
 * first byte and their length. Each check first resets the error state. A refused non-empty
 * command goes through Refuse, which sets only the error code and a message with a hex dump, so
 * earlier flags and values survive it.
 */
#include "device/core/QV_Commands.h"

#include <algorithm>
#include <array>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "device/core/QV_Header.h"

namespace zyn {

namespace {

constexpr std::string_view kUnknownCommand = "Unknown command ";
constexpr std::string_view kUnsupportedScrambler = "Unsupported scrambler command ";
constexpr std::string_view kUnsupportedCommand = "Unsupported command ";

constexpr std::uint8_t kClearBufferBit = 0x80;
constexpr std::uint8_t kExtendedPrefix = 0x85;
constexpr std::uint8_t kFRAMWrite = 0x23;
constexpr std::size_t kFRAMWriteLength = 134;
constexpr std::size_t kFRAMHeaderLength = 6;
constexpr std::uint32_t kFRAMFirstAddress = 0x7E000;
constexpr std::uint32_t kFRAMLastAddress = 0x7E200;

// What a seven-bit command byte does; Unknown and UnsupportedScrambler are both refused, each with
// its own message.
enum class SingleAction {
  NoEffect,
  Version,
  GetCalib,
  ResetPhaseDiff,
  ReSync,
  Rate,
  ChannelCount,
  Mode,
  Scrambler,
  Unknown,
  UnsupportedScrambler,
};

struct SingleByteRange {
  std::uint8_t First;
  std::uint8_t Last;
  SingleAction Action;
  std::uint8_t Value;  // the scrambler of a scrambler command
};

// Every command byte without its clear-buffer bit 7.
constexpr auto kSingleByteRanges = std::to_array<SingleByteRange>({
    {0x00, 0x00, SingleAction::NoEffect, 0},
    {0x01, 0x01, SingleAction::Version, 0},
    {0x02, 0x02, SingleAction::GetCalib, 0},
    {0x03, 0x04, SingleAction::Unknown, 0},
    {0x05, 0x05, SingleAction::NoEffect, 0},
    {0x06, 0x09, SingleAction::Unknown, 0},
    {0x0A, 0x0A, SingleAction::ResetPhaseDiff, 0},
    {0x0B, 0x0E, SingleAction::Unknown, 0},
    {0x0F, 0x0F, SingleAction::ReSync, 0},
    {0x10, 0x1F, SingleAction::NoEffect, 0},
    {0x20, 0x2D, SingleAction::Rate, 0},
    {0x2E, 0x2F, SingleAction::Unknown, 0},
    {0x30, 0x3B, SingleAction::ChannelCount, 0},
    {0x3C, 0x3F, SingleAction::Unknown, 0},
    {0x40, 0x46, SingleAction::Mode, 0},
    {0x47, 0x4F, SingleAction::Unknown, 0},
    {0x50, 0x50, SingleAction::Scrambler, 0},
    {0x51, 0x5D, SingleAction::UnsupportedScrambler, 0},
    {0x5E, 0x5E, SingleAction::Scrambler, 1},
    {0x5F, 0x5F, SingleAction::Scrambler, 2},
    {0x60, 0x7F, SingleAction::NoEffect, 0},
});

// Each range must begin right after the previous one ends and must not be reversed, and the last
// must end at 0x7F. Then every byte with bit 7 masked matches exactly one range.
constexpr bool CoversEverySevenBitCommand() {
  int next = 0;
  for (const auto& range : kSingleByteRanges) {
    if (range.First != next || range.Last < range.First) return false;
    next = range.Last + 1;
  }
  return next == 0x80;
}
static_assert(CoversEverySevenBitCommand());

// Never returns end: the masked byte is below 0x80 and the static_assert guarantees a matching
// range, so the dereference needs no check.
const SingleByteRange& FindRange(std::uint8_t command) {
  return *std::find_if(kSingleByteRanges.begin(), kSingleByteRanges.end(),
                       [command](const SingleByteRange& range) {
                         return command >= range.First && command <= range.Last;
                       });
}

}  // namespace

bool TQV_CommandInterpreter::CheckCommand(std::string_view Data) {
  // Views the characters as unsigned bytes without copying, so a negative char becomes a command
  // byte of 0x80 or above.
  return CheckCommand(std::span(reinterpret_cast<const std::uint8_t*>(Data.data()), Data.size()));
}

bool TQV_CommandInterpreter::CheckCommand(std::span<const std::uint8_t> Cmd) {
  // Cleared first, so a successful check never reports the error of an earlier one.
  FErrorCode = QV_No_Err;
  FErrorMessage.clear();
  if (Cmd.empty()) {
    LoggerLogIt(FLogId, "TQV_CommandInterpreter.CheckCommand: no command");
    FErrorCode = QV_CmdIgnored;
    FErrorMessage = "command missing";
    return false;
  }
  return Cmd.size() == 1 ? CheckSingleByte(Cmd) : CheckMultiByte(Cmd);
}

bool TQV_CommandInterpreter::CheckSingleByte(std::span<const std::uint8_t> Cmd) {
  // Bit 7 asks for a cleared buffer, except on the prefix of the extended commands.
  if (Cmd[0] == kExtendedPrefix) return Refuse(kUnknownCommand, Cmd);
  const std::uint8_t command = Cmd[0] & ~kClearBufferBit;
  const SingleByteRange& range = FindRange(command);
  switch (range.Action) {
    case SingleAction::Unknown:
      return Refuse(kUnknownCommand, Cmd);
    case SingleAction::UnsupportedScrambler:
      return Refuse(kUnsupportedScrambler, Cmd);
    case SingleAction::NoEffect:
      break;
    case SingleAction::Version:
      FVersionCmd = true;
      break;
    case SingleAction::GetCalib:
      FGetCalibCmd = true;
      break;
    case SingleAction::ResetPhaseDiff:
      FResetPhaseDiffCmd = true;
      break;
    case SingleAction::ReSync:
      FReSyncCmd = true;
      break;
    case SingleAction::Rate:
      // The low nibble of 0x20..0x2D is the interval index 0..13: 0x23, or 0xA3 with a cleared
      // buffer, selects kQV_MeasIntervalsMs[3].
      FRate = command & 0x0F;
      FInterval = kQV_MeasIntervalsMs[FRate];
      FIntervalCmd = true;
      break;
    case SingleAction::ChannelCount:
      // 0x30 stands for 24 channels, and 0x31..0x3B for 1..11.
      FChannelCount = command == 0x30 ? 24 : command & 0x0F;
      FChannelCountCmd = true;
      break;
    case SingleAction::Mode:
      // 0x40..0x46 give modes 0..6.
      FMode = command & 0x0F;
      FModeCmd = true;
      break;
    case SingleAction::Scrambler:
      FScrambler = range.Value;
      FScramblerCmd = true;
      break;
  }
  // Set only after the command was accepted, so a refused byte with bit 7 never asks for a cleared
  // buffer.
  if ((Cmd[0] & kClearBufferBit) != 0) FClearBuffer = true;
  return true;
}

bool TQV_CommandInterpreter::CheckMultiByte(std::span<const std::uint8_t> Cmd) {
  // Matched on the full first byte: bit 7 is no clear-buffer flag here, so 0x83 0x01 is refused. A
  // case that breaks falls through to the unknown-command refusal.
  switch (Cmd[0]) {
    case 0x03:
      if (Cmd.size() != 2 || Cmd[1] < 1 || Cmd[1] > 4) break;
      FWBRBlock = Cmd[1];
      FGetWBRCmd = true;
      return true;
    case 0x10:
      if (Cmd.size() != 4) break;
      // The three bytes after 0x10 form a 24-bit big-endian value: 0x10 0x01 0x02 0x03 sets
      // 0x010203 = 66051.
      FDAC = (std::int32_t{Cmd[1]} << 16) | (std::int32_t{Cmd[2]} << 8) | std::int32_t{Cmd[3]};
      FSetDACCmd = true;
      return true;
    case 0x3F:
      if (Cmd.size() != 2 || Cmd[1] < 12 || Cmd[1] > 23) break;
      FChannelCount = Cmd[1];
      FChannelCountCmd = true;
      return true;
    case kExtendedPrefix:
      // Cmd[1] exists because single bytes never reach this method. Each extended operation but
      // the FRAM write is refused as unsupported.
      if (Cmd[1] == kFRAMWrite) return CheckFRAMWrite(Cmd);
      return Refuse(kUnsupportedCommand, Cmd);
    default:
      break;
  }
  return Refuse(kUnknownCommand, Cmd);
}

bool TQV_CommandInterpreter::CheckFRAMWrite(std::span<const std::uint8_t> Cmd) {
  // 134 bytes: prefix, operation, 4 address bytes and 128 data bytes.
  if (Cmd.size() != kFRAMWriteLength) return Refuse(kUnknownCommand, Cmd);
  const std::uint32_t address = ReadBigEndian(Cmd.subspan<2, 4>());
  // Both bounds are inclusive.
  if (address < kFRAMFirstAddress || address > kFRAMLastAddress) {
    return Refuse(kUnknownCommand, Cmd);
  }
  // The offset wraps in 16 bits on purpose: 0x7E000 is FRAM offset 0 (0xE000 + 0x2000),
  // 0x7E200 is offset 0x0200.
  FFRAMAdr = static_cast<std::uint16_t>((address & 0xFFFF) + 8192);
  const auto content = Cmd.subspan(kFRAMHeaderLength);
  // Keeps the 128 data bytes behind the 6-byte header for FRAMContent.
  FFRAMContent.assign(reinterpret_cast<const char*>(content.data()), content.size());
  FWriteFRAMCmd = true;
  return true;
}

bool TQV_CommandInterpreter::Refuse(std::string_view reason, std::span<const std::uint8_t> Cmd) {
  // Leaves every command flag and value as it was.
  FErrorCode = QV_CmdIgnored;
  FErrorMessage = reason;
  AppendHexDump(FErrorMessage,
                std::string_view(reinterpret_cast<const char*>(Cmd.data()), Cmd.size()));
  return false;
}

}  // namespace zyn
