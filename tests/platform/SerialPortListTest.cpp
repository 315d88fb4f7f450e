#include "platform/SerialPortList.h"

#include <gtest/gtest.h>

namespace zyn {
namespace {

TEST(SerialPortListTest, KeepsPortsOnHardwareWithAUart) {
  const std::vector<TTtyCandidate> candidates = {
      {"/dev/ttyUSB0", true, ""},  // USB adapter: no serial-core attributes
      {"/dev/ttyS0", true, "4"},   // 16550A
      {"/dev/ttyS1", true, "0"},   // 8250 placeholder without a UART
      {"/dev/tty1", false, ""},    // virtual console
      {"/dev/ptmx", false, ""},    // pseudo terminal master
      {"", true, "4"},             // no device node
      {"/dev/ttyACM0", true, ""},  // CDC counter's virtual port
      {"/dev/ttyUSB0", true, ""},  // listed twice by the system
  };
  EXPECT_EQ(SelectSerialPorts(candidates),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
}

TEST(SerialPortListTest, NumbersSortByValue) {
  std::vector<TTtyCandidate> candidates;
  for (const char* name :
       {"/dev/ttyS10", "/dev/ttyUSB2", "/dev/ttyS2", "/dev/ttyS1", "/dev/ttyS02"}) {
    candidates.push_back({name, true, ""});
  }
  EXPECT_EQ(SelectSerialPorts(candidates),
            (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyS02", "/dev/ttyS2", "/dev/ttyS10",
                                      "/dev/ttyUSB2"}));
  const struct {
    const char* A;
    const char* B;
    bool Less;
  } cases[] = {
      {"a9", "a10", true},  {"a10", "a9", false},
      {"a", "a0", true},    {"a0", "a", false},
      {"a1b", "a1c", true}, {"a99999999999999999999", "a100000000000000000000", true},
      {"a1", "a1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NaturalLess(c.A, c.B), c.Less) << c.A << " < " << c.B;
}

}  // namespace
}  // namespace zyn
