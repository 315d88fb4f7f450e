#pragma once

#include <mutex>
#include <string>

#include "platform/DeviceMonitor.h"

namespace zyn::test {

// A device monitor whose events the test sends; Emit calls the handler on the test's thread.
class FakeDeviceMonitor final : public TDeviceMonitor {
 public:
  bool Start(TDeviceEventHandler handler, std::string& error) override;
  void Stop() override;
  std::string Source() const override { return "fake"; }

  // False when the monitor is not started.
  bool Emit(const TDeviceEvent& event);
  bool Running() const;

 private:
  mutable std::mutex FLock;
  TDeviceEventHandler FHandler;
};

}  // namespace zyn::test
