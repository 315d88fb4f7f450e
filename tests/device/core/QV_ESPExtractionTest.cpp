/*
 * Drives the ESP report extraction through a fake device, a fake host and a fake clock, and
 * compares the output as short strings. Rig wires one extraction to the fakes. Feed pushes bytes
 * into the receive buffer and drains them through GetReport, while DrainStruct drains through
 * GetReportStruct. Describe reduces either form to the code in four hex digits, adding text for
 * codes from 0x7F00 up and the tenths for 0x7016, so both paths compare directly.
 */
#include "device/core/QV_ESPExtraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeDevice.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn {
namespace {

using test::FakeClock;
using test::FakeDevice;

// The extractor's side of the ESP extraction, reduced to fields a test can look at.
class FakeHost final : public TQV_ESPExtractionHost {
 public:
  // The host reads and then clears the fake device's error, so the extraction sees each device
  // error only once, through CheckDeviceError.
  explicit FakeHost(TQV_BaseDevice& device) : FDevice(device) {}

  bool VersionReceived() const override { return versionReceived; }
  void SetVersionReceived(bool value) override { versionReceived = value; }
  // Removes the front queued command only when it is byte 0x01 or 0x81. It returns false
  // otherwise, so the queue shows whether the extraction removed anything.
  bool RemoveQueuedVersionCommand() override {
    if (commands.empty() || (commands.front() != "\x01" && commands.front() != "\x81")) {
      return false;
    }
    commands.pop_front();
    return true;
  }
  // The text is filled only on an error, and QuitError runs on every call.
  TQV_Result CheckDeviceError(std::string& text) override {
    const TQV_Result code = FDevice.ErrorCode();
    text = code == QV_No_Err ? std::string() : FDevice.ErrorMessage();
    FDevice.QuitError();
    return code;
  }
  // throwOnDeviceMs lets a test make reading the device time throw.
  std::int64_t DeviceMs() const override {
    if (throwOnDeviceMs) throw std::runtime_error("device time unreadable");
    return deviceMs;
  }
  void SetDeviceMs(std::int64_t ms) override { deviceMs = ms; }
  std::int64_t Device100ms() const override { return tenths; }
  void SetDevice100ms(std::int64_t value) override { tenths = value; }
  void StoreVersionFacts(const TQV_VersionFacts& value) override { facts = value; }
  // Both demo routines only count calls. The binary one returns "demo" so a test can see it was
  // used.
  TQV_Result DemoGetReport(std::string& data) override {
    ++demoCalls;
    data = "demo";
    return QV_No_Err;
  }
  TQV_ReportStruct DemoGetReportStruct() override {
    ++demoCalls;
    return {};
  }
  void RegisterDeviceInfo(const TQV_DeviceInfo& info) override { infos.push_back(info); }
  void FileTimestampReceived() override { ++fileTimestamps; }

  bool versionReceived = false;
  bool throwOnDeviceMs = false;
  std::deque<std::string> commands;
  // This stays -1 until the extraction sets a device time.
  std::int64_t deviceMs = -1;
  std::int64_t tenths = 0;
  TQV_VersionFacts facts;
  std::vector<TQV_DeviceInfo> infos;
  int fileTimestamps = 0;
  int demoCalls = 0;

 private:
  TQV_BaseDevice& FDevice;
};

// A transmit report with a correct checksum and, unless given, one zero value.
std::string Transmit(std::uint8_t type, std::uint16_t fpga, std::uint32_t flags = 0,
                     std::string values = std::string(8, '\0')) {
  return test::EspTransmitReport(type, fpga, flags, 0, std::move(values));
}

std::string Message(std::uint16_t code, std::string_view text) {
  std::string out;
  TQV_TransmitReport::BuildMessage(code, text, out);
  return out;
}

std::string Measurement(std::uint8_t type, std::uint16_t fpga, std::uint32_t flags = 0) {
  return Transmit(type, fpga, flags);
}

// A report as the tests compare it: the code in hex, for messages and timestamps with content.
std::string Describe(std::uint16_t code, std::string_view content) {
  std::string text = IntToHex(code, 4);
  // The content is folded high byte first: for example, bytes 00 00 00 C7 give "7016:199". A
  // 0x7016 of another size shows only its code.
  if (code == 0x7016 && content.size() == 4) {
    std::uint32_t tenths = 0;
    for (const char c : content) tenths = (tenths << 8) | static_cast<std::uint8_t>(c);
    return text + ":" + std::to_string(tenths);
  }
  // Codes below 0x7F00 drop their content, so a measurement compares as just "0600".
  if (code >= 0x7F00) text += ":" + std::string(content);
  return text;
}

std::string DescribeBinary(const std::string& data) {
  // Fewer than two bytes cannot hold a code, so they are dumped as hex instead.
  if (data.size() < 2) return "short:" + HexDump(data);
  const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(data[0]) << 8) |
                                               static_cast<std::uint8_t>(data[1]));
  return Describe(code, std::string_view(data).substr(2));
}

std::string DescribeRecord(const TQV_ReportStruct& record) {
  // This uses the same "name:text" form that Drain builds for a failed GetReport, so both paths
  // give equal strings.
  if (record.GetReportType() == rt_Error) {
    return std::string(QV_ResultName(record.GetErrorCode())) + ":" + record.GetErrorText();
  }
  return Describe(static_cast<std::uint16_t>(record.GetHeader()), record.GetContentView());
}

// One ESP connection: a fake device, the fake extractor around it, the extraction under test.
struct Rig {
  // The fake device is set to an ESP peer before any bytes arrive.
  explicit Rig(int logId = -1) : device(logId, nullptr, clock) { device.SetPeer(ptESP); }

  // Bytes left in the buffer mean the last empty result dropped a report and more may follow.
  bool Received() { return device.ReceiveBuffer().Amount() > 0; }

  // Every report until the extraction has nothing more, through the binary path. Dropped
  // reports give empty calls on the way.
  std::vector<std::string> Drain() {
    std::vector<std::string> reports;
    // The 100-call cap stops a looping extraction from hanging the test.
    for (int call = 0; call < 100; ++call) {
      std::string data;
      const TQV_Result result = esp.GetReport(data);
      // An empty success with bytes still buffered is a dropped report, so draining goes on.
      // Without buffered bytes it is the end.
      if (result == QV_No_Err && data.empty()) {
        if (Received()) continue;
        break;
      }
      // A failed GetReport is kept as a "name:text" string, so errors can be checked in order
      // among the reports.
      reports.push_back(result == QV_No_Err ? DescribeBinary(data)
                                            : std::string(QV_ResultName(result)) + ":" + data);
    }
    return reports;
  }

  std::vector<std::string> DrainStruct() {
    std::vector<std::string> reports;
    for (int call = 0; call < 100; ++call) {
      const TQV_ReportStruct record = esp.GetReportStruct();
      // rt_None is the structured path's empty result, treated like the empty string in Drain.
      if (record.GetReportType() == rt_None) {
        if (Received()) continue;
        break;
      }
      reports.push_back(DescribeRecord(record));
    }
    return reports;
  }

  std::vector<std::string> Feed(const std::string& bytes) {
    device.PushReceived(bytes);
    return Drain();
  }

  // Writes are cleared first so that tests count only later ones. The version text must come out
  // as exactly one 7001, after which the host's received flag is reset.
  void GiveVersion(int minor) {
    device.ClearWrites();
    ASSERT_EQ(Feed(Message(0x7001, test::EspVersionText(minor))), std::vector<std::string>{"7001"});
    host.versionReceived = false;
  }

  FakeClock clock;
  FakeDevice device;
  FakeHost host{device};
  // Member order matters: device needs clock, host needs device, and esp needs all three. Members
  // are built in declaration order.
  TQV_ESPExtraction esp{host, device, "ESP", clock};
};

using Reports = std::vector<std::string>;

template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& tested) {
  return tested.param.Name;
}

// ---------------------------------------------------------------------------------------------
// FPGA continuity, device time and generated timestamps

struct MeasurementCase {
  const char* Name;
  int Minor;                                                         // firmware 1.<Minor>
  std::vector<std::pair<std::uint8_t, std::uint16_t>> Measurements;  // type, FPGA time
  Reports Expected;
};

class ESPMeasurementTest : public testing::TestWithParam<MeasurementCase> {};

// Each measurement is fed and drained on its own, and the reports are collected in order.
TEST_P(ESPMeasurementTest, DeliversInOrder) {
  const MeasurementCase& c = GetParam();
  Rig rig;
  rig.GiveVersion(c.Minor);
  Reports reports;
  for (const auto& [type, fpga] : c.Measurements) {
    const Reports more = rig.Feed(Measurement(type, fpga));
    reports.insert(reports.end(), more.begin(), more.end());
  }
  EXPECT_EQ(reports, c.Expected);
}

// At firmware 1.10 the FPGA time steps by 100 and wraps from 19900 to 0. So after 19900 the next
// expected value is 0 and 200 is a gap, while the tenths keep counting across the wrap and resume
// at 202 after the gap. From 1.14 the times end an interval (99, 199, ..., 19999) and no timestamp
// is generated.
INSTANTIATE_TEST_SUITE_P(
    Cases, ESPMeasurementTest,
    testing::Values(
        // Interval-start timing at 100 ms: each measurement opens a tenth, so a timestamp
        // precedes it.
        MeasurementCase{"WrapIsContinuous",
                        10,
                        {{0x06, 19900}, {0x06, 0}, {0x06, 100}},
                        {"7016:199", "0600", "7016:200", "0600", "7016:201", "0600"}},
        MeasurementCase{
            "GapGivesFPGAError",
            10,
            {{0x06, 19900}, {0x06, 200}},
            {"7016:199", "0600", "7FF4:FPGA time Error, expected=0 found=200", "7016:202", "0600"}},
        MeasurementCase{
            "IntervalEndFromFirmware114", 14, {{0x06, 19999}, {0x06, 99}}, {"0600", "0600"}},
        MeasurementCase{"ModeChangeOnBoundary", 14, {{0x06, 99}, {0x07, 599}}, {"0600", "0700"}},
        MeasurementCase{"ModeChangeOffBoundary",
                        14,
                        {{0x06, 99}, {0x07, 650}},
                        {"0600", "7FF4:FPGA time Error, expected=599 found=650", "0700"}},
        // Type 0x60 stamps one millisecond late.
        MeasurementCase{"LateTypeWraps", 14, {{0x60, 0}, {0x60, 1}}, {"6000", "6000"}},
        MeasurementCase{"LateTypeGap",
                        14,
                        {{0x60, 0}, {0x60, 2}},
                        {"6000", "7FF4:FPGA time Error, expected=0 found=1", "6000"}},
        // Interval nibbles 14 and 15 name no interval: no check, no timestamp, no division.
        MeasurementCase{"InvalidIntervalPassesUnchecked",
                        10,
                        {{0x0E, 5}, {0x0F, 0}, {0x0F, 3}},
                        {"0E00", "0F00", "0F00"}},
        MeasurementCase{"Firmware110GeneratesTimestamp", 10, {{0x03, 1000}}, {"7016:10", "0300"}},
        MeasurementCase{"Firmware114GeneratesNone", 14, {{0x03, 999}}, {"0300"}},
        // The expected time names the real boundary below, never the found time itself.
        MeasurementCase{"IntervalEndOffBoundary",
                        14,
                        {{0x03, 1000}},
                        {"7FF4:FPGA time Error, expected=999 found=1000", "0300"}}),
    CaseName<MeasurementCase>);

// At firmware 1.12 the flags carry the tenths. Flags 9 at FPGA 999 bring the timestamp 10 after
// the measurement and set the device time to 1000. The next report's flags give 10 again, so no
// timestamp follows, and the device time becomes 1009.
TEST(ESPExtraction, IntervalEndTimingBelow114TakesTenthsFromFlagsAndStampsAfter) {
  Rig rig;
  rig.GiveVersion(12);
  rig.host.deviceMs = 0;
  EXPECT_EQ(rig.Feed(Measurement(0x03, 999, 9)), (Reports{"0300", "7016:10"}));
  EXPECT_EQ(rig.host.deviceMs, 1000);
  EXPECT_EQ(rig.Feed(Measurement(0x03, 1009, 10)), (Reports{"0300"}));
  EXPECT_EQ(rig.host.deviceMs, 1009);
}

// Before any version text, measurements are dropped without a report.
TEST(ESPExtraction, MeasurementsWaitForTheVersionText) {
  Rig rig;
  EXPECT_TRUE(rig.Feed(Measurement(0x06, 100)).empty());
  rig.GiveVersion(14);
  EXPECT_EQ(rig.Feed(Measurement(0x06, 199)), (Reports{"0600"}));
}

struct FileTimingCase {
  const char* Name;
  std::uint16_t Fpga;
  int Version;
  bool IntervalEnd;
  Reports Expected;
};

class ESPFileTimingTest : public testing::TestWithParam<FileTimingCase> {};

// A binary file sends no version text, so the first measurement's FPGA time sets the version and
// the timing. 1999 ends an interval (version 114), while 2000 starts one (version 110) and brings
// the timestamp 20 before the measurement.
TEST_P(ESPFileTimingTest, FirstMeasurementTellsTheTiming) {
  const FileTimingCase& c = GetParam();
  Rig rig;
  rig.device.SetDeviceType(QV_BinFile);
  EXPECT_EQ(rig.Feed(Measurement(0x06, c.Fpga)), c.Expected);
  EXPECT_EQ(rig.host.facts.Version, c.Version);
  EXPECT_EQ(rig.esp.QDMMeasIntervalEnd(), c.IntervalEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ESPFileTimingTest,
    testing::Values(FileTimingCase{"IntervalEnd", 1999, 114, true, {"0600"}},
                    FileTimingCase{"IntervalStart", 2000, 110, false, {"7016:20", "0600"}}),
    CaseName<FileTimingCase>);

// In a file, an 'r' report at 150 is off the 100 ms grid, so it is dropped and never reaches the
// host. At 200 its flags give tenths 2, the device time becomes 200, and one file timestamp is
// counted.
TEST(ESPExtraction, UnalignedTimestampIsDroppedAndTheNextDelivered) {
  Rig rig;
  rig.device.SetDeviceType(QV_BinFile);
  EXPECT_TRUE(rig.Feed(Transmit('r', 150, 1)).empty());
  EXPECT_EQ(rig.host.fileTimestamps, 0);
  EXPECT_EQ(rig.Feed(Transmit('r', 200, 2)), (Reports{"7016:2"}));
  EXPECT_EQ(rig.host.deviceMs, 200);
  EXPECT_EQ(rig.host.fileTimestamps, 1);
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

TEST(ESPExtraction, NoDataAlarmComesOnceUntilDataFlowsAgain) {
  // A '}' report comes out as 7EFF. The alarm needs more than 5000 ms of silence (5001 in total)
  // and fires once, not again 20 s later. Only after a measurement flows does a new 5001 ms
  // silence bring it back.
  Rig rig;
  const std::string dump = Transmit('}', 0);
  const std::string alarm = "7FF7:" + std::string(TQV_ESPExtraction::kNoDataText);
  EXPECT_EQ(rig.Feed(dump), (Reports{"7EFF"}));
  rig.clock.AdvanceMs(5000);
  EXPECT_EQ(rig.Feed(dump), (Reports{"7EFF"}));
  rig.clock.AdvanceMs(1);
  EXPECT_EQ(rig.Feed(dump), (Reports{alarm, "7EFF"}));
  rig.clock.AdvanceMs(20000);
  EXPECT_EQ(rig.Feed(dump), (Reports{"7EFF"}));

  rig.GiveVersion(14);
  EXPECT_EQ(rig.Feed(Measurement(0x06, 99)), (Reports{"0600"}));
  rig.clock.AdvanceMs(5001);
  EXPECT_EQ(rig.Feed(dump), (Reports{alarm, "7EFF"}));
}

TEST(ESPExtraction, NoDataAlarmAfterPowerUpWithoutReferenceAsksForRepower) {
  Rig rig;
  // An 'r' report at FPGA 0 with flags 0 leaves the power-up-without-reference state set, so the
  // later alarm asks for a repower instead.
  EXPECT_EQ(rig.Feed(Transmit('r', 0, 0)), (Reports{"7016:0"}));
  EXPECT_TRUE(rig.esp.PowerUpNoReference());
  rig.clock.AdvanceMs(5001);
  EXPECT_EQ(rig.Feed(Transmit('}', 0)),
            (Reports{"7FF7:" + std::string(TQV_ESPExtraction::kNoDataRepowerText), "7EFF"}));
}

// Once a 0x7FF9 message has come through, 6000 ms of silence bring no alarm.
TEST(ESPExtraction, KnownReferenceClockErrorSuppressesTheAlarm) {
  Rig rig;
  EXPECT_EQ(rig.Feed(Message(0x7FF9, "ref")), (Reports{"7FF9:ref"}));
  rig.clock.AdvanceMs(6000);
  EXPECT_EQ(rig.Feed(Transmit('}', 0)), (Reports{"7EFF"}));
}

// ---------------------------------------------------------------------------------------------
// Version text

TEST(ESPExtraction, ValidVersionTextConfiguresDeviceAndIsRebuilt) {
  // A trailing CR LF is accepted. The delivered text gets a "VERSION " prefix and loses the line
  // end. The parsed fields go to the host's facts, the fake device, and one registered device info
  // holding the address.
  Rig rig;
  rig.device.PushReceived(Message(0x7001, test::EspVersionText(14) + "\r\n"));
  std::string data;
  ASSERT_EQ(rig.esp.GetReport(data), QV_No_Err);
  EXPECT_EQ(data.substr(2),
            "VERSION QDM-ESP / # 1A2B3C4D User 2 / ESP32-1.14 2023-05-01 / HW: "
            "230101.01 / IP: 192.168.1.10");
  EXPECT_TRUE(rig.host.versionReceived);
  EXPECT_EQ(rig.host.facts.Version, 114);
  EXPECT_EQ(rig.host.facts.FirmwareDate, "2023-05-01");
  EXPECT_EQ(rig.device.FirmwareVersionNumber(), 114);
  EXPECT_EQ(rig.device.FlagVersion(), 1);
  EXPECT_EQ(rig.device.UserID(), 2);
  EXPECT_EQ(rig.device.GetSerialNumberValue(), 0x1A2B3C4Du);
  EXPECT_EQ(rig.device.FPGAVersion(), "230101.01");
  ASSERT_EQ(rig.host.infos.size(), 1u);
  EXPECT_EQ(rig.host.infos[0].FIPAddress, "192.168.1.10");
  EXPECT_TRUE(rig.esp.QDMMeasIntervalEnd());
}

// The first version text removes the queued "\x01" and keeps "\x20". With no version command left,
// the second identical text is dropped.
TEST(ESPExtraction, SecondVersionWithoutCommandIsDroppedAndQueuedCommandRemoved) {
  Rig rig;
  rig.host.commands = {"\x01", "\x20"};
  EXPECT_EQ(rig.Feed(Message(0x7001, test::EspVersionText(14))), (Reports{"7001"}));
  EXPECT_EQ(rig.host.commands, (std::deque<std::string>{"\x20"}));
  EXPECT_TRUE(rig.Feed(Message(0x7001, test::EspVersionText(14))).empty());
}

class ESPInvalidVersionTest : public testing::TestWithParam<const char*> {};

// Each malformed text is dropped, the received flag stays false, and one "\x01" request is written
// to the device.
TEST_P(ESPInvalidVersionTest, IsDroppedAndAsksAgain) {
  Rig rig;
  EXPECT_TRUE(rig.Feed(Message(0x7001, GetParam())).empty());
  EXPECT_EQ(rig.device.Writes(), std::vector<std::string>{"\x01"});
  EXPECT_FALSE(rig.host.versionReceived);
}

INSTANTIATE_TEST_SUITE_P(Texts, ESPInvalidVersionTest,
                         testing::Values("", "\r\n", "QDM-ESP / 1A2B3C4D 2 / XW: ESP32-1.14",
                                         "QDM-ESP / 1A2B3C4D 2",
                                         "QDM-ESP / 1A2B3C4D 2 / FW: ESP32-1.x 2023",
                                         "QDM-ESP / 1A2B3C4D 2 / FW: ESP32.14"));

// The fifth invalid text in a row is the read's error, once, on either path; it is no data-check
// message (0x7F22), which the application would count as missing measurements.
TEST(ESPExtraction, InvalidVersionsAskOncePerSecondAndAreReportedAfterFive) {
  // Only the first of the opening texts writes a request, because later ones come within a second.
  // The fifth gives the error. A new request goes out at 1000 ms, not at 999.
  Rig rig;
  const std::string bad = Message(0x7001, "QDM-ESP / 1 2 / HW: x");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rig.Feed(bad).empty());
  EXPECT_EQ(rig.device.Writes().size(), 1u);
  EXPECT_EQ(rig.Feed(bad),
            (Reports{"QV_Err_BadFormat:Invalid version text: QDM-ESP / 1 2 / HW: x"}));
  rig.clock.AdvanceMs(999);
  EXPECT_TRUE(rig.Feed(bad).empty());
  EXPECT_EQ(rig.device.Writes().size(), 1u);
  rig.clock.AdvanceMs(1);
  EXPECT_TRUE(rig.Feed(bad).empty());
  EXPECT_EQ(rig.device.Writes().size(), 2u);
  // Measurements are still dropped until a valid version text arrives.
  EXPECT_TRUE(rig.Feed(Measurement(0x06, 99)).empty());
  rig.GiveVersion(14);
  EXPECT_EQ(rig.Feed(Measurement(0x06, 199)), (Reports{"0600"}));
}

TEST(ESPExtraction, InvalidVersionErrorComesOnceOnTheStructuredPath) {
  Rig rig;
  const std::string bad = Message(0x7001, "QDM-ESP / 1 2 / HW: x");
  Reports all;
  // Seven bad texts on the structured path give exactly one error, with nothing else around it.
  for (int i = 0; i < 7; ++i) {
    rig.device.PushReceived(bad);
    const Reports some = rig.DrainStruct();
    all.insert(all.end(), some.begin(), some.end());
  }
  EXPECT_EQ(all, (Reports{"QV_Err_BadFormat:Invalid version text: QDM-ESP / 1 2 / HW: x"}));
}

// ---------------------------------------------------------------------------------------------
// Tools answers

struct ToolsCase {
  const char* Name;
  std::string LastCommand;
  std::size_t PayloadBytes;
  std::string Expected;
};

class ESPToolsAnswerTest : public testing::TestWithParam<ToolsCase> {};

// The payload is a length byte followed by that many 0x01 bytes. A 4-byte answer is always 7019.
// For 96 bytes, the final byte of the last command picks 7901 or 7902, no command gives 7901, and
// an unknown block gives 7F20.
TEST_P(ESPToolsAnswerTest, CodeFollowsTheAskedBlock) {
  const ToolsCase& c = GetParam();
  Rig rig;
  if (!c.LastCommand.empty()) rig.device.SetLastCommand(c.LastCommand);
  std::string values(1, static_cast<char>(c.PayloadBytes));
  values.append(c.PayloadBytes, '\x01');
  const Reports reports = rig.Feed(Transmit('q', 0, 0, values));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].substr(0, 4), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ESPToolsAnswerTest,
    testing::Values(ToolsCase{"Features", "", 4, "7019"},
                    ToolsCase{"WBRBlock", std::string("\x85\x45\x62\x02", 4), 96, "7902"},
                    ToolsCase{"CalibrationBlock", std::string("\x85\x45\x62\x00", 4), 96, "7901"},
                    ToolsCase{"NoBlockAsked", "", 96, "7901"},
                    ToolsCase{"UnknownBlock", std::string("\x85\x45\x62\x07", 4), 96, "7F20"}),
    CaseName<ToolsCase>);

// The 24 factors are read high byte first after the length byte 96. 0x000007D0, which is 2000,
// becomes 2.0, so the raw value is divided by 1000. An all-0xFF factor becomes 0.0.
TEST(ESPExtraction, CalibrationRecordScalesAndClearsUnsetFactors) {
  Rig rig;
  std::string values(1, 96);
  for (int i = 0; i < 24; ++i)
    values += i == 1 ? std::string(4, '\xFF') : std::string("\0\0\x07\xD0", 4);
  rig.device.PushReceived(Transmit('q', 0, 0, values));
  const TQV_ReportStruct record = rig.esp.GetReportStruct();
  ASSERT_EQ(record.GetReportType(), rt_Double);
  EXPECT_EQ(record.GetHeader(), 0x7901);
  EXPECT_EQ(record.GetChannelCount(), 24);
  EXPECT_DOUBLE_EQ(record.GetDoubles()[0], 2.0);
  EXPECT_DOUBLE_EQ(record.GetDoubles()[1], 0.0);
}

// ---------------------------------------------------------------------------------------------
// Held-back reports and recovery

TEST(ESPExtraction, RecoveryResultComesFirstThenHeldBackReportsInOrder) {
  // With QV_No_Err_Recovered pending, its report comes first, followed in order by the timestamp
  // and measurement held back behind it. The device error is cleared, and both paths behave the
  // same.
  for (const bool structured : {false, true}) {
    SCOPED_TRACE(structured ? "structured" : "binary");
    Rig rig;
    rig.GiveVersion(10);
    rig.device.SetError(QV_No_Err_Recovered, "stream resumed");
    rig.device.PushReceived(Measurement(0x03, 1000));
    const Reports reports = structured ? rig.DrainStruct() : rig.Drain();
    EXPECT_EQ(reports, (Reports{"QV_No_Err_Recovered:stream resumed", "7016:10", "0300"}));
    EXPECT_EQ(rig.device.ErrorCode(), QV_No_Err);
  }
}

// Sixteen saved reports fit. The seventeenth is refused and logged, and draining returns the
// sixteen in insertion order.
TEST(ESPExtraction, SavedReportRingRefusesTheSeventeenth) {
  test::CapturingLogger logger;
  Rig rig(logger.Id());
  for (std::uint16_t i = 0; i < 17; ++i) {
    TQV_ReportStruct record;
    record.SetMessage(static_cast<std::uint16_t>(0x7100 + i), "x");
    EXPECT_EQ(rig.esp.SetSavedReport(record), i < 16) << i;
  }
  const std::vector<std::string> lines = logger.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("ESP.SetSavedReport ring full, report dropped:") != std::string::npos;
  }));
  Reports expected;
  for (int i = 0; i < 16; ++i) expected.push_back(IntToHex(0x7100 + i, 4));
  EXPECT_EQ(rig.DrainStruct(), expected);
}

// ---------------------------------------------------------------------------------------------
// Both paths

TEST(ESPExtraction, BinaryAndStructuredPathsAgree) {
  // One stream holds every report kind. Both paths must give the same 16 strings and leave the
  // same device time.
  std::string stream = Message(0x7001, test::EspVersionText(10));
  stream += Transmit('s', 0x21, 0x0D);
  stream += Measurement(0x06, 100);
  stream += Measurement(0x06, 300);
  stream += Transmit('r', 400, 4);
  stream += Transmit('}', 0);
  stream += Transmit('w', 0);
  stream += Transmit('t', 0);
  stream += Transmit('x', 0x0569, 0, std::string(8, '\x01'));
  stream += Transmit(0x90, 0);
  stream += Transmit(0xFF, 0);
  stream += Message(0x7F51, "restart");
  stream += Measurement(0x16, 13);
  Rig binary;
  Rig structured;
  binary.device.PushReceived(stream);
  structured.device.PushReceived(stream);
  const Reports fromBinary = binary.Drain();
  const Reports fromStructured = structured.DrainStruct();
  EXPECT_EQ(fromBinary, fromStructured);
  EXPECT_EQ(fromBinary.size(), 16u) << testing::PrintToString(fromBinary);
  EXPECT_EQ(binary.host.deviceMs, structured.host.deviceMs);
}

// ---------------------------------------------------------------------------------------------
// Reading and failures

TEST(ESPExtraction, SplitReportWaitsWithoutConsuming) {
  // A report cut at byte 9 or byte 20 gives nothing until the rest arrives, and then exactly one
  // 7EFF. So partial bytes wait in the buffer rather than being consumed.
  Rig rig;
  const std::string dump = Transmit('}', 0, 0, std::string(16, '\x02'));
  for (const std::size_t cut : {std::size_t{9}, std::size_t{20}}) {
    EXPECT_TRUE(rig.Feed(dump.substr(0, cut)).empty()) << cut;
    EXPECT_EQ(rig.Feed(dump.substr(cut)), (Reports{"7EFF"})) << cut;
  }
}

TEST(ESPExtraction, DeviceErrorsRestartTheContinuityCheck) {
  // An overflow is reported with the extraction's own text and resets LastFPGA to -1. A
  // measurement at 599, far past 199, then passes without an FPGA error.
  Rig rig;
  rig.GiveVersion(14);
  rig.Feed(Measurement(0x06, 99));
  rig.device.SetError(QV_Err_ReceiveBufferOverflow, "overflow");
  EXPECT_EQ(rig.Drain(),
            (Reports{"QV_Err_ReceiveBufferOverflow:Buffer cleared after buffer overflow"}));
  EXPECT_EQ(rig.esp.LastFPGA(), -1);
  EXPECT_EQ(rig.Feed(Measurement(0x06, 599)), (Reports{"0600"}));
}

TEST(ESPExtraction, GarbageIsSkippedWithOneFormatError) {
  // Forty-three bytes of junk give one format error, not one per byte, and the report after them
  // is still delivered.
  Rig rig;
  const Reports reports = rig.Feed(std::string(40, '\x55') + "QDM" + Transmit('}', 0));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(
      reports[0].starts_with("QV_Err_BadFormat:GetReport: Format error, no transmit report"));
  EXPECT_EQ(reports[1], "7EFF");
}

// A throw from DeviceMs while a file measurement is finished comes back as QV_Err_Exception. The
// message is prefixed with the path's name, once on each path.
TEST(ESPExtraction, ExceptionsComeBackAsResults) {
  Rig rig;
  rig.device.SetDeviceType(QV_BinFile);
  rig.host.throwOnDeviceMs = true;
  rig.device.PushReceived(Measurement(0x06, 99) + Measurement(0x06, 199));
  std::string data;
  EXPECT_EQ(rig.esp.GetReport(data), QV_Err_Exception);
  EXPECT_EQ(data, "ESPGetReport.finishReport: device time unreadable");
  const TQV_ReportStruct record = rig.esp.GetReportStruct();
  EXPECT_EQ(record.GetErrorCode(), QV_Err_Exception);
  EXPECT_EQ(record.GetErrorText(), "ESPGetReportStruct.finishReport: device time unreadable");
}

// With demo data on, each path calls its own host demo routine once.
TEST(ESPExtraction, SimulatedDataGoesToTheDemoRoutine) {
  Rig rig;
  rig.device.SetDemoData(true);
  std::string data;
  EXPECT_EQ(rig.esp.GetReport(data), QV_No_Err);
  EXPECT_EQ(data, "demo");
  rig.esp.GetReportStruct();
  EXPECT_EQ(rig.host.demoCalls, 2);
}

}  // namespace
}  // namespace zyn
