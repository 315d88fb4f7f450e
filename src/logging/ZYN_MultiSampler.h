#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logging/App_MultiSampler.h"
#include "logging/ZYN_MultiSamplerDefinition.h"
#include "logging/ZYN_MultiSamplerSession.h"

namespace zyn {

// The counter program's logging engine: the counter log file layout, the time column, device
// time synchronisation of several counters, session events and option changes, and messages
// 91 (opened) and 92 (closed) to the main window.
class TZYN_MultiSampler : public TMultiSampler {
 public:
  TZYN_MultiSampler(int aLogId, TLogOptions options, const Clock& clock = SystemClock());

  void SetSessionSyncTime(int sIndex, bool sCopy, const std::string& syncTime) override;
  // Old linear combinations of a session became virtual channels virtLC1 and virtLC2.
  void TransformLinComb(int sIndex, int virtLC1, int virtLC2);
  // After the settings were read: a configuration whose folder cannot take files gets the error
  // "Invalid log file path=" + folder in `errorLogId` and writes into the log root folder.
  // Returns how many moved.
  int CheckFolders(int errorLogId);

 protected:
  std::unique_ptr<TMultiSamplerDefinition> CreateDefinition(TLogDefinition aLogDef,
                                                            int dIndex) override;
  std::unique_ptr<TMultiSamplerSession> CreateSession(
      std::shared_ptr<TSamplerSessionInfo> aSession) override;
  bool IsResetNeeded(const TMultiSamplerDefinition& definition, int sIndex, int what,
                     bool sCopy) override;
  bool CheckTimeSynchro(TMultiSamplerDefinition& definition) override;
  void UpdateTimeSynchro() override;
  std::vector<std::string> GetHeader(TMultiSamplerDefinition& definition) override;
  bool GetSampleData(TMultiSamplerDefinition& definition, std::string& line) override;
  void GetTimeString(std::string& text) override;
  void AddErrorClose(const std::string& fileName, std::string_view reason) override;
  void AddInfoClose(const std::string& fileName, std::string_view reason) override;
  void AddInfoOpen(const std::string& fileName) override;
  void UpdateSessionLocked(int sIndex, bool sCopy, int what, const std::string& text) override;
  void UpdateOptionsLocked(int what, const TLogOptions& options) override;

 private:
  struct TSyncReference {
    int TimeStamp = -1;
    int StartValue = -1;
    int LastValue = -1;
  };

  TZYN_MultiSamplerSession* FindZYNSession(const TSimpleLogDefinition& part) const;
  // A counter-type part of a counter session that takes part in time synchronisation.
  bool IsSynchronisedPart(const TSimpleLogDefinition& part) const;
  TMultiProtocolItem* SynchronisedItem(int dIndex, const TSimpleLogDefinition& part) const;
  TSyncReference GroupReference(const TMultiSamplerDefinition& definition,
                                std::uint32_t serialNumber) const;
  void MakeLayouts(TZYN_MultiSamplerDefinition& definition) const;
  // The position of the block a part reads for the next line; -1 for none.
  std::ptrdiff_t PartBlock(TMultiSamplerSession& session, const TSimpleLogDefinition& part,
                           int dIndex, bool isMainSimple);
  // Closes every configuration with an item of the session for which `applies` holds.
  template <class F>
  void CloseWhere(const TMultiSamplerSession& session, const std::string& reason, F&& applies);
};

}  // namespace zyn
