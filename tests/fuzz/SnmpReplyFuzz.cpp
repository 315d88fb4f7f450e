// An SNMP answer datagram as arbitrary bytes, decoded by the library and converted as the
// client converts it. The outcome is one of the three an answer can have, an error answer carries
// no values, and every object identifier is numeric text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/SnmpClient.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsNumericOidText(const std::string& text) {
  return text.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  const zyn::TSnmpGetResult result = zyn::SnmpResultOfResponseDatagram(datagram);
  switch (result.Status) {
    case zyn::TSnmpGetStatus::Answered:
      for (const auto& varbind : result.Varbinds) {
        Require(IsNumericOidText(varbind.Oid));
        if (varbind.HasInteger()) Require(varbind.Text.empty());
        if (!varbind.HasInteger()) Require(varbind.Integer == 0);
      }
      break;
    case zyn::TSnmpGetStatus::ErrorStatus:
      Require(result.ErrorStatus != 0 && result.Varbinds.empty());
      break;
    case zyn::TSnmpGetStatus::TimedOut:
      Require(result.Varbinds.empty());
      break;
    default:
      Require(false);
  }
  return 0;
}
