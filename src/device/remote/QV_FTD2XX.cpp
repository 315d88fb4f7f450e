/*
 * Wraps an FTDI driver (libftdi1 by default, or whatever factory is installed) and reports
 * D2XX-style status codes. The static members share one TLibraryState guarded by a single lock. It
 * holds the factory, the last enumeration, the last error text, the UnloadVCP verdict and a count
 * of live instances. Enumerate always rebuilds the device list, while the GetDevice lookups
 * enumerate only when the list is empty, so a device attached later is seen only after Enumerate
 * or SetDriverFactory. Each instance makes its own driver at construction; its per-device calls
 * forward to it and log any non-OK status with its name through Checked.
 */
#include "device/remote/QV_FTD2XX.h"

#include <array>
#include <mutex>

#include "base/Hex.h"
#include "base/LogUnit.h"

namespace zyn {

namespace {

// Position i names device type code i; GetFtDeviceStr gives a numbered fallback text for codes 17
// and up.
constexpr std::array<std::string_view, 17> kDeviceTypeNames{
    "BM",       "AM",      "100AX",     "UNKNOWN", "2232C",     "232R", "2232H", "4232H",   "232H",
    "X_SERIES", "4222H_0", "4222H_1_2", "4222H_3", "4222_PROG", "900",  "930",   "UMFTPD3A"};

// Position i names status code i, so the order must follow the codes the driver returns; codes of
// 20 and above get a generic text.
constexpr std::array<std::string_view, 20> kStatusNames{"FT_OK",
                                                        "FT_INVALID_HANDLE",
                                                        "FT_DEVICE_NOT_FOUND",
                                                        "FT_DEVICE_NOT_OPENED",
                                                        "FT_IO_ERROR",
                                                        "FT_INSUFFICIENT_RESOURCES",
                                                        "FT_INVALID_PARAMETER",
                                                        "FT_INVALID_BAUD_RATE",
                                                        "FT_DEVICE_NOT_OPENED_FOR_ERASE",
                                                        "FT_DEVICE_NOT_OPENED_FOR_WRITE",
                                                        "FT_FAILED_TO_WRITE_DEVICE",
                                                        "FT_EEPROM_READ_FAILED",
                                                        "FT_EEPROM_WRITE_FAILED",
                                                        "FT_EEPROM_ERASE_FAILED",
                                                        "FT_EEPROM_NOT_PRESENT",
                                                        "FT_EEPROM_NOT_PROGRAMMED",
                                                        "FT_INVALID_ARGS",
                                                        "FT_NOT_SUPPORTED",
                                                        "FT_OTHER_ERROR",
                                                        "FT_DEVICE_LIST_NOT_READY"};

// The library state shared by all instances.
struct TLibraryState {
  // Guards every field below; each static member, the constructor and the destructor hold it for
  // their whole body.
  std::mutex Lock;
  // When empty, MakeDriver falls back to MakeLibFtdiDriver.
  TFtdiDriverFactory Factory;
  // Cache read by GetDevice; it is cleared at the start of each enumeration and by
  // SetDriverFactory, and it is left empty when an enumeration fails, so the next GetDevice
  // retries.
  TDeviceInfoArray Devices;
  // Text of the last failure from an enumeration or a constructor; each enumeration clears it
  // first.
  std::string Error;
  // True only after an enumeration that listed at least one device, where every device had unknown
  // type and the opened flag set.
  bool UnloadVCP = false;
  // Raised only after a driver was made, so a constructor that throws leaves the count unchanged.
  int Instances = 0;
};

// Function-local static: it is built on first use with thread-safe initialisation and shared by
// every caller.
TLibraryState& State() {
  static TLibraryState state;
  return state;
}

// Caller holds state.Lock; on failure it returns null and `error` carries the reason.
std::unique_ptr<FtdiDriver> MakeDriver(TLibraryState& state, std::string& error) {
  return state.Factory ? state.Factory(error) : MakeLibFtdiDriver(error);
}

// Caller must hold state.Lock. The list is made by a temporary driver that is dropped on return
// and is separate from any instance's driver. Every failure returns an empty array with Devices
// empty and Error set.
TDeviceInfoArray EnumerateLocked(TLibraryState& state) {
  state.Devices.clear();
  state.UnloadVCP = false;
  state.Error.clear();
  std::unique_ptr<FtdiDriver> driver = MakeDriver(state, state.Error);
  if (!driver) return {};
  std::uint32_t count = 0;
  const std::uint32_t status = driver->CreateDeviceInfoList(count);
  if (status != kFtOk) {
    state.Error = "CreateDeviceInfoList failed: " + TFTD2XXClass::GetFtStatusStr(status);
    return {};
  }
  // Starts true only when devices exist; any device that is not both of unknown type and flagged
  // opened turns it off in the loop.
  state.UnloadVCP = count > 0;
  for (std::uint32_t index = 0; index < count; ++index) {
    TFtdiDeviceInfo info;
    const std::uint32_t detail = driver->GetDeviceInfoDetail(index, info);
    if (detail != kFtOk) {
      // A failure on any one device discards the entries already collected, so no partial list is
      // cached.
      state.Error = "GetDeviceInfoDetail(" + std::to_string(index) +
                    ") failed: " + TFTD2XXClass::GetFtStatusStr(detail);
      state.Devices.clear();
      return {};
    }
    TDeviceInfoItem item;
    item.Index = static_cast<std::int32_t>(index);
    item.Flags = info.Flags;
    item.Typ = static_cast<std::uint8_t>(info.Type);
    item.ID = info.ID;
    item.LocId = info.LocId;
    // Cuts at the first NUL and keeps at most 16 characters; find gives npos when there is no NUL,
    // so min picks 16. Example: "FT12AB34" followed by NULs becomes "FT12AB34".
    item.SerialNumber =
        info.SerialNumber.substr(0, std::min<std::size_t>(16, info.SerialNumber.find('\0')));
    // Same cut as the serial number, with at most 64 characters.
    item.Description =
        info.Description.substr(0, std::min<std::size_t>(64, info.Description.find('\0')));
    if (item.Typ != kFtDeviceUnknown || (item.Flags & kFtFlagOpened) == 0) state.UnloadVCP = false;
    state.Devices.push_back(item);
  }
  return state.Devices;
}

}  // namespace

// Example: type 8 is "232H" in kDeviceTypeNames, so serial "FT12AB34" gives "232H_FT12AB34".
std::string TDeviceInfoItem::DeviceName() const {
  return TFTD2XXClass::GetFtDeviceStr(Typ) + "_" + SerialNumber;
}

// Makes this instance's own driver under the library lock. On failure it stores the error for
// GetErrorString, logs it and throws, so no object exists and the count is not raised.
TFTD2XXClass::TFTD2XXClass(int aLogId) : FLogId(aLogId) {
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  std::string error;
  FDriver = MakeDriver(state, error);
  if (!FDriver) {
    state.Error = error;
    LoggerError(FLogId, "TFTD2XXClass.Create " + error);
    throw EFTD2XXError(error);
  }
  ++state.Instances;
  LoggerLogIt(FLogId, "TFTD2XXClass.Create InstanceCounter=" + std::to_string(state.Instances));
}

// Close is called whether or not Open succeeded, and its status is not checked here; the count is
// lowered under the lock afterwards.
TFTD2XXClass::~TFTD2XXClass() {
  if (FDriver) FDriver->Close();
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  --state.Instances;
  LoggerLogIt(FLogId, "TFTD2XXClass.Destroy InstanceCounter=" + std::to_string(state.Instances));
}

// Clearing the cached list makes the next GetDevice enumerate with the new factory; instances
// already built keep the driver they made.
void TFTD2XXClass::SetDriverFactory(TFtdiDriverFactory factory) {
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  state.Factory = std::move(factory);
  state.Devices.clear();
}

// Always re-enumerates and replaces the cached list, unlike GetDevice.
TDeviceInfoArray TFTD2XXClass::Enumerate() {
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  return EnumerateLocked(state);
}

// Enumerates only when the cache is empty. With no match, including after a failed enumeration, it
// returns a default item whose Index is -1, so Cleared() is true.
TDeviceInfoItem TFTD2XXClass::GetDevice(std::string_view name) {
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  if (state.Devices.empty()) EnumerateLocked(state);
  for (const TDeviceInfoItem& item : state.Devices) {
    if (item.DeviceName() == name) return item;
  }
  return {};
}

// Returns the first device, in enumeration order, whose type equals `type`.
TDeviceInfoItem TFTD2XXClass::GetDevice(std::uint8_t type) {
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  if (state.Devices.empty()) EnumerateLocked(state);
  for (const TDeviceInfoItem& item : state.Devices) {
    if (item.Typ == type) return item;
  }
  return {};
}

std::string TFTD2XXClass::GetErrorString() {
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  return state.Error;
}

bool TFTD2XXClass::GetUnloadVCP() {
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  return state.UnloadVCP;
}

int TFTD2XXClass::InstanceCount() {
  TLibraryState& state = State();
  std::lock_guard lock(state.Lock);
  return state.Instances;
}

// Example: type 3 gives "UNKNOWN", and type 40 gives "Unknown Device type 40".
std::string TFTD2XXClass::GetFtDeviceStr(std::uint32_t type) {
  if (type < kDeviceTypeNames.size()) return std::string(kDeviceTypeNames[type]);
  return "Unknown Device type " + std::to_string(type);
}

// Example: status 4 gives "FT_IO_ERROR", and status 25 gives "FT_STATUS: 25 unknown".
std::string TFTD2XXClass::GetFtStatusStr(std::uint32_t status) {
  if (status < kStatusNames.size()) return std::string(kStatusNames[status]);
  return "FT_STATUS: " + std::to_string(status) + " unknown";
}

// `text` is a callable, so the message is built only when the status is an error; the status
// always passes through unchanged.
template <typename Text>
std::uint32_t TFTD2XXClass::Checked(std::uint32_t status, Text text) {
  if (status != kFtOk) LoggerError(FLogId, text() + GetFtStatusStr(status));
  return status;
}

// The signed index is cast to unsigned before it reaches the driver.
std::uint32_t TFTD2XXClass::Open(std::int32_t index) {
  return Checked(FDriver->Open(static_cast<std::uint32_t>(index)),
                 [&] { return std::string("Open " + std::to_string(index) + "  failed: "); });
}

std::uint32_t TFTD2XXClass::GetLatencyTimer(std::uint8_t& ms) {
  return Checked(FDriver->GetLatencyTimer(ms),
                 [&] { return std::string("GetLatencyTimer failed: "); });
}

std::uint32_t TFTD2XXClass::SetLatencyTimer(std::uint8_t ms) {
  return Checked(FDriver->SetLatencyTimer(ms), [&] {
    return std::string("SetLatencyTimer " + std::to_string(ms) + "  failed: ");
  });
}

std::uint32_t TFTD2XXClass::SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                                   std::uint8_t parity) {
  return Checked(FDriver->SetDataCharacteristics(wordLength, stopBits, parity), [&] {
    return std::string("SetDataCharacteristics " + std::to_string(wordLength) + ", " +
                       std::to_string(stopBits) + ", " + std::to_string(parity) + " failed: ");
  });
}

std::uint32_t TFTD2XXClass::SetBaudRate(std::uint32_t rate) {
  return Checked(FDriver->SetBaudRate(rate),
                 [&] { return std::string("SetBaudRate " + std::to_string(rate) + " failed: "); });
}

std::uint32_t TFTD2XXClass::SetEventNotification(std::uint32_t mask) {
  return Checked(FDriver->SetEventNotification(mask), [&] {
    // The mask is logged as 8 hex digits.
    return std::string("SetEventNotification " + IntToHex(mask, 8) + " failed: ");
  });
}

std::uint32_t TFTD2XXClass::GetQueueStatus(std::uint32_t& bytes) {
  return Checked(FDriver->GetQueueStatus(bytes),
                 [&] { return std::string("GetQueueStatus failed "); });
}

std::uint32_t TFTD2XXClass::GetStatus(std::uint32_t& bytes) {
  return Checked(FDriver->GetQueueStatus(bytes), [&] { return std::string("GetStatus failed "); });
}

std::uint32_t TFTD2XXClass::Read(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) {
  return Checked(FDriver->Read(buffer, size, got),
                 [&] { return std::string("Read " + std::to_string(size) + "  failed: "); });
}

std::uint32_t TFTD2XXClass::Close() {
  return Checked(FDriver->Close(), [&] { return std::string("Close failed: "); });
}

// Forwards the driver's answer directly, with no logging, unlike the calls that return a status.
bool TFTD2XXClass::WaitForData(std::int64_t ms) {
  return FDriver->WaitForData(ms);
}

}  // namespace zyn
