/*
 * Tests a source item (TSourceItem) by attaching fake, throwing, clearing or simulated devices,
 * pushing framed reports into their receive buffers and reading the results back as text lines.
 * The SourceTest fixture owns one FakeClock that drives all timing, one receive event shared by
 * the item and every device, and the item itself with id 3. Attach opens a new FakeDevice, Push
 * frames a report into it, Next fetches one report, and Drain repeats Next until nothing is left.
 * SourcePathTest runs each TEST_P twice, once through GetReport and once through GetReportStruct,
 * and both runs are checked against the same expected strings.
 */
#include "source/QV_Source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DateTime.h"
#include "base/Hex.h"
#include "base/QV_Event.h"
#include "base/Text.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_TransmitReport.h"
#include "device/local/QV_Simulator.h"
#include "device/remote/QV_CANDevice.h"
#include "support/FakeClock.h"
#include "support/FakeDevice.h"
#include "support/FakeTcpServer.h"
#include "support/ScriptedModule.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using test::FakeClock;
using test::FakeDevice;
using test::TempFolder;

// Chooses which retrieval call Next makes, so a single expectation covers both the text path and
// the record path.
enum class ReportPath { Text, Struct };

// Gives the parameter suffix of the generated test names, so each run ends in /Text or /Struct.
std::string PathName(ReportPath path) {
  return path == ReportPath::Text ? "Text" : "Struct";
}

// Puts the 16-bit code first, high byte before low, then appends the content; e.g. code 0x7015
// with Word32(4) gives the bytes 0x70 0x15 0x00 0x00 0x00 0x04.
std::string Report(std::uint16_t code, std::string_view content = {}) {
  std::string report{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  report += content;
  return report;
}

// Big-endian four bytes; each cast keeps only the low 8 bits of the shifted value, e.g. 0x01020304
// becomes 0x01 0x02 0x03 0x04.
std::string Word32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Every report pushed into a device in this file is wrapped this way, in the UsbCdc frame form, so
// the device sees transport bytes rather than bare reports.
std::string Frame(std::string_view report) {
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
  return frame;
}

// A one-channel Coldfire phase measurement of interval index `index`.
std::string Measurement(int index) {
  // The interval index becomes the high byte of the code, e.g. index 6 gives 0x0600; because 0x06
  // & 0x70 is not 0x70, Next turns the line into "M".
  return Report(static_cast<std::uint16_t>(index << 8),
                std::string("\x10\x00\x00\x00\x00\x00\x01", 7));
}

// A transport whose receive thread drops its buffer right after the extractor took a report.
class ClearingDevice final : public FakeDevice {
 public:
  // Uses the same type and peer that Attach sets by default, so only the clearing behaviour
  // differs from an attached FakeDevice.
  ClearingDevice(std::shared_ptr<TQV_Event> event, const Clock& clock)
      : FakeDevice(-1, std::move(event), clock) {
    SetDeviceType(QV_Remote);
    SetPeer(ptColdfire);
  }
  // The base confirmation runs first, so the report just taken is already consumed before the
  // buffer is marked as ignored; the flag is cleared first, so the clear happens on one
  // confirmation only.
  bool ConfirmPeekedData(std::uint16_t len) override {
    const bool done = FakeDevice::ConfirmPeekedData(len);
    if (clearAfterRead) {
      clearAfterRead = false;
      ReceiveBuffer().SetReceivedDataIgnored();
    }
    return done;
  }

  // The test sets this after pushing its frames, so the clear follows the first report the
  // extractor confirms.
  bool clearAfterRead = false;
};

// A port that fails loudly when it is opened.
class ThrowingDevice final : public TQV_BaseDevice {
 public:
  // Every override except OpenPort succeeds, so the exception thrown on open is the only failure
  // OpenDevice can meet.
  explicit ThrowingDevice(const Clock& clock) : TQV_BaseDevice(-1, 0, nullptr, true, clock) {
    SetDevType(QV_Remote);
  }
  void CheckDeviceClosed() override {}
  bool ClosePort() override { return true; }
  // OpenDevice must catch this throw and return QV_Err_Exception, with a message that carries both
  // the exception type and its text.
  bool OpenPort(std::string&) override { throw std::runtime_error("port exploded"); }
  bool DeviceWrite(std::string_view) override { return true; }
};

// Each test gets a fresh clock, event and item. The device pointer stays null until Attach runs or
// a test assigns one itself.
class SourceTest : public testing::Test {
 protected:
  // Each call makes a new FakeDevice and replaces the previous one, so tests that loop close the
  // item before calling Attach again; the open uses user 255.
  void Attach(TQV_DeviceType type = QV_Remote, TQV_PeerType peer = ptColdfire) {
    device = std::make_shared<FakeDevice>(-1, event, clock);
    device->SetDeviceType(type);
    device->SetPeer(peer);
    ASSERT_EQ(item->OpenDevice(device, 255, false, false), QV_No_Err) << item->ErrorMessage();
  }

  // Goes to the device that was attached most recently; calling it before Attach or an assignment
  // dereferences a null pointer.
  void Push(const std::string& report) { device->PushReceived(Frame(report)); }

  // The next report as its text line; measurements as "M", errors as their text.
  std::string Next(ReportPath path) {
    // The text line of a measurement depends on number formatting, so it is reduced to "M"; the
    // result code is kept in lastResult so callers can check errors.
    if (path == ReportPath::Text) {
      TGetReportItem order;
      item->GetReport(order);
      EXPECT_EQ(order.state, kOrderDone);
      lastResult = order.qvRes;
      return IsMeasurementLine(order.report) ? "M" : order.report;
    }
    // The record path returns no result code of its own; TextOf sets lastResult from the record
    // and converts it to the text the other path would give.
    TGetReportItemStruct order;
    item->GetReportStruct(order);
    EXPECT_EQ(order.state, kOrderDone);
    return TextOf(order.report);
  }

  // Reads the first four characters as hex; e.g. "0600..." gives a first byte of 0x06, and 0x06 &
  // 0x70 is 0, so the line is a measurement, while "7015; 1" gives 0x70 and is not. A line shorter
  // than four characters has no code and is never a measurement.
  static bool IsMeasurementLine(std::string_view line) {
    const std::optional<std::string> code =
        line.size() >= 4 ? HexToBytes(line.substr(0, 4)) : std::nullopt;
    return code && (static_cast<std::uint8_t>((*code)[0]) & 0x70) != 0x70;
  }

  // rt_None gives an empty string, matching an empty text order; rt_Error sets lastResult to the
  // record's code and returns its error text. Every other record is converted with a new
  // conversion state, so no conversion state carries from one call to the next on this path.
  std::string TextOf(const TQV_ReportStruct& record) {
    lastResult = QV_No_Err;
    switch (record.GetReportType()) {
      case rt_None:
        return {};
      case rt_Error:
        lastResult = record.GetErrorCode();
        return record.GetErrorText();
      default:
        break;
    }
    if (IsMeasurementCode(static_cast<std::uint16_t>(record.GetHeader()))) return "M";
    std::string line;
    TQV_ConversionState state;
    AppendReportText(state, record, line);
    return line;
  }

  // Every non-empty report until the device has nothing left and no message is pending.
  std::vector<std::string> Drain(ReportPath path, TQV_BaseDevice& source) {
    // A message can arrive on a call made after the buffer has emptied, so draining stops only
    // after two empty results in a row while the source holds no bytes. An empty result while data
    // is still buffered does not count toward the two, and the guard caps the loop at 100000
    // calls.
    std::vector<std::string> reports;
    int emptyCalls = 0;
    for (int guard = 0; guard < 100000 && emptyCalls < 2; ++guard) {
      std::string report = Next(path);
      if (!report.empty()) {
        reports.push_back(std::move(report));
        emptyCalls = 0;
      } else if (source.GetBufferAmount() == 0) {
        ++emptyCalls;
      }
    }
    return reports;
  }
  // Drains the device that was attached most recently; tests that open some other device pass that
  // device in explicitly.
  std::vector<std::string> Drain(ReportPath path) { return Drain(path, *device); }

  // Keeps only the data-rate messages, which are the lines starting with "7F22".
  static std::vector<std::string> DataChecks(const std::vector<std::string>& reports) {
    std::vector<std::string> checks;
    std::copy_if(reports.begin(), reports.end(), std::back_inserter(checks),
                 [](const std::string& r) { return r.starts_with("7F22"); });
    return checks;
  }

  FakeClock clock;
  std::shared_ptr<TQV_Event> event = std::make_shared<TQV_Event>();
  // Id 3 and the shared event are the same for every test; the clock is passed in so the item's
  // timing follows the FakeClock.
  std::shared_ptr<TSourceItem> item = std::make_shared<TSourceItem>(3, true, event, clock);
  std::shared_ptr<FakeDevice> device;
  // Written by both branches of Next, so error results can be checked whichever path the test runs
  // on.
  TQV_Result lastResult = QV_No_Err;
};

// Inherits the fixture unchanged; the only addition is the path parameter that GetParam returns.
class SourcePathTest : public SourceTest, public testing::WithParamInterface<ReportPath> {};

INSTANTIATE_TEST_SUITE_P(Paths, SourcePathTest,
                         testing::Values(ReportPath::Text, ReportPath::Struct),
                         [](const testing::TestParamInfo<ReportPath>& p) {
                           return PathName(p.param);
                         });

// ---------------------------------------------------------------------------------------------
// Data-rate checks on both paths

struct ScriptStep {
  // The default branch of PushScript handles 'S', and also any other character.
  char Kind;  // 'M' measurement, 'T' tenths timestamp, 'S' seconds timestamp
  std::uint32_t Value = 0;
};

// Steps are framed and pushed in order: 'T' gives code 0x7016, 'S' gives 0x7015, and 'M' gives a
// measurement of the given index. The Value field is ignored for 'M'.
void PushScript(int index, const std::vector<ScriptStep>& script, FakeDevice& device) {
  for (const ScriptStep& step : script) {
    std::string report;
    switch (step.Kind) {
      case 'M':
        report = Measurement(index);
        break;
      case 'T':
        report = Report(0x7016, Word32(step.Value));
        break;
      default:
        report = Report(0x7015, Word32(step.Value));
        break;
    }
    device.PushReceived(Frame(report));
  }
}

struct DataCheckCase {
  const char* Name;
  int Index;
  std::vector<ScriptStep> Script;
  std::vector<std::string> Expected;
};

// Each case expects only the 7F22 lines, in order; an empty list means no data-rate message at
// all.
TEST_P(SourcePathTest, DataRateMessagesAreDeliveredOnTheNextCall) {
  const std::vector<DataCheckCase> cases = {
      {"too many and too few measurements per tenth",
       6,
       {{'T', 1}, {'M'}, {'T', 2}, {'M'}, {'M'}, {'T', 3}, {'T', 4}, {'M'}, {'T', 5}},
       {"7F22: Timestamp missing: expected 1, found 2",
        "7F22: Measurement missing: expected 1, found 0"}},
      {"the first check after opening stays silent",
       6,
       {{'T', 1}, {'M'}, {'M'}, {'T', 2}, {'M'}, {'T', 3}},
       {}},
      {"a measurement long before its time at 10 s",
       12,
       {{'S', 1},
        {'M'},
        {'S', 2},
        {'S', 3},
        {'S', 4},
        {'S', 5},
        {'S', 6},
        {'S', 7},
        {'S', 8},
        {'M'},
        {'S', 9}},
       {"7F22: Timestamp missing: 1 measurements found after 7s"}},
  };
  // Every case attaches a new device and closes it at the end, so each script starts from a fresh
  // open, which the "first check" case depends on.
  for (const DataCheckCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Attach();
    PushScript(c.Index, c.Script, *device);
    EXPECT_EQ(DataChecks(Drain(GetParam())), c.Expected);
    item->CloseConnection();
  }
}

// The 7F22 message must directly follow a tick line "7000;" or a measurement, and the final
// measurement of the script must still come last.
TEST_P(SourcePathTest, DataCheckMessageFollowsTheTimestampThatRaisedIt) {
  Attach();
  PushScript(6, {{'T', 1}, {'M'}, {'T', 2}, {'M'}, {'M'}, {'T', 3}, {'M'}}, *device);
  const std::vector<std::string> reports = Drain(GetParam());
  const auto message =
      std::find(reports.begin(), reports.end(), "7F22: Timestamp missing: expected 1, found 2");
  ASSERT_NE(message, reports.end());
  ASSERT_NE(message, reports.begin());
  // message[-1] is the element just before the message; the ASSERT above it guarantees that this
  // element exists.
  EXPECT_TRUE(message[-1] == "7000;" || message[-1] == "M") << message[-1];
  EXPECT_EQ(reports.back(), "M");
}

// Tenth stamps 10 and 20 become the seconds 1 and 2, while 11 is no whole second. Without
// forwarding, the text path shows 11 as "7000;" and the record path drops it. With forwarding,
// both paths pass "7016; 11" on.
TEST_P(SourcePathTest, TenthTimestampsBecomeSecondsAndTicksFollowTheForwardingSwitch) {
  struct Case {
    bool Forward;
    std::vector<std::string> Text;
    std::vector<std::string> Struct;
  };
  const Case cases[] = {
      {false, {"7015; 1", "7000;", "7015; 2"}, {"7015; 1", "7015; 2"}},
      {true, {"7015; 1", "7016; 11", "7015; 2"}, {"7015; 1", "7016; 11", "7015; 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Forward);
    Attach();
    item->SetSend7016(c.Forward);
    PushScript(6, {{'T', 10}, {'T', 11}, {'T', 20}}, *device);
    EXPECT_EQ(Drain(GetParam()), GetParam() == ReportPath::Text ? c.Text : c.Struct);
    // ReceivedSec is expected to be 2 whether ticks are forwarded or not.
    EXPECT_EQ(device->ReceivedSec(), 2u);
    item->CloseConnection();
  }
}

// Of five measurements pushed, three are expected when the 7114 second is 1, which matches the
// device second set by tenth stamp 10. All five are expected when it is 2. The 7114 report itself
// never reaches the caller.
TEST_P(SourcePathTest, IgnoreWindowDropsTheRepeatedMeasurementsOfItsSecond) {
  struct Case {
    std::uint32_t Second;
    long Measurements;
  };
  // The device's current second opens the window; another second changes nothing.
  for (const Case c : {Case{1, 3}, Case{2, 5}}) {
    SCOPED_TRACE(c.Second);
    Attach();
    // The tenth stamp comes first so the device has a current second by the time the 7114 report
    // arrives.
    for (const std::string& report :
         {Report(0x7016, Word32(10)), Measurement(6), Measurement(6),
          Report(0x7114, Word32(c.Second)), Measurement(6), Measurement(6), Measurement(6)}) {
      Push(report);
    }
    const std::vector<std::string> reports = Drain(GetParam());
    EXPECT_EQ(std::count(reports.begin(), reports.end(), "M"), c.Measurements);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& r) { return r.starts_with("7114"); }),
              0);
    item->CloseConnection();
  }
}

// ---------------------------------------------------------------------------------------------
// Device errors and connection results

TEST_P(SourcePathTest, IdenticalDeviceErrorReachesTheCallerOnceUntilAGoodReport) {
  // The first error arrives with its text and result, and the same error repeated gives an empty
  // report. After a good report, the same error is delivered again.
  Attach();
  device->SetError(QV_System_Err, "port trouble");
  EXPECT_EQ(Next(GetParam()), "port trouble");
  EXPECT_EQ(lastResult, QV_System_Err);
  device->SetError(QV_System_Err, "port trouble");
  EXPECT_EQ(Next(GetParam()), "");
  Push(Report(0x7015, Word32(4)));
  EXPECT_EQ(Next(GetParam()), "7015; 4");
  device->SetError(QV_System_Err, "port trouble");
  EXPECT_EQ(Next(GetParam()), "port trouble");
}

// Fatal results close both the item and the port. QV_DeviceNotConnected on a CDC device and
// QV_Err_Reconnected leave the connection open. A hardware fault adds " Connection closed" to the
// device's own text.
TEST_P(SourcePathTest, ConnectionResultsGiveTheirTextsAndCloseOnFatalOnes) {
  struct Case {
    TQV_Result Result;
    TQV_DeviceType Type;
    const char* DeviceText;
    const char* Shown;
    bool Closed;
  };
  const Case cases[] = {
      {QV_WriteError, QV_Remote, "write failed", "No connection to device. Port closed", true},
      {QV_DeviceNotConnected, QV_CDC, "gone", "No connection to USB device. Please check connector",
       false},
      {QV_DeviceNotConnected, QV_Remote, "gone", "No connection to device. Port closed", true},
      {QV_HardwareFault, QV_Remote, "Fan stopped.", "Fan stopped. Connection closed", true},
      {QV_Err_ServerDown, QV_Remote, "down",
       "No connection to server. Please check if server is running", true},
      {QV_Err_Disconnected, QV_Remote, "bye", "No connection to device. Port closed", true},
      {QV_Err_Reconnected, QV_Remote, "again", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QV_ResultName(c.Result));
    // A USB device is checked for too many users at open: the first report answers that.
    device = std::make_shared<FakeDevice>(-1, event, clock);
    device->SetDeviceType(c.Type);
    device->SetPeer(ptColdfire);
    Push(Report(0x7015, Word32(1)));
    ASSERT_EQ(item->OpenDevice(device, 255, false, false), QV_No_Err);
    ASSERT_EQ(Next(GetParam()), "7015; 1");
    device->SetError(c.Result, c.DeviceText);
    EXPECT_EQ(Next(GetParam()), c.Shown);
    EXPECT_EQ(lastResult, c.Result);
    EXPECT_EQ(item->IsConnected(), !c.Closed);
    EXPECT_EQ(device->PortIsOpened(), !c.Closed);
    // A closed source reports nothing until it is opened again.
    EXPECT_EQ(Next(GetParam()), "");
    item->CloseConnection();
  }
}

// The report taken just before the clear is held back and comes after the "Buffer cleared" notice;
// the report after it still arrives.
TEST_P(SourcePathTest, BufferClearedComesBeforeTheReportHeldBack) {
  auto clearing = std::make_shared<ClearingDevice>(event, clock);
  ASSERT_EQ(item->OpenDevice(clearing, 255, false, false), QV_No_Err);
  clearing->PushReceived(Frame(Report(0x7015, Word32(3))) + Frame(Report(0x7015, Word32(4))));
  clearing->clearAfterRead = true;
  // Drains the clearing device directly, since the fixture's device pointer is still null in this
  // test.
  EXPECT_EQ(Drain(GetParam(), *clearing),
            (std::vector<std::string>{"7022; Buffer cleared", "7015; 3", "7015; 4"}));
}

// Each overflow lost data, so each one is reported, also when the device words it the same.
TEST_P(SourcePathTest, EveryOverflowBecomes7F23AndTheNextReportFollowsIntact) {
  // Each overflow gives the 7F23 notice with QV_No_Err, so the caller sees a report rather than an
  // error, and a repeated identical overflow is not suppressed.
  Attach();
  for (int overflow = 0; overflow < 2; ++overflow) {
    SCOPED_TRACE(overflow);
    device->SetError(QV_Err_ReceiveBufferOverflow, "receive buffer overflow");
    EXPECT_EQ(Next(GetParam()), "7F23; Buffer cleared after buffer overflow");
    EXPECT_EQ(lastResult, QV_No_Err);
  }
  Push(Report(0x7015, Word32(5)));
  EXPECT_EQ(Next(GetParam()), "7015; 5");
}

// The device keeps its default type and peer. Whatever the open reads while checking for too many
// users must still reach the caller, in order.
TEST_P(SourcePathTest, FirstReportReadByTheTooManyUsersCheckIsNotLost) {
  device = std::make_shared<FakeDevice>(-1, event, clock);
  Push(Report(0x7015, Word32(3)));
  Push(Report(0x7015, Word32(4)));
  ASSERT_EQ(item->OpenDevice(device, 255, false, false), QV_No_Err);
  EXPECT_EQ(Drain(GetParam()), (std::vector<std::string>{"7015; 3", "7015; 4"}));
}

// The open asks for user 2. A counter with user 255 assigned gives the generic text, while one
// with user 2 assigned names the user. The spaces around the pushed text do not appear in the
// message.
TEST_F(SourceTest, TooManyUsersRefusesTheConnection) {
  struct Case {
    std::uint8_t AssignedUser;
    const char* Expected;
  };
  for (const Case c :
       {Case{255, "7FFA: Too many users"}, Case{2, "7FFA: UserID 2 already in use"}}) {
    device = std::make_shared<FakeDevice>(-1, event, clock);
    device->SetCFUserID(c.AssignedUser);
    Push(Report(0x7FFA, " Too many users "));
    EXPECT_EQ(item->OpenDevice(device, 2, false, false), QV_TooManyUser);
    EXPECT_EQ(item->ErrorMessage(), c.Expected);
    EXPECT_FALSE(item->IsConnected());
    EXPECT_FALSE(device->PortIsOpened());
  }
}

// The factory hands the server to the link and keeps a raw pointer for the test; served collects
// what the server is sent.
TEST_P(SourcePathTest, ApplicationDataOfTheServerComesFirstOnEveryPath) {
  std::vector<std::string> served;
  test::FakeTcpServer* server = nullptr;
  item->TcpLink().SetServerFactory([&](const TSourceTcpServerSettings&) {
    auto made = std::make_unique<test::FakeTcpServer>(served);
    server = made.get();
    return made;
  });
  std::uint16_t port = 0;
  ASSERT_TRUE(item->StartTcpServer(port));
  Attach();
  Push(Report(0x7015, Word32(8)));
  // The application data is set after the device report was pushed, yet it comes first. The server
  // receives only the device report, never the 7F40 line.
  server->appData = "hello";
  EXPECT_EQ(Next(GetParam()), "7F40; hello");
  EXPECT_EQ(Next(GetParam()), "7015; 8");
  EXPECT_EQ(served, std::vector<std::string>{"7015; 8"});

  // On the binary path the application data arrives as code 0x7F40 followed by its raw bytes,
  // without the "; " separator.
  server->appData = "binary";
  std::string data;
  EXPECT_EQ(item->GetBinaryReport(data), QV_No_Err);
  EXPECT_EQ(data, Report(0x7F40, "binary"));
}

// The text after "User2" is cut off and the library version is appended, using " / " on the text
// path and " / SW: " on the record path. DeviceVersion returns the string built by the path that
// ran.
TEST_P(SourcePathTest, ColdfireVersionTextIsCutAfterTheUserOnlyWhenThereIsOne) {
  struct Case {
    const char* Sent;
    const char* Kept;
  };
  const Case cases[] = {
      {"VERSION QDM: 7.3 240101 User2 / 0A1B2C3D", "VERSION QDM: 7.3 240101 User2"},
      {"VERSION QDM: 7.3 240101", "VERSION QDM: 7.3 240101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sent);
    Attach();
    Push(Report(0x7001, c.Sent));
    const std::string separator = GetParam() == ReportPath::Text ? " / " : " / SW: ";
    const std::string version = std::string(c.Kept) + separator + "20.2.9 25-02-03";
    EXPECT_EQ(Next(GetParam()), "7001" + version);
    EXPECT_EQ(item->DeviceVersion(), version);
    item->CloseConnection();
  }
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(SourceTest, ExceptionWhileOpeningBecomesAResultAndLeavesNothingAttached) {
  // The exception becomes a result code; the item stays disconnected and the message records the
  // exception type.
  EXPECT_EQ(item->OpenDevice(std::make_shared<ThrowingDevice>(clock), 255, false, false),
            QV_Err_Exception);
  EXPECT_EQ(item->ErrorMessage(),
            "Open connection failed: EXCEP(std::runtime_error) port exploded");
  EXPECT_FALSE(item->IsConnected());
}

// With no device attached, every query gives a neutral value, such as 0, -1 or 255, and both
// report paths return empty.
TEST_F(SourceTest, WithoutADeviceQueriesAnswerNeutrallyAndLaterServicesSaySo) {
  EXPECT_EQ(item->GetPendingCmdsCount(), 0);
  EXPECT_EQ(item->GetBufferAmount(), 0u);
  EXPECT_EQ(item->HardFeature(), 0);
  EXPECT_EQ(item->FirmwareVersion(), -1);
  EXPECT_EQ(item->SerialNumber(), -1);
  EXPECT_EQ(item->GetUserID(), 255);
  EXPECT_EQ(item->GetDevType(), 255);
  EXPECT_EQ(item->DeviceStartState(), ds_unknown);
  EXPECT_FALSE(item->IsFileDevice());
  EXPECT_EQ(item->DeviceVersion(), "Device Version not received yet");
  std::string text;
  EXPECT_EQ(item->GetToolsData(text), QV_DeviceNotConnected);
  EXPECT_EQ(text, "No connection");
  EXPECT_EQ(item->ConfigSimulatorChannel(1, 1e7, 0.1), QV_DeviceNotFound);
  EXPECT_EQ(Next(ReportPath::Text), "");
  EXPECT_EQ(Next(ReportPath::Struct), "");

  // A link without its services (the item installs the real ones) says so.
  item->TcpLink().SetServerFactory({});
  item->TcpLink().SetLogReceiverFactory({});
  std::uint16_t port = 5000;
  EXPECT_FALSE(item->StartTcpServer(port));
  EXPECT_EQ(item->TcpLink().ServerError(), "TCP data server not available yet");
  EXPECT_EQ(item->TcpLink().SetAppDataCallback({}), QV_Err_ServerDown);
  std::string ipPort = "127.0.0.1:7000";
  EXPECT_EQ(item->TcpLink().OpenLog(ipPort, "ALL", false, "hh:nn:ss"), QV_Err_ServerDown);
  EXPECT_EQ(ipPort, "TCP log receiver not available yet");
  text = "7F40; x";
  EXPECT_EQ(item->TcpLink().SendAppData(text), QV_Err_ServerDown);
  EXPECT_EQ(text, "No TCP-Server connection");
}

TEST_F(SourceTest, NetworkAndCanStringsOpenTheirDevices) {
  test::ScriptedModule module("127.0.52.3");
  ASSERT_TRUE(module.Listening());
  // The module refuses every CONNECT with "no", so both network cases get as far as the request
  // and then fail there.
  module.SetScript([](const test::TModuleRequest& request) -> std::optional<test::TModuleAction> {
    if (request.Word == "CONNECT") return test::TModuleAction::Line("no");
    return std::nullopt;
  });
  std::vector<std::string> resolved;
  // Records each name it is asked to resolve; plain IP strings never reach it, so only
  // "lab-counter" is expected.
  item->SetHostResolver([&](const std::string& name) {
    resolved.push_back(name);
    return THostLookup{{"127.0.52.3", "127.0.52.3"}, ""};
  });
  // A static setting that holds for every item, so it is reset after the loop to keep later tests
  // unaffected.
  TMenloItem::SetBackendFactory([](std::string& missing) -> std::unique_ptr<CanBackend> {
    missing = "No PCAN devices installed";
    return nullptr;
  });
  const struct {
    const char* Connection;
    TQV_Result Result;
    const char* Text;
  } cases[] = {
      {"CAN:MENLO3 CHANNEL1 TYPE=0x21", QV_CAN_Err, "No PCAN devices installed"},
      {"127.0.52.3:7000", QV_Err_RequestDenied, "CONNECT-Request to 127.0.52.3 failed: no"},
      {" HOST:/lab-counter:7000 USERID=2 ReportStruct", QV_Err_RequestDenied,
       "CONNECT-Request to 127.0.52.3 failed: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Connection);
    std::uint8_t user = 0;
    std::string port;
    std::string baud;
    ASSERT_EQ(item->SplitConnectionString(c.Connection, user, port, baud), QV_No_Err);
    EXPECT_EQ(item->OpenConnection(user, port, baud, false, false), c.Result);
    EXPECT_EQ(item->ErrorMessage(), c.Text);
    EXPECT_FALSE(item->IsConnected());
  }
  TMenloItem::SetBackendFactory({});
  EXPECT_EQ(resolved, std::vector<std::string>{"lab-counter"});
  // The server port of the string is the data server's.
  for (const test::TModuleRequest& request : module.Requests()) EXPECT_EQ(request.ServerPort, 7000);
}

// Each case sets its own resolver result; when the lookup carries error text, that text becomes
// the message unchanged.
TEST_F(SourceTest, OpeningFailuresTellWhy) {
  struct Case {
    const char* Connection;
    THostLookup Lookup;
    TQV_Result Result;
    const char* Text;
  };
  const Case cases[] = {
      {"HOST:/lab", {{"10.0.0.1", "10.0.0.2"}, ""}, QV_DeviceNotFound, "Host name not found: lab"},
      {"HOST:/lab", {}, QV_DeviceNotFound, "Host name not found: lab"},
      {"HOST:/lab",
       {{}, "Cannot resolve host lab: time-out after 5 s"},
       QV_DeviceNotFound,
       "Cannot resolve host lab: time-out after 5 s"},
      {"CAN:MENLOG", {}, QV_Err_BadFormat, "Invalid CAN address: "},
      {"/no/such/file", {}, QV_DeviceNotFound, "Device or file not found: /no/such/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Connection);
    // The lambda holds c by reference, which is fine here because it is replaced before c changes.
    item->SetHostResolver([&](const std::string&) { return c.Lookup; });
    std::uint8_t user = 0;
    std::string port;
    std::string baud;
    item->SplitConnectionString(c.Connection, user, port, baud);
    EXPECT_EQ(item->OpenConnection(user, port, baud, false, false), c.Result);
    EXPECT_EQ(item->ErrorMessage(), c.Text);
  }
}

// The first two lines arrive at once. The next measurement is held back until the fake clock has
// moved on by one second.
TEST_F(SourceTest, RecordedTextFilePlaysAtItsIntervalWithWaitInterval) {
  TempFolder folder;
  const std::string file = folder.File("run_QV_ReportData.txt");
  test::WriteFileBytes(file, "7015; 1\r\n0900; 1.5\r\n0900; 2.5\r\n");
  std::uint8_t user = 0;
  std::string port;
  std::string baud;
  item->SplitConnectionString(file + " WAIT_INTERVAL", user, port, baud);
  ASSERT_EQ(item->OpenConnection(user, port, baud, false, false), QV_No_Err)
      << item->ErrorMessage();
  EXPECT_TRUE(item->IsFileDevice());
  EXPECT_EQ(Next(ReportPath::Text), "7015; 1");
  // GetReport is called directly because Next would turn the "0900" lines into "M"; 0x09 & 0x70 is
  // 0.
  TGetReportItem order;
  item->GetReport(order);
  EXPECT_EQ(order.report, "0900; 1.5");
  EXPECT_EQ(Next(ReportPath::Text), "");
  clock.AdvanceMs(1000);
  item->GetReport(order);
  EXPECT_EQ(order.report, "0900; 2.5");
}

// A recording shows its peer kind only with its first bytes: the version line read with them must
// already be the ESP form, not the other peers' form cut after "User ". Raw recordings find their
// kind as binary ones do.
TEST_P(SourcePathTest, RecordedEspStreamKeepsItsFirstVersionLineWhole) {
  // The same 0x7001 message is written under both file names; each file must show the reformatted
  // version line on the very first call.
  const std::string version =
      "QDM-ESP / 1A2B3C4D 2 / FW: ESP32-1.14 2023-05-01 / HW: 230101.01 / IP: 0A01A8C0";
  std::string bytes;
  TQV_TransmitReport::BuildMessage(0x7001, version, bytes);
  const std::string separator = GetParam() == ReportPath::Text ? " / " : " / SW: ";
  for (const char* name : {"run_QV_BinaryData.bin", "run_QV_RawData.bin"}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    const std::string file = folder.File(name);
    test::WriteFileBytes(file, bytes);
    std::uint8_t user = 0;
    std::string port;
    std::string baud;
    item->SplitConnectionString(file, user, port, baud);
    ASSERT_EQ(item->OpenConnection(user, port, baud, false, false), QV_No_Err)
        << item->ErrorMessage();
    EXPECT_EQ(Next(GetParam()),
              "7001VERSION QDM-ESP / # 1A2B3C4D User 2 / ESP32-1.14 2023-05-01 / HW: 230101.01 / "
              "IP: 192.168.1.10" +
                  separator + "20.2.9 25-02-03");
    item->CloseConnection();
  }
}

// A replayed text recording knows what the recorded counter could do: its version line gives
// the hardware features, so feature-gated commands are not all refused.
TEST_F(SourceTest, TextRecordingTakesTheHardwareFeaturesOfItsVersionLine) {
  // After the version line is read, the item reports feature bit 0x0002 and firmware 45 from it.
  TempFolder folder;
  const std::string file = folder.File("run_QV_ReportData.txt");
  test::WriteFileBytes(file, "7001VERSION GTV: 45 CF 240101 User2 / 0A1B2C3D\r\n7015; 1\r\n");
  std::uint8_t user = 0;
  std::string port;
  std::string baud;
  item->SplitConnectionString(file, user, port, baud);
  ASSERT_EQ(item->OpenConnection(user, port, baud, false, false), QV_No_Err)
      << item->ErrorMessage();
  EXPECT_EQ(Next(ReportPath::Text).substr(0, 15), "7001VERSION GTV");
  EXPECT_EQ(item->HardFeature() & 0x0002, 0x0002);
  EXPECT_EQ(item->FirmwareVersion(), 45);
}

// Every interval index of the simulator, stepped by hand, keeps the data-rate checks quiet.
TEST_P(SourcePathTest, DemoDataThroughEveryIntervalRaisesNoDataCheck) {
  // The command byte 0x20 + index selects the interval; e.g. index 9 sends 0x29 and uses 1000 ms.
  static constexpr std::array<int, 14> kIntervalMs = {1,   2,   5,    10,   20,   50,    100,
                                                      200, 500, 1000, 2000, 5000, 10000, 20000};
  // Manual stepping and a fixed seed make each run produce the same sequence of reports.
  auto simulator = std::make_shared<TQV_SimulDevice>(-1, 3, event, true, clock);
  simulator->SetManualStepping(true);
  simulator->SeedNoise(7);
  ASSERT_EQ(item->OpenDevice(simulator, 255, false, false), QV_No_Err);
  EXPECT_EQ(item->GetDevType(), QV_Simul);
  for (int index = 0; index < 14; ++index) {
    SCOPED_TRACE(index);
    std::string command(1, static_cast<char>(0x20 + index));
    ASSERT_EQ(item->SendCommand(command), QV_No_Err) << command;
    const int interval = kIntervalMs[static_cast<std::size_t>(index)];
    // The step count covers both short and long intervals; e.g. interval 1 gives max(0, 600) + 20
    // = 620 steps, 1000 gives max(60, 0) + 20 = 80, and 20000 gives 1220.
    const int steps = std::max(6 * interval / 100, 6 * 100 / interval) + 20;
    long measurements = 0;
    for (int step = 0; step < steps; ++step) {
      simulator->Step();
      const std::vector<std::string> reports = Drain(GetParam(), *simulator);
      EXPECT_EQ(DataChecks(reports), std::vector<std::string>{});
      measurements += std::count(reports.begin(), reports.end(), "M");
    }
    EXPECT_GE(measurements, 4);
  }
}

TEST_F(SourceTest, ClosingANetworkDeviceShowsItsSplashUntilTheEnd) {
  std::vector<std::string> shown;
  // The first callback records each text shown and the second records that the splash was hidden,
  // so the order of the two can be checked.
  item->SetSplash({[&](std::string_view text) { shown.emplace_back(text); },
                   [&] { shown.emplace_back("hidden"); }});
  Attach(QV_Remote);
  item->CloseConnection();
  EXPECT_EQ(shown, (std::vector<std::string>{"Disconnecting from network device. Please wait...",
                                             "hidden"}));
  EXPECT_FALSE(device->PortIsOpened());
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(SourceTest, CommandsNeedAConnectionAndRespectTheQueueLimit) {
  // Without a connection, the command string is replaced by a message that ends in the command's
  // hex.
  std::string cmd("\x2A", 1);
  EXPECT_EQ(item->SendCommand(cmd), QV_CmdIgnored);
  EXPECT_EQ(cmd, "No connection, Command ignored: 2A");

  Attach();
  // The delay keeps the first command pending for 60 s on the fake clock, so the queue fills. With
  // a limit of 5, six commands are accepted and the seventh is refused.
  device->SetDelayNextCmdMs(60000);
  item->SetCmdLimit(5);
  for (int i = 0; i < 6; ++i) {
    std::string version("\x01", 1);
    ASSERT_EQ(item->SendCommand(version), QV_No_Err) << i;
  }
  EXPECT_EQ(item->GetPendingCmdsCount(), 6);
  cmd = "\x01";
  EXPECT_EQ(item->SendCommand(cmd), QV_CmdIgnored);
  EXPECT_EQ(cmd, "Command FiFo full, Command ignored: 01");

  // With the limit at 0, the 0x04 command is refused as unknown, not because the queue is full.
  cmd = "\x04";
  item->SetCmdLimit(0);
  EXPECT_EQ(item->SendCommand(cmd), QV_CmdIgnored);
  EXPECT_EQ(cmd, "Ignore unknown command: 04");
}

TEST_F(SourceTest, RemoteLoginSendsTheMaskedPasswordBetweenRandomBytes) {
  Attach(QV_Remote);
  // A fixed random word makes the written bytes predictable. The expected frame places 0x85 0x12
  // first, then mixes the random bytes 0x11, 0x33, 0x44 and 0x22 with the four bytes of the masked
  // password.
  item->SetRandomSource([] { return 0x11223344u; });
  std::string err;
  ASSERT_EQ(item->RemoteLogin(0x01020304u, err), QV_No_Err) << err;
  const std::uint32_t m = 0x01020304u ^ kLoginMask;
  const auto b = [](std::uint32_t v, int shift) { return static_cast<char>((v >> shift) & 0xFF); };
  const std::string expected{'\x85', '\x12',  '\x11', b(m, 16), b(m, 8),
                             '\x33', b(m, 0), '\x44', b(m, 24), '\x22'};
  EXPECT_EQ(device->Writes(), std::vector<std::string>{expected});

  // An item that has no device accepts the login with QV_No_Err and writes nothing.
  TSourceItem other(4, true, event, clock);
  EXPECT_EQ(other.RemoteLogin(1, err), QV_No_Err);
}

// Firmware 101 on ESP and 45 on Coldfire send the user request, while 100 and 44 are refused.
// Reset writes 0x85 0x51 on ESP and 0x85 0x50 on Coldfire. A CAN device refuses both requests, and
// an unknown peer refuses only the reset.
TEST_F(SourceTest, DeviceRequestsFollowTheirTables) {
  struct Case {
    TQV_DeviceType Type;
    TQV_PeerType Peer;
    int Firmware;
    TQV_Result UserResult;
    TQV_Result ResetResult;
    std::vector<std::string> Writes;
  };
  const Case cases[] = {
      {QV_Remote, ptESP, 101, QV_No_Err, QV_No_Err, {"\x85\x42\x01", "\x85\x51"}},
      {QV_Remote, ptESP, 100, QV_DLL_internalError, QV_No_Err, {"\x85\x51"}},
      {QV_Remote, ptColdfire, 45, QV_No_Err, QV_No_Err, {"\x85\x42\x01", "\x85\x50"}},
      {QV_Remote, ptColdfire, 44, QV_DLL_internalError, QV_No_Err, {"\x85\x50"}},
      {QV_CAN_Menlo, ptColdfire, 60, QV_DLL_internalError, QV_DLL_internalError, {}},
      {QV_Remote, ptUnknown, 0, QV_No_Err, QV_DLL_internalError, {"\x85\x42\x01"}},
  };
  EXPECT_EQ(item->RequestConnectedUser(), QV_DeviceNotFound);
  EXPECT_EQ(item->ResetDevice(), QV_DeviceNotFound);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.Peer) + "/" +
                 std::to_string(c.Firmware));
    Attach(c.Type, c.Peer);
    device->SetFirmware(c.Firmware);
    EXPECT_EQ(item->RequestConnectedUser(), c.UserResult);
    EXPECT_EQ(item->ResetDevice(), c.ResetResult);
    EXPECT_EQ(device->Writes(), c.Writes);
    item->CloseConnection();
  }
}

// ---------------------------------------------------------------------------------------------
// Logs and save files

TEST_F(SourceTest, PerSourceLogsAndSaveFilesHaveTheirNamesHeaderAndLineEnds) {
  TempFolder folder;
  // An empty string means the path was accepted, and the check that it can be written must leave
  // no file behind.
  ASSERT_EQ(item->SetOutputPath(folder.Path().string()), "");
  // The write test leaves nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));

  item->SetDebugLog(true, "7", false);
  item->SetDebugLogStream(true, "7", false);
  const std::string header = "QV-DLL Version: 20.2.9 25-02-03, ReportLog=False, LowLevelLog=False";
  // The debug log for id 7 must contain the library header line, which also shows both log
  // switches.
  EXPECT_NE(test::ReadFileBytes(folder.Path() / "QV_DLL_LOG_7.txt").find(header),
            std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  const auto hasPrefix = [&](std::string_view prefix) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n.starts_with(prefix); });
  };
  EXPECT_TRUE(hasPrefix("QV_Stream_LOG_7"));
  EXPECT_TRUE(hasPrefix("QV_StreamDbg_LOG_7"));

  Attach();
  // The save file names start with the fake clock's local time, so the expected file names can be
  // built before the files are written.
  const std::string stamp = FormatDateTime("YYYYMMDD_hhnnss", clock.LocalNow());
  EXPECT_TRUE(item->StartSaveBinaryData("7"));
  EXPECT_TRUE(item->StopSaveBinaryData());
  EXPECT_TRUE(std::filesystem::exists(folder.Path() / (stamp + "_7_QV_BinaryData.bin")));

  // Reports read through either path are written to the save file with CRLF line ends, and a
  // second stop returns false.
  ASSERT_TRUE(item->StartSaveReportData("7"));
  Push(Report(0x7015, Word32(1)));
  Push(Report(0x7015, Word32(2)));
  EXPECT_EQ(Next(ReportPath::Text), "7015; 1");
  EXPECT_EQ(Next(ReportPath::Struct), "7015; 2");
  EXPECT_TRUE(item->StopSaveReportData());
  EXPECT_FALSE(item->StopSaveReportData());
  EXPECT_EQ(test::ReadFileBytes(folder.Path() / (stamp + "_7_QV_ReportData.txt")),
            "7015; 1\r\n7015; 2\r\n");
  item->SetDebugLog(false, "7", false);
  item->SetDebugLogStream(false, "7", false);
}

// The device's version heads a debug or stream log started after it arrived; the library line
// follows.
TEST_F(SourceTest, TheVersionTextIsTheFirstHeaderLineOfTheLogs) {
  TempFolder folder;
  ASSERT_EQ(item->SetOutputPath(folder.Path().string()), "");
  Attach();
  Push(Report(0x7001, "VERSION QDM: 7.3 240101 User2 / 0A1B2C3D"));
  const std::string version = "VERSION QDM: 7.3 240101 User2 / 20.2.9 25-02-03";
  ASSERT_EQ(Next(ReportPath::Text), "7001" + version);
  item->SetDebugLog(true, "8", false);
  item->SetDebugLogStream(true, "8", false);
  const std::string debugLog = test::ReadFileBytes(folder.Path() / "QV_DLL_LOG_8.txt");
  // firstHeader points to the start of the line after the one containing "ID=". The version must
  // appear there first, before the library line, with only time characters in front of it.
  const std::size_t id = debugLog.find("ID=");
  const std::size_t firstHeader = debugLog.find('\n', id) + 1;
  EXPECT_EQ(debugLog.find(version), debugLog.find(version, firstHeader)) << debugLog;
  EXPECT_LT(debugLog.find(version), debugLog.find("QV-DLL Version: ")) << debugLog;
  EXPECT_EQ(debugLog.find(version), debugLog.find_first_not_of(" 0123456789:.-", firstHeader))
      << debugLog;
  item->SetDebugLog(false, "8", false);
  item->SetDebugLogStream(false, "8", false);
}

TEST_F(SourceTest, OutputPathBelowAFileIsRefused) {
  TempFolder folder;
  test::WriteFileBytes(folder.Path() / "plain", "x");
  const std::string path = folder.File("plain") + "/logs";
  // The message starts with the refused path, and OutputPath must not change to that path.
  EXPECT_TRUE(item->SetOutputPath(path).starts_with("Invalid path(" + path + "): "));
  EXPECT_NE(item->OutputPath(), path + "/");
}

}  // namespace
}  // namespace zyn
