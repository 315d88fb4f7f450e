/*
 * Stress tests for the simulated device while its own thread runs. StreamReader drains the receive
 * buffer on each event and checks with ConsumeRecords that the bytes still split into records.
 * Meanwhile other threads send commands, change channel settings, step the device, or open and
 * close the port. The tests pass when nothing hangs, ClosePort succeeds and the framing never
 * breaks.
 */
#include "device/local/QV_Simulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/core/QV_CommandBytes.h"

namespace zyn {
namespace {

using namespace std::string_literals;

// Counts the complete records at the front of `bytes` and removes them; false when the bytes
// do not start with a record id.
bool ConsumeRecords(std::string& bytes, int& records) {
  // Each record has a 7-byte header: three id bytes, a type byte, two further bytes, and a count
  // at offset 6. An FB record carries count 8-byte values and an FC record count bytes. For
  // example, an FC record with count 4 is 11 bytes long.
  std::size_t position = 0;
  // Fewer than 7 bytes, or a record cut short, stay in `bytes` for the next call. A wrong id
  // returns false before anything is erased.
  while (bytes.size() - position >= 7) {
    const std::string_view header(bytes.data() + position, 7);
    if (header.substr(0, 3) != "\xFB\xFB\xFB" || (header[3] != '\xFB' && header[3] != '\xFC')) {
      return false;
    }
    const std::size_t count = static_cast<std::uint8_t>(header[6]);
    const std::size_t size = 7 + (header[3] == '\xFB' ? 8 * count : count);
    if (bytes.size() - position < size) break;
    position += size;
    ++records;
  }
  bytes.erase(0, position);
  return true;
}

// Drains the device on its own thread until told to stop, checking the record framing.
class StreamReader {
 public:
  // The 50 ms wait lets the loop see the stop request even when no event fires. `pending` keeps a
  // partial record until the rest arrives.
  explicit StreamReader(TQV_SimulDevice& device)
      : FThread([this, &device](std::stop_token stop) {
          std::string pending;
          while (!stop.stop_requested()) {
            if (!device.ReceiveEvent()->Wait(50)) continue;
            // The result of ReceiveBufferCleared is ignored here; the call only acknowledges a
            // clear before the buffer is read.
            device.ReceiveBufferCleared();
            pending += device.ReceiveBuffer().ReadAnsiString(device.ReceiveBuffer().Amount());
            int records = 0;
            if (!ConsumeRecords(pending, records)) FBroken = true;
            FRecords += records;
          }
        }) {}

  int Records() const { return FRecords; }
  bool Broken() const { return FBroken; }

 private:
  std::atomic<int> FRecords{0};
  std::atomic<bool> FBroken{false};
  // Declared last, so the thread starts after the atomics exist and is joined first on
  // destruction, before they go away.
  std::jthread FThread;
};

// Two command bytes, the address as four bytes with the highest first, then 128 bytes of `fill`.
std::string FRAMWrite(std::uint32_t address, char fill) {
  std::string command = "\x85\x23"s;
  for (int shift = 24; shift >= 0; shift -= 8) command += static_cast<char>(address >> shift);
  return command + std::string(128, fill);
}

TEST(SimulatorStressTest, OpenedPortDeliversTheStreamAndClosesCleanly) {
  auto event = std::make_shared<TQV_Event>();
  TQV_SimulDevice device(-1, 0, event);
  std::string error;
  ASSERT_TRUE(device.OpenPort(error));
  EXPECT_TRUE(device.PortIsOpened());
  ASSERT_TRUE(event->Wait(10000));
  const std::string first = device.ReceiveBuffer().ReadAnsiString(11);
  // The first record after opening is the 11-byte FC record shown here.
  EXPECT_EQ(first, "\xFB\xFB\xFB\xFC\x70\x16\x04\x00\x00\x00\x01"s);
  EXPECT_TRUE(device.ClosePort());
  // A closed device steps no time: Step returns 0.
  EXPECT_EQ(device.Step(), 0u);
}

// Commands and channel settings from two threads while the device's own thread writes a
// measurement every millisecond and a third thread reads.
TEST(SimulatorStressTest, CommandsWhileTheThreadRuns) {
  auto event = std::make_shared<TQV_Event>();
  TQV_SimulDevice device(-1, 0, event);
  std::string error;
  ASSERT_TRUE(device.OpenPort(error));
  StreamReader reader(device);
  // Sent before the commander starts, so measurements come every step from the first tick.
  ASSERT_TRUE(device.DeviceWrite(std::string(1, static_cast<char>(IntervalCommand(0)))));
  constexpr int kRounds = 400;
  std::jthread commander([&device] {
    const std::vector<std::string> commands = {
        std::string(1, static_cast<char>(IntervalCommand(1))),
        "\x42",
        "\x38",
        "\x01",
        "\x02",
        "\x03\x02"s,
        "\x5E",
        FRAMWrite(0x7E080, 'a'),
        "\x0F",
        "\x44",
        "\x30",
        std::string(1, static_cast<char>(IntervalCommand(0))),
        "\x40",
        "\x46"};
    for (int round = 0; round < kRounds; ++round) {
      for (const std::string& command : commands) device.DeviceWrite(command);
    }
  });
  std::jthread configurer([&device] {
    for (int round = 0; round < kRounds; ++round) {
      // Channels cycle through 1..24, bases through 1e7..1e7+2, and deviations through 0..0.004.
      device.ConfigChannel(1 + round % 24, 1e7 + round % 3, 0.001 * (round % 5));
      // Reads both accessors concurrently with the writers; the sum is discarded.
      static_cast<void>(device.ChannelCount() + device.TimeStamp());
    }
  });
  commander.join();
  configurer.join();
  // Wait for stream data that was written after the commands.
  const int seen = reader.Records();
  while (reader.Records() == seen) std::this_thread::yield();
  EXPECT_TRUE(device.ClosePort());
  EXPECT_FALSE(reader.Broken());
}

// Opening and closing races with commands and manual steps: nothing may hang or tear.
TEST(SimulatorStressTest, OpenAndCloseWhileCommandsArrive) {
  // The device starts closed, so the commander's writes and steps also hit a device that is not
  // open.
  TQV_SimulDevice device(-1, 0, std::make_shared<TQV_Event>());
  std::atomic<bool> done{false};
  std::jthread commander([&device, &done] {
    while (!done) {
      device.DeviceWrite("\x41");
      device.DeviceWrite(std::string(1, static_cast<char>(IntervalCommand(0))));
      device.Step();
      device.CheckDeviceClosed();
    }
  });
  for (int cycle = 0; cycle < 100; ++cycle) {
    std::string error;
    ASSERT_TRUE(device.OpenPort(error));
    ASSERT_TRUE(device.ClosePort());
  }
  done = true;
  commander.join();
  // After the races end, the buffer must hold only whole records, with no partial tail left in
  // `bytes`.
  device.ReceiveBufferCleared();
  std::string bytes = device.ReceiveBuffer().ReadAnsiString(device.ReceiveBuffer().Amount());
  int records = 0;
  EXPECT_TRUE(ConsumeRecords(bytes, records));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace zyn
