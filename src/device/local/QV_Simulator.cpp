/*
 * Produces a simulated counter's record stream in the receive buffer and answers the commands
 * written to it. OpenPort creates a TQV_SimulThread and sets the start rate; the worker (or a
 * caller, with manual stepping) calls Step, which under the state lock runs one fast or slow
 * thread step. That step calls back into WriteTimeStamp, WriteMeasurement and Write7020, which
 * append records to FOutput, and FlushOutput then writes FOutput to the receive buffer in one
 * piece. Commands that change the interval or mode are held in the thread until a boundary where
 * they take effect together with a 7020 record. The FRAM image, the serial counter and both
 * options are shared by every simulator in the process.
 */
#include "device/local/QV_Simulator.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <utility>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "device/core/QV_Header.h"
#include "device/core/QV_ReportCodes.h"

namespace zyn {

namespace {

// Record layout of the simulated stream: a 4-byte id, the code big-endian, a count byte.
constexpr std::size_t kRecordHeaderSize = 7;
// Each record starts with three 0xFB bytes; the fourth byte tells a measurement (0xFB) from a
// message (0xFC).
constexpr std::uint8_t kIdByte = 0xFB;
constexpr std::uint8_t kMeasurementIdLast = 0xFB;
constexpr std::uint8_t kMessageIdLast = 0xFC;
constexpr std::size_t kCodeHigh = 4;
constexpr std::size_t kCodeLow = 5;
constexpr std::uint16_t kCodeDigitalInputs = 0x7100;

constexpr std::string_view kVersionText = "VERSION Simulator: 5.0 240826";
constexpr std::string_view kVersionTextGTV = "VERSION Simulator GTV: 5.0 240826";
constexpr std::string_view kReSyncText = "Measurement re-synchronized";
constexpr std::string_view kClosedText = "SimulDevice closed";
constexpr std::string_view kModeRawDataText = "Unsupported command mode raw data";
constexpr std::string_view kUnsupportedText = "Unsupported command ";

// A mode command with this value is refused and leaves the current mode as it is.
constexpr std::uint8_t kModeRawData = 6;
// Together with kGTVAtTenth, a GTV record follows timestamps 5, 15, 25 and so on.
constexpr std::uint32_t kGTVEveryTenths = 10;
constexpr std::uint32_t kGTVAtTenth = 5;
// A uniform source that never gives a point inside the unit circle must not hang the stream.
constexpr int kMaxNoiseDraws = 64;
// After a stall the stream goes on from now instead of catching up in a burst.
constexpr std::int64_t kMaxLagMs = 1000;

// One FRAM image for all simulator devices, with its own lock because several device threads may
// read and write it.
struct SimulatedFRAM {
  std::mutex Lock;
  std::array<std::uint8_t, TQV_SimulDevice::kFRAMSize> Bytes{};
};

// A function-local static, so the image is zero-filled and built on first use.
SimulatedFRAM& FRAM() {
  static SimulatedFRAM fram;
  return fram;
}

// Process-wide: each new device takes the next serial number, starting at 1, and the options apply
// to every simulator.
std::atomic<std::uint32_t> gSerialNumbers{0};
std::atomic<bool> gDigitalInputOption{false};
std::atomic<bool> gGTVOption{false};

// The content starts zeroed; the count byte holds the content size and keeps only its low 8 bits.
std::string RecordTemplate(std::uint8_t idLast, std::uint16_t code, std::size_t contentSize) {
  std::string record(kRecordHeaderSize + contentSize, '\0');
  record[0] = record[1] = record[2] = static_cast<char>(kIdByte);
  record[3] = static_cast<char>(idLast);
  record[kCodeHigh] = static_cast<char>(code >> 8);
  record[kCodeLow] = static_cast<char>(code & 0xFF);
  record[6] = static_cast<char>(contentSize);
  return record;
}

std::string MessageTemplate(std::uint16_t code, std::string_view content) {
  std::string record = RecordTemplate(kMessageIdLast, code, content.size());
  record.replace(kRecordHeaderSize, content.size(), content);
  return record;
}

// The value is copied in native byte order into the index-th 8-byte slot after the header.
void PutDouble(std::string& record, std::size_t index, double value) {
  std::memcpy(record.data() + kRecordHeaderSize + index * sizeof(double), &value, sizeof(double));
}

char HeaderByte(int value) {
  return static_cast<char>(value & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQV_SimulThread

TQV_SimulThread::TQV_SimulThread(TQV_SimulDevice& owner, const Clock& clock)
    : FOwner(owner), FClock(clock) {}

// request_stop wakes the worker's wait_for, which takes the stop token, so the join does not wait
// out a whole deadline.
TQV_SimulThread::~TQV_SimulThread() {
  if (!FWorker.joinable()) return;
  FWorker.request_stop();
  FWorker.join();
}

// The first wait is read here, after SetRate, so the first step comes one interval or timestamp
// period after Start.
void TQV_SimulThread::Start() {
  const std::uint32_t firstWaitMs = FnextWaitMs;
  FWorker = std::jthread([this, firstWaitMs](std::stop_token stop) {
    try {
      Run(stop, firstWaitMs);
    } catch (const std::exception& error) {
      LoggerException(FOwner.LogId(), "TQV_SimulThread.Execute failed", error);
    }
  });
}

void TQV_SimulThread::Run(std::stop_token stop, std::uint32_t firstWaitMs) {
  std::mutex waitLock;
  std::condition_variable_any wake;
  // Deadlines are built by adding each step's wait to the previous deadline rather than to now, so
  // the time a step takes does not add drift.
  std::int64_t deadline = FClock.MonotonicMs() + firstWaitMs;
  while (!stop.stop_requested()) {
    const std::int64_t now = FClock.MonotonicMs();
    if (now < deadline) {
      std::unique_lock lock(waitLock);
      // The predicate never holds, so the wait ends only when the time runs out or a stop is
      // requested; the loop then checks both again.
      wake.wait_for(lock, stop, std::chrono::milliseconds(deadline - now), [] { return false; });
      continue;
    }
    const std::uint32_t waitMs = FOwner.Step();
    // The device returns 0 once its thread object is gone, which ends the loop even when no stop
    // was requested.
    if (waitMs == 0) return;
    deadline += waitMs;
    // Uses the time taken before the step. Example: deadline 100, now 2000, wait 10 gives deadline
    // 110, which lags by 1890 ms (more than 1000), so the deadline becomes 2000 and no burst of
    // catch-up steps follows.
    if (now - deadline > kMaxLagMs) deadline = now;
  }
}

// An index outside the interval table is ignored. Integer division picks the pattern: an interval
// shorter than kTimestampMs writes several measurements per timestamp (a fifth of kTimestampMs
// gives 5), and an interval of at least kTimestampMs writes one measurement every
// interval/kTimestampMs timestamps.
void TQV_SimulThread::SetRate(std::uint8_t index) {
  if (index >= kQV_MeasIntervalsMs.size()) return;
  const std::int32_t interval = kQV_MeasIntervalsMs[index];
  const bool fast = interval < kTimestampMs;
  const std::int32_t dataPerTimestamp = fast ? kTimestampMs / interval : 0;
  const std::int32_t timestampPerData = fast ? 0 : interval / kTimestampMs;
  // FInterval is 0 only before the first call, so the start rate takes effect at once without a
  // 7020 record.
  if (FInterval == 0) {
    FInterval = interval;
    FRate = index;
    FDataPerTimestamp = dataPerTimestamp;
    FTimestampPerData = timestampPerData;
    FnextWaitMs = static_cast<std::uint32_t>(std::min(interval, kTimestampMs));
    return;
  }
  // A counter answers every interval command with a header change, the same interval included;
  // the last command wins over one still pending.
  FDo7020 = true;
  const bool changed = interval != FInterval;
  // 0, kNoChange and -1 mean "keep the current value" to PerformSwitch.
  FnewInterval = changed ? interval : 0;
  FnewRate = changed ? index : kNoChange;
  FnewDataPerTimestamp = changed ? dataPerTimestamp : -1;
  FnewTimestampPerData = changed ? timestampPerData : -1;
}

void TQV_SimulThread::SetMode(std::uint8_t mode) {
  FDo7020 = true;
  // A repeated mode stages no change but still sets FDo7020, so a header record is still written.
  FnewMode = mode != FMode ? mode : kNoChange;
}

void TQV_SimulThread::Step() {
  if (IsFast()) {
    FastStep();
  } else {
    SlowStep();
  }
}

// Several measurements per timestamp; a change waits for a timestamp on its boundary.
void TQV_SimulThread::FastStep() {
  // The check comes before the measurement, so each timestamp is followed by FDataPerTimestamp
  // measurements.
  if (FDataCounter >= FDataPerTimestamp) {
    FOwner.WriteTimeStamp();
    FDataCounter = 0;
    if (SwitchDue()) {
      PerformSwitch(false);
      // The step after a switch writes no measurement, and the data counter restarts at 0 under
      // the new pattern.
      return;
    }
  }
  FOwner.WriteMeasurement(FRate, FMode, FInterval);
  ++FDataCounter;
}

// Several timestamps per measurement; a change waits for a measurement on its boundary.
void TQV_SimulThread::SlowStep() {
  FOwner.WriteTimeStamp();
  // FTimestampPerData is at least 1 here, because slow means the interval is not shorter than
  // kTimestampMs.
  if (++FTimestampCounter < FTimestampPerData) return;
  FTimestampCounter = 0;
  FOwner.WriteMeasurement(FRate, FMode, FInterval);
  if (SwitchDue()) PerformSwitch(true);
}

bool TQV_SimulThread::SwitchDue() const {
  if (!FDo7020) return false;
  const std::int64_t interval = FnewInterval != 0 ? FnewInterval : FInterval;
  // The switch waits until the elapsed time in timestamp periods is a multiple of the target
  // interval. Example: an interval of three timestamp periods switches at timestamps 3, 6, 9 and
  // so on.
  return std::int64_t{FOwner.FTimeStamp} * kTimestampMs % interval == 0;
}

void TQV_SimulThread::PerformSwitch(bool measurementWritten) {
  if (FnewMode != kNoChange) FMode = FnewMode;
  if (FnewInterval != 0) {
    FInterval = FnewInterval;
    FRate = FnewRate;
    FDataPerTimestamp = FnewDataPerTimestamp;
    FTimestampPerData = FnewTimestampPerData;
  }
  FDo7020 = false;
  FnewMode = kNoChange;
  FnewRate = kNoChange;
  FnewInterval = 0;
  FnewDataPerTimestamp = -1;
  FnewTimestampPerData = -1;
  // Each step lasts the shorter of the interval and the timestamp period, as in SetRate's first
  // call.
  FnextWaitMs = static_cast<std::uint32_t>(std::min(FInterval, kTimestampMs));
  FTimestampCounter = 0;
  // The measurement just written opens the timestamp period, so that the measurements of a
  // new short interval fill it exactly.
  FDataCounter = measurementWritten ? 1 : 0;
  // Writing the 7020 record also clears the accumulated phases, so phase values restart from zero
  // under the new header.
  FOwner.Write7020(FRate, FMode);
}

// ---------------------------------------------------------------------------------------------
// TQV_SimulDevice

TQV_SimulDevice::TQV_SimulDevice(int aLogId, int aMultiId, std::shared_ptr<TQV_Event> aReceiveEvent,
                                 bool aDoResetEvent, const Clock& clock)
    : TQV_BaseDevice(aLogId, aMultiId, std::move(aReceiveEvent), aDoResetEvent, clock),
      FCommands(aLogId),
      FGenerator(std::random_device{}()) {
  // Each construction takes a new process-wide serial number.
  SetDevType(QV_Simul);
  SetDemoData(true);
  SetSerialNumberValue(++gSerialNumbers);
  SetQDMChannelCount(FChannelCount);
  PrepareTemplates();
}

TQV_SimulDevice::~TQV_SimulDevice() {
  TQV_SimulDevice::ClosePort();
}

void TQV_SimulDevice::PrepareTemplates() {
  FFDIReport = MessageTemplate(kCodeDigitalInputs, " 00000000");
  FReSyncReport = MessageTemplate(kCodeReSync, kReSyncText);
  F7020Report = RecordTemplate(kMessageIdLast, kCodeHeaderChanged, 2);
  F7901Report = RecordTemplate(kMessageIdLast, kCodeCalibration, kFRAMBlockSize);
  F7902Report = RecordTemplate(kMessageIdLast, kCodeWBR, kFRAMBlockSize);
  F7016Report = RecordTemplate(kMessageIdLast, kCodeTenths, 4);
  PrepareValueTemplates();
}

void TQV_SimulDevice::PrepareValueTemplates() {
  const auto values = static_cast<std::size_t>(FChannelCount) * sizeof(double);
  FReport = RecordTemplate(kMeasurementIdLast, 0, values);
  // Measurement records hold the channel count in the count byte, not the byte size: four channels
  // give 32 content bytes but a count of 4.
  FReport[6] = static_cast<char>(FChannelCount);
  FReportGTV = RecordTemplate(kMeasurementIdLast, kCodeGTV, values);
  FReportGTV[6] = static_cast<char>(FChannelCount);
}

void TQV_SimulDevice::CheckDeviceClosed() {
  bool closed = false;
  {
    Lock lock(FStateLock);
    // The flag is read under the lock and the error is set after the lock is released.
    closed = FThread == nullptr;
  }
  if (closed) SetError(QV_DeviceNotConnected, kClosedText);
}

bool TQV_SimulDevice::OpenPort(std::string& /*ErrorMsg*/) {
  // Lock order is port lock then state lock, the same as in ClosePort.
  Lock port(FPortLock);
  Lock lock(FStateLock);
  // Opening twice keeps the running thread and its timestamp.
  if (FThread) return true;
  ClearPhases();
  // Reset so the first timestamp record carries 1.
  FTimeStamp = 0;
  FThread = std::make_unique<TQV_SimulThread>(*this, DeviceClock());
  FThread->SetRate(kStartRate);
  SetPortIsOpened(true);
  // With manual stepping no worker runs, and the caller must call Step itself.
  if (!FManualStepping) FThread->Start();
  return true;
}

bool TQV_SimulDevice::ClosePort() {
  Lock port(FPortLock);
  std::unique_ptr<TQV_SimulThread> thread;
  {
    Lock lock(FStateLock);
    thread = std::move(FThread);
  }
  SetPortIsOpened(false);
  if (!thread) return true;
  // Joined outside the state lock: the loop may be waiting for it.
  thread.reset();
  LoggerLogIt(LogId(), "TQV_SimulDevice.ClosePort");
  return true;
}

void TQV_SimulDevice::SetManualStepping(bool on) {
  Lock lock(FStateLock);
  // Only while closed; the setting applies at the next OpenPort.
  if (!FThread) FManualStepping = on;
}

std::uint32_t TQV_SimulDevice::Step() {
  Lock lock(FStateLock);
  // 0 tells the worker loop to end.
  if (!FThread) return 0;
  FOutput.clear();
  FThread->Step();
  // All records of one step reach the buffer in one write.
  FlushOutput();
  return FThread->NextWaitMs();
}

std::uint32_t TQV_SimulDevice::TimeStamp() const {
  Lock lock(FStateLock);
  return FTimeStamp;
}

int TQV_SimulDevice::ChannelCount() const {
  Lock lock(FStateLock);
  return FChannelCount;
}

// ----- Commands -----

bool TQV_SimulDevice::DeviceWrite(std::string_view Data) {
  // The whole command runs under the state lock, so it never interleaves with a step.
  Lock lock(FStateLock);
  if (!FThread) {
    SetError(QV_DeviceNotConnected, kClosedText);
    return false;
  }
  if (LogActive()) LoggerLogIt(LogId(), "TQV_SimulDevice.DeviceWrite " + HexDump(Data));
  // Refuse records the error and returns false.
  if (!FCommands.CheckCommand(Data)) return Refuse(FCommands.ErrorCode(), FCommands.ErrorMessage());
  if (!ApplyCommand(Data)) return false;
  if (LogActive() || LoggerActive(StreamLogId())) {
    const std::string text = "{" + HexDump(Data) + "}";
    LoggerLogIt(LogId(), text);
    LoggerLogIt(StreamLogId(), text);
  }
  return true;
}

// Version, re-sync, calibration and WBR requests stay in the interpreter until the next
// measurement answers them.
bool TQV_SimulDevice::ApplyCommand(std::string_view Data) {
  // A FRAM write is handled alone; other command kinds follow only when it is not one.
  if (FCommands.WriteFRAMCmd()) return WriteFRAM(Data);
  if (FCommands.ResetPhaseDiffCmd()) {
    return Refuse(QV_CmdIgnored, std::string(kUnsupportedText) + HexDump(Data));
  }
  // These checks do not exclude each other: every kind the interpreter flags is applied in this
  // order, and changes made before a refused raw-data mode stay in effect.
  if (FCommands.IntervalCmd()) FThread->SetRate(FCommands.Rate());
  if (FCommands.ChannelCountCmd()) SetChannelCount(FCommands.ChannelCount());
  if (FCommands.ModeCmd()) {
    if (FCommands.Mode() == kModeRawData) return Refuse(QV_CmdIgnored, kModeRawDataText);
    FThread->SetMode(FCommands.Mode());
  }
  if (FCommands.ScramblerCmd()) FScrambler = FCommands.Scrambler();
  return true;
}

bool TQV_SimulDevice::WriteFRAM(std::string_view Data) {
  const std::size_t offset = FCommands.FRAMAdr();
  const std::string& content = FCommands.FRAMContent();
  // The check is split into two tests so that offset + size cannot overflow; an empty write at
  // offset kFRAMSize passes.
  if (offset > kFRAMSize || content.size() > kFRAMSize - offset) {
    return Refuse(QV_CmdIgnored, "FRAM write outside the image " + HexDump(Data));
  }
  {
    SimulatedFRAM& fram = FRAM();
    Lock lock(fram.Lock);
    std::memcpy(fram.Bytes.data() + offset, content.data(), content.size());
  }
  // Every block the write touched is reported: block 0 is the calibration, 1..4 the WBR blocks.
  const std::size_t end = offset + content.size();
  for (std::size_t block = 0; block <= kWBRBlockCount; ++block) {
    const std::size_t blockStart = block * kFRAMBlockSize;
    // Overlap test on half-open ranges. Example: a 4-byte write starting 2 bytes before the end of
    // block 0 marks the calibration and WBR bit 0 (block 1). Blocks past kWBRBlockCount are never
    // reported.
    if (end <= blockStart || offset >= blockStart + kFRAMBlockSize) continue;
    if (block == 0) {
      F7901ReportNeeded = true;
    } else {
      F7902ReportNeeded |= static_cast<std::uint16_t>(1u << (block - 1));
    }
  }
  return true;
}

void TQV_SimulDevice::SetChannelCount(int count) {
  FChannelCount = count;
  SetQDMChannelCount(count);
  PrepareValueTemplates();
}

bool TQV_SimulDevice::Refuse(TQV_Result code, std::string_view message) {
  SetError(code, message);
  if (LogActive()) LoggerLogIt(LogId(), "TQV_SimulDevice.DeviceWrite: " + std::string(message));
  return false;
}

bool TQV_SimulDevice::ConfigChannel(int k, double base, double stdDev) {
  // Channels are numbered from 1, so k maps to index k - 1.
  if (k < 1 || k > kMaxChannels) {
    if (LogActive()) {
      LoggerLogIt(LogId(), "TQV_SimulDevice.ConfigChannel " + std::to_string(k) +
                               " refused: channels are 1..24");
    }
    return false;
  }
  if (LogActive()) {
    LoggerLogIt(LogId(), "TQV_SimulDevice.ConfigChannel " + std::to_string(k) +
                             ", base=" + FormatGeneral(base) + ", stdDev=" + FormatGeneral(stdDev));
  }
  Lock lock(FStateLock);
  const auto index = static_cast<std::size_t>(k - 1);
  TQV_SimulChannelConfig& config = FConfig[index];
  // A new base restarts the phase. A change of deviation alone rebuilds the phase as the
  // noise-free sum of the measurements so far, which is 0 while the device is closed because the
  // interval is then 0.
  if (base != config.Base) {
    FPhaseValues[index] = 0.0;
    FPhaseCount[index] = 0;
  } else if (stdDev != config.StdDev) {
    const double interval = FThread ? FThread->Interval() : 0.0;
    FPhaseValues[index] = base / 1000.0 * interval * static_cast<double>(FPhaseCount[index]);
  }
  config.Base = base;
  config.StdDev = stdDev;
  return true;
}

// ----- Options and noise -----

void TQV_SimulDevice::SetDigitalInputOption(bool on) {
  gDigitalInputOption = on;
}

bool TQV_SimulDevice::DigitalInputOption() {
  return gDigitalInputOption;
}

void TQV_SimulDevice::SetGTVOption(bool on) {
  gGTVOption = on;
}

bool TQV_SimulDevice::GTVOption() {
  return gGTVOption;
}

void TQV_SimulDevice::SetUniformSource(TQV_UniformSource source) {
  Lock lock(FStateLock);
  FUniformSource = std::move(source);
}

void TQV_SimulDevice::SeedNoise(std::uint64_t seed) {
  Lock lock(FStateLock);
  FGenerator.seed(seed);
  // Dropping the custom source makes the seeded generator supply the numbers from now on.
  FUniformSource = nullptr;
}

double TQV_SimulDevice::Uniform() {
  if (FUniformSource) return FUniformSource();
  // The top 53 bits give every double of [0, 1) on the 2^-53 grid, the same on every platform.
  return static_cast<double>(FGenerator() >> 11) * 0x1.0p-53;
}

// Polar method: a point uniform in the unit disc, its radius turned into a normal deviate.
double TQV_SimulDevice::Noise(double deviation) {
  // A zero deviation takes no draws, so the random sequence is not advanced.
  if (deviation == 0.0) return 0.0;
  for (int draw = 0; draw < kMaxNoiseDraws; ++draw) {
    const double u = 2.0 * Uniform() - 1.0;
    const double v = 2.0 * Uniform() - 1.0;
    const double r = u * u + v * v;
    // r = 0 has no direction (and would divide by zero).
    if (r > 0.0 && r < 1.0) return u * std::sqrt(-2.0 * std::log(r) / r) * deviation;
  }
  if (LogActive()) {
    LoggerLogIt(LogId(), "TQV_SimulDevice.Noise: no point inside the unit circle after " +
                             std::to_string(kMaxNoiseDraws) + " draws");
  }
  // After kMaxNoiseDraws failed draws the value carries no noise.
  return 0.0;
}

// ----- Records -----

void TQV_SimulDevice::ClearPhases() {
  FPhaseValues.fill(0.0);
  FPhaseCount.fill(0);
}

void TQV_SimulDevice::WriteTimeStamp() {
  ++FTimeStamp;
  // The timestamp is written big-endian into the four content bytes.
  for (std::size_t i = 0; i < 4; ++i) {
    F7016Report[kRecordHeaderSize + i] = static_cast<char>(FTimeStamp >> (24 - 8 * i));
  }
  FOutput += F7016Report;
  if (GTVOption() && FTimeStamp % kGTVEveryTenths == kGTVAtTenth) AppendGTV();
}

void TQV_SimulDevice::AppendGTV() {
  for (std::size_t k = 0; k < static_cast<std::size_t>(FChannelCount); ++k) {
    PutDouble(FReportGTV, k, FConfig[k].GTVBase + Noise(FConfig[k].GTVStdDev));
  }
  FOutput += FReportGTV;
}

void TQV_SimulDevice::WriteMeasurement(std::uint8_t rate, std::uint8_t mode,
                                       std::int32_t interval) {
  // Answers to pending requests come before the measurement record they ride with.
  AppendAnswers();
  // HeaderByte keeps the low 8 bits. Example: rate 3 with mode 2 gives 0x23, and scrambler 1 gives
  // 0x10.
  FReport[kCodeHigh] = HeaderByte(rate + 16 * mode);
  FReport[kCodeLow] = HeaderByte(16 * FScrambler);
  FillMeasurementValues(mode, interval);
  FOutput += FReport;
}

void TQV_SimulDevice::FillMeasurementValues(std::uint8_t mode, std::int32_t interval) {
  for (std::size_t k = 0; k < static_cast<std::size_t>(FChannelCount); ++k) {
    const TQV_SimulChannelConfig& config = FConfig[k];
    double value = 0.0;
    // Modes 0 and 1 give phase, 2 and 3 give frequency, and higher modes give the difference
    // against channel 1.
    switch (mode / 2) {
      case 0:  // phase
        // Phase adds base plus noise, scaled by interval/1000, at each measurement. Example: base
        // 5 with interval 100 and no noise adds 0.5 each time.
        FPhaseValues[k] += (config.Base + Noise(config.StdDev)) / 1000.0 * interval;
        ++FPhaseCount[k];
        value = FPhaseValues[k];
        break;
      case 1:  // frequency
        value = (config.Base + Noise(config.StdDev)) / 1000.0;
        break;
      default:  // phase difference against channel 1
        value = k == 0 ? 0.0 : Noise(config.StdDev);
        break;
    }
    PutDouble(FReport, k, value);
  }
}

void TQV_SimulDevice::Write7020(std::uint8_t rate, std::uint8_t mode) {
  F7020Report[kRecordHeaderSize] = HeaderByte(rate + 16 * mode);
  F7020Report[kRecordHeaderSize + 1] = HeaderByte(16 * FScrambler);
  FOutput += F7020Report;
  ClearPhases();
}

void TQV_SimulDevice::AppendAnswers() {
  if (FCommands.VersionCmd()) AppendVersion();
  if (FCommands.ReSyncCmd()) FOutput += FReSyncReport;
  // Both read: a request is answered once, together with a change.
  const bool calibrationRequested = FCommands.GetCalibCmd();
  // A request and an FRAM change that are both pending get a single 7901 record.
  if (calibrationRequested || F7901ReportNeeded) {
    F7901ReportNeeded = false;
    AppendFRAMRecord(F7901Report, 0);
  }
  AppendWBRAnswer();
  if (DigitalInputOption()) AppendDigitalInputs();
}

void TQV_SimulDevice::AppendVersion() {
  // The option may change while the device runs.
  FVersionReport = MessageTemplate(kCodeVersion, GTVOption() ? kVersionTextGTV : kVersionText);
  FOutput += FVersionReport;
}

void TQV_SimulDevice::AppendFRAMRecord(std::string& record, std::size_t offset) {
  {
    SimulatedFRAM& fram = FRAM();
    Lock lock(fram.Lock);
    std::memcpy(record.data() + kRecordHeaderSize, fram.Bytes.data() + offset, kFRAMBlockSize);
  }
  FOutput += record;
}

// One WBR block per measurement: changed blocks first, a request waits behind them.
void TQV_SimulDevice::AppendWBRAnswer() {
  if (F7902ReportNeeded != 0) {
    // The lowest changed block is sent first. Example: 0b0101 sends block 1 now and block 3 at the
    // next measurement; bit b stands for block b + 1.
    const int bit = std::countr_zero(F7902ReportNeeded);
    F7902ReportNeeded = static_cast<std::uint16_t>(F7902ReportNeeded & ~(1u << bit));
    AppendFRAMRecord(F7902Report, static_cast<std::size_t>(bit + 1) * kFRAMBlockSize);
    return;
  }
  if (!FCommands.GetWBRCmd()) return;
  // A request for block 0 is answered with block 1.
  const std::uint8_t block = FCommands.WBRBlock() == 0 ? 1 : FCommands.WBRBlock();
  AppendFRAMRecord(F7902Report, block * kFRAMBlockSize);
}

void TQV_SimulDevice::AppendDigitalInputs() {
  // Bit 0 toggles at every call, bit 2 at every second call and bit 5 at every fifth.
  ++FFDICount;
  FFDIValue ^= 1u;
  if (FFDICount % 2 == 0) FFDIValue ^= 1u << 2;
  if (FFDICount % 5 == 0) FFDIValue ^= 1u << 5;
  // " " + eight upper-case hex digits, written in place.
  static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < 8; ++i) {
    // Digits go most significant first, just after the leading space.
    FFDIReport[kRecordHeaderSize + 1 + i] = kHexDigits[(FFDIValue >> (28 - 4 * i)) & 0xF];
  }
  FOutput += FFDIReport;
}

void TQV_SimulDevice::FlushOutput() {
  if (FOutput.empty()) return;
  TCircularBuffer& buffer = ReceiveBuffer();
  // On a failed write, the buffer is cleared and the same output is written again.
  if (!buffer.WriteAnsiString(FOutput)) {
    // Nobody reads: the reader learns of the loss through the cleared buffer.
    LoggerLogIt(LogId(), "TQV_SimulDevice: receive buffer full, cleared");
    buffer.Clear();
    buffer.WriteAnsiString(FOutput);
  }
  if (LoggerActive(StreamLogId())) LoggerLogIt(StreamLogId(), HexDump(FOutput));
}

}  // namespace zyn
