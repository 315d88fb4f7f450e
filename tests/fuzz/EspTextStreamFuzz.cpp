// Feeds arbitrary bytes as the stream of an ESP peer through the text path of the report
// extractor (GetReport); the run and its input are described at EspStreamRun in FuzzDevice.h.
#include <cstddef>
#include <cstdint>

#include "FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zyn::test::FuzzEspStream(data, size, false);
  return 0;
}
