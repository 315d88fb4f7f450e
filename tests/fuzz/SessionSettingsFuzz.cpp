// Reads arbitrary "key=value" lines as the settings of a counter session. Reading must never
// crash, and what one reading saves must read back to the same saved lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../support/FakeMulti.h"
#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"

namespace {

constexpr std::string_view kPrefix = "Session_0_";

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads a session from `source` and saves it into a fresh store of the current layout.
std::vector<std::string> ReadAndSave(zyn::TAppSettings& source) {
  zyn::TSessionEnv env;
  env.Multi = std::make_shared<zyn::test::FakeMulti>();
  auto session = zyn::TQVSessionItem::Create(env, -1, 0);
  session->ReadSettings(source, std::string(kPrefix));
  zyn::TAppSettings saved;
  saved.SetValue("INI_Version", 6);
  session->SaveSettings(saved, std::string(kPrefix));
  return saved.Lines();
}

void Load(zyn::TAppSettings& store, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t separator = line.find('=');
    if (separator == std::string_view::npos || separator == 0) continue;
    store.SetValue(line.substr(0, separator), std::string(line.substr(separator + 1)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zyn::TAppSettings input;
  Load(input, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> first = ReadAndSave(input);
  zyn::TAppSettings again;
  for (const std::string& line : first) {
    const std::size_t separator = line.find('=');
    again.SetValue(std::string_view(line).substr(0, separator), line.substr(separator + 1));
  }
  Require(ReadAndSave(again) == first);
  return 0;
}
