/*
 * Stress tests in which sources open and close while other threads read and transports keep
 * delivering. Network devices cycle against two streaming ScriptedModules, each with a reader
 * thread calling ReadBytes and CheckDeviceClosed. CAN devices for four nodes come and go on one
 * shared fake bus. FPGA users are added and removed on a board fed by a fake FTDI driver. Success
 * means every thread finishes and the final counts hold.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/remote/QV_CANDevice.h"
#include "device/remote/QV_FPGA.h"
#include "device/remote/QV_NetworkDevice.h"
#include "support/FakeCanBackend.h"
#include "support/FakeFtdiDriver.h"
#include "support/FakePinger.h"
#include "support/ScriptedModule.h"
#include "support/WaitUntil.h"
#include "support/wire/EspReportBuilder.h"
#include "support/wire/Qdm2BlockWriter.h"

// Sources come and go while their transports deliver and other threads read.

namespace zyn::test {
namespace {

using namespace std::chrono_literals;

// Two source threads run 15 rounds each, so up to 30 opens; at least 20 must succeed. A failed
// open just skips its round.
TEST(RemoteDevicesStressTest, NetworkSourcesOpenAndCloseWhileReportThreadsRead) {
  FakePinger pinger;
  std::vector<std::unique_ptr<ScriptedModule>> modules;
  for (const char* address : {"127.0.61.1", "127.0.61.2"}) {
    modules.push_back(std::make_unique<ScriptedModule>(address));
    ASSERT_TRUE(modules.back()->Listening());
    modules.back()->StartStreaming(1);
  }
  std::atomic<int> opened{0};
  std::vector<std::thread> sources;
  for (const auto& module : modules) {
    // The reader thread uses `stop` and `device` by reference, so it is joined before either
    // leaves the round. ClosePort runs while the reader is still reading.
    sources.emplace_back([&, address = module->Address()] {
      for (int round = 0; round < 15; ++round) {
        auto device = std::make_shared<TQV_NetworkDevice>(-1, "", address, true, nullptr, 0,
                                                          SystemClock(), pinger);
        std::string error;
        if (!device->OpenPort(error)) continue;
        ++opened;
        std::atomic<bool> stop{false};
        std::thread reader([&] {
          std::string out;
          while (!stop) {
            if (!device->ReadBytes(16, out)) std::this_thread::sleep_for(1ms);
            device->CheckDeviceClosed();
          }
        });
        std::this_thread::sleep_for(10ms);
        device->DeviceWrite(std::string("\x85\x42\x01", 3));
        device->ClosePort();
        stop = true;
        reader.join();
      }
    });
  }
  for (std::thread& source : sources) source.join();
  EXPECT_GE(opened, 20);
}

// Every device gets a SharedCanBackend over the same FakeCanBackend, so all of them see the
// traffic thread's reports. The reports rotate over node receive ids 0..3 every 100 µs.
TEST(RemoteDevicesStressTest, CanCountersJoinAndLeaveDuringTraffic) {
  auto bus = std::make_shared<FakeCanBackend>();
  TMenloItem::SetBackendFactory([bus](std::string&) -> std::unique_ptr<CanBackend> {
    return std::make_unique<SharedCanBackend>(bus);
  });
  std::atomic<bool> stop{false};
  std::thread traffic([&] {
    const std::string report = EspMeasurement(0x10, 1, 4, EspLastWord(1, 0));
    for (int i = 0; !stop; ++i) {
      bus->Deliver(TQV_CANIds::Of(0x20, static_cast<std::uint8_t>(i % 4), 0).Receive, report);
      std::this_thread::sleep_for(100us);
    }
  });
  std::vector<std::thread> counters;
  for (std::uint8_t node = 0; node < 4; ++node) {
    // Create may fail, and that round is then skipped. Read results are ignored; only concurrent
    // open, read and close is exercised.
    counters.emplace_back([&, node] {
      for (int round = 0; round < 5; ++round) {
        std::string error;
        auto device =
            TQV_CANDeviceItem::Create(-1, 0x20, 0, node, "MENLO", true, nullptr, 0, error);
        if (!device) continue;
        device->OpenPort(error);
        std::string out;
        for (int read = 0; read < 50; ++read) {
          device->ReadBytes(8, out);
          device->CheckDeviceClosed();
        }
        device->ClosePort();
      }
    });
  }
  for (std::thread& counter : counters) counter.join();
  // The traffic thread stops only after all counters are joined. The factory is then reset, and no
  // TMenloItem may remain.
  stop = true;
  traffic.join();
  TMenloItem::SetBackendFactory({});
  EXPECT_FALSE(TMenloItem::Exists());
}

// Test user whose Close does nothing and whose SendReport accepts every report.
class StressUser final : public TQV_FpgaUser {
 public:
  StressUser() : TQV_FpgaUser(-1) {}
  void Close() override {}
  bool SendReport(const TQV_FpgaReport&) override { return true; }
};

// The feeder starts with junk, then sends 20-block Qdm2 streams whose starting block rises by 20
// each time. The anchor user stays on the board for the whole run while three threads add and
// remove 20 users each.
TEST(RemoteDevicesStressTest, FpgaUsersComeAndGoWhileBlocksStream) {
  auto ftdi = std::make_shared<FakeFtdiBus>();
  ftdi->Devices = {Fake232H()};
  TFTD2XXClass::SetDriverFactory([ftdi](std::string&) -> std::unique_ptr<FtdiDriver> {
    return std::make_unique<FakeFtdiDriver>(ftdi);
  });
  {
    TQV_FPGA board(-1, "");
    board.SetKeepRunning(true);
    StressUser anchor;
    ASSERT_TRUE(board.AddUser(&anchor));
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      ftdi->Feed("junk");
      for (int block = 0; !stop; block += 20) {
        ftdi->Feed(Qdm2Stream(8, 20, block));
        std::this_thread::sleep_for(1ms);
      }
    });
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
      users.emplace_back([&] {
        for (int round = 0; round < 20; ++round) {
          StressUser user;
          if (!board.AddUser(&user)) continue;
          // Each user writes one byte from 0x20 to 0x29, chosen by the round.
          user.DeviceWrite(std::string(1, static_cast<char>(0x20 + round % 10)));
          for (int read = 0; read < 20; ++read) {
            user.GetReport();
            std::this_thread::sleep_for(100us);
          }
          board.RemoveUser(&user);
        }
      });
    }
    for (std::thread& user : users) user.join();
    stop = true;
    feeder.join();
    EXPECT_GT(board.BlockCount(), 0u);
    board.RemoveUser(&anchor);
    board.Stop();
  }
  // The driver factory is reset only after the block scope has destroyed the board.
  TFTD2XXClass::SetDriverFactory({});
}

}  // namespace
}  // namespace zyn::test
