/*
 * Four threads each log 100000 numbered lines into one logger file while a fifth thread keeps
 * creating other loggers, some with saving on or a side file, which the writers also log into.
 * After all threads join, CheckWriterLines reads the main file back. It requires well-formed stamp
 * columns, and each writer's lines exactly once, in order and under one thread id.
 */
#include "base/LogUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace zyn {
namespace {

constexpr int kWriters = 4;
constexpr int kLinesPerWriter = 100000;
constexpr std::size_t kMaxCreatedLoggers = 1000;

bool IsBlank(std::string_view field) {
  return field.find_first_not_of(' ') == field.npos;
}

bool IsTimeOfDay(std::string_view field) {
  // A 'd' matches any digit and every other character must match itself, so the 12-character field
  // must read like 12:00:00.000.
  static constexpr std::string_view kPattern = "dd:dd:dd.ddd";
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    const bool digit = field[i] >= '0' && field[i] <= '9';
    if (kPattern[i] == 'd' ? !digit : field[i] != kPattern[i]) return false;
  }
  return true;
}

bool IsThreadId(std::string_view field) {
  return field.find_first_not_of("0123456789ABCDEF") == field.npos;
}

// Checks the columns of every line and the order and completeness of each writer's lines; a
// blank thread column must mean the thread of the line before.
void CheckWriterLines(const std::string& bytes) {
  std::array<int, kWriters> next{};
  std::array<std::string, kWriters> writerThread;
  std::string lastThread;
  int writerLines = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string_view line(bytes.data() + start, end - start);
    // Each line needs the whole 22-column stamp: 12 time columns, a space, 8 thread columns and a
    // space.
    ASSERT_GE(line.size(), 22U) << line;
    const std::string_view time = line.substr(0, 12);
    const std::string_view thread = line.substr(13, 8);
    ASSERT_TRUE(IsBlank(time) || IsTimeOfDay(time)) << line;
    ASSERT_TRUE(IsBlank(thread) || IsThreadId(thread)) << line;
    ASSERT_EQ(line[12], ' ') << line;
    ASSERT_EQ(line[21], ' ') << line;
    if (!IsBlank(thread)) lastThread = thread;
    const std::string_view text = line.substr(22);
    // Only writer lines start with W; any other line is checked for its columns alone.
    if (!text.starts_with("W")) continue;
    const int writer = text[1] - '0';
    ASSERT_TRUE(writer >= 0 && writer < kWriters) << line;
    ASSERT_EQ(text.substr(2), " line " + std::to_string(next[writer])) << line;
    // A blank thread column means the thread is unchanged, so a writer's thread is the last id
    // printed; its first line fixes that id and every later line must match it.
    if (writerThread[writer].empty()) writerThread[writer] = lastThread;
    ASSERT_EQ(writerThread[writer], lastThread) << line;
    ++next[writer];
    ++writerLines;
  }
  // start reaches the end of the bytes only if the last line is closed by CRLF.
  EXPECT_EQ(start, bytes.size()) << "the file ends inside a line";
  EXPECT_EQ(writerLines, kWriters * kLinesPerWriter);
  for (int count : next) EXPECT_EQ(count, kLinesPerWriter);
}

TEST(LoggerStressTest, FourWritersIntoOneLogWhileLoggersAreCreated) {
  test::TempFolder folder;
  const int id = LoggerNew();
  const std::string name = folder.File("stress.txt");
  LoggerSetFile(id, name, false);
  ASSERT_TRUE(LoggerEnabled(id));

  std::atomic<bool> writersDone{false};
  std::atomic<int> progress{0};
  std::atomic<int> newest{-1};
  // created is touched only by the creator thread until that thread is joined, so unlike the
  // counters above it needs no atomic.
  std::vector<int> created;
  // New loggers appear all through the run, paced by the first writer's progress.
  std::thread creator([&] {
    // 100000 / 1000 gives 100 lines of writer 0 for each logger created.
    constexpr auto kLinesPerLogger = static_cast<int>(kLinesPerWriter / kMaxCreatedLoggers);
    while (!writersDone) {
      if (created.size() >= kMaxCreatedLoggers ||
          progress < static_cast<int>(created.size()) * kLinesPerLogger) {
        std::this_thread::yield();
        continue;
      }
      const int newId = LoggerNew();
      const auto count = created.size();
      // Every fourth new logger turns saving on, and every hundredth also opens its own side file
      // in the folder.
      if (count % 4 == 0) LoggerSetSaveEnabled(newId, true);
      if (count % 100 == 0) {
        LoggerSetFile(newId, folder.File("side" + std::to_string(count) + ".txt"), false);
      }
      LoggerLogIt(newId, "created");
      newest = newId;
      created.push_back(newId);
    }
  });
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      const std::string prefix = "W" + std::to_string(writer) + " line ";
      for (int line = 0; line < kLinesPerWriter; ++line) {
        LoggerLogIt(id, prefix + std::to_string(line));
        if (writer == 0) progress = line;
        // newest holds -1 until the first logger is created, and -1 is an id that reaches no
        // logger.
        if (line % 500 == 0) LoggerLogIt(newest, "from a writer");
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writersDone = true;
  creator.join();
  // The created loggers are switched off and the main file is closed before it is read, so its
  // closing line is on disk.
  for (int sideId : created) {
    LoggerSetFile(sideId, "", false);
    LoggerSetSaveEnabled(sideId, false);
  }
  LoggerSetFile(id, "", false);

  EXPECT_GT(created.size(), kMaxCreatedLoggers / 2);
  CheckWriterLines(test::ReadFileBytes(name));
}

}  // namespace
}  // namespace zyn
