/*
 * Implements a hardware-free transport on top of TQV_BaseDevice. Received and tools bytes go
 * straight into the base buffers. DeviceWrite records writes under FWritesLock, the same lock that
 * guards the test's switches and the close-check counter. Opening and closing only flip the base
 * class's open flag.
 */
#include "support/FakeDevice.h"

#include <utility>

namespace zyn::test {

FakeDevice::FakeDevice(int logId, std::shared_ptr<TQV_Event> receiveEvent, const Clock& clock)
    : TQV_BaseDevice(logId, 0, std::move(receiveEvent), true, clock) {
  // The device starts as QV_CDC. SetDeviceType changes it.
  SetDevType(QV_CDC);
}

bool FakeDevice::PushReceived(std::string_view bytes) {
  // The return value is whatever the base receive buffer reports for the write.
  return ReceiveBuffer().WriteAnsiString(bytes);
}

bool FakeDevice::PushTools(std::string_view bytes) {
  return ToolsBuffer().WriteAnsiString(bytes);
}

std::vector<std::string> FakeDevice::Writes() const {
  std::lock_guard lock(FWritesLock);
  return FWrites;
}

void FakeDevice::ClearWrites() {
  std::lock_guard lock(FWritesLock);
  FWrites.clear();
}

void FakeDevice::FailWrites(bool on) {
  std::lock_guard lock(FWritesLock);
  FFailWrites = on;
}

void FakeDevice::KeepWrites(bool on) {
  std::lock_guard lock(FWritesLock);
  FKeepWrites = on;
}

int FakeDevice::CheckDeviceClosedCalls() const {
  std::lock_guard lock(FWritesLock);
  return FCheckDeviceClosedCalls;
}

void FakeDevice::CheckDeviceClosed() {
  std::lock_guard lock(FWritesLock);
  ++FCheckDeviceClosedCalls;
}

bool FakeDevice::ClosePort() {
  SetPortIsOpened(false);
  return true;
}

// Always succeeds with an empty error message.
bool FakeDevice::OpenPort(std::string& ErrorMsg) {
  ErrorMsg.clear();
  SetPortIsOpened(true);
  return true;
}

bool FakeDevice::DeviceWrite(std::string_view Data) {
  bool fail = false;
  {
    std::lock_guard lock(FWritesLock);
    // The switches are copied under the lock, and SetError and SetLastCommand run after it is
    // released, so base-class calls never happen under FWritesLock.
    fail = FFailWrites;
    if (!fail && FKeepWrites) FWrites.emplace_back(Data);
  }
  // A failed write records nothing and leaves the last command unchanged.
  if (fail) {
    SetError(QV_WriteError, "FakeDevice: write failed");
    return false;
  }
  // Runs whether or not KeepWrites is on, so the last command tracks writes that were not
  // recorded.
  SetLastCommand(Data);
  return true;
}

}  // namespace zyn::test
