/*
 * Exercises the SocketCAN backend on a live virtual CAN bus, with a raw kernel CAN socket on the
 * same interface acting as the other node. The first test sends a frame from that socket into the
 * backend, then sends one from the backend back out to it, and checks the id, the extended flag
 * and the payload in each direction. The backend is initialized and given a filter before any
 * frame is exchanged. The second test checks how an interface that does not exist is reported.
 */
#include "platform/SocketCanBackend.h"

#include <gtest/gtest.h>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// Runs on a machine with a virtual CAN interface:
//   modprobe vcan && ip link add dev vcan0 type vcan && ip link set up vcan0

namespace zyn {
namespace {

constexpr const char* kInterface = "vcan0";

// A second socket on the bus plays the counter.
int CounterSocket() {
  // Binds to the interface's index and returns -1 when the bind fails, so the caller's ASSERT_GE
  // catches the failure.
  const int fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(::if_nametoindex(kInterface));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SocketCanTest, FramesTravelBothWaysOnVcan0) {
  // Skips rather than fails on machines without kernel CAN or without the interface.
  if (!SocketCanBackend::KernelHasCan() || !SocketCanBackend::InterfaceExists(kInterface)) {
    GTEST_SKIP() << "no kernel CAN or no vcan0 here; see the README to run this test";
  }
  SocketCanBackend backend(kInterface);
  ASSERT_EQ(backend.Initialize(kCanUsbChannel, kCanBaud125k), kCanOk);
  ASSERT_EQ(backend.FilterMessages(kCanUsbChannel, 0x08203FC1, 0x0F203FC1, kCanModeExtended),
            kCanOk);
  const int counter = CounterSocket();
  ASSERT_GE(counter, 0);

  can_frame frame{};
  frame.can_id = 0x0A203FC1 | CAN_EFF_FLAG;
  frame.len = 2;
  frame.data[0] = 'o';
  frame.data[1] = 'k';
  ASSERT_EQ(::write(counter, &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  ASSERT_TRUE(backend.WaitForFrames(1000));
  TCanMessage message;
  ASSERT_EQ(backend.Read(kCanUsbChannel, message), kCanOk);
  EXPECT_EQ(message.Id, 0x0A203FC1u);
  EXPECT_EQ(message.Type, kCanMessageExtended);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.Data.data()), message.Length), "ok");
  // The second read finds the queue empty, so the one frame sent was delivered exactly once.
  EXPECT_EQ(backend.Read(kCanUsbChannel, message), kCanQueueEmpty);

  // message still has Type kCanMessageExtended from the read above, which is why the frame the
  // counter receives carries CAN_EFF_FLAG.
  message.Id = 0x03203FC1;
  message.Length = 1;
  message.Data[0] = 0xBE;
  ASSERT_EQ(backend.Write(kCanUsbChannel, message), kCanOk);
  can_frame got{};
  ASSERT_EQ(::read(counter, &got, sizeof got), static_cast<ssize_t>(sizeof got));
  EXPECT_EQ(got.can_id, 0x03203FC1u | CAN_EFF_FLAG);
  EXPECT_EQ(got.data[0], 0xBE);
  ::close(counter);
}

TEST(SocketCanTest, MissingInterfaceIsNoAdapter) {
  SocketCanBackend backend("zyncan9");
  EXPECT_EQ(backend.Initialize(kCanUsbChannel, kCanBaud125k), kCanIllHardware);
  // Starts at a value other than kCanChannelUnavailable, so the check proves that GetValue wrote
  // it.
  std::uint32_t condition = 7;
  EXPECT_EQ(backend.GetValue(kCanUsbChannel, kCanChannelCondition, condition), kCanOk);
  EXPECT_EQ(condition, kCanChannelUnavailable);
}

}  // namespace
}  // namespace zyn
