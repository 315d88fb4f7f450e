#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "sensors/SensorOpenString.h"
#include "sensors/SensorReportQueue.h"

namespace zyn {

// The signals a sensor channel measures.
inline constexpr int kSensorSignalTemperature = 1;
inline constexpr int kSensorSignalHumidity = 2;
inline constexpr int kSensorSignalVoltage = 3;

// What GetReport gives: a report, nothing yet, or one of the device's error codes.
inline constexpr int kSensorReportReady = 0;
inline constexpr int kSensorNoReport = -1;
inline constexpr int kSensorErrorReadFailed = 3;
inline constexpr int kSensorErrorCommand = 10;
inline constexpr int kSensorErrorFatal = 12;
// Shown as it is (error 21): a receive buffer overflow, a module that stopped answering.
inline constexpr int kSensorErrorReported = 21;
inline constexpr int kSensorErrorTimeout = 36;
inline constexpr int kSensorErrorRequestFailed = 38;

// How a signal is shown: its name, its unit and the default centre and scale of a graph
// (the scale is RangeDiff x 10^RangeFaktor).
struct TSensorSignalInfo {
  std::string SignalName;
  std::string UnitName;
  double NullValue = 0.0;
  int RangeDiff = 1;
  int RangeFaktor = 0;
};

// The graph defaults of one signal on one kind of device; temperatures have a centre per unit.
struct TSensorSignalScale {
  double NullValue = 0.0;
  double NullValueFahrenheit = 0.0;
  int RangeDiff = 1;
  int RangeFaktor = 0;
};

// The channels of a kind of device: the signal of channels 1..n and the scales of signals 1..3.
struct TSensorDeviceLayout {
  std::vector<int> ChannelSignals;
  std::array<TSensorSignalScale, 3> Scales{};
};

// A sensor device: a worker thread calls GenerateData once per interval, which measures and
// hands one report to DeliverReport; the report thread takes the reports with GetReport and
// never waits for device I/O. Errors of the worker surface once through GetReport.
//
// A derived class must call CloseConnection in its own destructor, so that the worker has
// stopped before the object that GenerateData uses goes away.
class TZYN_BaseSensorDevice {
 public:
  static constexpr int kMaxChannels = 24;
  static constexpr int kSignalTypeCount = 3;
  // The interval before one is set.
  static constexpr int kDefaultIntervalIndex = 9;

  TZYN_BaseSensorDevice(TSensorDeviceKind kind, int id, TSensorDeviceLayout layout,
                        const Clock& clock = SystemClock(),
                        std::shared_ptr<TQV_Event> receiveEvent = NamedEvent("BaseReceiveEvent"));
  virtual ~TZYN_BaseSensorDevice();
  TZYN_BaseSensorDevice(const TZYN_BaseSensorDevice&) = delete;
  TZYN_BaseSensorDevice& operator=(const TZYN_BaseSensorDevice&) = delete;

  TSensorDeviceKind DevType() const { return FDevType; }
  const std::string& DbgTag() const { return FDbgTag; }
  int LogId() const { return FLogId; }

  // `address` is the open string without its device prefix. True on success with `errorText`
  // empty; a device already open is closed first.
  bool OpenConnection(std::string_view address, std::string& errorText);
  // Stops and joins the worker, then lets the device close its connection.
  void CloseConnection();
  bool Connected() const { return FConnected.load(); }

  // For the report thread only. kSensorReportReady with `values` filled, kSensorNoReport, or an
  // error code with its text in `errorText`. Error 12 closes the device.
  int GetReport(std::vector<double>& values, std::string& errorText);

  // One command byte: 0x20 + index 0..13 sets the interval, 0x30 + n the delivered channel
  // count (0 or more than the device has = all). 0, or 10 with the reason in `errorText`.
  int SendCommand(std::string_view command, std::string& errorText);

  // Only the 14 interval values in ms are taken; false for any other.
  bool SetInterval(int ms);
  int GetInterval() const;
  int IntervalIndex() const { return FRate.load(); }
  // True once after the interval changed.
  bool TakeHeaderChanged() { return FHeaderChanged.exchange(false); }

  // The user's temperature unit: 0 Celsius, anything else Fahrenheit.
  void UpdateOptions(int tempUnit);
  bool Fahrenheit() const { return FTempUnit.load() != 0; }

  int HighChannel() const { return static_cast<int>(FLayout.ChannelSignals.size()); }
  // The channels each report holds.
  int ChannelCount() const;
  int SignalTypeCount() const { return kSignalTypeCount; }

  // Signals 1..3; channels 1..HighChannel(). Anything else gives empty texts and 0.
  std::string GetSignalName(int signal) const;
  TSensorSignalInfo GetSignalInfo(int signal) const;
  int GetChannelSignal(int channel) const;
  std::string GetChannelSignalName(int channel) const;
  std::string GetChannelUnitName(int channel) const;
  // The channels of a signal as "1, 3".
  std::string GetSignalChannels(int signal) const;

  // The debug root folder; the debug log is "Sensor_" + id + ".txt" in it.
  void SetOutputPath(std::string path);
  void SetDebugLog(bool on);
  void SetLowLevelLog(bool on) { FLowLevelLog.store(on); }
  void SetReportLog(bool on) { FReportLog.store(on); }

  // One interval's measurement; the worker calls it, tests may call it directly.
  virtual void GenerateData() = 0;
  // True once when a module that stopped answering (error 21) answers again.
  virtual bool TakeAnswersReturned() { return false; }

 protected:
  // Hooks for devices with a connection, called before the worker starts and after it stopped.
  virtual bool ConnectDevice(std::string_view address, std::string& errorText);
  virtual void DisconnectDevice();
  // Ends device I/O in progress; called before the worker is joined, so that closing never
  // waits for a silent module.
  virtual void InterruptDevice() {}

  // Hands one measurement (channels 1..n) to the receive buffer, cut to the delivered count.
  // Infinite values and magnitudes of 1e15 or more become NaN (logged once per connection).
  void DeliverReport(std::span<const double> values);
  // A pending error 12 is never replaced; other errors wait until GetReport reports them.
  void SetError(int code, std::string text);
  bool LowLevelLog() const { return FLowLevelLog.load(); }
  // Writes a line with the debug tag when the device's log is on.
  void LogLine(std::string_view text) const;
  const Clock& TheClock() const { return FClock; }

 private:
  void CloseWhileLocked();
  void EndOverflow();
  void ReplaceBadSensorValues(std::span<double> values);
  void RunWorker(std::stop_token stop);
  bool RunOneInterval();
  void RestartSchedule();
  void SetIntervalIndex(int index);
  void LogReport(std::span<const double> values) const;
  int TakeError(std::string& errorText);
  bool TakeOverflow(std::string& errorText);

  const TSensorDeviceKind FDevType;
  const int FId;
  const TSensorDeviceLayout FLayout;
  const Clock& FClock;
  const int FLogId;
  const std::string FDbgTag;
  std::string FOutputPath;

  std::atomic<int> FRate{kDefaultIntervalIndex};
  std::atomic<bool> FHeaderChanged{false};
  std::atomic<int> FChannelCount{0};
  std::atomic<int> FTempUnit{0};
  std::atomic<bool> FLowLevelLog{false};
  std::atomic<bool> FReportLog{false};
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FBadValueLogged{false};
  // The report being delivered; only the worker writes it.
  std::array<double, kMaxChannels> FDeliverBuffer{};

  mutable std::mutex FErrorLock;
  int FErrorCode = 0;
  std::string FErrorMessage;

  TSensorReportQueue FReceiveBuffer;
  // Lost reports already reported; an overflow is reported once until the buffer ran empty.
  // Both under FErrorLock.
  std::uint64_t FLostReported = 0;
  bool FOverflowReported = false;

  std::mutex FScheduleLock;
  std::condition_variable_any FScheduleWake;
  std::uint64_t FScheduleVersion = 0;
  std::mutex FOpenCloseLock;
  std::jthread FThread;
};

// A device without hardware: channels 1 and 2 voltage, 3 and 5 temperature, 4 and 6 humidity.
class TZYN_DemoSensorDevice final : public TZYN_BaseSensorDevice {
 public:
  explicit TZYN_DemoSensorDevice(
      int id, const Clock& clock = SystemClock(),
      std::shared_ptr<TQV_Event> receiveEvent = NamedEvent("BaseReceiveEvent"));
  ~TZYN_DemoSensorDevice() override;

  void SetRandomSeed(std::uint32_t seed) { FRandom.seed(seed); }
  void GenerateData() override;

 private:
  double Temperature(double celsius) const;

  std::mt19937 FRandom{std::random_device{}()};
  std::uniform_real_distribution<double> FUnit{0.0, 1.0};
  double FRamp = 0.0;
  std::array<double, 6> FValues{};
};

}  // namespace zyn
