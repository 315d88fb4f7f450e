#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/Clock.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_DeviceInfo.h"
#include "device/core/QV_Result.h"
#include "device/core/QV_TransmitReport.h"
#include "device/core/QV_VersionText.h"

namespace zyn {

// What the ESP extraction needs from the report extractor that owns it. The extractor
// implements it; every call comes from the extractor's report thread.
class TQV_ESPExtractionHost {
 public:
  virtual ~TQV_ESPExtractionHost() = default;

  // A version report has been taken since the last version command.
  virtual bool VersionReceived() const = 0;
  virtual void SetVersionReceived(bool value) = 0;
  // Removes a version command (0x01 or 0x81) waiting at the head of the command queue; true
  // when one was removed.
  virtual bool RemoveQueuedVersionCommand() = 0;
  // The device's pending error: its code (QV_No_Err when none) and its message in `text`. The
  // device error is cleared.
  virtual TQV_Result CheckDeviceError(std::string& text) = 0;

  // Device time in ms (-1 while unknown) and its tenth-second counter.
  virtual std::int64_t DeviceMs() const = 0;
  virtual void SetDeviceMs(std::int64_t ms) = 0;
  virtual std::int64_t Device100ms() const = 0;
  virtual void SetDevice100ms(std::int64_t tenths) = 0;

  // The version facts of an ESP version text, or the firmware number deduced from a recording.
  virtual void StoreVersionFacts(const TQV_VersionFacts& facts) = 0;

  // While the device carries simulated data the simulator routine takes over: the extractor
  // switches to it and returns its result.
  virtual TQV_Result DemoGetReport(std::string& data) = 0;
  virtual TQV_ReportStruct DemoGetReportStruct() = 0;

  // A device that told its serial number joins the process-wide device list.
  virtual void RegisterDeviceInfo(const TQV_DeviceInfo& info) { static_cast<void>(info); }
  // A recorded binary file has delivered a timestamp.
  virtual void FileTimestampReceived() {}
};

// Turns the transmit reports of an ESP peer into reports, one per call: as binary reports
// (GetReport) or as report records (GetReportStruct). On the way it parses the ESP version text,
// checks the continuity of the FPGA millisecond counter, keeps the device time, generates the
// tenth-second timestamps older firmware does not send, raises the "no measurement data" alarm
// and holds back reports that must follow one delivered first. One report thread calls it;
// ResetLastFPGA and SetSavedReport may come from another thread. No exception leaves a public
// call: failures come back as QV_Err_Exception (an error record on the structured path).
class TQV_ESPExtraction {
 public:
  static constexpr std::size_t kHeldBackCount = 16;
  static constexpr int kFPGAModulo = 20000;
  static constexpr std::int64_t kNoDataAlarmMs = 5000;
  static constexpr std::int64_t kVersionCommandPauseMs = 1000;
  static constexpr int kVersionFailuresReported = 5;
  // Firmware from this number on sends its own timestamps and the newer flag layout.
  static constexpr int kTimestampFirmware = 114;
  // Firmware above this number stamps a measurement with the last millisecond of its interval.
  static constexpr int kIntervalStartFirmware = 110;
  // At most this many bytes are skipped in one call when the stream lost its report start.
  static constexpr std::size_t kResyncLimit = 4096;

  static constexpr std::uint16_t kCodeVersion = 0x7001;
  static constexpr std::uint16_t kCodeFPGATimeError = 0x7FF4;
  static constexpr std::uint16_t kCodeNoMeasurementData = 0x7FF7;
  static constexpr std::string_view kNoDataText =
      "Device does not send measurement data: Please check reference!";
  static constexpr std::string_view kNoDataRepowerText =
      "Device does not send measurement data: Please check reference clock and re-power!";

  // `dbgTag` prefixes every log line. Device, host and clock must outlive the object.
  TQV_ESPExtraction(TQV_ESPExtractionHost& host, TQV_BaseDevice& device, std::string dbgTag,
                    const Clock& clock = SystemClock());
  TQV_ESPExtraction(const TQV_ESPExtraction&) = delete;
  TQV_ESPExtraction& operator=(const TQV_ESPExtraction&) = delete;

  // The next report as code + content; empty `data` with QV_No_Err when there is none yet. On a
  // failure `data` holds its message.
  TQV_Result GetReport(std::string& data);
  // The next report record; rt_None when there is none yet, an error record on a failure.
  TQV_ReportStruct GetReportStruct();

  // Appends a record to the held-back ring read by GetReportStruct; false (logged, the record
  // dropped) when kHeldBackCount records are held already.
  bool SetSavedReport(const TQV_ReportStruct& report);
  // Restarts the FPGA continuity check (after the receive buffer was cleared).
  void ResetLastFPGA();

  int LastFPGA() const { return FLastFPGA; }
  bool QDMMeasIntervalEnd() const { return FQDMMeasIntervalEnd; }
  bool RefClockError() const { return FRefClockError; }
  bool PowerUpNoReference() const { return FPowerUpNoReference; }
  const TQV_VersionFacts& VersionFacts() const { return FFacts; }

 private:
  // A fixed ring of held-back entries that refuses to overwrite; slots keep their storage.
  template <class T>
  class THeldBack {
   public:
    bool Push(const T& entry) {
      if (FCount == kHeldBackCount) return false;
      FSlots[(FReadIndex + FCount) % kHeldBackCount] = entry;
      ++FCount;
      return true;
    }
    bool Pop(T& entry) {
      if (FCount == 0) return false;
      std::swap(entry, FSlots[FReadIndex]);
      FReadIndex = (FReadIndex + 1) % kHeldBackCount;
      --FCount;
      return true;
    }
    bool Empty() const { return FCount == 0; }

   private:
    std::array<T, kHeldBackCount> FSlots{};
    std::size_t FReadIndex = 0;
    std::size_t FCount = 0;
  };

  // One report a transmit report turns into. `Converted` is the transmit report itself in the
  // form of the calling path; messages and timestamps are built here.
  enum class TItemKind : std::uint8_t { Converted, Message, Timestamp };
  struct TItem {
    TItemKind Kind = TItemKind::Converted;
    std::uint16_t Code = 0;
    std::uint32_t Tenths = 0;
    std::int64_t DeviceMs = 0;
    std::string Text;
  };
  static constexpr std::size_t kMaxItems = 4;

  enum class TReadOutcome : std::uint8_t { Report, Nothing, Failed };

  // Reading
  TReadOutcome ReadTransmitReport(TQV_Result& result, std::string& text);
  TReadOutcome CollectDeviceError(bool headerMissing, TQV_Result& result, std::string& text);
  TReadOutcome SkipToNextReport(TQV_Result& result, std::string& text);
  void LogLowLevel(const TQV_TransmitReport& report);

  // Planning: what the transmit report becomes, shared by both paths.
  void PlanReport(const TQV_TransmitReport& report);
  void PlanMeasurement(const TQV_TransmitReport& report);
  void PlanTimestamp(const TQV_TransmitReport& report);
  void PlanMessage(const TQV_TransmitReport& report);
  void PlanVersion(const TQV_TransmitReport& report);
  void PlanInvalidVersion(std::string_view text);
  void PlanHeartbeat();
  void DeduceFileTiming(int fpga, int interval);
  void CheckContinuity(int fpga, int interval);
  void GenerateTimestampsAround(int fpga);
  void AddMeasurement(int fpga);
  bool ParseVersion(std::string_view message, TQV_VersionFacts& facts);
  void ApplyVersion(const TQV_VersionFacts& facts);
  void BuildVersionContent(const TQV_VersionFacts& facts, std::string& out) const;

  TItem& AddItem(TItemKind kind);
  void AddConverted();
  void AddMessage(std::uint16_t code, std::string_view text);
  void AddTimestamp(std::int64_t tenths);
  void RestartFPGACheck() { FLastFPGA = -1; }
  void ClearTicks();
  std::int64_t Ticks() const;
  TQV_ScramblerSource ScramblerSource() const;
  std::uint16_t NvsBlockCode() const;
  bool IsFileDevice() const;
  bool LogOn() const;
  void Log(std::string_view text) const;

  // Rendering for each path.
  void RenderText(const TQV_TransmitReport& report, const TItem& item, std::string& out);
  void RenderConvertedText(const TQV_TransmitReport& report, std::string& out);
  void RenderStruct(const TQV_TransmitReport& report, const TItem& item, TQV_ReportStruct& out);
  void RenderConvertedStruct(const TQV_TransmitReport& report, TQV_ReportStruct& out);
  void RenderCalibration(std::string_view bytes, TQV_ReportStruct& out) const;
  void RenderNvsBlock(std::string_view bytes, TQV_ReportStruct& out);
  TQV_Result TakeRecovery(std::string& text);
  bool TakeVersionError(std::string& text);
  TQV_Result DeliverText(const TQV_TransmitReport& report, std::string& data);
  TQV_ReportStruct DeliverStruct(const TQV_TransmitReport& report);
  TQV_Result GetReportUnguarded(std::string& data);
  TQV_ReportStruct GetReportStructUnguarded();
  TQV_Result Failed(std::string_view where, const std::exception* error, std::string& text) const;

  TQV_ESPExtractionHost& FHost;
  TQV_BaseDevice& FDevice;
  const Clock& FClock;
  const int FLogId;
  const std::string FDbgTag;

  TQV_VersionFacts FFacts;
  bool FQDMMeasIntervalEnd = false;
  std::atomic<int> FLastFPGA{-1};
  std::uint8_t FLastMeasMode = 255;
  std::int64_t FOffsetFPGA = 0;
  bool FRefClockError = false;
  bool FRefClockErrorSend = false;
  bool FPowerUpNoReference = false;
  std::int64_t FFirstReceiveTicks = 0;
  std::int64_t FReceiveTicksTimestamp = 0;
  std::int64_t FReceiveTicksMeasuremnt = 0;
  int FVersionFailures = 0;
  std::int64_t FVersionCommandTicks = 0;
  // A run of invalid version texts is the read's error once; its text waits here for delivery.
  std::string FVersionError;

  THeldBack<std::string> FSaveData;
  std::mutex FSavedLock;
  THeldBack<TQV_ReportStruct> FSavedReports;

  std::array<TItem, kMaxItems> FItems;
  std::size_t FItemCount = 0;
  // Reused between calls so that the steady path builds no new buffers.
  std::string FHeader;
  std::string FReportBytes;
  std::string FOut;
  std::string FText;
  TQV_ReportStruct FRecord;
};

}  // namespace zyn
