#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"

namespace zyn::test {

// A transport without hardware: every write is recorded, received and tools bytes come from
// the test, and the facts a real transport learns from its peer are set by the test. Tests that
// need a transport with one odd behaviour derive from it.
class FakeDevice : public TQV_BaseDevice {
 public:
  // Without an event the device uses the process-wide receive event; tests that wait on the
  // event pass their own so that no other test's write wakes them.
  explicit FakeDevice(int logId = -1, std::shared_ptr<TQV_Event> receiveEvent = nullptr,
                      const Clock& clock = SystemClock());

  // Bytes as the receive thread would deliver them; false when the buffer refused them.
  bool PushReceived(std::string_view bytes);
  bool PushTools(std::string_view bytes);

  // Every successful DeviceWrite in order.
  std::vector<std::string> Writes() const;
  void ClearWrites();
  // While set, DeviceWrite fails with QV_WriteError and records nothing.
  void FailWrites(bool on);
  // While off, writes succeed without being recorded, as a transport that allocates nothing.
  void KeepWrites(bool on);
  int CheckDeviceClosedCalls() const;

  void SetDeviceType(TQV_DeviceType type) { SetDevType(type); }
  void SetPeer(TQV_PeerType peer) { AssignPeerType(peer); }
  void SetFirmware(int number) { SetFirmwareVersionNumber(number); }
  void SetPath(std::string path) { SetDevicePath(std::move(path)); }

  void CheckDeviceClosed() override;
  bool ClosePort() override;
  bool OpenPort(std::string& ErrorMsg) override;
  // Records the command and makes it the last command, as a transport does after sending.
  bool DeviceWrite(std::string_view Data) override;

 private:
  mutable std::mutex FWritesLock;
  std::vector<std::string> FWrites;
  bool FFailWrites = false;
  bool FKeepWrites = true;
  int FCheckDeviceClosedCalls = 0;
};

}  // namespace zyn::test
