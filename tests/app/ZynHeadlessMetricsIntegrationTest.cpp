/*
 * Runs zyn-headless with bad --metrics addresses and checks the exit status and error text. An
 * in-process THttpServer holds a port first, so one case meets an address already in use.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/HttpServer.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Tool() {
  return "'" + test::BuiltToolPath("zyn-headless") + "'";
}

TEST(ZynHeadlessMetricsIntegrationTest, AMalformedOrTakenAddressEndsTheStartClearly) {
  THttpServer occupant(THttpServerOptions{});
  // Start returns empty text on success; the test then uses the port the server reports.
  ASSERT_THAT(occupant.Start(), IsEmpty());
  const std::string taken = "127.0.0.1:" + std::to_string(occupant.Port());
  test::TempFolder folder;
  const std::string run =
      Tool() + " --home '" + folder.File("home") + "' --source DemoData --seconds 5 --metrics ";
  const struct {
    std::string Address;
    int Status;
    std::string Text;
  } cases[] = {
      {"9464", 2, "invalid --metrics 9464"},
      {"127.0.0.1:70000", 2, "invalid --metrics 127.0.0.1:70000"},
      {taken, 1, "metrics endpoint: cannot listen on " + taken + ": (98) Address already in use"},
  };
  for (const auto& row : cases) {
    const test::TToolRun result = test::RunCommand(run + row.Address);
    EXPECT_EQ(result.Status, row.Status) << row.Address << "\n" << result.Err;
    EXPECT_THAT(result.Err, HasSubstr(row.Text)) << row.Address;
  }
}

}  // namespace
}  // namespace zyn
