// The FPGA board's block synchroniser, fed arbitrary bytes in arbitrary pieces: every block it
// gives starts with the marker and is followed by one, its length is a whole number of channel
// groups, and the kept bytes never outgrow the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/remote/QV_Qdm2Sync.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Byte 0: the piece size (1..256); byte 1: the buffer size in units of 456 bytes (2..9).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::size_t capacity = (2 + data[1] % 8) * zyn::TQV_Qdm2Sync::kSearchBytes;
  zyn::TQV_Qdm2Sync sync(capacity);
  for (std::size_t at = 2; at < size; at += piece) {
    const std::size_t count = size - at < piece ? size - at : piece;
    std::size_t taken = 0;
    while (taken < count) {
      taken += sync.Append(data + at + taken, count - taken);
      for (zyn::TQV_Qdm2Step step = sync.Next(); step.Block != nullptr; step = sync.Next()) {
        const std::size_t length = sync.BlockLength();
        Require(length >= zyn::TQV_Qdm2Sync::kMinBlockBytes && (length - 4) % 8 == 0);
        Require(std::memcmp(step.Block, "QDM2", 4) == 0);
        Require(std::memcmp(step.Block + length, "QDM2", 4) == 0);
      }
      Require(sync.Pending() <= capacity);
    }
  }
  return 0;
}
