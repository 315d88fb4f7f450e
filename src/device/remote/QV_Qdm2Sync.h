#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zyn {

// What the synchroniser found next.
struct TQV_Qdm2Step {
  // The next whole block (its marker and the next block's marker checked), or nullptr when more
  // bytes are needed. Valid until the next Append.
  const std::uint8_t* Block = nullptr;
  // Bytes were dropped since the last block because a marker was missing: the stream lost data.
  bool Resynchronised = false;
  // The block length was measured anew: the channel count may have changed.
  bool NewLength = false;
};

// Cuts the FPGA board's byte stream into blocks: measures the block length as the distance of
// two "QDM2" markers within the first 456 bytes, then takes block after block, each only once
// the next block's marker confirms its length. A missing marker searches anew. The buffer is
// fixed at construction: appending allocates nothing.
class TQV_Qdm2Sync {
 public:
  static constexpr std::string_view kMarker = "QDM2";
  static constexpr std::size_t kSearchBytes = 456;
  // One channel group at least.
  static constexpr std::size_t kMinBlockBytes = 12;

  explicit TQV_Qdm2Sync(std::size_t capacity = 65536);

  // Room for bytes; a full buffer that holds no block is dropped (and counts as lost).
  std::size_t FreeSpace();
  // Appends up to FreeSpace() bytes; the count taken.
  std::size_t Append(const std::uint8_t* bytes, std::size_t count);
  TQV_Qdm2Step Next();
  void Clear();

  bool Synchronised() const { return !FHeaderMissing; }
  std::size_t BlockLength() const { return FMeasureLen; }
  std::size_t Pending() const { return FEnd - FStart; }

 private:
  bool FindStart();
  void Drop(std::size_t count);
  void Compact();

  std::vector<std::uint8_t> FBytes;
  std::size_t FStart = 0;
  std::size_t FEnd = 0;
  std::size_t FMeasureLen = 0;
  bool FHeaderMissing = true;
  bool FLost = false;
  bool FNewLength = false;
};

}  // namespace zyn
