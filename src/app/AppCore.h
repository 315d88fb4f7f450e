#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alarms/MailServerRules.h"
#include "alarms/NotificationList.h"
#include "app/AppUi.h"
#include "app/App_Sessions.h"
#include "app/IMulti.h"
#include "app/ISessionHost.h"
#include "app/MessageList.h"
#include "app/ZYN_ReportThread.h"
#include "app/ZYN_Sync.h"
#include "base/Clock.h"
#include "logging/App_LogDefinition.h"

namespace zyn {

class TDebugConf;
class TEMailSender;
class TEMailServerLogin;
class TMailTransport;
class TSamplerSessionInfo;
class TZYN_MultiSampler;
class TZYNSettings;

// Phase and frequency of every channel of one session in the standard strings: the log
// configuration of a quick run.
TSimpleLogDefinition PhaseFrequencyOfAllChannels(int sessionIndex);

// The main message log's file, debugRoot + appName + ".txt", and its exception folder
// debugRoot. In expert mode the file is written in full when appDebugLog is on and not at all
// when it is off; otherwise it is always written, in full or keeping only files with an error.
// The logger's message when the file did not open; empty otherwise.
std::string ApplyMainLogFileRule(int logId, const std::string& debugRoot,
                                 const std::string& appName, bool expertMode, bool appDebugLog);

struct TAppCoreOptions {
  // The program folder with a trailing "/": settings, and the default log and debug folders.
  std::string Home;
  std::string SettingsFile;
  std::string DebugConfFile;
  // The program's name in the application log's header and file name.
  std::string AppName = "zyn-headless";
  bool ExpertMode = false;
  // The log root of this run; not saved.
  std::string LogRootOverride;
  // A quick run: one session per connection with a Phase and Frequency log configuration; the
  // file's sessions, logs and notifications are ignored and no settings are written.
  std::vector<std::string> QuickSources;
  std::shared_ptr<IMulti> Multi;
  const Clock* TheClock = nullptr;
  std::function<std::string()> GetVersion;
  // Enumerates the USB counters again after one was attached.
  std::function<void()> EnumerateUsbCounters;
  std::function<void(int code)> SetOption;
  std::shared_ptr<TMailTransport> MailTransport;
  TZYN_ReportThread::TWaitFunction Wait;
  // Closing numbers the sessions 0, 1, 2 … again (the desktop program, which removes sources).
  bool RenumberOnClose = false;
};

// The application controller without windows: it owns the settings, the session list, the
// message list, the logging engine, the notifications, the e-mail sender, the sync list and
// the report thread, runs the start-up, the steps of the display loop and the closing, and asks
// the windows through IAppUi. Everything here runs on the main thread except the ISessionHost
// entries, which any thread may call.
class TAppCore final : private ISessionHost {
 public:
  static constexpr int kProgramSource = -2;
  static constexpr std::string_view kNoConnectionText =
      "Please choose a connection or app will be canceled";

  TAppCore(TAppCoreOptions options, IAppUi& ui);
  ~TAppCore() override;
  TAppCore(const TAppCore&) = delete;
  TAppCore& operator=(const TAppCore&) = delete;

  // Creation: application log, folders, engine, notifications, e-mail sender, version check.
  // An error text (the version check) means the program must not start.
  std::string Create();
  // The operating-system error of loading the settings file, 0 when it loaded.
  std::uint32_t SettingsLoadError() const;
  // The start-up sequence; false when no session exists (the start is cancelled).
  bool LosGehts();
  // Resets the stores and opens the session; false on error (message 72).
  bool OpenDevice(const std::shared_ptr<TSessionItem>& session, bool silent);
  // The error text of the session's last failed opening; empty when it opened.
  std::string OpenError(int index) const;

  // ----- display loop, in this order -----
  void TickFinishPostponed();
  // True when this was the timer's last tick.
  bool TickLastRun();
  void TickSerialNumbers();
  void TickSync();
  void TickDisplays();
  void TickMessages();
  void TickInfoWindows();
  void TickStatusBar();
  // All steps; nothing before the start-up finished.
  void Tick();
  void UpdateRunningConnections();
  bool DisplayTimerRunning() const { return FDisplayTimer; }

  std::vector<TSessionStatus> StatusTexts() const;
  int OpenSessionCount() const;

  void UpdateSessionList();
  void UpdateSession(int index);
  void UpdateOptions(int what);

  // ----- sources -----
  // A new session with the given connection in the first free slot, opened; its index, or -1
  // when no slot was free or no session could be created.
  int AddSource(const TConnectionChoice& choice);
  // Withdraws, closes and frees the session of slot `index`.
  void RemoveSource(int index);
  // A new session of the choice's type in the same slot, opened; false when none was created.
  bool ChangeSource(int index, const TConnectionChoice& choice);
  // True when the choice keeps the session of slot `index`: same session type, same open string.
  bool ChoiceKeepsSession(int index, const TConnectionChoice& choice) const;
  // The kept session takes the choice: a new name or open string tells the logging engine, a
  // closed session is opened.
  void UpdateSourceInPlace(int index, const TConnectionChoice& choice);
  // Closes the session, keeping its local server, and opens it again.
  void ReOpenSource(int index);
  // A supported USB counter arrived: enumerate again and let every counter session except
  // `ignoredIndex` (open in the configuration dialog; -1 none) check whether it is its device.
  void UsbAttached(const std::string& deviceId, int ignoredIndex);
  bool LogFileActive() const;
  // The source layer's version text, known after Create.
  const std::string& SourceLayerVersion() const { return FDllInfo; }
  bool ExpertMode() const { return FOptions.ExpertMode; }
  const std::string& Home() const { return FOptions.Home; }
  const Clock* TheClock() const { return &FClock; }
  // The address the stored setting "MetricsAddress" gives the metrics endpoint; empty: none.
  std::string MetricsAddressSetting();

  // ----- e-mail -----
  // The stored mail settings as the server dialog shows them: the default flag and the user's
  // account (empty fields when none is stored; an empty sender for the built-in address).
  TMailServerForm MailServerForm();
  // The built-in account, for a test mail while the default flag is set.
  const TEMailServerLogin* DefaultMailLogin() const;
  // The server dialog's "Ok": default flag, user's account, sender and the notifications'
  // sender name. Empty, or the error that kept everything as it was.
  std::string ApplyMailServer(const TMailServerForm& form);
  // What the mails go through; a test mail uses a sender of its own on it.
  std::shared_ptr<TMailTransport> MailTransport() const { return FMailTransport; }
  // The notification dialog's "Ok": the e-mail rules become copies of `rules`, pop-up entries
  // stay, and a rule that came back unchanged keeps the mails it has already sent.
  void ApplyEmailRules(const std::vector<std::shared_ptr<TNotification>>& rules);

  // Closes every session, stops the thread, saves the settings.
  void Close();
  void SaveSettings(bool closing);
  bool Closed() const { return FClosed; }

  TSessionList& Sessions() { return *FSessions; }
  IMulti& Multi() { return *FOptions.Multi; }
  TMessageList& Messages() { return *FMessages; }
  TSyncList& SyncList() { return FSyncList; }
  TZYN_MultiSampler& Sampler() { return *FSampler; }
  TZYNSettings& Settings() { return *FSettings; }
  TNotificationList& Notifications() { return *FNotifications; }
  TZYN_ReportThread* ReportThread() { return FReportThread.get(); }
  std::shared_ptr<TQV_Event> ReceiveEvent() const { return FReceiveEvent; }
  int MainLogId() const { return FMainLogId; }
  // The debug configuration ("ZYN_DebugConf.ini") whose switches are in force.
  TDebugConf& DebugConfig() { return *FDebugConf; }
  // The main log's file after a change of the stored DebugRootFolder or AppDebugLog; a file that
  // did not open is error 61 of the program.
  void ApplyMainLogFile();
  bool AllInitialized() const { return FAllInitialized; }
  bool AppCanceled() const { return FAppCanceled; }
  // Errors 61 of the start: the folder fallbacks.
  const std::vector<std::string>& FolderErrors() const { return FFolderErrors; }

 private:
  // ----- ISessionHost -----
  void OnMsg(int id, int code, int subCode, const std::string& text, TMsgType type,
             bool viaThread) override;
  void OnUpdate(int index, bool isCopy) override;
  void OnLocalServerRunning(int index, bool running) override;

  void Info(std::string_view text) const;
  void OpenApplicationLog();
  std::string CheckedFolder(const std::string& name, const std::string& folder,
                            const std::string& fallback);
  void CreateMailSender();
  std::string CheckVersion();
  bool AnySession() const;
  std::function<bool(int)> SourceLogOn();
  std::vector<std::shared_ptr<TSamplerSessionInfo>> SamplerInfos() const;
  std::vector<TNotifySession> NotifySessions() const;
  void CreateStoredSessions();
  void CreateQuickSessions();
  void AddQuickLogConfiguration(const TSessionItem& session);
  bool AskForFirstSession();
  void ReadLogging();
  void ReadNotifications();
  void OpenSessions();
  void StartReportThread();
  void PublishSessions();
  void HandleSync(const TMainSyncData& item, const std::shared_ptr<TSessionItem>& sender);
  void AddCoreError(const std::string& text);
  void RunStep(std::string_view place, const std::function<void()>& step);
  void DropSession(int index, const std::shared_ptr<TSessionItem>& session);
  void RemoveCreatedEmptyFiles() const;
  void RenumberStoredSessions();

  TAppCoreOptions FOptions;
  IAppUi& FUi;
  const Clock& FClock;
  std::unique_ptr<TZYNSettings> FSettings;
  std::unique_ptr<TDebugConf> FDebugConf;
  int FMainLogId = -1;
  std::vector<std::string> FFolderErrors;
  std::unique_ptr<TNotificationList> FNotifications;
  std::unique_ptr<TMessageList> FMessages;
  TSessionEnv FEnv;
  std::atomic<bool> FLogTimeZoneSystem{false};
  std::atomic<bool> FLogTimeSourceQDM{false};
  std::unique_ptr<TSessionList> FSessions;
  TSyncList FSyncList;
  std::unique_ptr<TZYN_MultiSampler> FSampler;
  std::shared_ptr<TMailTransport> FMailTransport;
  std::unique_ptr<TEMailSender> FMailSender;
  std::shared_ptr<TQV_Event> FReceiveEvent;
  std::unique_ptr<TZYN_ReportThread> FReportThread;
  bool FAllInitialized = false;
  bool FAppCanceled = false;
  bool FDisplayTimer = false;
  bool FDisplayTimerLastRun = false;
  bool FClosed = false;
  // Set by the report thread: a session reopened or closed itself.
  std::atomic<bool> FSessionUpdatePending{false};
  mutable std::mutex FOpenErrorLock;
  std::map<int, std::string> FOpenErrors;
  std::string FDllInfo;
  // The settings files that did not exist before this run.
  std::vector<std::string> FCreatedFiles;
};

}  // namespace zyn
