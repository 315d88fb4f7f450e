#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "logging/App_LogDefinition.h"
#include "logging/CircularStringBuffer.h"
#include "logging/LogOptions.h"
#include "logging/MultiProtocolItem.h"
#include "logging/SamplerSessionInfo.h"

namespace zyn {

// The logging engine's view of one session: a string buffer per string class and the progress
// of every configuration through them. The engine's lock covers every call.
class TMultiSamplerSession {
 public:
  explicit TMultiSamplerSession(std::shared_ptr<TSamplerSessionInfo> aSession);
  virtual ~TMultiSamplerSession();
  TMultiSamplerSession(const TMultiSamplerSession&) = delete;
  TMultiSamplerSession& operator=(const TMultiSamplerSession&) = delete;

  // The date and time for file names and the new-day rule: here the local clock.
  virtual TDateTime GetDateTime(const TLogOptions& options, const Clock& clock) const;

  TSamplerSessionInfo& Session() const { return *FSession; }
  const std::shared_ptr<TSamplerSessionInfo>& SessionPtr() const { return FSession; }
  bool Is(int sIndex, bool sCopy) const { return FIndex == sIndex && FCopy == sCopy; }
  int Index() const { return FIndex; }
  bool IsCopy() const { return FCopy; }
  bool IsSensor() const { return FSession->IsSensor(); }
  const std::string& DbgTag() const { return FDbgTag; }

  TCircularStringBuffer& GetStrings(TSamplerStringClass aStringClass);
  const TCircularStringBuffer& GetStrings(TSamplerStringClass aStringClass) const;

  TMultiProtocolItem* FindItem(int dIndex, TSamplerStringClass aStringClass) const;
  // The item of (dIndex, class), made when missing.
  TMultiProtocolItem& ItemFor(int dIndex, TSamplerStringClass aStringClass);
  bool HasItemOf(int dIndex) const;
  bool HasValidItem(TSamplerStringClass aStringClass) const;
  void RemoveItemsOf(int dIndex);
  void MarkItemsInvalid();
  void DropInvalidItems();
  template <class F>
  void ForEachItemOf(int dIndex, F&& action) {
    for (auto& item : FProtocolList) {
      if (item && item->FDefIndex == dIndex) action(*item);
    }
  }

  // The position of the configuration's next block in the class buffer; -1 for none.
  double GetNextDataIndex(int dIndex, TSamplerStringClass aStringClass);
  // The configuration consumed dataCount reports; what every configuration is done with goes.
  void SetLogDone(int dIndex, TSamplerStringClass aStringClass, double dataCount);
  // How many of the oldest strings every item of the class is done with; -1 without items.
  int GetCountProtocolReady(TSamplerStringClass aStringClass);
  // Empties the five buffers and rewinds every item.
  void ClearReportStrings();
  void AddTimeStamp(int aTimeStamp);
  int TimeStamp() const { return FTimeStamp; }

 private:
  int ReadyCount(TMultiProtocolItem& item, std::size_t stringCount) const;

  std::shared_ptr<TSamplerSessionInfo> FSession;
  int FIndex;
  bool FCopy;
  std::vector<std::unique_ptr<TMultiProtocolItem>> FProtocolList;
  std::array<TCircularStringBuffer, kSamplerStringClassCount> FStrings;
  int FTimeStamp = -1;
  std::string FDbgTag;
};

}  // namespace zyn
