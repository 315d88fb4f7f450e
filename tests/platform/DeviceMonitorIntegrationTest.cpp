/*
 * Integration tests run a real device monitor from NewDeviceMonitor. One starts and stops it a
 * hundred times and checks which source it reports. The other writes to a writable tty uevent file
 * until the monitor's callback sees a tty change event.
 */
#include "platform/DeviceMonitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "support/WaitUntil.h"

namespace zyn {
namespace {

TEST(DeviceMonitorIntegrationTest, StartsAndStopsAgainAndAgain) {
  const std::unique_ptr<TDeviceMonitor> monitor = NewDeviceMonitor();
  // Starting and stopping the same object many times checks that Stop leaves it able to Start
  // again; a failed Start prints the error it filled in.
  for (int round = 0; round < 100; ++round) {
    std::string error;
    ASSERT_TRUE(monitor->Start([](const TDeviceEvent&) {}, error)) << error;
    monitor->Stop();
  }
  EXPECT_TRUE(monitor->Source() == "udev" || monitor->Source() == "kernel");
}

// The kernel announces a "change" of a tty whose uevent file is written. Machines whose sysfs
// is read-only cannot show it.
TEST(DeviceMonitorIntegrationTest, SeesAChangeWrittenToATtyUeventFile) {
  std::string uevent;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty")) {
    const std::string file = entry.path() / "uevent";
    if (access(file.c_str(), W_OK) == 0 && entry.path().filename().string().starts_with("tty")) {
      uevent = file;
      break;
    }
  }
  if (uevent.empty()) GTEST_SKIP() << "no writable tty uevent file";
  const std::unique_ptr<TDeviceMonitor> monitor = NewDeviceMonitor();
  std::atomic<bool> seen{false};
  std::string error;
  ASSERT_TRUE(monitor->Start(
      [&seen](const TDeviceEvent& event) {
        if (event.Action == TDeviceAction::Change && event.Subsystem == "tty") seen = true;
      },
      error))
      << error;
  // The write is repeated on every poll, so a change written before events reach the callback is
  // not the only chance; WaitUntil decides how long to keep trying.
  ASSERT_TRUE(test::WaitUntil([&] {
    std::ofstream(uevent) << "change";
    return seen.load();
  }));
  monitor->Stop();
}

}  // namespace
}  // namespace zyn
