/*
 * Tests how FirstIPv4AddressOf picks one address from a list of interfaces and how
 * FirstIPv4AddressText reports a listing, then runs ListNetworkInterfaces on this machine. The
 * choice is the first interface that is up and not loopback. Failing that, it is an up loopback,
 * and otherwise the text No IPv4 address. A listing that carries an error text shows that text
 * instead of any address.
 */
#include "platform/NetworkInterfaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace zyn {
namespace {

struct AddressChoiceCase {
  const char* Name;
  std::vector<TNetworkInterface> Interfaces;
  const char* Expected;
};

class NetworkInterfacesChoiceTest : public ::testing::TestWithParam<AddressChoiceCase> {};

TEST_P(NetworkInterfacesChoiceTest, PicksTheAddressOthersReach) {
  EXPECT_EQ(FirstIPv4AddressOf(GetParam().Interfaces), GetParam().Expected);
}

// Fields in order: name, up, loopback, dotted address.
const TNetworkInterface kLoopback{"lo", true, true, "127.0.0.1"};
const TNetworkInterface kEth0{"eth0", true, false, "192.168.1.20"};
const TNetworkInterface kEth1{"eth1", true, false, "10.0.0.5"};
const TNetworkInterface kDownEth{"eth2", false, false, "172.16.0.9"};
const TNetworkInterface kDownLoopback{"lo", false, true, "127.0.0.1"};

INSTANTIATE_TEST_SUITE_P(
    Choices, NetworkInterfacesChoiceTest,
    ::testing::Values(
        AddressChoiceCase{
            "LoopbackListedFirstIsPassedOver", {kLoopback, kEth0, kEth1}, "192.168.1.20"},
        AddressChoiceCase{"FirstOfSeveralOuter", {kEth1, kEth0}, "10.0.0.5"},
        AddressChoiceCase{"DownInterfaceSkipped", {kDownEth, kLoopback, kEth1}, "10.0.0.5"},
        AddressChoiceCase{"LoopbackWhenAlone", {kLoopback}, "127.0.0.1"},
        AddressChoiceCase{"LoopbackWhenOthersAreDown", {kDownEth, kLoopback}, "127.0.0.1"},
        AddressChoiceCase{"NothingUp", {kDownEth, kDownLoopback}, "No IPv4 address"},
        AddressChoiceCase{"EmptyList", {}, "No IPv4 address"}),
    [](const ::testing::TestParamInfo<AddressChoiceCase>& caseInfo) {
      // The case name becomes part of the test name, so each must be unique and use only letters,
      // digits and underscores.
      return caseInfo.param.Name;
    });

TEST(NetworkInterfacesTest, FailedQueryShowsTheSystemText) {
  const TNetworkInterfaceListing failed{{kEth0}, "Cannot allocate memory"};
  EXPECT_EQ(FirstIPv4AddressText(failed), "Cannot allocate memory");
  EXPECT_EQ(FirstIPv4AddressText({{kLoopback, kEth0}, ""}), "192.168.1.20");
}

// Only the shape is checked, since the machine's interfaces vary: names are not empty, addresses
// hold a dot, and the text is never empty.
TEST(NetworkInterfacesTest, RealListingSucceedsAndHoldsDottedAddresses) {
  const TNetworkInterfaceListing listing = ListNetworkInterfaces();
  EXPECT_EQ(listing.Error, "");
  for (const TNetworkInterface& item : listing.Interfaces) {
    EXPECT_FALSE(item.Name.empty());
    EXPECT_NE(item.IPv4Address.find('.'), std::string::npos) << item.IPv4Address;
  }
  EXPECT_FALSE(FirstIPv4AddressText(listing).empty());
}

}  // namespace
}  // namespace zyn
