#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/App_Settings.h"
#include "base/Clock.h"
#include "base/Text.h"
#include "logging/App_LogDefinition.h"
#include "logging/LogOptions.h"
#include "logging/MultiSamplerDefinition.h"
#include "logging/MultiSamplerSession.h"
#include "logging/SamplerSessionInfo.h"
#include "logging/SamplerSink.h"

namespace zyn {

// A message for the main window's list: Id, Code, SubCode, text, type (0 error, 2 info) and
// whether it comes from another thread than the main one.
using TSamplerMessageEvent = std::function<void(
    int id, int code, int subCode, const std::string& text, int aType, bool viaThread)>;

// The logging engine: keeps every session's report strings per string class, decides when all
// parts of a configuration have delivered enough for one more line, and writes it. Lines are
// paced by the main (first) part; faster parts are thinned out, slower ones repeated.
// Every public call holds the engine's lock; messages go out after it is released.
class TMultiSampler : public TSamplerSink {
 public:
  TMultiSampler(int aLogId, TLogOptions options, const Clock& clock = SystemClock());
  ~TMultiSampler() override;
  TMultiSampler(const TMultiSampler&) = delete;
  TMultiSampler& operator=(const TMultiSampler&) = delete;

  // Set before the first call that may report.
  void SetOnMsg(TSamplerMessageEvent onMsg);
  // The diagnostic log; -1 for none. Any thread may log while it changes.
  int LogId() const { return FLogId.load(); }
  void SetLogId(int value);

  // Configurations. An index stays a configuration's own while it lives; a removed one leaves
  // its slot free for the next new one.
  int AddDefinition(TLogDefinition aLogDef);
  void ChangeDefinition(int dIndex, TLogDefinition aLogDef);
  void RemoveDefinition(int dIndex);
  void SetAddHeader(int dIndex, bool Value);
  void SetEnabled(int dIndex, bool Value);
  std::optional<TLogDefinition> GetDefinition(int dIndex) const;
  // Slots including free ones.
  int DefinitionSlots() const;
  bool GetLogFileActive() const;
  int GetNextDefIndex() const;
  // The mount points that hold the configured files, sorted, each once.
  std::vector<std::string> GetDrives() const;
  bool GetTimeSynchroNeeded(int dIndex) const;
  void SetTimeSynchroNeeded(int dIndex, bool Value);
  // The file open now or last; empty before the first.
  std::string GetFileName(int dIndex) const;
  // True while the configuration's file is open for writing.
  bool GetFileOpen(int dIndex) const;
  // Data lines the configuration wrote in this run; 0 for a free slot.
  std::uint64_t GetLinesWritten(int dIndex) const;
  void BeginUpdate();
  void EndUpdate();
  void ReadSettings(TAppSettings& settings);
  void SaveSettings(TAppSettings& settings) const;

  // Sessions.
  void UpdateSessionList(const std::vector<std::shared_ptr<TSamplerSessionInfo>>& list);
  void RemoveSession(int sIndex);
  void CloseFilesSession(int sIndex, bool sCopy);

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
  // An option changed (bits of LogOptions.h); `options` are the options from now on.
  void UpdateOptions(int what, const TLogOptions& options);

  // The reason text of a session event; empty for an unknown code.
  static std::string GetResetText(int sIndex, int what);

 protected:
  friend class TMultiSamplerDefinition;

  static constexpr int kMessageId = -2;
  static constexpr int kCodeOpened = 91;
  static constexpr int kCodeClosed = 92;
  static constexpr int kTypeError = 0;
  static constexpr int kTypeInfo = 2;

  // The parts the derived engine supplies; each runs under the lock.
  virtual std::unique_ptr<TMultiSamplerDefinition> CreateDefinition(TLogDefinition aLogDef,
                                                                    int dIndex) = 0;
  virtual std::unique_ptr<TMultiSamplerSession> CreateSession(
      std::shared_ptr<TSamplerSessionInfo> aSession) = 0;
  virtual bool IsResetNeeded(const TMultiSamplerDefinition& definition, int sIndex, int what,
                             bool sCopy) = 0;
  virtual bool CheckTimeSynchro(TMultiSamplerDefinition& definition) = 0;
  virtual void UpdateTimeSynchro() = 0;
  virtual std::vector<std::string> GetHeader(TMultiSamplerDefinition& definition) = 0;
  // The columns of one line into `line`; false when the main part has no block.
  virtual bool GetSampleData(TMultiSamplerDefinition& definition, std::string& line) = 0;
  // Appends the computer clock's time text.
  virtual void GetTimeString(std::string& text) = 0;
  virtual void AddErrorClose(const std::string& fileName, std::string_view reason) = 0;
  virtual void AddInfoClose(const std::string& fileName, std::string_view reason) = 0;
  virtual void AddInfoOpen(const std::string& fileName) = 0;
  virtual void UpdateSessionLocked(int sIndex, bool sCopy, int what, const std::string& text);
  virtual void UpdateOptionsLocked(int what, const TLogOptions& options);

  // Runs `body` under the lock, turns an exception into message 51 and sends the messages
  // queued meanwhile after unlocking.
  template <class F>
  void Locked(std::string_view place, F&& body);
  // Runs a query under the lock; an exception is logged and gives `fallback`.
  template <class R, class F>
  R Query(R fallback, F&& body) const;

  void QueueMessage(int code, int aType, std::string text);
  TMultiSamplerSession* FindSession(int sIndex, bool sCopy) const;
  TMultiSamplerSession* GetSession(const TSimpleLogDefinition& part) const;
  TMultiSamplerDefinition* Definition(int dIndex) const;
  bool HasDefinitions() const;
  template <class F>
  void ForEachDefinition(F&& action) {
    for (auto& definition : FDefinitionList) {
      if (definition) action(*definition);
    }
  }
  // The date of the main part's session (the computer clock without one).
  TDateTime MainDateTime(const TMultiSamplerDefinition& definition) const;
  TDateTime ComputerNow() const;
  // Every item of the configuration starts afresh.
  void ResetItemsOf(int dIndex);
  // Recomputes the items of sIndex (-1: all), or later when an update bracket is open.
  void LogDefinitionsChanged(int sIndex, bool sCopy);
  void RequestRecompute();
  void SetEnabledLocked(int dIndex, bool Value);
  const TLogOptions& Options() const { return FOptions; }
  bool LogOn() const;
  void LogInfo(std::string_view text) const;
  void LogError(std::string_view text) const;

  const Clock& FClock;
  TLogOptions FOptions;
  std::vector<std::unique_ptr<TMultiSamplerDefinition>> FDefinitionList;
  std::vector<std::unique_ptr<TMultiSamplerSession>> FSessionList;
  std::atomic<int> FLogId;
  std::string FDbgTag = "TMultiSampler";

 private:
  struct TQueuedMessage {
    int Code;
    int Type;
    std::string Text;
  };

  int AddDefinitionLocked(TLogDefinition aLogDef);
  void EndUpdateLocked();
  void DropDefinition(int dIndex);
  // Removes the parts for which `gone` holds; a configuration left without parts goes too.
  void RemoveParts(const std::function<bool(const TSimpleLogDefinition&)>& gone, bool& changed);
  void RecomputeDefinition(int dIndex, TMultiSamplerDefinition& definition);
  void RefreshItem(int dIndex, const TSimpleLogDefinition& part, TMultiSamplerSession& session);
  // Stores a block when some configuration reads the class, then writes the lines due.
  template <class F>
  void AddData(std::string_view place, int sIndex, bool sCopy, TSamplerStringClass aStringClass,
               F&& store);
  void AddBlock(std::string_view place, int sIndex, bool sCopy, TSamplerStringClass aStringClass,
                TReportStrings& reportStrings);
  void AddSingle(std::string_view place, int sIndex, bool sCopy, TSamplerStringClass aStringClass,
                 std::string& reportString);
  // Makes room for a block; a full buffer counts as lost data of its session.
  void PrepareBuffer(TMultiSamplerSession& session, TSamplerStringClass aStringClass);
  void CheckLogging(TMultiSamplerSession& session, TSamplerStringClass aStringClass);
  bool CheckLogStrings(const TSimpleLogDefinition& part, bool isMainSimple, int dIndex) const;
  void GenerateLogStrings(TMultiSamplerDefinition& definition);
  void StartTimeStampCounts(TMultiSamplerDefinition& definition);
  void QueueException(std::string_view place, const std::exception* error);
  static void Deliver(const TSamplerMessageEvent& onMsg,
                      const std::vector<TQueuedMessage>& messages);

  mutable std::mutex FLockObj;
  TSamplerMessageEvent FOnMsg;
  std::vector<TQueuedMessage> FMessages;
  int FUpdateCounter = 0;
  bool FLogDefinitionsChangeNeeded = false;
  std::string FSample;
  std::string FEmptySlot;
};

template <class F>
void TMultiSampler::Locked(std::string_view place, F&& body) {
  std::vector<TQueuedMessage> messages;
  TSamplerMessageEvent onMsg;
  {
    std::lock_guard lock(FLockObj);
    try {
      body();
    } catch (const std::exception& error) {
      QueueException(place, &error);
    } catch (...) {
      QueueException(place, nullptr);
    }
    if (!FMessages.empty()) {
      messages.swap(FMessages);
      onMsg = FOnMsg;
    }
  }
  if (!messages.empty()) Deliver(onMsg, messages);
}

template <class R, class F>
R TMultiSampler::Query(R fallback, F&& body) const {
  std::lock_guard lock(FLockObj);
  try {
    return body();
  } catch (const std::exception& error) {
    LogError("." + FailedExceptionText("Query", &error));
  } catch (...) {
    LogError("." + FailedExceptionText("Query", nullptr));
  }
  return fallback;
}

}  // namespace zyn
