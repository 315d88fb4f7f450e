/*
 * Reads back what a logger wrote to "capture.log" in its own temporary folder. Each query re-reads
 * the whole file, so it sees every line written up to that call.
 */
#include "support/CapturingLogger.h"

#include <algorithm>

#include "base/LogUnit.h"

namespace zyn::test {

namespace {

// Each written line begins with 22 characters of time and thread, which Lines() strips.
constexpr std::size_t kTextColumn = 22;

}  // namespace

CapturingLogger::CapturingLogger() : CapturingLogger(SystemClock()) {}

CapturingLogger::CapturingLogger(const Clock& clock) : FId(LoggerNew(clock)) {
  LoggerSetFile(FId, FFolder.File("capture.log"), false);
}

CapturingLogger::~CapturingLogger() {
  // An empty file name switches file output off before the folder is removed.
  LoggerSetFile(FId, "", false);
}

std::vector<std::string> CapturingLogger::Lines() const {
  const std::string bytes = ReadFileBytes(FFolder.Path() / "capture.log");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The file is split on "\r\n", so trailing text with no line ending yet is not returned.
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string_view line(bytes.data() + start, end - start);
    // For example, a 30-character line yields its last 8 characters, and a line of 22 or fewer
    // characters yields an empty string.
    lines.emplace_back(line.size() > kTextColumn ? line.substr(kTextColumn) : "");
  }
  return lines;
}

bool CapturingLogger::HasLine(std::string_view text) const {
  return CountLines(text) > 0;
}

int CapturingLogger::CountLines(std::string_view text) const {
  const std::vector<std::string> lines = Lines();
  // Matches whole stripped lines exactly, not substrings.
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

bool CapturingLogger::HasLineStartingWith(std::string_view prefix) const {
  const std::vector<std::string> lines = Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [prefix](const std::string& line) { return line.starts_with(prefix); });
}

}  // namespace zyn::test
