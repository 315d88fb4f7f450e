/*
 * Checks that log files written by the engine in a forked child stay readable when the child is
 * killed or its writes fail. The child inherits the fixture's folder, engine and fake clock, logs
 * through them, and sends text back through a pipe that ForkWithPipe hands to the parent, where
 * ReadFor gathers it until a deadline. Once the child has ended, the parent reads the same folder
 * with the fixture's Files, Text and Lines and compares the lines with what the child reported.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logging/SamplerFixture.h"

namespace zyn {
namespace {

using test::Config;
using test::Part;

// Width of a data line: a 17-character time, a space and the sync character, a 26-character phase
// field and a 22-character frequency field, 67 in all.
constexpr std::size_t kLineWidth = 17 + 2 + 26 + 22;

// Runs `child` in a forked process whose standard output is a pipe; returns the read end.
template <class F>
pid_t ForkWithPipe(int& readEnd, F&& child) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  // The child closes the read end and leaves with _exit, so it never returns into the test
  // framework or runs the parent's exit handlers.
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
    _exit(0);
  }
  // The parent must close its copy of the write end; otherwise ReadFor would never see the end of
  // the stream once the child is gone.
  close(fds[1]);
  readEnd = fds[0];
  return pid;
}

void WriteText(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    // Write may accept only part of the text; the loop sends the rest, and stops on an error or a
    // write of zero.
    const ssize_t count = write(fd, rest.data(), rest.size());
    if (count <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(count));
  }
}

// Reads what arrives within `ms` milliseconds, or until the writer ends.
std::string ReadFor(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string text;
  char buffer[4096];
  pollfd poller{fd, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Poll waits at most for what is left of the deadline; a timeout, an error, or a read of zero
    // at the end of the stream ends the loop.
    if (left.count() <= 0 || poll(&poller, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

std::vector<std::string> SplitLines(const std::string& text, char separator = '\n') {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last piece without a separator is kept too, so a caller must tell a cut piece apart itself.
  for (std::string line; std::getline(in, line, separator);) lines.push_back(line);
  return lines;
}

class LogFileCrashTest : public test::SamplerFixture {
 protected:
  // Every block logs one line whose first value is its tag.
  void LogForever(int reportFd, const std::string& round) {
    AddSession(0);
    TLogDefinition definition = Config("run.txt", {Part(0, 0x3, {1})});
    // A 6000-byte limit makes the child roll over to new files, so kills also land between files.
    definition.FFileSize = 6000;
    Engine->AddDefinition(definition);
    for (int n = 0;; ++n) {
      // Tags such as "r3n17.5" differ per round and block, and they fit the 26-character phase
      // field.
      const std::string tag = round + "n" + std::to_string(n) + ".5";
      TReportStrings block = test::CounterBlock('*', {tag}, {"10000000.5"});
      Engine->AddStrings(0, false, block);
      // The tag goes to the parent only after AddStrings has returned, so every tag the parent
      // receives must be found in a file.
      WriteText(reportFd, tag + "\n");
      Clock.AdvanceMs(1000);
    }
  }
};

TEST_F(LogFileCrashTest, AKilledWriterLeavesCompleteLinesAndEveryReportedOne) {
  // A fixed seed repeats the same read times, 2 to 40 ms per round.
  std::mt19937 random(20240115);
  std::vector<std::string> reported;
  for (int round = 0; round < 12; ++round) {
    int readEnd = -1;
    const pid_t pid =
        ForkWithPipe(readEnd, [&](int fd) { LogForever(fd, "r" + std::to_string(round)); });
    ASSERT_GT(pid, 0);
    const std::string received =
        ReadFor(readEnd, std::uniform_int_distribution<int>(2, 40)(random));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    for (const std::string& tag : SplitLines(received)) {
      // A report cut by the kill was never returned.
      if (!tag.empty() && received.find(tag + "\n") != std::string::npos) reported.push_back(tag);
    }
    close(readEnd);
  }
  // More than 100 reports over twelve rounds show that the kills came while logging was under way.
  ASSERT_GT(reported.size(), 100u);

  std::set<std::string> logged;
  for (const std::string& name : Files()) {
    const std::string text = Text(name);
    // A kill between creating a file and its first write leaves it empty.
    const auto end = text.rfind("\r\n");
    // Text after the last CR LF is an unfinished line; it may stop anywhere but must hold no line
    // feed.
    const std::string fragment = end == std::string::npos ? text : text.substr(end + 2);
    EXPECT_EQ(fragment.find('\n'), std::string::npos) << name;
    for (const std::string& line : Lines(name)) {
      if (line.starts_with('#')) continue;
      ASSERT_EQ(line.size(), kLineWidth) << name << ": " << line;
      // The phase is right-aligned in its 26 characters after the time and " *"; stripping the
      // leading spaces gives back the tag.
      const std::string phase = line.substr(17 + 2, 26);
      logged.insert(phase.substr(phase.find_first_not_of(' ')));
    }
  }
  for (const std::string& tag : reported) EXPECT_TRUE(logged.count(tag)) << tag;
}

TEST_F(LogFileCrashTest, AShortWriteCutsTheFileBackAndTheNextFileComesTenSecondsLater) {
  int readEnd = -1;
  const pid_t pid = ForkWithPipe(readEnd, [&](int fd) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child;
    // 30 lines of 69 bytes pass the 2000-byte limit.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 2000;
    // If the limit cannot be set, the child sends nothing and the report comparison fails.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    AddSession(0);
    Engine->AddDefinition(Config("run.txt", {Part(0, 0x3, {1})}));
    const auto feed = [&](int n) {
      TReportStrings block = test::CounterBlock('*', {std::to_string(n) + ".5"}, {"10000000.5"});
      Engine->AddStrings(0, false, block);
    };
    for (int n = 0; n < 30; ++n) {
      feed(n);
      Clock.AdvanceMs(100);
    }
    std::string report = "after 3 s:\n";
    for (const auto& message : TakeMessages()) {
      report += std::to_string(message.Code) + " " + std::to_string(message.Type) + " " +
                message.Text + "\n";
    }
    // The retry waits ten seconds, so the line at 10:30:13 opens the second file, whose header
    // names the write error.
    Clock.AdvanceMs(10000);
    feed(30);
    report += "after 13 s:\n";
    for (const auto& message : TakeMessages()) {
      report += std::to_string(message.Code) + " " + std::to_string(message.Type) + " " +
                message.Text + "\n";
    }
    WriteText(fd, report);
  });
  ASSERT_GT(pid, 0);
  // Reading ends when the child exits and the pipe closes, well before the 20 s deadline.
  const std::string report = ReadFor(readEnd, 20000);
  close(readEnd);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string first = Folder.File("run_240115_1.txt");
  const std::string second = Folder.File("run_240115_2.txt");
  EXPECT_EQ(report, "after 3 s:\n91 2 Log opened " + first +
                        "\n92 0 Log closed (Write error: File too large): " + first +
                        "\nafter 13 s:\n91 2 Log opened " + second + "\n");
  const std::string text = Text("run_240115_1.txt");
  // The file is cut back to its last complete line, so it stays within the limit and ends in CR
  // LF.
  EXPECT_LE(text.size(), 2000u);
  EXPECT_TRUE(text.ends_with("\r\n"));
  for (const std::string& line : Lines("run_240115_1.txt")) {
    if (!line.starts_with('#')) {
      EXPECT_EQ(line.size(), kLineWidth);
    }
  }
  const auto next = Lines("run_240115_2.txt");
  ASSERT_GE(next.size(), 2u);
  EXPECT_EQ(next[1], "#Message:   Write error: File too large");
  EXPECT_EQ(next.back().substr(0, 17), "240115 103013.000");
}

}  // namespace
}  // namespace zyn
