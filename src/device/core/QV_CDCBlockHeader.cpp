/*
 * Decodes the fixed header in front of each CDC transfer block and cuts complete blocks out of
 * received bytes. FromBytes reads the big-endian header words, IsValid checks them before any size
 * is trusted, and QV_CutCDCBlock uses both to return the payload and the bytes consumed. The other
 * methods derive a user slot, a backlog and a restart sign from the pointer words.
 */
#include "device/core/QV_CDCBlockHeader.h"

#include <array>

#include "base/BigEndian.h"
#include "base/Hex.h"

namespace zyn {

namespace {

constexpr bool IsPowerOfTwo(std::uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// Write pointers above 0x6FFFFFFF come from the larger buffer of newer devices.
constexpr bool IsLargeBuffer(std::uint32_t writePtr) {
  return writePtr > 0x6FFFFFFF;
}

}  // namespace

std::optional<TQV_CDCBlockHeader> TQV_CDCBlockHeader::FromBytes(std::string_view bytes) {
  if (bytes.size() < kBytes) return std::nullopt;
  TQV_CDCBlockHeader header;
  header.Magic = ReadBigEndian32(bytes, 0);
  header.Size = ReadBigEndian32(bytes, 4);
  header.ByteCount = ReadBigEndian32(bytes, 8);
  header.Offset = ReadBigEndian32(bytes, 12);
  header.Flags = ReadBigEndian32(bytes, 16);
  header.WritePtr = ReadBigEndian32(bytes, 20);
  header.ReadPtr = ReadBigEndian32(bytes, 24);
  header.Reserved = ReadBigEndian32(bytes, 28);
  return header;
}

bool TQV_CDCBlockHeader::IsValid() const {
  if (Magic != kMagic || !IsPowerOfTwo(Size) || Size > kMaxSize || ByteCount > Size) {
    return false;
  }
  // Computed in 64 bits so that a huge ByteCount plus the payload start cannot wrap around and
  // pass.
  return std::uint64_t{ByteCount} + PayloadStart() <= Size;
}

std::uint8_t TQV_CDCBlockHeader::UserId() const {
  if (WritePtr == 0 && ReadPtr == 0) return kNoUser;
  // Both pointers zero means no user. Otherwise two bits above the shift give slot 1..4, e.g.
  // WritePtr 0x00040000 >> 17 = 2, & 3 = 2, + 1 = 3.
  const int shift = WritePtr < 0x70000000 ? 17 : 19;
  return static_cast<std::uint8_t>(((WritePtr >> shift) & 3) + 1);
}

std::uint32_t TQV_CDCBlockHeader::DeviceBacklog() const {
  // The masked difference handles wrap-around, e.g. write 0x10, read 0x1FFF0 with the small mask
  // gives 0x20 bytes.
  const std::uint32_t mask = IsLargeBuffer(WritePtr) ? 0x7FFFF : 0x1FFFF;
  // The device buffer is a ring of mask + 1 bytes.
  return ((WritePtr & mask) - (ReadPtr & mask)) & mask;
}

bool TQV_CDCBlockHeader::DeviceRestarted() const {
  const std::uint64_t difference =
      std::uint64_t{RepeatAddress()} - PayloadStart() - std::uint64_t{ByteCount};
  // Only the low 16 bits of the difference are compared.
  return (difference & 0xFFFF) == 0;
}

std::string TQV_CDCBlockHeader::LogLine() const {
  const std::array<std::uint32_t, 8> words = {Magic, Size,     ByteCount, Offset,
                                              Flags, WritePtr, ReadPtr,   Reserved};
  std::string line;
  line.reserve(words.size() * 10);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ", ";
    AppendHex(line, words[i], 8);
  }
  return line;
}

std::string TQV_CDCBlockHeader::Description() const {
  std::string line = "CDC ByteCount=" + std::to_string(ByteCount) +
                     ", Offset=" + std::to_string(Offset) + ", Flags=";
  AppendHex(line, Flags >> 8, 6);
  line += '.';
  AppendHex(line, Flags & 0xFF, 2);
  if (IsToolsData()) line += " ToolsData";
  return line;
}

TQV_CDCBlockCut QV_CutCDCBlock(std::string_view bytes) {
  TQV_CDCBlockCut cut;
  const auto header = TQV_CDCBlockHeader::FromBytes(bytes);
  // Too few bytes for a header leaves the cut in its default state.
  if (!header) return cut;
  cut.Header = *header;
  if (!header->IsValid()) {
    cut.Status = TQV_CDCCutStatus::Invalid;
    return cut;
  }
  // A block always occupies the header plus the whole Size, even when ByteCount is smaller.
  const std::size_t blockBytes = TQV_CDCBlockHeader::kBytes + header->Size;
  if (bytes.size() < blockBytes) return cut;
  cut.Status = TQV_CDCCutStatus::Complete;
  // A view into `bytes`, valid only while the input lives.
  cut.Payload =
      bytes.substr(TQV_CDCBlockHeader::kBytes + header->PayloadStart(), header->ByteCount);
  cut.Used = blockBytes;
  return cut;
}

}  // namespace zyn
