/*
 * Tests TZYN_DemoSensorDevice and the TZYN_BaseSensorDevice machinery it shares with a scripted
 * subclass. GenerateData hands a report to DeliverReport, which queues it in a TSensorReportQueue.
 * GetReport then returns kSensorReportReady, kSensorNoReport or an error code with text, and
 * errors raised through SetError come out once. OpenConnection calls ConnectDevice and, on
 * success, starts a worker that calls GenerateData on the interval and sets the receive event;
 * CloseConnection stops it and calls DisconnectDevice. Single command bytes change the interval
 * index and channel count, and UpdateOptions(1) switches temperatures to Fahrenheit.
 */
#include "sensors/ZYN_SensorDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/LogUnit.h"
#include "device/core/QV_Header.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

using test::WaitUntil;

// Each device gets its own auto-reset event, so a wait on it sees only that device's reports.
std::shared_ptr<TQV_Event> OwnSensorEvent() {
  return std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto);
}

// A demo device driven by direct GenerateData calls, with a fixed random sequence.
struct DemoSensorFixture : testing::Test {
  // The fixed seed keeps the random part of every report the same from run to run.
  DemoSensorFixture() { Device.SetRandomSeed(4711); }

  // One synchronous measurement: no connection is opened, so no worker runs, and GetReport must
  // return the report GenerateData just queued.
  std::vector<double> NextReport() {
    Device.GenerateData();
    std::vector<double> values;
    std::string error;
    EXPECT_EQ(Device.GetReport(values, error), kSensorReportReady) << error;
    return values;
  }

  // Sends one raw command byte as a one-character string.
  int Command(unsigned char byte, std::string& error) {
    return Device.SendCommand(std::string(1, static_cast<char>(byte)), error);
  }

  TZYN_DemoSensorDevice Device{1, SystemClock(), OwnSensorEvent()};
};

TEST_F(DemoSensorFixture, ValuesStayInTheirRangesAndChannelTwoRamps) {
  double expectedRamp = 0.5;
  for (int n = 0; n < 100; ++n) {
    const std::vector<double> v = NextReport();
    // Six values by default: index 0 in [8, 9), index 1 a ramp, indices 2 and 4 in [21.5, 22.5),
    // indices 3 and 5 in [45.5, 50.5).
    ASSERT_EQ(v.size(), 6u);
    EXPECT_GE(v[0], 8.0);
    EXPECT_LT(v[0], 9.0);
    EXPECT_EQ(v[1], expectedRamp) << n;
    for (const int t : {2, 4}) {
      EXPECT_GE(v[t], 21.5);
      EXPECT_LT(v[t], 22.5);
    }
    for (const int h : {3, 5}) {
      EXPECT_GE(v[h], 45.5);
      EXPECT_LT(v[h], 50.5);
    }
    // The ramp steps 0.5, 1.0, ... 20.5 in 0.5 steps, then starts again at 0.5: 41 values per
    // cycle, so 100 reports cross the wrap twice.
    expectedRamp = expectedRamp == 20.5 ? 0.5 : expectedRamp + 0.5;
  }
}

TEST_F(DemoSensorFixture, FahrenheitConvertsOnlyTheTemperatures) {
  Device.UpdateOptions(1);
  const std::vector<double> v = NextReport();
  for (const int t : {2, 4}) {
    // The bounds are the Celsius range converted with F = C*1.8+32, i.e. [70.7, 72.5).
    EXPECT_GE(v[t], 21.5 * 1.8 + 32.0);
    EXPECT_LT(v[t], 22.5 * 1.8 + 32.0);
  }
  // The unit option leaves the ramp and humidity values unchanged.
  EXPECT_EQ(v[1], 0.5);
  EXPECT_LT(v[3], 50.5);
}

struct SensorCommandCase {
  std::string Bytes;
  int Result;
  std::string Error;
};

// Result 10 with "Unknown command " plus the uppercase hex of every byte marks a rejected command.
// An empty command gives no hex digits, and a two-byte command is rejected even when made of
// command-range bytes.
TEST_F(DemoSensorFixture, CommandTable) {
  const std::vector<SensorCommandCase> cases = {
      {"\x2E", 10, "Unknown command 2E"},
      {"\x2F", 10, "Unknown command 2F"},
      {"\x40", 10, "Unknown command 40"},
      {std::string(1, '\0'), 10, "Unknown command 00"},
      {"\x21\x22", 10, "Unknown command 2122"},
      {"", 10, "Unknown command "},
      {"\x2D", 0, ""},
      {"\x33", 0, ""},
  };
  for (const SensorCommandCase& c : cases) {
    std::string error;
    // PrintToString names the failing row, because raw bytes would be unreadable in the message.
    EXPECT_EQ(Device.SendCommand(c.Bytes, error), c.Result) << testing::PrintToString(c.Bytes);
    EXPECT_EQ(error, c.Error);
  }
}

TEST_F(DemoSensorFixture, IntervalCommandsSetTheIndexAndMarkTheHeader) {
  std::string error;
  for (int index = 0; index < 14; ++index) {
    // Byte 0x20+index selects entry index of kQV_MeasIntervalsMs for indices 0..13.
    ASSERT_EQ(Command(static_cast<unsigned char>(0x20 + index), error), 0);
    EXPECT_EQ(Device.IntervalIndex(), index);
    EXPECT_EQ(Device.GetInterval(), kQV_MeasIntervalsMs[static_cast<std::size_t>(index)]);
  }
  // TakeHeaderChanged returns the pending flag and clears it, so a second call gives false.
  EXPECT_TRUE(Device.TakeHeaderChanged());
  EXPECT_FALSE(Device.TakeHeaderChanged());
  ASSERT_EQ(Command(0x2D, error), 0);
  // 0x2D is index 13, which is already set, so no new change is flagged.
  EXPECT_FALSE(Device.TakeHeaderChanged()) << "the same interval again is no change";
}

TEST_F(DemoSensorFixture, ChannelCountCommandCutsTheReports) {
  std::string error;
  // 0x33 cuts reports to three values; each time 0x32 is followed by 0x30, 0x37 or 0x3F, reports
  // have all six again.
  ASSERT_EQ(Command(0x33, error), 0);
  EXPECT_EQ(NextReport().size(), 3u);
  for (const unsigned char all : {0x30, 0x37, 0x3F}) {
    ASSERT_EQ(Command(0x32, error), 0);
    ASSERT_EQ(Command(all, error), 0);
    EXPECT_EQ(NextReport().size(), 6u) << int{all};
  }
}

TEST_F(DemoSensorFixture, SetIntervalTakesOnlyTheFourteenValues) {
  for (const int ms : kQV_MeasIntervalsMs) {
    EXPECT_TRUE(Device.SetInterval(ms)) << ms;
    EXPECT_EQ(Device.GetInterval(), ms);
  }
  for (const int ms : {0, -1, 3, 999, 1001, 30000, 50000}) {
    EXPECT_FALSE(Device.SetInterval(ms)) << ms;
    // A rejected value leaves the interval at the last accepted one, 20000 ms, the final entry of
    // kQV_MeasIntervalsMs.
    EXPECT_EQ(Device.GetInterval(), 20000);
  }
}

TEST_F(DemoSensorFixture, SignalsAndChannels) {
  struct SignalCase {
    int Signal;
    std::string Name, Unit;
    double NullValue;
    int RangeDiff, RangeFaktor;
    std::string Channels;
  };
  // Each signal maps to two 1-based channels, namely the value indices above plus one: voltage 1,
  // 2; temperature 3, 5; humidity 4, 6. Signals 0 and 4 give empty names and default fields.
  const std::vector<SignalCase> celsius = {
      {1, "Temperature",
       "\xC2\xB0"
       "C",
       21.0, 1, 0, "3, 5"},
      {2, "Humidity", "%", 50.0, 2, -1, "4, 6"},
      {3, "Voltage", "V", 11.0, 2, -1, "1, 2"},
      {0, "", "", 0.0, 1, 0, ""},
      {4, "", "", 0.0, 1, 0, ""},
  };
  for (const SignalCase& c : celsius) {
    const TSensorSignalInfo info = Device.GetSignalInfo(c.Signal);
    EXPECT_EQ(info.SignalName, c.Name) << c.Signal;
    EXPECT_EQ(info.UnitName, c.Unit) << c.Signal;
    EXPECT_EQ(info.NullValue, c.NullValue) << c.Signal;
    EXPECT_EQ(info.RangeDiff, c.RangeDiff) << c.Signal;
    EXPECT_EQ(info.RangeFaktor, c.RangeFaktor) << c.Signal;
    EXPECT_EQ(Device.GetSignalChannels(c.Signal), c.Channels) << c.Signal;
  }
  // Channel numbers run from 1 to HighChannel; 0 and 7 are out of range and give empty strings.
  EXPECT_EQ(Device.HighChannel(), 6);
  EXPECT_EQ(Device.GetChannelSignalName(4), "Humidity");
  EXPECT_EQ(Device.GetChannelUnitName(1), "V");
  EXPECT_EQ(Device.GetChannelSignalName(7), "");
  EXPECT_EQ(Device.GetChannelUnitName(0), "");

  // Fahrenheit moves the temperature null value from 21 to 70 and changes its unit, while humidity
  // keeps 50.
  Device.UpdateOptions(1);
  EXPECT_EQ(Device.GetSignalInfo(1).NullValue, 70.0);
  EXPECT_EQ(Device.GetChannelUnitName(5),
            "\xC2\xB0"
            "F");
  EXPECT_EQ(Device.GetSignalInfo(2).NullValue, 50.0);
}

TEST_F(DemoSensorFixture, OverflowIsReportedOnceUntilTheReaderCaughtUp) {
  const int extra = 6;
  // With no reader, kCapacity+6 reports leave kCapacity stored and six lost.
  for (std::size_t n = 0; n < TSensorReportQueue::kCapacity + extra; ++n) Device.GenerateData();
  std::vector<double> values;
  std::string error;
  // The first GetReport after the overflow returns the loss as an error instead of a report and
  // leaves values empty.
  ASSERT_EQ(Device.GetReport(values, error), kSensorErrorReported);
  EXPECT_EQ(error, "Receive buffer overflow: 6 sensor reports lost");
  EXPECT_TRUE(values.empty());

  Device.GenerateData();  // still full: lost silently within the same overflow
  int reports = 0;
  while (Device.GetReport(values, error) == kSensorReportReady) ++reports;
  // All kCapacity kept reports still come out. The report lost just above adds no second error,
  // because this overflow was already reported.
  EXPECT_EQ(reports, static_cast<int>(TSensorReportQueue::kCapacity));

  // Once the queue has drained, a new overflow starts a fresh count, here two.
  for (std::size_t n = 0; n < TSensorReportQueue::kCapacity + 2; ++n) Device.GenerateData();
  ASSERT_EQ(Device.GetReport(values, error), kSensorErrorReported);
  EXPECT_EQ(error, "Receive buffer overflow: 2 sensor reports lost");
}

// A device whose measurement the test controls.
class ScriptedSensorDevice final : public TZYN_BaseSensorDevice {
 public:
  // The device uses the Snmp kind, six voltage channels and an empty second part of the layout.
  explicit ScriptedSensorDevice(std::shared_ptr<TQV_Event> event)
      : TZYN_BaseSensorDevice(TSensorDeviceKind::Snmp, 2,
                              TSensorDeviceLayout{std::vector<int>(6, kSensorSignalVoltage), {}},
                              SystemClock(), std::move(event)) {}
  // Closing here stops the worker before the members it touches, Values, Calls and Throw, are
  // destroyed.
  ~ScriptedSensorDevice() override { CloseConnection(); }

  // Counts every call and throws on demand to drive the worker's exception path; otherwise it
  // hands Values to the base class as one report.
  void GenerateData() override {
    Calls.fetch_add(1);
    if (Throw.load()) throw std::runtime_error("probe gone");
    DeliverReport(Values);
  }
  // Gives tests access to the protected SetError.
  void RaiseError(int code, std::string text) { SetError(code, std::move(text)); }

  std::vector<double> Values{1.5};
  std::atomic<int> Calls{0};
  std::atomic<bool> Throw{false};
  // Empty lets ConnectDevice succeed; otherwise it becomes the open error text.
  std::string RefuseWith;
  // Raised by DisconnectDevice; the tests read it only after CloseConnection or after the worker
  // has ended.
  int Disconnects = 0;

 protected:
  bool ConnectDevice(std::string_view, std::string& errorText) override {
    errorText = RefuseWith;
    return RefuseWith.empty();
  }
  void DisconnectDevice() override { ++Disconnects; }
};

TEST(SensorDeviceErrors, AreReportedOnceAndAFatalOneWins) {
  ScriptedSensorDevice device(OwnSensorEvent());
  std::vector<double> values;
  std::string error;
  device.RaiseError(kSensorErrorTimeout, "no answer");
  device.RaiseError(kSensorErrorRequestFailed, "later");
  // Of two pending non-fatal errors the first one raised is kept; once it has been returned,
  // GetReport has nothing left.
  EXPECT_EQ(device.GetReport(values, error), kSensorErrorTimeout);
  EXPECT_EQ(error, "no answer");
  EXPECT_EQ(device.GetReport(values, error), kSensorNoReport);

  device.RaiseError(kSensorErrorReported, "x");
  device.RaiseError(kSensorErrorFatal, "dead");
  device.RaiseError(kSensorErrorReadFailed, "y");
  // A fatal error replaces a pending one and is not replaced by a later non-fatal one.
  EXPECT_EQ(device.GetReport(values, error), kSensorErrorFatal);
  EXPECT_EQ(error, "dead");
}

TEST(SensorDeviceValues, BrokenReadingsBecomeNan) {
  ScriptedSensorDevice device(OwnSensorEvent());
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  device.Values = {inf, 1e15, -1e15, 1e14, nan, -inf};
  device.GenerateData();
  std::vector<double> values;
  std::string error;
  ASSERT_EQ(device.GetReport(values, error), kSensorReportReady);
  ASSERT_EQ(values.size(), 6u);
  // Infinities, NaN and magnitudes of 1e15 become NaN, while 1e14 passes unchanged, so the cut
  // lies between these two magnitudes.
  for (const std::size_t k : {0u, 1u, 2u, 4u, 5u}) EXPECT_TRUE(std::isnan(values[k])) << k;
  EXPECT_EQ(values[3], 1e14);
}

TEST(SensorDeviceOpen, ARefusedConnectionStartsNoWorker) {
  ScriptedSensorDevice device(OwnSensorEvent());
  device.RefuseWith = "No device at 10.1.1.1";
  std::string error;
  EXPECT_FALSE(device.OpenConnection("10.1.1.1", error));
  EXPECT_EQ(error, "No device at 10.1.1.1");
  EXPECT_FALSE(device.Connected());
  device.CloseConnection();
  // A refused open starts nothing, so CloseConnection has nothing to disconnect.
  EXPECT_EQ(device.Disconnects, 0);
}

TEST(SensorDeviceWorker, DeliversOnTheScheduleAndSignalsTheEvent) {
  auto event = OwnSensorEvent();
  TZYN_DemoSensorDevice device(3, SystemClock(), event);
  ASSERT_TRUE(device.SetInterval(5));
  std::string error;
  ASSERT_TRUE(device.OpenConnection("", error)) << error;
  // The worker sets the event when it stores a report; the wait is bounded at 10 s.
  EXPECT_TRUE(event->Wait(10000));
  std::vector<double> values;
  int reports = 0;
  // These reports come from the worker thread, not from direct GenerateData calls.
  ASSERT_TRUE(WaitUntil([&] {
    if (device.GetReport(values, error) == kSensorReportReady) ++reports;
    return reports >= 5;
  }));
  EXPECT_EQ(values.size(), 6u);
  device.CloseConnection();
  EXPECT_FALSE(device.Connected());
}

// A device at 20 s must not keep a new interval, a close or a reopen waiting for its tick.
TEST(SensorDeviceWorker, IntervalChangeAndCloseWakeTheWorker) {
  ScriptedSensorDevice device(OwnSensorEvent());
  ASSERT_TRUE(device.SetInterval(20000));
  std::string error;
  ASSERT_TRUE(device.OpenConnection("", error));
  // At 20 s the worker has not measured yet right after opening.
  EXPECT_EQ(device.Calls.load(), 0);
  // A shorter interval must wake the waiting worker; three calls within 5 s show it did not sit
  // out the 20 s wait.
  ASSERT_TRUE(device.SetInterval(1));
  EXPECT_TRUE(WaitUntil([&] { return device.Calls.load() >= 3; }, std::chrono::seconds(5)));

  ASSERT_TRUE(device.SetInterval(20000));
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    // Close must cut the 20 s wait short. Each close calls DisconnectDevice exactly once, and each
    // reopen starts a new worker.
    device.CloseConnection();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(device.Disconnects, round + 1);
    ASSERT_TRUE(device.OpenConnection("", error));
  }
}

TEST(SensorDeviceWorker, AnExceptionBecomesErrorTwelveAndClosesTheDevice) {
  ScriptedSensorDevice device(OwnSensorEvent());
  device.Throw = true;
  ASSERT_TRUE(device.SetInterval(1));
  std::string error;
  ASSERT_TRUE(device.OpenConnection("", error));
  std::vector<double> values;
  int result = kSensorNoReport;
  ASSERT_TRUE(WaitUntil([&] {
    result = device.GetReport(values, error);
    return result != kSensorNoReport;
  }));
  EXPECT_EQ(result, kSensorErrorFatal);
  // The worker turns an escaping exception into kSensorErrorFatal. Its text is ".Execute failed:
  // ", the exception type and the message, and the worker closes the device, calling
  // DisconnectDevice once.
  EXPECT_EQ(error, ".Execute failed: std::runtime_error: probe gone");
  EXPECT_FALSE(device.Connected());
  EXPECT_EQ(device.Disconnects, 1);
  // GenerateData is called no more after the throw.
  EXPECT_EQ(device.Calls.load(), 1) << "the worker ends after the exception";
}

// The report thread reads all the time while the main thread changes the interval, the channel
// count and the unit, and closes and reopens; ThreadSanitizer watches.
TEST(SensorDeviceWorker, ReaderKeepsReadingThroughChangesAndReopens) {
  TZYN_DemoSensorDevice device(4, SystemClock(), OwnSensorEvent());
  ASSERT_TRUE(device.SetInterval(5));
  std::string error;
  ASSERT_TRUE(device.OpenConnection("", error));
  std::atomic<int> reports{0};
  std::atomic<bool> badResult{false};
  // Polls GetReport without pause; any result other than ready or no-report counts as a failure,
  // so changes, closes and reopens must not surface errors to the reader.
  std::jthread reader([&](std::stop_token stop) {
    std::vector<double> values;
    std::string text;
    while (!stop.stop_requested()) {
      const int result = device.GetReport(values, text);
      if (result == kSensorReportReady) {
        reports.fetch_add(1);
      } else if (result != kSensorNoReport) {
        badResult = true;
      }
    }
  });
  for (int round = 0; round < 20; ++round) {
    std::string commandError;
    // Cycles through the bytes 0x30..0x37.
    device.SendCommand(std::string(1, static_cast<char>(0x30 + round % 8)), commandError);
    device.SetInterval(round % 2 == 0 ? 1 : 5);
    device.UpdateOptions(round % 2);
    (void)device.GetSignalInfo(kSensorSignalTemperature);
    // Every fifth round closes and reopens, four times in all.
    if (round % 5 == 4) {
      device.CloseConnection();
      ASSERT_TRUE(device.OpenConnection("", error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(WaitUntil([&] { return reports.load() > 0; }));
  reader.request_stop();
  reader.join();
  device.CloseConnection();
  EXPECT_FALSE(badResult.load());
}

TEST(SensorDeviceReportPath, AllocatesNothingPerReportWithLogsOff) {
  TZYN_DemoSensorDevice device(5, SystemClock(), OwnSensorEvent());
  device.SetRandomSeed(1);
  std::vector<double> values;
  values.reserve(TZYN_BaseSensorDevice::kMaxChannels);
  std::string error;
  // The first report is taken before the count starts, so one-time allocations on that first
  // report are not counted.
  device.GenerateData();
  device.GetReport(values, error);
  const std::size_t before = test::ThreadAllocations();
  for (int n = 0; n < 200; ++n) {
    device.GenerateData();
    ASSERT_EQ(device.GetReport(values, error), kSensorReportReady);
  }
  EXPECT_EQ(test::ThreadAllocations(), before);
}

TEST(SensorDeviceLog, ReportLogWritesEachValueInTwentySixCharacters) {
  test::TempFolder folder;
  TZYN_DemoSensorDevice device(9, SystemClock(), OwnSensorEvent());
  // The log goes to Sensor_<id>.txt in this folder, here Sensor_9.txt.
  device.SetOutputPath(folder.Path().string());
  device.SetDebugLog(true);
  device.SetReportLog(true);
  std::string error;
  // After command 0x32 the report log holds the ramp value 0.5 right-aligned in 26 characters: 23
  // spaces, then "0.5".
  ASSERT_EQ(device.SendCommand("\x32", error), 0);
  device.GenerateData();
  device.SetDebugLog(false);
  const std::string log = test::ReadFileBytes(folder.Path() / "Sensor_9.txt");
  EXPECT_NE(log.find("TZYN_DemoSensorDevice[9].Report:"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(23, ' ') + "0.5"), std::string::npos) << log;
}

}  // namespace
}  // namespace zyn
