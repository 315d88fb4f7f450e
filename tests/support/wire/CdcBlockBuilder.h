#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/core/QV_CDCBlockHeader.h"

// Coldfire CDC blocks as a counter sends them, for tests and benchmarks.

namespace zyn::test {

// The 32 header bytes, big-endian words.
std::string CdcHeaderBytes(const TQV_CDCBlockHeader& header);

// The write pointer that marks a block of user 1..4 (pointers below 0x70000000).
constexpr std::uint32_t CdcUserPointer(int userId, std::uint32_t pointer = 0x100) {
  return (static_cast<std::uint32_t>(userId - 1) & 3) << 17 | (pointer & 0x1FFFF);
}

struct TCdcBlockLayout {
  std::string Payload;
  // 0: the smallest power of two of at least 64 that holds offset and payload.
  std::uint32_t Size = 0;
  std::uint32_t Offset = 0;
  std::uint32_t Flags = 0;
  std::uint32_t WritePtr = CdcUserPointer(1);
  std::uint32_t ReadPtr = 0x10;
  std::uint32_t Magic = TQV_CDCBlockHeader::kMagic;
};

// Header and body: the payload at its offset, the rest of the body zero.
std::string CdcBlock(const TCdcBlockLayout& layout);

// Binary frames of reports in the USB/CDC form, one after the other.
std::string CdcFrames(std::string_view report);

}  // namespace zyn::test
