#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zyn {

// The 32-byte header of a block sent by a Coldfire peer over USB CDC and TCP: eight big-endian
// words, followed by `Size` bytes of block body.
struct TQV_CDCBlockHeader {
  static constexpr std::size_t kBytes = 32;
  static constexpr std::uint32_t kMagic = 0xBFBFBFBF;
  static constexpr std::uint32_t kMaxSize = 1u << 20;
  static constexpr std::uint8_t kNoUser = 255;

  static constexpr std::uint32_t kFlagBufferCleared = 0x01;
  static constexpr std::uint32_t kFlagToolsData = 0x02;
  static constexpr std::uint32_t kFlagChannelSelection = 0x04;
  static constexpr std::uint32_t kFlagRepeatAddress = 0x08;
  static constexpr std::uint32_t kFlagSharedPort = 0x20;

  std::uint32_t Magic = 0;
  std::uint32_t Size = 0;
  std::uint32_t ByteCount = 0;
  std::uint32_t Offset = 0;
  std::uint32_t Flags = 0;
  std::uint32_t WritePtr = 0;
  std::uint32_t ReadPtr = 0;
  std::uint32_t Reserved = 0;

  // The header at the start of `bytes`; nothing when fewer than 32 bytes are present.
  static std::optional<TQV_CDCBlockHeader> FromBytes(std::string_view bytes);

  // The magic matches, `Size` is a power of two of at most 1 MiB, and the payload lies inside
  // the body. A corrupt `Size` must never make a reader wait for gigabytes.
  bool IsValid() const;
  std::uint32_t PayloadStart() const { return Size == 0 ? 0 : Offset & (Size - 1); }

  bool DeviceClearedBuffer() const { return (Flags & kFlagBufferCleared) != 0; }
  bool IsToolsData() const { return (Flags & kFlagToolsData) != 0; }
  bool HasChannelSelection() const { return (Flags & kFlagChannelSelection) != 0; }
  std::uint32_t ChannelSelection() const { return Flags >> 8; }
  bool HasRepeatAddress() const { return (Flags & kFlagRepeatAddress) != 0; }
  std::uint32_t RepeatAddress() const { return ReadPtr & 0x300FFFFF; }
  bool IsSharedPort() const { return (Flags & kFlagSharedPort) != 0; }

  // 1..4, or kNoUser when both pointers are 0.
  std::uint8_t UserId() const;
  // Bytes written by the device and not yet read out of its buffer.
  std::uint32_t DeviceBacklog() const;
  // The read pointer stands right behind this block's payload: the device started anew.
  bool DeviceRestarted() const;

  // The eight words as 8-digit hex separated by ", ".
  std::string LogLine() const;
  // "CDC ByteCount=.., Offset=.., Flags=XXXXXX.XX" and " ToolsData" for tools blocks.
  std::string Description() const;
};

enum class TQV_CDCCutStatus : std::uint8_t {
  Complete,  // `Payload` and `Used` are set
  NeedMore,  // the header or the block body is not complete yet
  Invalid,   // the first 32 bytes are no valid header
};

struct TQV_CDCBlockCut {
  TQV_CDCCutStatus Status = TQV_CDCCutStatus::NeedMore;
  TQV_CDCBlockHeader Header;
  // The payload inside the input; valid as long as the input is.
  std::string_view Payload;
  // Header and whole body: the bytes to remove from the input.
  std::size_t Used = 0;
};

// Cuts the block at the start of `bytes` without copying.
TQV_CDCBlockCut QV_CutCDCBlock(std::string_view bytes);

}  // namespace zyn
