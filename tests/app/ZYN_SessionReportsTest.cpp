/*
 * Tests how a session evaluates each kind of device report: status lines, read results, data
 * headers and measurements, device time, start-up waits, structured records and allocation on the
 * data path. The fixture wires a session to a scripted FakeMulti, a host that records messages and
 * sync items, a sampler sink, a capturing logger and a fake clock. Open creates and opens the
 * session, then clears every recording so each test sees only its own reports. Feed queues one
 * report on the multi and evaluates it with GetReport, so a test's expectations follow the order
 * of its Feed calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "base/DateTime.h"
#include "base/Hex.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeMulti.h"
#include "support/FakeSamplerSink.h"
#include "support/RecordingSessionHost.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

using test::FakeMulti;
using test::TSinkCall;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Header codes used as the report code of TextLine. Tests OR 0x8000 into them to set the overflow
// flag, and PLLRecoveryTest takes the step between report times from TQVHeader(...).GateTime().
constexpr std::uint16_t kFrequency1s = 0x2900;
constexpr std::uint16_t kFrequency2s = 0x2A00;

// A measurement text line: the code and one 27-character field per value.
std::string TextLine(std::uint16_t code, int channels, double value = 10000000.0) {
  // The code becomes four hex digits, for example kFrequency1s gives "2900", as the logged
  // "Data=2900;" shows.
  std::string line = IntToHex(code, 4);
  for (int k = 0; k < channels; ++k) {
    const std::string text = std::to_string(value + k);
    // Worked case: 10000001.0 prints as "10000001.000000" (15 characters), so 11 spaces pad it to
    // 26, and with the ';' the field is 27 characters. Values must print in at most 26 characters.
    line += ';' + std::string(26 - text.size(), ' ') + text;
  }
  return line;
}

// env keeps raw pointers to host, sink and clock, so the sessions made in a test must not outlive
// the fixture.
class SessionReportsTest : public ::testing::Test {
 protected:
  SessionReportsTest() {
    env.Multi = multi;
    env.Host = &host;
    env.Sync = &host;
    env.Sampler = &sink;
    env.SessionClock = &clock;
    // Captures this so that a test which sets timeSourceQDM before Open decides what the session
    // sees when it asks.
    env.LogTimeSourceQDM = [this] { return timeSourceQDM; };
    env.LogTimeZoneSystem = [] { return false; };
    // The device time text in AddStrings blocks is compared against this format.
    env.LogTimeFormat = [] { return std::string("hh:nn:ss"); };
  }

  // An open counter session; `clearBuffer` starts it with the two start-up waits.
  std::shared_ptr<TQVSessionItem> Open(bool clearBuffer = false, int connectionType = ctUSB,
                                       int logId = -2) {
    // Written under the same prefix ReadSettings reads. Tests may preset other keys, such as
    // RawIntervalIndex or QDMDateTimeStart, before calling Open.
    settings.SetValue("Session_0_OpenString", "/dev/ttyACM0");
    settings.SetValue("Session_0_ConnectionType", connectionType);
    settings.SetValue("Session_0_ClearBuffer", clearBuffer);
    // The default -2 picks the capturing logger's id; any other value is passed on as is, and the
    // allocation test passes -1.
    auto session = TQVSessionItem::Create(env, logId == -2 ? logger.Id() : logId, 0);
    session->ReadSettings(settings, "Session_0_");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(session->OpenDevice(), "");
    // Opening may already send commands and raise events; clearing here keeps them out of every
    // test's exact comparisons.
    multi->ClearRecords();
    host.Clear();
    sink.Clear();
    return session;
  }

  // ms is the device time scripted with the report and result is the read result. The return value
  // is GetReport's, which ReadResultTest checks as its handled column.
  bool Feed(TQVSessionItem& session, const std::string& text, std::int64_t ms = -1,
            int result = kMultiOk) {
    multi->ScriptReport(result, text, ms);
    return session.GetReport();
  }

  // Host events are strings such as "msg <code> <I|W|E> <text>" and "sync <item> <a> <b>", as the
  // rows below show.
  std::vector<std::string> Messages() const { return host.EventsStartingWith("msg "); }
  std::vector<std::string> SyncItems() const { return host.EventsStartingWith("sync "); }

  std::shared_ptr<FakeMulti> multi = std::make_shared<FakeMulti>();
  test::RecordingSessionHost host;
  test::FakeSamplerSink sink;
  test::CapturingLogger logger;
  // The clock starts 700 ms past a whole second (12:00:00.700). StartTimeTest depends on that
  // offset when it advances the clock.
  test::FakeClock clock{EncodeDateTime({2026, 3, 2, 12, 0, 0, 700})};
  TSessionEnv env;
  TAppSettings settings;
  bool timeSourceQDM = false;
};

// ----- status reports, one row each -----

struct StatusRow {
  // name becomes the test name through the instantiation's name generator. events is the host's
  // whole event list and engine the sink's event list; both are compared exactly, so one extra
  // message fails the row.
  const char* name;
  std::string line;
  std::vector<std::string> events;
  std::vector<int> engine;
};

class StatusReportTest : public SessionReportsTest,
                         public ::testing::WithParamInterface<StatusRow> {};

TEST_P(StatusReportTest, MessagesSyncItemsAndEngineEvents) {
  const StatusRow& row = GetParam();
  // Opened without the clear-buffer wait, so nothing in a row is held back.
  auto session = Open();
  EXPECT_TRUE(Feed(*session, row.line));
  EXPECT_EQ(host.Events(), row.events);
  EXPECT_EQ(sink.Events(), row.engine);
}

// "$"-prefixed and plain hex values are both accepted. A hard-feature value naming a single
// feature gives a sync item, while one naming both gives none. The three 7FF2 rows show that the
// message code depends on which text is recognized. When a line names both a reception error and
// an overflow, it gets one message.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusReportTest,
    ::testing::Values(
        StatusRow{"Empty", "7000;", {}, {}},
        StatusRow{"ChannelSelection", "7021; 1 2 3", {"msg 28705 I 7021; 1 2 3"}, {}},
        StatusRow{"DeviceText", "7040; hello", {"msg 28736 I 7040; hello"}, {}},
        StatusRow{"UsbReadError",
                  "7F21: Read error on USB. USB frames lost",
                  {"msg 31 E Read error on USB. USB frames lost"},
                  {}},
        StatusRow{"DataCheck", "7F22: count", {"msg 32546 W 7F22: count"}, {}},
        StatusRow{"OtherDeviceError",
                  "7F90: Sync Error with GTV data",
                  {"msg 32656 E 7F90: Sync Error with GTV data"},
                  {evDeviceError}},
        StatusRow{"PLLUnlocked", "7FFF: PLL", {"msg 32767 E 7FFF: PLL"}, {evDeviceError}},
        StatusRow{"ReferenceClockLost",
                  "7FF9: ref lost",
                  {"msg 32761 E 7FF9: ref lost"},
                  {evReferenceClockError}},
        StatusRow{"QDMError", "7FF1: QDM: T2 d4>=2", {"msg 524050 E 7FF1: QDM: T2 d4>=2"}, {}},
        StatusRow{"ScramblerInUse",
                  "7FF2: Scrambler in use!",
                  {"msg 524067 E 7FF2: Scrambler in use!"},
                  {}},
        StatusRow{"OverrunFirstTextWins",
                  "7FF2: Raw Data Reception Error, Transmit Buffer Overflow",
                  {"msg 524066 E 7FF2: Raw Data Reception Error, Transmit Buffer Overflow"},
                  {}},
        StatusRow{"UnknownOverrun", "7FF2: other", {"msg 524064 E 7FF2: other"}, {}},
        StatusRow{"DeviceErrorWithoutHeader", "7FF3: bad", {"msg 32755 E 7FF3: bad"}, {}},
        StatusRow{
            "ReSync", "7F51: again", {"msg 32593 I 7F51: again", "sync ReSync 0 0"}, {evEventText}},
        StatusRow{"AppData", "7F40; cmd", {"msg 32576 I 7F40; cmd"}, {}},
        StatusRow{"HardFeaturesGTV", "7019; $00000002", {"sync GTV only 0 0"}, {}},
        StatusRow{"HardFeaturesQDM", "7019; 0001", {"sync QDM only 0 0"}, {}},
        StatusRow{"HardFeaturesBoth", "7019; $0003", {}, {}},
        StatusRow{"Value24", "7005; $123456", {}, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SessionReportsTest, ReferenceClockAndPLLStates) {
  auto session = Open();
  // A PLL error is set in the session and its QDM store alike.
  Feed(*session, "7FFF: PLL");
  EXPECT_TRUE(session->PLLError());
  EXPECT_TRUE(session->QDM_DM()->PLLError());
  // The reference-clock error replaces the PLL error in both places. The engine is told with the
  // text that follows "7FF9: ".
  Feed(*session, "7FF9: ref");
  EXPECT_TRUE(session->ReferenceClockError());
  EXPECT_FALSE(session->PLLError());
  EXPECT_FALSE(session->QDM_DM()->PLLError());
  const std::vector<TSinkCall> updates = sink.CallsOf("UpdateSession");
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().Text, "ref");

  // A new PLL error plus data in the store, so the end of the reference-clock error has something
  // to reset.
  Feed(*session, "7FFF: PLL");
  Feed(*session, TextLine(kFrequency1s, 2), 0);
  // Only the "7FF8" report's effects remain, and it clears both errors and resets the data store.
  host.Clear();
  Feed(*session, "7FF8: ref ok");
  EXPECT_FALSE(session->ReferenceClockError());
  EXPECT_FALSE(session->PLLError());
  EXPECT_THAT(Messages(), ElementsAre("msg 32760 I 7FF8: ref ok"));
  EXPECT_THAT(SyncItems(), Contains("sync DataReset 3 0"));
}

TEST_F(SessionReportsTest, SecondsAreIgnoredDuringAReferenceClockErrorAndKeptOtherwise) {
  auto session = Open();
  // Text seconds reach the sink scaled: "7015; 12" arrives as 120, while "7016; 125" arrives as
  // 125.
  Feed(*session, "7015; 12");
  Feed(*session, "7016; 125");
  Feed(*session, "7FF9: ref");
  // Sent during the reference-clock error, so it adds no time stamp and BufNo7015 keeps "12".
  Feed(*session, "7015; 13");
  std::vector<int> stamps;
  for (const TSinkCall& call : sink.CallsOf("AddTimeStamp")) stamps.push_back(call.What);
  EXPECT_THAT(stamps, ElementsAre(120, 125));
  EXPECT_EQ(session->BufNo7015(), "12");
  EXPECT_EQ(session->QDM_DM()->TimeCount(), 1);
}

TEST_F(SessionReportsTest, BufferClearedReportsResetBothStores) {
  auto session = Open();
  // Both stores hold data first, a QDM measurement and a GTV line, so the clear has something to
  // remove in each.
  Feed(*session, TextLine(kFrequency1s, 2), 0);
  Feed(*session, "7900;" + std::string(9, ' ') + "1.25;", 0);
  // Recordings are emptied so only the effects of "7F23" are checked.
  host.Clear();
  sink.Clear();
  Feed(*session, "7F23; Buffer cleared after buffer overflow");
  EXPECT_THAT(Messages(), ElementsAre("msg 31 E Buffer cleared after buffer overflow"));
  EXPECT_THAT(SyncItems(), Contains("sync DataReset 3 0"));
  EXPECT_THAT(SyncItems(), Contains("sync DataResetGTV 3 0"));
  EXPECT_THAT(sink.Events(), Contains(evDataCleared));
  EXPECT_THAT(sink.Events(), Contains(evGTVDataCleared));
  EXPECT_EQ(session->QDM_DM()->Count(hsNone), 0);
}

TEST_F(SessionReportsTest, ConnectedUsersGoToTheDeviceInformation) {
  // The device info is keyed by the multi's serial number and must exist before Open for the
  // session to find it.
  multi->serialNumber = 0x1234;
  multi->deviceInfos[0x1234] = TQV_DeviceInfo();
  auto session = Open();
  // Users arrive numbered and separated by line breaks. A slot missing from the report (4 here)
  // reads "unknown".
  const std::string line = "7030; Connected users:  1: usb (me)\n  2: ---\n  3: 10.0.0.7\n";
  Feed(*session, line);
  const TQV_DeviceInfo info = multi->deviceInfos[0x1234];
  EXPECT_EQ(info.GetConnectedUser(1), "usb (me)");
  EXPECT_EQ(info.GetConnectedUser(2), "---");
  EXPECT_EQ(info.GetConnectedUser(3), "10.0.0.7");
  EXPECT_EQ(info.GetConnectedUser(4), "unknown");
  // The device sync item comes before the message, and the message carries the whole line, line
  // breaks included.
  EXPECT_THAT(host.Events(), ElementsAre("sync Devices 0 0", "msg 28720 I " + line));
}

TEST_F(SessionReportsTest, NetworkModuleOnUsbKeepsItsUsersInTheSecondTable) {
  multi->serialNumber = 0x99;
  multi->deviceInfos[0x99].SetConnectedUser(2, "first table");
  auto session = Open();
  // After a "QDM2" version line, users go to the second table and the first keeps its entry.
  Feed(*session, "7001VERSION QDM2 1.0");
  Feed(*session, "7030; Connected users: 2: 10.0.0.9");
  const TQV_DeviceInfo info = multi->deviceInfos[0x99];
  EXPECT_EQ(info.GetConnectedUserU2(1), "unknown");
  EXPECT_EQ(info.GetConnectedUserU2(2), "10.0.0.9");
  EXPECT_EQ(info.GetConnectedUser(2), "first table");
}

TEST_F(SessionReportsTest, GTVDataGoesToTheGTVStoreAndAsClockAlsoToTheStatusText) {
  auto session = Open();
  const std::string line = "7900;" + std::string(9, ' ') + "1.25;";
  Feed(*session, line);
  // One value on the line gives one GTV channel.
  EXPECT_EQ(session->GTV_DM()->ChannelCount(), 1);
  EXPECT_EQ(session->BufNo7000(), "");
  // Only after SetIsRTC(true) does the GTV line also become the status text in BufNo7000.
  session->SetIsRTC(true);
  Feed(*session, line);
  EXPECT_EQ(session->BufNo7000(), line);
}

TEST_F(SessionReportsTest, VersionReportLearnsThePeerAndAsksForCalibrationAndWBR) {
  // Both are read while the version report is evaluated, so they are set before Open.
  multi->hardFeature = 1;
  multi->firmwareVersion = 120;
  auto session = Open();
  EXPECT_TRUE(Feed(*session, "7001VERSION QDM2 4.1 / 20.2.9"));
  EXPECT_EQ(session->VersionString(), "VERSION QDM2 4.1 / 20.2.9");
  EXPECT_TRUE(session->IsESP());
  EXPECT_TRUE(session->HasPPI());
  EXPECT_TRUE(session->QDMonly());
  EXPECT_EQ(multi->ReadWBRCalls(), 1);
  // Exactly one four-byte command is sent, compared byte for byte.
  EXPECT_THAT(multi->Sent(), ElementsAre(std::string{'\x85', 'E', 'b', '\0'}));
  EXPECT_EQ(host.Events(),
            (std::vector<std::string>{"msg 28673 I 7001VERSION QDM2 4.1 / 20.2.9", "sync Peer 1 0",
                                      "sync QDM only 0 0", "sync Devices 0 0"}));
  EXPECT_EQ(session->BufNo7000(), "7001VERSION QDM2 4.1 / 20.2.9");
}

TEST_F(SessionReportsTest, WBRDataSetsNominalFrequenciesAndReportsChanges) {
  auto session = Open();
  TWBRSettings wbr;
  // The WBR text is built with a decimal comma, and the session has to parse it.
  wbr.FormatSettings.DecimalSeparator = ',';
  wbr.SetWBRChannel(1, {10e6, 9e6, 1.0L, true});
  wbr.Update();
  // The first WBR data sets channel 1's nominal frequency in the session, the QDM store and the
  // clock alarm, and raises no message.
  Feed(*session, "7902; " + wbr.ToText());
  EXPECT_TRUE(session->WBRSettingsSet());
  EXPECT_EQ(session->GetWBRSetting(1).NomFreq, 10e6);
  EXPECT_EQ(session->QDM_DM()->GetNomFreq(1), 10e6);
  EXPECT_EQ(session->ClockAlarm().GetDefinition(1).FFrequence, 10e6);
  EXPECT_THAT(SyncItems(), Contains("sync WBR Data 0 0"));
  EXPECT_THAT(Messages(), IsEmpty());
  EXPECT_THAT(sink.Events(), Contains(evWBRChanged));

  host.Clear();
  // Changing channel 2 makes the next WBR report differ, which gives the "changed" message.
  wbr.SetWBRChannel(2, {5e6, 4e6, 1.0L, true});
  wbr.Update();
  Feed(*session, "7902; " + wbr.ToText());
  EXPECT_THAT(Messages(), ElementsAre("msg 101 I WBR Data changed"));

  host.Clear();
  // Text that does not parse leaves no host events and only a log line.
  Feed(*session, "7902; not;wbr;text");
  EXPECT_THAT(host.Events(), IsEmpty());
  EXPECT_TRUE(logger.HasLineStartingWith("TQVSessionItem[0/False].AddDeviceWBRData: failed "));
}

// ----- read results -----

struct ReadRow {
  // result is the raw read result fed with the text, and handled is GetReport's expected return.
  // message is the first expected message, empty for none, and closes tells whether the device is
  // closed afterwards.
  const char* name;
  int result;
  std::string text;
  int connectionType;
  bool isFile;
  bool handled;
  std::string message;
  bool closes;
};

class ReadResultTest : public SessionReportsTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadResultTest, ResultsBecomeMessagesAndCloses) {
  const ReadRow& row = GetParam();
  // Set before Open, so the session is opened as a file source in the file row.
  multi->isFile = row.isFile;
  auto session = Open(false, row.connectionType);
  // The reopen after a write error fails here: the message stays 22.
  multi->openResults = {{kMultiFailed, "gone"}};
  EXPECT_EQ(Feed(*session, row.text, -1, row.result), row.handled);
  if (row.message.empty()) {
    EXPECT_THAT(Messages(), IsEmpty());
  } else {
    EXPECT_EQ(Messages().front(), row.message);
  }
  EXPECT_EQ(session->DeviceOpened(), !row.closes);
}

// Result 7 depends on the connection: a file ends with 71 and closes, a network source gets 22 and
// closes, USB gets 21 and stays open. Only results 6, 13 and 14 count as handled. With result 6
// the text is still evaluated as a report. Result 8 gives no message.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadResultTest,
    ::testing::Values(
        ReadRow{"NoReport", 1, "", ctUSB, false, false, "", false},
        ReadRow{"TextCut", 6, "7040; long", ctUSB, false, true, "msg 28736 I 7040; long", false},
        ReadRow{"Recovered", 14, "running", ctUSB, false, true, "msg 23 I running", false},
        ReadRow{"WriteError", 3, "write failed", ctUSB, false, false, "msg 22 E write failed",
                true},
        ReadRow{"ServerDown", 4, "down", ctNetwork, false, false, "msg 22 E down", true},
        ReadRow{"FileEnded", 7, "end of file", ctFile, true, false, "msg 71 I end of file", true},
        ReadRow{"NetworkGone", 7, "gone", ctNetwork, false, false, "msg 22 E gone", true},
        ReadRow{"UsbGone", 7, "not connected", ctUSB, false, false, "msg 21 E not connected",
                false},
        ReadRow{"BufferOverflow", 8, "overflow", ctUSB, false, false, "", false},
        ReadRow{"HardwareFault", 9, "fault", ctUSB, false, false, "msg 22 E fault", true},
        ReadRow{"OtherError10", 10, "odd", ctUSB, false, false, "msg 21 E odd", false},
        ReadRow{"CmdIgnored", 11, "ignored", ctUSB, false, false, "msg 76 E ignored", false},
        ReadRow{"Reconnected", 13, "again", ctUSB, false, true, "msg 31 E again", false},
        ReadRow{"Exception", 15, "boom", ctUSB, false, false, "msg 21 E boom", false},
        ReadRow{"AnyOther", 0, "odd", ctUSB, false, false, "msg 21 E odd", false}),
    [](const auto& param) { return std::string(param.param.name); });

// Without a scripted open failure the reopen succeeds, so the code drops to 21 while the session
// still closes.
TEST_F(SessionReportsTest, WriteErrorWhoseReopenSucceedsIsCode21AndStillCloses) {
  auto session = Open();
  EXPECT_FALSE(Feed(*session, "write failed", -1, 3));
  EXPECT_EQ(Messages().front(), "msg 21 E write failed");
  EXPECT_FALSE(session->DeviceOpened());
}

TEST_F(SessionReportsTest, ReconnectTellsTheEngineAndEndsTheReferenceClockError) {
  auto session = Open();
  Feed(*session, "7FF9: ref");
  sink.Clear();
  // Result 13 ends the reference-clock error and sends the engine exactly one loss-of-data update
  // carrying the read text.
  EXPECT_TRUE(Feed(*session, "reconnected", -1, 13));
  EXPECT_FALSE(session->ReferenceClockError());
  const auto updates = sink.CallsOf("UpdateSession");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].What, evLossOfData);
  EXPECT_EQ(updates[0].Text, "reconnected");
}

TEST_F(SessionReportsTest, InterruptedTransferDuringAReferenceClockErrorIsOnlyLogged) {
  auto session = Open();
  Feed(*session, "7FF9: ref");
  host.Clear();
  // Result 0 with this text is only logged while the reference clock is lost.
  EXPECT_FALSE(Feed(*session, "Data transfer interrupted", -1, 0));
  EXPECT_THAT(host.Events(), IsEmpty());
  EXPECT_FALSE(session->GetDeviceInterruptedError());

  Feed(*session, "7FF8: ok");
  // Once the error has ended, the same input gives message 21 and sets the interrupted flag.
  EXPECT_FALSE(Feed(*session, "Data transfer interrupted", -1, 0));
  EXPECT_THAT(Messages(), Contains("msg 21 E Data transfer interrupted"));
  EXPECT_TRUE(session->GetDeviceInterruptedError());
}

TEST_F(SessionReportsTest, ClosedSessionsAndCopiesReadNothing) {
  auto session = Open();
  // A copy made by CopyGTVPart has no report source of its own to read.
  auto copy = session->CopyGTVPart();
  multi->ScriptReport(kMultiOk, "7040; x");
  EXPECT_FALSE(copy->GetReport());
  session->CloseDevice(false);
  EXPECT_FALSE(session->GetReport());
  // Neither call reaches the multi's report read.
  EXPECT_EQ(multi->ReportCalls(), 0);
}

// ----- data headers and measurements -----

TEST_F(SessionReportsTest, HeaderChangeAppliesModeIntervalPPIAndScrambler) {
  auto session = Open();
  // Per the checks below, $2910 gives mode 2, interval index 9 (1000 ms), scrambler 1 ("Auto") and
  // a remaining time of 2.0. The first header raises sync items but no change messages.
  Feed(*session, "7020; $2910");
  EXPECT_EQ(session->Mode(), 2);
  EXPECT_EQ(session->IntervalIndex(), 9);
  EXPECT_EQ(session->GetIntervalMs(), 1000);
  EXPECT_EQ(session->Scrambler(), 1);
  EXPECT_EQ(session->ScramblerName(), "Auto");
  EXPECT_EQ(session->OldHeader(), 0x2910);
  EXPECT_EQ(session->QDM_DM()->ValueHeader().Header(), 0x2910);
  EXPECT_DOUBLE_EQ(session->RemainTime(), 2.0);
  EXPECT_THAT(SyncItems(), ElementsAre("sync Mode 2 0", "sync RateIndex 9 1000", "sync PPI 0 0",
                                       "sync Scrambler 1 0"));
  EXPECT_THAT(Messages(), IsEmpty());

  host.Clear();
  // Every later header that differs is announced with one message per changed part, and the
  // interval here becomes 2000 ms.
  Feed(*session, "7020; 0A00");
  EXPECT_THAT(Messages(), ElementsAre("msg 13 I Mode setting changed to " +
                                          std::string(TQVHeader(0x0A00).ModeText()),
                                      "msg 13 I Interval setting changed to " +
                                          std::string(TQVHeader(0x0A00).IntervalText()),
                                      "msg 14 I Scrambler setting changed to off"));
  EXPECT_EQ(session->GetIntervalMs(), 2000);
}

TEST_F(SessionReportsTest, InvalidHeaderPartsAreErrorsAndStayUnapplied) {
  auto session = Open();
  Feed(*session, "7020; $2900");
  host.Clear();
  // An invalid interval part is reported, and the interval and mode from $2900 stay in force.
  Feed(*session, "7020; $2F00");
  EXPECT_THAT(Messages(), Contains("msg 12 E Device reports invalid interval"));
  EXPECT_EQ(session->GetIntervalMs(), 1000);
  EXPECT_EQ(session->Mode(), 2);
}

TEST_F(SessionReportsTest, RawHeaderTakesTheStoredRawInterval) {
  // Preset before Open so ReadSettings picks it up.
  settings.SetValue("Session_0_RawIntervalIndex", 4);
  auto session = Open();
  Feed(*session, "7020; $6000");
  EXPECT_EQ(session->GetIntervalMs(), 20);
  EXPECT_EQ(session->Mode(), 6);
  EXPECT_TRUE(session->WaitRawTimestamp());
  // The stored raw interval index 4 shows up in the store's header: $6000 becomes 0x6400.
  EXPECT_EQ(session->QDM_DM()->ValueHeader().Header(), 0x6400);
}

TEST_F(SessionReportsTest, PhaseDifferenceResetIsTakenWithTheNextHeaderChange) {
  auto session = Open();
  Feed(*session, "7020; $2900");
  session->SetPhaDiffReset(true);
  host.Clear();
  // The reset is reported with the next 7020 report even though the header is the same.
  Feed(*session, "7020; $2900");
  EXPECT_THAT(Messages(), ElementsAre("msg 16 I Phase difference resetted"));
  EXPECT_THAT(SyncItems(), Contains("sync PhaseDiffReset 0 0"));
}

TEST_F(SessionReportsTest, MeasurementsReachTheStoreAndAFirstHeaderIsApplied) {
  auto session = Open();
  // Reports come at 0, 1000 and 2000 ms. The first one's code becomes OldHeader, and the logged
  // line for 1000 ms shows device time and data.
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(Feed(*session, TextLine(kFrequency1s, 4), 1000 * n));
  EXPECT_EQ(session->OldHeader(), kFrequency1s);
  EXPECT_EQ(session->QDM_DM()->ChannelCount(), 4);
  EXPECT_EQ(session->QDM_DM()->Count(hsNone), 3);
  EXPECT_THAT(sink.CallsOf("AddStrings"), Not(IsEmpty()));
  EXPECT_TRUE(
      logger.HasLineStartingWith("TQVSessionItem[0/False].ReportAuswerten: ms=1000, Data=2900;"));
}

TEST_F(SessionReportsTest, OverflowFlagGivesOneErrorPerSeries) {
  auto session = Open();
  Feed(*session, TextLine(kFrequency1s, 2), 0);
  // Three flagged reports in a row give one message and one lost count.
  for (int n = 1; n <= 3; ++n) Feed(*session, TextLine(kFrequency1s | 0x8000, 2), 1000 * n);
  EXPECT_THAT(Messages(),
              ElementsAre("msg 31 E Device reports transmit buffer overflow. Data lost!"));
  EXPECT_EQ(session->QDM_DM()->Lost(), 1);
  // A clean report resets the overflow counter, so the next flagged report starts a new series
  // with a second message.
  Feed(*session, TextLine(kFrequency1s, 2), 4000);
  EXPECT_EQ(session->OverflowCounter(), 0);
  Feed(*session, TextLine(kFrequency1s | 0x8000, 2), 5000);
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_EQ(session->QDM_DM()->Lost(), 2);
}

struct PLLRow {
  const char* name;
  std::uint16_t header;
  // The number of clean data reports after the PLL error that clear it. The last of them is the
  // okCount in the log line.
  int goodReportsToRecover;
};

class PLLRecoveryTest : public SessionReportsTest, public ::testing::WithParamInterface<PLLRow> {};

TEST_P(PLLRecoveryTest, EnoughGoodReportsClearThePLLError) {
  const PLLRow& row = GetParam();
  auto session = Open();
  // Report times step by the header's gate time, so each report falls one gate after the one
  // before.
  const int gate = TQVHeader(row.header).GateTime();
  std::int64_t ms = 0;
  // Data before the error fixes the header and channel count that later reports are compared with.
  Feed(*session, TextLine(row.header, 2), ms);
  Feed(*session, "7FFF: PLL unlocked");
  // Every report before the last leaves the error set. With a count of 1 the loop does not run.
  for (int n = 1; n < row.goodReportsToRecover; ++n) {
    Feed(*session, TextLine(row.header, 2), ms += gate);
    EXPECT_TRUE(session->PLLError()) << n;
  }
  Feed(*session, TextLine(row.header, 2), ms += gate);
  EXPECT_FALSE(session->PLLError());
  EXPECT_FALSE(session->QDM_DM()->PLLError());
  EXPECT_TRUE(logger.HasLineStartingWith(
      "TQVSessionItem[0/False].ReportAuswerten: clear PLL error, okCount=" +
      std::to_string(row.goodReportsToRecover)));
}

// A 1 s gate needs five clean reports, a 2 s gate just one.
INSTANTIATE_TEST_SUITE_P(Gates, PLLRecoveryTest,
                         ::testing::Values(PLLRow{"OneSecond", kFrequency1s, 5},
                                           PLLRow{"TwoSeconds", kFrequency2s, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SessionReportsTest, RejectedDataDuringAPLLErrorStartsTheCountAgain) {
  auto session = Open();
  Feed(*session, TextLine(kFrequency1s, 2), 0);
  Feed(*session, "7FFF: PLL");
  for (int n = 1; n <= 3; ++n) Feed(*session, TextLine(kFrequency1s, 2), 1000 * n);
  EXPECT_EQ(session->PLLokCount(), 3);
  // Five channels instead of two: the report counts as rejected, the clean count drops to 0 and
  // the error stays.
  Feed(*session, TextLine(kFrequency1s, 5), 4000);
  EXPECT_EQ(session->PLLokCount(), 0);
  EXPECT_TRUE(session->PLLError());
}

TEST_F(SessionReportsTest, DataIsDroppedDuringAReferenceClockErrorOnlyWhenAsked) {
  auto session = Open();
  Feed(*session, TextLine(kFrequency1s, 2), 0);
  Feed(*session, "7FF9: ref");
  session->SetReportDataDuringReferenceClockError(false);
  // Taken after the error started, so only the two later reports can change the count.
  const int before = session->QDM_DM()->Count(hsNone);
  Feed(*session, TextLine(kFrequency1s, 2), 1000);
  EXPECT_EQ(session->QDM_DM()->Count(hsNone), before);
  session->SetReportDataDuringReferenceClockError(true);
  Feed(*session, TextLine(kFrequency1s, 2), 2000);
  EXPECT_EQ(session->QDM_DM()->Count(hsNone), before + 1);
}

// ----- device time -----

struct StartTimeRow {
  const char* name;
  // nowMs is the clock's millisecond within the second when the time report arrives, and
  // expectedSecond is the rounded second of the computed start.
  int nowMs;
  int expectedSecond;
};

class StartTimeTest : public SessionReportsTest,
                      public ::testing::WithParamInterface<StartTimeRow> {};

TEST_P(StartTimeTest, StartIsRoundedToWholeSeconds) {
  auto session = Open();
  // The clock already stands at 700 ms, so "Down" advances 0 ms and "Up" 500 ms.
  clock.AdvanceMs(GetParam().nowMs - 700);
  // Worked case: 1234567 ms is 20:34.567. 12:00:00.700 minus that is 11:39:26.133, which rounds to
  // 26. From 12:00:01.200 it is 11:39:26.633, which rounds to 27.
  Feed(*session, "7016; 12345", 1234567);
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", session->QDMDateTimeStart()),
            "11:39:" + std::to_string(GetParam().expectedSecond) + ".000");
  // Device milliseconds are added as a fraction of a day (86400000 ms). The tolerance of 1e-9 day
  // is about 0.09 ms.
  EXPECT_NEAR(session->QDMDateTime(), session->QDMDateTimeStart() + 1234567 / 86400000.0, 1e-9);
  // The logging engine dates the files with the device's time.
  EXPECT_EQ(session->DeviceDateTime(), session->QDMDateTime());
}

INSTANTIATE_TEST_SUITE_P(Rounding, StartTimeTest,
                         ::testing::Values(StartTimeRow{"Down", 700, 26},
                                           StartTimeRow{"Up", 1200, 27}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SessionReportsTest, DeviceTimeIsCutToTheIntervalAndGivesTheStoresTheirTimeText) {
  timeSourceQDM = true;
  auto session = Open();
  Feed(*session, "7020; $2900");
  // The $2900 header above sets a 1000 ms interval, so data at 4321 ms is cut to 4000.
  Feed(*session, "7016; 10", 3000);
  Feed(*session, TextLine(kFrequency1s, 1), 4321);
  EXPECT_EQ(session->DeviceMs(), 4000);
  EXPECT_EQ(FormatDateTime("hh:nn:ss", session->QDMDateTime()),
            FormatDateTime("hh:nn:ss", session->QDMDateTimeStart() + 4000 / 86400000.0));
  const std::vector<TSinkCall> blocks = sink.CallsOf("AddStrings");
  ASSERT_FALSE(blocks.empty());
  // The block's tenth string holds the device time text in the log format.
  EXPECT_EQ(blocks.back().Strings[9], FormatDateTime("hh:nn:ss", session->QDMDateTime()));
}

TEST_F(SessionReportsTest, ANewLogTimeFormatReachesTheDeviceTimeText) {
  timeSourceQDM = true;
  std::string format = "hh:nn:ss";
  // Captured by reference and installed before Open, so a later change of format is seen once
  // options are updated.
  env.LogTimeFormat = [&format] { return format; };
  auto session = Open();
  Feed(*session, "7016; 10", 1000);
  Feed(*session, TextLine(kFrequency1s, 1), 2000);
  format = "hh:nn";
  // Until this call the old format stays in use, as the earlier block's 8-character "hh:nn:ss"
  // text shows.
  session->UpdateOptions(0x08);
  Feed(*session, TextLine(kFrequency1s, 1), 3000);
  const std::vector<TSinkCall> blocks = sink.CallsOf("AddStrings");
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[blocks.size() - 2].Strings[9].size(), 8u);
  EXPECT_EQ(blocks.back().Strings[9], FormatDateTime("hh:nn", session->QDMDateTime()));
}

TEST_F(SessionReportsTest, PlausibilityCheckWarnsOnceWhenTheStoredStartDiffers) {
  timeSourceQDM = true;
  // A day number: .25 of a day is 6 hours, hence "INI=06:00:00" in the log line.
  settings.SetValue("Session_0_QDMDateTimeStart", "46000.25");
  auto session = Open();
  Feed(*session, "7016; 10", 1000);
  // Two time reports give a single warning.
  Feed(*session, "7016; 20", 2000);
  EXPECT_THAT(Messages(), ElementsAre("msg 45 W QDM Time recalculated, plausibility check failed"));
  EXPECT_TRUE(
      logger.HasLineStartingWith("TQVSessionItem[0/False].QDMtimePlausibilityCheck failed "
                                 "DateTimeStart: INI=06:00:00 jetzt="));
}

TEST_F(SessionReportsTest, ReSyncForgetsTheDeviceTime) {
  timeSourceQDM = true;
  auto session = Open();
  Feed(*session, "7016; 10", 1000);
  ASSERT_FALSE(std::isnan(session->QDMDateTimeStart()));
  host.Clear();
  Feed(*session, "7F51: resync");
  // The start becomes NaN and the device ms -1 until a new time report arrives.
  EXPECT_TRUE(std::isnan(session->QDMDateTimeStart()));
  EXPECT_EQ(session->DeviceMs(), -1);
  EXPECT_EQ(Messages().front(), "msg 45 W Re sync, QDM time resetted");
}

// ----- start-up waits -----

TEST_F(SessionReportsTest, WaitsHoldBackDataUntilBufferClearedAndWBRDataArrive) {
  multi->hardFeature = 1;
  // Hard feature 1 makes the WBR wait start alongside the buffer wait.
  auto session = Open(true);
  ASSERT_TRUE(session->WaitBufferCleared());
  ASSERT_TRUE(session->WaitWBRData());
  // Both reports are held back: nothing reaches the store or the sink, but the data report's code
  // is still taken as OldHeader.
  Feed(*session, TextLine(kFrequency1s, 2), 0);
  Feed(*session, "7015; 77", 1000);
  EXPECT_EQ(session->QDM_DM()->Count(hsNone), 0);
  EXPECT_EQ(session->OldHeader(), kFrequency1s);
  EXPECT_TRUE(logger.HasLineStartingWith(
      "TQVSessionItem[0/False].ReportAuswerten: ignore(1010) Data=7015; 77 FDeviceMs=1000"));
  EXPECT_THAT(sink.CallsOf("AddTimeStamp"), IsEmpty());

  // Ends only the buffer wait. Value logging stays off while the WBR wait goes on.
  Feed(*session, "7022; Buffer cleared");
  EXPECT_FALSE(session->WaitBufferCleared());
  EXPECT_FALSE(session->QDM_DM()->AddLogStrings());
  // The version report sends the first WBR request.
  Feed(*session, "7001VERSION QDM 100 User");
  EXPECT_EQ(multi->ReadWBRCalls(), 1);

  // Three requests without an answer end the wait with one error.
  for (int n = 0; n < 4; ++n) {
    // Each round moves the clock 1001 ms. Over four data reports the request count grows from one
    // to three, and then the wait ends.
    clock.AdvanceMs(1001);
    Feed(*session, TextLine(kFrequency1s, 2), 2000 + n);
  }
  EXPECT_THAT(Messages(), Contains("msg 102 E Failed to read WBR data from device with timeout"));
  EXPECT_EQ(multi->ReadWBRCalls(), 3);
  EXPECT_FALSE(session->WaitWBRData());
  EXPECT_TRUE(session->QDM_DM()->AddLogStrings());
  EXPECT_TRUE(logger.HasLineStartingWith(
      "TQVSessionItem[0/False].ResetWaitWBRData -> enable QDM.AddLogStrings"));
}

TEST_F(SessionReportsTest, TimeStampHeldBackWhileWaitingIsRepeatedWithTheFirstData) {
  auto session = Open(true);
  // Arrives during the buffer wait and is held back.
  Feed(*session, "7015; 66", 500);
  Feed(*session, "7022; Buffer cleared");
  // A held-back data report drops the earlier time stamp.
  Feed(*session, TextLine(kFrequency1s, 2), 1000);
  Feed(*session, "7015; 77", 1000);
  ASSERT_TRUE(session->WaitWBRData());
  // Any 7902 report ends the WBR wait, even one whose text does not parse.
  Feed(*session, "7902; x");
  ASSERT_FALSE(session->WaitWBRData());
  Feed(*session, TextLine(kFrequency1s, 2), 2000);
  const auto stamps = sink.CallsOf("AddTimeStamp");
  ASSERT_EQ(stamps.size(), 1u);
  // Only the last held-back second, 77 sent as 770, is passed on, with the first data after the
  // waits.
  EXPECT_EQ(stamps[0].What, 770);
  EXPECT_EQ(session->BufNo7015(), "77");
}

TEST_F(SessionReportsTest, VersionOfANetworkModuleEndsTheBufferWait) {
  multi->hardFeature = 1;
  auto session = Open(true);
  Feed(*session, "7001VERSION QDM2 1.0");
  // The version line ends the buffer wait, but with hard feature 1 the WBR wait goes on.
  EXPECT_FALSE(session->WaitBufferCleared());
  EXPECT_TRUE(session->WaitWBRData());
}

TEST_F(SessionReportsTest, ADeviceThatCannotSendWBRDataEndsTheWait) {
  multi->hardFeature = 2;
  // With this hard feature and firmware the version report ends the WBR wait without any request.
  multi->firmwareVersion = 70;
  auto session = Open(true);
  Feed(*session, "7001VERSION QDM 70 User");
  EXPECT_FALSE(session->WaitWBRData());
  EXPECT_EQ(multi->ReadWBRCalls(), 0);
}

TEST_F(SessionReportsTest, DemoSourceOpensWithoutWaitsAndLogsValues) {
  settings.SetValue("Session_0_OpenString", "DemoData");
  // Created directly rather than through Open, so the connection type and clear-buffer keys are
  // not written here.
  auto session = TQVSessionItem::Create(env, logger.Id(), 0);
  session->ReadSettings(settings, "Session_0_");
  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_FALSE(session->WaitBufferCleared());
  EXPECT_TRUE(session->QDM_DM()->AddLogStrings());
}

// ----- structured path -----

class StructuredPathTest : public SessionReportsTest {
 protected:
  // Set before any Open, so every session in this fixture is created with it.
  StructuredPathTest() { env.ExpertMode = true; }

  bool FeedRecord(TQVSessionItem& session, const TQV_ReportStruct& record) {
    multi->ScriptRecord(record);
    return session.GetReport();
  }

  static TQV_ReportStruct Message(std::uint16_t code, std::string_view content) {
    TQV_ReportStruct record;
    record.SetMessage(code, content);
    return record;
  }
};

TEST_F(StructuredPathTest, StatusRecordsBecomeTheirTextLines) {
  auto session = Open();
  // Four raw bytes of content become the text line "7019; $00000002" and set GTV-only, as the text
  // line does in the HardFeaturesGTV row.
  FeedRecord(*session, Message(0x7019, std::string("\x00\x00\x00\x02", 4)));
  EXPECT_EQ(session->BufNo7000(), "7019; $00000002");
  EXPECT_TRUE(session->GTVonly());
  FeedRecord(*session, Message(0x7F51, "again"));
  // Rebuilt lines use "; " after the code, even for codes whose text form uses ": ".
  EXPECT_EQ(session->BufNo7000(), "7F51; again");
  FeedRecord(*session, Message(0x7001, "VERSION QDM2 2"));
  EXPECT_EQ(session->VersionString(), "VERSION QDM2 2");
  FeedRecord(*session, Message(0x7FF2, "Scrambler in use"));
  EXPECT_THAT(Messages(), Contains("msg 524067 E 7FF2; Scrambler in use"));

  TQV_ReportStruct calibration;
  TQV_Doubles values{};
  values[1] = 1.5;
  // A calibration record with value 1.5 at index 1 is rebuilt as text with a decimal comma, each
  // field padded by 9 spaces, and also reaches the GTV store.
  calibration.SetDoubles(0x7901, 24, values);
  FeedRecord(*session, calibration);
  EXPECT_TRUE(session->BufNo7000().starts_with("7901; " + std::string(9, ' ') + "0,000;" +
                                               std::string(9, ' ') + "1,500;"))
      << session->BufNo7000();
  EXPECT_EQ(session->GTV_DM()->GetDeviceCalibration()[1], 1.5);

  TQV_ReportStruct stamp;
  // A timestamp record reaches the sink unscaled, 50 as 50, unlike a "7015" text line.
  stamp.SetTimestamp(50);
  FeedRecord(*session, stamp);
  ASSERT_EQ(sink.CallsOf("AddTimeStamp").size(), 1u);
  EXPECT_EQ(sink.CallsOf("AddTimeStamp")[0].What, 50);
}

TEST_F(StructuredPathTest, MeasurementRecordsGoToTheStoreAsRecords) {
  auto session = Open();
  TQV_Doubles values{};
  values[0] = 10000000.0;
  values[1] = 10000001.0;
  TQV_ReportStruct record;
  record.SetDoubles(kFrequency1s, 2, values);
  for (int n = 0; n < 2; ++n) {
    record.SetDeviceMs(1000 * n);
    EXPECT_TRUE(FeedRecord(*session, record));
  }
  EXPECT_EQ(session->QDM_DM()->Count(hsNone), 2);
  // GetFrequency(2) returns values[1], so channels count from 1 here.
  EXPECT_DOUBLE_EQ(session->QDM_DM()->GetFrequency(2), 10000001.0);
}

struct StructErrorRow {
  const char* name;
  TQV_Result error;
  std::string message;
  bool closes;
};

class StructErrorTest : public StructuredPathTest,
                        public ::testing::WithParamInterface<StructErrorRow> {};

TEST_P(StructErrorTest, ErrorRecordsFollowTheResultTable) {
  const StructErrorRow& row = GetParam();
  auto session = Open();
  // As in ReadResultTest, the reopen fails, so the write, disconnect and hardware rows keep code
  // 22.
  multi->openResults = {{kMultiFailed, "gone"}};
  TQV_ReportStruct record;
  record.SetError(row.error, "why");
  FeedRecord(*session, record);
  EXPECT_EQ(Messages().front(), row.message);
  EXPECT_EQ(session->DeviceOpened(), !row.closes);
}

// Follows the read-result table: 22 closes the device, 71 ends a file and closes it, 21, 23, 31
// and 76 leave it open.
INSTANTIATE_TEST_SUITE_P(
    Rows, StructErrorTest,
    ::testing::Values(StructErrorRow{"Recovered", QV_No_Err_Recovered, "msg 23 I why", false},
                      StructErrorRow{"CmdIgnored", QV_CmdIgnored, "msg 76 E why", false},
                      StructErrorRow{"WriteError", QV_WriteError, "msg 22 E why", true},
                      StructErrorRow{"Disconnected", QV_Err_Disconnected, "msg 22 E why", true},
                      StructErrorRow{"HardwareFault", QV_HardwareFault, "msg 22 E why", true},
                      StructErrorRow{"NotConnected", QV_DeviceNotConnected, "msg 21 E why", false},
                      StructErrorRow{"Other", QV_Err_BadFormat, "msg 21 E why", false},
                      StructErrorRow{"EndOfFile", QV_Err_EndOfFile, "msg 71 I why", true},
                      StructErrorRow{"Reconnected", QV_Err_Reconnected, "msg 31 E why", false}),
    [](const auto& param) { return std::string(param.param.name); });

// ----- the hot path -----

// With the session's log off, a data report builds no log text and allocates nothing beyond
// what the store itself needs (nothing, once its buffers have grown).
TEST_F(SessionReportsTest, DataReportsAllocateNothingWithTheLogOff) {
  // A separate sink, installed before Open, so its call count covers only this test.
  test::FakeSamplerSink counting(false);
  env.Sampler = &counting;
  auto session = Open(false, ctUSB, -1);
  ASSERT_TRUE(session->DebugReport());
  const std::string line = TextLine(kFrequency1s, 24);
  for (int n = 0; n < 40; ++n) multi->ScriptReport(kMultiOk, line, 1000 * n);
  // The first 20 reports let the store's buffers grow, so the allocations measured next come from
  // the evaluation alone.
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(session->GetReport());
  const std::size_t before = test::ThreadAllocations();
  for (int n = 0; n < 20; ++n) session->GetReport();
  EXPECT_EQ(test::ThreadAllocations() - before, 0u);
  // Confirms that the measured reports really went through to the sink.
  EXPECT_GT(counting.CallCount(), 0u);
}

}  // namespace
}  // namespace zyn
