/*
 * Exercises the device info record and the list keyed by serial number. It covers the defaults,
 * the bounds on user slots and channels, the semicolon frequency string, and how AddInfo appends,
 * refuses or merges. GetInfo hands back a copy, while ModifyInfo edits the stored record through a
 * callback.
 */
#include "device/core/QV_DeviceInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zyn {
namespace {

// Sets only the serial number, which is the key AddInfo and GetInfo use.
std::unique_ptr<TQV_DeviceInfo> Info(std::uint32_t serialNumber) {
  auto info = std::make_unique<TQV_DeviceInfo>();
  info->FSerialNumber = serialNumber;
  return info;
}

// Connected users start as "unknown". Writes to slot 0 or U2 slot 5 and to channels 0 or 25 are
// ignored, and reading them gives "" or 0.0 instead of the default.
TEST(QV_DeviceInfoTest, StartsUnknownAndGuardsUsersAndChannels) {
  TQV_DeviceInfo info;
  // 0xFFFFFFFF marks an unset serial number, and AddInfo refuses a record that still has it.
  EXPECT_EQ(info.FSerialNumber, 0xFFFFFFFFu);
  EXPECT_EQ(info.FHardFeature, 0u);
  EXPECT_EQ(info.FPeerType, ptUnknown);
  EXPECT_EQ(info.GetConnectedUser(1), "unknown");
  EXPECT_EQ(info.GetConnectedUserU2(4), "unknown");

  info.SetConnectedUser(4, "usb");
  info.SetConnectedUser(0, "lost");
  info.SetConnectedUserU2(5, "lost");
  info.SetNominalFreq(24, 10e6);
  info.SetNominalFreq(25, 5e6);
  info.SetNominalFreq(0, 5e6);

  EXPECT_EQ(info.GetConnectedUser(4), "usb");
  EXPECT_EQ(info.GetConnectedUser(0), "");
  EXPECT_EQ(info.GetConnectedUserU2(5), "");
  EXPECT_EQ(info.GetNominalFreq(24), 10e6);
  EXPECT_EQ(info.GetNominalFreq(25), 0.0);
  EXPECT_EQ(info.GetNominalFreq(0), 0.0);
}

// Unset channels print as "0" and every channel ends with ";". The value 10e6 prints as plain
// digits, while 0.5 keeps its fraction.
TEST(QV_DeviceInfoTest, NominalFreqStringListsAll24Channels) {
  TQV_DeviceInfo info;
  info.SetNominalFreq(1, 10e6);
  info.SetNominalFreq(2, 0.5);
  std::string expected = "10000000;0.5;";
  for (int channel = 3; channel <= 24; ++channel) expected += "0;";
  EXPECT_EQ(info.GetNominalFreqString(), expected);
}

// Both a default record and a null pointer return -1 and leave the list empty.
TEST(QV_DeviceInfoTest, AddInfoRefusesAnInfoWithoutSerialNumber) {
  TQV_DeviceInfoList list;
  EXPECT_EQ(list.AddInfo(std::make_unique<TQV_DeviceInfo>()), -1);
  EXPECT_EQ(list.AddInfo(nullptr), -1);
  EXPECT_EQ(list.Count(), 0);
}

TEST(QV_DeviceInfoTest, AddInfoAppendsNewSerialNumbers) {
  TQV_DeviceInfoList list;
  // The return value is the position in the list, which GetInfo also shows in FIndex.
  EXPECT_EQ(list.AddInfo(Info(100)), 0);
  EXPECT_EQ(list.AddInfo(Info(200)), 1);
  ASSERT_TRUE(list.GetInfo(200).has_value());
  EXPECT_EQ(list.GetInfo(200)->FIndex, 1);
  EXPECT_FALSE(list.GetInfo(300).has_value());
}

// The second record for serial 42 fills only what is empty. The stored address and channel-1
// frequency stay, while the zero hard features, unknown peer type and unset channel 2 take the
// newcomer's values. Connected users are not taken, and the index stays 1.
TEST(QV_DeviceInfoTest, AddInfoOfAListedSerialNumberFillsOnlyEmptyFields) {
  TQV_DeviceInfoList list;
  list.AddInfo(Info(7));
  auto first = Info(42);
  first->FIPAddress = "10.0.0.5";
  first->SetNominalFreq(1, 10e6);
  ASSERT_EQ(list.AddInfo(std::move(first)), 1);

  auto second = Info(42);
  second->FIPAddress = "10.0.0.99";
  second->FHardFeature = 0x25;
  second->FPeerType = ptESP;
  second->SetNominalFreq(1, 5e6);
  second->SetNominalFreq(2, 100e6);
  second->SetConnectedUser(1, "usb");
  EXPECT_EQ(list.AddInfo(std::move(second)), 1);

  EXPECT_EQ(list.Count(), 2);
  const auto merged = list.GetInfo(42);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->FIPAddress, "10.0.0.5");
  EXPECT_EQ(merged->FHardFeature, 0x25u);
  EXPECT_EQ(merged->FPeerType, ptESP);
  EXPECT_EQ(merged->GetNominalFreq(1), 10e6);
  EXPECT_EQ(merged->GetNominalFreq(2), 100e6);
  EXPECT_EQ(merged->GetConnectedUser(1), "unknown");
  EXPECT_EQ(merged->FIndex, 1);
}

// Editing the copy from GetInfo leaves the stored record unchanged.
TEST(QV_DeviceInfoTest, CopiesDoNotReachIntoTheListButModifyInfoDoes) {
  TQV_DeviceInfoList list;
  list.AddInfo(Info(42));
  auto copy = list.GetInfo(42);
  copy->FIPAddress = "changed";
  EXPECT_EQ(list.GetInfo(42)->FIPAddress, "");

  EXPECT_TRUE(list.ModifyInfo(42, [](TQV_DeviceInfo& info) {
    info.SetConnectedUser(2, "can");
    // The serial number changes inside the callback, yet lookup by 42 still finds the edit
    // afterwards.
    info.FSerialNumber = 1;  // the key stays
  }));
  EXPECT_EQ(list.GetInfo(42)->GetConnectedUser(2), "can");
  // ModifyInfo returns false and calls nothing for an unlisted serial number.
  EXPECT_FALSE(list.ModifyInfo(43, [](TQV_DeviceInfo&) {}));
}

}  // namespace
}  // namespace zyn
