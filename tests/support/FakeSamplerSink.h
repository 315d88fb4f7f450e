#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "logging/SamplerSink.h"

namespace zyn::test {

// One call a store made on the logging engine.
struct TSinkCall {
  std::string Method;
  int SIndex = 0;
  bool SCopy = false;
  // UpdateSession's event, AddTimeStamp's tenths.
  int What = 0;
  // The text of AddWarning, UpdateSession, SetSessionSyncTime and the one-string calls.
  std::string Text;
  // The block of AddStrings, AddStringsVirtual and AddStringsSpecial.
  TReportStrings Strings;
};

// Records every call in order, as the engine takes them: blocks are swapped out, so the caller
// gets emptied strings back. Safe from any thread. With recording off only the calls are
// counted (benchmarks, stress tests).
class FakeSamplerSink final : public TSamplerSink {
 public:
  explicit FakeSamplerSink(bool record = true) : FRecord(record) {}

  void AddStrings(int sIndex, bool sCopy, TReportStrings& reportStrings) override;
  void AddStringsVirtual(int sIndex, bool sCopy, TReportStrings& reportStrings) override;
  void AddStringsSpecial(int sIndex, bool sCopy, TReportStrings& reportStrings) override;
  void AddString(int sIndex, bool sCopy, std::string& reportString) override;
  void AddStringAvgShort(int sIndex, bool sCopy, std::string& reportString) override;
  void AddStringAvgLong(int sIndex, bool sCopy, std::string& reportString) override;
  void AddStringVirtual(int sIndex, bool sCopy, std::string& reportString) override;
  void AddTimeStamp(int sIndex, bool sCopy, int aTimeStamp) override;
  void AddWarning(int sIndex, bool sCopy, const std::string& text) override;
  void UpdateSession(int sIndex, bool sCopy, int what, const std::string& text) override;
  void SetSessionSyncTime(int sIndex, bool sCopy, const std::string& syncTime) override;

  std::vector<TSinkCall> Calls() const;
  // The calls of one method, in order.
  std::vector<TSinkCall> CallsOf(const std::string& method) const;
  // The events of UpdateSession, in order.
  std::vector<int> Events() const;
  std::size_t CallCount() const { return FCallCount.load(); }
  void Clear();

 private:
  void RecordBlock(const char* method, int sIndex, bool sCopy, TReportStrings& strings);
  void RecordText(const char* method, int sIndex, bool sCopy, int what, std::string text);

  const bool FRecord;
  std::atomic<std::size_t> FCallCount{0};
  mutable std::mutex FLock;
  std::vector<TSinkCall> FCalls;
  // The engine's side of the swap when not recording: the store's buffers come back emptied
  // with their storage kept.
  TReportStrings FSwapped;
};

}  // namespace zyn::test
