/*
 * Drives a LabJack T4 through the shared library object. ConnectDevice maps the address to open
 * arguments and keeps the handle. GenerateData reads the first ChannelCount() analogue inputs into
 * FValues in one call and delivers them, and DisconnectDevice closes the handle. FOpen gates both
 * reading and closing, so neither touches the library before a successful open.
 */
#include "sensors/LabJack_Device.h"

#include <algorithm>
#include <span>
#include <utility>

namespace zyn {

namespace {

// The analogue inputs AIN0..AIN7 are the float registers 0, 2, ... 14.
constexpr std::array<int, TLabJack_Device::kChannels> kLabJackInputAddresses = {0, 2,  4,  6,
                                                                                8, 10, 12, 14};
constexpr std::array<int, TLabJack_Device::kChannels> kLabJackInputTypes = {
    kLJM_Float32, kLJM_Float32, kLJM_Float32, kLJM_Float32,
    kLJM_Float32, kLJM_Float32, kLJM_Float32, kLJM_Float32};
// The library's demo mode: any device type and connection, this identifier.
constexpr std::string_view kLabJackDemoIdentifier = "-2";

TSensorDeviceLayout LabJackSensorLayout() {
  TSensorDeviceLayout layout;
  layout.ChannelSignals.assign(TLabJack_Device::kChannels, kSensorSignalVoltage);
  const TSensorSignalScale scale{0.0, 0.0, 2, -1};
  layout.Scales = {scale, scale, scale};
  return layout;
}

struct TLabJackOpenArguments {
  int DeviceType = kLabJackDeviceT4;
  int ConnectionType = kLabJackConnectionUsb;
  std::string Identifier;
};

TLabJackOpenArguments LabJackOpenArgumentsFor(std::string_view address) {
  if (address == kDemoSensorOpenString) {
    return {kLabJackDeviceAny, kLabJackConnectionAny, std::string(kLabJackDemoIdentifier)};
  }
  if (IsDottedIPv4Address(address)) {
    return {kLabJackDeviceT4, kLabJackConnectionEthernet, std::string(address)};
  }
  return {kLabJackDeviceT4, kLabJackConnectionUsb, std::string(address)};
}

}  // namespace

TLabJack_Device::TLabJack_Device(int id, std::shared_ptr<const TLabJackLibrary> library,
                                 const Clock& clock, std::shared_ptr<TQV_Event> receiveEvent)
    : TZYN_BaseSensorDevice(TSensorDeviceKind::LabJack, id, LabJackSensorLayout(), clock,
                            std::move(receiveEvent)),
      FLibrary(std::move(library)) {}

// Runs while FLibrary is still held, since members are destroyed only after this body.
TLabJack_Device::~TLabJack_Device() {
  CloseConnection();
}

bool TLabJack_Device::ConnectDevice(std::string_view address, std::string& errorText) {
  // A missing library is reported as an open failure instead of being dereferenced.
  if (!FLibrary) {
    errorText = std::string("Library ") + kLabJackLibraryName + " not loaded";
    return false;
  }
  const TLabJackOpenArguments open = LabJackOpenArgumentsFor(address);
  LogLine(".ConnectDevice: LJM_Open(" + std::to_string(open.DeviceType) + ", " +
          std::to_string(open.ConnectionType) + ", " + open.Identifier + ")");
  int handle = 0;
  const int error = FLibrary->Open(open.DeviceType, open.ConnectionType, open.Identifier, handle);
  if (error != kLJM_NoError) {
    errorText = "Open LabJack device failed: " + FLibrary->ErrorToString(error);
    return false;
  }
  // The handle is kept only after a successful open; on failure FOpen stays false.
  FHandle = handle;
  FOpen = true;
  return true;
}

void TLabJack_Device::DisconnectDevice() {
  if (!FOpen) return;
  // Cleared before closing, so a failed close still leaves the device counted as closed and a
  // second call does not close the handle again.
  FOpen = false;
  const int error = FLibrary->Close(FHandle);
  if (error != kLJM_NoError) {
    LogLine(".DisconnectDevice: Close LabJack device failed: " + FLibrary->ErrorToString(error));
  }
}

void TLabJack_Device::GenerateData() {
  if (!FOpen) return;
  // The read covers ChannelCount() kept within 1..8: a count of 3 reads registers 0, 2 and 4, and
  // a count of 0 still reads one channel.
  const auto count = static_cast<std::size_t>(std::clamp(ChannelCount(), 1, kChannels));
  int errorAddress = -1;
  const int error = FLibrary->ReadAddresses(FHandle, std::span(kLabJackInputAddresses).first(count),
                                            std::span(kLabJackInputTypes).first(count),
                                            std::span(FValues).first(count), errorAddress);
  if (error != kLJM_NoError) {
    SetError(kSensorErrorReadFailed,
             "Reading from LabJack device failed: " + FLibrary->ErrorToString(error) +
                 ", error address=" + std::to_string(errorAddress));
    // A failed read only sets the error; no report goes out for this interval.
    return;
  }
  DeliverReport(std::span<const double>(FValues).first(count));
}

}  // namespace zyn
