// 24-channel text lines per second: a binary measurement report taken apart by CheckHeader and
// converted into its text line, for Coldfire phases and for ESP phases and frequencies. The
// reports continue each other (phases grow and wrap), and the line's storage is reused, as on
// the report path of a source.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "device/core/QV_ProcessReport.h"

namespace {

constexpr int kChannels = 24;
constexpr int kReports = 1024;

// The two bytes are high then low, e.g. 0x2010 gives 0x20 then 0x10.
std::string Code(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Phases advance by about 10^7 periods per second at 1 ms and wrap at 2^(e+17).
std::vector<std::string> ColdfirePhaseReports() {
  // A fixed seed makes every run convert the same reports.
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> mantissa(kChannels);
  for (auto& m : mantissa) m = random() & ((std::uint64_t{1} << 52) - 1);
  std::vector<std::string> reports;
  for (int r = 0; r < kReports; ++r) {
    std::string report = Code(0x0010);
    for (int k = 0; k < kChannels; ++k) {
      // Exponents cycle from 8 to 15 across the channels.
      const int exponent = 8 + k % 8;
      auto& m = mantissa[static_cast<std::size_t>(k)];
      // The step is 10000 << (35 - exponent) plus up to 0xFFFF of noise, e.g. 10000 << 27 for
      // exponent 8; the mask keeps 52 bits so the phase wraps.
      m = (m + (std::uint64_t{10000} << (35 - exponent)) + (random() & 0xFFFF)) &
          ((std::uint64_t{1} << 52) - 1);
      // Seven bytes per channel: the exponent in the high nibble with mantissa bits 48 to 51 below
      // it, then six bytes from bit 40 down.
      report.push_back(static_cast<char>((exponent << 4) | (m >> 48)));
      for (int shift = 40; shift >= 0; shift -= 8) report.push_back(static_cast<char>(m >> shift));
    }
    reports.push_back(report);
  }
  return reports;
}

void AppendEspDouble(std::string& report, double value, int m) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  // Clears bits 58 to 61 of the double and stores m there (6 << 58 here), then writes the eight
  // bytes low byte first.
  bits = (bits & ~(std::uint64_t{0x3C} << 56)) | (static_cast<std::uint64_t>(m) << 58);
  for (int i = 0; i < 8; ++i) report.push_back(static_cast<char>(bits >> (8 * i)));
}

std::vector<std::string> EspPhaseReports() {
  std::mt19937_64 random(8);
  std::uniform_real_distribution<double> noise(0.0, 0.001);
  std::vector<double> phase(kChannels, 1.0);
  std::vector<std::string> reports;
  constexpr int kM = 6;
  const double wrap = 16777216.0;  // 2^(18 + 6)
  for (int r = 0; r < kReports; ++r) {
    std::string report = Code(0x0010);
    for (int k = 0; k < kChannels; ++k) {
      auto& p = phase[static_cast<std::size_t>(k)];
      p += 10000.0 + noise(random);
      // A single subtraction is enough because each step adds only about 10^4.
      if (p >= wrap) p -= wrap;
      AppendEspDouble(report, p, kM);
    }
    reports.push_back(report);
  }
  return reports;
}

std::vector<std::string> EspFrequencyReports() {
  std::mt19937_64 random(9);
  std::normal_distribution<double> noise(0.0, 0.001);
  std::vector<std::string> reports;
  for (int r = 0; r < kReports; ++r) {
    std::string report = Code(0x2010);
    for (int k = 0; k < kChannels; ++k) {
      // Frequencies are sent as they are: no index bits to repair.
      const double value = 10.0e9 + noise(random) * 1000.0;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &value, 8);
      for (int i = 0; i < 8; ++i) report.push_back(static_cast<char>(bits >> (8 * i)));
    }
    reports.push_back(report);
  }
  return reports;
}

void ConvertLines(benchmark::State& state, const std::vector<std::string>& reports, bool esp) {
  // One conversion state for the whole run, because each report continues the previous one.
  zyn::TQV_ConversionState conversion;
  std::string line;
  std::size_t next = 0;
  for (auto _ : state) {
    const zyn::TQV_ReportHead head = zyn::CheckHeader(conversion, reports[next], esp, -1);
    // Clearing keeps the line's storage, so the loop measures conversion rather than allocation.
    line.clear();
    const bool made = esp ? zyn::ProcessESPBinData(conversion, head.Content, line, -1, nullptr)
                          : zyn::ProcessBinData(conversion, head.Content, line, -1, nullptr);
    benchmark::DoNotOptimize(made);
    benchmark::DoNotOptimize(line.data());
    if (++next == reports.size()) next = 0;
  }
  // Checked once, on the last line only: 4 + 27 * 24 = 652 characters.
  if (line.size() != 4 + 27 * kChannels) state.SkipWithError("unexpected line length");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("24-channel lines");
}

void BM_ColdfirePhaseLine(benchmark::State& state) {
  ConvertLines(state, ColdfirePhaseReports(), false);
}
BENCHMARK(BM_ColdfirePhaseLine);

void BM_EspPhaseLine(benchmark::State& state) {
  ConvertLines(state, EspPhaseReports(), true);
}
BENCHMARK(BM_EspPhaseLine);

void BM_EspFrequencyLine(benchmark::State& state) {
  ConvertLines(state, EspFrequencyReports(), true);
}
BENCHMARK(BM_EspFrequencyLine);

}  // namespace
