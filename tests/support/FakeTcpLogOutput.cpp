/*
 * Records the lines reported to a TCP log output under a mutex, or with recording off only counts
 * them in an atomic counter.
 */
#include "support/FakeTcpLogOutput.h"

namespace zyn::test {

void FakeTcpLogOutput::ReportLog(int sourceId, std::string_view text, int logType) {
  // The line is counted before the recording check, so LineCount includes lines that were not
  // kept, and Clear does not reset it.
  ++FLineCount;
  if (!FRecord) return;
  const std::lock_guard<std::mutex> guard(FLock);
  FLines.push_back({sourceId, std::string(text), logType});
}

std::vector<TTcpLogLine> FakeTcpLogOutput::Lines() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FLines;
}

void FakeTcpLogOutput::Clear() {
  const std::lock_guard<std::mutex> guard(FLock);
  FLines.clear();
}

}  // namespace zyn::test
