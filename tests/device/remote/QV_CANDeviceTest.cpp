/*
 * Tests the Menlo CAN device against a fake CAN backend that the fixture installs as the backend
 * factory, so every device created here shares one fake bus. Tests build devices by node and
 * channel, check identifiers, filters and refusal texts, then deliver frames on the bus and
 * inspect what each device buffered or wrote. A fake clock drives the silence checks, and the
 * shared manager must be gone after a failed creation or once the last device is released.
 */
#include "device/remote/QV_CANDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/FakeCanBackend.h"
#include "support/FakeClock.h"
#include "support/WaitUntil.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kType = 0x20;

class CanDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads bus through this each time it is called, so a test that replaces bus gives
    // later devices the new backend.
    TMenloItem::SetBackendFactory([this](std::string&) -> std::unique_ptr<CanBackend> {
      return std::make_unique<SharedCanBackend>(bus);
    });
  }
  // Cleared because the factory captures this fixture.
  void TearDown() override { TMenloItem::SetBackendFactory({}); }

  std::shared_ptr<TQV_CANDeviceItem> Make(std::uint8_t node, std::uint8_t channel,
                                          std::string& error, std::string_view name = "MENLO") {
    auto device = TQV_CANDeviceItem::Create(-1, kType, channel, node, name, true,
                                            std::make_shared<TQV_Event>(), 0, error, clock);
    // Only a created device gets the timeout; a refusal returns null and leaves its text in error.
    if (device) device->SetReadTimeoutMs(5);
    return device;
  }

  std::shared_ptr<TQV_CANDeviceItem> Open(std::uint8_t node, std::uint8_t channel) {
    std::string error;
    auto device = Make(node, channel, error);
    // EXPECT rather than ASSERT because the helper returns a value; callers assert on the null it
    // returns.
    EXPECT_TRUE(device) << error;
    if (!device) return nullptr;
    EXPECT_TRUE(device->OpenPort(error)) << error;
    return device;
  }

  std::string Read(TQV_CANDeviceItem& device, std::size_t length) {
    std::string out;
    // Polls for up to 5000 ms until length bytes can be read; on timeout it returns whatever out
    // holds.
    WaitUntil([&] { return device.ReadBytes(length, out); }, 5000ms);
    return out;
  }

  // Waits until the reader has taken every frame and run its silence check.
  void Settle() {
    // An empty queue only means the frames were taken, so the sleep gives the reader time to
    // finish handling the last one.
    WaitUntil([&] { return bus->Pending() == 0; });
    std::this_thread::sleep_for(30ms);
  }

  std::shared_ptr<FakeCanBackend> bus = std::make_shared<FakeCanBackend>();
  FakeClock clock;
};

TEST_F(CanDeviceTest, IdentifiersAndFiltersOfACounter) {
  const TQV_CANIds ids = TQV_CANIds::Of(0x20, 3, 1);
  EXPECT_EQ(ids.Command, 0x03203FC1u);
  EXPECT_EQ(ids.Receive, 0x08203FC1u);
  EXPECT_EQ(ids.Heartbeat, 0x09203010u);
  std::string error;
  auto device = Make(3, 1, error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(bus->Filters(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                {0x08203FC1u, 0x0F203FC1u}, {0x09203010u, 0x09203010u}}));
  EXPECT_EQ(device->ToString(), "QV_CAN: Menlo 3/1");
}

TEST_F(CanDeviceTest, CreationRefusalsAreValuesWithTheirTexts) {
  std::string error;
  auto first = Make(3, 1, error);
  ASSERT_TRUE(first) << error;
  // The fourth case repeats node 3 and channel 1, which first still holds, so it is refused as
  // already in use.
  const struct {
    std::uint8_t Node;
    std::uint8_t Channel;
    const char* Name;
    const char* Text;
  } cases[] = {
      {3, 1, "FOO", "Unknown CAN device: FOO"},
      {16, 0, "MENLO", "Menlo-CAN device invalid node 16"},
      {1, 4, "menlo", "Menlo-CAN device invalid channel 4"},
      {3, 1, "MENLO", "Menlo-CAN device node 3 and channel 1 already in use"},
  };
  for (const auto& c : cases) {
    error.clear();
    EXPECT_FALSE(Make(c.Node, c.Channel, error, c.Name));
    EXPECT_EQ(error, c.Text);
  }
}

TEST_F(CanDeviceTest, AdapterFailuresAtManagerCreation) {
  const struct {
    std::uint32_t Init;
    std::uint32_t AutoReset;
    const char* Text;
  } cases[] = {
      {kCanIllHardware, kCanOk, "No PCAN-USB device connected"},
      {kCanIllParamValue, kCanOk,
       "Initializing CAN device failed(00008000): Invalid parameter value"},
      {kCanOk, kCanIllOperation, "Configuring CAN device failed: Invalid operation"},
  };
  for (const auto& c : cases) {
    bus = std::make_shared<FakeCanBackend>();
    bus->InitializeStatus = c.Init;
    bus->AutoResetStatus = c.AutoReset;
    std::string error;
    EXPECT_FALSE(Make(1, 0, error));
    EXPECT_EQ(error, c.Text);
    // A failed adapter setup must leave no shared manager behind.
    EXPECT_FALSE(TMenloItem::Exists());
  }
}

TEST_F(CanDeviceTest, OpenCommandsAndCloseAsFrames) {
  std::string error;
  auto device = Make(2, 0, error);
  ASSERT_TRUE(device) << error;
  // The user id is set before OpenPort, which writes the open command to the command identifier.
  device->SetUserID(2);
  ASSERT_TRUE(device->OpenPort(error)) << error;
  const std::uint32_t command = device->Ids().Command;
  EXPECT_EQ(bus->WrittenBytes(command), std::string("\x02\xBE\x01", 3));

  bus->ClearWritten();
  const std::string twenty(20, '\x33');
  // Twenty payload bytes go out as 21 bytes, a leading length byte of 20 plus the data, split into
  // extended frames of 8, 8 and 5 bytes.
  ASSERT_TRUE(device->DeviceWrite(twenty));
  const auto frames = bus->Written();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Length, 8);
  EXPECT_EQ(frames[1].Length, 8);
  EXPECT_EQ(frames[2].Length, 5);
  EXPECT_EQ(frames[0].Data[0], 20);
  EXPECT_EQ(frames[0].Type, kCanMessageExtended);

  bus->ClearWritten();
  EXPECT_TRUE(device->ClosePort());
  EXPECT_EQ(bus->WrittenBytes(command), std::string("\x02\x85\x60", 3));
  device.reset();
  EXPECT_FALSE(TMenloItem::Exists());
}

TEST_F(CanDeviceTest, ColdfireFramesAreRoutedByIdentifierWithBits24To26Ignored) {
  auto device = Open(3, 1);
  auto other = Open(4, 0);
  ASSERT_TRUE(device && other);
  // 0x08203FC1 and 0x0F203FC1 differ only in bits 24 to 26, so both frames reach device 3/1 and
  // its 10 bytes read as ABCDEFGHIJ; the heartbeat and the unrelated identifier add no data, and
  // device 4/0 receives nothing.
  bus->Deliver(0x08203FC1, "ABCDEFGH");
  bus->Deliver(0x0F203FC1, "IJ");
  bus->Deliver(0x09203010, "heart");
  bus->Deliver(0x12345678, "lost");
  EXPECT_EQ(Read(*device, 10), "ABCDEFGHIJ");
  EXPECT_EQ(device->PeerType(), ptUnknown);
  Settle();
  EXPECT_EQ(other->GetBufferAmount(), 0u);
  // An empty payload says the stream was interrupted.
  bus->Deliver(0x08203FC1, "KL");
  ASSERT_TRUE(WaitUntil([&] { return device->GetBufferAmount() == 2; }));
  bus->Deliver(0x08203FC1, "");
  EXPECT_TRUE(WaitUntil([&] { return device->GetBufferAmount() == 0; }));
}

TEST_F(CanDeviceTest, AllInUseRefusesTheOpen) {
  std::string error;
  auto device = Make(5, 2, error);
  ASSERT_TRUE(device) << error;
  bus->Deliver(device->Ids().Receive, "AllInUse");
  Settle();
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->ErrorCode(), QV_TooManyUser);
  EXPECT_EQ(error, "Too many users");
}

TEST_F(CanDeviceTest, EspReportsAcrossFramesArriveWhole) {
  auto device = Open(6, 0);
  ASSERT_TRUE(device);
  const std::string report = EspMeasurement(0x10, 9, 4, EspLastWord(1, 0));
  bus->Deliver(device->Ids().Receive, report);
  EXPECT_EQ(Read(*device, report.size()), report);
  // After the report has been read, the device must write to the command identifier, ending in
  // these bytes.
  EXPECT_TRUE(WaitUntil([&] {
    return bus->WrittenBytes(device->Ids().Command)
        .ends_with(std::string("\x04\x85\x45\x69\x05", 5));
  }));
  // The first version request to an ESP is answered by the stream already.
  bus->ClearWritten();
  EXPECT_TRUE(device->DeviceWrite(std::string(1, '\x01')));
  EXPECT_TRUE(bus->Written().empty());
}

TEST_F(CanDeviceTest, SilenceTexts) {
  auto never = Open(7, 0);
  auto quiet = Open(8, 0);
  auto clockless = Open(9, 0);
  ASSERT_TRUE(never && quiet && clockless);
  // never receives nothing, quiet and clockless receive data, and clockless is then flagged with a
  // reference clock error, so after 1001 ms of fake time each silence check yields its own text.
  bus->Deliver(quiet->Ids().Receive, "data");
  bus->Deliver(clockless->Ids().Receive, "data");
  Settle();
  clockless->SetReferenceClockError(true);
  clock.AdvanceMs(1001);
  bus->Wake();
  // CheckDeviceClosed is called inside the loop because the error only appears once the reader has
  // run its check.
  ASSERT_TRUE(WaitUntil([&] {
    never->CheckDeviceClosed();
    return never->ErrorCode() != QV_No_Err;
  }));
  EXPECT_EQ(never->ErrorMessage(), "Nothing received, please check CAN-IDs, CAN node!");
  quiet->CheckDeviceClosed();
  EXPECT_EQ(quiet->ErrorCode(), QV_Err_DataTransferInterrupted);
  EXPECT_EQ(quiet->ErrorMessage(), "Nothing received, please check PCAN-USB device!");
  clockless->CheckDeviceClosed();
  EXPECT_EQ(clockless->ErrorMessage(), "Nothing received, please check device reference clock!");
}

TEST_F(CanDeviceTest, ReadErrorClosesEveryCounter) {
  auto first = Open(10, 0);
  auto second = Open(11, 0);
  ASSERT_TRUE(first && second);
  // One failed read on the shared bus must close both counters with the same code and text; writes
  // fail afterwards.
  bus->FailReadWith(kCanIllHardware);
  ASSERT_TRUE(WaitUntil([&] {
    first->CheckDeviceClosed();
    return !first->PortIsOpened();
  }));
  second->CheckDeviceClosed();
  for (const auto& device : {first, second}) {
    EXPECT_EQ(device->ErrorCode(), QV_DeviceNotConnected);
    EXPECT_EQ(device->ErrorMessage(), "ReadCANFrame: Hardware not found (CAN interface missing)");
    EXPECT_FALSE(device->PortIsOpened());
  }
  EXPECT_FALSE(first->DeviceWrite("\x20"));
}

TEST_F(CanDeviceTest, CheckCANTellsWhetherTheAdapterIsUsable) {
  const struct {
    std::uint32_t Condition;
    const char* Text;
  } cases[] = {
      {kCanChannelAvailable, ""},
      {kCanChannelViewer, ""},
      {kCanChannelUnavailable, "No PCAN-USB device connected"},
      {kCanChannelOccupied, "PCAN-USB device not available"},
  };
  for (const auto& c : cases) {
    // An empty text means the adapter is usable, which holds for both the available and the viewer
    // condition.
    bus->Condition = c.Condition;
    EXPECT_EQ(TQV_CANDeviceItem::CheckCAN(), c.Text);
  }
  // A factory that returns null and fills its text argument makes CheckCAN return that text.
  TMenloItem::SetBackendFactory([](std::string& missing) -> std::unique_ptr<CanBackend> {
    missing = "No PCAN devices installed";
    return nullptr;
  });
  EXPECT_EQ(TQV_CANDeviceItem::CheckCAN(), "No PCAN devices installed");
}

}  // namespace
}  // namespace zyn::test
