#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zyn {

// The heartbeat of a network-module counter: up to 12 32-bit words (heartbeat number, FPGA
// interrupts, FPGA bytes, FPGA measurements, transmit buffer write and read pointer, ...), the
// text the device information window shows, the checks between two heartbeats and the fill of
// the module's transmit buffer. Counters wrap at 2^32, so every difference is taken modulo 2^32.
// No lock of its own: the counter store serialises every call.
class TQDM_Heartbeat {
 public:
  static constexpr int kMaxWords = 12;
  using TOnFinding = std::function<void(const std::string& text)>;

  // Takes the words (at most 12 are used) and builds the text; with `check` and a previous
  // heartbeat, every finding of the checks goes to `onFinding`.
  void Take(std::span<const std::uint32_t> words, std::int64_t deviceMs, bool check,
            const TOnFinding& onFinding);
  const std::string& Text() const { return FText; }
  // Bytes waiting in the module's transmit buffer of `bufSize` bytes.
  std::uint32_t TransmitBufferAmount(std::uint32_t bufSize) const;
  // The highest amount since the buffer was last empty.
  std::uint32_t TransmitBufferHighAmount(std::uint32_t bufSize);
  std::uint32_t Word(int i) const;

 private:
  void Check(int wordCount, const TOnFinding& onFinding);

  std::array<std::uint32_t, kMaxWords> FHeartbeat{};
  std::array<std::uint32_t, kMaxWords> FHeartbeatOld{};
  bool FHasHeartbeat = false;
  std::uint32_t FBytesPerMeasurement = 0;
  std::string FText;
  std::uint32_t FHighAmount = 0;
};

}  // namespace zyn
