/*
 * Runs the built zyn-source tool as a child process and checks its exit status, standard output
 * and standard error. Status 0 means success, 1 a connection that could not be opened and 2 a
 * usage error.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "support/ToolRun.h"

namespace zyn {
namespace {

// Runs the tool with `arguments`; its standard error is kept apart.
test::TToolRun RunTool(const std::string& arguments) {
  // The arguments are appended unquoted to a shell command, so an argument containing a space
  // needs shell quotes, as the CAN string below has.
  return test::RunCommand(test::BuiltToolPath("zyn-source") + " " + arguments);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Accepts only digits and uppercase A–F: "7020;…" passes, while "7a20" and "702" fail.
bool StartsWithFourUpperHexDigits(const std::string& line) {
  if (line.size() < 4) return false;
  for (int i = 0; i < 4; ++i) {
    const char c = line[static_cast<std::size_t>(i)];
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

TEST(ZynSourceIntegrationTest, CountsPrintedReportLines) {
  const test::TToolRun run = RunTool("--count 50 DemoData");
  EXPECT_EQ(run.Status, 0);
  const std::vector<std::string> lines = Lines(run.Out);
  EXPECT_EQ(lines.size(), 50u);
  for (const std::string& line : lines) EXPECT_TRUE(StartsWithFourUpperHexDigits(line)) << line;
}

TEST(ZynSourceIntegrationTest, SentCommandIsAnswered) {
  const test::TToolRun run = RunTool("--send 20 --count 40 --seconds 60 DemoData");
  EXPECT_EQ(run.Status, 0);
  // Searching for "\n7020" only matches a line after the first one that begins with 7020.
  EXPECT_NE(run.Out.find("\n7020"), std::string::npos);
}

TEST(ZynSourceIntegrationTest, ConnectionsThatCannotBeOpenedSayWhy) {
  test::TToolRun run = RunTool("/no/such/file");
  EXPECT_EQ(run.Status, 1);
  // Only the prefix is checked, because the reason text comes from the system.
  EXPECT_TRUE(run.Err.starts_with("Cannot open /no/such/file: ")) << run.Err;
  run = RunTool("'CAN:MENLO3 CHANNEL9'");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "Cannot open CAN:MENLO3 CHANNEL9: Invalid CAN address: CAN:MENLO3 CHANNEL9\n");
}

// The machine's ports, whatever they are: one line of device paths joined by ",".
TEST(ZynSourceIntegrationTest, ListPrintsTheSerialPortsOnOneLine) {
  const test::TToolRun run = RunTool("--list");
  EXPECT_EQ(run.Status, 0);
  const std::vector<std::string> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 1u) << run.Out;
  std::istringstream entries(lines.front());
  // A single empty line also passes, because getline yields no entry from it.
  for (std::string entry; std::getline(entries, entry, ',');) {
    EXPECT_TRUE(entry.starts_with("/dev/")) << entry;
  }
}

TEST(ZynSourceIntegrationTest, UsageErrorsExitWith2) {
  // Covers missing values, unknown options, extra positional arguments, non-integer or
  // out-of-range counts, and seconds of zero or above 1000000000.
  for (const char* arguments :
       {"", "--count", "--count x DemoData", "--bogus DemoData", "--send 2 DemoData",
        "DemoData other", "--count 1e30 DemoData", "--count 99999999999999999999 DemoData",
        "--count 0 DemoData", "--count -5 DemoData", "--count 2.5 DemoData",
        "--seconds 1e30 DemoData", "--seconds 0 DemoData", "--seconds 1000000001 DemoData"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(RunTool(arguments).Status, 2);
  }
}

}  // namespace
}  // namespace zyn
