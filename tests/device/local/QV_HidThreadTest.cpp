/*
 * Tests the HID path of the USB counter code. QV_ReassembleHidReport joins 65-byte input reports
 * into one payload, guided by the length byte at index 1, and QV_HidCommandChunks pads a command
 * into a report. TQV_UsbDevice, opened on a fake hidraw line, runs a thread that writes commands
 * and fills the receive buffer. The device tests poll with WaitUntil, since that thread runs on
 * its own.
 */
#include "device/local/QV_HidThread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "device/local/QV_UsbDevice.h"
#include "device/local/QV_UsbThread.h"
#include "support/FakeClock.h"
#include "support/FakeHidPort.h"
#include "support/FakeSerialPort.h"
#include "support/FakeUsbDeviceList.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

using test::FakeClock;
using test::FakeHidLine;
using test::FakeHidPort;
using test::UsbRecord;
using test::WaitUntil;

const TUsbDeviceRecord kHidCounter =
    UsbRecord(0xC1CA, 0x0003, "H1", "/dev/hidraw0", TUsbNodeKind::Hidraw);

class HidDeviceTest : public testing::Test {
 protected:
  std::shared_ptr<TQV_UsbDevice> Open() {
    // Only the HID factory is backed by a fake line here; FHid records what the device writes and
    // feeds it reports.
    TQV_UsbServices services{&FThreads, test::FakeSerialPort::Factory(nullptr),
                             FakeHidPort::Factory(FHid), nullptr};
    auto device =
        std::make_shared<TQV_UsbDevice>(-1, kHidCounter, 0, FEvent, true, FClock, services);
    std::string error;
    EXPECT_TRUE(device->OpenPort(error)) << error;
    return device;
  }

  FakeClock FClock;
  std::shared_ptr<FakeHidLine> FHid = std::make_shared<FakeHidLine>();
  std::shared_ptr<TQV_Event> FEvent = std::make_shared<TQV_Event>();
  TQV_UsbThreadList FThreads;
};

TEST(HidReassemblyTest, ReportsAreJoinedUntilTheirLengthByteIsMet) {
  std::string first(65, '\0');
  first[1] = 80;  // 72 payload bytes and 8 pointer bytes: more than one report carries
  for (int i = 2; i < 65; ++i) first[i] = static_cast<char>(i);
  std::string second(65, '\x55');
  std::string payload;
  const std::string_view one[] = {first};
  // One report carries only 63 bytes after index 2, fewer than the 80 counted, so more is needed.
  EXPECT_EQ(QV_ReassembleHidReport(one, payload).Status, TQV_HidAssembly::NeedMore);
  const std::string_view both[] = {first, second};
  // With the second report, 63 + 17 = 80 bytes are present: 72 payload bytes (63 from the first
  // report and 9 from the second), then 8 pointer bytes of 0x55.
  const TQV_HidReport report = QV_ReassembleHidReport(both, payload);
  ASSERT_EQ(report.Status, TQV_HidAssembly::Complete);
  EXPECT_EQ(payload.size(), 72u);
  EXPECT_EQ(payload.substr(0, 63), first.substr(2));
  EXPECT_EQ(report.ReadPointer, 0x55555555u);
}

TEST(HidReassemblyTest, ShortReportsAndLengthBytesBelowEightAreDropped) {
  std::string payload;
  // Fewer than 65 bytes is too short to be a report.
  const std::string shortReport(8, '\x09');
  const std::string_view a[] = {shortReport};
  EXPECT_EQ(QV_ReassembleHidReport(a, payload).Status, TQV_HidAssembly::BadByteCount);
  std::string small(65, '\0');
  // 7 is below the 8 bytes the pointer takes, so no payload length can come of it.
  small[1] = 7;
  const std::string_view b[] = {small};
  EXPECT_EQ(QV_ReassembleHidReport(b, payload).Status, TQV_HidAssembly::BadByteCount);
}

TEST(HidReassemblyTest, AnExactlyFilledZeroPayloadMeansTheBufferWasCleared) {
  std::string report(65, '\0');
  // A length of 62 leaves 62 − 8 = 54 payload bytes, all zero here, which sets Cleared.
  report[1] = 62;
  std::string payload;
  const std::string_view one[] = {report};
  const TQV_HidReport result = QV_ReassembleHidReport(one, payload);
  EXPECT_TRUE(result.Cleared);
  EXPECT_EQ(payload.size(), 54u);
}

TEST(HidCommandTest, AThreeByteCommandLeavesAsOneZeroPaddedReport) {
  const std::string chunks = QV_HidCommandChunks("\x20\x30\x40", 64);
  // A length byte of 3, the three command bytes, and zeros up to 64 bytes.
  EXPECT_EQ(chunks, std::string("\x03\x20\x30\x40", 4) + std::string(60, '\0'));
}

TEST_F(HidDeviceTest, AHidCounterSendsVersionAndDeliversPayloads) {
  const auto device = Open();
  // The thread sends its first command on its own after OpenPort; the test waits for that write.
  ASSERT_TRUE(WaitUntil([&] { return !FHid->Writes().empty(); }));
  EXPECT_EQ(FHid->Writes()[0], std::string("\x00\x01\x01", 3) + std::string(62, '\0'));
  std::string report(65, '\0');
  // 8 + 5: the pointer bytes, left zero, and then five payload bytes.
  report[1] = 8 + 5;
  report.replace(2, 5, std::string("\x05\x70\x15\x00\xBF", 5));
  FHid->PushReport(report);
  // Only the five payload bytes reach the receive buffer.
  ASSERT_TRUE(WaitUntil([&] { return device->GetBufferAmount() == 5; }));
  EXPECT_EQ(device->ReceiveBuffer().PeekAnsiString(5), std::string("\x05\x70\x15\x00\xBF", 5));
}

TEST_F(HidDeviceTest, AHidReadFailureWithoutTimestampsIsAHardwareFault) {
  const auto device = Open();
  // A command still waiting would resume the thread at once after the failure.
  ASSERT_TRUE(WaitUntil([&] { return !FHid->Writes().empty(); }));
  FHid->FailNextRead(EIO);
  // CheckDeviceClosed is called on each poll, so that the failed read can surface as the error
  // code.
  ASSERT_TRUE(WaitUntil([&] {
    device->CheckDeviceClosed();
    return device->ErrorCode() == QV_HardwareFault;
  }));
}

}  // namespace
}  // namespace zyn
