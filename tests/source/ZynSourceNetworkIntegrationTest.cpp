#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "device/remote/QV_MissingDisconnects.h"
#include "support/ScriptedModule.h"
#include "support/ToolRun.h"

// The device layer's tool opens a network module by its address and prints its reports; a CAN
// string without a bus and an FPGA board that is not there fail with their drivers' texts.

namespace zyn {
namespace {

TEST(ZynSourceNetworkTest, PrintsTheLinesOfAScriptedModule) {
  test::ScriptedModule module("127.0.41.9");
  ASSERT_TRUE(module.Listening());
  module.StartStreaming(2);
  const test::TToolRun run = test::RunCommand("timeout 60 " + test::BuiltToolPath("zyn-source") +
                                              " --count 5 " + module.Address());
  module.StopStreaming();
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 5) << run.Out;
  // The module's measurements come through, not only its time stamps.
  EXPECT_NE(run.Out.find("\n0000;"), std::string::npos) << run.Out;
  const auto words = module.Words();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "CONNECT");
  // A command still queued at the close may reach the module on its own connection after the
  // DISCONN; what counts is that the user is logged off.
  EXPECT_EQ(std::count(words.begin(), words.end(), "DISCONN"), 1);
}

TEST(ZynSourceNetworkTest, AModuleThatRefusesIsAnOpenFailure) {
  test::ScriptedModule module("127.0.41.10");
  ASSERT_TRUE(module.Listening());
  module.SetScript([](const test::TModuleRequest& request) -> std::optional<test::TModuleAction> {
    if (request.Word == "CONNECT") return test::TModuleAction::Line("no");
    return std::nullopt;
  });
  const test::TToolRun run = test::RunCommand("timeout 60 " + test::BuiltToolPath("zyn-source") +
                                              " --count 5 " + module.Address());
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("CONNECT-Request to 127.0.41.10 failed: no"), std::string::npos)
      << run.Err;
}

TEST(ZynSourceNetworkTest, CanWithoutABusExitsWithTheBackendsText) {
  const test::TToolRun run =
      test::RunCommand("timeout 60 " + test::BuiltToolPath("zyn-source") + " --count 1 CAN:MENLO3");
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("No PCAN"), std::string::npos) << run.Err;
}

TEST(ZynSourceNetworkTest, FpgaWithoutABoardExitsWithTheDriversText) {
  const std::string tool = test::BuiltToolPath("zyn-source");
  const test::TToolRun run = test::RunCommand("timeout 60 " + tool + " --count 1 --fpga -");
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Err.find("QDM2 Device type 232H not found") != std::string::npos ||
              run.Err.find("libftdi1") != std::string::npos)
      << run.Err;
  EXPECT_EQ(test::RunCommand("timeout 60 " + tool + " --fpga-list").Status, 0);
}

}  // namespace
}  // namespace zyn
