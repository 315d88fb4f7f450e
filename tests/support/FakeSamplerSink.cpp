/*
 * Stands in for the logging engine as the sink the stores write to. Every entry point funnels into
 * RecordBlock for report blocks or RecordText for single values, and each entry counts toward
 * CallCount. When recording is on, calls are appended in order under a mutex and read back as
 * copies. When it is off, only the count moves, and blocks are still swapped out so callers see
 * the same emptied buffers.
 */
#include "support/FakeSamplerSink.h"

#include <utility>

namespace zyn::test {

void FakeSamplerSink::RecordBlock(const char* method, int sIndex, bool sCopy,
                                  TReportStrings& strings) {
  // Atomic and bumped before the lock, so calls count even when recording is off.
  ++FCallCount;
  const std::lock_guard<std::mutex> guard(FLock);
  // The caller's strings swap with FSwapped and come back cleared. Buffers alternate: in call 1, A
  // is passed and cleared B is returned while A is kept; in call 2, B is passed and A comes back
  // cleared.
  if (!FRecord) {
    for (std::size_t slot = 0; slot < strings.size(); ++slot) {
      std::swap(strings[slot], FSwapped[slot]);
      strings[slot].clear();
    }
    return;
  }
  // Starts with empty strings, so after the swaps the caller holds empty buffers and the record
  // holds the block.
  TSinkCall call{method, sIndex, sCopy, 0, {}, {}};
  for (std::size_t slot = 0; slot < strings.size(); ++slot) {
    call.Strings[slot].swap(strings[slot]);
  }
  FCalls.push_back(std::move(call));
}

void FakeSamplerSink::RecordText(const char* method, int sIndex, bool sCopy, int what,
                                 std::string text) {
  ++FCallCount;
  // FRecord is const, so it can be checked before taking the lock.
  if (!FRecord) return;
  const std::lock_guard<std::mutex> guard(FLock);
  FCalls.push_back({method, sIndex, sCopy, what, std::move(text), {}});
}

void FakeSamplerSink::AddStrings(int sIndex, bool sCopy, TReportStrings& reportStrings) {
  RecordBlock("AddStrings", sIndex, sCopy, reportStrings);
}

void FakeSamplerSink::AddStringsVirtual(int sIndex, bool sCopy, TReportStrings& reportStrings) {
  RecordBlock("AddStringsVirtual", sIndex, sCopy, reportStrings);
}

void FakeSamplerSink::AddStringsSpecial(int sIndex, bool sCopy, TReportStrings& reportStrings) {
  RecordBlock("AddStringsSpecial", sIndex, sCopy, reportStrings);
}

void FakeSamplerSink::AddString(int sIndex, bool sCopy, std::string& reportString) {
  // Takes the text and leaves the caller an empty string, as the engine does.
  RecordText("AddString", sIndex, sCopy, 0, std::exchange(reportString, {}));
}

void FakeSamplerSink::AddStringAvgShort(int sIndex, bool sCopy, std::string& reportString) {
  RecordText("AddStringAvgShort", sIndex, sCopy, 0, std::exchange(reportString, {}));
}

void FakeSamplerSink::AddStringAvgLong(int sIndex, bool sCopy, std::string& reportString) {
  RecordText("AddStringAvgLong", sIndex, sCopy, 0, std::exchange(reportString, {}));
}

void FakeSamplerSink::AddStringVirtual(int sIndex, bool sCopy, std::string& reportString) {
  RecordText("AddStringVirtual", sIndex, sCopy, 0, std::exchange(reportString, {}));
}

void FakeSamplerSink::AddTimeStamp(int sIndex, bool sCopy, int aTimeStamp) {
  RecordText("AddTimeStamp", sIndex, sCopy, aTimeStamp, {});
}

void FakeSamplerSink::AddWarning(int sIndex, bool sCopy, const std::string& text) {
  RecordText("AddWarning", sIndex, sCopy, 0, text);
}

void FakeSamplerSink::UpdateSession(int sIndex, bool sCopy, int what, const std::string& text) {
  RecordText("UpdateSession", sIndex, sCopy, what, text);
}

void FakeSamplerSink::SetSessionSyncTime(int sIndex, bool sCopy, const std::string& syncTime) {
  RecordText("SetSessionSyncTime", sIndex, sCopy, 0, syncTime);
}

std::vector<TSinkCall> FakeSamplerSink::Calls() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FCalls;
}

std::vector<TSinkCall> FakeSamplerSink::CallsOf(const std::string& method) const {
  std::vector<TSinkCall> out;
  // Loops over a fresh copy from Calls(), so matches can be moved out; matching is by exact method
  // name.
  for (TSinkCall& call : Calls()) {
    if (call.Method == method) out.push_back(std::move(call));
  }
  return out;
}

std::vector<int> FakeSamplerSink::Events() const {
  std::vector<int> out;
  for (const TSinkCall& call : CallsOf("UpdateSession")) out.push_back(call.What);
  return out;
}

// CallCount is not reset.
void FakeSamplerSink::Clear() {
  const std::lock_guard<std::mutex> guard(FLock);
  FCalls.clear();
}

}  // namespace zyn::test
