#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/QV_Event.h"
#include "source/QV_Source.h"
#include "support/FakeDevice.h"

namespace zyn {
namespace {

TQV_Result Open(TSourceItem& item, const std::string& connection) {
  std::uint8_t user = 0;
  std::string port;
  std::string baud;
  item.SplitConnectionString(connection, user, port, baud);
  return item.OpenConnection(user, port, baud, false, false);
}

// Report threads read while another thread sends, queries, changes settings, closes and opens
// the same sources: no report call may use a device that a close has freed.
TEST(QV_SourceStressTest, ReportsRunWhileCommandsClosesAndOpensComeFromAnotherThread) {
  constexpr int kSources = 3;
  auto event = std::make_shared<TQV_Event>();
  std::array<std::shared_ptr<TSourceItem>, kSources> items;
  for (int i = 0; i < kSources; ++i) {
    items[i] = std::make_shared<TSourceItem>(i + 1, true, event);
    ASSERT_EQ(Open(*items[i], "DemoData"), QV_No_Err) << items[i]->ErrorMessage();
  }
  std::atomic<bool> stop{false};
  std::atomic<long> reports{0};
  std::vector<std::jthread> readers;
  for (int i = 0; i < kSources; ++i) {
    readers.emplace_back([&, i] {
      TSourceItem& item = *items[i];
      while (!stop) {
        TGetReportItem text;
        item.GetReport(text);
        TGetReportItemStruct record;
        item.GetReportStruct(record);
        std::string binary;
        item.GetBinaryReport(binary);
        if (!text.report.empty()) ++reports;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    TSourceItem& item = *items[round % kSources];
    std::string cmd(1, static_cast<char>(0x23 + round % 4));
    item.SendCommand(cmd);
    item.GetPendingCmdsCount();
    item.FirmwareVersion();
    item.GetBufferAmount();
    item.SetDecimalSeparator(round % 2 == 0 ? ',' : '.');
    item.SetSend7016(round % 3 == 0);
    item.SetReportLog(round % 5 == 0);
    if (round % 7 == 0) {
      item.CloseConnection();
      EXPECT_EQ(Open(item, "DemoData"), QV_No_Err) << item.ErrorMessage();
    }
    std::this_thread::yield();
  }
  stop = true;
  readers.clear();
  EXPECT_GT(reports.load(), 0);
}

// A report call that waits inside a blocking read for data that never comes must end when the
// source is closed, not when its read time-out runs out: the close would wait that long.
TEST(QV_SourceStressTest, CloseEndsAReadThatWaitsForData) {
  using Steady = std::chrono::steady_clock;
  constexpr std::uint32_t kReadTimeoutMs = 60000;
  auto event = std::make_shared<TQV_Event>();
  TSourceItem item(1, true, event);
  auto device = std::make_shared<test::FakeDevice>(-1, event);
  device->SetDeviceType(QV_Remote);
  device->SetPeer(ptColdfire);
  device->SetReadTimeoutMs(kReadTimeoutMs);
  ASSERT_EQ(item.OpenDevice(device, 255, true, false), QV_No_Err);
  std::atomic<bool> reading{false};
  Steady::time_point readEnd;
  std::jthread reader([&] {
    TGetReportItem order;
    reading = true;
    item.GetReport(order);
    readEnd = Steady::now();
  });
  while (!reading) std::this_thread::yield();
  // Gives the reader time to reach its wait; the outcome does not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const Steady::time_point closeStart = Steady::now();
  item.CloseConnection();
  const auto closeTook = Steady::now() - closeStart;
  reader.join();
  EXPECT_LT(closeTook, std::chrono::seconds(10));
  EXPECT_LT(readEnd - closeStart, std::chrono::seconds(10));
  EXPECT_FALSE(item.IsConnected());
}

}  // namespace
}  // namespace zyn
