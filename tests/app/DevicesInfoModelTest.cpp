/*
 * Checks the device-information dialog model. UpdateInfo takes one device's info plus the open
 * session list. From them the model derives the caption and peer texts, the rows of counter
 * sessions tied to that device, the user texts and which buttons are enabled. UpdateRequested
 * starts a running state that ends on UpdateConnectedUsers with this device's answer, on
 * CheckRunningTimeout after kRunningTimeoutMs on the injected FakeClock, or on a new UpdateInfo.
 * ResetDone is static and only maps a reset outcome to a beep or a close.
 */
#include "app/DevicesInfoModel.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/FakeClock.h"

namespace zyn {
namespace {

// Serial shared by the device under test and sessions A, C and D; the caption shows it as eight
// hex digits.
constexpr std::uint32_t kSerial = 0x00A1B2C3;

// Fills every user slot of both sets with distinct texts, "net n" and "usb n", so a test can tell
// which set the model reads.
TQV_DeviceInfo DeviceOf(TQV_PeerType peer, std::uint32_t features = 0) {
  TQV_DeviceInfo info;
  info.FSerialNumber = kSerial;
  info.FPeerType = peer;
  info.FHardFeature = features;
  info.FIPAddress = "192.168.1.20";
  for (int user = 1; user <= TQV_DeviceInfo::kUserCount; ++user) {
    info.SetConnectedUser(user, "net " + std::to_string(user));
    info.SetConnectedUserU2(user, "usb " + std::to_string(user));
  }
  return info;
}

// A's device over the network, B another device, C a sensor, D this device over USB.
std::vector<TDevicesInfoSessionFacts> Sessions() {
  return {
      {.SessionIndex = 0,
       .Letter = 'A',
       .FriendlyName = "Maser",
       .OpenString = "QDM: 10.0.0.1",
       .Counter = true,
       .SerialNumber = kSerial,
       .Usb = false},
      {.SessionIndex = 1,
       .Letter = 'B',
       .FriendlyName = "",
       .OpenString = "QDM: 10.0.0.2",
       .Counter = true,
       .SerialNumber = 0x1234,
       .Usb = false},
      {.SessionIndex = 2,
       .Letter = 'C',
       .FriendlyName = "",
       .OpenString = "DemoSensor",
       .Counter = false,
       .SerialNumber = kSerial,
       .Usb = false},
      {.SessionIndex = 3,
       .Letter = 'D',
       .FriendlyName = "",
       .OpenString = "USB: 1",
       .Counter = true,
       .SerialNumber = kSerial,
       .Usb = true},
  };
}

TEST(DevicesInfoModelTest, TextsFollowThePeerKind) {
  struct Case {
    TQV_PeerType Peer;
    std::uint32_t Features;
    std::string_view Processor;
    std::string_view FeatureText;
  };
  // An unknown peer gives empty texts whatever its features word holds, and the Coldfire word
  // 0xFFFF yields "unknown" instead of a list.
  const Case cases[] = {
      {ptUnknown, 0x0005, "", ""},
      {ptColdfire, 0x4005, "QDM", "QDM, S, F"},
      {ptColdfire, 0xFFFF, "QDM", "unknown"},
      {ptESP, 0x00050005, "QDM2", "QDM, SWC"},
  };
  test::FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Processor);
    TDevicesInfoModel model(clock);
    // An empty session list is enough here, since these texts depend on the device info alone.
    model.UpdateInfo(DeviceOf(c.Peer, c.Features), {});
    EXPECT_EQ(model.Caption(), "QV Device 00A1B2C3");
    EXPECT_EQ(model.ProcessorType(), c.Processor);
    EXPECT_EQ(model.HardwareFeatures(), c.FeatureText);
    EXPECT_EQ(model.IPAddress(), "192.168.1.20");
  }
}

TEST(DevicesInfoModelTest, ListsCounterSessionsOfTheDeviceAndChoosesTheFirst) {
  test::FakeClock clock;
  TDevicesInfoModel model(clock);
  // Only A and D become rows: B has another serial, and C is a sensor even though it shares the
  // serial.
  model.UpdateInfo(DeviceOf(ptESP), Sessions());
  ASSERT_EQ(model.SourceRows().size(), 2U);
  EXPECT_EQ(model.SourceRows()[0].Letter, "A");
  EXPECT_EQ(model.SourceRows()[0].FriendlyName, "Maser");
  EXPECT_EQ(model.SourceRows()[0].OpenString, "QDM: 10.0.0.1");
  EXPECT_EQ(model.SourceRows()[1].Letter, "D");
  // The first row is selected on update, so the chosen session is A's index 0.
  EXPECT_EQ(model.SelectedRow(), 0);
  EXPECT_EQ(model.SelectedSessionIndex(), 0);
  EXPECT_TRUE(model.UpdateEnabled());
  EXPECT_TRUE(model.ResetEnabled());
  // Row 2 is past the two rows; the refusal leaves the selection on A.
  EXPECT_FALSE(model.SelectRow(2));
  EXPECT_EQ(model.SelectedSessionIndex(), 0);
}

TEST(DevicesInfoModelTest, DeviceWithoutOpenSourceHasEmptyListAndDisabledButtons) {
  test::FakeClock clock;
  TDevicesInfoModel model(clock);
  TQV_DeviceInfo other = DeviceOf(ptColdfire);
  other.FSerialNumber = 0x5555;
  // No session has this serial, so there are no rows, the selection is -1 and both buttons are
  // off, yet user texts still come from the device info.
  model.UpdateInfo(other, Sessions());
  EXPECT_TRUE(model.SourceRows().empty());
  EXPECT_EQ(model.SelectedRow(), -1);
  EXPECT_EQ(model.SelectedSessionIndex(), -1);
  EXPECT_FALSE(model.UpdateEnabled());
  EXPECT_FALSE(model.ResetEnabled());
  EXPECT_EQ(model.UserText(1), "net 1");
}

TEST(DevicesInfoModelTest, UserTextsComeFromTheSetOfTheChosenConnection) {
  struct Case {
    TQV_PeerType Peer;
    int Row;
    std::string User2;
  };
  // Only an ESP peer reached over USB shows the second set.
  const Case cases[] = {
      {ptESP, 0, "net 2"}, {ptESP, 1, "usb 2"}, {ptColdfire, 1, "net 2"}, {ptUnknown, 1, "net 2"}};
  test::FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Row);
    TDevicesInfoModel model(clock);
    model.UpdateInfo(DeviceOf(c.Peer), Sessions());
    ASSERT_TRUE(model.SelectRow(c.Row));
    EXPECT_EQ(model.UserText(2), c.User2);
    // Users 0 and 5 lie outside the user range and read empty rather than failing.
    EXPECT_EQ(model.UserText(0), "");
    EXPECT_EQ(model.UserText(5), "");
  }
  TDevicesInfoModel fresh(clock);
  // A default-constructed info with only the serial set; its user slot 4 reads "unknown".
  TQV_DeviceInfo unknownUsers;
  unknownUsers.FSerialNumber = kSerial;
  fresh.UpdateInfo(unknownUsers, Sessions());
  EXPECT_EQ(fresh.UserText(4), "unknown");
}

TEST(DevicesInfoModelTest, UpdateRunsUntilTheAnswerOfThisDevice) {
  test::FakeClock clock;
  TDevicesInfoModel model(clock);
  model.UpdateInfo(DeviceOf(ptColdfire), Sessions());

  // true means the request went out; the model then runs with the update button disabled until an
  // answer or a timeout.
  const auto outcome = model.UpdateRequested(true);
  EXPECT_FALSE(outcome.Beep);
  EXPECT_FALSE(outcome.Close);
  EXPECT_TRUE(model.Running());
  EXPECT_FALSE(model.UpdateEnabled());

  TQV_DeviceInfo answer = DeviceOf(ptColdfire);
  answer.SetConnectedUser(1, "10.0.0.9");
  TQV_DeviceInfo otherDevice = answer;
  otherDevice.FSerialNumber = 0x5555;
  // An answer carrying another serial is ignored: false is returned, running continues and the
  // user texts stay.
  EXPECT_FALSE(model.UpdateConnectedUsers(otherDevice));
  EXPECT_TRUE(model.Running());
  EXPECT_EQ(model.UserText(1), "net 1");

  // The matching answer ends the run and replaces user 1's text.
  EXPECT_TRUE(model.UpdateConnectedUsers(answer));
  EXPECT_FALSE(model.Running());
  EXPECT_TRUE(model.UpdateEnabled());
  EXPECT_EQ(model.UserText(1), "10.0.0.9");
}

TEST(DevicesInfoModelTest, RunningEndsAfterTenSecondsWithoutAnswer) {
  test::FakeClock clock;
  TDevicesInfoModel model(clock);
  model.UpdateInfo(DeviceOf(ptESP), Sessions());
  model.UpdateRequested(true);
  // One millisecond short of kRunningTimeoutMs is still inside the window; the next millisecond
  // reaches it, so the timeout fires at exactly kRunningTimeoutMs elapsed.
  clock.AdvanceMs(TDevicesInfoModel::kRunningTimeoutMs - 1);
  EXPECT_FALSE(model.CheckRunningTimeout());
  EXPECT_TRUE(model.Running());
  clock.AdvanceMs(1);
  EXPECT_TRUE(model.CheckRunningTimeout());
  EXPECT_FALSE(model.Running());
  EXPECT_TRUE(model.UpdateEnabled());
  // A second check returns false, so each timeout is reported once.
  EXPECT_FALSE(model.CheckRunningTimeout());
}

TEST(DevicesInfoModelTest, RefusedRequestOrResetBeepsAndTheDialogStays) {
  test::FakeClock clock;
  TDevicesInfoModel model(clock);
  model.UpdateInfo(DeviceOf(ptESP), Sessions());
  // false means the request could not be sent: beep, stay open, no run.
  const auto refused = model.UpdateRequested(false);
  EXPECT_TRUE(refused.Beep);
  EXPECT_FALSE(refused.Close);
  EXPECT_FALSE(model.Running());
  EXPECT_TRUE(model.UpdateEnabled());

  // ResetDone needs no model state: a refused reset beeps and stays, a done reset closes without a
  // beep.
  const auto resetRefused = TDevicesInfoModel::ResetDone(false);
  EXPECT_TRUE(resetRefused.Beep);
  EXPECT_FALSE(resetRefused.Close);
  const auto resetDone = TDevicesInfoModel::ResetDone(true);
  EXPECT_FALSE(resetDone.Beep);
  EXPECT_TRUE(resetDone.Close);
}

TEST(DevicesInfoModelTest, ReopeningForAnotherDeviceEndsRunning) {
  test::FakeClock clock;
  TDevicesInfoModel model(clock);
  model.UpdateInfo(DeviceOf(ptESP), Sessions());
  model.UpdateRequested(true);
  // A second UpdateInfo during a run ends it, here even with the same device info.
  model.UpdateInfo(DeviceOf(ptESP), Sessions());
  EXPECT_FALSE(model.Running());
  EXPECT_TRUE(model.UpdateEnabled());
}

}  // namespace
}  // namespace zyn
