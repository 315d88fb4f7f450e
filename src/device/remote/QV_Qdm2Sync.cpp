#include "device/remote/QV_Qdm2Sync.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zyn {

TQV_Qdm2Sync::TQV_Qdm2Sync(std::size_t capacity) : FBytes(std::max(capacity, 2 * kSearchBytes)) {}

void TQV_Qdm2Sync::Clear() {
  FStart = 0;
  FEnd = 0;
  FMeasureLen = 0;
  FHeaderMissing = true;
  FLost = false;
  FNewLength = false;
}

void TQV_Qdm2Sync::Compact() {
  if (FStart == 0) return;
  const std::size_t pending = FEnd - FStart;
  std::memmove(FBytes.data(), FBytes.data() + FStart, pending);
  FStart = 0;
  FEnd = pending;
}

std::size_t TQV_Qdm2Sync::FreeSpace() {
  Compact();
  if (FEnd == FBytes.size()) {
    // A whole buffer without a block: nothing in it can be trusted.
    FStart = 0;
    FEnd = 0;
    FHeaderMissing = true;
    FLost = true;
  }
  return FBytes.size() - FEnd;
}

std::size_t TQV_Qdm2Sync::Append(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t taken = std::min(count, FreeSpace());
  std::memcpy(FBytes.data() + FEnd, bytes, taken);
  FEnd += taken;
  return taken;
}

void TQV_Qdm2Sync::Drop(std::size_t count) {
  FStart += std::min(count, FEnd - FStart);
  if (FStart == FEnd) {
    FStart = 0;
    FEnd = 0;
  }
}

// Two markers in the first 456 bytes: their distance is the block length. Each failed try drops
// bytes, so the search ends.
bool TQV_Qdm2Sync::FindStart() {
  const std::string_view window(reinterpret_cast<const char*>(FBytes.data() + FStart),
                                kSearchBytes);
  const std::size_t first = window.find(kMarker);
  const std::size_t second =
      first == std::string_view::npos ? std::string_view::npos : window.find(kMarker, first + 1);
  const std::size_t length = second == std::string_view::npos ? 0 : second - first;
  if (length >= kMinBlockBytes && (length - kMarker.size()) % 8 == 0) {
    FNewLength = FNewLength || length != FMeasureLen;
    FMeasureLen = length;
    FHeaderMissing = false;
    // The block between the two markers may have begun before the first data: it goes.
    Drop(second);
    return true;
  }
  std::size_t next = 0;
  if (first != std::string_view::npos && first > 0) {
    next = first;
  } else if (second != std::string_view::npos) {
    next = second;
  } else {
    const std::size_t later = window.find(kMarker, 1);
    next = later != std::string_view::npos ? later : window.size() - (kMarker.size() - 1);
  }
  Drop(next);
  return false;
}

TQV_Qdm2Step TQV_Qdm2Sync::Next() {
  TQV_Qdm2Step step;
  while (true) {
    if (FHeaderMissing) {
      if (Pending() < kSearchBytes) return step;
      FindStart();
      continue;
    }
    if (Pending() < FMeasureLen + kMarker.size()) return step;
    const std::uint8_t* block = FBytes.data() + FStart;
    if (std::memcmp(block, kMarker.data(), kMarker.size()) != 0 ||
        std::memcmp(block + FMeasureLen, kMarker.data(), kMarker.size()) != 0) {
      // One lost or extra byte would garble every later phase: find the marker again.
      FHeaderMissing = true;
      FLost = true;
      continue;
    }
    Drop(FMeasureLen);
    step.Block = block;
    step.Resynchronised = std::exchange(FLost, false);
    step.NewLength = std::exchange(FNewLength, false);
    return step;
  }
}

}  // namespace zyn
