/*
 * Unit tests of TQVSessionItem against FakeMulti and one recording host, grouped by open,
 * commands, calibration, WBR settings, local server, USB auto open, serial number, linear
 * combinations and time zone. Each session is built by the fixture from "Session_0_" settings. The
 * fake then records what was opened, sent and called, and the host records messages, sync and
 * engine events as strings in call order. Tests set fake results such as openResults or sendResult
 * before the session call that consumes them.
 */
#include "app/ZYN_Sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/DateTime.h"
#include "support/CapturingLogger.h"
#include "support/FakeMulti.h"
#include "support/RecordingSessionHost.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using test::FakeMulti;
using ::testing::ElementsAre;

// Each int becomes one char, so command bytes above 0x7F such as 0x81 or 0x85 can be written as
// numbers.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

class CounterSessionTest : public ::testing::Test {
 protected:
  // One RecordingSessionHost plays the host, sync and sampler roles, so all their events land in a
  // single ordered list.
  CounterSessionTest() {
    env.Multi = multi;
    env.Host = &host;
    env.Sync = &host;
    env.Sampler = &host;
  }

  // A session read from `keys` (below "Session_0_").
  std::shared_ptr<TQVSessionItem> Make(
      std::initializer_list<std::pair<std::string, std::string>> keys) {
    // `settings` lives for the whole test, so a later Make keeps every key an earlier Make set
    // unless it overwrites it.
    for (const auto& [key, value] : keys) settings.SetValue("Session_0_" + key, value);
    auto session = TQVSessionItem::Create(env, logger.Id(), 0);
    session->ReadSettings(settings, "Session_0_");
    // Records and events are cleared after ReadSettings, so expectations only see what happens
    // after the session is created.
    multi->ClearRecords();
    host.Clear();
    return session;
  }

  std::shared_ptr<FakeMulti> multi = std::make_shared<FakeMulti>();
  test::RecordingSessionHost host;
  test::CapturingLogger logger;
  TSessionEnv env;
  TAppSettings settings;
};

// ----- opening -----

struct OpenCase {
  const char* name;
  std::string openString;
  int connectionType;
  std::string dataPort;
  std::string userId;
  bool expert;
  // The one string the fake must record as opened.
  std::string expected;
};

class OpenStringTest : public CounterSessionTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenStringTest, AmendsTheOpenString) {
  const OpenCase& c = GetParam();
  env.ExpertMode = c.expert;
  auto session = Make({{"OpenString", c.openString},
                       {"ConnectionType", std::to_string(c.connectionType)},
                       {"TCPDataPort", c.dataPort},
                       {"UserID", c.userId}});
  EXPECT_EQ(session->OpenDevice(), "");
  EXPECT_THAT(multi->Opens(), ElementsAre(c.expected));
}

// Network sources get ":port" when none is given, and a serial source gets no port. A stored
// UserID other than 255 is appended as " USERID=n" unless the string already has its own user id,
// which stays after the inserted port. In expert mode, a demo source gets " ReportStruct" added
// once.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenStringTest,
    ::testing::Values(
        OpenCase{"PortAdded", "10.0.0.5", ctNetwork, "5000", "255", false, "10.0.0.5:5000"},
        OpenCase{"PortKept", "10.0.0.5:7000", ctNetwork, "5000", "255", false, "10.0.0.5:7000"},
        OpenCase{"NoPortOffNetwork", "/dev/ttyS0", ctSerial, "5000", "255", false, "/dev/ttyS0"},
        OpenCase{"StoredId", "/dev/ttyS0", ctSerial, "0", "3", false, "/dev/ttyS0 USERID=3"},
        OpenCase{"OwnIdAfterPort", "10.0.0.5 userid=2", ctNetwork, "5000", "3", false,
                 "10.0.0.5:5000 userid=2"},
        OpenCase{"ReportStructOnce", "DemoData", ctDemoNone, "0", "255", true,
                 "DemoData ReportStruct"},
        OpenCase{"ReportStructPresent", "DemoData ReportStruct", ctDemoNone, "0", "255", true,
                 "DemoData ReportStruct"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(CounterSessionTest, HostSourceShowsTheDeviceAddress) {
  multi->ipAddress = "192.168.7.9";
  // A "HOST:" source is shown with " -> " and the address the fake reports.
  auto session = Make({{"OpenString", "HOST:/qdm7"}, {"ConnectionType", "2"}});
  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_EQ(host.Events().front(), "msg 71 I Connected to: HOST:/qdm7 -> 192.168.7.9");
}

TEST_F(CounterSessionTest, FailedOpenTextsAndTheRetryWithoutStoredId) {
  auto session = Make({{"OpenString", "/dev/ttyACM0"}, {"ConnectionType", "0"}});
  // The first "7FFA: " prefix is replaced by "Error open QV device" and the quoted path; the
  // second occurrence stays in the text.
  multi->openResults = {{kMultiFailed, "7FFA: no answer, 7FFA: again"}};
  EXPECT_EQ(session->OpenDevice(), "Error open QV device \"/dev/ttyACM0\": no answer, 7FFA: again");
  EXPECT_FALSE(session->DeviceOpened());

  multi->openResults = {{kMultiFailed, "/no/such/file: not found"}};
  // An error without that prefix is returned as is.
  EXPECT_EQ(session->OpenDevice(), "/no/such/file: not found");

  // Make reuses the fixture's settings, so this session still has ConnectionType 0 from the first
  // Make.
  auto withId = Make({{"OpenString", "/dev/ttyACM0"}, {"UserID", "3"}});
  // Two results are queued for the two attempts: with the stored id, then without it.
  multi->openResults = {{kMultiFailed, "user 3 already in use"},
                        {kMultiFailed, "user 3 already in use"}};
  EXPECT_EQ(withId->OpenDevice(), "user 3 already in use");
  EXPECT_THAT(multi->Opens(), ElementsAre("/dev/ttyACM0 USERID=3", "/dev/ttyACM0"));
  // After the failed retry, the stored id falls back to 255.
  EXPECT_EQ(withId->UserIdINI(), 255);
}

TEST_F(CounterSessionTest, OpenStringOverLimitIsRefusedBeforeTheDoor) {
  auto session = Make({{"OpenString", std::string(1024, 'x')}});
  // 1024 bytes is refused before the fake is called, while 1023 bytes opens.
  EXPECT_EQ(session->OpenDevice(), "Connection string too long: 1024 bytes");
  EXPECT_TRUE(multi->Opens().empty());
  auto fits = Make({{"OpenString", std::string(1023, 'x')}});
  EXPECT_EQ(fits->OpenDevice(), "");
}

struct StartCase {
  const char* name;
  std::string openString;
  int connectionType;
  std::string clearBuffer;
  std::string demoChannels;
  // The commands the fake records during open, in order.
  std::vector<std::string> sent;
  // Whether the session afterwards waits for the buffer to clear and for WBR data.
  bool waits;
};

class StartCommandTest : public CounterSessionTest,
                         public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartCommandTest, SendsTheStartCommands) {
  const StartCase& c = GetParam();
  auto session = Make({{"OpenString", c.openString},
                       {"ConnectionType", std::to_string(c.connectionType)},
                       {"ClearBuffer", c.clearBuffer},
                       {"DemoChannels", c.demoChannels}});
  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_EQ(multi->Sent(), c.sent);
  EXPECT_EQ(session->WaitBufferCleared(), c.waits);
  EXPECT_EQ(session->WaitWBRData(), c.waits);
}

// ClearBuffer True on USB sends 0x81 instead of 0x01. The demo source ignores ClearBuffer and
// sends three more commands. A channel count of 4 goes out as 0x34 and 0 as 0x30, but 12 goes out
// as the two bytes 0x3F 0x0C. File and TCP server sources send nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartCommandTest,
    ::testing::Values(
        StartCase{"ClearBuffer", "/dev/ttyACM0", ctUSB, "True", "4", {Bytes({0x81})}, true},
        StartCase{"KeepBuffer", "/dev/ttyACM0", ctUSB, "False", "4", {Bytes({0x01})}, false},
        StartCase{"Demo",
                  "DemoData",
                  ctDemoNone,
                  "True",
                  "4",
                  {Bytes({0x01}), Bytes({0x34}), Bytes({0x41}), Bytes({0x29})},
                  false},
        StartCase{"Demo12",
                  "DemoData",
                  ctDemoNone,
                  "True",
                  "12",
                  {Bytes({0x01}), Bytes({0x3F, 0x0C}), Bytes({0x41}), Bytes({0x29})},
                  false},
        StartCase{"Demo24",
                  "DemoData",
                  ctDemoNone,
                  "True",
                  "0",
                  {Bytes({0x01}), Bytes({0x30}), Bytes({0x41}), Bytes({0x29})},
                  false},
        StartCase{"File", "/tmp/x.bin", ctFile, "True", "4", {}, false},
        StartCase{"Server", "127.0.0.1:5000", ctTCPServer, "True", "4", {}, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(CounterSessionTest, CloseKeepsAValidUserIdAndReportsOnce) {
  auto session = Make({{"OpenString", "/dev/ttyACM0"}});
  ASSERT_EQ(session->OpenDevice(), "");
  multi->userId = 2;
  host.Clear();
  // The second close does nothing, so the disconnect, engine and update events appear once.
  session->CloseDevice(true);
  session->CloseDevice(true);
  EXPECT_THAT(host.Events(),
              ElementsAre("msg 71 I Disconnect", "engine 0/False 12", "update 0/False"));
  // A valid user id read from the fake at close is stored.
  EXPECT_EQ(session->UserIdINI(), 2);
  ASSERT_EQ(session->OpenDevice(), "");
  multi->userId = 255;
  session->CloseDevice(true);
  // A later close that reads 255 leaves the stored 2 in place.
  EXPECT_EQ(session->UserIdINI(), 2);
}

// ----- commands -----

TEST_F(CounterSessionTest, RawIntervalIsKeptInTheSession) {
  auto session = Make({{"OpenString", "/dev/ttyACM0"}});
  session->SetMode(6);
  // In mode 6 the interval command is not sent but kept. 0x23 gives 10 ms and index 3, and the
  // header becomes 0x6300 from mode 6 and index 3.
  session->SetCommand(Bytes({0x23}), "10 ms");
  EXPECT_TRUE(multi->Sent().empty());
  EXPECT_EQ(session->GetIntervalMs(), 10);
  EXPECT_EQ(session->IntervalIndex(), 3);
  EXPECT_EQ(session->QDM_DM()->ValueHeader().Header(), 0x6300);
  EXPECT_THAT(host.EventsStartingWith("sync"), ElementsAre("sync RateIndex 3 10"));
  EXPECT_TRUE(host.EventsStartingWith("msg 75").empty());
}

TEST_F(CounterSessionTest, RawSwitchAndModeCommands) {
  auto session = Make({{"OpenString", "/dev/ttyACM0"}});
  session->SetMode(1);
  session->SetCommand("F", "Raw");
  // In mode 1 the raw switch "F" is followed by 0x20.
  EXPECT_THAT(multi->Sent(), ElementsAre("F", Bytes({0x20})));
  EXPECT_THAT(host.EventsStartingWith("msg"), ElementsAre("msg 75 I Cmd Raw"));

  multi->ClearRecords();
  session->SetMode(7);
  session->SetCommand(Bytes({0x25}), "50 ms");
  session->SetCommand(Bytes({0x41}), "Mode 1");
  // The interval set while in mode 7 is held back and goes out after the mode command.
  EXPECT_THAT(multi->Sent(), ElementsAre(Bytes({0x41}), Bytes({0x25})));

  multi->ClearRecords();
  auto fresh = Make({{"OpenString", "/dev/ttyACM0"}});
  fresh->SetMode(6);
  fresh->SetCommand(Bytes({0x42}), "Mode 2");
  EXPECT_THAT(multi->Sent(), ElementsAre(Bytes({0x42})));
}

// On a file source, "G" is sent as "F", and the session itself moves to mode 7 with raw averaging
// on.
TEST_F(CounterSessionTest, AveragingRawOnAFileSwitchesTheMode) {
  multi->isFile = true;
  auto session = Make({{"OpenString", "/tmp/rec.bin"}});
  session->SetMode(6);
  session->SetCommand("G", "Raw Avg");
  EXPECT_THAT(multi->Sent(), ElementsAre("F"));
  EXPECT_EQ(session->Mode(), 7);
  EXPECT_TRUE(session->GetIsRawAvg());
  EXPECT_THAT(host.EventsStartingWith("sync"), ElementsAre("sync Mode 7 0"));
}

TEST_F(CounterSessionTest, RefusalAndException) {
  auto session = Make({{"OpenString", "/dev/ttyACM0"}});
  ASSERT_EQ(session->OpenDevice(), "");
  host.Clear();
  multi->sendResult = kMultiException;
  multi->sendError = "queue full";
  session->SetCommand("A", "A");
  // An exception result from the fake is reported as msg 76 with a sync reset to index -1 and 1000
  // ms, and the session stays open.
  EXPECT_THAT(host.Events(), ElementsAre("msg 76 E queue full", "sync RateIndex -1 1000"));
  EXPECT_TRUE(session->DeviceOpened());

  host.Clear();
  multi->sendThrows = true;
  session->SetCommand("A", "A");
  // A thrown exception is reported with its type and text, and the session is closed.
  EXPECT_EQ(host.Events().front(), "msg 77 E Send Command Failed: (std::runtime_error) link gone");
  EXPECT_FALSE(session->DeviceOpened());
}

TEST_F(CounterSessionTest, PeerStopCommandMarksPPI) {
  auto session = Make({{"OpenString", "/dev/ttyACM0"}});
  // 0x60 0x01 is sent either way, but marks PPIcmdSent only once ESP is set.
  EXPECT_TRUE(session->SendCommand(Bytes({0x60, 0x01})));
  EXPECT_FALSE(session->PPIcmdSent());
  session->SetIsESP(true);
  EXPECT_TRUE(session->SendCommand(Bytes({0x60, 0x01})));
  EXPECT_TRUE(session->PPIcmdSent());
}

TEST_F(CounterSessionTest, ModeQueries) {
  auto session = Make({});
  // Average, frequency, phase, phase difference, raw data, raw averaging.
  const std::vector<std::array<bool, 6>> expected = {
      {false, true, true, true, false, false},   {true, true, true, true, false, false},
      {false, true, false, false, false, false}, {true, true, false, false, false, false},
      {false, false, false, true, false, false}, {true, false, false, true, false, false},
      {false, true, true, true, true, false},    {false, true, true, true, true, true}};
  // Modes 0 to 7 index the table rows; mode 255 must give all false.
  for (int mode = 0; mode <= 8; ++mode) {
    const int m = mode == 8 ? 255 : mode;
    session->SetMode(static_cast<std::uint8_t>(m));
    const std::array<bool, 6> got = {
        session->IsModeAverage(),        session->IsModeFrequencyEnabled(),
        session->IsModePhaseEnabled(),   session->IsModePhaseDiffEnabled(),
        session->IsModeRawDataEnabled(), session->GetIsRawAvg()};
    const std::array<bool, 6> want =
        m == 255 ? std::array<bool, 6>{} : expected[static_cast<std::size_t>(m)];
    EXPECT_EQ(got, want) << "mode " << m;
  }
}

// ----- calibration -----

TEST_F(CounterSessionTest, CalibrationRequestsAndTransmit) {
  auto session = Make({});
  session->ReadDeviceCalibration();
  session->SetIsESP(true);
  session->ReadDeviceCalibration();
  // A non-ESP device gets 0x02, and an ESP device gets 0x85 'E' 'b' 0x00.
  EXPECT_THAT(multi->Sent(), ElementsAre(Bytes({0x02}), Bytes({0x85, 'E', 'b', 0x00})));

  TCalibrationData data{};
  data[0] = 1.5;
  data[1] = -2.25;
  EXPECT_EQ(session->TransmitDeviceCalibrationData(data), "");
  // Each value is right-aligned in 15 characters with three decimals, and all 24 values are joined
  // by ';'.
  std::string golden = "          1.500;         -2.250";
  for (int i = 2; i < 24; ++i) golden += ";          0.000";
  EXPECT_EQ(multi->Calibration(), golden);
  EXPECT_THAT(host.EventsStartingWith("msg"),
              ElementsAre("msg 75 I Cmd Transmit calibration data"));

  multi->calibrationResult = kMultiNotSupported;
  // The fake's firmware version 120 ends up in the refusal text.
  EXPECT_EQ(session->TransmitDeviceCalibrationData(data),
            "Change Device Calibration not supported, Firmware-Version=120");
  multi->calibrationResult = kMultiFailed;
  EXPECT_EQ(session->TransmitDeviceCalibrationData(data),
            "Change Device Calibration failed, format error");
  host.Clear();
  // A failure on a user change is reported as msg 95 instead of returned.
  session->UserChangedDeviceCalibration(data);
  EXPECT_THAT(host.EventsStartingWith("msg"),
              ElementsAre("msg 95 E Change Device Calibration failed, format error"));
}

TEST_F(CounterSessionTest, CalibrationRange) {
  auto session = Make({});
  double value = 7e8;
  // -3e8 times the factor 8 no longer fits: only the shift is checked here.
  session->CheckCalibrationRange(value);
  // 7e8 is shifted down by 1e9 to -3e8.
  EXPECT_EQ(value, -3e8);
  for (double bad : {1e9, -1e9, std::nan("")}) EXPECT_FALSE(session->CheckCalibrationRange(bad));
  // With the fake's factor 8, -268435456.0625 times 8 is -2147483648.5, which still fits.
  double low = -268435456.0625;
  EXPECT_TRUE(session->CheckCalibrationRange(low));
  // 268435455.9375 times 8 is 2147483647.5, which rounds to 2147483648 and is refused and logged.
  double high = 268435455.9375;
  EXPECT_FALSE(session->CheckCalibrationRange(high));
  EXPECT_TRUE(
      logger.HasLine("TQVSessionItem[0/False].CheckCalibrationRange out of range: 268435455.9375, "
                     "aInt=2147483648"));
}

TEST_F(CounterSessionTest, NonPositiveFactorIsNotCached) {
  auto session = Make({});
  multi->calibFactor = 0;
  double value = 1.0;
  EXPECT_FALSE(session->CheckCalibrationRange(value));
  multi->calibFactor = 8;
  EXPECT_TRUE(session->CheckCalibrationRange(value));
  EXPECT_TRUE(session->CheckCalibrationRange(value));
  // A factor of 0 is refused and asked for again; the first positive factor is kept, so the fake
  // sees two calls in all.
  EXPECT_EQ(multi->Calls().size(), 2u);
}

TEST_F(CounterSessionTest, WBRSettingsGoOutOnlyWhenChanged) {
  auto session = Make({});
  TWBRSettings wbr;
  // Unchanged default settings send nothing.
  EXPECT_TRUE(session->SetWBRSettings(wbr));
  EXPECT_TRUE(multi->Calls().empty());
  wbr.SetWBRChannel(3, {10e6, 9e6, 1.0L, true});
  multi->wbrResult = kMultiFailed;
  // A failed send leaves the stored channel as it was.
  EXPECT_FALSE(session->SetWBRSettings(wbr));
  EXPECT_FALSE(session->GetWBRSetting(3).enabled);
  multi->wbrResult = kMultiOk;
  EXPECT_TRUE(session->SetWBRSettings(wbr));
  EXPECT_TRUE(session->GetWBRSetting(3).enabled);
  EXPECT_EQ(multi->Calls().size(), 2u);
  EXPECT_FALSE(session->GetWBRSettingsChanged(wbr));
}

// ----- local server -----

TEST_F(CounterSessionTest, LocalServerPortChangeWhileRunningIsRefused) {
  auto session = Make({{"OpenString", "/dev/ttyACM0"}});
  // Port 0 starts the server on 5000, as the message shows, while the stored port stays 0.
  EXPECT_TRUE(session->UpdateLocalServer(true, 0));
  EXPECT_TRUE(session->LocalTcpServerRunning());
  EXPECT_THAT(host.EventsStartingWith("msg"),
              ElementsAre("msg 82 I Local TCP Server running on port 5000"));
  EXPECT_EQ(session->LocalTcpServerPort(), 0);
  // A port change while the server is running is refused and changes nothing.
  EXPECT_FALSE(session->UpdateLocalServer(true, 6000));
  EXPECT_EQ(session->LocalTcpServerPort(), 0);
  EXPECT_TRUE(session->LocalTcpServerRunning());
  EXPECT_TRUE(session->UpdateLocalServer(false, 0));
  EXPECT_FALSE(session->LocalTcpServerRunning());

  host.Clear();
  multi->serverStartResult = kMultiFailed;
  // When the server is stopped, the start with 6000 is tried, and a failure is reported but still
  // returns true.
  EXPECT_TRUE(session->UpdateLocalServer(true, 6000));
  EXPECT_FALSE(session->LocalTcpServerRunning());
  EXPECT_THAT(host.EventsStartingWith("msg"),
              ElementsAre("msg 81 E Local TPC Server Error: port in use"));
}

// ----- auto open -----

TEST_F(CounterSessionTest, CheckUsbAttached) {
  struct Case {
    std::string openString;
    bool opens;
  };
  // Only an open string whose first word appears in the USB text opens; "none", blank and
  // unmatched names do not.
  for (const Case& c : {Case{"QDM123 USERID=2", true}, Case{"none", false}, Case{"  ", false},
                        Case{"QDM999", false}}) {
    auto session = Make({{"OpenString", c.openString}});
    session->CheckUsbAttached("USB serial QDM123 at 1-2");
    EXPECT_EQ(session->DeviceOpened(), c.opens) << c.openString;
  }
}

// ----- serial number and nominal frequencies -----

TEST_F(CounterSessionTest, NominalFrequenciesGoBothWays) {
  TQV_DeviceInfo info;
  info.SetNominalFreq(2, 5e6);
  multi->deviceInfos[77] = info;
  multi->serialNumber = 77;
  auto session = Make({{"OpenString", "/dev/ttyACM0"}});
  EXPECT_EQ(session->GetSerialNumber(), 77u);
  EXPECT_TRUE(session->SerialNumberOk());
  EXPECT_EQ(session->GetNomFreq(2), 5e6);
  // The nominal frequency read from the device info also feeds the clock alarm definition.
  EXPECT_EQ(session->ClockAlarm().GetDefinition(2).FFrequence, 5e6);

  auto other = Make({{"OpenString", "/dev/ttyACM0"}});
  other->SetNomFreq(1, 10e6);
  // Reading the serial number writes this session's table into device info 77, replacing channel 2
  // with 0.
  other->GetSerialNumber();
  EXPECT_EQ(multi->GetDeviceInfo(77)->GetNominalFreq(1), 10e6);
  EXPECT_EQ(multi->GetDeviceInfo(77)->GetNominalFreq(2), 0.0);
  // A channel outside the table gives 0.
  EXPECT_EQ(other->GetNomFreq(25), 0.0);
}

TEST_F(CounterSessionTest, SerialNumberUnknownStaysUnsettled) {
  auto session = Make({{"OpenString", "/dev/ttyACM0"}});
  EXPECT_EQ(session->GetSerialNumber(), TSessionItem::kUnknownSerialNumber);
  EXPECT_FALSE(session->SerialNumberOk());
  auto none = Make({{"OpenString", "none"}});
  none->GetSerialNumber();
  // With "none" the serial number counts as settled even though none is known.
  EXPECT_TRUE(none->SerialNumberOk());
}

// ----- linear combinations -----

TEST_F(CounterSessionTest, TransformLinComb) {
  // The separator is '.', yet "1,5" is read as 1.5.
  settings.FormatSettings.DecimalSeparator = '.';
  auto session = Make({{"LC1_Mult1_4", "1,5 0 0 -1 "},
                       {"LC2_Mult1_4", "0 0 0 0 "},
                       {"LC_Names", "Sum, Other, "},
                       {"V_1_Factors", "1;"}});
  int v1 = -1;
  int v2 = -1;
  EXPECT_TRUE(session->TransformLinComb(settings, v1, v2));
  // The nonzero first combination becomes virtual channel 2, and the all-zero second gives 0.
  EXPECT_EQ(v1, 2);
  EXPECT_EQ(v2, 0);
  EXPECT_EQ(session->VirtualFactors(2)[0], 1.5);
  EXPECT_EQ(session->VirtualFactors(2)[3], -1.0);
  EXPECT_EQ(session->VirtualChannelData().Name(2), "Sum");
  EXPECT_EQ(session->VirtualChannelData().Id(2), "V2");
  EXPECT_EQ(session->VirtualDescription(), "Linear combination 2");
  EXPECT_THAT(host.EventsStartingWith("msg"),
              ElementsAre("msg 151 I Linear combinations converted into virtual channels"));

  auto nothing = Make({{"LC1_Mult1_4", "0 0 0 0 "}, {"V_1_Factors", ""}});
  // When every combination is zero, nothing is converted.
  EXPECT_FALSE(nothing->TransformLinComb(settings, v1, v2));
}

// ----- time zone -----

TEST_F(CounterSessionTest, TimeZoneChangeUsesTheOffsetOfThatInstant) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // Central European rules give +2 h on the summer date and +1 h on the winter date, so both
  // offsets are tested.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // The option on means UTC log times: a local start time moves back by the offset.
  bool utcOption = true;
  env.LogTimeZoneSystem = [&utcOption] { return utcOption; };
  auto session = Make({});
  const double summer = EncodeDateTime({2024, 7, 1, 12, 0, 0, 0});
  const double winter = EncodeDateTime({2024, 1, 1, 12, 0, 0, 0});
  for (const auto& [local, hours] : {std::pair{summer, 2}, std::pair{winter, 1}}) {
    session->SetQDMDateTimeStart(local);
    session->UpdateOptions(0x20);
    // Option bit 0x20 with UTC on moves the start back by the offset of that date; with UTC off it
    // restores the local time.
    EXPECT_NEAR(session->QDMDateTimeStart(), local - hours / 24.0, 1e-9);
    utcOption = false;
    session->UpdateOptions(0x20);
    EXPECT_NEAR(session->QDMDateTimeStart(), local, 1e-9);
    utcOption = true;
  }
  session->UpdateOptions(0x01);
  // TZ is put back so later tests see the process's own zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace zyn
