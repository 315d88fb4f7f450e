// A stand-in for the LabJack library: T4 modules at 192.168.1.20 and 10.0.0.7 on the network and
// serial number 440012345 on USB. Other device types fail: type 7 with error 1227, type 9 with a
// count beyond the list size.

#include <cstring>

namespace {

constexpr int kT4 = 4;
constexpr int kOverfullType = 9;
constexpr int kListSize = 128;
constexpr int kNotFound = 1227;

struct TModule {
  int ConnectionType;
  int SerialNumber;
  int Address;
};

constexpr TModule kModules[] = {
    {3, 440010001, static_cast<int>(0xC0A80114u)},  // 192.168.1.20
    {1, 440012345, 0},
    {3, 440010002, 0x0A000007},  // 10.0.0.7
};

}  // namespace

extern "C" {

int LJM_ListAll(int deviceType, int, int* numFound, int* deviceTypes, int* connectionTypes,
                int* serialNumbers, int* addresses) {
  if (deviceType == kOverfullType) {
    *numFound = 500;
    return 0;
  }
  if (deviceType != kT4) {
    *numFound = 0;
    return kNotFound;
  }
  int count = 0;
  for (const TModule& module : kModules) {
    if (count == kListSize) break;
    deviceTypes[count] = kT4;
    connectionTypes[count] = module.ConnectionType;
    serialNumbers[count] = module.SerialNumber;
    addresses[count] = module.Address;
    ++count;
  }
  *numFound = count;
  return 0;
}

void LJM_ErrorToString(int code, char* text) {
  std::strcpy(text, code == kNotFound ? "LJME_DEVICE_NOT_FOUND" : "LJME_UNKNOWN");
}

}  // extern "C"
