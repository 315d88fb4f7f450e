/*
 * Exercises the per-id logger API of base/LogUnit.h with a fake clock and a temporary folder,
 * mostly by reading the written files back byte for byte. The LoggerTest fixture binds each logger
 * to its clock and switches every one off in its destructor. The helpers split files into CRLF
 * lines and cut off the 22-column time and thread stamp. The cases cover the exact line layout,
 * ring overwriting, reopening after a limit change, error-only files and their rollover, deletion
 * on close, name collisions, create and write failures, exception dumps and unknown ids.
 */
#include "base/LogUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/Hex.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Twenty-two blanks stand in for the stamp when both the time and the thread are unchanged from
// the line before.
constexpr std::string_view kNoStamp = "                      ";
constexpr std::string_view kStars = "*********************************************************";

std::string ThisThread() {
  // Expected lines build the thread column from gettid as eight upper-case hex digits, the form
  // the logger's files are checked against.
  return IntToHex(static_cast<std::uint64_t>(::gettid()), 8);
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  // A last line without CRLF is still returned, so a file cut off mid-line shows up as an extra
  // line.
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

// The text of a line, from column 23 on.
std::string TextOf(const std::string& line) {
  return line.size() > 22 ? line.substr(22) : "";
}

std::set<std::string> FileNamesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Every logger of a test reads the fake clock, which ends with the test: the loggers are
// switched off before it goes, so their last lines at process end touch no clock.
class LoggerTest : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so FClock still exists while the
  // files are switched off.
  ~LoggerTest() override {
    for (int id : FIds) {
      LoggerSetFile(id, "", false);
      LoggerSetSaveEnabled(id, false);
    }
  }

  int NewLog() {
    // Ids are kept so that the destructor can switch every logger of the test off.
    FIds.push_back(LoggerNew(FClock));
    return FIds.back();
  }

  test::FakeClock FClock;  // 2025-12-09 12:00:00.000
  test::TempFolder FFolder;
  std::vector<int> FIds;
};

TEST_F(LoggerTest, GoldenLinesBlankTimeAndThreadWhenUnchanged) {
  const int id = NewLog();
  const std::string name = FFolder.File("golden.txt");
  LoggerSetHeaderLines(id, {"ZYN-App: /opt/zyn, Version: 1.0", ""});
  LoggerSetFile(id, name, false);
  LoggerLogIt(id, "first");
  LoggerLogIt(id, "same millisecond");
  FClock.AdvanceMs(1);
  LoggerWarning(id, "next millisecond");
  std::string otherThread;
  std::thread([&] {
    otherThread = ThisThread();
    LoggerError(id, "other thread");
  }).join();
  FClock.AdvanceMs(1);
  // Append starts a stamped line that later Appends continue, so the output reads "append more";
  // the next LogIt first ends that line.
  LoggerAppend(id, "append");
  LoggerAppend(id, " more");
  LoggerLogIt(id, "after append");
  LoggerAppend(id, "tail");
  // The first NewLine ends the pending "tail" line; the second has nothing pending and adds no
  // empty line to the file.
  LoggerNewLine(id);
  LoggerNewLine(id);
  LoggerSetFile(id, "", false);

  const std::string me = ThisThread();
  const std::string blank(kNoStamp);
  // The time column is blank while the millisecond is unchanged, and the thread column is blank
  // while the thread is unchanged. So at .001 only the time returns, the other thread shows only
  // its id, and at .002 both the time and the main thread's id return, because the line before
  // came from another thread. WARN: carries an extra space so its text lines up with ERROR:.
  const std::string expected =
      "12:00:00.000 " + me + " 2025-12-09 12:00:00.000 Log file opened: " + name + "\r\n" + blank +
      "ID=" + std::to_string(id) + ", SizeLimit=0, Type=logUnlimited, errorLog=False\r\n" + blank +
      "ZYN-App: /opt/zyn, Version: 1.0\r\n" + blank + "\r\n" + blank + "first\r\n" + blank +
      "same millisecond\r\n" + "12:00:00.001          WARN:  next millisecond\r\n" +
      "             " + otherThread + " ERROR: other thread\r\n" + "12:00:00.002 " + me +
      " append more\r\n" + blank + "after append\r\n" + blank + "tail\r\n" + blank +
      "Log file closed, 2025-12-09 12:00:00.002\r\n";
  EXPECT_EQ(test::ReadFileBytes(name), expected);
}

TEST_F(LoggerTest, OverwriteKeepsNewestLinesFromOffsetZeroUpToTheAsteriskBlock) {
  const int id = NewLog();
  const std::string name = FFolder.File("ring.txt");
  // Once the file would pass 2000 bytes, the logger writes again from the start, beginning with an
  // overwrite notice, so the newest lines come before the closing block and older ones follow it.
  LoggerSetLimit(id, TLogLimitType::logOverwrite, 2000);
  LoggerSetFile(id, name, false);
  constexpr int kLines = 300;
  for (int i = 0; i < kLines; ++i) LoggerLogIt(id, "line " + std::to_string(i));
  LoggerSetFile(id, "", false);

  const std::string bytes = test::ReadFileBytes(name);
  // The limit plus one line, the limit line and the closing block at most.
  EXPECT_LT(bytes.size(), 2600U);
  const std::vector<std::string> lines = SplitLines(bytes);
  ASSERT_GT(lines.size(), 8U);
  EXPECT_THAT(TextOf(lines[0]), StartsWith("Log file overwritten: " + name + ", 2025-12-09 "));
  // The line after the notice gives the first kept number; substr(5) skips "line ". From there,
  // every number up to 299 must follow with no gap.
  const int first = std::stoi(TextOf(lines[1]).substr(5));
  std::size_t row = 1;
  for (int expected = first; expected < kLines; ++expected, ++row) {
    ASSERT_EQ(TextOf(lines[row]), "line " + std::to_string(expected));
  }
  // An entirely empty line, without even a stamp, opens the closing block: two star rows, the
  // closed message, then two more star rows.
  EXPECT_EQ(lines[row], "");
  EXPECT_EQ(TextOf(lines[row + 1]), kStars);
  EXPECT_EQ(TextOf(lines[row + 2]), kStars);
  EXPECT_THAT(TextOf(lines[row + 3]), StartsWith("Log file closed, "));
  EXPECT_EQ(TextOf(lines[row + 4]), kStars);
  EXPECT_EQ(TextOf(lines[row + 5]), kStars);
  // What follows the block is older: the tail of the previous round.
  for (row += 6; row < lines.size(); ++row) {
    const std::string text = TextOf(lines[row]);
    // Only lines that still begin with "line " carry a number to compare.
    if (text.starts_with("line ")) {
      EXPECT_LT(std::stoi(text.substr(5)), first) << text;
    }
  }
}

TEST_F(LoggerTest, LimitChangeReopensTheSameName) {
  struct Case {
    TLogLimitType Kind;
    std::uint32_t Size;
    std::string Header;
  };
  // A zero size for logOverwrite is reported as 20971520 bytes (20 MiB), and logUnlimited reports
  // a limit of 0 whatever size is passed.
  const Case cases[] = {
      {TLogLimitType::logOverwrite, 0, "SizeLimit=20971520, Type=logOverwrite"},
      {TLogLimitType::logUnlimited, 500, "SizeLimit=0, Type=logUnlimited"},
      {TLogLimitType::logOverwrite, 4096, "SizeLimit=4096, Type=logOverwrite"},
  };
  const int id = NewLog();
  const std::string name = FFolder.File("limits.txt");
  LoggerSetFile(id, name, false);
  for (const Case& c : cases) {
    LoggerLogIt(id, "before the change");
    LoggerSetLimit(id, c.Kind, c.Size);
    // Setting the same name after a limit change reopens the file from scratch, so the header
    // shows the new limit and the line logged before it is gone.
    LoggerSetFile(id, name, false);
    ASSERT_EQ(LoggerFileName(id), name);
    const std::string bytes = test::ReadFileBytes(name);
    EXPECT_THAT(bytes, HasSubstr(c.Header));
    EXPECT_THAT(bytes, Not(HasSubstr("before the change")));
  }
}

TEST_F(LoggerTest, ErrorOnlyCreateNewKeepsOnlyFilesWithErrors) {
  struct Case {
    int ErrorMinute;
    int Minutes;
    std::set<std::string> Kept;
    std::string KeptFileHas;
  };
  // The clock moves one minute per line, and a file rolls over with the line at minute 31, the
  // first after half an hour has passed. Files without an error line are not kept. So an error at
  // minute 35 keeps only the second file, named with the rollover time and marked errorLog=True,
  // while an error at minute 10 keeps only the first file, which ends with the rollover notice.
  const Case cases[] = {
      {-1, 45, {}, ""},
      {35, 45, {"err_20251209_123100.txt"}, "errorLog=True"},
      {10,
       65,
       {"err_20251209_120000.txt"},
       "LogTimeLimit (half an hour) reached 2025-12-09 12:31:00.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ErrorMinute);
    test::FakeClock clock;
    test::TempFolder folder;
    const int id = LoggerNew(clock);
    LoggerSetLimit(id, TLogLimitType::logCreateNew, 0);
    LoggerSetFile(id, folder.File("err.txt"), true);
    for (int minute = 0; minute < c.Minutes; ++minute) {
      if (minute == c.ErrorMinute) {
        LoggerError(id, "minute " + std::to_string(minute));
      } else {
        LoggerLogIt(id, "minute " + std::to_string(minute));
      }
      clock.AdvanceMs(60000);
    }
    LoggerSetFile(id, "", false);
    EXPECT_EQ(FileNamesIn(folder.Path()), c.Kept);
    for (const std::string& kept : c.Kept) {
      const std::string bytes = test::ReadFileBytes(folder.Path() / kept);
      EXPECT_THAT(bytes, HasSubstr("ERROR: minute " + std::to_string(c.ErrorMinute)));
      EXPECT_THAT(bytes, HasSubstr(c.KeptFileHas));
    }
  }
}

TEST_F(LoggerTest, SwitchingOffAppliesTheDeletionRules) {
  struct Case {
    const char* Name;
    bool ErrorLog;
    std::string_view Line;
    bool Error;
    bool Kept;
  };
  // Without the error-only flag, a file holding only its header is deleted and a file with a
  // logged line stays; with the flag, only a logged error keeps the file.
  const Case cases[] = {
      {"header-only.txt", false, "", false, false},
      {"with-line.txt", false, "a line", false, true},
      {"error-only-no-error.txt", true, "a line", false, false},
      {"error-only-with-error.txt", true, "it failed", true, true},
  };
  for (const Case& c : cases) {
    const int id = NewLog();
    const std::string name = FFolder.File(c.Name);
    LoggerSetFile(id, name, c.ErrorLog);
    if (c.Error) LoggerError(id, c.Line);
    if (!c.Error && !c.Line.empty()) LoggerLogIt(id, c.Line);
    LoggerSetFile(id, "", c.ErrorLog);
    EXPECT_EQ(std::filesystem::exists(name), c.Kept) << c.Name;
  }
}

TEST_F(LoggerTest, SecondOpenInTheSameSecondGetsANumberedName) {
  const int first = NewLog();
  const int second = NewLog();
  LoggerSetLimit(first, TLogLimitType::logCreateNew, 0);
  LoggerSetLimit(second, TLogLimitType::logCreateNew, 0);
  // logCreateNew stamps the name to the second, so the second logger, opening in the same fake
  // second, gets a _2 suffix instead of the first logger's file.
  LoggerSetFile(first, FFolder.File("twice.txt"), false);
  LoggerLogIt(first, "written by the first");
  LoggerSetFile(second, FFolder.File("twice.txt"), false);
  EXPECT_EQ(LoggerFileName(first), FFolder.File("twice_20251209_120000.txt"));
  EXPECT_EQ(LoggerFileName(second), FFolder.File("twice_20251209_120000_2.txt"));
  EXPECT_THAT(test::ReadFileBytes(LoggerFileName(first)), HasSubstr("written by the first"));
}

TEST_F(LoggerTest, FileThatCannotBeCreatedLeavesNoFileAndAMessage) {
  test::WriteFileBytes(FFolder.Path() / "plain", "a regular file");
  const int id = NewLog();
  // A regular file named plain stands where a folder is needed, so this path cannot be created.
  const std::string name = FFolder.File("plain/log.txt");
  LoggerSetFile(id, name, false);
  EXPECT_FALSE(LoggerEnabled(id));
  EXPECT_EQ(LoggerFileName(id), "");
  EXPECT_EQ(LoggerErrorMsg(id), "Logfile not created: " + name);
  // The same name again is a new attempt, not an unchanged assignment.
  std::filesystem::remove(FFolder.Path() / "plain");
  std::filesystem::create_directory(FFolder.Path() / "plain");
  LoggerSetFile(id, name, false);
  EXPECT_TRUE(LoggerEnabled(id));
  EXPECT_EQ(LoggerErrorMsg(id), "");
}

TEST_F(LoggerTest, WriteFailureDropsTheFileSilently) {
  const int id = NewLog();
  LoggerSetSaveEnabled(id, true);
  // /dev/full opens but fails every write on Linux, so the first line logged already hits the
  // failure.
  LoggerSetFile(id, "/dev/full", false);
  LoggerLogIt(id, "goes to memory");
  EXPECT_FALSE(LoggerEnabled(id));
  EXPECT_EQ(LoggerFileName(id), "");
  // The logger stays active because saving is still on, although file output was dropped.
  EXPECT_TRUE(LoggerActive(id));
  LoggerSetFile(id, "", false);
  // Switching off a dropped file must not remove the path it had named.
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST_F(LoggerTest, ExceptionDumpListsTheLastThousandLinesOldestFirst) {
  const int id = NewLog();
  LoggerSetSaveEnabled(id, true);
  const std::filesystem::path dumps = FFolder.Path() / "dumps";
  LoggerSetSavePath(id, dumps.string());
  // Each line moves the clock 1 ms, so after 1500 lines the dump name carries the time
  // 12:00:01.500.
  for (int i = 0; i < 1500; ++i) {
    LoggerLogIt(id, "line " + std::to_string(i));
    FClock.AdvanceMs(1);
  }
  LoggerException(id, "reading failed", std::out_of_range("index 7"));

  const std::string dumpName = "ExceptionLog_" + std::to_string(id) + "_20251209_120001.500.txt";
  ASSERT_EQ(FileNamesIn(dumps), std::set<std::string>{dumpName});
  const std::vector<std::string> lines = SplitLines(test::ReadFileBytes(dumps / dumpName));
  ASSERT_EQ(lines.size(), 1000U);
  // The dump holds the last 1000 lines: the 997 logged lines numbered 503 to 1499, then the three
  // lines written for the exception.
  for (int row = 0; row < 997; ++row) {
    ASSERT_EQ(TextOf(lines[row]), "line " + std::to_string(row + 503));
  }
  EXPECT_EQ(TextOf(lines[997]), "ERROR: reading failed");
  EXPECT_EQ(TextOf(lines[998]), "EXCEP: std::out_of_range index 7");
  EXPECT_THAT(TextOf(lines[999]), StartsWith("STACK: "));
}

TEST_F(LoggerTest, ExceptionWithOpenFileGoesIntoTheFileOnly) {
  const int id = NewLog();
  const std::string name = FFolder.File("main.txt");
  LoggerSetSaveEnabled(id, true);
  LoggerSetSavePath(id, FFolder.File("dumps"));
  LoggerSetFile(id, name, false);
  LoggerException(id, "parse", std::invalid_argument("bad digit"));
  const std::string bytes = test::ReadFileBytes(name);
  EXPECT_THAT(bytes, HasSubstr("ERROR: parse\r\n"));
  EXPECT_THAT(bytes, HasSubstr("EXCEP: std::invalid_argument bad digit\r\n"));
  EXPECT_THAT(bytes, HasSubstr("STACK: "));
  // The dump folder stays empty because the exception went into the open file instead.
  EXPECT_TRUE(std::filesystem::is_empty(FFolder.Path() / "dumps"));
}

TEST_F(LoggerTest, UnknownIdsDoNothing) {
  const std::string name = FFolder.File("never.txt");
  // Negative, far-out and maximal ids all reach no logger, so every setter and writer must do
  // nothing and every query must return false or empty.
  for (const int id : {-1, -7, 1000000, INT_MAX}) {
    LoggerSetSaveEnabled(id, true);
    LoggerSetSavePath(id, FFolder.File("dumps"));
    LoggerSetHeaderLines(id, {"header"});
    LoggerSetLimit(id, TLogLimitType::logOverwrite, 100);
    LoggerSetFile(id, name, false);
    LoggerLogIt(id, "text");
    LoggerWarning(id, "text");
    LoggerError(id, "text");
    LoggerAppend(id, "text");
    LoggerNewLine(id);
    LoggerException(id, "text", std::runtime_error("boom"));
    EXPECT_FALSE(LoggerEnabled(id));
    EXPECT_FALSE(LoggerActive(id));
    EXPECT_EQ(LoggerFileName(id), "");
    EXPECT_EQ(LoggerErrorMsg(id), "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(FFolder.Path()));
}

}  // namespace
}  // namespace zyn
