#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/BigEndian.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_StoreData.h"
#include "source/QV_TcpRequest.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"

// A program writing through the store is killed at any moment, in the middle of a record or of a
// merge; reopened, the store has every minute that was written before the kill exactly once.

namespace zyn {
namespace {

namespace fs = std::filesystem;

constexpr int kReportsPerMinute = 2000;
// Minutes between two rounds of the writer: an hour changes every third round.
constexpr std::uint32_t kStepMinutes = 20;
constexpr std::uint32_t kMarker = 0xFFFF0000;

TDateTime Base() {
  return *ParseArchiveTime("20240501_100000");
}

TDateTime MinuteTime(std::uint32_t minute) {
  return Base() + minute * kStepMinutes / 1440.0;
}

std::string WriterPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "StoreDataKillWriter").string();
}

// Runs the writer, kills it `delay` after its first round and returns the minutes it printed.
std::vector<std::uint32_t> RunAndKill(const std::string& root, std::uint32_t first,
                                      std::chrono::milliseconds delay) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string path = WriterPath();
  const std::string start = ArchiveStamp(MinuteTime(first));
  const std::string firstText = std::to_string(first);
  const std::string reports = std::to_string(kReportsPerMinute);
  const std::string step = std::to_string(kStepMinutes);
  char* argv[] = {const_cast<char*>(path.c_str()),
                  const_cast<char*>(root.c_str()),
                  const_cast<char*>(start.c_str()),
                  const_cast<char*>(firstText.c_str()),
                  const_cast<char*>(reports.c_str()),
                  const_cast<char*>(step.c_str()),
                  nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, ::environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return {};
  }
  std::string text;
  char buffer[4096];
  // A loaded machine starts the writer slowly: the delay counts from its first round.
  const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < startDeadline) {
    pollfd readable{out[0], POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(out[0]);
  std::vector<std::uint32_t> minutes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!lines.eof()) minutes.push_back(static_cast<std::uint32_t>(std::stoul(line)));
  }
  return minutes;
}

// Every record of every file of the store: how often each minute was found, with its report
// count checked.
std::map<std::uint32_t, int> MinutesOnDisk(const std::string& root) {
  std::map<std::uint32_t, int> found;
  for (const std::string_view folder :
       {TStoreDataClass::kArchiveFolder, TStoreDataClass::kCurrentFolder}) {
    for (const auto& entry : fs::directory_iterator(root + std::string(folder))) {
      if (entry.path().extension() != ".dat") continue;
      std::vector<TStoreDataRecord> records;
      int last = -1;
      TStoreDataLoader loader;
      EXPECT_TRUE(loader.LoadFromFile(entry.path().string(), records, last));
      for (const TStoreDataRecord& record : records) {
        std::size_t reports = 0;
        std::uint32_t minute = 0;
        for (std::size_t at = 0; at < record.Data.size();
             at += 1u + static_cast<std::uint8_t>(record.Data[at])) {
          minute = ReadBigEndian32(record.Data, at + 3);
          ++reports;
        }
        ++found[minute];
        if (minute < kMarker) {
          EXPECT_EQ(reports, std::size_t{kReportsPerMinute}) << minute;
        }
      }
    }
  }
  return found;
}

TEST(StoreDataKillTest, EveryMinuteWrittenBeforeAKillReadsBackOnce) {
  test::TempFolder folder;
  const std::string root = folder.File("QV/5000") + "/";
  std::vector<std::uint32_t> written;
  std::uint32_t first = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::uint32_t> printed =
        RunAndKill(root, first, std::chrono::milliseconds(150 + 70 * round));
    ASSERT_FALSE(printed.empty());
    written.insert(written.end(), printed.begin(), printed.end());
    // A minute written but not yet printed may be on disk: the next run starts after it.
    first = printed.back() + 2;
    test::FakeClock clock(MinuteTime(first));
    TStoreDataClass::TCreated reopened = TStoreDataClass::Create(-1, root, true, clock);
    ASSERT_TRUE(reopened.Store) << reopened.Error;
    std::string marker = BigEndianBytes16(0x0900) + BigEndianBytes32(kMarker + round);
    reopened.Store->TakeData(std::string(1, static_cast<char>(marker.size())) + marker);
    reopened.Store.reset();
    ++first;
  }
  test::FakeClock later(MinuteTime(first) + 3.0 / 24);
  TStoreDataClass::Create(-1, root, true, later).Store.reset();
  const std::map<std::uint32_t, int> found = MinutesOnDisk(root);
  for (const std::uint32_t minute : written) {
    const auto it = found.find(minute);
    EXPECT_TRUE(it != found.end() && it->second == 1) << "minute " << minute;
  }
  for (const auto& [minute, count] : found) EXPECT_EQ(count, 1) << "minute " << minute;
  for (std::uint32_t round = 0; round < 8; ++round) EXPECT_EQ(found.count(kMarker + round), 1u);
  // No merge may be left half done.
  for (const auto& entry :
       fs::directory_iterator(root + std::string(TStoreDataClass::kArchiveFolder))) {
    EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
  }
}

}  // namespace
}  // namespace zyn
