/*
 * Stress-tests local transports: one report thread per source item calls GetReport nonstop, while
 * the main thread, for the run time, picks a random reader and counter and then reopens the
 * reader's connection, unplugs and replugs the counter's pty peer, or reopens a disconnected item.
 * Counters own a pty pair and a pacing peer, and readers own a source item and its thread and
 * point at their counter. After shutdown every reader must have seen reports, the USB thread list
 * must be empty and the process must have as many threads as before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/local/QV_UsbDevice.h"
#include "device/local/QV_UsbThread.h"
#include "platform/SerialPort.h"
#include "source/QV_Source.h"
#include "support/FakeUsbDeviceList.h"
#include "support/WaitUntil.h"
#include "support/wire/CounterPeer.h"
#include "support/wire/PtyPair.h"

namespace zyn {
namespace {

using test::CounterPeer;
using test::CounterPeerKind;
using test::PtyPair;

constexpr auto kRunTime = std::chrono::seconds(30);

// Counts the entries of /proc/self/task, one per thread of this process on Linux, so worker
// threads that outlive their owners raise the count.
std::size_t TaskCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// One counter on a pty with the sources that read it.
struct Counter {
  Counter(CounterPeerKind kind, TUsbDeviceRecord record, int users)
      : Peer(Pty, kind), Record(std::move(record)), Users(users) {
    // The record's device node is the pty's link path, so a USB-style open reaches this pty.
    Record.DevNode = Pty.Link();
    Peer.StartPacing(5);
  }
  PtyPair Pty;
  CounterPeer Peer;
  TUsbDeviceRecord Record;
  const int Users;
};

// A source and the report thread that reads it without pause.
struct Reader {
  std::shared_ptr<TQV_Event> Event = std::make_shared<TQV_Event>();
  std::shared_ptr<TSourceItem> Item;
  // Non-owning; points into the counters vector, whose elements stay put and outlive every reader.
  Counter* Source = nullptr;
  std::atomic<long> Reports{0};
  std::jthread Thread;
};

class LocalTransportStressTest : public testing::Test {
 protected:
  void Open(Reader& reader) {
    std::lock_guard lock(reader.Item->ControlLock());
    // An empty record (vendor id 0) marks the plain serial counter, which is opened through a
    // connection string split from the pty link; every other counter gets a USB device built
    // around its record, the thread list and the fake device list.
    if (reader.Source->Record.VendorId == 0) {
      std::uint8_t user = 0;
      std::string port;
      std::string baud;
      reader.Item->SplitConnectionString(reader.Source->Pty.Link(), user, port, baud);
      reader.Item->OpenConnection(user, port, baud, false, false);
      return;
    }
    TQV_UsbServices services{&FThreads, NewSerialPort, NewHidPort, FList};
    reader.Item->OpenDevice(
        std::make_shared<TQV_UsbDevice>(-1, reader.Source->Record, reader.Item->MultiId(),
                                        reader.Event, true, SystemClock(), services),
        255, false, false);
  }

  void Close(Reader& reader) {
    std::lock_guard lock(reader.Item->ControlLock());
    reader.Item->CloseConnection();
  }

  TQV_UsbThreadList FThreads;
  std::shared_ptr<test::FakeUsbDeviceList> FList = std::make_shared<test::FakeUsbDeviceList>();
};

// Report threads read serial, shared CDC and Coldfire CDC sources while another thread opens,
// closes, unplugs and plugs them in again.
TEST_F(LocalTransportStressTest, ReportThreadsReadWhileSourcesComeAndGo) {
  // Whatever the runtime starts with the first thread (ThreadSanitizer's own) is there before.
  std::jthread([] {}).join();
  const std::size_t tasksBefore = TaskCount();
  {
    std::vector<std::unique_ptr<Counter>> counters;
    counters.push_back(
        std::make_unique<Counter>(CounterPeerKind::EspSerial, TUsbDeviceRecord{}, 1));
    counters.push_back(std::make_unique<Counter>(CounterPeerKind::EspUsb,
                                                 test::UsbRecord(0x303A, 0x4001, "01_Esp", ""), 2));
    counters.push_back(std::make_unique<Counter>(CounterPeerKind::ColdfireCdc,
                                                 test::UsbRecord(0x16D0, 0x0610, "02", ""), 1));
    std::vector<TUsbDeviceRecord> records;
    for (const auto& counter : counters) {
      if (counter->Record.VendorId != 0) records.push_back(counter->Record);
    }
    FList->Set(records);

    std::vector<std::unique_ptr<Reader>> readers;
    for (const auto& counter : counters) {
      for (int user = 0; user < counter->Users; ++user) {
        auto reader = std::make_unique<Reader>();
        // Items are numbered in creation order, 0 to 3 here, since the shared CDC counter has two
        // readers.
        reader->Item =
            std::make_shared<TSourceItem>(static_cast<int>(readers.size()), true, reader->Event);
        reader->Item->SetLocalDeviceTest(
            [](const std::string& name) { return IsTerminalDevice(name); });
        reader->Source = counter.get();
        readers.push_back(std::move(reader));
      }
    }
    for (const auto& reader : readers) Open(*reader);
    for (const auto& reader : readers) {
      reader->Thread =
          std::jthread([item = reader->Item, &reports = reader->Reports](std::stop_token stop) {
            while (!stop.stop_requested()) {
              TGetReportItem order;
              item->GetReport(order);
              // An empty report means nothing was ready; the short sleep keeps the loop from
              // spinning.
              if (order.report.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              } else {
                ++reports;
              }
            }
          });
    }

    std::mt19937 random(21);
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 150));
      Reader& reader = *readers[random() % readers.size()];
      // The counter is drawn independently of the reader, so an unplug may hit a counter other
      // than the reader's.
      Counter& counter = *counters[random() % counters.size()];
      switch (random() % 3) {
        case 0:
          Close(reader);
          Open(reader);
          break;
        case 1:
          counter.Peer.Unplug();
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
          counter.Peer.Replug();
          break;
        default:
          if (!reader.Item->IsConnected()) Open(reader);
          break;
      }
    }
    for (const auto& reader : readers) {
      // Each thread is stopped and joined before Close, so no GetReport runs while its connection
      // is torn down.
      reader->Thread.request_stop();
      reader->Thread.join();
      Close(*reader);
      EXPECT_GT(reader->Reports, 0);
    }
    // At the end of the scope, readers are destroyed before counters (reverse declaration order),
    // so no reader is left pointing at a freed counter.
    for (const auto& counter : counters) counter->Peer.StopPacing();
  }
  EXPECT_EQ(FThreads.Count(), 0u);
  // Threads may exit some time after their owners are gone, so the count is polled rather than
  // read once.
  EXPECT_TRUE(test::WaitUntil([&] { return TaskCount() == tasksBefore; }))
      << TaskCount() << " threads, " << tasksBefore << " before";
}

}  // namespace
}  // namespace zyn
