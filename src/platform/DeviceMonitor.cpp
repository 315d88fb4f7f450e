/*
 * Watches udev netlink events for tty and hidraw nodes on a worker thread and hands each one, as a
 * TDeviceEvent, to the caller's handler. Start builds a udev context and a monitor, filters them
 * by subsystem and enables receiving. It then moves both into the jthread lambda, which owns them
 * until the thread ends. Run polls the monitor's descriptor through a TPortWaker, so Stop can end
 * the wait by requesting a stop, waking the waker and joining. A mutex guards the source name
 * because Source can run on other threads.
 */
#include "platform/DeviceMonitor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "platform/PortWaker.h"
#include "platform/Udev.h"

namespace zyn {

namespace {

// udevd announces itself with this control socket.
constexpr const char* kUdevControl = "/run/udev/control";
// Each entry adds one subsystem match, so events of either subsystem pass the filter.
constexpr const char* kWatchedSubsystems[] = {"tty", "hidraw"};

struct TActionName {
  std::string_view Name;
  TDeviceAction Action;
};

constexpr TActionName kActions[] = {
    {"add", TDeviceAction::Add},
    {"remove", TDeviceAction::Remove},
    {"change", TDeviceAction::Change},
};

// A null action counts as empty text and, like any action not listed, yields Other.
TDeviceAction ActionOf(const char* name) {
  const std::string_view text = name ? name : "";
  for (const TActionName& entry : kActions) {
    if (entry.Name == text) return entry.Action;
  }
  return TDeviceAction::Other;
}

// The USB facts from the device itself, or from udev's record of it after a removal.
void ReadUsbFacts(udev_device& node, TDeviceEvent& event) {
  // Prefers the USB parent's attributes; an id that is missing or does not parse becomes 0, and
  // IsUsb is still set.
  if (udev_device* usb = UsbDeviceParent(node)) {
    event.IsUsb = true;
    event.VendorId = ParseHexId(UdevAttribute(*usb, "idVendor")).value_or(0);
    event.ProductId = ParseHexId(UdevAttribute(*usb, "idProduct")).value_or(0);
    event.SerialNumber = UdevAttribute(*usb, "serial");
    return;
  }
  // Without a USB parent, falls back on udev properties: both ids must parse and ID_BUS must be
  // "usb", else the event stays non-USB.
  const std::optional<std::uint16_t> vendor = ParseHexId(UdevProperty(node, "ID_VENDOR_ID"));
  const std::optional<std::uint16_t> product = ParseHexId(UdevProperty(node, "ID_MODEL_ID"));
  if (!vendor || !product || UdevProperty(node, "ID_BUS") != "usb") return;
  event.IsUsb = true;
  event.VendorId = *vendor;
  event.ProductId = *product;
  event.SerialNumber = UdevProperty(node, "ID_SERIAL_SHORT");
}

TDeviceEvent EventOf(udev_device& node) {
  TDeviceEvent event;
  event.Action = ActionOf(udev_device_get_action(&node));
  if (const char* subsystem = udev_device_get_subsystem(&node)) event.Subsystem = subsystem;
  if (const char* devNode = udev_device_get_devnode(&node)) event.DevNode = devNode;
  event.SysPath = udev_device_get_syspath(&node);
  event.HasParent = udev_device_get_parent(&node) != nullptr;
  event.UartType = UdevAttribute(node, "type");
  ReadUsbFacts(node, event);
  return event;
}

class TUdevDeviceMonitor final : public TDeviceMonitor {
 public:
  ~TUdevDeviceMonitor() override { Stop(); }

  bool Start(TDeviceEventHandler handler, std::string& error) override {
    Stop();
    error.clear();
    UdevPtr<udev> context(udev_new());
    if (!context) {
      error = UdevFailureText("Cannot open the device list (udev)", errno);
      return false;
    }
    // With udevd's control socket present, listens to udev's processed events, else to raw kernel
    // uevents.
    const std::string source = access(kUdevControl, F_OK) == 0 ? "udev" : "kernel";
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), source.c_str()));
    if (!monitor) {
      error = UdevFailureText("Cannot watch the devices (" + source + ")", errno);
      return false;
    }
    for (const char* subsystem : kWatchedSubsystems) {
      const int result =
          udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, nullptr);
      if (result < 0) {
        // These udev calls return negative errno values, hence the negation.
        error = UdevFailureText("Cannot filter the device events", -result);
        return false;
      }
    }
    const int result = udev_monitor_enable_receiving(monitor.get());
    if (result < 0) {
      error = UdevFailureText("Cannot receive the device events (" + source + ")", -result);
      return false;
    }
    {
      std::lock_guard lock(FLock);
      FSource = source;
    }
    FWaker.Reset();
    // The worker owns the moved context and monitor, so they live exactly as long as the loop that
    // reads them.
    FWorker = std::jthread(
        [this, context = std::move(context), monitor = std::move(monitor),
         handler = std::move(handler)](std::stop_token stop) { Run(stop, *monitor, handler); });
    return true;
  }

  void Stop() override {
    // Not started or already stopped: nothing to do, so Stop can run twice and from the
    // destructor.
    if (!FWorker.joinable()) return;
    FWorker.request_stop();
    FWaker.Wake();
    FWorker.join();
  }

  std::string Source() const override {
    std::lock_guard lock(FLock);
    return FSource;
  }

 private:
  void Run(const std::stop_token& stop, udev_monitor& monitor, const TDeviceEventHandler& handler) {
    const int fd = udev_monitor_get_fd(&monitor);
    while (!stop.stop_requested()) {
      const TPortWait wait = FWaker.Wait(fd, POLLIN, TPortWaker::DeadlineIn(kPollMs));
      // Stop's wake or a hung-up descriptor ends the loop; a time-out only rechecks the stop flag,
      // at most kPollMs later.
      if (wait == TPortWait::Woken || wait == TPortWait::HungUp) return;
      if (wait != TPortWait::Ready) continue;
      const UdevPtr<udev_device> node(udev_monitor_receive_device(&monitor));
      if (!node) continue;
      const TDeviceEvent event = EventOf(*node);
      try {
        handler(event);
      } catch (...) {
        // A failing handler must not end the watching.
      }
    }
  }

  static constexpr std::uint32_t kPollMs = 1000;

  mutable std::mutex FLock;
  std::string FSource;
  TPortWaker FWaker;
  std::jthread FWorker;
};

}  // namespace

std::unique_ptr<TDeviceMonitor> NewDeviceMonitor() {
  return std::make_unique<TUdevDeviceMonitor>();
}

}  // namespace zyn
