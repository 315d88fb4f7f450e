#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_Commands.h"
#include "device/core/QV_CommonTypes.h"

namespace zyn {

class TQV_SimulDevice;

// The simulated signal of one channel: measurement values are Base plus Gaussian noise of
// StdDev, GTV values GTVBase plus noise of GTVStdDev.
struct TQV_SimulChannelConfig {
  double Base = 10'000'000.0;
  double StdDev = 0.001;
  double GTVBase = 3'300'000.0;
  double GTVStdDev = 10'000.15;
};

// Uniform numbers in [0, 1) for the simulated noise.
using TQV_UniformSource = std::function<double()>;

// The schedule of a simulated counter: which record is due at each tick, and the interval and
// mode changes that wait for the next interval boundary. Every member except the pacing loop
// runs under the owner's state lock; the owner is the only caller.
class TQV_SimulThread {
 public:
  static constexpr std::uint8_t kNoChange = 255;
  static constexpr std::int32_t kTimestampMs = 100;

  TQV_SimulThread(TQV_SimulDevice& owner, const Clock& clock);
  // Stops and joins the pacing loop.
  ~TQV_SimulThread();
  TQV_SimulThread(const TQV_SimulThread&) = delete;
  TQV_SimulThread& operator=(const TQV_SimulThread&) = delete;

  // Starts the loop that calls the owner's step on the real schedule, the first time after
  // the current wait.
  void Start();

  std::int32_t Interval() const { return FInterval; }
  std::uint8_t Mode() const { return FMode; }
  std::uint8_t Rate() const { return FRate; }
  // Interval index 0..13. A changed interval waits for a boundary of the new interval; the
  // first setting takes effect at once.
  void SetRate(std::uint8_t index);
  // Takes effect at the next boundary of the interval, answered by a header-change record.
  void SetMode(std::uint8_t mode);
  // The pause before the next tick: the interval, at most one timestamp period.
  std::uint32_t NextWaitMs() const { return FnextWaitMs; }

  // Writes what is due at one tick.
  void Step();

 private:
  bool IsFast() const { return FDataPerTimestamp > 0; }
  void FastStep();
  void SlowStep();
  bool SwitchDue() const;
  void PerformSwitch(bool measurementWritten);
  void Run(std::stop_token stop, std::uint32_t firstWaitMs);

  TQV_SimulDevice& FOwner;
  const Clock& FClock;
  std::jthread FWorker;

  std::uint8_t FMode = 0;
  std::uint8_t FRate = 0;
  std::int32_t FInterval = 0;
  std::int32_t FDataPerTimestamp = 0;
  std::int32_t FTimestampPerData = 0;
  bool FDo7020 = false;
  std::uint8_t FnewMode = kNoChange;
  std::uint8_t FnewRate = kNoChange;
  std::int32_t FnewInterval = 0;
  std::int32_t FnewDataPerTimestamp = -1;
  std::int32_t FnewTimestampPerData = -1;
  std::int32_t FDataCounter = 0;
  std::int32_t FTimestampCounter = 0;
  std::uint32_t FnextWaitMs = kTimestampMs;
};

// A counter without hardware: accepts the counter's commands and writes a report stream of
// measurements with Gaussian noise, tenth-second timestamps and the answers to requests into
// its receive buffer. The stream is produced tick by tick by `Step`; while the port is open a
// thread calls it on the real schedule, unless manual stepping was chosen.
class TQV_SimulDevice final : public TQV_BaseDevice {
 public:
  static constexpr std::size_t kFRAMSize = 640;
  static constexpr std::size_t kFRAMBlockSize = 128;
  static constexpr int kWBRBlockCount = 4;
  static constexpr int kDefaultChannelCount = 4;
  static constexpr std::uint8_t kStartRate = 9;

  // Takes the next process-wide serial number (the first simulator gets 1). The clock must
  // outlive the device.
  TQV_SimulDevice(int aLogId, int aMultiId, std::shared_ptr<TQV_Event> aReceiveEvent = nullptr,
                  bool aDoResetEvent = true, const Clock& clock = SystemClock());
  // Stops the thread.
  ~TQV_SimulDevice() override;

  // While closed: QV_DeviceNotConnected "SimulDevice closed".
  void CheckDeviceClosed() override;
  bool ClosePort() override;
  // Clears phases, counts and time; starts at interval index 9, mode 0.
  bool OpenPort(std::string& ErrorMsg) override;
  // One command, checked by the command interpreter; false with the error set when refused.
  bool DeviceWrite(std::string_view Data) override;

  // Channel k = 1..24; false (and a log line) for any other k. A changed base restarts the
  // channel's phase; a changed deviation alone puts the phase back on its noise-free value.
  bool ConfigChannel(int k, double base, double stdDev);

  // Process-wide options, set through the programming interface.
  static void SetDigitalInputOption(bool on);
  static bool DigitalInputOption();
  // Also switches the version text to the GTV form.
  static void SetGTVOption(bool on);
  static bool GTVOption();

  // Replaces the noise's uniform numbers; an empty source restores the built-in generator.
  void SetUniformSource(TQV_UniformSource source);
  // Restarts the built-in generator from `seed` and makes it the source again.
  void SeedNoise(std::uint64_t seed);

  // Taken only while closed: OpenPort then starts no thread and the caller drives the stream.
  void SetManualStepping(bool on);
  // One tick of the stream; the wait before the next tick in ms, 0 while closed.
  std::uint32_t Step();

  // Tenths of a second since the port was opened.
  std::uint32_t TimeStamp() const;
  int ChannelCount() const;

 private:
  friend class TQV_SimulThread;
  using Lock = std::lock_guard<std::mutex>;

  // Called by the schedule, under FStateLock.
  void WriteTimeStamp();
  void WriteMeasurement(std::uint8_t rate, std::uint8_t mode, std::int32_t interval);
  void Write7020(std::uint8_t rate, std::uint8_t mode);

  void PrepareTemplates();
  void PrepareValueTemplates();
  void AppendAnswers();
  void AppendVersion();
  void AppendFRAMRecord(std::string& record, std::size_t offset);
  void AppendWBRAnswer();
  void AppendDigitalInputs();
  void AppendGTV();
  void FillMeasurementValues(std::uint8_t mode, std::int32_t interval);
  void FlushOutput();
  void ClearPhases();

  bool ApplyCommand(std::string_view Data);
  bool WriteFRAM(std::string_view Data);
  void SetChannelCount(int count);
  bool Refuse(TQV_Result code, std::string_view message);

  double Uniform();
  double Noise(double deviation);

  int StreamLogId() const { return LogId() < 0 ? -1 : LogId() + 1; }

  // Serialises OpenPort and ClosePort.
  std::mutex FPortLock;
  // Guards everything below; the schedule runs under it.
  mutable std::mutex FStateLock;
  TQV_CommandInterpreter FCommands;
  std::array<TQV_SimulChannelConfig, kMaxChannels> FConfig{};
  std::array<double, kMaxChannels> FPhaseValues{};
  std::array<std::int64_t, kMaxChannels> FPhaseCount{};
  std::unique_ptr<TQV_SimulThread> FThread;
  bool FManualStepping = false;
  int FChannelCount = kDefaultChannelCount;
  std::uint8_t FScrambler = 0;
  std::uint32_t FFDIValue = 0xFFFFFFFF;
  std::uint32_t FFDICount = 0;
  bool F7901ReportNeeded = false;
  std::uint16_t F7902ReportNeeded = 0;
  std::uint32_t FTimeStamp = 0;

  std::string FReport;
  std::string FReportGTV;
  std::string FFDIReport;
  std::string FVersionReport;
  std::string FReSyncReport;
  std::string F7020Report;
  std::string F7901Report;
  std::string F7902Report;
  std::string F7016Report;
  // What one tick writes, reused from tick to tick.
  std::string FOutput;

  std::mt19937_64 FGenerator;
  TQV_UniformSource FUniformSource;
};

}  // namespace zyn
