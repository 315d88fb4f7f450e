#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "sensors/SensorOpenString.h"
#include "sensors/ZYN_SensorDevice.h"

namespace zyn {

// What every sensor device of a session is made with.
struct TSensorDeviceContext {
  int Id = 0;
  const Clock* DeviceClock = nullptr;
  std::shared_ptr<TQV_Event> ReceiveEvent;
};

using TSensorDeviceCreator =
    std::function<std::unique_ptr<TZYN_BaseSensorDevice>(const TSensorDeviceContext& context)>;

// Makes the sensor device for a parsed open string. Only the demo device is known from the
// start; the application hands in the creators of the devices it can drive, tests hand in
// fakes.
class TSensorDeviceFactory {
 public:
  TSensorDeviceFactory();

  // An empty creator makes the kind unavailable again.
  void SetCreator(TSensorDeviceKind kind, TSensorDeviceCreator creator);
  bool HasCreator(TSensorDeviceKind kind) const;

  // The device, not yet opened, or nothing with the reason in `errorText`.
  std::unique_ptr<TZYN_BaseSensorDevice> CreateDevice(const TSensorOpenString& openString,
                                                      const TSensorDeviceContext& context,
                                                      std::string& errorText) const;

 private:
  static constexpr std::size_t kKinds = 3;
  std::array<TSensorDeviceCreator, kKinds> FCreators;
};

// The readable name of a kind of device ("SNMP sensor").
std::string SensorDeviceKindName(TSensorDeviceKind kind);

}  // namespace zyn
