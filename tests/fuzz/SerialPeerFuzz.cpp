// Decides the peer of a serial link from arbitrary first bytes read in arbitrary pieces, as the
// serial device does: the decision comes within 16 + 3 bytes, an ESP verdict points at a magic,
// and a Coldfire frame verdict covers exactly one frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/local/QV_SerialDevice.h"

namespace {

using zyn::TQV_SerialPeerVerdict;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Byte 0: the most a read takes at once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t readMax = std::max<std::size_t>(1, data[0]);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string kept;
  bool terminator = false;
  while (true) {
    const zyn::TQV_SerialPeerCheck check = zyn::QV_CheckSerialPeer(kept, terminator);
    if (check.Verdict == TQV_SerialPeerVerdict::Esp) {
      Require(check.MagicAt + 4 <= kept.size() && kept.compare(check.MagicAt, 4, "QDM2") == 0);
      return 0;
    }
    if (check.Verdict == TQV_SerialPeerVerdict::Coldfire) {
      Require(!kept.empty());
      if (terminator) Require(kept.size() == static_cast<std::uint8_t>(kept[0]) + 1u);
      return 0;
    }
    if (check.Verdict == TQV_SerialPeerVerdict::NoFrame) {
      kept.clear();
      terminator = false;
      continue;
    }
    Require(check.Wanted > kept.size() && check.Wanted <= 16 + 3);
    if (bytes.empty()) return 0;
    const std::size_t take = std::min({readMax, check.Wanted - kept.size(), bytes.size()});
    kept.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    const auto last = static_cast<std::uint8_t>(kept.back());
    terminator = last == 0xBD || last == 0xBF;
  }
}
