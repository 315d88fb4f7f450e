#include "platform/LabJackLibrary.h"

#include <algorithm>
#include <cstdint>

namespace zyn {

namespace {

// The library writes at most this many bytes of an error text, its terminating zero included.
constexpr std::size_t kErrorTextBytes = 256;

}  // namespace

std::unique_ptr<TLabJackLibrary> TLabJackLibrary::Load(const std::string& path,
                                                       std::string& error) {
  std::unique_ptr<TLabJackLibrary> library(new TLabJackLibrary());
  const std::string missing = std::string("Library ") + kLabJackLibraryName + " missing";
  if (!library->FLibrary.Load(path)) {
    error = missing;
    return nullptr;
  }
  library->FListAll = library->FLibrary.Function<ListAllFn>("LJM_ListAll");
  library->FErrorToString = library->FLibrary.Function<ErrorToStringFn>("LJM_ErrorToString");
  if (library->FListAll == nullptr || library->FErrorToString == nullptr) {
    error = missing;
    return nullptr;
  }
  return library;
}

TLabJackInfo TLabJackLibrary::ListAll(int deviceType, int connectionType) const {
  TLabJackInfo info;
  info.Error =
      FListAll(deviceType, connectionType, &info.NumFound, info.DeviceTypes.data(),
               info.ConnectionTypes.data(), info.SerialNumbers.data(), info.IPAddresses.data());
  // A count beyond the arrays would make readers walk past them.
  info.NumFound = std::clamp(info.NumFound, 0, kLabJackListSize);
  if (info.Error != 0) info.ErrorMessage = ErrorToString(info.Error);
  return info;
}

std::string TLabJackLibrary::ErrorToString(int code) const {
  char text[kErrorTextBytes] = {};
  FErrorToString(code, text);
  text[kErrorTextBytes - 1] = '\0';
  return text;
}

TLabJackLister MakeLabJackLister(std::shared_ptr<const TLabJackLibrary> library) {
  if (!library) return {};
  return [library](int deviceType, int connectionType) {
    return library->ListAll(deviceType, connectionType);
  };
}

std::string LabJackAddressText(int address) {
  const auto bits = static_cast<std::uint32_t>(address);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((bits >> shift) & 0xFFu);
  }
  return text;
}

}  // namespace zyn
