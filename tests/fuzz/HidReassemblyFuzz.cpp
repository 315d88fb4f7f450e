// Joins input reports of an older HID counter from arbitrary bytes cut into reports of arbitrary
// size, as its reader thread does: a whole payload is exactly its length byte minus the pointers,
// and nothing is read outside the reports.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "device/local/QV_HidThread.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Byte 0: the report size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t reportBytes = std::max<std::size_t>(1, data[0]);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> reports;
  std::string payload;
  while (!bytes.empty()) {
    reports.push_back(bytes.substr(0, reportBytes));
    bytes.remove_prefix(std::min(reportBytes, bytes.size()));
    const zyn::TQV_HidReport report = zyn::QV_ReassembleHidReport(reports, payload);
    if (report.Status == zyn::TQV_HidAssembly::NeedMore) {
      Require(report.Missing > 0 && payload.empty());
      continue;
    }
    if (report.Status == zyn::TQV_HidAssembly::Complete) {
      Require(payload.size() + 8 == static_cast<std::uint8_t>(reports[0][1]));
      Require(!report.Cleared || reports.size() == 1);
    }
    reports.clear();
  }
  return 0;
}
