// Cuts CDC blocks out of arbitrary bytes: a cut payload must lie inside the input and inside
// its block, and no header may ask for more than 32 bytes + 1 MiB.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/core/QV_CDCBlockHeader.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckDerivedValues(std::string_view bytes) {
  const auto header = zyn::TQV_CDCBlockHeader::FromBytes(bytes);
  if (!header) return;
  Require(header->LogLine().size() == 8 * 8 + 7 * 2);
  Require(!header->Description().empty());
  Require(header->DeviceBacklog() <= 0x7FFFF);
  const std::uint8_t user = header->UserId();
  Require((user >= 1 && user <= 4) || user == zyn::TQV_CDCBlockHeader::kNoUser);
  static_cast<void>(header->DeviceRestarted());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  CheckDerivedValues(stream);
  while (!stream.empty()) {
    const zyn::TQV_CDCBlockCut cut = zyn::QV_CutCDCBlock(stream);
    if (cut.Status == zyn::TQV_CDCCutStatus::NeedMore) break;
    if (cut.Status == zyn::TQV_CDCCutStatus::Invalid) {
      // Search the next byte that may begin a magic word.
      const std::size_t next = stream.find('\xBF', 1);
      if (next == std::string_view::npos) break;
      stream.remove_prefix(next);
      continue;
    }
    Require(cut.Header.IsValid());
    Require(cut.Used == zyn::TQV_CDCBlockHeader::kBytes + cut.Header.Size);
    Require(cut.Used <= stream.size() && cut.Used <= 32 + zyn::TQV_CDCBlockHeader::kMaxSize);
    Require(cut.Payload.size() == cut.Header.ByteCount);
    Require(cut.Payload.data() >= stream.data() + zyn::TQV_CDCBlockHeader::kBytes);
    Require(cut.Payload.data() + cut.Payload.size() <= stream.data() + cut.Used);
    stream.remove_prefix(cut.Used);
    CheckDerivedValues(stream);
  }
  return 0;
}
