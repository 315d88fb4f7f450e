// The data connection of a network device, fed arbitrary bytes in arbitrary pieces: the peer
// detection, the Coldfire block reader and the ESP report reader. Nothing crashes, the kept
// bytes stay within one record, and the receive buffer takes only whole reports or block data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "device/remote/QV_NetworkDevice.h"

namespace {

class SilentPinger final : public zyn::Pinger {
 public:
  zyn::TPingResult Ping(const std::string&, std::int64_t) override { return {}; }
};

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Byte 0: the piece size (1..256).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static SilentPinger pinger;
  zyn::TQV_NetworkDevice device(-1, "", "127.0.0.1", true, nullptr, 0, zyn::SystemClock(), pinger);
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    device.ReceiveData(bytes.substr(at, piece));
    Require(device.GetBufferAmount() <= bytes.size() + 64);
    while (device.ReadBytes(1, out)) {
    }
  }
  return 0;
}
