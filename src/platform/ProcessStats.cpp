/*
 * Reads this process's resident memory, CPU time and start time from /proc, leaving NaN in any
 * figure that cannot be read. ReadProcessStats takes the memory from /proc/self/statm and the tick
 * counts from /proc/self/stat. It then turns the counts into seconds with sysconf(_SC_CLK_TCK),
 * adding the boot time from /proc/stat for the start time.
 */
#include "platform/ProcessStats.h"

#include <unistd.h>

#include <exception>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace zyn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double ResidentMemoryBytes() {
  std::ifstream statm("/proc/self/statm");
  long pagesTotal = 0;
  long pagesResident = 0;
  if (!(statm >> pagesTotal >> pagesResident)) return kNaN;
  // The second statm field counts resident pages; for example, 2500 pages of 4096 bytes give
  // 10240000 bytes.
  return static_cast<double>(pagesResident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Fields of /proc/self/stat after the command name, which may itself hold blanks and ")".
struct TStatTimes {
  unsigned long long UserTicks = 0;
  unsigned long long SystemTicks = 0;
  unsigned long long StartTicks = 0;
};

bool ReadStatTimes(TStatTimes& times) {
  std::ifstream file("/proc/self/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  // The last ")" is searched so that a command name that itself holds ")" or blanks does not shift
  // the fields.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // After the name: state is field 3; utime 14, stime 15, starttime 22.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    // std::stoull throws on a field that is not a number; ReadProcessStats catches it.
    if (number == 14) times.UserTicks = std::stoull(field);
    if (number == 15) times.SystemTicks = std::stoull(field);
    if (number == 22) {
      times.StartTicks = std::stoull(field);
      return true;
    }
  }
  return false;
}

double BootTimeSeconds() {
  std::ifstream file("/proc/stat");
  std::string key;
  while (file >> key) {
    if (key == "btime") {
      double seconds = 0.0;
      // btime is the boot time in seconds since the Unix epoch; a missing number yields NaN.
      return file >> seconds ? seconds : kNaN;
    }
    file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return kNaN;
}

}  // namespace

TProcessStats ReadProcessStats() {
  TProcessStats stats{ResidentMemoryBytes(), kNaN, kNaN};
  TStatTimes times;
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  bool read = false;
  try {
    read = ReadStatTimes(times);
  } catch (const std::exception&) {
    // A field that is not a number: the times stay unknown.
  }
  if (ticksPerSecond <= 0.0 || !read) return stats;
  stats.CpuSeconds = static_cast<double>(times.UserTicks + times.SystemTicks) / ticksPerSecond;
  stats.StartTimeSeconds =
      BootTimeSeconds() + static_cast<double>(times.StartTicks) / ticksPerSecond;
  return stats;
}

}  // namespace zyn
