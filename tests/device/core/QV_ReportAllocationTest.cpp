// The steady report path allocates nothing: the global allocation functions of this program
// count what the test thread allocates while the extractor delivers reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "device/core/QV_Frame.h"
#include "device/core/QV_Report.h"
#include "device/core/QV_TransmitReport.h"
#include "support/FakeClock.h"
#include "support/FakeDevice.h"
#include "support/alloc/AllocationCounter.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn {
namespace {

using test::FakeClock;
using test::FakeDevice;

constexpr int kWarmUpReports = 50;
constexpr int kCountedReports = 1000;
constexpr int kChannels = 24;

std::string ColdfireMeasurement(std::mt19937& random) {
  // Mode 1, 1 ms interval.
  std::string report = "\x10\x21";
  for (int byte = 0; byte < kChannels * 7; ++byte) {
    report.push_back(static_cast<char>(random() & 0xFF));
  }
  return report;
}

std::string UsbFrame(std::string_view report) {
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
  return frame;
}

std::string SerialFrame(std::string_view report) {
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::Serial, frame);
  return frame;
}

// A 24-value measurement at a 1 ms interval, checksum correct.
std::string EspMeasurement(std::uint16_t fpga, std::mt19937& random) {
  std::string values;
  for (std::size_t byte = 0; byte < kChannels * TQV_TransmitReport::kValueBytes; ++byte) {
    values.push_back(static_cast<char>(random() & 0xFF));
  }
  return test::EspTransmitReport(0x00, fpga, 0, 0, values);
}

std::string EspVersion() {
  std::string report;
  TQV_TransmitReport::BuildMessage(
      0x7001, "QDM-ESP / 1A2B3C4D 2 / FW: ESP32-1.20 2023-05-01 / HW: 230101.01 / IP: 0A01A8C0",
      report);
  return report;
}

// One connection with its logs off; every report of a test is received before it is counted.
class ReportAllocationTest : public testing::Test {
 protected:
  explicit ReportAllocationTest(TQV_PeerType peer = ptColdfire, TQV_DeviceType type = QV_CDC) {
    device->SetDeviceType(type);
    device->SetPeer(peer);
    extractor = std::make_unique<TQV_ReportDevice>(device, clock);
  }

  void PushColdfireReports(int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(device->PushReceived(UsbFrame(ColdfireMeasurement(random))));
  }

  void PushEspReports(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(device->PushReceived(EspMeasurement(fpga, random)));
      fpga = static_cast<std::uint16_t>((fpga + 1) % 20000);
    }
  }

  // Allocations over `count` text reports into the same string.
  std::size_t AllocationsOfTextReports(int count) {
    std::size_t measurements = 0;
    const std::size_t before = zyn::test::ThreadAllocations();
    for (int i = 0; i < count; ++i) {
      if (extractor->GetReport(data) == QV_No_Err && !data.empty()) ++measurements;
    }
    const std::size_t allocations = zyn::test::ThreadAllocations() - before;
    EXPECT_EQ(measurements, static_cast<std::size_t>(count));
    return allocations;
  }

  std::size_t AllocationsOfRecords(int count) {
    std::size_t measurements = 0;
    const std::size_t before = zyn::test::ThreadAllocations();
    for (int i = 0; i < count; ++i) {
      if (extractor->GetReportStruct().GetReportType() == rt_Double) ++measurements;
    }
    const std::size_t allocations = zyn::test::ThreadAllocations() - before;
    EXPECT_EQ(measurements, static_cast<std::size_t>(count));
    return allocations;
  }

  FakeClock clock;
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>(-1, nullptr, clock);
  std::unique_ptr<TQV_ReportDevice> extractor;
  std::string data;
  std::mt19937 random{24};
  std::uint16_t fpga = 19990;
};

TEST_F(ReportAllocationTest, UsbFramesOf24ChannelsAllocateNothing) {
  // A timestamp first, so that every measurement also moves the device time.
  ASSERT_TRUE(device->PushReceived(UsbFrame(std::string("\x70\x16\x00\x00\x00\x01", 6))));
  ASSERT_EQ(extractor->GetReport(data), QV_No_Err);
  PushColdfireReports(kWarmUpReports + kCountedReports);
  AllocationsOfTextReports(kWarmUpReports);

  EXPECT_EQ(AllocationsOfTextReports(kCountedReports), 0u);
  EXPECT_GT(extractor->GetDeviceMs(), 100);
}

// The serial link acknowledges every frame; the acknowledgement is one byte written in place.
class SerialReportAllocationTest : public ReportAllocationTest {
 protected:
  SerialReportAllocationTest() : ReportAllocationTest(ptColdfire, QV_Serial) {
    device->KeepWrites(false);
  }
};

TEST_F(SerialReportAllocationTest, SerialFramesOf24ChannelsAllocateNothing) {
  for (int i = 0; i < kWarmUpReports + kCountedReports; ++i) {
    ASSERT_TRUE(device->PushReceived(SerialFrame(ColdfireMeasurement(random))));
  }
  AllocationsOfTextReports(kWarmUpReports);

  EXPECT_EQ(AllocationsOfTextReports(kCountedReports), 0u);
}

class EspReportAllocationTest : public ReportAllocationTest {
 protected:
  EspReportAllocationTest() : ReportAllocationTest(ptESP) {
    EXPECT_TRUE(device->PushReceived(EspVersion()));
  }
};

TEST_F(EspReportAllocationTest, TransmitReportsOf24ChannelsAllocateNothingAsText) {
  ASSERT_EQ(extractor->GetReport(data), QV_No_Err);
  ASSERT_EQ(extractor->GetFWVersionNumberString(), "1.20");
  PushEspReports(kWarmUpReports + kCountedReports);
  AllocationsOfTextReports(kWarmUpReports);

  EXPECT_EQ(AllocationsOfTextReports(kCountedReports), 0u);
}

TEST_F(EspReportAllocationTest, TransmitReportsOf24ChannelsAllocateNothingAsRecords) {
  ASSERT_EQ(extractor->GetReportStruct().GetReportType(), rt_Message);
  ASSERT_EQ(extractor->GetFWVersionNumberString(), "1.20");
  PushEspReports(kWarmUpReports + kCountedReports);
  AllocationsOfRecords(kWarmUpReports);

  EXPECT_EQ(AllocationsOfRecords(kCountedReports), 0u);
}

// The extractor takes a device error with its message in one step: an error set after the
// first was taken is the next one delivered, none is lost or paired with the other's text.
}  // namespace
}  // namespace zyn
