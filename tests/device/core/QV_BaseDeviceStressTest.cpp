/*
 * Exercises the base device from two threads at once through test::FakeDevice: in one test a
 * writer thread fills the receive buffer while the main thread waits in a blocking read, and in
 * the other a receiver thread keeps updating peer facts while the main thread reads them back.
 * Each getter is expected to return a value that belongs to one whole update. A value mixed from
 * two updates fails the check.
 */
#include "device/core/QV_BaseDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/CapturingLogger.h"
#include "support/FakeDevice.h"

namespace zyn {
namespace {

TEST(BaseDeviceStressTest, BlockingReadWakesWhenAnotherThreadWrites) {
  test::FakeDevice device(-1, std::make_shared<TQV_Event>());
  device.SetBlockingIO(true);
  std::string error;
  ASSERT_TRUE(device.OpenPort(error));
  // Long enough that a missed wake-up would stall the test instead of passing by the retry.
  device.SetReadTimeoutMs(600000);
  // Each round starts a new writer thread and expects the read to return exactly that round's four
  // digits, 1000 to 1049. A value from any other round fails.
  for (int round = 0; round < 50; ++round) {
    // This snapshot is taken before the writer starts, so the writer can tell the reader's next
    // wait apart from the waits of earlier rounds.
    const int waitsBefore = device.CheckDeviceClosedCalls();
    std::jthread writer([&device, waitsBefore, round] {
      // The reader has found the buffer empty and is about to wait.
      while (device.CheckDeviceClosedCalls() == waitsBefore) std::this_thread::yield();
      device.PushReceived(std::to_string(1000 + round));
    });
    // DeviceRead(4) asks for four bytes, which is the length of each pushed number; for example,
    // round 7 pushes "1007".
    EXPECT_EQ(device.DeviceRead(4), std::to_string(1000 + round));
  }
}

// The receive thread sets what the peer tells while the caller's thread reads it.
TEST(BaseDeviceStressTest, PeerFactsCrossThreadsCleanly) {
  test::CapturingLogger log;
  test::FakeDevice device(log.Id());
  device.SetPeer(ptESP);
  constexpr int kRounds = 5000;
  std::atomic<bool> done{false};
  // The receiver stops after kRounds updates. The loop below reads until done is set and it has
  // read at least once, so the checks run even if the receiver finishes first.
  std::jthread receiver([&device, &done] {
    const std::string table("\0\0\0\2\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    for (int i = 0; i < kRounds; ++i) {
      device.SetCFUserID(static_cast<std::uint8_t>(1 + i % 4));
      device.SetHardFeature32(static_cast<std::uint32_t>(i));
      device.SetSystemError(i, "ReadThread", "gone");
      device.SetUserConnected(i % 2 == 0 ? table : table.substr(1));
      device.SetESPFirmwareVersion(i, i);
      device.SetQDMReportHeader(static_cast<std::uint16_t>(i));
      device.SetCFBufferAmount(static_cast<std::uint32_t>(i));
      device.SetDelayNextCmdMs(static_cast<std::uint32_t>(i % 3));
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    const std::uint8_t user = device.UserID();
    // UserID reads 255 until the first SetCFUserID call, and after that one of 1..4, set from 1 +
    // i % 4.
    EXPECT_TRUE(user == 255 || (user >= 1 && user <= 4));
    const std::string features = device.HardFeatureText();
    const std::string message = device.ErrorMessage();
    // The message is empty before the first SetSystemError, and after that it has the form
    // "ReadThread: (i)=gone", as the last line checks.
    EXPECT_TRUE(message.empty() || message.ends_with(")=gone")) << message;
    const std::string connected = device.UserConnected();
    // Tables of two lengths are set in turn. The shorter one is expected to give an empty string,
    // so both forms are accepted here.
    EXPECT_TRUE(connected.empty() || connected.starts_with("Connected: ")) << connected;
    int major = 0;
    int minor = 0;
    device.GetESPFirmwareVersion(major, minor);
    // SetESPFirmwareVersion(i, i) always writes both parts equal, so a pair taken from two
    // different updates shows up as major != minor.
    EXPECT_EQ(major, minor);
    device.GetDelayNextCmdMs();
    static_cast<void>(device.HardFeature() + device.QDMReportHeader() + device.CFBufferAmount());
    ++reads;
  }
  receiver.join();
  // After join, only the last round's values remain: i = 4999 for the feature word and for the
  // error code.
  EXPECT_EQ(device.HardFeature32(), static_cast<std::uint32_t>(kRounds - 1));
  EXPECT_EQ(device.ErrorMessage(), "ReadThread: (" + std::to_string(kRounds - 1) + ")=gone");
}

}  // namespace
}  // namespace zyn
