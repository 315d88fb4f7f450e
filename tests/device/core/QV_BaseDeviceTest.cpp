/*
 * Checks TQV_BaseDevice through test::FakeDevice, which runs on a fake clock and logs into a
 * capturing logger. Time moves only through AdvanceMs, and any log line can be looked up. The
 * areas covered are command pacing after a write, classifying command bytes, peer facts and their
 * log lines, blocking reads, WBR and calibration writes, the flash read sequence, FPGA type from
 * version text, the connected-user table, saving received bytes and taking errors. Commands are
 * written as hex and turned into raw bytes by Bytes, and the fake records each DeviceWrite so that
 * tests can compare what went out.
 */
#include "device/core/QV_BaseDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeDevice.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// Turns hex text into raw bytes. Bad hex fails the calling test and yields empty bytes, so the
// test can go on.
std::string Bytes(std::string_view hex) {
  const std::optional<std::string> bytes = HexToBytes(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or(std::string());
}

// Builds repeated hex groups; for example, Repeat("00000000", 21) gives the 21 zero words that pad
// calibration data to 24 values.
std::string Repeat(std::string_view part, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += part;
  return text;
}

// Passed to ReadWBRData as the command sender. It records each slice request the device sends and
// reports success, so tests read the requests from Sent.
class RecordingSender final : public TQV_CommandSender {
 public:
  TQV_Result SendCommand(std::string_view cmd) override {
    Sent.emplace_back(cmd);
    return QV_No_Err;
  }
  std::vector<std::string> Sent;
};

// A fake device on a fake clock (2025-12-09 12:00), logging into a captured log.
class BaseDeviceTest : public ::testing::Test {
 protected:
  // The calibration and WBR texts below mix "1.5" with "0,001" and "100,5", and the tests expect
  // both forms to parse under these settings.
  BaseDeviceTest() { FDevice.SetFormatSettings(TFormatSettings{'.', ','}); }

  test::FakeClock FClock;
  test::CapturingLogger FLog{FClock};
  // Declared after FClock and FLog, so both already exist when the device is built with them.
  test::FakeDevice FDevice{FLog.Id(), std::make_shared<TQV_Event>(), FClock};
};

TEST_F(BaseDeviceTest, CreationDefaults) {
  EXPECT_EQ(FDevice.RegisterID(), 255);
  EXPECT_EQ(FDevice.UserID(), 255);
  EXPECT_EQ(FDevice.GetSerialNumberValue(), 0xFFFFFFFFu);
  EXPECT_EQ(FDevice.PeerType(), ptUnknown);
  EXPECT_EQ(FDevice.QDMReportHeader(), 0xFFFF);
  EXPECT_EQ(FDevice.FirmwareVersionMajor(), -1);
  EXPECT_EQ(FDevice.FirmwareVersionMinor(), -1);
  EXPECT_EQ(FDevice.FirmwareVersionNumber(), 0);
  EXPECT_EQ(FDevice.WBRReadCountLast(), -1);
  EXPECT_EQ(FDevice.ReadTimeoutMs(), 200u);
  EXPECT_EQ(FDevice.BlobNumber(), 255);
}

// Two devices built without an event are expected to get the same event, the one named
// "BaseReceiveEvent".
TEST(BaseDeviceEventTest, DevicesWithoutEventShareTheProcessReceiveEvent) {
  test::FakeDevice first;
  test::FakeDevice second;
  EXPECT_EQ(first.ReceiveEvent(), second.ReceiveEvent());
  EXPECT_EQ(first.ReceiveEvent(), NamedEvent("BaseReceiveEvent"));
}

// ----- Command pacing -----

struct PacingCase {
  TQV_PeerType Peer;
  std::string_view CommandHex;
  std::uint32_t AfterDelay;
};

// Each case writes a command, sets a 20 ms delay and checks how it counts down: 20 at once, 5
// after 15 ms, and 0 or 1 after 50 ms. A 1 means the peer still owes a report, which the table
// expects only for the three ptColdfire read commands.
TEST_F(BaseDeviceTest, AfterTheDelayOnlyAColdfireOwingAnAnswerWaitsForTheReport) {
  const PacingCase cases[] = {
      {ptColdfire, "0301", 1},            // WBR slice read
      {ptColdfire, "02", 1},              // calibration read
      {ptColdfire, "85400007F0004C", 1},  // flash read
      {ptColdfire, "85230007E080", 0},    // FRAM write: never answered
      {ptESP, "0301", 0},
      {ptESP, "85456201", 0},
  };
  for (const PacingCase& c : cases) {
    SCOPED_TRACE(c.CommandHex);
    FDevice.SetPeer(c.Peer);
    ASSERT_TRUE(FDevice.DeviceWrite(Bytes(c.CommandHex)));
    FDevice.SetDelayNextCmdMs(20);
    EXPECT_EQ(FDevice.GetDelayNextCmdMs(), 20u);
    FClock.AdvanceMs(15);
    EXPECT_EQ(FDevice.GetDelayNextCmdMs(), 5u);
    FClock.AdvanceMs(35);
    EXPECT_EQ(FDevice.GetDelayNextCmdMs(), c.AfterDelay);
    // Setting 0 is expected to end the wait at once, including an owed report, so the next case
    // starts with no delay and no report pending.
    FDevice.SetDelayNextCmdMs(0);
    EXPECT_EQ(FDevice.GetDelayNextCmdMs(), 0u);
  }
  // The log lines are checked once after all cases, so each line only has to appear for one of
  // them.
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetDelayNextCmdMs 20 Device=QV_CDC"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.GetDelayNextCmdMs=5 Device=QV_CDC"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.GetDelayNextCmdMs report missing 1 Device=QV_CDC"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetDelayNextCmdms delay finished Device=QV_CDC"));
}

// After a ptColdfire slice read, the delay stays at 1 while the report is owed. Passing a report
// to Check7902Report drops it to 0 straight away.
TEST_F(BaseDeviceTest, ReportMissingClearsOnTheExpectedReport) {
  FDevice.SetPeer(ptColdfire);
  ASSERT_TRUE(FDevice.DeviceWrite(Bytes("0304")));
  FDevice.SetDelayNextCmdMs(20);
  FClock.AdvanceMs(50);
  ASSERT_EQ(FDevice.GetDelayNextCmdMs(), 1u);
  FDevice.Check7902Report(Bytes("04") + std::string(102, '\0'));
  EXPECT_EQ(FDevice.GetDelayNextCmdMs(), 0u);
}

// Worked timing: the write and the 20 ms delay both start at 0 ms. At 20 + 1999 ms the owed report
// still holds the delay at 1, and at 2020 ms it is released, 2000 ms after the delay ended. The
// release is logged only once, even though GetDelayNextCmdMs is called twice.
TEST_F(BaseDeviceTest, ReportMissingEndsByItselfAfterTwoSeconds) {
  FDevice.SetPeer(ptColdfire);
  ASSERT_TRUE(FDevice.DeviceWrite(Bytes("01")));
  FDevice.SetDelayNextCmdMs(20);
  FClock.AdvanceMs(20 + 1999);
  EXPECT_EQ(FDevice.GetDelayNextCmdMs(), 1u);
  FClock.AdvanceMs(1);
  EXPECT_EQ(FDevice.GetDelayNextCmdMs(), 0u);
  EXPECT_EQ(FDevice.GetDelayNextCmdMs(), 0u);
  EXPECT_EQ(FLog.CountLines("TQV_BaseDevice.GetDelayNextCmdMs report missing after 2000 ms, "
                            "next command released Device=QV_CDC"),
            1);
}

// ----- Command classification -----

TEST(BaseDeviceClassificationTest, SingleByteTables) {
  int count7020 = 0;
  int countChannel = 0;
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    const auto byte = static_cast<std::uint8_t>(value);
    const std::string text(1, static_cast<char>(byte));
    const std::uint8_t bytes[] = {byte};
    const int low = value & 0x7F;
    // Both tables are rebuilt from the low seven bits, so each byte and its 0x80 twin are expected
    // to classify alike.
    const bool is7020 = low == 0x0A || (low >= 0x20 && low <= 0x2F) || (low >= 0x40 && low <= 0x5F);
    const bool isChannel = low >= 0x30 && low <= 0x3B;
    // The string form and the byte-span form are both checked for each of the 256 byte values.
    EXPECT_EQ(TQV_BaseDevice::Is7020Cmd(text), is7020);
    EXPECT_EQ(TQV_BaseDevice::Is7020Cmd(std::span<const std::uint8_t>(bytes)), is7020);
    EXPECT_EQ(TQV_BaseDevice::IsChannelCmd(text), isChannel);
    EXPECT_EQ(TQV_BaseDevice::IsChannelCmd(std::span<const std::uint8_t>(bytes)), isChannel);
    // No single byte counts as a read-NVS command; the shortest one accepted below has two bytes.
    EXPECT_FALSE(TQV_BaseDevice::IsReadNVSCmd(text));
    EXPECT_FALSE(TQV_BaseDevice::IsReadNVSCmd(std::span<const std::uint8_t>(bytes)));
    count7020 += is7020 ? 1 : 0;
    countChannel += isChannel ? 1 : 0;
  }
  // Worked counts: 0x0A, 0x20..0x2F and 0x40..0x5F give 1 + 16 + 32 = 49 values, and doubling for
  // the high bit gives 98. 0x30..0x3B gives 12, doubled to 24.
  EXPECT_EQ(count7020, 98);
  EXPECT_EQ(countChannel, 24);
  // A 7020 command is expected to be one byte only, as "2323" shows. A channel command may also be
  // 3F or BF followed by exactly one byte, but not 3F alone and not two extra bytes.
  EXPECT_TRUE(TQV_BaseDevice::Is7020Cmd(Bytes("A3")));
  EXPECT_FALSE(TQV_BaseDevice::Is7020Cmd(Bytes("2323")));
  EXPECT_TRUE(TQV_BaseDevice::IsChannelCmd(Bytes("3F10")));
  EXPECT_TRUE(TQV_BaseDevice::IsChannelCmd(Bytes("BF17")));
  EXPECT_FALSE(TQV_BaseDevice::IsChannelCmd(Bytes("3F")));
  EXPECT_FALSE(TQV_BaseDevice::IsChannelCmd(Bytes("3F1010")));
  // Read-NVS needs 85 45 at the start and allows more bytes after it. The first byte's high bit
  // matters, since 0545 is refused.
  EXPECT_TRUE(TQV_BaseDevice::IsReadNVSCmd(Bytes("8545")));
  EXPECT_TRUE(TQV_BaseDevice::IsReadNVSCmd(Bytes("85456201")));
  EXPECT_FALSE(TQV_BaseDevice::IsReadNVSCmd(Bytes("0545")));
}

// For ptESP the expected answer type follows the command byte, and high-bit twins such as 0A and
// 8A give the same type. Resetting to crt_none in each round keeps the previous round's type from
// showing through.
TEST_F(BaseDeviceTest, AwaitedAnswerAfterSendingToAnESPPeer) {
  const std::pair<std::string_view, TCmdResponseType> cases[] = {
      {"0A", crt_phaseReset}, {"8A", crt_phaseReset},    {"25", crt_interval},
      {"43", crt_mode},       {"5E", crt_scrambler},     {"31", crt_channel},
      {"3F12", crt_channel},  {"85456201", crt_ReadNVS},
  };
  FDevice.SetPeer(ptESP);
  for (const auto& [hex, expected] : cases) {
    SCOPED_TRACE(hex);
    FDevice.SetCmdResponse(crt_none);
    FDevice.SetCmdResponseAfterSend(Bytes(hex));
    EXPECT_EQ(FDevice.CmdResponse(), expected);
  }
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetCmdResponse readNVS"));

  // Both scrambler bits set in the data header: no answer comes.
  FDevice.SetQDMReportHeader(0x0930);
  FDevice.SetCmdResponseAfterSend(Bytes("5E"));
  EXPECT_EQ(FDevice.CmdResponse(), crt_none);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetQDMReportHeader FFFF -> 0930"));

  // A ptColdfire peer gets crt_none even for 25, which a ptESP peer answers as crt_interval.
  FDevice.SetPeer(ptColdfire);
  FDevice.SetCmdResponseAfterSend(Bytes("25"));
  EXPECT_EQ(FDevice.CmdResponse(), crt_none);
}

// ----- Start state and device facts -----

TEST_F(BaseDeviceTest, StartStateComesFromTheFirstTimestampFrameOnly) {
  // Only a frame with the whole stamp counts. This cut-off frame leaves ds_unknown, the next frame
  // sets ds_ColdStart, and the third frame is ignored, although on a fresh device it gives
  // ds_WarmStart, as the device named warm shows.
  FDevice.CheckTimeStampBytes(Bytes("BF087016000000"));  // stamp cut off
  EXPECT_EQ(FDevice.DeviceStartState(), ds_unknown);
  FDevice.CheckTimeStampBytes(Bytes("0008701600000001BF"));
  EXPECT_EQ(FDevice.DeviceStartState(), ds_ColdStart);
  FDevice.CheckTimeStampBytes(Bytes("08701600000002BF"));
  EXPECT_EQ(FDevice.DeviceStartState(), ds_ColdStart);
  EXPECT_EQ(FLog.CountLines("TQV_BaseDevice.CheckTimeStampBytes Timestamp found 00000001"), 1);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetDeviceStartState: ColdStart"));

  test::FakeDevice warm;
  warm.CheckTimeStampBytes(Bytes("08701600000002BF"));
  EXPECT_EQ(warm.DeviceStartState(), ds_WarmStart);
}

TEST_F(BaseDeviceTest, UserSlotOutsideOneToFourMeansAny) {
  // RegisterID follows SetUserID only for 1..4; the values 0, 5, 7 and -1 all give 255.
  const std::pair<int, int> cases[] = {{0, 255}, {1, 1}, {4, 4}, {5, 255}, {7, 255}, {-1, 255}};
  for (const auto& [value, expected] : cases) {
    FDevice.SetUserID(value);
    EXPECT_EQ(FDevice.RegisterID(), expected) << value;
  }
}

TEST_F(BaseDeviceTest, FactsAndTheirLogLines) {
  // SetHardFeature32 also sets the 16-bit HardFeature from the low half, so 0x00024003 gives
  // 0x4003. Both changes are logged as old -> new.
  FDevice.SetHardFeature32(0x00024003);
  EXPECT_EQ(FDevice.HardFeature(), 0x4003);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetHardFeature32 00000000 -> 00024003"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetHardFeature 0000 -> 4003"));

  FDevice.SetSerialNumberValue(1234);
  EXPECT_TRUE(FDevice.SerialNumberRead());
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetSerialNumberValue 4294967295 -> 1234"));

  FDevice.SetCFUserID(2);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetCFUserID 255 -> 2"));

  FDevice.SetPeer(ptESP);
  // For ptESP, FlagVersion is expected to switch at firmware number 114: 114 gives 1 and 113 gives
  // 0.
  FDevice.SetFirmwareVersionNumber(114);
  EXPECT_EQ(FDevice.FlagVersion(), 1);
  FDevice.SetFirmwareVersionNumber(113);
  EXPECT_EQ(FDevice.FlagVersion(), 0);

  // A factor of 0 is refused and logged, which leaves the default of 1000.
  FDevice.SetCalibFactorFloatToInt(0);
  EXPECT_EQ(FDevice.CalibFactorFloatToInt(), 1000);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetCalibFactorFloatToInt invalid 0"));

  FDevice.SetPeerType(ptColdfire);  // not a recorded file: ignored
  EXPECT_EQ(FDevice.PeerType(), ptESP);
  FDevice.SetDeviceType(QV_BinFile);
  FDevice.SetPeerType(ptColdfire);
  EXPECT_EQ(FDevice.PeerType(), ptColdfire);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetPeerType Coldfire"));

  // BlobNumber comes from the last command: 85456203 gives 3, while 8545690005 gives 255.
  FDevice.SetLastCommand(Bytes("85456203"));
  EXPECT_EQ(FDevice.BlobNumber(), 3);
  FDevice.SetLastCommand(Bytes("8545690005"));
  EXPECT_EQ(FDevice.BlobNumber(), 255);

  // COMName keeps the part after the last slash, and an empty path gives an empty name.
  FDevice.SetPath("/dev/ttyUSB0");
  EXPECT_EQ(FDevice.COMName(), "ttyUSB0");
  FDevice.SetPath("");
  EXPECT_EQ(FDevice.COMName(), "");
}

TEST_F(BaseDeviceTest, SystemErrorTextAndQuit) {
  // The message is built as "Where: (code)=text". The single-argument form takes the code from
  // errno and the text from the system, as ENOENT shows. QuitError clears the code, the system
  // error and the message together.
  FDevice.SetSystemError(2, "OpenPort", "No such file");
  EXPECT_EQ(FDevice.ErrorCode(), QV_System_Err);
  EXPECT_EQ(FDevice.ErrorMessage(), "OpenPort: (2)=No such file");
  errno = ENOENT;
  FDevice.SetSystemError("ReadFile");
  EXPECT_EQ(FDevice.SystemLastError(), ENOENT);
  EXPECT_EQ(FDevice.ErrorMessage(), "ReadFile: (2)=No such file or directory");
  FDevice.QuitError();
  EXPECT_EQ(FDevice.ErrorCode(), QV_No_Err);
  EXPECT_EQ(FDevice.SystemLastError(), 0);
  EXPECT_EQ(FDevice.ErrorMessage(), "");
}

// Turning the context tool on while the port is open leaves the port open afterwards and sets
// PeerRepeatAddr back to 0.
TEST_F(BaseDeviceTest, ContextToolReopensAnOpenPortAndForgetsTheResumeAddress) {
  std::string error;
  ASSERT_TRUE(FDevice.OpenPort(error));
  FDevice.SetPeerRepeatAddr(0x1234);
  FDevice.SetContextTool(true);
  EXPECT_TRUE(FDevice.ContextTool());
  EXPECT_EQ(FDevice.PeerRepeatAddr(), 0u);
  EXPECT_TRUE(FDevice.PortIsOpened());
}

// Switching demo data drops any bytes still waiting, here the three bytes pushed just before.
TEST_F(BaseDeviceTest, DemoDataChangeClearsTheReceiveBuffer) {
  ASSERT_TRUE(FDevice.PushReceived("abc"));
  FDevice.SetDemoData(true);
  EXPECT_EQ(FDevice.GetBufferAmount(), 0u);
}

// ----- Blocking reads -----

TEST_F(BaseDeviceTest, BlockingReadReturnsEmptyAfterTheTimeout) {
  // With a 5 ms timeout, each of the three reads on an empty buffer checks once for a closed
  // device and then returns empty or false.
  FDevice.SetBlockingIO(true);
  FDevice.SetReadTimeoutMs(5);
  EXPECT_EQ(FDevice.DeviceRead(4), "");
  EXPECT_EQ(FDevice.PeekAnsi(4), "");
  std::uint8_t byte = 0;
  EXPECT_FALSE(FDevice.PeekChar(byte));
  EXPECT_EQ(FDevice.CheckDeviceClosedCalls(), 3);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetReadTimeoutMs 5"));

  // PeekAnsi leaves the bytes in place, so the DeviceRead that follows still gets all three.
  ASSERT_TRUE(FDevice.PushReceived("xyz"));
  EXPECT_EQ(FDevice.PeekAnsi(2), "xy");
  EXPECT_EQ(FDevice.DeviceRead(3), "xyz");
}

// SetBlockingIO is ignored while the port is open and only takes effect after ClosePort.
TEST_F(BaseDeviceTest, BlockingIOChangesOnlyWhileThePortIsClosed) {
  std::string error;
  ASSERT_TRUE(FDevice.OpenPort(error));
  FDevice.SetBlockingIO(true);
  EXPECT_FALSE(FDevice.BlockingIO());
  ASSERT_TRUE(FDevice.ClosePort());
  FDevice.SetBlockingIO(true);
  EXPECT_TRUE(FDevice.BlockingIO());
}

// 600 bytes are pushed into the tools buffer. After a 10-byte read, ToolsReadAllAnsi returns the
// other 590 as one string and leaves nothing for ToolsReadAll.
TEST_F(BaseDeviceTest, ToolsReadAllDrainsInPieces) {
  std::string bytes;
  for (int i = 0; i < 600; ++i) bytes += static_cast<char>(i);
  ASSERT_TRUE(FDevice.PushTools(bytes));
  EXPECT_EQ(FDevice.ToolsReadAnsi(10), bytes.substr(0, 10));
  EXPECT_EQ(FDevice.ToolsReadAllAnsi(), bytes.substr(10));
  EXPECT_TRUE(FDevice.ToolsReadAll().empty());
}

// ----- WBR settings -----

constexpr std::string_view kWBRText =
    "10000000;9999000;1/5000000;4999000;0/0;0;0/0;0;0/0;0;0/0;0;0/"
    "0;0;0/1e7;9.99e6;1/0;0;0/0;0;0/0;0;0/0;0;0/"
    "0;0;0/0;0;0/0;0;0/0;0;0/0;0;0/0;0;0/"
    "0;0;0/0;0;0/0;0;0/0;0;0/0;0;0/100.25;100,5;1";

// For each peer, SetWBRDataString writes four blocks whose last 128 bytes match
// TWBRSettings::ToBlock. ReadWBRData then requests slice 1, and each block passed to
// Check7902Report requests the next one, up to block 4. Block 4 returns the whole text and sends
// no fifth request.
TEST_F(BaseDeviceTest, WBRTextToBlocksAndBackThroughTheSliceReads) {
  TWBRSettings expected;
  ASSERT_TRUE(expected.FromText(kWBRText));
  for (const TQV_PeerType peer : {ptColdfire, ptESP}) {
    SCOPED_TRACE(PeerTypeName(peer));
    FDevice.SetPeer(peer);
    FDevice.ClearWrites();
    ASSERT_TRUE(FDevice.SetWBRDataString(kWBRText));
    const std::vector<std::string> writes = FDevice.Writes();
    ASSERT_EQ(writes.size(), 4u);
    RecordingSender sender;
    ASSERT_TRUE(FDevice.ReadWBRData(&sender));
    for (int block = 1; block <= 4; ++block) {
      const std::string& cmd = writes[static_cast<std::size_t>(block - 1)];
      const std::string blockNumber = IntToHex(static_cast<std::uint64_t>(block), 2);
      if (peer == ptESP) {
        EXPECT_EQ(HexDump(cmd.substr(0, 4)), "852562" + blockNumber);
        EXPECT_EQ(sender.Sent.back(), Bytes("854562" + blockNumber));
      } else {
        // ptColdfire blocks are written 128 bytes apart, starting from 0x7E000, so block 1 goes to
        // 0x7E080 and block 4 to 0x7E200.
        const std::uint32_t address = 0x7E000 + 128 * static_cast<std::uint32_t>(block);
        EXPECT_EQ(HexDump(cmd.substr(0, 6)), "8523" + IntToHex(address, 8));
        EXPECT_EQ(sender.Sent.back(), Bytes("03" + blockNumber));
      }
      EXPECT_EQ(cmd.substr(cmd.size() - 128), expected.ToBlock(block));
      const std::string text = FDevice.Check7902Report(expected.ToBlock(block));
      EXPECT_EQ(text, block < 4 ? "" : "7902; " + expected.ToText());
    }
    EXPECT_EQ(sender.Sent.size(), 4u);
    // After the last block the read count is back at 0 and WBRReadCountLast at -1, so a new read
    // can start.
    EXPECT_EQ(FDevice.WBRReadCount(), 0);
    EXPECT_EQ(FDevice.WBRReadCountLast(), -1);
    EXPECT_EQ(FDevice.WBRReadSettings().WBRChannelCount(), 3);
  }
}

TEST_F(BaseDeviceTest, WBRWriteRefusedOrStoppedWritesNothingMore) {
  // A text with one "/0;0;0" group more than kWBRText is refused before anything is written.
  const std::string tooMany = std::string(kWBRText) + "/0;0;0";
  EXPECT_FALSE(FDevice.SetWBRDataString(tooMany));
  EXPECT_TRUE(FDevice.Writes().empty());
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetWBRDataString failed Format error"));

  // With writes failing, the write of block 1 to 0x7E080 fails. Only one failure line appears,
  // which shows that no later block is tried.
  FDevice.FailWrites(true);
  EXPECT_FALSE(FDevice.SetWBRDataString(kWBRText));
  const std::vector<std::string> lines = FLog.Lines();
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("TQV_BaseDevice.SetWBRData failed cmd=");
  });
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(FLog.HasLineStartingWith("TQV_BaseDevice.SetWBRData failed cmd=85230007E080"));
}

// With HardFeature 0x4001, an all-FF answer counts as busy flash. Starting at WBRReadCount 1, the
// request 0302 goes out once and then five more times, six in all, and the sixth FF gives up with
// cleared settings.
TEST_F(BaseDeviceTest, BusyFlashIsReadAgainAtMostFiveTimes) {
  FDevice.SetPeer(ptColdfire);
  FDevice.SetHardFeature(0x4001);
  RecordingSender sender;
  FDevice.SetWBRReadCount(1);
  ASSERT_TRUE(FDevice.ReadWBRData(&sender));
  for (int repeat = 0; repeat < 5; ++repeat) EXPECT_EQ(FDevice.Check7902Report(Bytes("FF")), "");
  TWBRSettings cleared;
  EXPECT_EQ(FDevice.Check7902Report(Bytes("FF")), "7902; " + cleared.ToText());
  EXPECT_THAT(sender.Sent, ::testing::Each(Bytes("0302")));
  EXPECT_EQ(sender.Sent.size(), 6u);
  EXPECT_EQ(FLog.CountLines("TQV_BaseDevice.ReadWBRData repeat WBRReadCount=1"), 5);
  EXPECT_EQ(FDevice.WBRReadCount(), 0);
}

// Without 0x4001, an FF answer is final at once and no repeat is sent. A 16-byte answer starting
// 05 also gives cleared settings, and the 10-byte answer is shown as its first eight bytes in two
// groups of four.
TEST_F(BaseDeviceTest, Check7902ContentForms) {
  TWBRSettings cleared;
  const std::string clearedText = "7902; " + cleared.ToText();
  RecordingSender sender;
  FDevice.SetPeer(ptColdfire);
  ASSERT_TRUE(FDevice.ReadWBRData(&sender));
  // Without the busy-flash feature an "empty" answer is final.
  EXPECT_EQ(FDevice.Check7902Report(Bytes("FF")), clearedText);
  EXPECT_EQ(sender.Sent.size(), 1u);
  EXPECT_EQ(FDevice.Check7902Report(Bytes("05") + std::string(15, '\0')), clearedText);
  EXPECT_EQ(FDevice.Check7902Report(Bytes("0001020304050607AABB")), "7902; 00010203 04050607");
}

// A count of 4 sends nothing, fails, is logged and sets the count back to 0.
TEST_F(BaseDeviceTest, InvalidWBRReadCountFailsAndRestarts) {
  RecordingSender sender;
  FDevice.SetWBRReadCount(4);
  EXPECT_FALSE(FDevice.ReadWBRData(&sender));
  EXPECT_TRUE(sender.Sent.empty());
  EXPECT_EQ(FDevice.WBRReadCount(), 0);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadWBRData failed: invalid WBRReadCount=4"));
}

// ----- Calibration -----

const std::string kCalibrationValuesHex =
    "000005DC"
    "FFFFF830"
    "00000001" +
    Repeat("00000000", 21);

// Worked with the default factor of 1000: 1.5 -> 1500 = 000005DC, -2 -> -2000 = FFFFF830 and 0,001
// -> 1, followed by 21 zero words to make 24 values. ptESP prefixes 85256200 and appends 32 zero
// bytes, while ptColdfire prefixes 85230007E000 with no padding. The whole command is also logged
// in braces.
TEST_F(BaseDeviceTest, CalibrationCommandBytesPerPeer) {
  const std::pair<TQV_PeerType, std::string> cases[] = {
      {ptESP, "85256200" + kCalibrationValuesHex + Repeat("00", 32)},
      {ptColdfire, "85230007E000" + kCalibrationValuesHex},
  };
  for (const auto& [peer, expectedHex] : cases) {
    FDevice.SetPeer(peer);
    FDevice.ClearWrites();
    ASSERT_TRUE(FDevice.SetCalibrationDataString("1.5;-2;0,001;"));
    EXPECT_THAT(FDevice.Writes(), ElementsAre(Bytes(expectedHex)));
    EXPECT_TRUE(FLog.HasLine("{" + expectedHex + "}"));
  }
}

// With factor 2 each value is doubled and halves round away from zero: 2.5 -> 3, -2.5 -> -3
// (FFFFFFFD), 0.5 -> 1 and -0.5 -> -1 (FFFFFFFF).
TEST_F(BaseDeviceTest, CalibrationRoundsHalfAwayFromZero) {
  FDevice.SetPeer(ptColdfire);
  FDevice.SetCalibFactorFloatToInt(2);
  ASSERT_TRUE(FDevice.SetCalibrationDataString("1.25;-1.25;0.25;-0.25"));
  EXPECT_THAT(FDevice.Writes(), ElementsAre(Bytes("85230007E000"
                                                  "00000003"
                                                  "FFFFFFFD"
                                                  "00000001"
                                                  "FFFFFFFF" +
                                                  Repeat("00000000", 20))));
}

TEST_F(BaseDeviceTest, CalibrationTextErrorsWriteNothing) {
  const std::string values24 = Repeat("1;", 23) + "1";
  // Each bad text fails before anything is written. The cases are a 25th value, a field that is
  // not a number, an empty field, and values whose scaled result leaves the 32-bit signed range.
  // Worked: 3000000 x 1000 = 3e9 is above 2147483647, and -2147483.649 x 1000 is one below
  // -2147483648.
  const std::pair<std::string, std::string> cases[] = {
      {values24 + ";2", "invalid index: 25"},
      {"1;x;3", "not a float: x"},
      {"1;;3", "not a float: "},
      {"", "not a float: "},
      {"3000000", "out of range: 3000000"},
      {"-2147483.649", "out of range: -2147483.649"},
  };
  for (const auto& [text, logText] : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(FDevice.SetCalibrationDataString(text));
    EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetCalibrationDataString " + logText));
  }
  EXPECT_TRUE(FDevice.Writes().empty());
  // A trailing semicolon after 24 values is accepted and does not count as a 25th value, and
  // -2147483.648 scales to exactly -2147483648, the lowest value allowed.
  EXPECT_TRUE(FDevice.SetCalibrationDataString(values24 + ";"));
  EXPECT_TRUE(FDevice.SetCalibrationDataString("-2147483.648"));
  EXPECT_EQ(FDevice.Writes().size(), 2u);

  // A failed write is logged together with the command it tried to send.
  FDevice.FailWrites(true);
  EXPECT_FALSE(FDevice.SetCalibrationDataString("1"));
  EXPECT_TRUE(
      FLog.HasLineStartingWith("TQV_BaseDevice.SetCalibrationData failed cmd=85230007E000"));
}

// ----- Flash read -----

class FlashReadTest : public BaseDeviceTest {
 protected:
  // ptColdfire with firmware 19 is accepted by the flash read, while firmware 18 is refused
  // further below.
  FlashReadTest() {
    FDevice.SetPeer(ptColdfire);
    FDevice.SetFirmware(19);
  }

  // Builds a 76-byte block of 0x11 filler with the serial number written as four big-endian bytes
  // at offset 48.
  static std::string FlashBlock(std::uint32_t serial) {
    std::string block(76, '\x11');
    block.replace(48, 4, Bytes(IntToHex(serial, 8)));
    return block;
  }
};

TEST_F(FlashReadTest, SuccessTakesTheLastBlockAndItsSerialNumber) {
  // The first call sends the read. Once two blocks are waiting, the next call keeps only the last
  // block and takes serial 0x12345 from it.
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashSent);
  EXPECT_THAT(FDevice.Writes(), ElementsAre(Bytes("85400007F0004C")));
  ASSERT_TRUE(FDevice.PushTools(FlashBlock(1) + FlashBlock(0x00012345)));
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashDone);
  EXPECT_EQ(FDevice.GetSerialNumberValue(), 0x12345u);
  EXPECT_TRUE(FDevice.SerialNumberRead());
  EXPECT_EQ(FDevice.FlashVariables(), FlashBlock(0x00012345));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadFlash start Status=1"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadFlash end Status=3"));
}

TEST_F(FlashReadTest, PartialDataFailsAndTheNextCallStartsAgain) {
  // The five stale bytes are gone by the time the read is sent, since only 40 bytes are reported.
  // An incomplete answer fails back to kReadFlashIdle, and the next call sends a new command.
  ASSERT_TRUE(FDevice.PushTools("stale"));
  FDevice.ReadFlash();
  ASSERT_TRUE(FDevice.PushTools(FlashBlock(7).substr(0, 40)));
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashIdle);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadFlash failed: incomplete data, 40 bytes"));
  EXPECT_FALSE(FDevice.SerialNumberRead());
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashSent);
  EXPECT_EQ(FDevice.Writes().size(), 2u);
}

TEST_F(FlashReadTest, WaitsUpToOneSecondForTheAnswer) {
  // The answer may take up to 999 ms. At 1000 ms the read gives up with a time-out and goes idle.
  // After that the sequence works again: send, wait, and done once data arrives.
  FDevice.ReadFlash();
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashWaiting);
  FClock.AdvanceMs(999);
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashWaiting);
  FClock.AdvanceMs(1);
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashIdle);
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadFlash failed: time-out"));

  FDevice.ReadFlash();
  FDevice.ReadFlash();
  ASSERT_TRUE(FDevice.PushTools(FlashBlock(9)));
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashDone);
  EXPECT_EQ(FDevice.GetSerialNumberValue(), 9u);
}

TEST_F(FlashReadTest, OnlyNewerColdfirePeersOnCDCOrNetwork) {
  // None of these attempts writes anything. Firmware 18, a ptESP peer and a QV_HID device are
  // refused outright, while QV_Remote is allowed but its send fails.
  FDevice.SetFirmware(18);
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashIdle);
  FDevice.SetFirmware(19);
  FDevice.SetPeer(ptESP);
  FDevice.ReadFlash();
  FDevice.SetPeer(ptColdfire);
  FDevice.SetDeviceType(QV_HID);
  FDevice.ReadFlash();
  FDevice.FailWrites(true);
  FDevice.SetDeviceType(QV_Remote);
  EXPECT_EQ(FDevice.ReadFlash(), TQV_BaseDevice::kReadFlashIdle);
  EXPECT_TRUE(FDevice.Writes().empty());
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadFlash not supported for firmware 18"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadFlash not supported for peer type ESP"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadFlash not supported for device type QV_HID"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.ReadFlash failed: send error QV_WriteError"));
}

// ----- FPGA -----

struct FPGACase {
  std::string_view Text;
  TQV_PeerType Peer;
  int Firmware;
  TQV_FPGAType Expected;
  std::string_view LogText;
};

TEST(BaseDeviceFPGATest, VersionTextGivesTheFPGAType) {
  // Each case starts from a device holding a valid version reached with ptColdfire and firmware 0,
  // so every expected type is measured from a known state. On ptColdfire the same text maps
  // differently at firmware 72 and 73, and an older date does not change it at 73. Year, month and
  // day limits, a malformed text and all-F text are refused, the all-F text giving ft_unknown, and
  // the text is kept as given either way.
  const FPGACase cases[] = {
      {"230615.1A", ptESP, 0, ft_MicroSemi, "FPGAtype=MicroSemi 230615.1A"},
      {"231315.1A", ptESP, 0, ft_Altera, "illegal month: 231315.1A"},
      {"230615.1A", ptColdfire, 72, ft_Altera, "FPGAtype=Altera 230615.1A"},
      {"230615.1A", ptColdfire, 73, ft_MicroSemi, "FPGAtype=MicroSemi 230615.1A"},
      {"211231.00", ptColdfire, 73, ft_Altera, "FPGAtype=Altera 211231.00"},
      {"260101.00", ptESP, 0, ft_Altera, "illegal year: 260101.00"},
      {"230632.00", ptESP, 0, ft_Altera, "illegal day: 230632.00"},
      {"230600.00", ptESP, 0, ft_Altera, "illegal day: 230600.00"},
      {"23061.1AX", ptESP, 0, ft_Altera, "illegal version text: 23061.1AX"},
      {"FFFFFF.FF", ptESP, 0, ft_unknown, "empty FPGA FFFFFF.FF"},
  };
  for (const FPGACase& c : cases) {
    SCOPED_TRACE(c.Text);
    test::FakeClock clock;  // 2025-12-09
    test::CapturingLogger log(clock);
    test::FakeDevice device(log.Id(), nullptr, clock);
    device.SetPeer(ptColdfire);
    device.SetFirmware(0);
    device.SetFFPGAVersion("200101.00");  // a valid Altera version first
    ASSERT_EQ(device.FPGAType(), ft_Altera);
    device.SetPeer(c.Peer);
    device.SetFirmware(c.Firmware);
    device.SetFFPGAVersion(c.Text);
    EXPECT_EQ(device.FPGAType(), c.Expected);
    EXPECT_EQ(device.FPGAVersion(), c.Text);
    EXPECT_TRUE(log.HasLine("TQV_BaseDevice.SetFFPGAVersion " + std::string(c.LogText)));
  }
}

// ----- Users -----

TEST_F(BaseDeviceTest, ConnectedUsersInBothForms) {
  // A 16-byte table of four 32-bit entries gives one fixed-width column per entry. The other form
  // numbers the entries 1..4 and adds the "(me)" marks as shown. A table one byte short, 15 bytes,
  // is refused and logged by both forms.
  const std::string table = Bytes(
      "00000002"
      "C0A80114"
      "00000000"
      "00000004");
  FDevice.SetPeer(ptColdfire);
  FDevice.SetUserConnected(table);
  EXPECT_EQ(FDevice.UserConnected(), "Connected: USB     192.168.1.20     ---     Serial     ");
  EXPECT_EQ(FDevice.ConvertConnectedUsersBinToAnsi(table, "192.168.1.20:5025"),
            "  1: usb (me)  2: 192.168.1.20 (me)  3: ---  4: serial");

  FDevice.SetUserConnected(table.substr(1));
  EXPECT_EQ(FDevice.UserConnected(), "");
  EXPECT_EQ(FDevice.ConvertConnectedUsersBinToAnsi(table.substr(1), ""), "");
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SetUserConnected invalid table length 15"));
  EXPECT_TRUE(
      FLog.HasLine("TQV_BaseDevice.ConvertConnectedUsersBinToAnsi invalid table length 15"));
}

// ----- Saving received bytes -----

TEST_F(BaseDeviceTest, SaveReceivedBytesToAFile) {
  // An existing file is overwritten rather than appended to, so only 010203 remains. A second stop
  // and a save after stopping both fail.
  test::TempFolder folder;
  const std::string name = folder.File("RawData.bin");
  test::WriteFileBytes(name, "old content");
  ASSERT_TRUE(FDevice.StartSaveBinaryData(name));
  EXPECT_TRUE(FDevice.BinSaveRawData());
  EXPECT_TRUE(FDevice.SaveBinaryData(Bytes("0102")));
  EXPECT_TRUE(FDevice.SaveBinaryData(Bytes("03")));
  EXPECT_TRUE(FDevice.StopSaveBinaryData());
  EXPECT_FALSE(FDevice.StopSaveBinaryData());
  EXPECT_FALSE(FDevice.SaveBinaryData(Bytes("04")));
  EXPECT_EQ(test::ReadFileBytes(name), Bytes("010203"));
  EXPECT_TRUE(FLog.HasLine("TQV_BaseDevice.SaveBinaryData to " + name + ", SaveRawData=True"));
}

TEST_F(BaseDeviceTest, SaveFileRefusedForFileDevicesAndUnopenablePaths) {
  test::TempFolder folder;
  // Opening a folder, or a path under a regular file, fails. QV_CAN_Menlo is allowed, while
  // QV_BinFile is refused without creating the file.
  EXPECT_FALSE(FDevice.StartSaveBinaryData(folder.Path().string()));  // a folder: EISDIR
  test::WriteFileBytes(folder.Path() / "plain", "x");
  EXPECT_FALSE(FDevice.StartSaveBinaryData(folder.File("plain") + "/data.bin"));  // ENOTDIR
  FDevice.SetDeviceType(QV_CAN_Menlo);
  EXPECT_TRUE(FDevice.StartSaveBinaryData(folder.File("can.bin")));
  FDevice.SetDeviceType(QV_BinFile);
  EXPECT_FALSE(FDevice.StartSaveBinaryData(folder.File("file.bin")));
  EXPECT_FALSE(std::filesystem::exists(folder.File("file.bin")));
}

TEST(DeviceErrorTakeTest, EveryErrorIsTakenOnceWithItsOwnMessage) {
  // TakeError hands back the code and message once and clears them, including the system error, so
  // a second call returns QV_No_Err. With no error pending, the message argument is left as it
  // was.
  test::FakeDevice device;
  std::string message = "untouched";
  EXPECT_EQ(device.TakeError(message), QV_No_Err);
  EXPECT_EQ(message, "untouched");

  device.SetError(QV_Err_ReceiveBufferOverflow, "overflow");
  EXPECT_EQ(device.TakeError(message), QV_Err_ReceiveBufferOverflow);
  EXPECT_EQ(message, "overflow");
  EXPECT_EQ(device.ErrorCode(), QV_No_Err);
  EXPECT_EQ(device.ErrorMessage(), "");

  device.SetSystemError(5, "Read", "Input/output error");
  EXPECT_EQ(device.TakeError(message), QV_System_Err);
  EXPECT_EQ(message, "Read: (5)=Input/output error");
  EXPECT_EQ(device.SystemLastError(), 0);
  EXPECT_EQ(device.TakeError(message), QV_No_Err);
}

}  // namespace
}  // namespace zyn
