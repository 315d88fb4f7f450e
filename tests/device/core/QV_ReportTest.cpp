/*
 * Tests the extractor TQV_ReportDevice, which turns bytes held by a device into one report per
 * GetReport call, over CDC frames, TCP and archive records, simulator records, and recorded binary
 * and text files. Each test pushes bytes into a FakeDevice or ScriptDevice receive buffer and then
 * compares what successive calls return as Answer pairs of result and data. Reports are built as a
 * two-byte big-endian code followed by content and are wrapped with QV_BuildFrame where a frame is
 * needed. Device time, queued commands, parsed version facts and the turning of errors and
 * exceptions into result values are checked through the device and extractor accessors.
 */
#include "device/core/QV_Report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/Hex.h"
#include "base/QV_Event.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_TransmitReport.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeDevice.h"

namespace zyn {
namespace {

using test::CapturingLogger;
using test::FakeClock;
using test::FakeDevice;

// The code goes high byte first, so 0x7016 gives the bytes 70 16 before the content; with no
// content the report is just those two bytes.
std::string Report(std::uint16_t code, std::string_view content = {}) {
  std::string report{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  report += content;
  return report;
}

// The count after code 0x7016 is big-endian, and the tests read it as tenths of a second:
// Tenths(50) sets device time to 5000 ms and Tenths(7) to 700 ms.
std::string Tenths(std::uint32_t tenths) {
  return Report(0x7016,
                std::string{static_cast<char>(tenths >> 24), static_cast<char>(tenths >> 16),
                            static_cast<char>(tenths >> 8), static_cast<char>(tenths)});
}

// UsbCdc is the default form; the serial form is only used to build recorded serial files.
std::string Frame(std::string_view report, TQV_FrameForm form = TQV_FrameForm::UsbCdc) {
  std::string frame;
  QV_BuildFrame(report, form, frame);
  return frame;
}

// One GetReport outcome; the defaulted equality lets a whole vector of outcomes be compared in one
// expectation.
struct Answer {
  TQV_Result Result;
  std::string Data;
  bool operator==(const Answer&) const = default;
};

// Data is binary, so a failing expectation prints the result name with a hex dump instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << QV_ResultName(answer.Result) << " [" << HexDump(answer.Data) << "]";
}

// A call that found no complete report: no error and empty data.
const Answer kNothing{QV_No_Err, ""};

Answer Ok(std::string data) {
  return {QV_No_Err, std::move(data)};
}

// A recorded file or a misbehaving transport: bytes that a rewind restores, text lines that
// DeviceRead hands out one by one, and reads that throw.
class ScriptDevice final : public TQV_BaseDevice {
 public:
  // The bytes are written into the receive buffer at once and also kept in FBytes, so that a
  // rewind can restore them.
  ScriptDevice(int logId, TQV_DeviceType type, std::string bytes, const Clock& clock)
      : TQV_BaseDevice(logId, 7, std::make_shared<TQV_Event>(), true, clock),
        FBytes(std::move(bytes)) {
    SetDevType(type);
    ReceiveBuffer().WriteAnsiString(FBytes);
  }

  // Counts each rewind; FileKindTest expects 0 for an ESP recording, 1 for USB and 2 for serial,
  // which shows how often the extractor restarts the file while it finds the file's kind.
  void ResetDevice() override {
    ++rewinds;
    ReceiveBuffer().Clear();
    ReceiveBuffer().BufferCleared();
    ReceiveBuffer().WriteAnsiString(FBytes);
  }
  // Scripted lines go out one per call, whatever len asks for; once they run out, reading falls
  // back to the base device.
  std::string DeviceRead(std::uint8_t len) override {
    if (lines.empty()) return TQV_BaseDevice::DeviceRead(len);
    std::string line = lines.front();
    lines.pop_front();
    return line;
  }
  // The thrown exception must not leave GetReport; ReportFailures expects it to come back as
  // QV_Err_Exception.
  bool PeekInto(std::span<std::uint8_t> out) override {
    if (throwOnPeek) throw std::runtime_error("port gone");
    return TQV_BaseDevice::PeekInto(out);
  }
  // Records each write so tests can check what was sent; the text-file test expects none at all.
  bool DeviceWrite(std::string_view Data) override {
    if (throwOnWrite) throw std::runtime_error("write gone");
    writes.emplace_back(Data);
    return true;
  }
  // The port is never closed and always opens without a message, so the extractor never reconnects
  // a script device.
  void CheckDeviceClosed() override {}
  bool ClosePort() override { return true; }
  bool OpenPort(std::string& ErrorMsg) override {
    ErrorMsg.clear();
    return true;
  }

  std::deque<std::string> lines;
  std::vector<std::string> writes;
  bool throwOnPeek = false;
  bool throwOnWrite = false;
  int rewinds = 0;

 private:
  std::string FBytes;
};

class ReportTest : public testing::Test {
 protected:
  // Replaces any earlier device and extractor; it must run before Next or Take. Sharing the
  // fixture clock and log id lets clock moves and log lines reach the new pair.
  void Create(TQV_DeviceType type, TQV_PeerType peer = ptUnknown) {
    device = std::make_shared<FakeDevice>(log.Id(), std::make_shared<TQV_Event>(), clock);
    device->SetDeviceType(type);
    device->SetPeer(peer);
    extractor = std::make_unique<TQV_ReportDevice>(device, clock);
  }

  Answer Next() {
    Answer answer{QV_No_Err, {}};
    answer.Result = extractor->GetReport(answer.Data);
    return answer;
  }

  // Calls until `expected.size()` answers are in.
  std::vector<Answer> Take(std::size_t count) {
    // Makes exactly count calls and keeps each answer in order, kNothing included, so the position
    // of a swallowed error or an empty call is checked too.
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < count; ++i) answers.push_back(Next());
    return answers;
  }

  // A CDC extractor whose first format error has been used up by a good frame.
  void CreateUsbPastFirstFrame() {
    // A CDC extractor swallows the first format error of a connection, so tests that expect a
    // format error to be reported pass one good frame first.
    Create(QV_CDC);
    device->PushReceived(Frame(Tenths(1)));
    ASSERT_EQ(Next(), Ok(Tenths(1)));
  }

  FakeClock clock;
  CapturingLogger log{clock};
  std::shared_ptr<FakeDevice> device;
  std::unique_ptr<TQV_ReportDevice> extractor;
};

// ---------------------------------------------------------------------------------------------
// USB and CDC frames

struct BrokenFrameCase {
  const char* Name;
  // Held as a function so each case builds its bytes when the test runs.
  std::function<std::string()> Bytes;
  const char* Error;
};

class UsbBrokenFrameTest : public ReportTest,
                           public testing::WithParamInterface<BrokenFrameCase> {};

// Each broken frame gives its error once; the next call reads the frame after it.
TEST_P(UsbBrokenFrameTest, ReportsOnceAndResynchronises) {
  // The broken bytes and a good frame arrive in one push; the third call shows the buffer holds
  // nothing more.
  CreateUsbPastFirstFrame();
  device->PushReceived(GetParam().Bytes() + Frame(Tenths(2)));
  EXPECT_EQ(Take(3),
            (std::vector<Answer>{{QV_Err_BadFormat, GetParam().Error}, Ok(Tenths(2)), kNothing}));
}

// Flips the lowest bit of the fourth byte of a valid frame, which the extractor reports as a
// checksum error.
std::string WrongChecksum() {
  std::string frame = Frame(Report(0x0900, "12345678"));
  frame[3] = static_cast<char>(frame[3] ^ 0x01);
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, UsbBrokenFrameTest,
    testing::Values(BrokenFrameCase{"CheckSum", WrongChecksum, "GetReport: CheckSum error"},
                    // The terminator is consumed with the bytes before it.
                    BrokenFrameCase{"UnescapedTerminator",
                                    [] { return std::string("\x00\x08\x70\x16\xBF", 5); },
                                    "GetReport: unexpected end character received"},
                    BrokenFrameCase{
                        "IllegalBE",
                        [] { return std::string("\x00\x08\x70\xBE\x01\x02\x03\x04\xBF", 9); },
                        "GetReport: received illegal $BE"}),
    [](const testing::TestParamInfo<BrokenFrameCase>& tested) { return tested.param.Name; });

struct FirstErrorCase {
  const char* Name;
  TQV_Result DeviceError;  // QV_No_Err: the start of the connection
};

class UsbFirstFormatErrorTest : public ReportTest,
                                public testing::WithParamInterface<FirstErrorCase> {};

// After lost bytes the first format error is an artefact and is swallowed, the second is not.
TEST_P(UsbFirstFormatErrorTest, IsSwallowedOnce) {
  // The no-error case starts a fresh connection; the others first take the device error, which is
  // delivered once with its message, and that re-arms the swallowing.
  if (GetParam().DeviceError == QV_No_Err) {
    Create(QV_CDC);
  } else {
    CreateUsbPastFirstFrame();
    device->SetError(GetParam().DeviceError, "lost");
    ASSERT_EQ(Next(), (Answer{GetParam().DeviceError, "lost"}));
  }
  // Two identical checksum errors with good frames between: only the first is swallowed, and it
  // still costs a call that returns kNothing.
  device->PushReceived(WrongChecksum() + Frame(Tenths(2)) + WrongChecksum() + Frame(Tenths(3)));
  EXPECT_EQ(Take(4), (std::vector<Answer>{kNothing,
                                          Ok(Tenths(2)),
                                          {QV_Err_BadFormat, "GetReport: CheckSum error"},
                                          Ok(Tenths(3))}));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UsbFirstFormatErrorTest,
    testing::Values(FirstErrorCase{"ConnectionStart", QV_No_Err},
                    FirstErrorCase{"AfterOverflow", QV_Err_ReceiveBufferOverflow},
                    FirstErrorCase{"AfterReconnect", QV_Err_Reconnected}),
    [](const testing::TestParamInfo<FirstErrorCase>& tested) { return tested.param.Name; });

// The report holds BC and BF, so its frame carries escape bytes and is longer than the report.
TEST_F(ReportTest, UsbSplitFrameWaitsWithoutConsuming) {
  CreateUsbPastFirstFrame();
  // Escapes inside the frame count too.
  const std::string frame = Frame(Report(0x0900, "\xBC\xBF\x01\x02"));
  device->PushReceived(frame.substr(0, 6));
  EXPECT_EQ(Next(), kNothing);
  // An incomplete frame is left in the buffer untouched: all six bytes are still there.
  EXPECT_EQ(device->ReceiveBuffer().Amount(), 6u);
  // Pushes everything but the last byte, so the report is complete while its terminator is still
  // missing.
  device->PushReceived(frame.substr(6, frame.size() - 7));
  EXPECT_EQ(Next(), Ok(Report(0x0900, "\xBC\xBF\x01\x02")));
  // The terminator was not there yet: it is skipped when it comes.
  device->PushReceived("\xBF" + Frame(Tenths(2)));
  EXPECT_EQ(Next(), Ok(Tenths(2)));
  EXPECT_EQ(device->ReceiveBuffer().Amount(), 0u);
}

TEST_F(ReportTest, UsbSecondVersionWithoutVersionCommandIsDropped) {
  Create(QV_CDC);
  const std::string version =
      Report(0x7001, "VERSION QDM: 55 US CF 2015-03-02 / 150302.1A / 0012AB34 / User2\r\n");
  // The second copy is dropped because no version command preceded it; SendCommand below lets the
  // next copy through.
  device->PushReceived(Frame(version) + Frame(version));
  EXPECT_EQ(Take(2), (std::vector<Answer>{Ok(version), kNothing}));
  EXPECT_TRUE(log.HasLineStartingWith(
      "TQV_ReportDevice[0].USBGetReport Ignore multiple version string: VERSION QDM: 55"));
  // Facts taken from the version text: firmware 55, serial 0012AB34 read as hex, user 2 from
  // User2, and the date field as it stands.
  EXPECT_EQ(device->FirmwareVersionNumber(), 55);
  EXPECT_EQ(device->HardFeature(), 0x0007);
  EXPECT_EQ(device->GetSerialNumberValue(), 0x12AB34u);
  EXPECT_EQ(device->UserID(), 2);
  EXPECT_EQ(extractor->VersionFacts().FirmwareDate, "2015-03-02");

  ASSERT_EQ(extractor->SendCommand("\x01"), QV_No_Err);
  device->PushReceived(Frame(version));
  EXPECT_EQ(Next(), Ok(version));
}

TEST_F(ReportTest, EspPeerSharesTheVersionFlagWithTheCommands) {
  // The ESP peer sends transmit reports without frames; its version text comes out as a 0x7001
  // report starting with VERSION, and 1.14 is taken from the firmware field.
  Create(QV_CDC, ptESP);
  std::string version;
  TQV_TransmitReport::BuildMessage(
      0x7001, "QDM-ESP / 1A2B3C4D 2 / FW: ESP32-1.14 2023-05-01 / HW: 230101.01 / IP: 0A01A8C0",
      version);
  device->PushReceived(version + version);
  EXPECT_TRUE(Next().Data.starts_with(Report(0x7001, "VERSION ")));
  EXPECT_EQ(Next(), kNothing);
  EXPECT_EQ(extractor->GetFWVersionNumberString(), "1.14");

  // With nothing waiting the command is written at once, and that also re-arms the acceptance of a
  // version report.
  ASSERT_EQ(extractor->SendCommand("\x01"), QV_No_Err);
  EXPECT_EQ(device->Writes(), std::vector<std::string>{"\x01"});
  device->PushReceived(version);
  EXPECT_TRUE(Next().Data.starts_with(Report(0x7001, "VERSION ")));
}

// ---------------------------------------------------------------------------------------------
// Device time

TEST_F(ReportTest, DeviceTimeFollowsTimestampsAndMeasurementIntervals) {
  Create(QV_CDC);
  const std::string interval1s = Report(0x0900, "v");
  // Each step pairs a report with the device time expected after it. The 1 s measurements add 1000
  // ms except the first after a timestamp; the extended interval adds 50 s, so 7000 becomes 57000;
  // and 0x7015 with 10 sets the time to 10000 ms, below the previous value.
  const std::vector<std::pair<std::string, std::int64_t>> steps = {
      {interval1s, -1},  // unknown until the first timestamp
      {Tenths(50), 5000},
      {interval1s, 5000},  // the first measurement keeps the timestamp's time
      {interval1s, 6000},
      {Report(0x0E00, "v"), 6000},   // invalid interval index: logged, no move
      {Report(0x8900, "v"), 7000},   // the lost flag does not change the interval
      {Report(0x0102, "v"), 57000},  // extended interval 1 + 13: 50 s
      {Report(0x7015, std::string("\x00\x00\x00\x0A", 4)), 10000},
  };
  for (const auto& [report, expected] : steps) {
    device->PushReceived(Frame(report));
    ASSERT_EQ(Next(), Ok(report));
    EXPECT_EQ(extractor->GetDeviceMs(), expected) << HexDump(report);
  }
  // ReSync sets device time back to 0, not to the unknown -1.
  extractor->ReSync();
  EXPECT_EQ(extractor->GetDeviceMs(), 0);
}

// ---------------------------------------------------------------------------------------------
// Commands between reads

TEST_F(ReportTest, QueuedCommandsGoOnePerCallBetweenReads) {
  Create(QV_CDC);
  // While an answer is awaited, queued commands stay pending and are not written.
  device->SetCmdResponse(crt_interval);
  for (const char* cmd : {"\x21", "\x42", "\x33"})
    ASSERT_EQ(extractor->SendCommand(cmd), QV_No_Err);
  EXPECT_EQ(extractor->GetPendingCmdsCount(), 3);
  device->PushReceived(Frame(Tenths(1)) + Frame(Tenths(2)));

  // An awaited answer holds the commands back without losing them.
  EXPECT_EQ(Take(2), (std::vector<Answer>{Ok(Tenths(1)), kNothing}));
  EXPECT_TRUE(device->Writes().empty());
  device->SetCmdResponse(crt_none);

  // Once nothing is awaited, six calls are enough for the remaining frame and all three commands,
  // which are written in SendCommand order.
  EXPECT_EQ(Take(6),
            (std::vector<Answer>{Ok(Tenths(2)), kNothing, kNothing, kNothing, kNothing, kNothing}));
  EXPECT_EQ(device->Writes(), (std::vector<std::string>{"\x21", "\x42", "\x33"}));
  EXPECT_EQ(extractor->GetPendingCmdsCount(), 0);
  EXPECT_EQ(extractor->RxMode(), rxData);
}

TEST_F(ReportTest, CommandGoesAtOnceWhenNothingWaits) {
  Create(QV_CDC);
  // With no queue and no awaited answer the command is written during SendCommand; a failed write
  // returns QV_WriteError with the device message, and an empty command is ignored.
  EXPECT_EQ(extractor->SendCommand("\x21"), QV_No_Err);
  EXPECT_EQ(device->Writes(), std::vector<std::string>{"\x21"});
  device->FailWrites(true);
  std::string message;
  EXPECT_EQ(extractor->SendCommand("\x22", message), QV_WriteError);
  EXPECT_EQ(message, "FakeDevice: write failed");
  EXPECT_EQ(extractor->SendCommand(""), QV_CmdIgnored);
}

// ---------------------------------------------------------------------------------------------
// TCP device and archive streams

std::string TcpRecord(std::string_view report) {
  // Record start 01, the report length as decimal text, 02, then the report; a six-byte report
  // gives 01 '6' 02 and six bytes.
  return "\x01" + std::to_string(report.size()) + "\x02" + std::string(report);
}

// TCP hands records over in pieces of any size; a record split across reads must come out whole.
TEST_F(ReportTest, TcpRecordArrivingByteByByteComesOutWhole) {
  Create(QV_TCP_Device);
  const std::string record = TcpRecord(Tenths(7));
  // Every byte short of the full record yields nothing and leaves what has arrived in the buffer.
  for (std::size_t i = 0; i + 1 < record.size(); ++i) {
    device->PushReceived(record.substr(i, 1));
    EXPECT_EQ(Next(), kNothing) << "after " << i + 1 << " bytes";
  }
  device->PushReceived(record.substr(record.size() - 1));
  EXPECT_EQ(Next(), Ok(Tenths(7)));
  EXPECT_EQ(extractor->GetDeviceMs(), 700);
  EXPECT_EQ(device->ReceiveBuffer().Amount(), 0u);
}

TEST_F(ReportTest, TcpBadFramingResynchronisesAtTheNextRecordStart) {
  Create(QV_TCP_Device);
  // Garbage with no record start, and a start whose length text 1a is not a number: each gives one
  // format error and then the record after it.
  for (const std::string& garbage : {std::string("XYZXYZXYZ"), std::string("\x01"
                                                                           "1a\x02"
                                                                           "xxxx")}) {
    device->PushReceived(garbage + TcpRecord(Tenths(3)));
    const Answer bad = Next();
    EXPECT_EQ(bad.Result, QV_Err_BadFormat);
    EXPECT_TRUE(bad.Data.starts_with("GetReport: Format error, no TCP string: ")) << bad.Data;
    EXPECT_EQ(Next(), Ok(Tenths(3)));
  }
  // A record shorter than the framing peek is taken as soon as it is whole.
  device->PushReceived(TcpRecord(Report(0x7022)));
  EXPECT_EQ(Take(2), (std::vector<Answer>{Ok(Report(0x7022)), kNothing}));
}

TEST_F(ReportTest, ArchiveRecordWaitsUntilComplete) {
  Create(QV_TCP_Archive);
  // A leading byte 06, equal to the size of the six-byte report that follows.
  const std::string record = "\x06" + Tenths(9);
  device->PushReceived(record.substr(0, 4));
  EXPECT_EQ(Next(), kNothing);
  EXPECT_EQ(device->ReceiveBuffer().Amount(), 4u);
  device->PushReceived(record.substr(4));
  EXPECT_EQ(Next(), Ok(Tenths(9)));
  EXPECT_EQ(extractor->GetDeviceMs(), 900);
}

// ---------------------------------------------------------------------------------------------
// Simulator stream

std::string DemoMeasurement(std::uint16_t code, const std::vector<double>& values) {
  // Id FB FB FB FB, the code, a one-byte value count, then each double in the machine's own byte
  // order.
  std::string record("\xFB\xFB\xFB\xFB", 4);
  record += Report(code);
  record.push_back(static_cast<char>(values.size()));
  for (const double value : values) {
    record.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  return record;
}

std::string DemoMessage(std::uint16_t code, std::string_view content) {
  // Id FB FB FB FC, the code, a one-byte content length, then the content.
  std::string record("\xFB\xFB\xFB\xFC", 4);
  record += Report(code);
  record.push_back(static_cast<char>(content.size()));
  record += content;
  return record;
}

class DemoTest : public ReportTest {
 protected:
  void SetUp() override {
    Create(QV_Simul);
    // Demo data must be switched on for the extractor to read simulator records.
    device->SetDemoData(true);
  }
};

TEST_F(DemoTest, RecordsBecomeReportsAndALostIdResynchronises) {
  const std::string measurement = DemoMeasurement(0x0900, {1.5, 2.5});
  // Three stray bytes 11 22 FB sit between the timestamp and the measurement; the FB begins what
  // looks like an id.
  device->PushReceived(DemoMessage(0x7016, std::string("\x00\x00\x00\x0A", 4)) + "\x11\x22\xFB" +
                       measurement + DemoMessage(0x7001, "VERSION Simulator GTV: 5.0 240826"));
  EXPECT_EQ(Next(), Ok(Tenths(10)));
  // The stray bytes give one format error; the log shows them read as an id, and the next call
  // skips those three bytes to the real id.
  EXPECT_EQ(Next(), (Answer{QV_Err_BadFormat, "missing demo ID"}));
  EXPECT_TRUE(log.HasLine("TQV_ReportDevice[0].DemoGetReport falsche Kennung: 1122FBFB"));
  // The delivered report is the code followed by the raw doubles; the id and the count byte are
  // left out.
  EXPECT_EQ(Next(), Ok(Report(0x0900) + measurement.substr(7)));
  EXPECT_TRUE(
      log.HasLine("TQV_ReportDevice[0].DemoGetReport missingKennung überlesen (3): 1122FB"));
  EXPECT_EQ(extractor->GetDeviceMs(), 1000);
  EXPECT_EQ(Next().Result, QV_No_Err);
  // A version text containing GTV gives 0x4003, and one without it gives 0x4001 below.
  EXPECT_EQ(device->HardFeature(), 0x4003);
  EXPECT_FALSE(extractor->GetIsGTVonly());

  device->PushReceived(DemoMessage(0x7001, "VERSION Simulator: 5.0 240826"));
  Next();
  EXPECT_EQ(device->HardFeature(), 0x4001);
}

TEST_F(DemoTest, StructuredRecordsCarryValuesAndDeviceTime) {
  std::string calibration;
  // Three big-endian 32-bit values padded with zeros to 128 bytes; the record below gives 2000 as
  // 2.0, -1 as 0.0 and -500 as -0.5.
  for (const std::int32_t raw : {2000, -1, -500}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      calibration.push_back(static_cast<char>(raw >> shift));
  }
  calibration.resize(128, '\0');
  device->PushReceived(DemoMessage(0x7016, std::string("\x00\x00\x00\x14", 4)) +
                       DemoMeasurement(0x0900, {4.0}) + DemoMessage(0x7901, calibration));

  // The timestamp 0x14 comes back as 20 with device time 2000 ms, and the first measurement after
  // it keeps that time.
  const TQV_ReportStruct timestamp = extractor->GetReportStruct();
  EXPECT_EQ(timestamp.GetReportType(), rt_Message);
  EXPECT_EQ(timestamp.GetTimeStamp(), 20);
  EXPECT_EQ(timestamp.GetDeviceMs(), 2000);

  const TQV_ReportStruct values = extractor->GetReportStruct();
  EXPECT_EQ(values.GetReportType(), rt_Double);
  EXPECT_EQ(values.GetHeader(), 0x0900);
  EXPECT_EQ(values.GetDoubles()[0], 4.0);
  EXPECT_EQ(values.GetDeviceMs(), 2000);

  const TQV_ReportStruct factors = extractor->GetReportStruct();
  EXPECT_EQ(factors.GetHeader(), 0x7901);
  EXPECT_EQ(factors.GetChannelCount(), 24);
  EXPECT_EQ(factors.GetDoubles()[0], 2.0);
  EXPECT_EQ(factors.GetDoubles()[1], 0.0);
  EXPECT_EQ(factors.GetDoubles()[2], -0.5);
}

// ---------------------------------------------------------------------------------------------
// Recorded files

struct RecordingCase {
  const char* Name;
  std::function<std::string()> Bytes;
  TQV_PeerType Peer;
  std::string FirstReport;
  // How often the file is expected to be rewound before the first report.
  int Rewinds;
};

class FileKindTest : public testing::TestWithParam<RecordingCase> {};

// The kind is found on the first call, sets the file's peer type, and the second call yields the
// next report directly.
TEST_P(FileKindTest, IsDetectedOnTheFirstCall) {
  FakeClock clock;
  const auto file = std::make_shared<ScriptDevice>(-1, QV_BinFile, GetParam().Bytes(), clock);
  TQV_ReportDevice extractor(file, clock);
  std::string data;
  EXPECT_EQ(extractor.GetReport(data), QV_No_Err);
  EXPECT_EQ(HexDump(data), HexDump(GetParam().FirstReport));
  EXPECT_EQ(file->PeerType(), GetParam().Peer);
  EXPECT_EQ(file->rewinds, GetParam().Rewinds);
  EXPECT_EQ(extractor.GetReport(data), QV_No_Err);
  EXPECT_EQ(HexDump(data), HexDump(Tenths(2)));
}

std::string EspRecording() {
  std::string first;
  std::string second;
  // The first report of the recording is a 0x7F51 message whose text passes through unchanged.
  TQV_TransmitReport::BuildMessage(0x7F51, "resync", first);
  TQV_TransmitReport::BuildMessage(0x7016, std::string("\x00\x00\x00\x02", 4), second);
  return first + second;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, FileKindTest,
    testing::Values(RecordingCase{"ESP", EspRecording, ptESP, Report(0x7F51, "resync"), 0},
                    RecordingCase{"Usb", [] { return Frame(Tenths(1)) + Frame(Tenths(2)); },
                                  ptColdfire, Tenths(1), 1},
                    RecordingCase{"Serial",
                                  [] {
                                    return Frame(Tenths(1), TQV_FrameForm::Serial) +
                                           Frame(Tenths(2), TQV_FrameForm::Serial);
                                  },
                                  ptColdfire, Tenths(1), 2}),
    [](const testing::TestParamInfo<RecordingCase>& tested) { return tested.param.Name; });

TEST(FileText, LinesGiveVersionAndDeviceTime) {
  FakeClock clock;
  const auto file = std::make_shared<ScriptDevice>(-1, QV_TxtFile, "", clock);
  // Lines come back unchanged as data; 7016; 50 sets 5000 ms, the first measurement keeps it and
  // the second adds 1000.
  file->lines = {"7001VERSION QDM: 55 U CF 2015 / 150302.1A / 0012AB34", "7016; 50", "0900;1;2",
                 "0900;1;2"};
  // Copied first because the extractor consumes file->lines.
  const std::deque<std::string> lines = file->lines;
  TQV_ReportDevice extractor(file, clock);
  std::vector<std::int64_t> times;
  std::string data;
  for (const std::string& line : lines) {
    ASSERT_EQ(extractor.GetReport(data), QV_No_Err);
    EXPECT_EQ(data, line);
    times.push_back(extractor.GetDeviceMs());
  }
  EXPECT_EQ(times, (std::vector<std::int64_t>{-1, 5000, 5000, 6000}));
  EXPECT_EQ(file->FirmwareVersionNumber(), 55);
  EXPECT_EQ(file->GetSerialNumberValue(), 0x12AB34u);
  EXPECT_EQ(extractor.GetFWVersionNumberString(), "55");

  // Recorded files take no commands: a queued one is dropped at its turn.
  file->SetCmdResponse(crt_interval);
  ASSERT_EQ(extractor.SendCommand("\x21"), QV_No_Err);
  file->SetCmdResponse(crt_none);
  EXPECT_EQ(extractor.GetReport(data), QV_No_Err);
  EXPECT_EQ(extractor.GetReport(data), QV_No_Err);
  EXPECT_EQ(extractor.GetPendingCmdsCount(), 0);
  EXPECT_TRUE(file->writes.empty());
}

// ---------------------------------------------------------------------------------------------
// Failures travel as values

TEST(ReportFailures, ExceptionsComeBackAsResults) {
  FakeClock clock;
  CapturingLogger log(clock);
  const auto port = std::make_shared<ScriptDevice>(log.Id(), QV_CDC, "", clock);
  TQV_ReportDevice extractor(port, clock);
  // Exceptions from the device become QV_Err_Exception results, with the failing step and the
  // exception type in the data.
  port->throwOnPeek = true;
  std::string data;
  EXPECT_EQ(extractor.GetReport(data), QV_Err_Exception);
  EXPECT_EQ(data, ".USBGetReport.ESC and Len failed: EXCEP(std::runtime_error) port gone");
  port->throwOnWrite = true;
  EXPECT_EQ(extractor.SendCommand("\x21", data), QV_Err_Exception);
  EXPECT_EQ(data, ".SendCommand failed: EXCEP(std::runtime_error) write gone");

  // Without a device GetReport reports an exception result instead of dereferencing null.
  TQV_ReportDevice orphan(nullptr, clock);
  EXPECT_EQ(orphan.GetReport(data), QV_Err_Exception);
  EXPECT_EQ(data, ".GetReport Self.FDevice=nil");
}

TEST(DeviceErrorTakeTest, ExtractorDeliversEachDeviceErrorOnce) {
  auto device = std::make_shared<test::FakeDevice>();
  TQV_ReportDevice extractor(device);
  std::string data;
  // Each device error is delivered once with its own message; the third call finds no error and
  // returns nothing.
  device->SetError(QV_Err_Reconnected, "reconnected");
  EXPECT_EQ(extractor.GetReport(data), QV_Err_Reconnected);
  EXPECT_EQ(data, "reconnected");
  device->SetError(QV_DeviceNotConnected, "gone");
  EXPECT_EQ(extractor.GetReport(data), QV_DeviceNotConnected);
  EXPECT_EQ(data, "gone");
  EXPECT_EQ(extractor.GetReport(data), QV_No_Err);
  EXPECT_EQ(data, "");
}

}  // namespace
}  // namespace zyn
