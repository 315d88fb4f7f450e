#include "platform/LabJackLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace zyn {
namespace {

TEST(LabJackLibraryTest, AMissingLibraryGivesNothingAndNoLister) {
  std::string error;
  EXPECT_EQ(TLabJackLibrary::Load("/nonexistent/libLabJackM.so", error), nullptr);
  EXPECT_EQ(error, "Library libLabJackM.so missing");
  EXPECT_FALSE(MakeLabJackLister(nullptr));
}

TEST(LabJackLibraryTest, ALibraryWithoutTheListingIsMissing) {
  // The CAN stand-in is a loadable library that lacks the LabJack functions.
  std::string error;
  EXPECT_EQ(TLabJackLibrary::Load(ZYN_FAKE_PCAN_COMPLETE, error), nullptr);
  EXPECT_EQ(error, "Library libLabJackM.so missing");
}

TEST(LabJackLibraryTest, ListsTheModulesTheLibraryFound) {
  std::string error;
  std::shared_ptr<const TLabJackLibrary> library = TLabJackLibrary::Load(ZYN_FAKE_LABJACK, error);
  ASSERT_NE(library, nullptr) << error;
  const TLabJackInfo info = MakeLabJackLister(library)(kLabJackDeviceT4, kLabJackConnectionAny);
  EXPECT_EQ(info.Error, 0);
  EXPECT_EQ(info.ErrorMessage, "");
  ASSERT_EQ(info.NumFound, 3);
  EXPECT_EQ(info.ConnectionTypes[0], kLabJackConnectionEthernet);
  EXPECT_EQ(LabJackAddressText(info.IPAddresses[0]), "192.168.1.20");
  EXPECT_EQ(info.ConnectionTypes[1], kLabJackConnectionUsb);
  EXPECT_EQ(info.SerialNumbers[1], 440012345);
  EXPECT_EQ(LabJackAddressText(info.IPAddresses[2]), "10.0.0.7");
}

TEST(LabJackLibraryTest, AFailedListingCarriesTheLibrarysTextAndACountInsideTheList) {
  std::string error;
  auto library = TLabJackLibrary::Load(ZYN_FAKE_LABJACK, error);
  ASSERT_NE(library, nullptr) << error;
  const TLabJackInfo failed = library->ListAll(7, kLabJackConnectionAny);
  EXPECT_EQ(failed.Error, 1227);
  EXPECT_EQ(failed.ErrorMessage, "LJME_DEVICE_NOT_FOUND");
  EXPECT_EQ(failed.NumFound, 0);
  EXPECT_EQ(library->ListAll(9, kLabJackConnectionAny).NumFound, kLabJackListSize);
}

TEST(LabJackLibraryTest, AddressTextsTakeTheHighByteFirst) {
  EXPECT_EQ(LabJackAddressText(0), "0.0.0.0");
  EXPECT_EQ(LabJackAddressText(-1), "255.255.255.255");
  EXPECT_EQ(LabJackAddressText(0x7F000001), "127.0.0.1");
}

}  // namespace
}  // namespace zyn
