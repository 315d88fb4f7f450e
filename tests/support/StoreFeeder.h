#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zyn {
class TGTV_DataManagement;
class TQDM_DataManagement;
}  // namespace zyn

namespace zyn::test {

// A report code: the mode in bits 14..12 and the interval index (0 = 1 ms … 9 = 1 s) in 11..8.
std::uint16_t ReportCode(int mode, int intervalIndex);
// A counter measurement text line: the code and one 27-character field per value.
std::string CounterTextLine(std::uint16_t code, std::span<const std::string> values);
// A GTV line: the code "7900", then one 14-character field per value, each ended by ";".
std::string GtvTextLine(std::span<const std::string> values);

// Feeds a real counter store as a session does: the header once, then one text line per report
// with the device time advancing by the interval.
class TCounterFeeder {
 public:
  static constexpr int kPhase = 0;
  static constexpr int kFrequency = 2;
  static constexpr int kPhaseDifference = 4;

  TCounterFeeder(TQDM_DataManagement& store, int mode, int intervalIndex);

  // One report: frequencies in Hz (frequency mode) or phases in periods (phase modes), one per
  // channel. False when the store refused the line.
  bool Report(std::span<const double> values);
  int IntervalMs() const { return FIntervalMs; }
  std::int64_t DeviceMs() const { return FDeviceMs; }
  std::uint16_t Code() const { return FCode; }

 private:
  TQDM_DataManagement& FStore;
  int FMode;
  std::uint16_t FCode;
  int FIntervalMs;
  std::int64_t FDeviceMs = 0;
};

// One GTV report of interval values (ns) into a GTV store; false when refused.
bool FeedGtvReport(TGTV_DataManagement& store, std::span<const double> values);

}  // namespace zyn::test
