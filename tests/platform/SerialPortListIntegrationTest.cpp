#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "platform/SerialPortList.h"

namespace zyn {
namespace {

// Whatever ports this machine has: each is a character device, and consoles, the terminal
// of the process and pseudo terminals are never offered as counters' ports.
TEST(SerialPortListIntegrationTest, ListsOnlyCharacterDevicesOnHardware) {
  std::string error = "old";
  const std::vector<std::string> ports = ListSerialPorts(error);
  EXPECT_EQ(error, "");
  const std::regex virtualTerminal("/dev/(tty[0-9]*|console|ptmx|pts/.*)");
  for (const std::string& port : ports) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(std::regex_match(port, virtualTerminal));
    struct stat status {};
    ASSERT_EQ(stat(port.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
  }
}

}  // namespace
}  // namespace zyn
