#include "app/DebugFiles.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/AppCore.h"
#include "app/App_Sessions.h"
#include "app/ZYN_Sessions.h"
#include "base/DebugConf.h"
#include "base/Text.h"
#include "base/UserFolders.h"
#include "base/ZYNSettings.h"
#include "logging/ZYN_MultiSampler.h"

namespace zyn {

namespace {

constexpr int kErrorDebugPath = 61;
constexpr int kErrorSessionDebugLog = 85;

void GiveSessionItsLogId(TSessionItem& session, TDebugConf& conf, int mainLogId) {
  const int logId = conf.SourceEnabled(session.Index()) ? mainLogId : -1;
  if (logId == session.LogId()) return;
  if (DebugIsOn(daMain)) {
    DebugInfo(daMain, "TMainForm.DebugFilesExecute change Session[" +
                          std::to_string(session.Index()) + "/" +
                          std::string(BoolText(session.IsCopy())) +
                          "].LogId=" + std::to_string(logId));
  }
  session.SetLogId(logId);
}

const TDebugSourceChange* ChoiceOf(const TDebugSelectionResult& result, int sessionIndex) {
  const auto found = std::find_if(result.Sources.begin(), result.Sources.end(),
                                  [sessionIndex](const TDebugSourceChange& change) {
                                    return change.SessionIndex == sessionIndex;
                                  });
  return found == result.Sources.end() ? nullptr : &*found;
}

// A switch is called when its choice changed, or when it is on and its files must follow the
// session into a new folder; calling it otherwise would start a new file at every "Ok".
bool SwitchDue(bool changed, bool on, bool folderChanged) {
  return changed || (on && folderChanged);
}

void SwitchCounterFiles(TQVSessionItem& counter, const TDebugSourceChange& choice,
                        bool folderChanged) {
  const TDebugSourceSwitches& wanted = choice.Switches;
  if (SwitchDue(choice.StreamChanged, wanted.Stream, folderChanged)) {
    counter.SetDebugStream(wanted.Stream);
  }
  if (SwitchDue(choice.TestBinChanged, wanted.TestBin, folderChanged)) {
    counter.SetSaveBinaryData(wanted.TestBin);
  }
  if (SwitchDue(choice.TestReportChanged, wanted.TestReport, folderChanged)) {
    counter.SetSaveReportData(wanted.TestReport);
  }
}

// A folder that cannot take files leaves the session in its old one; the switches still apply
// there.
void ApplySessionDebugFiles(TAppCore& core, TSessionItem& session, const std::string& root,
                            const TDebugSourceChange* choice) {
  const int index = session.Index();
  const std::string before = session.DebugPath();
  if (const std::string error = session.SetDebugPath(root); !error.empty()) {
    core.Messages().AddError(index, kErrorDebugPath, 0, error);
  }
  // A session added after the dialog opened has no choice and keeps its switches.
  if (choice == nullptr) return;
  const bool folderChanged = session.DebugPath() != before;
  if (const std::string error = session.Debug(choice->Switches.DebugLog); !error.empty()) {
    core.Messages().AddError(index, kErrorSessionDebugLog, 0, "Session debug log failed: " + error);
  }
  session.DebugFlags(choice->Switches.HexReports, choice->Switches.LowLevel);
  if (auto* counter = dynamic_cast<TQVSessionItem*>(&session)) {
    SwitchCounterFiles(*counter, *choice, folderChanged);
  }
}

}  // namespace

void DebugFilesExecute(TAppCore& core, const TDebugSelectionResult& result) {
  TZYNSettings& settings = core.Settings();
  // The dialog always hands a folder; an empty one would put the files in the working folder.
  if (!result.DebugRootFolder.empty()) {
    settings.SetDebugRootFolder(WithTrailingSlash(result.DebugRootFolder));
  }
  settings.SetAppDebugLog(result.AppDebugLog);

  TDebugConf& conf = core.DebugConfig();
  conf.UpdateConfig();
  const int mainLogId = core.MainLogId();
  core.Sampler().SetLogId(conf.IsOn(daSampler) ? mainLogId : -1);

  const auto sessions = core.Sessions().Snapshot();
  for (const auto& session : sessions) {
    if (session) GiveSessionItsLogId(*session, conf, mainLogId);
  }
  for (const auto& copy : core.Sessions().CopiesSnapshot()) {
    if (copy) GiveSessionItsLogId(*copy, conf, mainLogId);
  }

  core.ApplyMainLogFile();

  const std::string root = settings.DebugRootFolder();
  for (const auto& session : sessions) {
    if (session) ApplySessionDebugFiles(core, *session, root, ChoiceOf(result, session->Index()));
  }
}

}  // namespace zyn
