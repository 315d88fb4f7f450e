#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zyn {
namespace {

// The tool is built next to the tests: <build>/apps/zyn-source/zyn-source.
std::filesystem::path ToolPath() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path() / "apps" / "zyn-source" / "zyn-source";
}

struct RunResult {
  int Status = -1;
  std::string Out;
};

// Runs the tool with `arguments`; stderr joins stdout when `withErrors`.
RunResult RunTool(const std::string& arguments, bool withErrors = false) {
  const std::string command =
      ToolPath().string() + " " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
  RunResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    result.Out.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool StartsWithFourUpperHexDigits(const std::string& line) {
  if (line.size() < 4) return false;
  for (int i = 0; i < 4; ++i) {
    const char c = line[static_cast<std::size_t>(i)];
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

TEST(ZynSourceIntegrationTest, CountsPrintedReportLines) {
  const RunResult run = RunTool("--count 50 DemoData");
  EXPECT_EQ(run.Status, 0);
  const std::vector<std::string> lines = Lines(run.Out);
  EXPECT_EQ(lines.size(), 50u);
  for (const std::string& line : lines) EXPECT_TRUE(StartsWithFourUpperHexDigits(line)) << line;
}

TEST(ZynSourceIntegrationTest, SentCommandIsAnswered) {
  const RunResult run = RunTool("--send 20 --seconds 3 DemoData");
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Out.find("\n7020"), std::string::npos);
}

TEST(ZynSourceIntegrationTest, MissingFileCannotBeOpened) {
  const RunResult run = RunTool("/no/such/file", true);
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Out.starts_with("Cannot open /no/such/file: ")) << run.Out;
}

// The machine's ports, whatever they are: one line of device paths joined by ",".
TEST(ZynSourceIntegrationTest, ListPrintsTheSerialPortsOnOneLine) {
  const RunResult run = RunTool("--list");
  EXPECT_EQ(run.Status, 0);
  const std::vector<std::string> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 1u) << run.Out;
  std::istringstream entries(lines.front());
  for (std::string entry; std::getline(entries, entry, ',');) {
    EXPECT_TRUE(entry.starts_with("/dev/")) << entry;
  }
}

TEST(ZynSourceIntegrationTest, UsageErrorsExitWith2) {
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
