/*
 * Declares a test double that stands in for the session host, the sync sink and the logging sink
 * at once, so a session under test can report to it directly. Only messages, updates, server
 * state, sync items and engine updates are recorded; every other sink method has an empty body.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/ISessionHost.h"
#include "app/ZYN_Sync.h"
#include "logging/SamplerSink.h"

namespace zyn::test {

// Records what sessions tell the application, in order: messages and updates ("msg 71 I
// Connected to: X", "update 0/False", "server 0 on"), sync items ("sync RateIndex 3 10") and
// engine updates ("engine 0/False 12").
class RecordingSessionHost final : public ISessionHost, public ISyncSink, public TSamplerSink {
 public:
  // One OnMsg call with all its arguments, as Messages() returns them.
  struct TMsg {
    int Id = 0;
    int Code = 0;
    int SubCode = 0;
    std::string Text;
    TMsgType Type = TMsgType::mtError;
    bool ViaThread = false;
  };

  void OnMsg(int id, int code, int subCode, const std::string& text, TMsgType type,
             bool viaThread) override;
  void OnUpdate(int index, bool isCopy) override;
  void OnLocalServerRunning(int index, bool running) override;
  void AddSync(TMainSyncData item) override;

  // Report strings, timestamps, warnings and sync times are accepted and dropped, so tests see
  // none of them.
  void AddStrings(int, bool, TReportStrings&) override {}
  void AddStringsVirtual(int, bool, TReportStrings&) override {}
  void AddStringsSpecial(int, bool, TReportStrings&) override {}
  void AddString(int, bool, std::string&) override {}
  void AddStringAvgShort(int, bool, std::string&) override {}
  void AddStringAvgLong(int, bool, std::string&) override {}
  void AddStringVirtual(int, bool, std::string&) override {}
  void AddTimeStamp(int, bool, int) override {}
  void AddWarning(int, bool, const std::string&) override {}
  void UpdateSession(int sIndex, bool sCopy, int what, const std::string& text) override;
  void SetSessionSyncTime(int, bool, const std::string&) override {}

  std::vector<std::string> Events() const;
  std::vector<TMsg> Messages() const;
  std::vector<TMainSyncData> SyncItems() const;
  // Events that start with `prefix`.
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const;
  void Clear();

 private:
  void Record(std::string event);

  // Mutable so the const accessors can lock it.
  mutable std::mutex FLock;
  // One line per recorded callback, in the order the callbacks took the lock.
  std::vector<std::string> FEvents;
  std::vector<TMsg> FMessages;
  std::vector<TMainSyncData> FSyncItems;
};

}  // namespace zyn::test
