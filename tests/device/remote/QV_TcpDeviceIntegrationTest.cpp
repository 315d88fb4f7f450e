#include "device/remote/QV_TcpDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "base/BigEndian.h"
#include "device/core/QV_Report.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_Source.h"
#include "source/QV_TcpServer.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

// Upper bound for every polling loop in these tests.
constexpr auto kWait = std::chrono::seconds(10);

TDateTime At(const char* stamp) {
  return *ParseArchiveTime(stamp);
}

// A data server with its archive on 127.0.0.1, on a fake clock.
class TcpDeviceTest : public ::testing::Test {
 protected:
  // StartServer is given 0, and Port() later supplies the port that devices connect to.
  void SetUp() override {
    TSourceTcpServerSettings settings;
    settings.BindAddress = "127.0.0.1";
    settings.TimeSource = &clock;
    settings.ArchiveEnabled = true;
    settings.ArchivePath = folder.File("QV");
    server = std::make_unique<TQV_TcpServer>(settings);
    ASSERT_TRUE(server->StartServer(0));
  }

  std::shared_ptr<TQV_TcpDevice> Live() {
    return std::make_shared<TQV_TcpDevice>(log.Id(), server->Port(), "127.0.0.1", true, nullptr, 3,
                                           clock);
  }

  // Waits until the device's buffer holds `bytes`.
  static bool WaitForBuffer(TQV_BaseDevice& device, std::uint32_t bytes) {
    // Polls every 2 ms, then reports whether the amount was reached within kWait.
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (device.GetBufferAmount() < bytes && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return device.GetBufferAmount() >= bytes;
  }

  // Archives a measurement of `channels` values of `width` bytes at `stamp`.
  void ArchiveMeasurement(const char* stamp, int channels, std::size_t width) {
    // TDateTime differences are in days, so multiplying by kMsPerDay gives the milliseconds to
    // advance the fake clock to `stamp`. The record is two big-endian bytes 0x0900 followed by
    // channels × width bytes of 0x01; for example, 4 channels of width 8 give 34 bytes.
    clock.AdvanceMs(std::llround((At(stamp) - clock.UtcNow()) * kMsPerDay));
    server->OfferToArchive(BigEndianBytes16(0x0900) + std::string(channels * width, '\x01'));
  }

  // Starts at the stamp the numbering test later passes to CreateArchive.
  test::FakeClock clock{At("20240501_100000")};
  test::TempFolder folder;
  test::CapturingLogger log;
  std::unique_ptr<TQV_TcpServer> server;
};

// The seven-character line arrives framed by three header bytes, 10 bytes in all.
TEST_F(TcpDeviceTest, LiveLinesAreFramedForTheExtractorAndOverlongOnesDropped) {
  const std::shared_ptr<TQV_TcpDevice> device = Live();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  EXPECT_EQ(device->DevType(), QV_TCP_Device);
  server->TakeDllData("0900; 1");
  ASSERT_TRUE(WaitForBuffer(*device, 10));
  EXPECT_EQ(device->PeekAnsi(10), std::string("\x01"
                                              "7\x02"
                                              "0900; 1"));
  // The dropped line is 6 prefix characters plus kTCPMaxReport, which the log gives as 65541
  // bytes. The extractor then yields only the two good lines, in order.
  server->TakeDllData("7F40; " + std::string(TQV_ReportDevice::kTCPMaxReport, 'x'));
  server->TakeDllData("7015; 2");
  ASSERT_TRUE(WaitForBuffer(*device, 20));
  TQV_ReportDevice extractor(device, clock);
  std::string report;
  EXPECT_EQ(extractor.GetReport(report), QV_No_Err);
  EXPECT_EQ(report, "0900; 1");
  EXPECT_EQ(extractor.GetReport(report), QV_No_Err);
  EXPECT_EQ(report, "7015; 2");
  EXPECT_TRUE(log.HasLine("ERROR: TcpDevice: line of 65541 bytes dropped"));
  EXPECT_TRUE(
      device->ToString().starts_with("QV_TCP_Device: Receiver=QV_TcpReceiver: Peer=127.0.0.1:"));
  EXPECT_TRUE(device->ClosePort());
  EXPECT_EQ(server->ClientCount(), 0);
}

// Each live device takes the next serial number. An archive device has no serial number read.
TEST_F(TcpDeviceTest, LiveDevicesAreNumberedAndArchivesAreNot) {
  const std::shared_ptr<TQV_TcpDevice> first = Live();
  const std::shared_ptr<TQV_TcpDevice> second = Live();
  EXPECT_EQ(second->GetSerialNumberValue(), first->GetSerialNumberValue() + 1);
  const std::shared_ptr<TQV_TcpDevice> archive = TQV_TcpDevice::CreateArchive(
      log.Id(), 0, At("20240501_100000"), server->Port(), "127.0.0.1", true, nullptr, 3, clock);
  EXPECT_EQ(archive->DevType(), QV_TCP_Archive);
  EXPECT_FALSE(archive->SerialNumberRead());
}

// SendCommand returns QV_CmdIgnored and overwrites the command with a message that shows the byte
// in hex.
TEST_F(TcpDeviceTest, CommandsAreNeverSentToADataServer) {
  TSourceItem item(7, true, nullptr, clock);
  std::uint8_t user = 0;
  std::string port;
  std::string baud;
  item.SplitConnectionString("TCP:127.0.0.1:" + std::to_string(server->Port()), user, port, baud);
  ASSERT_EQ(item.OpenConnection(user, port, baud, false, false), QV_No_Err) << item.ErrorMessage();
  std::string command("\x20", 1);
  EXPECT_EQ(item.SendCommand(command), QV_CmdIgnored);
  EXPECT_EQ(command, "TcpDevice do not send cmd to TCP server: 20");
  item.CloseConnection();
}

// The archive names neither its source nor the width of its values: the first measurement
// whose length fits only one width tells.
TEST_F(TcpDeviceTest, AnArchiveLearnsTheWidthOfItsValuesAndEndsWithItsData) {
  const struct {
    int Channels;
    std::size_t Width;
    TQV_PeerType Peer;
  } cases[] = {{4, 8, ptESP}, {3, 7, ptColdfire}};
  const char* minutes[][3] = {{"20240501_100010", "20240501_100110", "20240501_100210"},
                              {"20240501_110010", "20240501_110110", "20240501_110210"}};
  for (int i = 0; i < 2; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Width);
    // One measurement whose length fits both widths comes first.
    ArchiveMeasurement(minutes[i][0], 56 / static_cast<int>(c.Width), c.Width);
    ArchiveMeasurement(minutes[i][1], c.Channels, c.Width);
    ArchiveMeasurement(minutes[i][2], c.Channels, c.Width);
    server->Store()->Flush();
    const std::shared_ptr<TQV_TcpDevice> device =
        TQV_TcpDevice::CreateArchive(log.Id(), At(minutes[i][1]), At(minutes[i][0]), server->Port(),
                                     "127.0.0.1", true, nullptr, 3, clock);
    std::string error;
    ASSERT_TRUE(device->OpenPort(error)) << error;
    TQV_ReportDevice extractor(device, clock);
    std::string report;
    int reports = 0;
    TQV_Result result = QV_No_Err;
    const auto end = std::chrono::steady_clock::now() + kWait;
    // Empty reports mean nothing is ready yet. The loop stops at the first result other than
    // QV_No_Err, which must be end of file after exactly two reports.
    while (std::chrono::steady_clock::now() < end) {
      result = extractor.GetReport(report);
      if (result != QV_No_Err) break;
      if (!report.empty()) ++reports;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(result, QV_Err_EndOfFile);
    EXPECT_EQ(report, "End of archive data");
    EXPECT_EQ(device->PeerType(), c.Peer);
    EXPECT_FALSE(device->PortIsOpened());
  }
}

}  // namespace
}  // namespace zyn
