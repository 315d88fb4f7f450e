#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device/local/QV_UsbDevice.h"
#include "device/local/QV_UsbThread.h"
#include "source/MultiList.h"
#include "source/QV_Source.h"
#include "support/FakeUsbDeviceList.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "support/wire/CounterPeer.h"
#include "support/wire/PtyPair.h"

namespace zyn {
namespace {

using test::CounterPeer;
using test::CounterPeerKind;
using test::PtyPair;

// What a user sees while the counter is away; the USB layer keeps trying.
constexpr std::string_view kNotConnected = "No connection to USB device. Please check connector";

bool IsMeasurementLine(std::string_view line) {
  return line.size() >= 4 && line[0] >= '0' && line[0] <= '6';
}

// One user of a USB counter on a pty: a source item with its own device.
struct User {
  std::shared_ptr<TQV_Event> Event = std::make_shared<TQV_Event>();
  std::shared_ptr<TSourceItem> Item;
  std::vector<std::string> Lines;
  int Measurements = 0;
};

// USB counters whose CDC port is a pty, read through source items as report threads read them.
// The system clock runs: no test here waits for a timed rule to expire (the unit tests drive
// those with a fake clock), but the pauses between commands must pass while an open waits for
// the first report.
class UsbSourceTest : public testing::Test {
 protected:
  UsbSourceTest() { FList->Set({Record()}); }

  TUsbDeviceRecord Record() const {
    return FEsp ? test::UsbRecord(0x303A, 0x4001, "00AB_Lab", FPty.Link())
                : test::UsbRecord(0x16D0, 0x0610, "00CD", FPty.Link());
  }

  // False when the open failed; its result and text are kept.
  bool Open(User& user) {
    user.Item =
        std::make_shared<TSourceItem>(static_cast<int>(FUsers.size()), true, user.Event, FClock);
    return OpenItem(user);
  }

  // Opens the counter on the user's item.
  bool OpenItem(User& user) {
    user.Item->SetOutputPath(FFolder.Path().string());
    user.Item->SetDebugLog(true, std::to_string(++FOpened), false);
    FLogs.push_back(user.Item->GetDebugFilename());
    TQV_UsbServices services{&FThreads, NewSerialPort, NewHidPort, FList};
    auto device = std::make_shared<TQV_UsbDevice>(
        user.Item->LogId(), Record(), user.Item->MultiId(), user.Event, true, FClock, services);
    FLastOpen = user.Item->OpenDevice(device, 255, false, false);
    return FLastOpen == QV_No_Err;
  }

  void ReadAll() {
    for (User* user : FUsers) {
      for (int call = 0; call < 50; ++call) {
        TGetReportItem order;
        user->Item->GetReport(order);
        if (order.report.empty()) break;
        user->Lines.push_back(order.report);
        if (IsMeasurementLine(order.report)) ++user->Measurements;
      }
    }
  }

  template <typename Condition>
  bool ReadUntil(Condition condition) {
    return test::WaitUntil([&] {
      ReadAll();
      return condition();
    });
  }

  static bool Saw(const User& user, std::string_view text) {
    return std::any_of(user.Lines.begin(), user.Lines.end(), [text](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (User* user : FUsers) {
      for (const std::string& line : user->Lines) std::printf("line: %s\n", line.c_str());
    }
    for (const std::string& log : FLogs) std::printf("%s\n", test::ReadFileBytes(log).c_str());
  }

  test::TempFolder FFolder;
  std::vector<std::string> FLogs;
  int FOpened = 0;
  // A user of the test; it lives as long as the fixture.
  User& NewUser() { return FUserStore.emplace_back(); }

  std::deque<User> FUserStore;
  bool FEsp = true;
  const Clock& FClock = SystemClock();
  PtyPair FPty;
  std::shared_ptr<test::FakeUsbDeviceList> FList = std::make_shared<test::FakeUsbDeviceList>();
  TQV_UsbThreadList FThreads;
  std::vector<User*> FUsers;
  TQV_Result FLastOpen = QV_No_Err;
};

TEST_F(UsbSourceTest, AFifthUserIsRefusedWhileFourKeepStreaming) {
  CounterPeer peer(FPty, CounterPeerKind::EspUsb);
  peer.StartPacing(10);
  for (int i = 0; i < 4; ++i) {
    User& user = NewUser();
    ASSERT_TRUE(Open(user)) << user.Item->ErrorMessage();
    FUsers.push_back(&user);
    ASSERT_TRUE(ReadUntil([&] { return peer.LoggedInUsers() == i + 1; }));
  }
  User& fifth = NewUser();
  EXPECT_FALSE(Open(fifth));
  EXPECT_EQ(FLastOpen, QV_TooManyUser);
  EXPECT_TRUE(fifth.Item->ErrorMessage().starts_with("7FFA: ")) << fifth.Item->ErrorMessage();
  ASSERT_TRUE(ReadUntil([&] {
    return std::all_of(FUsers.begin(), FUsers.end(), [](User* u) { return u->Measurements > 20; });
  }));
  peer.StopPacing();
  for (User* user : FUsers) user->Item->CloseConnection();
}

// A counter streams all the time; the measurements made while it was unplugged come again.
TEST_F(UsbSourceTest, AnEspCounterResumesAfterAReplugWithoutGapOrDuplicate) {
  CounterPeer peer(FPty, CounterPeerKind::EspUsb);
  peer.StartPacing(10);
  User& user = NewUser();
  ASSERT_TRUE(Open(user)) << user.Item->ErrorMessage();
  FUsers.push_back(&user);
  ASSERT_TRUE(ReadUntil([&] { return user.Measurements >= 10; }));
  peer.Unplug();
  ASSERT_TRUE(ReadUntil([&] { return Saw(user, kNotConnected); }));
  peer.Replug();
  ASSERT_TRUE(ReadUntil([&] { return peer.WaitForCommand(std::string("\x04\x73", 2), 0); }));
  ASSERT_TRUE(ReadUntil([&] { return user.Measurements >= peer.Sent() - 5; }));
  peer.StopPacing();
  ASSERT_TRUE(ReadUntil([&] { return user.Measurements >= peer.Sent(); }));
  EXPECT_EQ(user.Measurements, peer.Sent());
  EXPECT_TRUE(user.Item->IsConnected());
  user.Item->CloseConnection();
}

TEST_F(UsbSourceTest, AColdfireCounterResumesAtItsAddressAfterAReplug) {
  FEsp = false;
  FList->Set({Record()});
  CounterPeer peer(FPty, CounterPeerKind::ColdfireCdc);
  peer.StartPacing(10);
  User& user = NewUser();
  ASSERT_TRUE(Open(user)) << user.Item->ErrorMessage();
  FUsers.push_back(&user);
  ASSERT_TRUE(ReadUntil([&] { return user.Measurements >= 10; }));
  peer.Unplug();
  ASSERT_TRUE(ReadUntil([&] { return Saw(user, kNotConnected); }));
  peer.Replug();
  ASSERT_TRUE(ReadUntil([&] { return peer.WaitForCommand("\x85\x73", 0); }));
  peer.StopPacing();
  ASSERT_TRUE(ReadUntil([&] { return user.Measurements >= peer.Sent(); }));
  EXPECT_EQ(user.Measurements, peer.Sent());
  user.Item->CloseConnection();
}

// Enumerating finds the open counter again; its source goes on with the device it opened.
TEST_F(UsbSourceTest, AnOpenCounterKeepsItsDeviceWhenTheCountersAreEnumeratedAgain) {
  TMultiList list({{},
                   [this](std::string& error) {
                     std::vector<TMultiLocalDevice> found;
                     for (const TQV_UsbCounter& counter : QV_EnumUsbCounters(*FList, error)) {
                       found.push_back({counter.DisplayName, counter.Record.DevNode, ""});
                     }
                     return found;
                   },
                   {}});
  CounterPeer peer(FPty, CounterPeerKind::EspUsb);
  peer.StartPacing(10);
  User& user = NewUser();
  const int id = list.NewSource();
  user.Item = list.Item(id);
  ASSERT_TRUE(OpenItem(user)) << user.Item->ErrorMessage();
  FUsers.push_back(&user);
  ASSERT_TRUE(ReadUntil([&] { return user.Measurements >= 5; }));
  const std::shared_ptr<TQV_BaseDevice> device = user.Item->GetBaseDevice();

  FList->Set({test::UsbRecord(0x16D0, 0x0612, "00EF", "/dev/ttyACM7"), Record()});
  std::string text;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(list.EnumerateDevices(&text, kEnumUsbCounters), 0);
  }
  std::string error;
  EXPECT_TRUE(list.IsLocalDevice(QV_EnumUsbCounters(*FList, error).back().DisplayName)) << text;

  EXPECT_EQ(list.Item(id)->GetBaseDevice(), device);
  EXPECT_EQ(FThreads.Count(), 1u);
  const int before = user.Measurements;
  ASSERT_TRUE(ReadUntil([&] { return user.Measurements >= before + 10; }));
  EXPECT_TRUE(user.Item->IsConnected());
  peer.StopPacing();
  user.Item->CloseConnection();
}

TEST_F(UsbSourceTest, APeerThatStopsReadingEndsTheCommandAndTheCloseIsPrompt) {
  CounterPeer peer(FPty, CounterPeerKind::EspUsb);
  peer.StartPacing(10);
  User& user = NewUser();
  ASSERT_TRUE(Open(user)) << user.Item->ErrorMessage();
  FUsers.push_back(&user);
  const std::shared_ptr<TQV_BaseDevice> device = user.Item->GetBaseDevice();
  ASSERT_TRUE(
      ReadUntil([&] { return device->CmdResponse() == crt_none && device->HardFeature32() != 0; }));
  peer.StopReading(true);
  FPty.Clog();
  std::string cmd("\x20", 1);
  ASSERT_EQ(user.Item->SendCommand(cmd), QV_No_Err) << cmd;
  // The write ends at its deadline: the connection gives up on it and the source learns why.
  ASSERT_TRUE(ReadUntil(
      [&] { return Saw(user, "Data transfer interrupted") || Saw(user, "Port closed"); }));
  const auto start = std::chrono::steady_clock::now();
  user.Item->CloseConnection();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zyn
