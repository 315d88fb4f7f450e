#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/NumberFormat.h"
#include "data/App_DataManagement.h"
#include "data/DataStoreOutputs.h"

namespace zyn {

// What the text window shows of a GTV session.
enum TTextModeGTV : int { tmGTV = 0, tmGTVDiff, tmGTVShortAvg, tmGTVLongAvg };
inline constexpr int kTextModeGTVCount = 4;

// The time-interval channels of a GTV device or of a counter's GTV part, in nanoseconds. Applies
// each channel's calibration, keeps current values and a 2048-entry history per channel,
// estimates each channel's offset to channel 1 and hands fixed-width strings to the logging
// engine and the TCP data server after each report. The calibration in use has its own lock so
// that a dialog can set it while reports run; it is never held together with the store lock.
class TGTV_DataManagement : public TDataManagement {
 public:
  static constexpr double kInvalidGTVValue = -9.99;
  static constexpr int kFieldWidth = 14;
  static constexpr int kMaxLineLength = kMaxChannels * kFieldWidth;
  // A new offset moves the calculated calibration by this share of the distance.
  static constexpr double kCalibrationSmoothing = 30.0;

  TGTV_DataManagement(int aLogID, int aSessId, bool aSessIsCopy);

  // ---- outputs and session inputs ----
  void SetSamplerSink(TSamplerSink* sink);
  void SetTcpLogOutput(TTcpLogOutput* output);
  void SetSessionLetter(const std::string& letter);
  void SetMultiId(int id) { FMultiId.store(id); }
  void SetLocalServerRunning(bool value) { FLocalServerRunning.store(value); }
  void SetAddLogStrings(bool value);
  bool AddLogStrings() const { return FAddLogStrings.load(); }
  void SetQDMtimeString(std::string_view text);
  void SetLogFormat(const TFormatSettings& format);
  void SetWindowFormat(const TFormatSettings& format);

  // ---- input ----
  bool AddGTV(std::string_view line);
  bool AddCalibration(std::string_view line);
  bool SetCalibrationData(const TCalibrationData& data);
  void AddShort(std::span<const double> values, int count);
  void AddLong(std::span<const double> values, int count);
  void BufferCleared(std::uint16_t header);
  void DeviceOpened();
  void Reset() override;

  // ---- calibration ----
  TCalibrationData GetCalibrationValues() const;
  TCalibrationData GetDeviceCalibration() const;
  double GetCalibrateCalculated(int k) const;
  void ResetCalibrateCalculated();
  bool DeviceCalibrationSet() const;
  bool CalibChannel1Disabled() const { return FCalibChannel1Disabled; }
  std::string CalibFilename() const;
  void SetCalibFilename(const std::string& name);
  double HardwareOffsetNs() const;

  // ---- readers: count values from startX on ----
  std::vector<double> GetGTVDiff(bool isVirtual, int k, int startX, int count) const;
  std::vector<double> GetAvgShort(bool isVirtual, int k, int startX, int count) const;
  std::vector<double> GetAvgLong(bool isVirtual, int k, int startX, int count) const;
  std::vector<double> GetGTVValues(int k, int startX, int count) const;
  std::array<double, kMaxChannels> GetLastGTVDiff(bool isVirtual) const;
  std::array<double, kMaxChannels> GetLastAvgShort(bool isVirtual) const;
  std::array<double, kMaxChannels> GetLastAvgLong(bool isVirtual) const;
  double GetGTV(int k) const;
  std::string GetAverageShortValueString(int k) const;
  std::string GetAverageLongValueString(int k) const;
  // The weighted sum of virtual channel v at ring entry `index`; NaN when a used value is
  // invalid.
  double GetVirtual(TTextModeGTV mode, int v, int index) const;
  std::string GetTextModeString(TTextModeGTV mode, int k) const;
  std::string GetTextModeVirtualString(TTextModeGTV mode, int v) const;
  bool IsTextModeEnabled(TTextModeGTV mode) const;
  static std::string_view GetTextModeCaption(TTextModeGTV mode);
  int LetzterKanal() const;

 private:
  static bool IsChannel(int k) { return k >= 1 && k <= kMaxChannels; }
  static std::size_t Idx(int k) { return static_cast<std::size_t>(k - 1); }
  static bool IsValid(double value) { return value > kInvalidGTVValue; }
  double ValueAt(TTextModeGTV mode, int k, int x) const;
  std::vector<double> Series(bool isVirtual, TTextModeGTV mode, int k, int startX, int count) const;
  std::array<double, kMaxChannels> LastValues(bool isVirtual, TTextModeGTV mode,
                                              THorizontalScale scale) const;
  void TakeValues(int count, const TCalibrationData& calibration);
  void AddLogStrings();
  void AddAverage(std::span<const double> values, int count, THorizontalScale scale);
  std::string FixedText(double value, int decimals) const;

  std::atomic<bool> FAddLogStrings{false};
  std::atomic<int> FMultiId{-1};
  std::atomic<bool> FLocalServerRunning{false};
  double FHardwareOffsetNs = 0.0;
  std::array<double, kMaxChannels> FCalibrate{};
  std::array<bool, kMaxChannels> FCalibrateTaken{};
  TCalibrationData FCalibrateFixed{};
  std::string FCalibFilename;
  TCalibrationData FDeviceCalibration{};
  bool FDeviceCalibrationSet = false;
  mutable std::mutex FLockCalib;
  std::string FQDMtimeString;
  int FLetzterKanal = 0;
  const bool FCalibChannel1Disabled = true;
  std::array<double, kMaxChannels> FGTV{};
  std::array<double, kMaxChannels> FAvgLongLast{};
  std::array<double, kMaxChannels> FAvgShortLast{};
  THistory<double> FGTVValues;
  THistory<double> FAvgShort;
  THistory<double> FAvgLong;
  std::array<std::string, kMaxChannels> FAverageShortValueString;
  std::array<std::string, kMaxChannels> FAverageLongValueString;

  std::string FSessionLetter = "A";
  TFormatSettings FLogFormat;
  TFormatSettings FWindowFormat;
  TSamplerSink* FSamplerSink = nullptr;
  TTcpLogOutput* FTcpLogOutput = nullptr;
  // Reused per report.
  std::array<double, kMaxChannels> FParsed{};
  std::string FGTVString;
  std::string FDiffString;
  std::string FVirtualString;
  TReportStrings FBlock;
};

}  // namespace zyn
