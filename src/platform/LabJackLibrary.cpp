/*
 * Loads the LabJack LJM shared library at run time and calls it through function pointers. Load
 * opens the library, and ResolveFunctions then looks up each entry point it needs, failing with
 * the name of the first one missing. Shared does this once per process, taking the path from an
 * environment variable when that is set and non-empty. It hands every caller the same library or
 * the same error text. The other methods pass their arguments on to those pointers, except that
 * ListAll clamps the device count, ErrorToString bounds the text and ReadAddresses limits the
 * frame count.
 */
#include "platform/LabJackLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace zyn {

namespace {

std::string LabJackMissingText() {
  return std::string("Library ") + kLabJackLibraryName + " missing";
}

template <typename F>
bool ResolveLabJackFunction(const DynamicLibrary& library, const char* name, F& function,
                            std::string& missingFunction) {
  function = library.Function<F>(name);
  // Only the first missing name is kept, so the error names one function.
  if (function == nullptr && missingFunction.empty()) missingFunction = name;
  return function != nullptr;
}

}  // namespace

std::unique_ptr<TLabJackLibrary> TLabJackLibrary::Load(const std::string& path,
                                                       std::string& error) {
  std::unique_ptr<TLabJackLibrary> library(new TLabJackLibrary());
  // Any load failure reports the library as missing, without the path or the loader's reason.
  if (!library->FLibrary.Load(path)) {
    error = LabJackMissingText();
    return nullptr;
  }
  std::string missingFunction;
  if (!library->ResolveFunctions(missingFunction)) {
    error = LabJackMissingText() + ": no function " + missingFunction + " in " + path;
    return nullptr;
  }
  return library;
}

bool TLabJackLibrary::ResolveFunctions(std::string& missingFunction) {
  // &= rather than && so every lookup runs even after one fails; the result is false when any
  // failed.
  bool all = ResolveLabJackFunction(FLibrary, "LJM_ListAll", FListAll, missingFunction);
  all &= ResolveLabJackFunction(FLibrary, "LJM_Open", FOpen, missingFunction);
  all &= ResolveLabJackFunction(FLibrary, "LJM_Close", FClose, missingFunction);
  all &= ResolveLabJackFunction(FLibrary, "LJM_eReadAddress", FReadAddress, missingFunction);
  all &= ResolveLabJackFunction(FLibrary, "LJM_eReadAddresses", FReadAddresses, missingFunction);
  all &= ResolveLabJackFunction(FLibrary, "LJM_eReadName", FReadName, missingFunction);
  all &= ResolveLabJackFunction(FLibrary, "LJM_ErrorToString", FErrorToString, missingFunction);
  return all;
}

std::shared_ptr<const TLabJackLibrary> TLabJackLibrary::Shared(std::string& error) {
  static std::once_flag once;
  // Never destroyed: unloading would pull the code from under a device still closing.
  static std::shared_ptr<const TLabJackLibrary>* library = nullptr;
  static std::string* loadError = nullptr;
  std::call_once(once, [] {
    // An empty variable counts as unset.
    const char* configured = std::getenv(kLabJackLibraryEnvironment);
    const std::string path =
        configured != nullptr && *configured != '\0' ? configured : kLabJackLibraryName;
    std::string text;
    library = new std::shared_ptr<const TLabJackLibrary>(Load(path, text));
    loadError = new std::string(std::move(text));
  });
  // Every call sees the one outcome: a null library with its error text, or a loaded one with an
  // empty text.
  error = *loadError;
  return *library;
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
  char text[kLJM_MaxErrorText] = {};
  FErrorToString(code, text);
  // The last byte is forced to zero so that a text filling the whole buffer still ends.
  text[kLJM_MaxErrorText - 1] = '\0';
  return text;
}

int TLabJackLibrary::Open(int deviceType, int connectionType, const std::string& identifier,
                          int& handle) const {
  return FOpen(deviceType, connectionType, identifier.c_str(), &handle);
}

int TLabJackLibrary::Close(int handle) const {
  return FClose(handle);
}

int TLabJackLibrary::ReadAddresses(int handle, std::span<const int> addresses,
                                   std::span<const int> types, std::span<double> values,
                                   int& errorAddress) const {
  // Only as many frames as the shortest span, so no span is passed with fewer entries than the
  // count: spans of 3, 3 and 2 give 2 frames.
  const std::size_t frames = std::min({addresses.size(), types.size(), values.size()});
  // -1 is preset so errorAddress has a defined value when the call writes none.
  errorAddress = -1;
  return FReadAddresses(handle, static_cast<int>(frames), addresses.data(), types.data(),
                        values.data(), &errorAddress);
}

int TLabJackLibrary::ReadAddress(int handle, int address, int type, double& value) const {
  return FReadAddress(handle, address, type, &value);
}

int TLabJackLibrary::ReadName(int handle, const std::string& name, double& value) const {
  return FReadName(handle, name.c_str(), &value);
}

TLabJackLister MakeLabJackLister(std::shared_ptr<const TLabJackLibrary> library) {
  // Without a library the lister is an empty function, which callers can test before calling.
  if (!library) return {};
  // The lambda holds its own shared pointer, keeping the library loaded for as long as the lister
  // exists.
  return [library](int deviceType, int connectionType) {
    return library->ListAll(deviceType, connectionType);
  };
}

std::string LabJackAddressText(int address) {
  // Converted to unsigned so that shifting a negative int still yields its bytes; the highest byte
  // is printed first, each in decimal, joined by dots.
  const auto bits = static_cast<std::uint32_t>(address);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((bits >> shift) & 0xFFu);
  }
  return text;
}

}  // namespace zyn
