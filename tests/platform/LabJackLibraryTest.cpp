/*
 * Tests TLabJackLibrary, which loads a shared library by path and wraps its open, read, list and
 * close calls, together with MakeLabJackLister and LabJackAddressText. Load returns null and fills
 * an error text when the file or a needed function is absent. Shared keeps the first library it
 * loaded, even if the configured path changes later. The read and list tests use the library at
 * ZYN_FAKE_LABJACK, whose values and failures TFakeLJMControls sets.
 */
#include "platform/LabJackLibrary.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "fake_labjack/FakeLJMControls.h"

namespace zyn {
namespace {

TEST(LabJackLibraryTest, AMissingLibraryGivesNothingAndNoLister) {
  std::string error;
  // The error names only the library file, not the path that was tried.
  EXPECT_EQ(TLabJackLibrary::Load("/nonexistent/libLabJackM.so", error), nullptr);
  EXPECT_EQ(error, "Library libLabJackM.so missing");
  EXPECT_FALSE(MakeLabJackLister(nullptr));
}

TEST(LabJackLibraryTest, OneMissingFunctionMakesTheLibraryMissingAndIsNamed) {
  struct TCase {
    const char* Path;
    const char* Function;
  };
  // The CAN stand-in is a loadable library that lacks all LabJack functions.
  const TCase cases[] = {{ZYN_FAKE_PCAN_COMPLETE, "LJM_ListAll"},
                         {ZYN_FAKE_LJM_WITHOUT_READ_NAME, "LJM_eReadName"}};
  // Unlike a missing file, a missing function adds the function's name and the path to the
  // message.
  for (const TCase& c : cases) {
    std::string error;
    EXPECT_EQ(TLabJackLibrary::Load(c.Path, error), nullptr) << c.Path;
    EXPECT_EQ(error, std::string("Library libLabJackM.so missing: no function ") + c.Function +
                         " in " + c.Path);
  }
}

TEST(LabJackLibraryTest, TheSharedLibraryIsLoadedOnceFromTheConfiguredFile) {
  ASSERT_EQ(setenv(kLabJackLibraryEnvironment, ZYN_FAKE_LABJACK, 1), 0);
  std::string error;
  const auto first = TLabJackLibrary::Shared(error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(error, "");
  // A later change of the setting does not load a second copy.
  ASSERT_EQ(setenv(kLabJackLibraryEnvironment, "/nonexistent/libLabJackM.so", 1), 0);
  EXPECT_EQ(TLabJackLibrary::Shared(error), first);
  unsetenv(kLabJackLibraryEnvironment);
}

TEST(LabJackLibraryTest, OpensReadsAndClosesThroughTheLibrary) {
  TFakeLJMControls fake(ZYN_FAKE_LABJACK);
  std::string error;
  auto library = TLabJackLibrary::Load(ZYN_FAKE_LABJACK, error);
  ASSERT_NE(library, nullptr) << error;
  int handle = 0;
  // Open returns 0 on success and fills handle through its reference argument; the reads follow
  // the same zero-for-success rule.
  ASSERT_EQ(library->Open(kLabJackDeviceT4, kLabJackConnectionEthernet, "10.0.0.7", handle), 0);
  // Slot 1 shows both at address 2 and under the name AIN1. Addresses 0 and 4 read 0.1 and 0.5,
  // which this test never sets.
  fake.SetValue(1, 2.5);
  const std::array<int, 2> addresses{0, 2};
  const std::array<int, 2> types{kLJM_Float32, kLJM_Float32};
  std::array<double, 2> values{};
  int errorAddress = 0;
  ASSERT_EQ(library->ReadAddresses(handle, addresses, types, values, errorAddress), 0);
  EXPECT_DOUBLE_EQ(values[0], 0.1);
  EXPECT_DOUBLE_EQ(values[1], 2.5);
  double value = 0.0;
  EXPECT_EQ(library->ReadName(handle, "AIN1", value), 0);
  EXPECT_DOUBLE_EQ(value, 2.5);
  EXPECT_EQ(library->ReadAddress(handle, 4, kLJM_Float32, value), 0);
  EXPECT_DOUBLE_EQ(value, 0.5);
  // From here on, reads fail with 1227 and report address 4 as the failing one, even though the
  // request holds only addresses 0 and 2.
  fake.FailReads(1227, 4);
  EXPECT_EQ(library->ReadAddresses(handle, addresses, types, values, errorAddress), 1227);
  EXPECT_EQ(errorAddress, 4);
  EXPECT_EQ(library->Close(handle), 0);
  // Closing handle 99, which was never opened, gives an error code that ErrorToString turns into
  // the library's own name for it.
  EXPECT_EQ(library->ErrorToString(library->Close(99)), "LJME_INVALID_HANDLE");
}

TEST(LabJackLibraryTest, ListsTheModulesTheLibraryFound) {
  std::string error;
  std::shared_ptr<const TLabJackLibrary> library = TLabJackLibrary::Load(ZYN_FAKE_LABJACK, error);
  ASSERT_NE(library, nullptr) << error;
  // The lister takes a device type and a connection type. kLabJackConnectionAny lets both Ethernet
  // and USB modules appear in one list.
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
  // Device type 7 makes the listing fail with 1227, and NumFound stays 0. Type 9 gives a count of
  // exactly kLabJackListSize, so the count stays within the arrays it describes.
  const TLabJackInfo failed = library->ListAll(7, kLabJackConnectionAny);
  EXPECT_EQ(failed.Error, 1227);
  EXPECT_EQ(failed.ErrorMessage, "LJME_DEVICE_NOT_FOUND");
  EXPECT_EQ(failed.NumFound, 0);
  EXPECT_EQ(library->ListAll(9, kLabJackConnectionAny).NumFound, kLabJackListSize);
}

TEST(LabJackLibraryTest, AddressTextsTakeTheHighByteFirst) {
  // The int is read as four bytes, highest first: 0x7F000001 gives 127.0.0.1. The value -1, with
  // all bits set, gives 255 in every place, so a negative number is taken bit for bit.
  EXPECT_EQ(LabJackAddressText(0), "0.0.0.0");
  EXPECT_EQ(LabJackAddressText(-1), "255.255.255.255");
  EXPECT_EQ(LabJackAddressText(0x7F000001), "127.0.0.1");
}

}  // namespace
}  // namespace zyn
