/*
 * Checks ParseMetricsAddress on a table: a host and a port from 0 to 65535 joined by a colon, with
 * an IPv6 host in brackets that the result drops; a missing host or port, a bad port, bare IPv6 or
 * empty brackets give no value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/MetricsEndpoint.h"

namespace zyn {
namespace {

TEST(MetricsEndpointTest, AddressesAreHostAndPortOrNothing) {
  const struct {
    std::string Text;
    std::optional<std::string> Host;
    int Port;
  } cases[] = {
      {"127.0.0.1:9464", "127.0.0.1", 9464},   {"0.0.0.0:0", "0.0.0.0", 0},
      {"localhost:65535", "localhost", 65535}, {"[::1]:9464", "::1", 9464},
      {"127.0.0.1", std::nullopt, 0},          {":9464", std::nullopt, 0},
      {"127.0.0.1:", std::nullopt, 0},         {"127.0.0.1:65536", std::nullopt, 0},
      {"127.0.0.1:-1", std::nullopt, 0},       {"127.0.0.1:94x", std::nullopt, 0},
      {"::1:9464", std::nullopt, 0},           {"[]:9464", std::nullopt, 0},
  };
  for (const auto& row : cases) {
    const std::optional<TMetricsAddress> address = ParseMetricsAddress(row.Text);
    ASSERT_EQ(address.has_value(), row.Host.has_value()) << row.Text;
    // Host and port are compared only for rows that parsed.
    if (!address) continue;
    EXPECT_EQ(address->Host, *row.Host) << row.Text;
    EXPECT_EQ(address->Port, row.Port) << row.Text;
  }
}

}  // namespace
}  // namespace zyn
