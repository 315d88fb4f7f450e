#pragma once

// A recorded binary stream for the benchmarks: 24-channel ESP transmit reports at 1 ms with a
// timestamp every 100 ms, preceded by the version report; open it with " LOOP_FOR_EVER" to
// replay it without end.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device/core/QV_TransmitReport.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn::bench {

inline constexpr int kChannels = 24;
// One FPGA round at 1 ms: the FPGA time runs on across the loop of the file.
inline constexpr int kFPGAModulo = 20000;
inline constexpr int kMsPerTenth = 100;
inline constexpr std::uint8_t kMeasurementType = 0x00;
inline constexpr std::uint8_t kTimestampType = 'r';
inline constexpr int kPhaseIndexBits = 6;

inline void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A transmit report of `type`; `values` holds whole 8-byte values; the checksum is made correct.
inline std::string Transmit(std::uint8_t type, int fpga, std::uint32_t flags,
                            const std::string& values) {
  return test::EspTransmitReport(type, static_cast<std::uint16_t>(fpga), flags, 0, values);
}

// A phase in the counter's form: the index bits sit in the top of the exponent.
inline void AppendPhase(std::string& values, double phase) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &phase, sizeof bits);
  bits =
      (bits & ~(std::uint64_t{0x3C} << 56)) | (static_cast<std::uint64_t>(kPhaseIndexBits) << 58);
  PutLittleEndian(values, bits, 8);
}

// Phases growing by about 10,000 per millisecond, as from a 10 MHz reference.
inline std::string RecordingContent() {
  std::string content;
  TQV_TransmitReport::BuildMessage(
      0x7001, "QDM-ESP / 1A2B3C4D 2 / FW: ESP32-1.20 2023-05-01 / HW: 230101.01 / IP: 0A01A8C0",
      content);
  std::mt19937_64 random(24);
  std::uniform_real_distribution<double> noise(0.0, 0.001);
  std::vector<double> phases(kChannels, 1.0);
  const double wrap = 16777216.0;
  std::string values;
  for (int fpga = 0; fpga < kFPGAModulo; ++fpga) {
    if (fpga % kMsPerTenth == 0) {
      const auto tenths = static_cast<std::uint32_t>(1 + fpga / kMsPerTenth);
      content += Transmit(kTimestampType, fpga, tenths, std::string(8, '\0'));
    }
    values.clear();
    for (double& phase : phases) {
      phase += 10000.0 + noise(random);
      if (phase >= wrap) phase -= wrap;
      AppendPhase(values, phase);
    }
    content += Transmit(kMeasurementType, fpga, 0, values);
  }
  return content;
}

// The recording in its own temporary folder, written once and removed at the end.
class Recording {
 public:
  Recording()
      : FFolder(std::filesystem::temp_directory_path() /
                ("zyn-esp-recording-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(FFolder);
    std::ofstream(Path(), std::ios::binary) << RecordingContent();
  }
  ~Recording() {
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  std::string Path() const { return (FFolder / "esp-24-channels.bin").string(); }

 private:
  std::filesystem::path FFolder;
};

inline const Recording& TheRecording() {
  static const Recording recording;
  return recording;
}

}  // namespace zyn::bench
