/*
 * Checks how USB counters are recognised, named and listed, then drives TQV_UsbDevice over fake
 * serial and HID ports to check the ESP multi-user protocol, stream faults, reconnects and
 * Coldfire CDC blocks. EspChain builds ESP reports that share one pointer chain, so every report
 * pushed in a test must come from the fixture's single chain, in push order. The fixture passes
 * its fake line, HID line, device list and thread list to each device through TQV_UsbServices.
 * Tests push bytes into FLine while the connection thread reads them, poll with a WaitUntil that
 * advances the fake clock, and then check the bytes written back and the users' receive buffers.
 */
#include "device/local/QV_UsbDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/BigEndian.h"
#include "device/core/QV_ReportCodes.h"
#include "device/core/QV_TransmitReport.h"
#include "device/local/QV_UsbThread.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeHidPort.h"
#include "support/FakeSerialPort.h"
#include "support/FakeUsbDeviceList.h"
#include "support/WaitUntil.h"
#include "support/wire/CdcBlockBuilder.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn {
namespace {

using test::EspLastWord;
using test::FakeClock;
using test::FakeHidLine;
using test::FakeHidPort;
using test::FakeSerialLine;
using test::FakeSerialPort;
using test::FakeUsbDeviceList;
using test::UsbRecord;
using Report = TQV_TransmitReport;

// Pointer mask from the report codec; EspNextPointer applies it each time the chain advances.
constexpr std::uint32_t kMask = Report::kUsbPointerMask;
// An ESP id pair (QV_CDC, ptESP in the id table below); its serial number gives display name
// "Lab3" and value 0x12AB.
const TUsbDeviceRecord kEspCounter = UsbRecord(0x303A, 0x4001, "0012AB_Lab3", "/dev/ttyACM0");
// A Coldfire CDC counter; its display name is "USB: 00C0FE", as the open-twice test expects.
const TUsbDeviceRecord kColdfireCounter = UsbRecord(0x16D0, 0x0610, "00C0FE", "/dev/ttyACM1");

// One ESP peer's stream: all users' reports share one pointer chain.
class EspChain {
 public:
  // FFpga is incremented on every call so that successive measurements differ, and the last word
  // carries the user together with the pointer as it stands before this report.
  std::string Measurement(int user, int channels = 2) {
    return Next(test::EspMeasurement(0x01, FFpga++, channels, EspLastWord(user, FPointer)),
                channels);
  }
  // Status 255 carries no channels, but it still goes through Next so the chain stays in step with
  // the peer's stream.
  std::string BufferCleared(int user) {
    return Next(test::EspStatus(255, EspLastWord(user, FPointer)), 0);
  }
  std::string Version(int user) {
    std::string report =
        test::EspMessage(kCodeVersion, test::EspVersionText(20, user), EspLastWord(user, FPointer));
    // Channels are counted in 8-byte units after the header, so a message 24 bytes longer than the
    // header advances the pointer by 3 channels.
    const auto channels = static_cast<int>((report.size() - Report::kHeaderBytes) / 8);
    return Next(std::move(report), channels);
  }
  // Buffer-cleared status followed by the version message. The login tests show that the device
  // waits for the version after the status (ls_waitVersion) and registers the user only once the
  // version arrives.
  std::string Login(int user) {
    std::string login = BufferCleared(user);
    return login + Version(user);
  }
  std::string HardFeatures(int user, std::uint32_t word) {
    std::string values;
    // Packs the word little-endian, so 0x1234 becomes the bytes 34 12 00 00, which the device then
    // reports back through HardFeature32.
    for (int i = 0; i < 4; ++i) values.push_back(static_cast<char>(word >> (8 * i)));
    return Next(test::EspTransmitReport(Report::kTypeNvsAnswer, 'i' | 5 << 8, 0,
                                        EspLastWord(user, FPointer), values),
                1);
  }
  // Sixteen value bytes count as 2 channels of 8 bytes each.
  std::string WbrBlock(int user) {
    return Next(test::EspTransmitReport(Report::kTypeNvsAnswer, 'b' | 2 << 8, 0,
                                        EspLastWord(user, FPointer), std::string(16, '\x42')),
                2);
  }
  // Status 254 is built under user 1's last word; AFifthUserIsToldTooManyUsers reads it back from
  // byte 6 of the delivered report.
  std::string TooManyUsers() { return Next(test::EspStatus(254, EspLastWord(1, FPointer)), 0); }
  std::uint32_t Pointer() const { return FPointer; }

 private:
  // The caller builds the report before calling Next, so the report embeds the old pointer and the
  // chain moves on only afterwards.
  std::string Next(std::string report, int channels) {
    FPointer = test::EspNextPointer(FPointer, channels, kMask);
    return report;
  }

  std::uint32_t FPointer = 0x40;
  std::uint16_t FFpga = 0;
};

// Length-prefixed command as the tests expect it on the line, e.g. Framed("\x85\x45\x69\x05") is
// "\x04\x85\x45\x69\x05".
std::string Framed(std::string_view cmd) {
  return std::string(1, static_cast<char>(cmd.size())) + std::string(cmd);
}

class UsbDeviceTest : public testing::Test {
 protected:
  TQV_UsbServices Services() {
    return {&FThreads, FakeSerialPort::Factory(FLine), FakeHidPort::Factory(FHid), FList};
  }

  // Builds a device without opening its port; the slot is handed to SetUserID, with 255 as the
  // default.
  std::shared_ptr<TQV_UsbDevice> Make(const TUsbDeviceRecord& record, int slot = 255) {
    auto device =
        std::make_shared<TQV_UsbDevice>(FLog.Id(), record, 0, FEvent, true, FClock, Services());
    device->SetUserID(slot);
    return device;
  }

  std::shared_ptr<TQV_UsbDevice> Open(const TUsbDeviceRecord& record, int slot = 255) {
    auto device = Make(record, slot);
    std::string error;
    // EXPECT rather than ASSERT, so the device is still returned after a failed open and the test
    // carries on with it.
    EXPECT_TRUE(device->OpenPort(error)) << error;
    return device;
  }

  // An ESP user whose login the peer has answered.
  std::shared_ptr<TQV_UsbDevice> OpenLoggedIn(int user, int slot = 255) {
    auto device = Open(kEspCounter, slot);
    // The login bytes are pushed right after the open, so they may be read before the device has
    // even written its login request.
    FLine->Push(FChain.Login(user));
    EXPECT_TRUE(WaitUntil([&] { return device->LoginState() == ls_registered; }));
    // Registration alone is not enough: the login command must also have finished before another
    // command can be answered.
    EXPECT_TRUE(WaitUntil([&] { return device->CmdResponse() != crt_login; }));
    // The version message follows the registration into the user's buffer.
    EXPECT_TRUE(WaitUntil([&] { return device->GetBufferAmount() > 0; }));
    return device;
  }

  // Waits for the connection thread; the fake clock moves on meanwhile, so that the pauses
  // between commands pass.
  template <typename Condition>
  bool WaitUntil(Condition condition) {
    // Each poll moves the fake clock forward by 1 ms, so the device's timed pauses elapse while
    // the loop waits.
    return test::WaitUntil([&] {
      FClock.AdvanceMs(1);
      return condition();
    });
  }

  // The owner's request for the hardware features went out and has its answer.
  void AnswerHardFeatures(TQV_UsbDevice& device, int user) {
    // The owner sends the hardware-features request after it logs in; answering with value 1 lets
    // later commands go out without that request still open.
    ASSERT_TRUE(WaitUntil([&] { return device.CmdResponse() == crt_ReadNVS; }));
    FLine->Push(FChain.HardFeatures(user, 1));
    ASSERT_TRUE(WaitUntil([&] { return device.CmdResponse() == crt_none; }));
  }

  // Empties a user's buffer without leaving the buffer-cleared mark behind.
  static void Drain(TQV_UsbDevice& device) {
    // Clearing the bytes alone would leave the cleared state pending; ReceiveBufferCleared resets
    // it, so later checks see only new reports.
    device.ReceiveBuffer().Clear();
    device.ReceiveBufferCleared();
  }

  bool Wrote(std::string_view bytes) const {
    // Searches everything written since the last ClearWrites, so a test clears first when it needs
    // an exact sequence.
    return FLine->Written().find(bytes) != std::string::npos;
  }

  // Prints the captured device log only when a check failed.
  void TearDown() override {
    if (HasFailure())
      for (const auto& line : FLog.Lines()) std::printf("%s\n", line.c_str());
  }
  test::CapturingLogger FLog;
  FakeClock FClock;
  std::shared_ptr<FakeSerialLine> FLine = std::make_shared<FakeSerialLine>();
  std::shared_ptr<FakeHidLine> FHid = std::make_shared<FakeHidLine>();
  std::shared_ptr<FakeUsbDeviceList> FList = std::make_shared<FakeUsbDeviceList>();
  std::shared_ptr<TQV_Event> FEvent = std::make_shared<TQV_Event>();
  TQV_UsbThreadList FThreads;
  EspChain FChain;
};

// ---------------------------------------------------------------------------------------------
// Identification and names

TEST(UsbCounterIdTest, TheIdsNameTheKindAndThePeer) {
  // Each row pairs a vendor and product id with the port type and peer kind that the lookup must
  // return.
  const struct {
    std::uint16_t Vid;
    std::uint16_t Pid;
    TQV_DeviceType Type;
    TQV_PeerType Peer;
  } cases[] = {
      {0xC1CA, 0x0003, QV_HID, ptColdfire}, {0xC1CA, 0x0004, QV_HID, ptColdfire},
      {0x16D0, 0x0611, QV_HID, ptColdfire}, {0x16D0, 0x0610, QV_CDC, ptColdfire},
      {0x303A, 0x4001, QV_CDC, ptESP},      {0x16D0, 0x0612, QV_CDC, ptESP},
  };
  for (const auto& c : cases) {
    const TQV_UsbCounterId* id = QV_FindUsbCounterId(c.Vid, c.Pid);
    ASSERT_NE(id, nullptr) << c.Pid;
    EXPECT_EQ(id->Type, c.Type);
    EXPECT_EQ(id->Peer, c.Peer);
  }
  // A product id next to the supported ones, under a supported vendor, is still unknown and yields
  // nullptr.
  EXPECT_EQ(QV_FindUsbCounterId(0x16D0, 0x0613), nullptr);
}

// Every supported id has its rule: CDC terminals for dialout and hidden from ModemManager, HID
// nodes for plugdev, and all for the user at the seat.
TEST(UsbCounterIdTest, TheUdevRulesCoverExactlyTheSupportedIds) {
  // Walks four levels up from this source file (local, device, tests) to the repository root and
  // then into scripts.
  const std::filesystem::path rules =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
      "scripts" / "70-zyn-counters.rules";
  std::ifstream file(rules);
  ASSERT_TRUE(file) << rules;
  // Groups: 1 subsystem, 2 vendor id, 3 product id, 4 group, 5 the optional ModemManager ignore
  // clause; every non-comment line must match the whole pattern.
  const std::regex rule(
      R"re(SUBSYSTEM=="(\w+)", ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", GROUP="(\w+)", MODE="0660"(, ENV\{ID_MM_DEVICE_IGNORE\}="1")?, TAG\+="uaccess")re");
  std::set<std::string> found;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, rule)) << line;
    const TQV_UsbCounterId* id =
        QV_FindUsbCounterId(static_cast<std::uint16_t>(std::stoi(match[2], nullptr, 16)),
                            static_cast<std::uint16_t>(std::stoi(match[3], nullptr, 16)));
    ASSERT_NE(id, nullptr) << line;
    // CDC ids need tty, dialout and the ignore clause; HID ids need hidraw, plugdev and no ignore
    // clause.
    const bool cdc = id->Type == QV_CDC;
    EXPECT_EQ(match[1], cdc ? "tty" : "hidraw") << line;
    EXPECT_EQ(match[4], cdc ? "dialout" : "plugdev") << line;
    EXPECT_EQ(match[5].matched, cdc) << line;
    found.insert(match[2].str() + ":" + match[3].str());
  }
  // The set removes repeated rules, so the count matches only if every supported id has at least
  // one rule and no rule names an unknown id.
  EXPECT_EQ(found.size(), QV_UsbCounterIds().size());
}

// Traces: "0012AB_Lab3" gives "Lab3" and 0x12AB; without a nickname the name is "USB: " plus the
// serial; an empty serial falls back to the device node; a comma in the nickname becomes "_"; a
// non-hex prefix such as "V1.0" gives 0xFFFFFFFF; hidraw records append their product string in
// parentheses.
TEST(UsbCounterNameTest, SerialNumbersGiveNickNamesDisplayNamesAndValues) {
  const struct {
    TUsbDeviceRecord Record;
    std::string Display;
    std::uint32_t Value;
  } cases[] = {
      {UsbRecord(0x303A, 0x4001, "0012AB_Lab3", "/dev/ttyACM0"), "Lab3", 0x12AB},
      {UsbRecord(0x303A, 0x4001, "0012AB", "/dev/ttyACM0"), "USB: 0012AB", 0x12AB},
      {UsbRecord(0x303A, 0x4001, "_x", "/dev/ttyACM0"), "USB: _x", 0xFFFFFFFF},
      {UsbRecord(0x303A, 0x4001, "", "/dev/ttyACM0"), "USB: /dev/ttyACM0", 0xFFFFFFFF},
      {UsbRecord(0x303A, 0x4001, "77_Lab,3", "/dev/ttyACM0"), "Lab_3", 0x77},
      {UsbRecord(0x303A, 0x4001, "V1.0_A", "/dev/ttyACM0"), "A", 0xFFFFFFFF},
      {UsbRecord(0xC1CA, 0x0004, "5", "/dev/hidraw0", TUsbNodeKind::Hidraw, "Boot"),
       "USB: 5 (Boot)", 5},
      {UsbRecord(0x16D0, 0x0611, "6", "/dev/hidraw0", TUsbNodeKind::Hidraw, "QDM Bootloader"),
       "USB: 6 (QDM Bootloader)", 6},
  };
  for (const auto& c : cases) {
    TQV_UsbDevice device(-1, c.Record, 0);
    EXPECT_EQ(device.PortDisplayName(), c.Display) << c.Record.SerialNumber;
    EXPECT_EQ(device.GetSerialNumberValue(), c.Value) << c.Record.SerialNumber;
  }
  // ESP counters read with a 100 ms timeout and are shared by several users.
  TQV_UsbDevice esp(-1, kEspCounter, 0);
  EXPECT_EQ(esp.PeerType(), ptESP);
  EXPECT_EQ(esp.ReadTimeoutMs(), 100u);
  EXPECT_TRUE(esp.MultiUSB());
}

TEST(UsbCounterEnumerationTest, HidFirstEachCounterOnceForeignDevicesLeftOut) {
  FakeUsbDeviceList list;
  TUsbDeviceRecord secondTty = kEspCounter;
  secondTty.DevNode = "/dev/ttyACM7";
  // Five records: the foreign vendor, the second tty of the same ESP serial and the tty node of
  // the HID ids are all left out, which leaves two counters, with the HID counter listed first.
  list.Set({kEspCounter, secondTty, UsbRecord(0x1234, 0x5678, "X", "/dev/ttyUSB0"),
            UsbRecord(0xC1CA, 0x0003, "H1", "/dev/hidraw3", TUsbNodeKind::Hidraw),
            UsbRecord(0xC1CA, 0x0003, "H1", "/dev/ttyS9")});
  std::string error;
  const std::vector<TQV_UsbCounter> counters = QV_EnumUsbCounters(list, error);
  ASSERT_EQ(counters.size(), 2u);
  EXPECT_EQ(counters[0].DisplayName, "USB: H1");
  EXPECT_EQ(counters[0].Record.DevNode, "/dev/hidraw3");
  EXPECT_EQ(counters[1].DisplayName, "Lab3");
  EXPECT_EQ(counters[1].Record.DevNode, "/dev/ttyACM0");
}

// ---------------------------------------------------------------------------------------------
// ESP users of one connection

TEST_F(UsbDeviceTest, AnEspUserLogsInAndThenAsksForTheHardwareFeatures) {
  const auto device = OpenLoggedIn(1);
  // The fake peer answers before it is asked: the login may go out after the answer was read.
  ASSERT_TRUE(WaitUntil([&] { return Wrote(Framed("\xBE")); }));
  // Once logged in, the user asks for the hardware features, and the answer sets HardFeature32.
  ASSERT_TRUE(WaitUntil([&] { return Wrote(Framed("\x85\x45\x69\x05")); }));
  FLine->Push(FChain.HardFeatures(1, 0x1234));
  ASSERT_TRUE(WaitUntil([&] { return device->HardFeature32() == 0x1234; }));
  // The version message reached the user; the buffer-cleared status did not.
  const std::string version = device->ReceiveBuffer().PeekAnsiString(device->GetBufferAmount());
  // Byte 4 of a delivered report holds its type, so a message type here shows the version came
  // through while the status was kept back.
  EXPECT_EQ(static_cast<std::uint8_t>(version[4]), Report::kTypeMessage);
}

TEST_F(UsbDeviceTest, AUserReceivesNothingBeforeItsLoginIsThrough) {
  const auto device = Open(kEspCounter);
  // These reports arrive before the version, so none of them may reach the user's buffer.
  FLine->Push(FChain.Measurement(1));
  FLine->Push(FChain.BufferCleared(1));
  FLine->Push(FChain.Measurement(1));
  ASSERT_TRUE(WaitUntil([&] { return device->LoginState() == ls_waitVersion; }));
  EXPECT_EQ(device->GetBufferAmount(), 0u);
  FLine->Push(FChain.Version(1));
  FLine->Push(FChain.Measurement(1));
  ASSERT_TRUE(WaitUntil([&] { return device->GetBufferAmount() > 0; }));
  EXPECT_EQ(device->LoginState(), ls_registered);
  EXPECT_EQ(device->UserID(), 1);
}

TEST_F(UsbDeviceTest, TheFirstVersionCommandIsDroppedOnce) {
  const auto device = OpenLoggedIn(1);
  AnswerHardFeatures(*device, 1);
  FLine->ClearWrites();
  // Both writes are accepted, yet only one framed copy reaches the line.
  EXPECT_TRUE(device->DeviceWrite("\x01"));
  EXPECT_TRUE(device->DeviceWrite("\x01"));
  ASSERT_TRUE(WaitUntil([&] { return Wrote(Framed("\x01")); }));
  EXPECT_EQ(FLine->Written(), Framed("\x01"));
}

TEST_F(UsbDeviceTest, ACommandOfTheSecondUserIsPrecededByASwitchButALoginNever) {
  const auto first = OpenLoggedIn(1);
  AnswerHardFeatures(*first, 1);
  FLine->ClearWrites();
  const auto second = Open(kEspCounter);
  FLine->Push(FChain.Login(2));
  ASSERT_TRUE(WaitUntil([&] { return second->LoginState() == ls_registered; }));
  ASSERT_TRUE(WaitUntil([&] { return second->CmdResponse() == crt_none; }));
  EXPECT_EQ(second->UserID(), 2);
  first->DeviceWrite("\x25");
  // The first command waits for a measurement as its answer before the second user's command can
  // go out.
  ASSERT_TRUE(WaitUntil([&] { return first->CmdResponse() == crt_interval; }));
  FLine->Push(FChain.Measurement(1));
  ASSERT_TRUE(WaitUntil([&] { return first->CmdResponse() == crt_none; }));
  second->DeviceWrite("\x26");
  ASSERT_TRUE(WaitUntil([&] { return Wrote(Framed("\x26")); }));
  // The second user's login goes out unframed by any switch; each command is then preceded by a
  // two-byte framed switch, with different bytes for user 1 and user 2.
  EXPECT_EQ(FLine->Written(),
            Framed("\xBE") + "\x02\x85\x28" + Framed("\x25") + "\x02\x85\x29" + Framed("\x26"));
}

TEST_F(UsbDeviceTest, AColdfireCounterThatIsNotSharedCannotBeOpenedTwice) {
  const auto first = Open(kColdfireCounter);
  const auto second = Make(kColdfireCounter);
  std::string error;
  EXPECT_FALSE(second->OpenPort(error));
  EXPECT_EQ(error, "Error open QV device \"USB: 00C0FE\": USB device is already in use");
  // A Coldfire CDC counter serves one user, so a second open of the same record fails with
  // QV_TooManyUser.
  EXPECT_EQ(second->ErrorCode(), QV_TooManyUser);
}

TEST_F(UsbDeviceTest, AReportOfAUserNobodyServesMakesThePeerDropThatUser) {
  const auto device = OpenLoggedIn(1);
  AnswerHardFeatures(*device, 1);
  FLine->ClearWrites();
  FLine->Push(FChain.Measurement(3));
  ASSERT_TRUE(WaitUntil([&] { return Wrote("\x02\x85\x60"); }));
  // A measurement for user 3, whom no device here serves, makes the connection write two framed
  // commands, and nothing else.
  EXPECT_EQ(FLine->Written(), std::string("\x02\x85\x2A\x02\x85\x60", 6));
}

TEST_F(UsbDeviceTest, AWbrBlockReachesEveryRegisteredUser) {
  const auto first = OpenLoggedIn(1);
  const auto second = Open(kEspCounter);
  FLine->Push(FChain.Login(2));
  ASSERT_TRUE(WaitUntil([&] { return second->LoginState() == ls_registered; }));
  ASSERT_TRUE(WaitUntil([&] { return second->GetBufferAmount() > 0; }));
  Drain(*first);
  Drain(*second);
  const std::string block = FChain.WbrBlock(1);
  FLine->Push(block);
  // Both registered users receive the whole block, byte for byte.
  ASSERT_TRUE(WaitUntil([&] {
    return first->GetBufferAmount() == block.size() && second->GetBufferAmount() == block.size();
  }));
  EXPECT_EQ(first->ReceiveBuffer().PeekAnsiString(block.size()), block);
  EXPECT_EQ(second->ReceiveBuffer().PeekAnsiString(block.size()), block);
}

TEST_F(UsbDeviceTest, AFifthUserIsToldTooManyUsers) {
  const auto device = Open(kEspCounter);
  FLine->Push(FChain.TooManyUsers());
  ASSERT_TRUE(WaitUntil([&] { return device->TooManyUsers(); }));
  ASSERT_TRUE(WaitUntil([&] { return device->GetBufferAmount() > 0; }));
  const std::string report = device->ReceiveBuffer().PeekAnsiString(16);
  EXPECT_EQ(static_cast<std::uint8_t>(report[6]), 254);
}

// The refused user has no slot to switch to: a stop from it would end the stream the peer
// serves now, which is another user's.
TEST_F(UsbDeviceTest, ARefusedUserLeavesWithoutStoppingAnotherUsersStream) {
  const auto first = OpenLoggedIn(1);
  AnswerHardFeatures(*first, 1);
  FLine->ClearWrites();
  const auto refused = Open(kEspCounter);
  // The refused user's login request goes out before the too-many-users status is pushed.
  ASSERT_TRUE(WaitUntil([&] { return Wrote(Framed("\xBE")); }));
  FLine->Push(FChain.TooManyUsers());
  ASSERT_TRUE(WaitUntil([&] { return refused->TooManyUsers(); }));
  FLine->ClearWrites();
  EXPECT_TRUE(refused->ClosePort());
  first->DeviceWrite("\x26");
  ASSERT_TRUE(WaitUntil([&] { return Wrote(Framed("\x26")); }));
  // The refused user's close writes nothing, and the first user's next command goes out without a
  // switch in front of it.
  EXPECT_EQ(FLine->Written(), Framed("\x26"));
}

// ---------------------------------------------------------------------------------------------
// Stream faults

TEST_F(UsbDeviceTest, LeadingGarbageIsSilentLaterGarbageIsReportedOnce) {
  const auto device = Open(kEspCounter);
  // Junk before the first report is dropped without an error.
  FLine->Push("garbage" + FChain.Login(1));
  ASSERT_TRUE(WaitUntil([&] { return device->LoginState() == ls_registered; }));
  ASSERT_TRUE(WaitUntil([&] { return device->GetBufferAmount() > 0; }));
  Drain(*device);
  const std::string measurement = FChain.Measurement(1);
  FLine->Push("JUNK" + measurement);
  std::string expected;
  // Junk after reports have started produces a single error message naming the junk bytes in hex;
  // the measurement that follows it still arrives intact.
  Report::BuildMessage(kCodeErrorText, "Input data format error: Magic error in 4A554E4B",
                       expected);
  expected += measurement;
  ASSERT_TRUE(WaitUntil([&] { return device->GetBufferAmount() >= expected.size(); }));
  EXPECT_EQ(device->ReceiveBuffer().PeekAnsiString(expected.size()), expected);
}

class UsbSplitTest : public UsbDeviceTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(UsbSplitTest, AReportSplitAnywhereArrivesOnceWithoutError) {
  const auto device = OpenLoggedIn(1);
  Drain(*device);
  // Two 24-channel measurements; the split points fall just before, on and after 8, 16 and 208
  // bytes into the joined stream.
  const std::string report = FChain.Measurement(1, 24);
  const std::string next = FChain.Measurement(1, 24);
  const std::string both = report + next;
  FLine->Push(both.substr(0, GetParam()));
  FLine->Push(both.substr(GetParam()));
  ASSERT_TRUE(WaitUntil([&] { return device->GetBufferAmount() >= both.size(); }));
  EXPECT_EQ(device->ReceiveBuffer().PeekAnsiString(device->GetBufferAmount()), both);
}

INSTANTIATE_TEST_SUITE_P(Points, UsbSplitTest,
                         testing::Values(1, 7, 8, 9, 15, 16, 17, 207, 208, 209));

// ---------------------------------------------------------------------------------------------
// Ended connections

TEST_F(UsbDeviceTest, ASilentEspCounterIsAHardwareFaultAndIsNotReopened) {
  const auto device = OpenLoggedIn(1);
  ASSERT_TRUE(WaitUntil([&] {
    // CheckDeviceClosed is called on every poll, the way a caller would, until the silence turns
    // into a hardware fault.
    device->CheckDeviceClosed();
    return device->ErrorCode() == QV_HardwareFault;
  }));
  EXPECT_EQ(device->ErrorMessage(), TQV_UsbDevice::kSilentText);
  // The port was opened only once and no recovery is requested, so a silent ESP counter is not
  // reopened.
  EXPECT_EQ(FLine->OpenCount(), 1);
  EXPECT_FALSE(device->RecoverNeeded());
}

TEST_F(UsbDeviceTest, AColdfireCounterEndsAfterSixEmptyReads) {
  const auto device = Open(kColdfireCounter);
  ASSERT_TRUE(WaitUntil([&] {
    device->CheckDeviceClosed();
    return device->ErrorCode() == QV_HardwareFault;
  }));
  // Once the Coldfire connection ends, its thread leaves the thread list.
  EXPECT_EQ(FThreads.Count(), 0u);
}

TEST_F(UsbDeviceTest, AnUnpluggedCounterIsReopenedAndResumedAtItsAddress) {
  FList->Set({kColdfireCounter});
  const auto device = Open(kColdfireCounter, 2);
  device->SetFirmwareVersionNumber(70);
  const std::string frame = test::CdcFrames(std::string("\x70\x15\x00\x00\x00\x05", 6));
  test::TCdcBlockLayout layout;
  layout.Payload = frame;
  layout.WritePtr = test::CdcUserPointer(2);
  // The repeat-address flag makes the device keep ReadPtr 0x1234 as the address to resume from
  // after a reconnect.
  layout.Flags = TQV_CDCBlockHeader::kFlagRepeatAddress;
  layout.ReadPtr = 0x1234;
  FLine->Push(test::CdcBlock(layout));
  ASSERT_TRUE(WaitUntil([&] { return device->GetBufferAmount() == frame.size(); }));
  device->SetReceivedSec(5);
  FLine->ClearWrites();
  // A read failing with EIO ends the connection; CheckDeviceClosed then reopens the port, and
  // OpenCount reaches 2.
  FLine->FailNextRead(EIO);
  ASSERT_TRUE(WaitUntil([&] {
    device->CheckDeviceClosed();
    return FLine->OpenCount() == 2;
  }));
  std::string resume("\x06\x85\x75", 3);
  // The resume command is 06 85 75 00 00 12 34: a length of 6, two command bytes, then 0x1234
  // big-endian.
  AppendBigEndian32(resume, 0x1234);
  ASSERT_TRUE(WaitUntil([&] { return Wrote(resume); }));
  std::string text;
  EXPECT_EQ(device->TakeError(text), QV_Err_DataTransferInterrupted);
  EXPECT_EQ(text, TQV_UsbDevice::kInterruptedText);
  EXPECT_TRUE(device->IsReconnected());
}

TEST_F(UsbDeviceTest, AReconnectNotConfirmedInTimeRecoversAgain) {
  FList->Set({kColdfireCounter});
  const auto device = Open(kColdfireCounter);
  device->SetPeerRepeatAddr(0x40);
  device->SetReceivedSec(1);
  FLine->FailNextRead(EIO);
  ASSERT_TRUE(WaitUntil([&] {
    device->CheckDeviceClosed();
    return FLine->OpenCount() == 2;
  }));
  ASSERT_TRUE(device->IsReconnected());
  // Right after the reopen, a further check must not open the port again while the reconnect is
  // still waiting for confirmation.
  device->CheckDeviceClosed();
  EXPECT_EQ(FLine->OpenCount(), 2);
  // Once kReconnectTimeoutMs has passed on the fake clock without confirmation, the next check
  // reopens the port a third time.
  FClock.AdvanceMs(TQV_UsbDevice::kReconnectTimeoutMs + 1);
  device->CheckDeviceClosed();
  EXPECT_EQ(FLine->OpenCount(), 3);
}

TEST_F(UsbDeviceTest, AnOverflowNeverHidesAPendingError) {
  const auto device = Open(kColdfireCounter);
  device->SetBufferOverflow(true);
  device->SetError(QV_Err_Reconnected, "pending");
  // The pending error is reported first; the overflow is kept and comes out on the next check.
  device->CheckDeviceClosed();
  std::string text;
  EXPECT_EQ(device->TakeError(text), QV_Err_Reconnected);
  device->CheckDeviceClosed();
  EXPECT_EQ(device->TakeError(text), QV_Err_ReceiveBufferOverflow);
}

// ---------------------------------------------------------------------------------------------
// Coldfire blocks

TEST_F(UsbDeviceTest, ABrokenBlockIsSkippedToTheNextMagicAndReportedOnce) {
  const auto device = Open(kColdfireCounter);
  const std::string frame = test::CdcFrames(std::string("\x70\x15\x00\x00\x00\x07", 6));
  test::TCdcBlockLayout layout;
  layout.Payload = frame;
  std::string broken = test::CdcBlock(layout);
  // Changing byte 5 corrupts the block size; only the first 40 bytes of the broken block are sent,
  // followed by a whole valid block.
  broken[5] = '\x7F';  // Size no power of two
  FLine->Push(broken.substr(0, 40) + test::CdcBlock(layout));
  std::string stream;
  ASSERT_TRUE(WaitUntil([&] {
    stream = device->ReceiveBuffer().PeekAnsiString(device->GetBufferAmount());
    // Polls until the valid block's frame ends the stream, with the error text in front of it.
    return stream.size() > frame.size() && stream.ends_with(frame);
  }));
  EXPECT_NE(stream.find("Read error on USB. USB frames lost"), std::string::npos);
}

TEST_F(UsbDeviceTest, AToolsBlockNobodyAwaitsGoesToItsUser) {
  const auto device = Open(kColdfireCounter);
  test::TCdcBlockLayout layout;
  layout.Payload = "tools";
  // A block flagged as tools data goes to the tools buffer, not the receive buffer.
  layout.Flags = TQV_CDCBlockHeader::kFlagToolsData;
  FLine->Push(test::CdcBlock(layout));
  ASSERT_TRUE(WaitUntil([&] { return device->ToolsBuffer().Amount() == 5; }));
  EXPECT_EQ(device->ToolsReadAllAnsi(), "tools");
}

}  // namespace
}  // namespace zyn
