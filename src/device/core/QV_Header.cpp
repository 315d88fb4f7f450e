/*
 * Turns the bit fields of a 16-bit measurement header into indexes, numbers and display texts,
 * using lookup tables indexed by the values the header's accessors extract. The constructors and
 * SetHeader first move bit 15 into the lost flag, so every field reads only the remaining 15 bits.
 */
#include "device/core/QV_Header.h"

#include "base/NumberFormat.h"

namespace zyn {

namespace {

constexpr std::array<std::string_view, 8> kModeTexts = {
    "Phase",           "Phase Average", "Frequency", "Frequency Avg.", "Phase Difference",
    "Phase Avg Diff.", "Raw Data",      ""};

constexpr std::array<std::string_view, TQVHeader::kIntervalCount> kIntervalTexts = {
    "1ms", "2ms", "5ms", "10ms", "20ms", "50ms", "100ms", "200ms", "500ms", "1s",
    "2s",  "5s",  "10s", "20s",  "50s",  "100s", "200s",  "500s",  "1000s", "2000s"};

constexpr std::array<std::string_view, 4> kPPITexts = {"default", "control PPI", "----", "used"};

constexpr std::array<std::string_view, 4> kScramblerTexts = {"off", "Auto", "Trim", "used"};

constexpr std::array<std::int64_t, 3> kDecadeSteps = {1, 2, 5};

}  // namespace

TQVHeader::TQVHeader(std::string_view decimalText) {
  const auto value = ParseInt(decimalText);
  // Text that does not parse, or that lies outside 0..65535, gives the invalid word; 65535 itself
  // gives the same header.
  SetHeader(value && *value >= 0 && *value <= 0xFFFF ? static_cast<std::uint16_t>(*value)
                                                     : kInvalid);
}

void TQVHeader::SetHeader(std::uint16_t word) {
  FLost = (word & kLostBit) != 0;
  FHeader = word & ~kLostBit;
}

std::string_view TQVHeader::ModeText() const {
  return kModeTexts[Mode()];
}

bool TQVHeader::IntervalIndexValid() const {
  const int raw = RawIntervalIndex();
  // Raw 0 with the extension bit would be index 13, which raw 13 already reaches without it. Raw
  // 1..6 with the extension give 14..19; anything from 20 up, or a raw index of 14 or 15, is out.
  if (raw == 0 && IntervalExtended()) return false;
  return raw <= 13 && IntervalIndex() < kIntervalCount;
}

std::string_view TQVHeader::IntervalText() const {
  return IntervalIndexValid() ? kIntervalTexts[IntervalIndex()] : std::string_view();
}

std::int64_t TQVHeader::GateTime() const {
  if (!IntervalIndexValid()) return 0;
  const int index = IntervalIndex();
  // index % 3 picks 1, 2 or 5, and index / 3 gives the number of decades. For example, index 10
  // gives 2 with 3 decades, so 2000 ms, which is "2s" in kIntervalTexts.
  std::int64_t ms = kDecadeSteps[index % 3];
  for (int decade = index / 3; decade > 0; --decade) ms *= 10;
  return ms;
}

std::string_view TQVHeader::PPIText() const {
  return kPPITexts[PPIindex()];
}

int TQVHeader::MeasFrequence() const {
  if (IsBroadband()) return 0;
  return (FHeader & 0x20) != 0 ? 5 : 10;
}

std::string TQVHeader::MeasFrequenceText() const {
  // MHz written as Hz, for example 10 becomes "10000000"; broadband gives "0".
  return std::to_string(static_cast<std::int64_t>(MeasFrequence()) * 1000000);
}

std::string_view TQVHeader::ScramblerText() const {
  return kScramblerTexts[ScramblerIndex()];
}

double TQVHeader::Multiplier() const {
  if (IsBroadband()) return 1.0;
  return FpgaBit() ? 100000.0 : 1000.0;
}

std::string_view TQVHeader::MultiplierText() const {
  if (IsBroadband()) return "1E+0";
  return FpgaBit() ? "1E+5" : "1E+3";
}

int TQVHeader::IntervalMsToIndex(std::int64_t ms) {
  for (std::size_t index = 0; index < kQV_MeasIntervalsMs.size(); ++index) {
    // Only exact table values match. For example, 5000 sits at table index 11, which gives 11 % 3
    // = 2.
    if (kQV_MeasIntervalsMs[index] == ms) return static_cast<int>(index % 3);
  }
  return -1;
}

}  // namespace zyn
