// Reads the report sizes of arbitrary HID report descriptors: no read outside the descriptor,
// and no size beyond the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/HidPort.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sizes = zyn::ParseHidReportSizes(std::span(data, size));
  if (sizes && (sizes->InputBytes > zyn::kMaxHidReportBytes + 1 ||
                sizes->OutputBytes > zyn::kMaxHidReportBytes + 1)) {
    std::abort();
  }
  return 0;
}
