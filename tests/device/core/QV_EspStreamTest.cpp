/*
 * Tests three parts of the ESP link: TQV_EspStream, which cuts appended bytes into reports and
 * skips; QV_EspRoute, which picks where a report goes; and QV_TrackEspAnswer, which decides
 * whether a report ends the command answer the device is waiting for. Each stream case builds a
 * fresh stream, sets its link, first-receive and reconnected flags, appends all bytes at once, and
 * then drains Next() into a short step string. Route cases build a report with Report::FromBytes
 * and compare the route only. Answer cases pass one FakeDevice as both device arguments and read
 * back its awaited response and its channel count.
 */
#include "device/core/QV_EspStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/core/QV_ReportCodes.h"
#include "support/FakeDevice.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn {
namespace {

using test::EspLastWord;
using test::EspMeasurement;
using Report = TQV_TransmitReport;

// What the stream made of its bytes: "R<count>" for a report of that many values, "S<bytes>"
// for a silent skip, "E<bytes>" for a skip that is a fault, "N<missing>" at the end.
std::string Steps(TQV_EspStream& stream) {
  std::string out;
  // The loop ends only at a NeedMore step, so every step string ends with an "N" token.
  while (true) {
    const TQV_EspStep step = stream.Next();
    if (!out.empty()) out += ' ';
    // Missing is how many more bytes the stream asks for before it can cut again.
    if (step.Kind == TQV_EspStepKind::NeedMore) return out + "N" + std::to_string(step.Missing);
    if (step.Kind == TQV_EspStepKind::Report) {
      // Values are 8 bytes each after the header. A report of kHeaderBytes + 32 bytes therefore
      // reads as R4.
      out += "R" + std::to_string((step.Bytes.size() - Report::kHeaderBytes) / 8);
    } else {
      // Any step that is neither a report nor NeedMore is counted as a skip. FormatError decides
      // between a fault and a silent skip.
      out += (step.FormatError ? "E" : "S") + std::to_string(step.Bytes.size());
    }
  }
}

// kFour and kTwo are whole measurement reports that the stream cuts as R4 and R2. The header is 16
// bytes, since a 10-byte cut asks for 6 more. kFour is 48 bytes, since a 20-byte cut asks for 28
// more.
const std::string kFour = EspMeasurement(0x01, 1, 4, EspLastWord(1, 0x100));
const std::string kTwo = EspMeasurement(0x01, 2, 2, EspLastWord(1, 0x10C));

// One stream case: the link, the two flags set before Append, the bytes fed in one go, and the
// step string Steps must produce.
struct StreamCase {
  const char* Name;
  TQV_EspLink Link;
  bool FirstReceive;
  bool Reconnected;
  std::string Bytes;
  std::string Steps;
};

class EspStreamTest : public testing::TestWithParam<StreamCase> {};

// The flags are set before Append, so they already hold when the first byte is looked at.
TEST_P(EspStreamTest, CutsReportsAndSkipsByTheLinksRules) {
  TQV_EspStream stream(GetParam().Link);
  stream.SetFirstReceive(GetParam().FirstReceive);
  stream.SetReconnected(GetParam().Reconnected);
  stream.Append(GetParam().Bytes);
  EXPECT_EQ(Steps(stream), GetParam().Steps);
}

// Byte 5 of the header is the value count the stream reads; CountAbove24 puts 25 there.
std::string WithCount(std::string report, char count) {
  report[5] = count;
  return report;
}

// Four values, value `value` beginning with the magic; the checksum is right.
std::string MagicInValue(int value) {
  // 32 bytes make four 8-byte values. Value n starts at 8*(n-1) within them, so "QDM2" for value 3
  // lands at byte 16 + 16 = 32 of the report.
  std::string values(32, '\x01');
  values.replace(8 * (value - 1), 4, "QDM2");
  // The checksum covers the magic written into the values, so only the magic test can refuse this
  // report.
  return test::EspTransmitReport(0x01, 1, 0, EspLastWord(1, 0x100), values);
}

const TQV_EspLink kUsb = TQV_EspLink::Usb;
const TQV_EspLink kSerial = TQV_EspLink::Serial;

// Case names become test names. In MagicInValue3 the USB stream drops the 32 bytes before the
// inner "QDM2". The 16 bytes left form a header whose count byte is 0x01, which needs 16 + 8 bytes
// and so gives N8. SecondMagicAt8 and SerialBadChecksumKeepsNextMagic show that a fault skip ends
// exactly where the next magic starts: 8 and 30 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EspStreamTest,
    testing::Values(
        StreamCase{"TwoReports", kUsb, false, false, kFour + kTwo, "R4 R2 N16"},
        StreamCase{"HeaderCut", kUsb, false, false, kFour.substr(0, 10), "N6"},
        StreamCase{"ValuesCut", kUsb, false, false, kFour.substr(0, 20), "N28"},
        // 40 bytes before the first report are skipped silently on the first reception only.
        StreamCase{"LeadingBytesFirst", kUsb, true, false, std::string(40, 'x') + kTwo,
                   "S40 R2 N16"},
        StreamCase{"LeadingBytesLater", kUsb, false, false, std::string(40, 'x') + kTwo,
                   "E40 R2 N16"},
        StreamCase{"GarbageWhileReconnected", kUsb, false, true, "garbage!" + kTwo, "S8 R2 N16"},
        // No magic at all: everything goes but the start of a magic at the end.
        StreamCase{"NoMagicKeepsCutMagic", kUsb, false, false, std::string(20, 'y') + "QD",
                   "E20 N14"},
        // A count above 24 skips the magic and finds the next report.
        StreamCase{"CountAbove24", kUsb, false, false, WithCount(kFour, 25) + kTwo, "E48 R2 N16"},
        StreamCase{"SecondMagicAt8", kUsb, false, false, kFour.substr(0, 8) + kTwo, "E8 R2 N16"},
        // The bytes from the magic in value 3 on form a header of their own.
        StreamCase{"MagicInValue3", kUsb, false, false, MagicInValue(3), "E32 N8"},
        // Serial links take values that look like a magic; the checksum decides.
        StreamCase{"SerialMagicInValue", kSerial, false, false, MagicInValue(3), "R4 N16"},
        StreamCase{"SerialBadChecksumKeepsNextMagic", kSerial, false, false,
                   test::WithBadChecksum(kFour).substr(0, 30) + kTwo, "E30 R2 N16"},
        StreamCase{"SerialMagicAtByte2", kSerial, true, false, "ab" + kTwo, "S2 R2 N16"}),
    [](const auto& tested) { return std::string(tested.param.Name); });

// A new stream starts in first-receive state. Cutting one whole report ends it.
TEST(EspStreamFirstReceiveTest, EndsWithTheFirstWholeReport) {
  TQV_EspStream stream(TQV_EspLink::Usb);
  EXPECT_TRUE(stream.FirstReceive());
  stream.Append(kTwo);
  EXPECT_EQ(stream.Next().Kind, TQV_EspStepKind::Report);
  EXPECT_FALSE(stream.FirstReceive());
}

// One route case: raw report bytes, the request facts, and the route expected.
struct RouteCase {
  const char* Name;
  std::string Report;
  TQV_EspRouteFacts Facts;
  TQV_EspRoute Route;
};

class EspRouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(EspRouteTest, ReportsGoWhereTheirKindAndTheRequestsSay) {
  // FromBytes gives an empty result for bytes it cannot read. The ASSERT stops the case before it
  // is dereferenced.
  const auto report = Report::FromBytes(GetParam().Report);
  ASSERT_TRUE(report);
  EXPECT_EQ(QV_EspRoute(*report, GetParam().Facts), GetParam().Route);
}

// The payload literal is split because "\x04abcd" would read as one longer hex escape: a, b, c and
// d are hex digits.
std::string Typed(std::uint8_t type, std::uint16_t fpga = 0) {
  return test::EspTransmitReport(type, fpga, 0, 0,
                                 "\x04"
                                 "abcd");
}

// The facts are a request flag, a firmware number and a forwarding flag. With a request pending, a
// 'q' report routes to HardFeatures at 108 but to Tools at 109.
const TQV_EspRouteFacts kNoRequest{false, 120, false};
const TQV_EspRouteFacts kOldFirmwareRequest{true, 108, false};
const TQV_EspRouteFacts kOldFirmwareForwarding{true, 108, true};
const TQV_EspRouteFacts kNewFirmwareRequest{true, 109, false};

// In the NVS cases the low byte of the fpga word is a letter. 'b' | 1 << 8 is 0x0162, which
// forwards, while plain 's' goes to Tools. Type 's' with 255 clears the buffer, while 254 is
// forwarded.
INSTANTIATE_TEST_SUITE_P(
    Cases, EspRouteTest,
    testing::Values(
        RouteCase{"ToolsData", Typed('q'), kNoRequest, TQV_EspRoute::Tools},
        RouteCase{"ToolsRaw", Typed('v'), kOldFirmwareRequest, TQV_EspRoute::Tools},
        RouteCase{"OldFirmwareHardFeatures", Typed('q'), kOldFirmwareRequest,
                  TQV_EspRoute::HardFeatures},
        RouteCase{"OldFirmwareForwarded", Typed('q'), kOldFirmwareForwarding,
                  TQV_EspRoute::Forward},
        RouteCase{"NewFirmwareToolsData", Typed('q'), kNewFirmwareRequest, TQV_EspRoute::Tools},
        RouteCase{"NvsOtherThanBlock", Typed('x', 's'), kNoRequest, TQV_EspRoute::Tools},
        RouteCase{"NvsBlock", Typed('x', 'b' | 1 << 8), kNoRequest, TQV_EspRoute::Forward},
        RouteCase{"NvsFeaturesAwaited", Typed('x', 'i' | 5 << 8), kNewFirmwareRequest,
                  TQV_EspRoute::Forward},
        RouteCase{"Debug", Typed('~'), kNoRequest, TQV_EspRoute::Debug},
        RouteCase{"BufferCleared", Typed('s', 255), kNoRequest, TQV_EspRoute::BufferCleared},
        RouteCase{"TooManyUsers", Typed('s', 254), kNoRequest, TQV_EspRoute::Forward},
        RouteCase{"Measurement", kTwo, kNoRequest, TQV_EspRoute::Forward}),
    [](const auto& tested) { return std::string(tested.param.Name); });

// One answer case: the awaited response, the last command bytes sent, the header the device saw
// before, the type and flags of the measurement, and whether the answer must end.
struct AnswerCase {
  const char* Name;
  TCmdResponseType Awaited;
  std::string Command;
  std::uint16_t OldHeader;
  std::uint8_t Type;
  std::uint32_t Flags;
  bool Ended;
};

class EspAnswerTest : public testing::TestWithParam<AnswerCase> {};

// A measurement ends the awaited answer when its header shows the command took effect.
TEST_P(EspAnswerTest, AMeasurementEndsTheAnswerItShows) {
  // The fake plays both device roles that QV_TrackEspAnswer takes, so what the call sets is read
  // back from the same object.
  test::FakeDevice user;
  user.SetPeer(ptESP);
  user.SetFirmware(120);
  user.SetLastCommand(GetParam().Command);
  user.SetQDMReportHeader(GetParam().OldHeader);
  user.SetCmdResponse(GetParam().Awaited);
  // Eight zero value bytes make one channel, which the channel-count check at the end relies on.
  const std::string bytes =
      test::EspTransmitReport(GetParam().Type, 0, GetParam().Flags, 0, std::string(8, '\0'));
  QV_TrackEspAnswer(user, user, *Report::FromBytes(bytes), "test");
  // An ended answer shows as crt_none. Any other value means the device still waits.
  EXPECT_EQ(user.CmdResponse() == crt_none, GetParam().Ended);
  EXPECT_EQ(user.QDMChannelCount(), 1);
}

// From an unknown old header (0xFFFF), scrambler flags 1 end the answer while flags 2 do not. An
// NVS read is never ended by a measurement, whatever its header.
INSTANTIATE_TEST_SUITE_P(
    Cases, EspAnswerTest,
    testing::Values(
        AnswerCase{"IntervalChanged", crt_interval, "\x23", 0x0100, 0x03, 0, true},
        AnswerCase{"SameInterval", crt_interval, "\x23", 0x0300, 0x03, 0, true},
        AnswerCase{"IntervalNotYet", crt_interval, "\x23", 0x0100, 0x01, 0, false},
        AnswerCase{"ModeChanged", crt_mode, "\x42", 0x0000, 0x20, 0, true},
        AnswerCase{"ScramblerOkFromUnknown", crt_scrambler, "\x5E", 0xFFFF, 0x00, 1, true},
        AnswerCase{"ScramblerNotYetFromUnknown", crt_scrambler, "\x5E", 0xFFFF, 0x00, 2, false},
        AnswerCase{"ScramblerChanged", crt_scrambler, "\x5F", 0x0010, 0x00, 2, true},
        AnswerCase{"ChannelCommand", crt_channel, "\x34", 0x0000, 0x00, 0, true},
        AnswerCase{"PhaseReset", crt_phaseReset, "\x0A", 0x0000, 0x00, 0, true},
        AnswerCase{"NvsNotByMeasurement", crt_ReadNVS, "\x85\x45\x69\x05", 0x0000, 0x00, 0, false}),
    [](const auto& tested) { return std::string(tested.param.Name); });

TEST(EspAnswerStatusTest, AHeaderChangeEndsAllButAChannelAnswerAndAnNvsAnswerEndsItsRead) {
  test::FakeDevice user;
  user.SetPeer(ptESP);
  // The same status report is fed twice. Only the awaited kind decides whether it ends the answer.
  const auto status = test::EspStatus(0x12);
  user.SetCmdResponse(crt_mode);
  QV_TrackEspAnswer(user, user, *Report::FromBytes(status), "test");
  EXPECT_EQ(user.CmdResponse(), crt_none);
  user.SetCmdResponse(crt_channel);
  QV_TrackEspAnswer(user, user, *Report::FromBytes(status), "test");
  EXPECT_EQ(user.CmdResponse(), crt_channel);
  user.SetCmdResponse(crt_ReadNVS);
  // The NVS answer ends on an 'x' report, not on a measurement.
  QV_TrackEspAnswer(user, user, *Report::FromBytes(Typed('x', 'i' | 5 << 8)), "test");
  EXPECT_EQ(user.CmdResponse(), crt_none);
}

}  // namespace
}  // namespace zyn
