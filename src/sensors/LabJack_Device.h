#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/LabJackLibrary.h"
#include "sensors/ZYN_SensorDevice.h"

namespace zyn {

// A LabJack T4 read through the LabJack library: analogue inputs 0..7, all voltage, as 32-bit
// floats once per interval on the worker. The address is a serial number, a dotted IPv4 address
// or "DemoSensor" (the library's demo mode).
class TLabJack_Device final : public TZYN_BaseSensorDevice {
 public:
  static constexpr int kChannels = 8;

  // `library` may be null (the library is missing): opening then fails, nothing crashes.
  TLabJack_Device(int id, std::shared_ptr<const TLabJackLibrary> library,
                  const Clock& clock = SystemClock(),
                  std::shared_ptr<TQV_Event> receiveEvent = NamedEvent("BaseReceiveEvent"));
  ~TLabJack_Device() override;

  void GenerateData() override;

 protected:
  bool ConnectDevice(std::string_view address, std::string& errorText) override;
  void DisconnectDevice() override;

 private:
  const std::shared_ptr<const TLabJackLibrary> FLibrary;
  // Set before the worker starts and cleared after it stopped, so the worker reads it unlocked.
  bool FOpen = false;
  int FHandle = 0;
  std::array<double, kChannels> FValues{};
};

}  // namespace zyn
