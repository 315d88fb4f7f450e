/*
 * Feeds scripted device events through a fake monitor into a multi-device watch and checks the
 * change records the watch reports. The fixture creates the monitor and keeps a raw pointer to it.
 * It then moves ownership into the watch and starts the watch with a callback that appends every
 * change to FSeen. Tests push events through that pointer and compare FSeen as a whole, so both
 * order and count matter. After Stop, Emit returns false and nothing more is recorded.
 */
#include "source/MultiDeviceWatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/FakeDeviceMonitor.h"

namespace zyn {
namespace {

using test::FakeDeviceMonitor;

// A nonzero vendor id marks the event as USB. The removal events below keep the default vid of 0,
// so they carry no USB data and no serial. HasParent starts true, so only events that clear it
// look parentless.
TDeviceEvent Event(TDeviceAction action, std::string subsystem, std::string node,
                   std::uint16_t vid = 0, std::uint16_t pid = 0, std::string serial = {}) {
  TDeviceEvent event;
  event.Action = action;
  event.Subsystem = std::move(subsystem);
  event.DevNode = std::move(node);
  event.HasParent = true;
  event.IsUsb = vid != 0;
  event.VendorId = vid;
  event.ProductId = pid;
  event.SerialNumber = std::move(serial);
  return event;
}

class MultiDeviceWatchTest : public testing::Test {
 protected:
  MultiDeviceWatchTest() {
    auto monitor = std::make_unique<FakeDeviceMonitor>();
    // The raw pointer is taken before the move, because `monitor` is empty once it has been moved
    // into the watch.
    FMonitor = monitor.get();
    FWatch = std::make_unique<TMultiDeviceWatch>(std::move(monitor));
    std::string error;
    // A failed Start marks the test failed but does not stop construction, so the test body still
    // runs.
    EXPECT_TRUE(FWatch->Start([this](const TMultiDeviceChange& change) { FSeen.push_back(change); },
                              error));
  }

  FakeDeviceMonitor* FMonitor = nullptr;
  std::unique_ptr<TMultiDeviceWatch> FWatch;
  // Every change the callback receives, in arrival order.
  std::vector<TMultiDeviceChange> FSeen;
};

TEST_F(MultiDeviceWatchTest, CountersAndSerialPortsComeAndGoOthersAreLeftOut) {
  const TDeviceAction add = TDeviceAction::Add;
  const TDeviceAction remove = TDeviceAction::Remove;
  // UartType "0" and a cleared HasParent build the placeholder and console ports that the expected
  // list leaves out.
  TDeviceEvent placeholder = Event(add, "tty", "/dev/ttyS3");
  placeholder.UartType = "0";
  TDeviceEvent console = Event(add, "tty", "/dev/tty5");
  console.HasParent = false;
  const std::vector<TDeviceEvent> events = {
      Event(add, "tty", "/dev/ttyACM0", 0x303A, 0x4001, "0012AB_Lab3"),
      Event(add, "hidraw", "/dev/hidraw1", 0x16D0, 0x0611, "H7"),
      Event(add, "tty", "/dev/ttyUSB0", 0x0403, 0x6001, "FT1"),
      // A counter's node of the other kind, a foreign HID device, consoles, placeholders.
      Event(add, "hidraw", "/dev/hidraw2", 0x303A, 0x4001, "0012AB_Lab3"),
      Event(add, "hidraw", "/dev/hidraw3", 0x046D, 0xC077, "mouse"),
      console,
      placeholder,
      Event(TDeviceAction::Change, "tty", "/dev/ttyACM0", 0x303A, 0x4001, "0012AB_Lab3"),
      // Removals are told even when the system no longer knows what the node was.
      Event(remove, "tty", "/dev/ttyACM0"),
      Event(remove, "tty", "/dev/ttyUSB0"),
      Event(remove, "hidraw", "/dev/hidraw3"),
  };
  // ASSERT stops the test at the first event the monitor refuses to deliver.
  for (const TDeviceEvent& event : events) ASSERT_TRUE(FMonitor->Emit(event));
  // Five records come from eleven events. The second hidraw node of the same counter, the mouse,
  // the console, the placeholder and the Change event add nothing. The removal of hidraw3 also
  // adds nothing, since its add was never told. The ttyACM0 removal is named by the serial
  // "0012AB_Lab3" although its event carried none. ttyUSB0 is named by its node path.
  const std::vector<TMultiDeviceChange> expected = {
      {true, true, "0012AB_Lab3"},    {true, true, "H7"},
      {true, false, "/dev/ttyUSB0"},  {false, true, "0012AB_Lab3"},
      {false, false, "/dev/ttyUSB0"},
  };
  EXPECT_EQ(FSeen, expected);
}

TEST_F(MultiDeviceWatchTest, NothingIsToldAfterStop) {
  FWatch->Stop();
  // Emit reports false once the watch is stopped, and FSeen stays empty.
  EXPECT_FALSE(FMonitor->Emit(Event(TDeviceAction::Add, "tty", "/dev/ttyUSB1", 0x0403, 0x6001)));
  EXPECT_TRUE(FSeen.empty());
}

}  // namespace
}  // namespace zyn
