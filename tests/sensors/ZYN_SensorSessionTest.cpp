/*
 * Tests the two sensor session classes over fake devices made by a TSensorDeviceFactory. A session
 * takes open parameters, rejects unparsable open strings, asks the factory for a device of the
 * parsed kind and opens it. GetReport then moves device reports and errors into the sensor data
 * store, the sampler sink and host messages of the form "msg <code> <severity> <text>". Interval
 * changes are sent as "sync RateIndex" events. Settings read before opening supply the interval,
 * the alarm and the ranges.
 */
#include "sensors/ZYN_SensorSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/App_Settings.h"
#include "logging/SamplerSink.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeSamplerSink.h"
#include "support/FakeSensorDevice.h"
#include "support/RecordingSessionHost.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

// A sensor session whose devices are fakes; `Device` is the one the last open made.
struct SensorSessionFixture : testing::Test {
  // Every kind gets a creator that builds a FakeSensorDevice on the fixture clock with the
  // context's id and event, arms NextOpenError, and stores the pointer in Device, so each new open
  // replaces it.
  SensorSessionFixture() {
    for (TSensorDeviceKind kind :
         {TSensorDeviceKind::Demo, TSensorDeviceKind::Snmp, TSensorDeviceKind::LabJack}) {
      Factory->SetCreator(kind, [this, kind](const TSensorDeviceContext& context) {
        auto device =
            std::make_unique<test::FakeSensorDevice>(kind, context.Id, Clock, context.ReceiveEvent);
        if (!NextOpenError.empty()) device->FailNextOpen(NextOpenError);
        Device = device.get();
        return device;
      });
    }
    // The host is also the sync target, so sync events and messages land in one recorded list.
    Env.Host = &Host;
    Env.Sync = &Host;
    Env.Sampler = &Sink;
    Env.SessionClock = &Clock;
    Env.LogDecimalSeparator = '.';
  }

  // kLabJackSessionType builds the second session class; any other value builds the plain sensor
  // session.
  std::shared_ptr<TSensorSessionItem> MakeSession(int type = kSensorSessionType) {
    if (type == kLabJackSessionType) return TLabJackSessionItem::Create(Env, Log.Id(), 0, Factory);
    return TSensorSessionItem::Create(Env, Log.Id(), 0, Factory);
  }

  std::shared_ptr<TSensorSessionItem> OpenSession(const std::string& openString,
                                                  int type = kSensorSessionType) {
    auto session = MakeSession(type);
    // OpenDevice returns "" on success, otherwise the error text.
    session->SetOpenParams(openString, ctNetwork, 0x00FF00, "");
    EXPECT_EQ(session->OpenDevice(), "");
    return session;
  }

  // Message events read "msg <number> <I|W|E> <text>".
  std::vector<std::string> Msgs() { return Host.EventsStartingWith("msg "); }

  test::FakeClock Clock;
  test::CapturingLogger Log{Clock};
  test::RecordingSessionHost Host;
  test::FakeSamplerSink Sink;
  // Shared with each session, so tests can swap creators after a session exists.
  std::shared_ptr<TSensorDeviceFactory> Factory = std::make_shared<TSensorDeviceFactory>();
  TSessionEnv Env;
  // Empty lets every open succeed.
  std::string NextOpenError;
  // Non-owning; the session owns the device, and the pointer dangles once the device is closed.
  test::FakeSensorDevice* Device = nullptr;
};

TEST_F(SensorSessionFixture, OpenAnnouncesTheIntervalAndCloseTellsTheEngine) {
  auto session = OpenSession("DemoSensor");
  EXPECT_TRUE(session->DeviceOpened());
  EXPECT_EQ(Device->OpenedAddresses(), std::vector<std::string>{""});
  // Opening sends one sync with interval index 9 and its 1000 ms.
  EXPECT_EQ(Host.EventsStartingWith("sync"), std::vector<std::string>{"sync RateIndex 9 1000"});

  session->CloseDevice(true);
  EXPECT_FALSE(session->DeviceOpened());
  // A demo device is announced as connected at once, and closing adds one Disconnect message.
  EXPECT_EQ(Msgs(),
            (std::vector<std::string>{"msg 71 I Connected to: DemoSensor", "msg 71 I Disconnect"}));
  // Closing tells the sampler sink exactly once that the source closed.
  EXPECT_EQ(Sink.Events(), std::vector<int>{evSourceClosed});
  // Channel names stay available after close and are formed from "Sensor_A" and the channel
  // number.
  EXPECT_EQ(session->ChannelName(TSamplerChannelKind::Real, 2), "Sensor_A2");
}

TEST_F(SensorSessionFixture, AnSnmpModuleIsConnectingUntilItsFirstReport) {
  auto session = OpenSession("TCW122B-CM: 127.0.0.1");
  EXPECT_EQ(Device->OpenedAddresses(), std::vector<std::string>{"127.0.0.1"});
  // An SNMP device is only "Connecting" until its first report. Then GetReport returns true and
  // message 71 "Connected" follows once; the second report adds no message.
  EXPECT_FALSE(session->GetReport()) << "no report yet";
  Device->Deliver({23.5, 24.0, 50.0});
  EXPECT_TRUE(session->GetReport());
  Device->Deliver({23.5, 24.0, 50.0});
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"msg 71 I Connecting to: TCW122B-CM: 127.0.0.1",
                                              "msg 71 I Connected to: TCW122B-CM: 127.0.0.1"}));
  EXPECT_EQ(session->SensorDM()->GetTextValues(), (std::vector<double>{23.5, 24.0, 50.0}));
  // Each report reaches the sink through one AddStrings call.
  ASSERT_EQ(Sink.CallsOf("AddStrings").size(), 2u);
  EXPECT_EQ(session->SensorChannelCount(), 3);
  EXPECT_EQ(session->SensorChannelInfo(3).Signal, Device->GetChannelSignalName(3));
  session->CloseDevice(true);
  // Channel info from the last reports survives close; a channel beyond the three reported ones
  // gives empty strings.
  EXPECT_EQ(session->SensorChannelInfo(1).Unit, "°C") << "kept while closed";
  EXPECT_EQ(session->SensorChannelInfo(4).Signal, "");
}

TEST_F(SensorSessionFixture, FailedOpensGiveMessage72AndTheirText) {
  struct Case {
    std::string OpenString;
    int Type;
    std::string DeviceError;
    std::string Expected;
  };
  // The first row fails inside the fake device and returns its text unchanged; the second fails
  // while parsing, before any device exists.
  const std::vector<Case> cases = {
      {"TCW122B-CM: 127.0.0.1", kSensorSessionType,
       "No device at 127.0.0.1 Please check SNMP support in the device",
       "No device at 127.0.0.1 Please check SNMP support in the device"},
      {"Thermometer 3", kSensorSessionType, "", "Unknown Device: Thermometer 3"},
  };
  for (const Case& c : cases) {
    Host.Clear();
    NextOpenError = c.DeviceError;
    auto session = MakeSession(c.Type);
    session->SetOpenParams(c.OpenString, ctNetwork, 0, "");
    EXPECT_EQ(session->OpenDevice(), c.Expected);
    EXPECT_FALSE(session->DeviceOpened());
    EXPECT_EQ(Msgs(), std::vector<std::string>{"msg 72 E " + c.Expected}) << c.OpenString;
  }

  Host.Clear();
  // A null creator for the kind makes OpenDevice return its "no devices available" text.
  Factory->SetCreator(TSensorDeviceKind::LabJack, nullptr);
  auto labJack = MakeSession(kLabJackSessionType);
  labJack->SetOpenParams("LabJack-T4: 470012345", ctNetwork, 0, "");
  EXPECT_EQ(labJack->OpenDevice(), "No LabJack devices available");
}

TEST_F(SensorSessionFixture, DeviceErrorsBecomeMessagesAndAFatalOneCloses) {
  auto session = OpenSession("TCW122B-CM: 10.1.1.1");
  Device->Deliver({1.0});
  session->GetReport();
  Host.Clear();

  Device->RaiseError(kSensorErrorTimeout, "No answer from 10.1.1.1 (request 4, no answer)");
  EXPECT_TRUE(session->GetReport());
  // GetReport still returns true on a lone time-out, without a message.
  EXPECT_TRUE(Msgs().empty()) << "a single time-out stays silent";

  Device->RaiseError(kSensorErrorReported, "Receive buffer overflow: 3 sensor reports lost");
  session->GetReport();
  Device->Deliver({2.0});
  session->GetReport();
  // kSensorErrorReported errors become message 21 E; after AnswersReturned, the next report
  // announces the connection again with message 71.
  Device->RaiseError(kSensorErrorReported, "No answer from 10.1.1.1 since 12:00:00");
  session->GetReport();
  Device->AnswersReturned();
  Device->Deliver({2.0});
  session->GetReport();
  // A fatal error gives message 72 and closes the device, followed by the Disconnect message; from
  // then on GetReport returns false.
  Device->RaiseError(kSensorErrorFatal, "Execute failed: boom");
  session->GetReport();
  EXPECT_FALSE(session->DeviceOpened());
  EXPECT_FALSE(session->GetReport());
  EXPECT_EQ(Msgs(),
            (std::vector<std::string>{"msg 21 E Receive buffer overflow: 3 sensor reports lost",
                                      "msg 21 E No answer from 10.1.1.1 since 12:00:00",
                                      "msg 71 I Connected to: TCW122B-CM: 10.1.1.1",
                                      "msg 72 E Execute failed: boom", "msg 71 I Disconnect"}));
}

TEST_F(SensorSessionFixture, CommandsAndIntervalChanges) {
  auto session = OpenSession("DemoSensor");
  Host.Clear();
  // Message 75 echoes the command's label. After the next report is read, the interval reads 5000
  // ms, message 13 names it, and the sync carries index 11.
  session->SetCommand("\x2B", "Interval 5s");
  Device->Deliver({1.0});
  session->GetReport();
  EXPECT_EQ(session->GetIntervalMs(), 5000);
  EXPECT_EQ(session->IntervalText(), "5s");
  // The plain session refuses intervals below 100 ms with message 76 naming its range; unknown
  // bytes give the device's "Unknown command" text.
  session->SetCommand("\x25", "Interval 50ms");
  session->SetCommand("\x2E", "Bad");
  session->SetCommand("\x2A\x2A", "Two");
  EXPECT_EQ(Msgs(), (std::vector<std::string>{
                        "msg 75 I Cmd Interval 5s",
                        "msg 13 I Interval setting changed to 5s",
                        "msg 76 E Command Interval 50ms ignored: interval outside 100ms .. 20s",
                        "msg 76 E Unknown command 2E",
                        "msg 76 E Unknown command 2A2A",
                    }));
  EXPECT_EQ(Host.EventsStartingWith("sync").front(), "sync RateIndex 11 5000");
  EXPECT_EQ(Device->IntervalIndex(), 11);

  session->CloseDevice(true);
  Host.Clear();
  // Without an open device every command is refused with "ignored: no device".
  session->SetCommand("\x29", "Interval 1s");
  EXPECT_EQ(Msgs(), std::vector<std::string>{"msg 76 E Command Interval 1s ignored: no device"});

  auto labJack = OpenSession("LabJack-T4: DemoSensor", kLabJackSessionType);
  EXPECT_EQ(Device->OpenedAddresses(), std::vector<std::string>{"DemoSensor"});
  Host.Clear();
  // The type-2 session accepts 5 ms, which the plain session refuses.
  labJack->SetCommand("\x22", "Interval 5ms");
  EXPECT_EQ(Msgs(), std::vector<std::string>{"msg 75 I Cmd Interval 5ms"});
}

TEST_F(SensorSessionFixture, AStoredIntervalOutsideTheRangeIsClampedAtOpen) {
  struct Case {
    int Type;
    int StoredMs;
    int OpenedMs;
  };
  // A stored interval below the session's minimum is raised to it: 50 becomes 100 for the plain
  // session and 1 becomes 5 for the other. Values inside the range are kept.
  for (const Case& c : {Case{kSensorSessionType, 50, 100}, Case{kLabJackSessionType, 5, 5},
                        Case{kLabJackSessionType, 1, 5}, Case{kSensorSessionType, 20000, 20000}}) {
    TAppSettings settings;
    settings.SetValue("Session_0_Interval", c.StoredMs);
    auto session = MakeSession(c.Type);
    session->ReadSettings(settings, "Session_0_");
    session->SetOpenParams(c.Type == kSensorSessionType ? "DemoSensor" : "LabJack-T4: 1", ctNetwork,
                           0, "");
    ASSERT_EQ(session->OpenDevice(), "");
    EXPECT_EQ(session->GetIntervalMs(), c.OpenedMs) << c.StoredMs;
    EXPECT_EQ(Device->GetInterval(), c.OpenedMs) << c.StoredMs;
    // The interval menu offers the session's range only.
    EXPECT_EQ(session->RangeInterval().minI, c.Type == kSensorSessionType ? 6 : 2);
    EXPECT_EQ(session->RangeInterval().maxI, 13);
  }
}

TEST_F(SensorSessionFixture, ReportValuesAreLoggedOnlyWithReportLogging) {
  auto session = OpenSession("DemoSensor");
  // The first flag turns report logging on; only then are values logged, with two decimals and
  // joined by ", ".
  session->DebugFlags(false, false);
  Device->Deliver({1.0, 2.5});
  session->GetReport();
  EXPECT_FALSE(Log.HasLineStartingWith(session->DbgTag() + ".ReportAuswerten: "));
  session->DebugFlags(true, false);
  Device->Deliver({1.0, 2.5});
  session->GetReport();
  EXPECT_TRUE(Log.HasLine(session->DbgTag() + ".ReportAuswerten: 1.00, 2.50"));
}

TEST_F(SensorSessionFixture, AViolatedRangeWarnsWith42) {
  auto session = OpenSession("DemoSensor");
  // Alarm repeat count 1 and ranges 10..30 on channels 1 and 2; only channel 1, at 35, is outside,
  // so one message 42 shows the value with two decimals.
  session->SetSensorAlarm({1, 0, true});
  session->SetRangeInfo(1, {10.0, 30.0, true});
  session->SetRangeInfo(2, {10.0, 30.0, true});
  Host.Clear();
  Device->Deliver({35.0, 20.0});
  session->GetReport();
  EXPECT_EQ(Msgs(), std::vector<std::string>{"msg 42 W Sensor warning on channel 1: 35.00"});
}

// Keeps only the alarm and range lines, so two saves can be compared on the keys under test.
std::vector<std::string> SensorKeyLines(const TAppSettings& settings) {
  std::vector<std::string> lines;
  for (const std::string& line : settings.Lines()) {
    if (line.find("_Alarm=") != std::string::npos ||
        line.find("_RangeInfo_") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST_F(SensorSessionFixture, SettingsRoundTripAndRangesOfANeverOpenedSession) {
  TAppSettings settings;
  settings.SetValue("Session_0_Alarm", std::string("3, 7, True"));
  settings.SetValue("Session_0_RangeInfo_2", std::string("-5.5, 40, True"));
  // The range for channel 9 is kept and saved back although the session never opened, so no
  // channel count limits it.
  settings.SetValue("Session_0_RangeInfo_9", std::string("1, 2, False"));
  auto session = MakeSession();
  session->ReadSettings(settings, "Session_0_");
  EXPECT_EQ(session->GetSensorAlarm().RepeatCount, 3);
  EXPECT_DOUBLE_EQ(session->GetRangeInfo(2).Minimum, -5.5);

  TAppSettings first;
  session->SaveSettings(first, "Session_0_");
  EXPECT_EQ(first.FindValue("Session_0_RangeInfo_2"), "-5.5, 40, True");
  EXPECT_EQ(first.FindValue("Session_0_RangeInfo_9"), "1, 2, False");
  // A save also writes SessionType, 1 for the plain session.
  EXPECT_EQ(first.FindValue("Session_0_SessionType"), "1");

  const std::vector<std::string> firstLines = first.Lines();
  // Saving into the same settings again must overwrite the keys, not add lines.
  session->SaveSettings(first, "Session_0_");
  EXPECT_EQ(first.Lines(), firstLines) << "a second save writes the same";

  auto reread = MakeSession();
  reread->ReadSettings(first, "Session_0_");
  TAppSettings second;
  reread->SaveSettings(second, "Session_0_");
  EXPECT_EQ(SensorKeyLines(second), SensorKeyLines(first));
}

// The report thread reads while the main thread changes the interval and ranges, closes and
// reopens: nothing hangs, and every report of an open device reaches the store.
TEST_F(SensorSessionFixture, TheReportThreadRunsWhileTheSessionIsReopened) {
  // Session index 1 of the type-2 class, opened on the demo address each round.
  auto session = TLabJackSessionItem::Create(Env, Log.Id(), 1, Factory);
  session->SetOpenParams("LabJack-T4: DemoSensor", ctNetwork, 0, "");
  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  std::thread reportThread([&] {
    while (!stop.load()) {
      if (session->GetReport()) {
        reports.fetch_add(1);
      } else {
        // Pauses briefly when no report is waiting.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(session->OpenDevice(), "");
    // The round waits until the count grows by at least three, i.e. all three queued reports reach
    // the reader before the close.
    Device->QueueReport({1.0, 2.0, 3.0});
    // Cycles through the bytes 0x22..0x24.
    session->SetCommand(std::string(1, static_cast<char>(0x22 + round % 3)), "Interval");
    session->SetRangeInfo(1, {0.0, static_cast<double>(round), true});
    const int before = reports.load();
    EXPECT_TRUE(test::WaitUntil([&] { return reports.load() > before + 2; }));
    session->CloseDevice(true);
  }
  stop.store(true);
  reportThread.join();
  EXPECT_FALSE(session->DeviceOpened());
  // Each round's close produces exactly one Disconnect message.
  EXPECT_EQ(Host.EventsStartingWith("msg 71 I Disconnect").size(), 10u);
}

TEST_F(SensorSessionFixture, TheDemoOfTheDefaultFactoryFillsTheStore) {
  // A null factory makes the session use its default factory, whose demo device delivers reports
  // without a fake.
  auto session = TSensorSessionItem::Create(Env, Log.Id(), 2, nullptr);
  session->SetOpenParams("DemoSensor", ctDemoNone, 0, "");
  ASSERT_EQ(session->OpenDevice(), "");
  // Selects the 100 ms interval, so the store fills quickly.
  session->SetCommand("\x26", "Interval 100ms");
  EXPECT_TRUE(test::WaitUntil([&] {
    session->GetReport();
    return session->SensorDM()->GetTextValues().size() == 6;
  }));
  session->CloseDevice(true);
  // The channel count stays six after close.
  EXPECT_EQ(session->SensorChannelCount(), 6);
}

}  // namespace
}  // namespace zyn
