#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/DeviceMonitor.h"
#include "source/MultiSource.h"

namespace zyn {

// Turns the device monitor's events into the arrival and removal of supported counters (named
// by their USB serial string) and serial ports (named by their path); events of other devices
// are left out. A node is remembered while it is there, so that its removal is told even when
// the system no longer tells what it was.
class TMultiDeviceWatch {
 public:
  explicit TMultiDeviceWatch(std::unique_ptr<TDeviceMonitor> monitor);
  ~TMultiDeviceWatch();
  TMultiDeviceWatch(const TMultiDeviceWatch&) = delete;
  TMultiDeviceWatch& operator=(const TMultiDeviceWatch&) = delete;

  bool Start(TMultiDeviceChangeHandler handler, std::string& error);
  void Stop();
  // The change an event means; nothing for other devices and other actions.
  std::optional<TMultiDeviceChange> Translate(const TDeviceEvent& event);

 private:
  std::optional<TMultiDeviceChange> Arrival(const TDeviceEvent& event);

  const std::unique_ptr<TDeviceMonitor> FMonitor;
  std::mutex FLock;
  std::map<std::string, TMultiDeviceChange> FKnownNodes;
};

// The watch of this process, on the system's device monitor.
TMultiDeviceWatch& SystemDeviceWatch();

}  // namespace zyn
