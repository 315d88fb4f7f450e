/*
 * Turns numeric test values into the text lines a device session would send and feeds them to the
 * real stores. TCounterFeeder sets the store's header at construction, then stamps each report
 * with a device time that grows by the interval.
 */
#include "support/StoreFeeder.h"

#include <algorithm>
#include <vector>

#include "base/Hex.h"
#include "base/NumberFormat.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "device/core/QV_Header.h"

namespace zyn::test {

namespace {

constexpr std::size_t kCounterFieldWidth = 26;
constexpr std::size_t kGtvFieldWidth = 13;
// Frequency fields are in kHz; 12 decimals keep nHz.
constexpr int kFrequencyDecimals = 12;
constexpr double kHzPerField = 1000.0;
constexpr int kPhaseDecimals = 12;
constexpr int kGtvDecimals = 2;

std::string PadLeft(const std::string& text, std::size_t width) {
  // Right-aligns text in the width, and min keeps a text longer than the width whole instead of
  // underflowing. For example, "1.5" in width 13 gets 10 spaces.
  return std::string(width - std::min(width, text.size()), ' ') + text;
}

}  // namespace

std::uint16_t ReportCode(int mode, int intervalIndex) {
  // Mode and index are masked to 3 and 4 bits. For example, mode 2 with index 3 gives (2 << 12) |
  // (3 << 8) = 0x2300.
  return static_cast<std::uint16_t>(((mode & 7) << 12) | ((intervalIndex & 0xF) << 8));
}

std::string CounterTextLine(std::uint16_t code, std::span<const std::string> values) {
  std::string line = IntToHex(code, 4);
  for (const std::string& value : values) line += ';' + PadLeft(value, kCounterFieldWidth);
  return line;
}

std::string GtvTextLine(std::span<const std::string> values) {
  std::string line = "7900;";
  for (const std::string& value : values) line += PadLeft(value, kGtvFieldWidth) + ';';
  return line;
}

TCounterFeeder::TCounterFeeder(TQDM_DataManagement& store, int mode, int intervalIndex)
    : FStore(store),
      FMode(mode),
      FCode(ReportCode(mode, intervalIndex)),
      FIntervalMs(kQV_MeasIntervalsMs.at(static_cast<std::size_t>(intervalIndex))) {
  // The header goes to the store once, before any report line.
  FStore.SetNewHeader(FCode);
}

bool TCounterFeeder::Report(std::span<const double> values) {
  const int decimals = FMode == kFrequency ? kFrequencyDecimals : kPhaseDecimals;
  std::vector<std::string> fields;
  fields.reserve(values.size());
  // Frequency mode turns Hz into the kHz the field holds. For example, 5000000.001 Hz becomes
  // 5000.000001 kHz, and 12 decimals of kHz resolve 1 nHz. Every other mode passes values through
  // unscaled.
  const double divisor = FMode == kFrequency ? kHzPerField : 1.0;
  for (const double v : values) fields.push_back(FormatFixed(v / divisor, 0, decimals));
  const bool taken = FStore.ExtractData(CounterTextLine(FCode, fields), FDeviceMs);
  // The line carries the time before the advance, so reports land at 0, one interval, two
  // intervals and so on. Time advances even when the store refused the line.
  FDeviceMs += FIntervalMs;
  return taken;
}

bool FeedGtvReport(TGTV_DataManagement& store, std::span<const double> values) {
  std::vector<std::string> fields;
  fields.reserve(values.size());
  // GTV values are written with two decimals, unscaled.
  for (const double v : values) fields.push_back(FormatFixed(v, 0, kGtvDecimals));
  return store.AddGTV(GtvTextLine(fields));
}

}  // namespace zyn::test
