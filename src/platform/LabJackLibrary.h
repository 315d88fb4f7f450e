#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/DynamicLibrary.h"

// The LabJack library (LJM), loaded at run time: without it LabJack modules are simply not
// offered.

namespace zyn {

inline constexpr const char* kLabJackLibraryName = "libLabJackM.so";
// The library's list size: it never reports more modules than this in one listing.
inline constexpr int kLabJackListSize = 128;
inline constexpr int kLabJackDeviceT4 = 4;
inline constexpr int kLabJackConnectionAny = 0;
inline constexpr int kLabJackConnectionUsb = 1;
inline constexpr int kLabJackConnectionEthernet = 3;

// One listing: the library's error code and its text, and the modules found.
struct TLabJackInfo {
  int Error = 0;
  // The library's text for a non-zero `Error`.
  std::string ErrorMessage;
  // 0..kLabJackListSize: the entries of the arrays that are filled.
  int NumFound = 0;
  std::array<int, kLabJackListSize> DeviceTypes{};
  // kLabJackConnectionUsb or kLabJackConnectionEthernet.
  std::array<int, kLabJackListSize> ConnectionTypes{};
  std::array<int, kLabJackListSize> SerialNumbers{};
  // IPv4 addresses as numbers, the first byte of the dotted text in the high bits.
  std::array<int, kLabJackListSize> IPAddresses{};
};

// Lists the modules of a device type over a connection type; tests and the dialog use this
// instead of the library itself.
using TLabJackLister = std::function<TLabJackInfo(int deviceType, int connectionType)>;

class TLabJackLibrary {
 public:
  // Nothing, with "Library " + name + " missing" in `error`, when the library cannot be loaded or
  // lacks one of the functions used.
  static std::unique_ptr<TLabJackLibrary> Load(const std::string& path, std::string& error);

  TLabJackInfo ListAll(int deviceType, int connectionType) const;
  std::string ErrorToString(int code) const;

 private:
  using ListAllFn = int (*)(int, int, int*, int*, int*, int*, int*);
  using ErrorToStringFn = void (*)(int, char*);

  TLabJackLibrary() = default;

  DynamicLibrary FLibrary;
  ListAllFn FListAll = nullptr;
  ErrorToStringFn FErrorToString = nullptr;
};

// A lister over `library`; an empty one (LabJack not offered) when there is no library.
TLabJackLister MakeLabJackLister(std::shared_ptr<const TLabJackLibrary> library);

// The dotted text of a listed address ("192.168.1.20").
std::string LabJackAddressText(int address);

}  // namespace zyn
