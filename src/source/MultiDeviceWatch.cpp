/*
 * Turns device monitor events into arrivals and removals of supported counters and serial ports
 * and passes them to one handler. Start wraps the handler so that each monitor event first goes
 * through Translate, which holds FLock while it reads and updates the map of known nodes, and
 * Arrival decides whether an added node counts at all. A removal is passed on only for a node
 * whose arrival was passed on, and it carries the fields of that arrival with Arrived cleared.
 */
#include "source/MultiDeviceWatch.h"

#include <utility>

#include "device/local/QV_UsbDevice.h"

namespace zyn {

namespace {

// The serial core marks a placeholder port without a UART as type 0.
constexpr std::string_view kNoUartType = "0";

}  // namespace

TMultiDeviceWatch::TMultiDeviceWatch(std::unique_ptr<TDeviceMonitor> monitor)
    : FMonitor(std::move(monitor)) {}

TMultiDeviceWatch::~TMultiDeviceWatch() {
  // Stops the monitor before the members go, since the callback given to it captures this.
  Stop();
}

bool TMultiDeviceWatch::Start(TMultiDeviceChangeHandler handler, std::string& error) {
  return FMonitor->Start(
      [this, handler = std::move(handler)](const TDeviceEvent& event) {
        if (const std::optional<TMultiDeviceChange> change = Translate(event)) handler(*change);
      },
      error);
}

void TMultiDeviceWatch::Stop() {
  FMonitor->Stop();
}

std::optional<TMultiDeviceChange> TMultiDeviceWatch::Translate(const TDeviceEvent& event) {
  std::lock_guard lock(FLock);
  if (event.Action == TDeviceAction::Remove) {
    const auto known = FKnownNodes.find(event.DevNode);
    if (known == FKnownNodes.end()) return std::nullopt;
    TMultiDeviceChange change = known->second;
    FKnownNodes.erase(known);
    change.Arrived = false;
    return change;
  }
  // Other actions and adds without a node change nothing; an add for a node already in the map
  // overwrites its entry.
  if (event.Action != TDeviceAction::Add || event.DevNode.empty()) return std::nullopt;
  std::optional<TMultiDeviceChange> change = Arrival(event);
  if (change) FKnownNodes[event.DevNode] = *change;
  return change;
}

std::optional<TMultiDeviceChange> TMultiDeviceWatch::Arrival(const TDeviceEvent& event) {
  if (event.IsUsb) {
    const TQV_UsbCounterId* id = QV_FindUsbCounterId(event.VendorId, event.ProductId);
    if (id != nullptr) {
      // A HID counter counts only through its hidraw node and a CDC counter only through its tty
      // node, so the other nodes of the same counter are dropped.
      const std::string_view node = id->Type == QV_HID ? "hidraw" : "tty";
      if (event.Subsystem != node) return std::nullopt;
      return TMultiDeviceChange{true, true, event.SerialNumber};
    }
  }
  // Anything else, including a USB device with unknown ids, counts only as a tty node with a
  // parent whose UART type is not the placeholder, and is named by its node path.
  if (event.Subsystem != "tty" || !event.HasParent || event.UartType == kNoUartType) {
    return std::nullopt;
  }
  return TMultiDeviceChange{true, false, event.DevNode};
}

TMultiDeviceWatch& SystemDeviceWatch() {
  static TMultiDeviceWatch watch(NewDeviceMonitor());
  return watch;
}

}  // namespace zyn
