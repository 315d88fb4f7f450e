/*
 * Keeps the current and previous heartbeat words of a counter module, builds display text from
 * each new set, and compares consecutive sets. The checks are: the heartbeat number must step by
 * exactly one, the interrupt count must stay near 500, and bytes per measurement must stay steady.
 * Take copies the words and builds the text. It runs Check only when asked and when an earlier
 * heartbeat exists. Findings go to a callback and are not thrown. The transmit-buffer fill is
 * derived from words 4 and 5, and a peak of that fill is kept until the buffer empties.
 */
#include "data/QDM_Heartbeat.h"

#include <algorithm>
#include <cstdlib>

#include "data/LogFields.h"

namespace zyn {

namespace {

// Between two heartbeats, 480 to 520 interrupts are accepted.
constexpr std::int64_t kExpectedInterrupts = 500;
constexpr std::int64_t kInterruptTolerance = 20;
constexpr std::size_t kWritePointer = 4;
constexpr std::size_t kReadPointer = 5;

}  // namespace

void TQDM_Heartbeat::Take(std::span<const std::uint32_t> words, std::int64_t deviceMs, bool check,
                          const TOnFinding& onFinding) {
  // Words beyond 12 are ignored. A shorter set leaves the higher slots, current and old alike,
  // unchanged.
  words = words.first(std::min<std::size_t>(words.size(), kMaxWords));
  for (std::size_t i = 0; i < words.size(); ++i) {
    FHeartbeatOld[i] = FHeartbeat[i];
    FHeartbeat[i] = words[i];
  }
  FText.clear();
  AppendHeartbeatText(FText, deviceMs, words);
  const bool previous = FHasHeartbeat;
  FHasHeartbeat = true;
  if (check && previous) Check(static_cast<int>(words.size()), onFinding);
}

void TQDM_Heartbeat::Check(int wordCount, const TOnFinding& onFinding) {
  if (wordCount < 1) return;
  // Unsigned subtraction wraps, so a step from 0xFFFFFFFF to 0 still counts as one. A missed
  // heartbeat clears the bytes-per-measurement baseline, so the next check starts fresh.
  if (FHeartbeat[0] - FHeartbeatOld[0] != 1u) {
    onFinding("Missing Heartbeat: # old=" + std::to_string(FHeartbeatOld[0]) +
              ", # new=" + std::to_string(FHeartbeat[0]));
    FBytesPerMeasurement = 0;
    return;
  }
  if (wordCount >= 2) {
    const std::uint32_t interrupts = FHeartbeat[1] - FHeartbeatOld[1];
    if (std::abs(static_cast<std::int64_t>(interrupts) - kExpectedInterrupts) >
        kInterruptTolerance) {
      onFinding("Missing FPGA-Interrupt: expected 500 +- 20, found " + std::to_string(interrupts));
    }
  }
  if (wordCount < 4) return;
  const std::uint32_t bytes = FHeartbeat[2] - FHeartbeatOld[2];
  const std::uint32_t measurements = FHeartbeat[3] - FHeartbeatOld[3];
  if (bytes == 0 || measurements == 0) {
    onFinding("Invalid count FPGA bytes/FPGA measurements: bytes=" + std::to_string(bytes) +
              " measurements=" + std::to_string(measurements));
    return;
  }
  const std::uint32_t perMeasurement = bytes / measurements;
  // A change of at most 1 byte per measurement is tolerated; the new value becomes the baseline
  // either way.
  if (FBytesPerMeasurement != 0 &&
      std::abs(static_cast<std::int64_t>(FBytesPerMeasurement) - perMeasurement) > 1) {
    onFinding("Bytes per Measure: old=" + std::to_string(FBytesPerMeasurement) +
              ", new=" + std::to_string(perMeasurement));
  }
  FBytesPerMeasurement = perMeasurement;
}

std::uint32_t TQDM_Heartbeat::TransmitBufferAmount(std::uint32_t bufSize) const {
  const std::uint32_t write = FHeartbeat[kWritePointer];
  const std::uint32_t read = FHeartbeat[kReadPointer];
  // The pointers count 4-byte words; on a wrap, the buffer's word count is added. With bufSize
  // 1024, write 10 and read 250: (10 − 250 + 256) × 4 = 64 bytes.
  return write >= read ? (write - read) * 4 : (write - read + bufSize / 4) * 4;
}

std::uint32_t TQDM_Heartbeat::TransmitBufferHighAmount(std::uint32_t bufSize) {
  const std::uint32_t amount = TransmitBufferAmount(bufSize);
  // An empty buffer resets the peak to 0.
  FHighAmount = amount == 0 ? 0 : std::max(FHighAmount, amount);
  return FHighAmount;
}

std::uint32_t TQDM_Heartbeat::Word(int i) const {
  return i >= 0 && i < kMaxWords ? FHeartbeat[static_cast<std::size_t>(i)] : 0;
}

}  // namespace zyn
