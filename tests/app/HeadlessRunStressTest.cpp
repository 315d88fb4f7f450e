/*
 * Runs the headless runner end to end with two simulated sources for a few seconds, then checks
 * its status lines on standard output, the log files it names and the sessions' stores. Standard
 * output and error go to temporary files that are read back after the run, and mail goes to a fake
 * transport.
 */
#include "app/HeadlessRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "support/FakeMailTransport.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;

// Strips a trailing carriage return from each line, so CRLF and LF output compare alike.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Flushes and rewinds first, because the runner wrote through this same handle, then reads the
// file whole in 4096-byte chunks.
std::string Captured(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// A log file with its column captions holds lines as wide as its caption row, and each of the
// four channels appears under both quantities.
void ExpectValueLines(const std::string& file) {
  const std::string text = test::ReadFileBytes(file);
  EXPECT_THAT(text, HasSubstr("Phase [Pd]")) << file;
  EXPECT_THAT(text, HasSubstr("Frequency [Hz]")) << file;
  std::size_t captionWidth = 0;
  int valueLines = 0;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("#PC time")) {
      captionWidth = line.size();
      // Only the first and last channel are counted; searching again from one past each hit counts
      // every occurrence.
      for (const char* channel : {"1:QDM_", "4:QDM_"}) {
        std::size_t found = 0;
        for (std::size_t at = line.find(channel); at != std::string::npos;
             at = line.find(channel, at + 1)) {
          ++found;
        }
        EXPECT_EQ(found, 2U) << channel << " in " << line;
      }
    } else if (!line.starts_with("#") && !line.empty()) {
      ++valueLines;
      // captionWidth is still 0 until the caption row is seen, so a value line before it fails
      // this check.
      EXPECT_EQ(line.size(), captionWidth) << file << ": " << line;
    }
  }
  EXPECT_GT(captionWidth, 0U) << file;
  EXPECT_GT(valueLines, 0) << file;
}

// Two simulated counters stream for a few seconds in a quick run: the report thread, the
// stores, the engine and the status lines all run together under the sanitizers.
TEST(HeadlessRunStressTest, TwoDemoSourcesStreamLogAndEndNormally) {
  test::TempFolder folder;
  THeadlessOptions options;
  options.Home = folder.File("home");
  options.Sources = {"DemoData", "DemoData"};
  options.IntervalMs = 100;
  options.Seconds = 4;
  options.LogDir = folder.File("logs");
  TAppCoreOptions core;
  core.MailTransport = std::make_shared<test::FakeMailTransport>();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  THeadlessRunner runner(options, out, err, core);

  // The wait callback sleeps for the requested time and always returns false.
  const int status = runner.Run([](std::int64_t waitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return false;
  });
  const std::string stdoutText = Captured(out);
  const std::string stderrText = Captured(err);
  std::fclose(out);
  std::fclose(err);
  // The exit status is checked first, with the captured error output shown on failure.
  ASSERT_EQ(status, kHeadlessExitNormal) << stderrText;

  // Matches a status line for source A or B with the session open, capturing the
  // reports-per-second count; only lines with a count above zero mark a source as streaming.
  const std::regex statusLine(
      R"(t=\S+ src=([AB]) open=1 rps=(\d+) lost=\d+ f1=\S+ .*adev@\S+=\S+)");
  bool seenA = false;
  bool seenB = false;
  std::vector<std::string> logFiles;
  for (const std::string& line : Lines(stdoutText)) {
    std::smatch match;
    if (std::regex_search(line, match, statusLine) && std::stoi(match[2]) > 0) {
      seenA = seenA || match[1] == "A";
      seenB = seenB || match[1] == "B";
    }
    // "log file: " is 10 characters long, so substr(10) leaves the path.
    if (line.starts_with("log file: ")) logFiles.push_back(line.substr(10));
  }
  EXPECT_TRUE(seenA) << stdoutText;
  EXPECT_TRUE(seenB) << stdoutText;
  ASSERT_EQ(logFiles.size(), 2U) << stdoutText;
  // Each source's log file name carries its letter, in the order A then B.
  EXPECT_THAT(logFiles[0], HasSubstr("PhaseFreq_A_1"));
  EXPECT_THAT(logFiles[1], HasSubstr("PhaseFreq_B_2"));
  for (const std::string& file : logFiles) ExpectValueLines(file);
  // Every session must be a counter whose store holds values after the run.
  for (const auto& session : runner.Core()->Sessions().Snapshot()) {
    const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session);
    ASSERT_TRUE(counter);
    EXPECT_GT(counter->QDM_DM()->TimeCount(), 0) << "the store holds values";
  }
}

}  // namespace
}  // namespace zyn
