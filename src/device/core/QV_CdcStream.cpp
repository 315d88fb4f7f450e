/*
 * Buffers the bytes read from a USB link and cuts CDC blocks off their front. Append stores bytes
 * in FData, and Next asks QV_CutCDCBlock about the kept part from FStart on. It then returns a
 * whole block, reports how many bytes are still missing, or drops bytes up to the next magic.
 * Consumed bytes are erased only at the next Append, so the views a step returns stay valid until
 * then.
 */
#include "device/core/QV_CdcStream.h"

#include <algorithm>

namespace zyn {

namespace {

constexpr std::string_view kMagicBytes = "\xBF\xBF\xBF\xBF";

// The longest tail of `bytes` that is a proper beginning of the magic.
std::size_t MagicPrefixAtEnd(std::string_view bytes) {
  std::size_t length = 0;
  // Each tail byte is compared with the magic's first byte, which suffices because all four magic
  // bytes are equal. At most three bytes count, since a whole magic is no proper beginning.
  while (length < kMagicBytes.size() - 1 && length < bytes.size() &&
         bytes[bytes.size() - 1 - length] == kMagicBytes[0]) {
    ++length;
  }
  return length;
}

}  // namespace

TQV_CdcStream::TQV_CdcStream() {
  // Room for four headers, so that small reads do not make the first appends reallocate.
  FData.reserve(4 * TQV_CDCBlockHeader::kBytes);
}

void TQV_CdcStream::Append(std::string_view bytes) {
  if (FStart > 0) {
    // Erasing here and not in Next keeps the views of earlier steps valid until the caller appends
    // again.
    FData.erase(0, FStart);
    FStart = 0;
  }
  FData.append(bytes);
}

void TQV_CdcStream::Clear() {
  FData.clear();
  FStart = 0;
}

std::size_t TQV_CdcStream::Missing() const {
  const std::string_view kept = Kept();
  if (kept.size() < TQV_CDCBlockHeader::kBytes) return TQV_CDCBlockHeader::kBytes - kept.size();
  const TQV_CDCBlockCut cut = QV_CutCDCBlock(kept);
  if (cut.Status != TQV_CDCCutStatus::NeedMore) return 0;
  // Example: a valid header with Size 64 and 40 kept bytes leaves 32 + 64 - 40 = 56 bytes missing.
  return TQV_CDCBlockHeader::kBytes + cut.Header.Size - kept.size();
}

TQV_CdcStep TQV_CdcStream::Next() {
  TQV_CdcStep step;
  const std::string_view kept = Kept();
  step.Cut = QV_CutCDCBlock(kept);
  switch (step.Cut.Status) {
    case TQV_CDCCutStatus::NeedMore:
      step.Missing = Missing();
      break;
    case TQV_CDCCutStatus::Complete:
      step.Kind = TQV_CdcStepKind::Block;
      step.Bytes = kept.substr(0, step.Cut.Used);
      FStart += step.Cut.Used;
      break;
    case TQV_CDCCutStatus::Invalid:
      step.Kind = TQV_CdcStepKind::Invalid;
      step.Dropped = DropToNextMagic();
      break;
  }
  return step;
}

std::string_view TQV_CdcStream::DropToNextMagic() {
  const std::string_view kept = Kept();
  // Nothing but the beginning of a magic: an incomplete header, not a broken one.
  if (MagicPrefixAtEnd(kept) == kept.size()) return {};
  // Searching from index 1 skips the magic of the broken header itself, so each call drops at
  // least one byte. Without another magic, all bytes but a magic beginning at the end go: 10 bytes
  // ending in two magic bytes drop 8.
  const std::size_t found = kept.find(kMagicBytes, 1);
  const std::size_t count = found != std::string_view::npos
                                ? found
                                : std::max<std::size_t>(1, kept.size() - MagicPrefixAtEnd(kept));
  FStart += count;
  return kept.substr(0, count);
}

}  // namespace zyn
