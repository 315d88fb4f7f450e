#include "platform/HostResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zyn {
namespace {

TEST(HostResolverIntegrationTest, LoopbackNamesResolveToTheirAddressOnce) {
  const THostLookup local = ResolveHostIPv4("localhost");
  EXPECT_EQ(local.Error, "");
  EXPECT_EQ(local.ErrorCode, 0);
  // Requiring a count of exactly one means duplicate addresses must not appear.
  EXPECT_EQ(std::count(local.Addresses.begin(), local.Addresses.end(), "127.0.0.1"), 1);
  const THostLookup numeric = ResolveHostIPv4("127.0.0.1");
  EXPECT_EQ(numeric.Error, "");
  EXPECT_EQ(numeric.Addresses, std::vector<std::string>{"127.0.0.1"});
}

TEST(HostResolverIntegrationTest, AFailedLookupNamesTheHostAndTheSystemReason) {
  const THostLookup lookup = ResolveHostIPv4("");
  EXPECT_TRUE(lookup.Addresses.empty());
  EXPECT_TRUE(lookup.Error.starts_with("Cannot resolve host : ")) << lookup.Error;
  EXPECT_GT(lookup.Error.size(), std::string("Cannot resolve host : ").size());
  // A name that has no address is told apart from a resolver that could not answer.
  EXPECT_TRUE(HostNotFound(lookup)) << lookup.ErrorCode;
}

}  // namespace
}  // namespace zyn
