#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/DynamicLibrary.h"
#include "platform/LabJackApi.h"

// The LabJack library (LJM), loaded at run time: without it LabJack modules are simply not
// offered.

namespace zyn {

inline constexpr const char* kLabJackLibraryName = "libLabJackM.so";
// Names another file for the library (tests, installs outside the loader's path).
inline constexpr const char* kLabJackLibraryEnvironment = "ZYN_LJM_LIBRARY";
// The library's list size: it never reports more modules than this in one listing.
inline constexpr int kLabJackListSize = 128;
inline constexpr int kLabJackDeviceAny = 0;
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
  // Nothing, with "Library " + name + " missing" in `error`, when the library cannot be loaded;
  // a library that lacks one of the seven functions counts as missing, and `error` names it.
  static std::unique_ptr<TLabJackLibrary> Load(const std::string& path, std::string& error);
  // The program's library: loaded on first use from ZYN_LJM_LIBRARY or "libLabJackM.so" and kept
  // until the process ends (a device may still hold a handle). Null when missing, with the
  // reason in `error` on every call.
  static std::shared_ptr<const TLabJackLibrary> Shared(std::string& error);

  TLabJackInfo ListAll(int deviceType, int connectionType) const;
  std::string ErrorToString(int code) const;

  int Open(int deviceType, int connectionType, const std::string& identifier, int& handle) const;
  int Close(int handle) const;
  // Reads `values.size()` registers, all of `type`; `errorAddress` names the failing register.
  int ReadAddresses(int handle, std::span<const int> addresses, std::span<const int> types,
                    std::span<double> values, int& errorAddress) const;
  int ReadAddress(int handle, int address, int type, double& value) const;
  int ReadName(int handle, const std::string& name, double& value) const;

 private:
  TLabJackLibrary() = default;
  bool ResolveFunctions(std::string& missingFunction);

  DynamicLibrary FLibrary;
  LJM_ListAllFn FListAll = nullptr;
  LJM_OpenFn FOpen = nullptr;
  LJM_CloseFn FClose = nullptr;
  LJM_eReadAddressFn FReadAddress = nullptr;
  LJM_eReadAddressesFn FReadAddresses = nullptr;
  LJM_eReadNameFn FReadName = nullptr;
  LJM_ErrorToStringFn FErrorToString = nullptr;
};

// A lister over `library`; an empty one (LabJack not offered) when there is no library.
TLabJackLister MakeLabJackLister(std::shared_ptr<const TLabJackLibrary> library);

// The dotted text of a listed address ("192.168.1.20").
std::string LabJackAddressText(int address);

}  // namespace zyn
