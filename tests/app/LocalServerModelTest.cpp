/*
 * Checks TLocalServerModel, the dialog state behind the local TCP server settings. A parameterised
 * suite feeds port texts to SetPortText and compares the parsed port and the message from Ok().
 * Two more tests check that session values fill the fields and which text the address line shows.
 */
#include "app/LocalServerModel.h"

#include <gtest/gtest.h>

namespace zyn {
namespace {

// Port is what GetLocalTcpServerPortNumber returns for Text, and it is 0 for every rejected text.
struct PortCase {
  const char* Text;
  int Port;
  // Whether "Ok" takes the text.
  bool Accepted;
};

class LocalServerPortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(LocalServerPortTest, PortNumberAndOk) {
  const PortCase& c = GetParam();
  TLocalServerModel model;
  model.SetPortText(c.Text);
  EXPECT_EQ(model.GetLocalTcpServerPortNumber(), c.Port);
  // Ok() returns an empty string on success, or the fault message followed by the raw text, for
  // example "Invalid port number: abc".
  EXPECT_EQ(model.Ok(), c.Accepted ? "" : std::string("Invalid port number: ") + c.Text);
}

INSTANTIATE_TEST_SUITE_P(Texts, LocalServerPortTest,
                         ::testing::Values(PortCase{"auto", 0, true}, PortCase{"Auto", 0, true},
                                           PortCase{"0", 0, true}, PortCase{"5025", 5025, true},
                                           PortCase{" 5025 ", 5025, true},
                                           PortCase{"65535", 65535, true},
                                           PortCase{"65536", 0, false}, PortCase{"70000", 0, false},
                                           PortCase{"-1", 0, false}, PortCase{"abc", 0, false},
                                           PortCase{"", 0, false}, PortCase{"50 25", 0, false},
                                           PortCase{"5025x", 0, false}, PortCase{"+5025", 0, false},
                                           PortCase{"99999999999999999999", 0, false}));

TEST(LocalServerModelTest, SessionValuesFillTheFieldsWithPortZeroAsAuto) {
  struct ParamsCase {
    bool Run;
    int Port;
    const char* Text;
  };
  // Port 0 shows as "auto" and any other port as its digits. Either way the filled fields pass
  // Ok().
  for (const ParamsCase& c : {ParamsCase{true, 0, "auto"}, ParamsCase{false, 5025, "5025"}}) {
    TLocalServerModel model;
    model.UpdateLocalServerParams(c.Run, c.Port);
    EXPECT_EQ(model.GetRunLocalTcpServer(), c.Run);
    EXPECT_EQ(model.PortText(), c.Text);
    EXPECT_EQ(model.GetLocalTcpServerPortNumber(), c.Port);
    EXPECT_EQ(model.Ok(), "");
  }
}

TEST(LocalServerModelTest, AddressLineIsTheChoiceOrTheQueryError) {
  const TNetworkInterface loopback{"lo", true, true, "127.0.0.1"};
  const TNetworkInterface eth0{"eth0", true, false, "192.168.1.20"};
  TLocalServerModel model;
  // Given the loopback interface and eth0, the line shows eth0's address, not 127.0.0.1.
  model.UpdateAddress({{loopback, eth0}, ""});
  EXPECT_EQ(model.AddressText(), "192.168.1.20");
  // An empty list with no error shows "No IPv4 address".
  model.UpdateAddress({{}, ""});
  EXPECT_EQ(model.AddressText(), "No IPv4 address");
  // A non-empty error text replaces the address line verbatim.
  model.UpdateAddress({{}, "Too many open files"});
  EXPECT_EQ(model.AddressText(), "Too many open files");
}

}  // namespace
}  // namespace zyn
