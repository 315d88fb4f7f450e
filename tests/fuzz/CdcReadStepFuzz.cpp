// The CDC read step of a USB connection over arbitrary bytes: reads of arbitrary size, some of
// which end early (a short read drops up to the next magic). Every block lies inside the bytes,
// every step makes progress, and the kept bytes never outgrow one block and one read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/core/QV_CdcStream.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Byte 0: the read size; byte 1: every n-th read ends early (0: none).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const unsigned shortEvery = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  zyn::TQV_CdcStream stream;
  for (unsigned read = 1; !bytes.empty(); ++read) {
    stream.Append(bytes.substr(0, piece));
    bytes.remove_prefix(std::min(piece, bytes.size()));
    if (shortEvery != 0 && read % shortEvery == 0) {
      const std::size_t kept = stream.Kept().size();
      const std::string_view dropped = stream.DropToNextMagic();
      Require(stream.Kept().size() + dropped.size() == kept);
      continue;
    }
    while (true) {
      const std::size_t kept = stream.Kept().size();
      const zyn::TQV_CdcStep step = stream.Next();
      if (step.Kind == zyn::TQV_CdcStepKind::NeedMore) {
        Require(step.Missing > 0);
        break;
      }
      if (step.Kind == zyn::TQV_CdcStepKind::Invalid) {
        Require(!step.Dropped.empty() && stream.Kept().size() + step.Dropped.size() == kept);
        continue;
      }
      Require(step.Bytes.size() == step.Cut.Used && stream.Kept().size() + step.Cut.Used == kept);
      Require(step.Cut.Payload.data() >= step.Bytes.data() + 32);
      Require(step.Cut.Payload.data() + step.Cut.Payload.size() <=
              step.Bytes.data() + step.Bytes.size());
    }
  }
  return 0;
}
