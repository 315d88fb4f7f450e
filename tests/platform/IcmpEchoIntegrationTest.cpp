/*
 * Checks that IcmpEcho gets an answer from a loopback address, and that it refuses text that is
 * not a dotted address.
 */
#include "platform/IcmpEcho.h"

#include <gtest/gtest.h>

namespace zyn {
namespace {

TEST(IcmpEchoTest, LoopbackAnswersAndMalformedAddressesAreNamed) {
  IcmpEcho echo;
  const TPingResult loopback = echo.Ping("127.0.31.7", kIcmpEchoTimeoutMs);
  if (loopback.Status == TPingStatus::NotPermitted) {
    GTEST_SKIP() << "ICMP is not permitted to this process: " << loopback.Error;
  }
  EXPECT_TRUE(loopback.Answered()) << loopback.Error;

  // An empty string, three parts, a host name and an octet above 255 all fail with the same
  // prefix, followed by the text exactly as given.
  for (const char* address : {"", "1.2.3", "host.example", "256.1.1.1"}) {
    const TPingResult bad = echo.Ping(address, kIcmpEchoTimeoutMs);
    EXPECT_EQ(bad.Status, TPingStatus::Failed);
    EXPECT_EQ(bad.Error, std::string("Not an ip address: ") + address);
  }
}

}  // namespace
}  // namespace zyn
