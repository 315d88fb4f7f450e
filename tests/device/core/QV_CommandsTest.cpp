/*
 * Pins down how TQV_CommandInterpreter decodes commands: CheckCommand takes a byte vector or a
 * string whose characters are single bytes, returns whether the command was accepted, and sets
 * query flags, decoded values and an error code and message. Each of the 256 single-byte commands
 * is checked against a table of meanings, and a list of multi-byte commands probes length and
 * range limits. Further tests cover the text form, flags that clear when read, and the logged
 * refusal of an empty command. Each case builds a fresh interpreter, so no flag or value carries
 * over.
 */
#include "device/core/QV_Commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using namespace std::string_literals;

// Expected meaning of every single command byte, one row per high nibble:
// n accepted without effect, V version, C calibration, R reset phase difference, S re-sync,
// i interval, c channel count, m mode, s scrambler, u unknown, x unsupported scrambler.
constexpr std::array<std::string_view, 16> kSingleByteMeaning = {
    "nVCuunuuuuRuuuuS",  // 0x0_
    "nnnnnnnnnnnnnnnn",  // 0x1_
    "iiiiiiiiiiiiiiuu",  // 0x2_
    "ccccccccccccuuuu",  // 0x3_
    "mmmmmmmuuuuuuuuu",  // 0x4_
    "sxxxxxxxxxxxxxss",  // 0x5_
    "nnnnnnnnnnnnnnnn",  // 0x6_
    "nnnnnnnnnnnnnnnn",  // 0x7_
    "nVCuuuuuuuRuuuuS",  // 0x8_: 0x85 alone is the bare prefix of the extended commands
    "nnnnnnnnnnnnnnnn",  // 0x9_
    "iiiiiiiiiiiiiiuu",  // 0xA_
    "ccccccccccccuuuu",  // 0xB_
    "mmmmmmmuuuuuuuuu",  // 0xC_
    "sxxxxxxxxxxxxxss",  // 0xD_
    "nnnnnnnnnnnnnnnn",  // 0xE_
    "nnnnnnnnnnnnnnnn",  // 0xF_
};

// Milliseconds per interval code 0 to 13, indexed by the low nibble of an interval byte; codes 14
// and 15 are marked 'u' in the table.
constexpr std::array<std::int32_t, 14> kIntervalsMs = {1,   2,   5,    10,   20,   50,    100,
                                                       200, 500, 1000, 2000, 5000, 10000, 20000};

// One bool per command query, compared as a whole by the defaulted operator== so a test catches
// any flag set besides the expected ones.
struct Flags {
  bool ChannelCount, ClearBuffer, GetCalib, GetWBR, Interval, Mode, ResetPhaseDiff, ReSync,
      Scrambler, SetDAC, Version, WriteFRAM;
  bool operator==(const Flags&) const = default;
};

// Reads every query once; reading a flag such as ModeCmd clears it, so an interpreter's flags can
// be taken only once.
Flags TakeFlags(TQV_CommandInterpreter& interpreter) {
  return {interpreter.ChannelCountCmd(),   interpreter.ClearBuffer(), interpreter.GetCalibCmd(),
          interpreter.GetWBRCmd(),         interpreter.IntervalCmd(), interpreter.ModeCmd(),
          interpreter.ResetPhaseDiffCmd(), interpreter.ReSyncCmd(),   interpreter.ScramblerCmd(),
          interpreter.SetDACCmd(),         interpreter.VersionCmd(),  interpreter.WriteFRAMCmd()};
}

TEST(QV_CommandsTest, EverySingleByteHasItsMeaning) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    // The high nibble picks the row and the low nibble the column: 0xA3 gives row 0xA, column 3,
    // 'i', so rate 3 and an interval of kIntervalsMs[3] = 10 ms.
    const char meaning = kSingleByteMeaning[byte >> 4][byte & 0x0F];
    const std::string hex = IntToHex(byte, 2);
    SCOPED_TRACE(hex + " " + meaning);
    // -1 stands where EmptyCommandIsMissingAndLogged passes the id of a logger.
    TQV_CommandInterpreter interpreter(-1);
    const bool accepted = interpreter.CheckCommand(std::vector<std::uint8_t>{byte});
    const Flags flags = TakeFlags(interpreter);

    if (meaning == 'u' || meaning == 'x') {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(interpreter.ErrorCode(), QV_CmdIgnored);
      EXPECT_EQ(interpreter.ErrorMessage(),
                (meaning == 'u' ? "Unknown command " : "Unsupported scrambler command ") + hex);
      EXPECT_EQ(flags, Flags{}) << "a refused command has no effect";
      continue;
    }
    EXPECT_TRUE(accepted);
    EXPECT_EQ(interpreter.ErrorCode(), QV_No_Err);
    EXPECT_EQ(interpreter.ErrorMessage(), "");
    Flags expected{};
    // The top bit of an accepted single byte also asks to clear the buffer, so 0xC3 sets both Mode
    // and ClearBuffer while 0x43 sets only Mode.
    expected.ClearBuffer = (byte & 0x80) != 0;
    const int low = byte & 0x0F;
    switch (meaning) {
      case 'V':
        expected.Version = true;
        break;
      case 'C':
        expected.GetCalib = true;
        break;
      case 'R':
        expected.ResetPhaseDiff = true;
        break;
      case 'S':
        expected.ReSync = true;
        break;
      case 'i':
        expected.Interval = true;
        EXPECT_EQ(interpreter.Rate(), low);
        EXPECT_EQ(interpreter.Interval(), kIntervalsMs[low]);
        break;
      case 'c':
        expected.ChannelCount = true;
        // A channel byte's low nibble is the count, with 0 meaning 24: 0x30 gives 24 and 0x3B
        // gives 11.
        EXPECT_EQ(interpreter.ChannelCount(), low == 0 ? 24 : low);
        break;
      case 'm':
        expected.Mode = true;
        EXPECT_EQ(interpreter.Mode(), low);
        break;
      case 's':
        expected.Scrambler = true;
        // Only low nibbles 0, 0xE and 0xF are accepted; 0xE and 0xF become scramblers 1 and 2 by
        // subtracting 0x0D, and 0 stays 0.
        EXPECT_EQ(interpreter.Scrambler(), low == 0 ? 0 : low - 0x0D);
        break;
      default:
        break;
    }
    EXPECT_EQ(flags, expected);
  }
}

// Builds an extended FRAM write: prefix 0x85, code 0x23, the address in four big-endian bytes,
// then contentLength bytes counting 0, 1, 2 and so on, so a full 128-byte body ends in 0x7F.
std::vector<std::uint8_t> FRAMWrite(std::uint32_t address, std::size_t contentLength = 128) {
  std::vector<std::uint8_t> command = {0x85,
                                       0x23,
                                       static_cast<std::uint8_t>(address >> 24),
                                       static_cast<std::uint8_t>(address >> 16),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address)};
  for (std::size_t i = 0; i < contentLength; ++i) command.push_back(static_cast<std::uint8_t>(i));
  return command;
}

TEST(QV_CommandsTest, MultiByteCommands) {
  using Check = std::function<void(TQV_CommandInterpreter&)>;
  const Check none = [](TQV_CommandInterpreter& interpreter) {
    EXPECT_EQ(TakeFlags(interpreter), Flags{});
  };
  const auto channels = [](int count) {
    return Check([count](TQV_CommandInterpreter& interpreter) {
      EXPECT_TRUE(interpreter.ChannelCountCmd());
      EXPECT_EQ(interpreter.ChannelCount(), count);
    });
  };
  // FRAMAdr is the offset from 0x7E000, as the cases show: address 0x7E200 gives 0x0200.
  const auto fram = [](std::uint16_t offset) {
    return Check([offset](TQV_CommandInterpreter& interpreter) {
      EXPECT_TRUE(interpreter.WriteFRAMCmd());
      EXPECT_EQ(interpreter.FRAMAdr(), offset);
      EXPECT_EQ(interpreter.FRAMContent().size(), 128u);
      EXPECT_EQ(interpreter.FRAMContent().front(), 0);
      EXPECT_EQ(interpreter.FRAMContent().back(), '\x7F');
    });
  };
  const auto wbr = [](int block) {
    return Check([block](TQV_CommandInterpreter& interpreter) {
      EXPECT_TRUE(interpreter.GetWBRCmd());
      EXPECT_EQ(interpreter.WBRBlock(), block);
    });
  };
  // Each row names a command, its refusal text or nullptr, and the check run afterwards. Across
  // the rows, FRAM addresses 0x7E000 to 0x7E200 with exactly 128 content bytes pass, the long
  // channel form takes only 12 to 23, a WBR block must be 1 to 4, and a DAC value needs exactly
  // three bytes; 0x10 alone is accepted without effect, but followed by three bytes it sets the
  // DAC.
  const struct {
    const char* name;
    std::vector<std::uint8_t> command;
    const char* refusal;  // nullptr: accepted
    Check check;
  } cases[] = {
      {"FRAM first address", FRAMWrite(0x7E000), nullptr, fram(0x0000)},
      {"FRAM last address", FRAMWrite(0x7E200), nullptr, fram(0x0200)},
      {"FRAM behind the last address", FRAMWrite(0x7E201), "Unknown command ", none},
      {"FRAM before the first address", FRAMWrite(0x7DFFF), "Unknown command ", none},
      {"FRAM one content byte short", FRAMWrite(0x7E000, 127), "Unknown command ", none},
      {"FRAM one content byte more", FRAMWrite(0x7E000, 129), "Unknown command ", none},
      {"FRAM without address", {0x85, 0x23}, "Unknown command ", none},
      {"other extended command", {0x85, 0x24, 0x00}, "Unsupported command ", none},
      {"11 channels the long way", {0x3F, 11}, "Unknown command ", none},
      {"12 channels", {0x3F, 12}, nullptr, channels(12)},
      {"23 channels", {0x3F, 23}, nullptr, channels(23)},
      {"24 channels the long way", {0x3F, 24}, "Unknown command ", none},
      {"channel count with a byte too many", {0x3F, 12, 0}, "Unknown command ", none},
      {"WBR block 0", {0x03, 0}, "Unknown command ", none},
      {"WBR block 1", {0x03, 1}, nullptr, wbr(1)},
      {"WBR block 4", {0x03, 4}, nullptr, wbr(4)},
      {"WBR block 5", {0x03, 5}, "Unknown command ", none},
      {"DAC",
       {0x10, 0xAB, 0xCD, 0xEF},
       nullptr,
       [](TQV_CommandInterpreter& interpreter) {
         EXPECT_TRUE(interpreter.SetDACCmd());
         EXPECT_EQ(interpreter.DAC(), 0xABCDEF);
       }},
      {"DAC with two value bytes", {0x10, 0xAB, 0xCD}, "Unknown command ", none},
      {"DAC with four value bytes", {0x10, 1, 2, 3, 4}, "Unknown command ", none},
      {"mode byte with a tail", {0x43, 0x00}, "Unknown command ", none},
      {"clear-buffer bit on a long command", {0x83, 1}, "Unknown command ", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQV_CommandInterpreter interpreter(-1);
    EXPECT_EQ(interpreter.CheckCommand(c.command), c.refusal == nullptr);
    if (c.refusal == nullptr) {
      EXPECT_EQ(interpreter.ErrorCode(), QV_No_Err);
      EXPECT_EQ(interpreter.ErrorMessage(), "");
    } else {
      // A refusal message appends HexDump of all command bytes to the fixed text, so the command
      // is copied into a string to build the expected dump.
      const std::string bytes(c.command.begin(), c.command.end());
      EXPECT_EQ(interpreter.ErrorCode(), QV_CmdIgnored);
      EXPECT_EQ(interpreter.ErrorMessage(), c.refusal + HexDump(bytes));
    }
    c.check(interpreter);
    // No multi-byte case, accepted or refused, raises the clear-buffer request, not even 0x83 with
    // a tail.
    EXPECT_FALSE(interpreter.ClearBuffer());
  }
}

TEST(QV_CommandsTest, TextFormTakesEachCharacterAsOneByte) {
  TQV_CommandInterpreter interpreter(-1);
  EXPECT_TRUE(interpreter.CheckCommand("\xC3"s));
  EXPECT_TRUE(interpreter.ModeCmd());
  EXPECT_FALSE(interpreter.ModeCmd()) << "reading the flag clears it";
  EXPECT_EQ(interpreter.Mode(), 3);
  EXPECT_TRUE(interpreter.ClearBuffer());

  // 0x85 on its own is refused, and the refusal does not undo the mode taken from 0xC3, as the
  // last check shows.
  EXPECT_FALSE(interpreter.CheckCommand("\x85"s));
  EXPECT_EQ(interpreter.ErrorMessage(), "Unknown command 85");
  EXPECT_TRUE(interpreter.CheckCommand("\x3F\x0C"s));
  EXPECT_EQ(interpreter.ErrorCode(), QV_No_Err) << "a valid command clears the last refusal";
  EXPECT_EQ(interpreter.ErrorMessage(), "");
  EXPECT_EQ(interpreter.ChannelCount(), 12);
  EXPECT_EQ(interpreter.Mode(), 3) << "values stay until the next command of their kind";
}

TEST(QV_CommandsTest, EmptyCommandIsMissingAndLogged) {
  test::FakeClock clock;
  test::TempFolder folder;
  const int logId = LoggerNew(clock);
  LoggerSetFile(logId, folder.File("commands.log"), false);
  TQV_CommandInterpreter interpreter(logId);
  // An empty string and an empty vector are both refused with "command missing", and the refusal
  // is written to the log file, whose content is searched below.
  EXPECT_FALSE(interpreter.CheckCommand(""s));
  EXPECT_EQ(interpreter.ErrorCode(), QV_CmdIgnored);
  EXPECT_EQ(interpreter.ErrorMessage(), "command missing");
  EXPECT_FALSE(interpreter.CheckCommand(std::vector<std::uint8_t>{}));
  EXPECT_EQ(interpreter.ErrorMessage(), "command missing");
  LoggerSetFile(logId, "", false);
  const std::string log = test::ReadFileBytes(folder.File("commands.log"));
  EXPECT_NE(log.find("TQV_CommandInterpreter.CheckCommand: no command"), std::string::npos);
}

}  // namespace
}  // namespace zyn
