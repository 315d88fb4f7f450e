#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/DataStoreOutputs.h"

namespace zyn::test {

struct TTcpLogLine {
  int SourceId = 0;
  std::string Text;
  int LogType = 0;

  bool operator==(const TTcpLogLine&) const = default;
};

// Records the lines a store hands to the TCP data server; with recording off it only counts
// them. Safe from any thread.
class FakeTcpLogOutput final : public TTcpLogOutput {
 public:
  explicit FakeTcpLogOutput(bool record = true) : FRecord(record) {}

  void ReportLog(int sourceId, std::string_view text, int logType) override;

  std::vector<TTcpLogLine> Lines() const;
  std::size_t LineCount() const { return FLineCount.load(); }
  void Clear();

 private:
  const bool FRecord;
  std::atomic<std::size_t> FLineCount{0};
  mutable std::mutex FLock;
  std::vector<TTcpLogLine> FLines;
};

}  // namespace zyn::test
