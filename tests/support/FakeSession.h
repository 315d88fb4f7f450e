#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/App_Sessions.h"

namespace zyn::test {

// A session whose report reading follows a script: each GetReport call takes the next step
// (a report, nothing, or a throw) and is counted. Opening and closing only flip the state;
// messages and commands are recorded. Safe to script from the test while a thread reads it.
class FakeSession final : public TSessionItem {
 public:
  enum class TStep { Report, Nothing, Throw };

  struct TMessage {
    TMsgType Type;
    int Code;
    int SubCode;
    std::string Text;
  };

  struct TPassKey {
    explicit TPassKey() = default;
  };

  // A session in slot `index`, already open unless `opened` says otherwise.
  static std::shared_ptr<FakeSession> Create(int index, const std::string& openString = "Fake",
                                             bool opened = true, int sessionType = stCounter,
                                             int connectionType = ctDemoNone);

  FakeSession(TPassKey, int index, int sessionType);
  ~FakeSession() override;

  // The steps of the next calls in order; afterwards every call takes `rest`.
  void Script(std::vector<TStep> steps, TStep rest = TStep::Nothing);
  // Runs in the reading thread at the start of every GetReport, before the step.
  void SetOnGetReport(std::function<void(FakeSession&)> hook);
  // Runs in the destructor: tests see on which thread a session is freed.
  void SetOnDestroy(std::function<void()> hook);
  int GetReportCalls() const { return FCalls.load(); }
  // The error text OpenDevice gives; empty opens.
  void SetOpenError(std::string error);
  void SetOpened(bool value) { SetDeviceOpened(value); }
  int CloseCalls() const { return FCloseCalls.load(); }
  std::vector<TMessage> Messages() const;
  std::vector<std::string> Commands() const;

  void SetChannelData(const TQV_ChannelData& table) override { SetChannelTable(table); }
  void AddError(int code, int subCode, const std::string& text) override;
  void AddInfo(int code, int subCode, const std::string& text) override;
  void AddWarning(int code, int subCode, const std::string& text) override;
  void UpdateOptions(int) override {}
  void SetCommand(const std::string& cmd, const std::string& cmdText) override;
  std::string Debug(bool) override { return {}; }
  void DebugFlags(bool, bool) override {}
  std::string OpenDevice() override;
  void CloseDevice(bool stopServer) override;
  bool GetReport() override;

 protected:
  void CreateStores() override;

 private:
  TStep NextStep();
  void Record(TMsgType type, int code, int subCode, const std::string& text);

  mutable std::mutex FScriptLock;
  std::deque<TStep> FSteps;
  TStep FRest = TStep::Nothing;
  std::function<void(FakeSession&)> FOnGetReport;
  std::function<void()> FOnDestroy;
  std::string FOpenError;
  std::vector<TMessage> FMessages;
  std::vector<std::string> FCommands;
  std::atomic<int> FCalls{0};
  std::atomic<int> FCloseCalls{0};
};

}  // namespace zyn::test
