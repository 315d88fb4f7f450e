/*
 * Tests the QDM2 FPGA board and its users against a fake FTDI driver installed by the fixture,
 * feeding byte streams built by the block writer or loaded from a fixture file. Bytes pass from
 * the fake bus to the board's reader, which finds blocks, converts each block's channel groups
 * into phases and queues reports for the users added to the board. Users are recording stubs whose
 * waiting reports are drained and compared. The tests cover device lookup and error texts, failure
 * of each USB open step, the silence timeout, conversion against a direct calculation,
 * resynchronisation after a glitch, per-user intervals, command texts and the 24-channel limit.
 */
#include "device/remote/QV_FPGA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeClock.h"
#include "support/FakeFtdiDriver.h"
#include "support/WaitUntil.h"
#include "support/wire/Qdm2BlockWriter.h"

namespace zyn::test {
namespace {

using namespace std::chrono_literals;

// One block with eight channels: four leading bytes plus eight groups of eight bytes, 68 bytes in
// all.
constexpr std::size_t kBlock8 = 4 + 8 * 8;

// Sends nothing and closes nothing, so reports only pile up until Drain reads them.
class RecordingUser final : public TQV_FpgaUser {
 public:
  RecordingUser() : TQV_FpgaUser(-1) {}
  void Close() override {}
  bool SendReport(const TQV_FpgaReport&) override { return true; }

  // Every report waiting, in order.
  std::vector<TQV_FpgaReport> Drain() {
    std::vector<TQV_FpgaReport> reports;
    // A report with Len 0 means none is waiting and ends the loop.
    for (TQV_FpgaReport report = GetReport(); report.Len != 0; report = GetReport()) {
      reports.push_back(report);
    }
    return reports;
  }
};

std::string Fixture() {
  // The fixture sits next to this source file; if it cannot be opened, the iterators yield an
  // empty string and the fixture comparison fails.
  const auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures/qdm2_8ch_1000.bin";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Phase PhaseAt(const TQV_FpgaReport& report, int channel) {
  Phase phase;
  // Phases lie back to back in the report content: channel 1 at offset 0, channel k at (k - 1)
  // times sizeof(Phase).
  std::memcpy(&phase, report.Content.data() + (channel - 1) * sizeof(Phase), sizeof(Phase));
  return phase;
}

int CountHeader(const std::vector<TQV_FpgaReport>& reports, std::uint16_t header) {
  int count = 0;
  // Masking with 0x7FFF drops the 0x8000 lost flag, so flagged reports still count under their
  // header.
  for (const TQV_FpgaReport& report : reports) count += (report.Header & 0x7FFF) == header ? 1 : 0;
  return count;
}

class FpgaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus->Devices = {Fake232H()};
    bus->Latency = 1;
    TFTD2XXClass::SetDriverFactory([this](std::string&) -> std::unique_ptr<FtdiDriver> {
      return std::make_unique<FakeFtdiDriver>(bus);
    });
  }
  void TearDown() override {
    // The board list is a singleton and the driver factory captures this fixture, so both are
    // reset before the next test.
    TQV_FPGA_List::Instance().Clear();
    TFTD2XXClass::SetDriverFactory({});
  }

  // Feeds the bytes and waits until the reader has converted them.
  void Stream(TQV_FPGA& board, const std::string& bytes) {
    bus->Feed(bytes);
    // All bytes having been taken does not mean they have been converted, so the loop below polls
    // BlockCount every 50 ms until it stops changing.
    ASSERT_TRUE(WaitUntil([&] { return bus->AllTaken(); }));
    std::uint64_t converted = board.BlockCount();
    do {
      converted = board.BlockCount();
      std::this_thread::sleep_for(50ms);
    } while (board.BlockCount() != converted);
  }

  std::shared_ptr<FakeFtdiBus> bus = std::make_shared<FakeFtdiBus>();
  FakeClock clock;
};

TEST_F(FpgaTest, TheFixtureIsWhatTheBlockWriterWrites) {
  EXPECT_EQ(Fixture(), Qdm2Stream(8, 1000));
}

TEST_F(FpgaTest, BoardListAndDeviceNames) {
  TQV_FPGA* first = TQV_FPGA_List::Instance().GetDevice(-1, "", clock);
  EXPECT_EQ(first->DeviceName(), "232H_FT12AB34");
  // Asking by the board's name returns the same board, while another request with an empty name
  // yields a different one.
  EXPECT_EQ(TQV_FPGA_List::Instance().GetDevice(-1, "232H_FT12AB34", clock), first);
  EXPECT_NE(TQV_FPGA_List::Instance().GetDevice(-1, "", clock), first);

  const struct {
    std::vector<TFtdiDeviceInfo> Devices;
    const char* Text;
  } cases[] = {
      {{}, "QDM2 Device type 232H not found"},
      {{TFtdiDeviceInfo{kFtFlagOpened, kFtDeviceUnknown, 0, 0, "", ""}},
       "QDM2 Device type 232H already in use"},
  };
  for (const auto& c : cases) {
    bus->Devices = c.Devices;
    // Enumerate rereads the fake's device list, so the board built below sees this case's devices.
    TFTD2XXClass::Enumerate();
    TQV_FPGA board(-1, "", clock);
    EXPECT_EQ(board.ErrorCode(), QV_DeviceNotFound);
    EXPECT_EQ(board.ErrorMessage(), c.Text);
  }
  EXPECT_EQ(TFTD2XXClass::GetFtStatusStr(19), "FT_DEVICE_LIST_NOT_READY");
  EXPECT_EQ(TFTD2XXClass::GetFtStatusStr(20), "FT_STATUS: 20 unknown");
  EXPECT_EQ(TFTD2XXClass::GetFtDeviceStr(17), "Unknown Device type 17");
}

TEST_F(FpgaTest, OpenUSBStepFailuresEndTheReaderWithTheirTexts) {
  const struct {
    const char* Call;
    TQV_Result Code;
    const char* Text;
  } cases[] = {
      {"Open", QV_DeviceNotFound, "TQV_QdmThread.OpenUSB open failed: FT_DEVICE_NOT_OPENED"},
      {"GetLatencyTimer", QV_FTDI_ConfigError,
       "TQV_QdmThread.OpenUSB Get Latency Timer failed: FT_DEVICE_NOT_OPENED"},
      {"SetDataCharacteristics", QV_FTDI_ConfigError,
       "TQV_QdmThread.OpenUSB SetDataCharacteristics failed: FT_DEVICE_NOT_OPENED"},
      {"SetBaudRate", QV_FTDI_ConfigError,
       "TQV_QdmThread.OpenUSB SetBaudRate failed: FT_DEVICE_NOT_OPENED"},
      {"SetEventNotification", QV_FTDI_ConfigError,
       "TQV_QdmThread.OpenUSB SetEventNotification failed: FT_DEVICE_NOT_OPENED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Call);
    // Earlier failures are cleared, so each case fails exactly one driver call.
    bus->Failures.clear();
    bus->Fail(c.Call, kFtDeviceNotOpened);
    TQV_FPGA board(-1, "", clock);
    // Start succeeds even though the open fails; the failure only shows once the thread has
    // terminated.
    ASSERT_TRUE(board.Start());
    ASSERT_TRUE(WaitUntil([&] { return board.CheckThreadTerminated(); }));
    EXPECT_EQ(board.ErrorCode(), c.Code);
    EXPECT_EQ(board.ErrorMessage(), c.Text);
    EXPECT_FALSE(bus->Opened);
  }
}

TEST_F(FpgaTest, NothingReceivedWithinASecondIsAHardwareFault) {
  TQV_FPGA board(-1, "", clock);
  RecordingUser user;
  ASSERT_TRUE(board.AddUser(&user));
  // No bytes are fed, so after 1001 ms of fake time the board gives up.
  clock.AdvanceMs(1001);
  ASSERT_TRUE(WaitUntil([&] { return board.CheckThreadTerminated(); }));
  EXPECT_EQ(board.ErrorCode(), QV_HardwareFault);
  EXPECT_EQ(board.ErrorMessage(), "TQV_QdmThread.Execute nothing received -> terminate");
  board.RemoveUser(&user);
}

// A user at 1 ms gets the board's phases of every block: channel k is the group k-th from the
// end, and channels 1..4 (17-bit) and 5..8 (16-bit) each convert as their group leader says.
TEST_F(FpgaTest, MixedGroupsGiveThePhasesOfTheirChannels) {
  TQV_FPGA board(-1, "", clock);
  RecordingUser user;
  ASSERT_TRUE(board.AddUser(&user));
  ASSERT_TRUE(user.DeviceWrite("\x20"));
  Stream(board, "junk before the first block");
  const std::string fixture = Fixture();
  Stream(board, fixture);
  const std::vector<TQV_FpgaReport> reports = user.Drain();

  // The oracle converts the same blocks directly, channels ascending.
  TQV_RawData oracle;
  oracle.SetRawMs(1);
  std::vector<std::vector<Phase>> expected;
  // Block 0 is left out of the oracle, so expected holds the phases of blocks 1 to 999.
  for (std::size_t block = 1; block < 1000; ++block) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(fixture.data() + block * kBlock8);
    oracle.BeginCalculation();
    for (int channel = 1; channel <= 8; ++channel) {
      // Groups run from channel 8, right after the four leading bytes, to channel 1, which starts
      // at byte 4 + 56 = 60; bytes 2 to 7 of a group are read as three big-endian 16-bit values.
      const std::uint8_t* group = bytes + 4 + 8 * (8 - channel);
      oracle.Calculate(channel, static_cast<std::uint16_t>(group[2] << 8 | group[3]),
                       static_cast<std::uint16_t>(group[4] << 8 | group[5]),
                       static_cast<std::uint16_t>(group[6] << 8 | group[7]));
    }
    oracle.EndCalculation();
    std::vector<Phase> phases;
    for (int channel = 1; channel <= 8; ++channel) phases.push_back(oracle.GetPhase(channel));
    expected.push_back(phases);
  }
  std::vector<const TQV_FpgaReport*> phaseReports;
  for (const TQV_FpgaReport& report : reports) {
    // Matched exactly, so any report carrying the lost flag is left out.
    if (report.Header == 0x1001) phaseReports.push_back(&report);
  }
  ASSERT_GT(phaseReports.size(), 800u);
  // The user starts at the first timestamp after its command; the last block waits for the
  // next block's marker, so the last report is the block before it.
  const std::size_t offset = expected.size() - 1 - phaseReports.size();
  for (std::size_t i = 0; i < phaseReports.size(); ++i) {
    for (int channel = 1; channel <= 8; ++channel) {
      EXPECT_DOUBLE_EQ(PhaseAt(*phaseReports[i], channel).ToDouble(),
                       expected[offset + i][static_cast<std::size_t>(channel - 1)].ToDouble())
          << "report " << i << " channel " << channel;
    }
  }
  board.RemoveUser(&user);
}

struct TGlitch {
  const char* Name;
  bool Insert;
};

class FpgaResyncTest : public FpgaTest, public ::testing::WithParamInterface<TGlitch> {};

TEST_P(FpgaResyncTest, AGlitchResynchronisesAndMarksTheNextReportLost) {
  TQV_FPGA board(-1, "", clock);
  RecordingUser user;
  ASSERT_TRUE(board.AddUser(&user));
  ASSERT_TRUE(user.DeviceWrite("\x20"));
  Stream(board, "junk");
  Stream(board, Qdm2Stream(8, 300));
  const auto before = user.Drain();
  EXPECT_GT(CountHeader(before, 0x1001), 150);
  // This first stream has no glitch, so no report may carry the lost flag.
  for (const auto& report : before) EXPECT_EQ(report.Header & 0x8000, 0);

  std::string glitched = Qdm2Stream(8, 300, 300);
  if (GetParam().Insert) {
    // The glitch is 7 bytes into block 10, at byte 687, and either adds a byte there or removes
    // one.
    glitched.insert(10 * kBlock8 + 7, 1, '\x55');
  } else {
    glitched.erase(10 * kBlock8 + 7, 1);
  }
  Stream(board, glitched);
  const auto after = user.Drain();
  int lost = 0;
  for (const auto& report : after) lost += (report.Header & 0x8000) != 0 ? 1 : 0;
  EXPECT_EQ(lost, 1);
  // Around the glitch at most the blocks up to the next marker pair go.
  EXPECT_GE(CountHeader(after, 0x1001), 280);
  board.RemoveUser(&user);
}

INSTANTIATE_TEST_SUITE_P(Glitches, FpgaResyncTest,
                         ::testing::Values(TGlitch{"DroppedByte", false},
                                           TGlitch{"InsertedByte", true}),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_F(FpgaTest, UsersAtTheirOwnIntervalsStartAligned) {
  TQV_FPGA board(-1, "", clock);
  RecordingUser fast;
  RecordingUser tenth;
  RecordingUser second;
  ASSERT_TRUE(board.AddUser(&fast));
  ASSERT_TRUE(board.AddUser(&tenth));
  ASSERT_TRUE(board.AddUser(&second));
  // User numbers follow the order of AddUser, starting at 0.
  EXPECT_EQ(fast.UserNumber(), 0);
  EXPECT_EQ(second.UserNumber(), 2);
  Stream(board, "junk");
  Stream(board, Qdm2Stream(8, 1000));
  // Commands after 9 timestamp periods: the users wait for their next aligned start.
  ASSERT_TRUE(fast.DeviceWrite("\x20"));
  ASSERT_TRUE(tenth.DeviceWrite("\x26"));
  ASSERT_TRUE(second.DeviceWrite("\x29"));
  // Reports from before the commands are discarded.
  for (RecordingUser* user : {&fast, &tenth, &second}) user->Drain();
  Stream(board, Qdm2Stream(8, 3000, 1000));
  const auto fastReports = fast.Drain();
  const auto tenthReports = tenth.Drain();
  const auto secondReports = second.Drain();
  // The command came 2 blocks before period 10, a multiple of every interval: all three start
  // there, and each averaged report follows the timestamp of a period that is a multiple of its
  // interval.
  EXPECT_NEAR(CountHeader(fastReports, 0x1001), 2997, 3);
  EXPECT_NEAR(CountHeader(tenthReports, 0x1601), 29, 1);
  EXPECT_GE(CountHeader(secondReports, 0x1901), 2);
  // The lambda takes the stamp from the latest 0x7016 report (content bytes 2 and 3, big-endian)
  // and fails when a report with the given header follows a stamp that is not a multiple of
  // periods. After each such report the stamp falls back to 1, so a second one without a fresh
  // stamp in between fails unless periods is 1. Example: stamp 20 passes with periods 10, stamp 25
  // fails.
  const auto aligned = [](const std::vector<TQV_FpgaReport>& reports, std::uint16_t header,
                          std::uint32_t periods) {
    std::uint32_t stamp = 1;
    for (const TQV_FpgaReport& report : reports) {
      if (report.Header == 0x7016) {
        stamp = static_cast<std::uint32_t>(static_cast<std::uint8_t>(report.Content[2]) << 8 |
                                           static_cast<std::uint8_t>(report.Content[3]));
      } else if (report.Header == header && stamp % periods != 0) {
        return false;
      } else if (report.Header == header) {
        stamp = 1;
      }
    }
    return true;
  };
  EXPECT_TRUE(aligned(tenthReports, 0x1601, 1));
  EXPECT_TRUE(aligned(secondReports, 0x1901, 10));
  for (RecordingUser* user : {&fast, &tenth, &second}) board.RemoveUser(user);
}

TEST_F(FpgaTest, UserCommandsAndReportTexts) {
  RecordingUser user;
  // Unsupported commands return false and set a text, but do not make the user faulty.
  EXPECT_FALSE(user.DeviceWrite("\x42"));
  EXPECT_EQ(user.ErrorMessage(), "Unsupported mode command");
  EXPECT_FALSE(user.IsFaulty());
  EXPECT_FALSE(user.DeviceWrite("\x0A"));
  EXPECT_EQ(user.ErrorMessage(), "Unsupported command reset phase difference");
  // A version answer waits until data came.
  ASSERT_TRUE(user.DeviceWrite("\x01"));
  EXPECT_EQ(user.GetReport().Len, 0);
  TQV_FpgaReport stamp;
  stamp.Header = 0x7016;
  stamp.Content = std::string("\x00\x00\x00\x1E", 4);
  stamp.Len = 6;
  // A timestamp report releases the waiting version answer, which ends with the user's number.
  user.AddReport(stamp);
  const TQV_FpgaReport version = user.GetReport();
  EXPECT_EQ(version.Header, 0x7001);
  EXPECT_TRUE(version.Content.ends_with("/ User0")) << version.Content;

  const struct {
    std::uint16_t Header;
    std::string Content;
    const char* Line;
  } cases[] = {
      {0x7016, std::string("\x00\x00\x00\x1E", 4), "7015; 3"},
      {0x7016, std::string("\x00\x00\x00\x1F", 4), "7000;"},
      {0x7020, std::string("\x19\x01", 2), "7020; $1901"},
      {0x7022, "", "7022; Buffer cleared"},
  };
  // ProcessReport turns each report into a text line; the two timestamp cases differ only in the
  // last content byte yet yield different lines.
  for (const auto& c : cases) {
    TQV_FpgaReport report;
    report.Header = c.Header;
    report.Content = c.Content;
    EXPECT_EQ(user.ProcessReport(report), c.Line);
  }
}

TEST_F(FpgaTest, MoreThan24GroupsConvertChannels1To24) {
  TQV_FPGA board(-1, "", clock);
  RecordingUser user;
  ASSERT_TRUE(board.AddUser(&user));
  ASSERT_TRUE(user.DeviceWrite("\x20"));
  Stream(board, "junk");
  // Thirty groups per block, yet each phase report must hold only 24 phases.
  Stream(board, Qdm2Stream(30, 400));
  const auto reports = user.Drain();
  ASSERT_GT(CountHeader(reports, 0x1001), 100);
  for (const auto& report : reports) {
    if (report.Header == 0x1001) {
      EXPECT_EQ(report.Content.size(), 24 * sizeof(Phase));
    }
  }
  board.RemoveUser(&user);
}

}  // namespace
}  // namespace zyn::test
