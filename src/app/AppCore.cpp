/*
 * Builds and drives the program's core behind a window-free IAppUi. Construction fills in default
 * library hooks and loads the settings and debug configuration. Create must come next: it opens
 * the main log, checks folders, and builds notifications, the message list, the sampler, the
 * receive event, the session environment, the session list and the mail sender, in an order where
 * each relies on the earlier ones. LosGehts then creates and opens sessions and starts the report
 * thread, after which Tick runs the display steps. Session changes republish a snapshot to the
 * report thread, and host callbacks from other threads only set FSessionUpdatePending, which
 * TickSync consumes.
 */
#include "app/AppCore.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "alarms/App_eMail.h"
#include "alarms/MailServerRules.h"
#include "alarms/NotificationList.h"
#include "app/MultiAdapter.h"
#include "app/SessionRenumbering.h"
#include "app/ZYN_Sessions.h"
#include "base/DebugConf.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "base/UserFolders.h"
#include "base/Version.h"
#include "base/ZYNSettings.h"
#include "logging/LogOptions.h"
#include "logging/LogTypes.h"
#include "logging/ZYN_MultiSampler.h"
#include "platform/FolderAccess.h"
#include "platform/LocalHostName.h"
#include "platform/SmtpClient.h"
#include "source/MultiSource.h"

namespace zyn {

namespace {

// Messages of an index with no session get this colour through the message list's colour callback.
constexpr std::uint32_t kProgramColor = 0x00FFFFFF;
// Message codes used in this file: 61 for folder problems, 51 for an exception in a display step
// or sync drain, 72 for a failed device open, and 111 for a failed mail.
constexpr int kErrorFolder = 61;
constexpr int kErrorInternal = 51;
constexpr int kErrorOpen = 72;
constexpr int kErrorMail = 111;
// The logging engine's event of a changed session name or connection.
constexpr int kSamplerEventHeader = 2;
// Versions from 20.2.0 on are accepted, which matches the text of the error CheckVersion returns.
constexpr int kMinimalMajor = 20;
constexpr int kMinimalMinor = 2;

// "Internal Exception DisplayTimer " + step + "(" + class + "): " + message; the status bar's
// step has no name and no blank.
std::string ExceptionText(std::string_view place, const std::exception& error) {
  // Example: the place "Messages Update" with error "x" gives "Internal Exception DisplayTimer
  // Messages Update(<class>): x"; an empty place gives "Internal Exception DisplayTimer(<class>):
  // x".
  std::string text = "Internal Exception DisplayTimer";
  if (!place.empty()) text += " " + std::string(place);
  return text + "(" + ExceptionClassName(error) + "): " + error.what();
}

// The leading whole number of `text`; nothing when it does not start with a digit.
std::optional<int> LeadingNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole part must be a number: "9" passes, while "9rc" and "" give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "20.2.9 25-02-03": the first word split at ".", accepted from 20.2.0 on.
bool VersionAccepted(const std::string& text) {
  // A text without a blank is taken whole.
  const std::string word = text.substr(0, text.find(' '));
  std::vector<std::string_view> parts;
  std::string_view rest = word;
  while (true) {
    const std::size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() < 3) return false;
  const auto major = LeadingNumber(parts[0]);
  const auto minor = LeadingNumber(parts[1]);
  const auto patch = LeadingNumber(parts[2]);
  if (!major || !minor || !patch) return false;
  // Major decides first and then minor. Examples: "21.0.0" passes, "20.1.9" fails, and "20.2.0"
  // passes because any parsed patch is enough.
  if (*major != kMinimalMajor) return *major > kMinimalMajor;
  if (*minor != kMinimalMinor) return *minor > kMinimalMinor;
  return *patch >= 0;
}

int ConnectionTypeOf(const std::string& connection) {
  // The exact text "DemoData" is demo data, a path to an existing regular file is a file source,
  // and anything else is unknown. The error_code keeps a bad path from throwing.
  if (connection == "DemoData") return ctDemoNone;
  std::error_code error;
  if (std::filesystem::is_regular_file(connection, error)) return ctFile;
  return ctUnknown;
}

std::vector<std::string> MissingFiles(std::initializer_list<std::string> files) {
  std::vector<std::string> missing;
  for (const std::string& file : files) {
    std::error_code ignored;
    // An empty name is never reported as missing.
    if (!file.empty() && !std::filesystem::exists(file, ignored)) missing.push_back(file);
  }
  return missing;
}

// Every field the user edits; the display text and the sent records are no part of the rule.
bool SameEmailRule(const TNotification& a, const TNotification& b) {
  // Used by ApplyEmailRules to carry the sent records of an unchanged rule over to its
  // replacement.
  return a.enabled == b.enabled && a.Notify == b.Notify && a.SourceIndex == b.SourceIndex &&
         a.NotifyClass == b.NotifyClass && a.Codes == b.Codes && a.Lines == b.Lines &&
         a.EmailAddress == b.EmailAddress && a.Subject == b.Subject;
}

}  // namespace

std::string ApplyMainLogFileRule(int logId, const std::string& debugRoot,
                                 const std::string& appName, bool expertMode, bool appDebugLog) {
  LoggerSetSavePath(logId, debugRoot);
  // Expert mode without the app debug log writes no file, so the logger gets an empty name; any
  // other case writes <debugRoot>/<appName>.txt.
  const bool written = !expertMode || appDebugLog;
  LoggerSetFile(logId, written ? WithTrailingSlash(debugRoot) + appName + ".txt" : std::string(),
                !appDebugLog);
  // The logger keeps the message of its last failed opening; an open file means none now.
  if (!written || LoggerEnabled(logId)) return {};
  return LoggerErrorMsg(logId);
}

TAppCore::TAppCore(TAppCoreOptions options, IAppUi& ui)
    : FOptions(std::move(options)),
      FUi(ui),
      FClock(FOptions.TheClock ? *FOptions.TheClock : SystemClock()) {
  // Home ends with a slash so that Home + "Logs/" and Home + "Debug/" form paths.
  FOptions.Home = WithTrailingSlash(FOptions.Home);
  // Each hook left empty in the options is filled with the library call, so later code calls them
  // without checks.
  if (!FOptions.Multi) FOptions.Multi = std::make_shared<TMultiAdapter>();
  if (!FOptions.GetVersion) FOptions.GetVersion = [] { return Multi_GetVersion(); };
  if (!FOptions.SetOption) FOptions.SetOption = [](int code) { Multi_SetOption(code); };
  if (!FOptions.EnumerateUsbCounters) {
    FOptions.EnumerateUsbCounters = [] { Multi_EnumerateDevices(nullptr, kEnumUsbCounters); };
  }
  // The missing files are recorded before TZYNSettings and TDebugConf load them, so
  // RemoveCreatedEmptyFiles knows which files this run created.
  FCreatedFiles = MissingFiles({FOptions.SettingsFile, FOptions.DebugConfFile});
  FSettings = std::make_unique<TZYNSettings>(TZYNSettingsOptions{
      FOptions.SettingsFile, FOptions.Home, FOptions.ExpertMode, LocaleDecimalSeparator()});
  FDebugConf = std::make_unique<TDebugConf>(FOptions.DebugConfFile);
  // The global debug configuration points to this instance; the destructor clears it only if it
  // still does.
  SetDebugConf(FDebugConf.get());
}

TAppCore::~TAppCore() {
  try {
    // Close stops the report thread before any session closes; an exception here is logged, not
    // thrown out of the destructor.
    Close();
  } catch (const std::exception& error) {
    DebugError("TMainForm.FormDestroy failed", error);
  }
  // The report thread goes before the sessions it reads. The message list goes before the
  // notification list whose raw pointer it holds, and the notification list goes before the mail
  // sender it points to.
  FReportThread.reset();
  FSessions.reset();
  FSampler.reset();
  FMessages.reset();
  FNotifications.reset();
  FMailSender.reset();
  if (DebugConf() == FDebugConf.get()) SetDebugConf(nullptr);
}

std::uint32_t TAppCore::SettingsLoadError() const {
  return FSettings->LoadError();
}

void TAppCore::Info(std::string_view text) const {
  DebugInfo(daMain, text);
}

// ----- creation -----

std::string TAppCore::Create() {
  // The raw-data option is set only in expert mode, before the log is opened.
  if (FOptions.ExpertMode) FOptions.SetOption(kMultiOptRawData);
  OpenApplicationLog();
  Info("TMainForm.FormCreate: LogId=" + std::to_string(FMainLogId) +
       ", Version=" + std::string(ProgramVersion()));
  FOptions.SetOption(kMultiOpt7019);
  const std::string logRoot =
      FOptions.LogRootOverride.empty() ? FSettings->LogRootFolder() : FOptions.LogRootOverride;
  const std::string logFallback = FOptions.Home + "Logs/";
  // A failed log root is replaced where it came from: the command-line override or the stored
  // folder.
  const std::string logError = CheckedFolder("LogRootFolder", logRoot, logFallback);
  if (!logError.empty()) {
    if (FOptions.LogRootOverride.empty()) {
      FSettings->SetLogRootFolder(logFallback);
    } else {
      FOptions.LogRootOverride = logFallback;
    }
  }

  // FMainLogId is valid here because OpenApplicationLog ran first.
  FNotifications = std::make_unique<TNotificationList>(FClock, LocalHostName(), FMainLogId);
  FMessages = std::make_unique<TMessageList>(FClock, FNotifications.get(), [this](int index) {
    // The message list exists before the session list, so the colour callback must cope with
    // FSessions being null.
    const auto session = FSessions ? FSessions->Session(index) : nullptr;
    return session ? session->Color() : kProgramColor;
  });
  // Folder errors gathered before the message list existed are added now as error 61.
  for (const std::string& text : FFolderErrors) {
    FMessages->AddError(kProgramSource, kErrorFolder, 0, text);
  }

  TLogOptions logOptions = LogOptionsFromSettings(*FSettings);
  if (!FOptions.LogRootOverride.empty()) logOptions.LogRootFolder = FOptions.LogRootOverride;
  // These flags are atomics because the sessions read them through FEnv's callbacks; UpdateOptions
  // refreshes them.
  FLogTimeZoneSystem.store(FSettings->LogTimeZoneSystem());
  FLogTimeSourceQDM.store(FSettings->LogTimeSourceQDM());
  // The sampler logs into the main log only while its debug area is on; otherwise it gets -1.
  FSampler = std::make_unique<TZYN_MultiSampler>(DebugIsOn(daSampler) ? FMainLogId : -1, logOptions,
                                                 FClock);
  FSampler->SetOnMsg(
      [this](int id, int code, int subCode, const std::string& text, int aType, bool viaThread) {
        FMessages->Add(id, code, subCode, text, static_cast<TMsgType>(aType), viaThread);
      });

  // The one receive event of the process exists before any source item, so every device
  // signals the object the report thread waits on.
  FReceiveEvent = NamedEvent("BaseReceiveEvent", TQV_Event::ResetMode::Manual, false);
  // The event is set on the library before any session is created.
  FOptions.Multi->SetReceiveEvent(FReceiveEvent, false);
  FEnv.Multi = FOptions.Multi;
  FEnv.Host = this;
  FEnv.Sync = &FSyncList;
  FEnv.Sampler = FSampler.get();
  FEnv.ExpertMode = FOptions.ExpertMode;
  FEnv.LogDecimalSeparator = FSettings->FormatSettingsLog().DecimalSeparator;
  FEnv.LogTimeZoneSystem = [this] { return FLogTimeZoneSystem.load(); };
  FEnv.LogTimeSourceQDM = [this] { return FLogTimeSourceQDM.load(); };
  // Read on the main thread only: at creation and when the options change.
  FEnv.LogTimeFormat = [this] { return FSettings->LogTimeFormat(); };
  FEnv.SessionClock = &FClock;
  // The factory builds sessions from FEnv, which is fully filled in at this point.
  FSessions = std::make_unique<TSessionList>([this](int sessionType, int logId, int index) {
    return CreateSessionOfType(FEnv, sessionType, logId, index);
  });

  // The mail sender comes after FMessages and FNotifications, since its failure callback and the
  // notification list both use them.
  CreateMailSender();
  // Returns an empty string when the library version is accepted, otherwise the error text.
  return CheckVersion();
}

void TAppCore::OpenApplicationLog() {
  FMainLogId = LoggerNew(FClock);
  FDebugConf->SetLogId(FMainLogId);
  FSettings->LogId = FMainLogId;
  // The log is limited by creating a new file, with 0 passed as the limit value.
  LoggerSetLimit(FMainLogId, TLogLimitType::logCreateNew, 0);
  LoggerSetHeaderLines(FMainLogId, {"ZYN-App: " + FOptions.Home + FOptions.AppName +
                                        ", Version: " + std::string(ProgramVersion()),
                                    ""});
  LoggerSetSaveEnabled(FMainLogId, true);
  const std::string debugFallback = FOptions.Home + "Debug/";
  // A failed debug root falls back to Home + "Debug/", and the fallback is stored in the settings
  // before the log file is set.
  const std::string debugError =
      CheckedFolder("DebugRootFolder", FSettings->DebugRootFolder(), debugFallback);
  if (!debugError.empty()) FSettings->SetDebugRootFolder(debugFallback);
  const std::string fileError =
      ApplyMainLogFileRule(FMainLogId, FSettings->DebugRootFolder(), FOptions.AppName,
                           FOptions.ExpertMode, FSettings->AppDebugLog());
  // The folder error is logged only after the log file rule has been applied.
  if (!debugError.empty()) LoggerError(FMainLogId, debugError);
  // The message list does not exist yet, so the file error waits in FFolderErrors until Create
  // adds it.
  if (!fileError.empty()) FFolderErrors.push_back(fileError);
}

void TAppCore::ApplyMainLogFile() {
  const std::string error =
      ApplyMainLogFileRule(FMainLogId, FSettings->DebugRootFolder(), FOptions.AppName,
                           FOptions.ExpertMode, FSettings->AppDebugLog());
  if (error.empty()) return;
  LoggerError(FMainLogId, error);
  // FMessages is checked because this may run before Create has built the message list.
  if (FMessages) FMessages->AddError(kProgramSource, kErrorFolder, 0, error);
}

// An unusable folder falls back to one beside the program; the text says so (error 61).
std::string TAppCore::CheckedFolder(const std::string& name, const std::string& folder,
                                    const std::string& fallback) {
  const std::string wanted = WithTrailingSlash(folder);
  std::error_code error;
  // The folder is created if possible; the error_code keeps failures from throwing.
  std::filesystem::create_directories(wanted, error);
  const bool exists = std::filesystem::is_directory(wanted, error);
  // A folder is accepted only when it exists and FolderTakesFiles accepts it; otherwise the
  // fallback is created unchecked.
  if (exists && FolderTakesFiles(wanted)) return {};
  std::filesystem::create_directories(fallback, error);
  std::string text = "Invalid path " + name + "=\"" + folder + "\"";
  // Example: "Invalid path LogRootFolder=\"X:/Logs\": no write permission -> <Home>Logs/"; the
  // permission note appears only when the folder exists.
  if (exists) text += ": no write permission";
  text += " -> " + fallback;
  FFolderErrors.push_back(text);
  return text;
}

void TAppCore::CreateMailSender() {
  // A transport passed in the options takes precedence over SMTP.
  FMailTransport = FOptions.MailTransport ? FOptions.MailTransport : MakeSmtpTransport();
  FMailSender = std::make_unique<TEMailSender>(FMailTransport, FClock, FMainLogId);
  // The login is set only when the settings yield an active one.
  if (TEMailServerLogin* login = ActiveMailLogin(*FSettings)) FMailSender->SetLogin(*login);
  FMailSender->SetFailureCallback([this](const std::string& error) {
    // A failed mail becomes error 111, added through AddErrorThread.
    FMessages->AddErrorThread(kProgramSource, kErrorMail, 0, error);
  });
  FNotifications->SetMailSender(FMailSender.get());
  // ReadNotifications repeats these two calls after the notification settings have been read.
  FNotifications->SetSenderName(FMailSender->MailSender());
}

TMailServerForm TAppCore::MailServerForm() {
  TMailServerForm form;
  form.UseDefault = FSettings->MailIsDefault();
  if (TEMailServerLogin* login = FSettings->MailConfigLogin()) {
    form.Host = login->FHost;
    form.AuthNeeded = login->FAuthNeeded;
    form.User = login->FUser;
    form.Password = login->Password();
    // The built-in sender shows as an empty sender field in the form.
    if (login->FeMailSender != kBuiltInMailSender) form.Sender = login->FeMailSender;
  }
  return form;
}

const TEMailServerLogin* TAppCore::DefaultMailLogin() const {
  return FSettings->MailDefaultLogin();
}

std::string TAppCore::ApplyMailServer(const TMailServerForm& form) {
  // Failures come back as text; an empty result means the form was applied.
  if (!FMailSender) return "Mail sender not created";
  return ApplyMailServerForm(form, *FSettings, *FMailSender, *FNotifications);
}

void TAppCore::ApplyEmailRules(const std::vector<std::shared_ptr<TNotification>>& rules) {
  // The old rules are kept alive here so that their sent records survive ReplaceEmailRules.
  std::vector<std::shared_ptr<TNotification>> before;
  for (const auto& item : FNotifications->Items()) {
    if (item->IsEmailRule()) before.push_back(item);
  }
  FNotifications->ReplaceEmailRules(rules);
  for (const auto& item : FNotifications->Items()) {
    if (!item->IsEmailRule()) continue;
    const auto same = std::find_if(before.begin(), before.end(), [&item](const auto& old) {
      // Null entries are old rules already matched, so two identical new rules never both take the
      // records of one old rule.
      return old && SameEmailRule(*old, *item);
    });
    if (same == before.end()) continue;
    for (const TNotification::TSentRecord& sent : (*same)->SentRecords()) {
      item->RecordSent(sent.Source, sent.Code);
    }
    // Resetting the matched old rule removes it from further matching.
    same->reset();
  }
}

std::string TAppCore::CheckVersion() {
  const std::string text = FOptions.GetVersion();
  // The library's version text is kept whether or not it is accepted.
  FDllInfo = text;
  Info("TMainForm.FormCreate: DllInfo=" + text);
  if (VersionAccepted(text)) return {};
  const std::string error =
      "Invalid version of QV library: " + text + ", minimal version needed: 20.2.0";
  LoggerError(FMainLogId, error);
  return error;
}

// ----- start-up -----

bool TAppCore::LosGehts() {
  Info("TMainForm.LosGehts");
  // There are three start paths: quick sources from the options, a first start when "SessionCount"
  // is missing (read as -1), or the stored sessions.
  const bool quick = !FOptions.QuickSources.empty();
  bool firstStart = false;
  if (quick) {
    CreateQuickSessions();
  } else if (FSettings->GetValue("SessionCount", -1) == -1) {
    Info("TMainForm.LosGehts First App start -> create first default session");
    firstStart = true;
    AskForFirstSession();
  } else {
    CreateStoredSessions();
  }
  // Without any session the user gets one more connection dialog; cancelling it sets FAppCanceled,
  // and SaveSettings then writes nothing.
  if (!AnySession()) {
    FUi.ShowError(std::string(kNoConnectionText));
    if (!AskForFirstSession()) {
      Info("TMainForm.LosGehts: no connection, cancel app");
      FAppCanceled = true;
      return false;
    }
  }
  // Order matters. Logging and notifications read the created session list, devices open before
  // the report thread starts, and FAllInitialized is set before the list updates so that Tick
  // begins working.
  FUi.CreateWindows(*FSettings, firstStart);
  ReadLogging();
  ReadNotifications();
  OpenSessions();
  StartReportThread();
  FAllInitialized = true;
  UpdateSessionList();
  UpdateRunningConnections();
  Info("TMainForm.LosGehts END");
  return true;
}

bool TAppCore::AnySession() const {
  const auto sessions = FSessions->Snapshot();
  // The snapshot holds one entry per slot, and empty slots are null.
  return std::any_of(sessions.begin(), sessions.end(),
                     [](const auto& session) { return session != nullptr; });
}

std::function<bool(int)> TAppCore::SourceLogOn() {
  // The callback keeps this, so it must not outlive the core.
  return [this](int index) { return FDebugConf->SourceEnabled(index); };
}

void TAppCore::CreateStoredSessions() {
  const int count = FSettings->GetValue("SessionCount", -1);
  // The stored count is capped at kMaxSessions; a slot whose creation fails stays empty.
  for (int i = 0; i < std::min(count, TSessionList::kMaxSessions); ++i) {
    // A slot that a removed session left empty has no keys.
    if (!FSettings->TestKeys(TSessionList::Prefix(i))) continue;
    auto session = FSessions->CreateForSlot(*FSettings, i, FMainLogId, SourceLogOn(),
                                            FSettings->DebugRootFolder(), this);
    if (session) FSessions->Put(i, std::move(session));
  }
}

void TAppCore::CreateQuickSessions() {
  int index = 0;
  for (const std::string& connection : FOptions.QuickSources) {
    // Quick sessions are built from throwaway settings, so none of their keys reach the stored
    // settings.
    TAppSettings scratch;
    const std::string prefix = TSessionList::Prefix(index);
    scratch.SetValue(prefix + "OpenString", connection);
    scratch.SetValue(prefix + "ConnectionType", ConnectionTypeOf(connection));
    scratch.SetValue(prefix + "Color", static_cast<int>(TSessionList::ProposedColor(index)));
    auto session = FSessions->CreateForSlot(scratch, index, FMainLogId, SourceLogOn(),
                                            FSettings->DebugRootFolder(), this);
    if (session) FSessions->Put(index, std::move(session));
    // The index advances even when creation failed, so a failed source leaves its slot empty.
    ++index;
  }
}

bool TAppCore::AskForFirstSession() {
  std::string error;
  auto session =
      FSessions->NewSession(*FSettings, FMainLogId, SourceLogOn(), FSettings->DebugRootFolder(),
                            this, FUi.ConnectionDialog(), error);
  // Any error from the dialog is shown, and the return value reports only whether a session
  // exists.
  if (!error.empty()) FUi.ShowError(error);
  return session != nullptr;
}

TSimpleLogDefinition PhaseFrequencyOfAllChannels(int sessionIndex) {
  TLogEnabledArray enabled;
  // The channel row is enabled for every entry, with phase and frequency as the logged types.
  for (int k = 1; k <= TLogEnabledArray::kEntries; ++k) {
    enabled.Set(TLogEnabledArray::kChannelRow, k, true);
  }
  const std::uint32_t types = (1U << ltPhase) | (1U << ltFrequency);
  return TSimpleLogDefinition(sessionIndex, types, false, TSamplerStringClass::sscStandard,
                              enabled);
}

void TAppCore::AddQuickLogConfiguration(const TSessionItem& session) {
  TLogDefinition definition(PhaseFrequencyOfAllChannels(session.Index()));
  const std::string root =
      FOptions.LogRootOverride.empty() ? FSettings->LogRootFolder() : FOptions.LogRootOverride;
  // Example: root "D:/Logs", letter 'A' and next definition index 0 give
  // "D:/Logs/PhaseFreq_A_1.txt".
  definition.FFileName = WithTrailingSlash(root) + "PhaseFreq_" + session.Letter() + "_" +
                         std::to_string(FSampler->GetNextDefIndex() + 1) + ".txt";
  definition.FAddHeader = true;
  definition.FEnabled = true;
  FSampler->AddDefinition(std::move(definition));
}

std::vector<std::shared_ptr<TSamplerSessionInfo>> TAppCore::SamplerInfos() const {
  std::vector<std::shared_ptr<TSamplerSessionInfo>> infos;
  for (const auto& session : FSessions->Snapshot()) {
    // A null slot casts to null and is skipped; a session's copy is listed beside it when that
    // copy is also a TSamplerSessionInfo.
    if (auto info = std::dynamic_pointer_cast<TSamplerSessionInfo>(session)) {
      infos.push_back(std::move(info));
    }
    if (!session) continue;
    if (auto copy =
            std::dynamic_pointer_cast<TSamplerSessionInfo>(FSessions->Copy(session->Index()))) {
      infos.push_back(std::move(copy));
    }
  }
  return infos;
}

void TAppCore::ReadLogging() {
  FSampler->UpdateSessionList(SamplerInfos());
  // A quick run adds one phase and frequency definition per session instead of reading the stored
  // definitions.
  if (!FOptions.QuickSources.empty()) {
    for (const auto& session : FSessions->Snapshot()) {
      if (session) AddQuickLogConfiguration(*session);
    }
    return;
  }
  FSampler->ReadSettings(*FSettings);
  FSampler->CheckFolders(FMainLogId);
  // Settings of format 6 or later need no conversion; older ones move each counter session's
  // linear combinations into the sampler.
  if (FSettings->VersionFormat() >= 6) return;
  for (const auto& session : FSessions->Snapshot()) {
    auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session);
    int virtLC1 = 0;
    int virtLC2 = 0;
    if (counter && counter->TransformLinComb(*FSettings, virtLC1, virtLC2)) {
      FSampler->TransformLinComb(counter->Index(), virtLC1, virtLC2);
    }
  }
}

std::vector<TNotifySession> TAppCore::NotifySessions() const {
  std::vector<TNotifySession> list;
  for (const auto& session : FSessions->Snapshot()) {
    if (!session) continue;
    // The letter becomes a one-character string.
    list.push_back({session->Index(), std::string(1, session->Letter()), session->FriendlyName(),
                    session->Color()});
  }
  return list;
}

void TAppCore::ReadNotifications() {
  FNotifications->UpdateSessionList(NotifySessions());
  // A quick run keeps its notification list empty of stored rules.
  if (FOptions.QuickSources.empty()) FNotifications->ReadSettings(*FSettings);
  FNotifications->SetMailSender(FMailSender.get());
  FNotifications->SetSenderName(FMailSender->MailSender());
}

void TAppCore::OpenSessions() {
  for (const auto& session : FSessions->Snapshot()) {
    // Sessions with an empty open string are not opened; the rest open silently, without dialogs
    // or retries.
    if (session && !session->OpenString().empty()) OpenDevice(session, true);
  }
}

void TAppCore::StartReportThread() {
  // The report thread gets an immutable snapshot, and PublishSessions later replaces it as a
  // whole.
  auto snapshot =
      std::make_shared<const std::vector<std::shared_ptr<TSessionItem>>>(FSessions->Snapshot());
  FReportThread =
      std::make_unique<TZYN_ReportThread>(FReceiveEvent, std::move(snapshot), FOptions.Wait);
}

void TAppCore::PublishSessions() {
  if (!FReportThread) return;
  FReportThread->SetSessions(
      std::make_shared<const std::vector<std::shared_ptr<TSessionItem>>>(FSessions->Snapshot()));
}

bool TAppCore::OpenDevice(const std::shared_ptr<TSessionItem>& session, bool silent) {
  if (!session) return false;
  const std::string openString = session->OpenString();
  // "none" counts as opened without touching a device.
  if (openString == "none") return true;
  const int index = session->Index();
  while (true) {
    Info("TMainForm.OpenDevice for session " + std::to_string(index));
    Info("TMainForm.OpenDevice reset data management");
    // The data stores are reset before every attempt, including retries.
    if (const auto store = session->DataManagement()) store->Reset();
    if (const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session)) {
      counter->GTV_DM()->Reset();
    }
    const std::string error = session->OpenDevice();
    {
      // Errors are kept per index under a lock because OpenError reads them under the same lock; a
      // success stores an empty text.
      const std::lock_guard<std::mutex> guard(FOpenErrorLock);
      FOpenErrors[index] = error;
    }
    if (error.empty()) return true;
    DebugError(daMain, "TMainForm.OpenDevice: " + openString + " failed: " + error);
    if (!silent) FUi.ShowError(error);
    FMessages->AddError(index, kErrorOpen, 0, error);
    // A retry happens only when not silent, the open string starts with "IP" and the user answers
    // yes; anything else returns false.
    if (silent || !openString.starts_with("IP") || !FUi.AskYesNo("Connect server again?")) {
      return false;
    }
  }
}

std::string TAppCore::OpenError(int index) const {
  const std::lock_guard<std::mutex> guard(FOpenErrorLock);
  const auto found = FOpenErrors.find(index);
  return found == FOpenErrors.end() ? std::string() : found->second;
}

// ----- display loop -----

void TAppCore::TickFinishPostponed() {
  FUi.FinishPostponed();
}

bool TAppCore::TickLastRun() {
  // UpdateRunningConnections set this when no session is open but sync items wait. This tick
  // switches the timer off and still runs every other step, so those items are drained once more.
  if (!FDisplayTimerLastRun) return false;
  FDisplayTimerLastRun = false;
  FDisplayTimer = false;
  FUi.SetDisplayTimer(false);
  Info("TMainForm.DisplayTimerTimer last run");
  return true;
}

void TAppCore::TickSerialNumbers() {
  RunStep("Session.SerialNumber", [this] {
    for (const auto& session : FSessions->Snapshot()) {
      auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session);
      if (!counter || counter->SerialNumberOk()) continue;
      const std::uint32_t number = counter->GetSerialNumber();
      // The number is used only when it is known and the session now reports it as OK; otherwise
      // the next tick tries again.
      if (number == TSessionItem::kUnknownSerialNumber || !counter->SerialNumberOk()) continue;
      const std::string prefix =
          "TMainForm.DisplayTimerTimer Session(" + std::to_string(counter->Index()) + ")";
      Info(prefix + " Seriennummer eingelesen: " + IntToHex(number, 8));
      // The session's copy, if any, gets the same number.
      if (auto copy = FSessions->Copy(counter->Index())) {
        copy->SetSerialNumber(number);
        Info(prefix + " Seriennummer in Kopie " + IntToHex(number, 8) + " setzen");
      }
    }
  });
}

void TAppCore::TickSync() {
  if (FReportThread) {
    const std::string text = FReportThread->TakeExceptionText();
    if (!text.empty()) FUi.ShowException(text);
  }
  // exchange clears the flag, so any number of host callbacks between ticks leads to one update
  // pass.
  if (FSessionUpdatePending.exchange(false)) {
    for (const auto& session : FSessions->Snapshot()) {
      if (session) UpdateSession(session->Index());
    }
    UpdateRunningConnections();
  }
  const TSyncDrainResult result = DrainSyncList(
      FSyncList,
      [this](const TMainSyncData& item, const auto& sender) { HandleSync(item, sender); });
  // A failed sync item is reported as error 51.
  if (!result.ErrorText.empty()) {
    DebugError(daSync, "TMainForm.DisplayTimerTimer Synchronize failed");
    AddCoreError(result.ErrorText);
  }
}

// The core half of an item; the windows do the rest.
void TAppCore::HandleSync(const TMainSyncData& item, const std::shared_ptr<TSessionItem>& sender) {
  // For these two kinds, every copy of the sender's session is removed and its queued items purged
  // before the windows handle the item.
  if (item.What == skQDMOnly || item.What == skGTVOnly) {
    while (auto copy = FSessions->Copy(sender->Index())) {
      FSyncList.PurgeSender(copy.get());
      FSessions->RemoveCopy(copy);
    }
    UpdateSession(sender->Index());
    UpdateSessionList();
  }
  FUi.HandleSync(item, sender);
}

void TAppCore::TickDisplays() {
  RunStep("Child.UpdateDisplay", [this] { FUi.UpdateDisplays(); });
}

void TAppCore::TickMessages() {
  RunStep("Messages Update", [this] {
    FMessages->MergeInbox();
    // Both flags are taken, and so cleared, on every tick; pop-ups and the message window update
    // only when either was set.
    const bool update = FMessages->TakeUpdateNeeded();
    const bool info = FMessages->TakeUpdateInfoNeeded();
    if (!update && !info) return;
    FMessages->ShowDeferredPopups();
    FUi.UpdateMessages(update);
  });
}

void TAppCore::TickInfoWindows() {
  RunStep("Info.UpdatePanel", [this] { FUi.UpdateInfoWindows(); });
}

void TAppCore::TickStatusBar() {
  // The status bar step has no name, which matches ExceptionText's empty place.
  RunStep({}, [this] { FUi.UpdateStatusBar(StatusTexts()); });
}

// Each display step catches its own exceptions: error 51 names the step, the loop goes on.
void TAppCore::RunStep(std::string_view place, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    AddCoreError(ExceptionText(place, error));
  }
}

void TAppCore::Tick() {
  // Nothing runs before LosGehts has finished or after Close.
  if (!FAllInitialized || FClosed) return;
  TickFinishPostponed();
  TickLastRun();
  TickSerialNumbers();
  TickSync();
  TickDisplays();
  TickMessages();
  TickInfoWindows();
  TickStatusBar();
}

void TAppCore::AddCoreError(const std::string& text) {
  FMessages->AddError(kProgramSource, kErrorInternal, 0, text);
}

int TAppCore::OpenSessionCount() const {
  int count = 0;
  for (const auto& session : FSessions->Snapshot()) {
    if (session && session->DeviceOpened()) ++count;
  }
  return count;
}

void TAppCore::UpdateRunningConnections() {
  const int open = OpenSessionCount();
  Info("TMainForm.UpdateRunningConnections anz=" + std::to_string(open));
  FDisplayTimerLastRun = false;
  // Cases: any open session keeps the timer on; no open session but queued sync items give one
  // last run; otherwise it stops.
  if (open > 0) {
    FDisplayTimer = true;
  } else if (FSyncList.Count() > 0) {
    FDisplayTimer = true;
    FDisplayTimerLastRun = true;
  } else {
    FDisplayTimer = false;
  }
  FUi.SetDisplayTimer(FDisplayTimer);
}

// ----- status texts -----

namespace {

TSessionStatus CounterStatus(const TQVSessionItem& counter) {
  TSessionStatus status;
  const auto qdm = counter.QDM_DM();
  const int qdmChannels = qdm->ChannelCount();
  const int fdis = counter.FDICount();
  const int gtvs = counter.GTV_DM()->ChannelCount();
  std::vector<std::string> parts;
  // Only nonzero counts are listed; 4 QDM channels and 2 GTV channels give "QDM: 4, GTV: 2".
  if (qdmChannels > 0) parts.push_back("QDM: " + std::to_string(qdmChannels));
  if (fdis > 0) parts.push_back("FDI: " + std::to_string(fdis));
  if (gtvs > 0) parts.push_back("GTV: " + std::to_string(gtvs));
  for (const std::string& part : parts) {
    status.Channels += (status.Channels.empty() ? "" : ", ") + part;
  }
  const int user = counter.GetUserId();
  status.User = user == TQVSessionItem::kNoUserId ? "User: -" : "User: " + std::to_string(user);
  // A session with GTV channels but no QDM channels shows no Lost or Sync text.
  const bool gtvOnly = qdmChannels == 0 && gtvs > 0;
  if (!gtvOnly) {
    status.Lost = "Lost: " + std::to_string(qdm->Lost());
    status.Sync = "Sync: " + std::to_string(qdm->TimeIndex());
  }
  return status;
}

}  // namespace

std::vector<TSessionStatus> TAppCore::StatusTexts() const {
  std::vector<TSessionStatus> list;
  for (const auto& session : FSessions->Snapshot()) {
    if (!session) continue;
    TSessionStatus status;
    if (const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session)) {
      status = CounterStatus(*counter);
    } else {
      const int channels =
          session->DataManagement() ? session->DataManagement()->ChannelCount() : 0;
      // A sensor session without data management, or with zero channels, shows "-".
      status.Channels = channels == 0 ? "-" : "Sensor: " + std::to_string(channels);
    }
    status.Index = session->Index();
    status.Letter = session->Letter();
    status.Opened = session->DeviceOpened();
    list.push_back(std::move(status));
  }
  return list;
}

// ----- sessions -----

void TAppCore::UpdateSessionList() {
  FSampler->UpdateSessionList(SamplerInfos());
  FNotifications->UpdateSessionList(NotifySessions());
  // The report thread rechecks its serial connections whenever the session list changes.
  if (FReportThread) FReportThread->CheckSerialConnections();
}

void TAppCore::UpdateSession(int index) {
  FMessages->Recolor(index);
  FUi.SessionUpdated(index);
}

void TAppCore::UpdateOptions(int what) {
  // The flags that the sessions read through FEnv change before the sessions are told.
  FLogTimeZoneSystem.store(FSettings->LogTimeZoneSystem());
  FLogTimeSourceQDM.store(FSettings->LogTimeSourceQDM());
  for (const auto& session : FSessions->Snapshot()) {
    if (session) session->UpdateOptions(what);
  }
  TLogOptions options = LogOptionsFromSettings(*FSettings);
  // The command-line log root keeps taking precedence over the stored one.
  if (!FOptions.LogRootOverride.empty()) options.LogRootFolder = FOptions.LogRootOverride;
  FSampler->UpdateOptions(what, options);
  FUi.OptionsChanged(what);
}

// The thread is out of the session and will not see it again; only then is it closed and its
// queued items dropped. It is freed here, on the main thread, when the last owner lets go.
void TAppCore::DropSession(int index, const std::shared_ptr<TSessionItem>& session) {
  // The order matters: the report thread lets go of the session, then the device closes, then
  // queued items of the session and of every copy are dropped, and finally the sampler closes its
  // files.
  if (FReportThread) FReportThread->RemoveSession(session);
  session->CloseDevice(true);
  FSyncList.PurgeSender(session.get());
  while (auto copy = FSessions->Copy(index)) {
    FSyncList.PurgeSender(copy.get());
    FSessions->RemoveCopy(copy);
  }
  FSampler->CloseFilesSession(index, false);
}

namespace {

// The connection dialog of a source added without windows: the choice is already made.
class TFixedChoice final : public IConnectionDialog {
 public:
  // Only a reference is kept, so the choice must outlive the dialog; AddSource keeps both on its
  // stack.
  explicit TFixedChoice(const TConnectionChoice& choice) : FChoice(choice) {}
  bool Execute(TConnectionChoice& choice) override {
    choice = FChoice;
    return true;
  }

 private:
  const TConnectionChoice& FChoice;
};

}  // namespace

int TAppCore::AddSource(const TConnectionChoice& choice) {
  TFixedChoice dialog(choice);
  std::string error;
  const auto session = FSessions->NewSession(*FSettings, FMainLogId, SourceLogOn(),
                                             FSettings->DebugRootFolder(), this, dialog, error);
  // A failed addition returns -1 and shows the error if there is one.
  if (!session) {
    if (!error.empty()) FUi.ShowError(error);
    return -1;
  }
  Info("TMainForm.AddSession " + session->ToString());
  // The new session is published to the report thread before its device opens.
  PublishSessions();
  OpenDevice(session, true);
  UpdateSessionList();
  UpdateRunningConnections();
  return session->Index();
}

void TAppCore::RemoveSource(int index) {
  const auto session = FSessions->Session(index);
  if (!session) return;
  DebugInfo(daSource, "TMainForm.RemoveSession " + session->ToString());
  DropSession(index, session);
  FSampler->RemoveSession(index);
  FSessions->Remove(index);
  PublishSessions();
  if (FReportThread) FReportThread->RemoveSession(nullptr);
  // The slot's keys are removed so that SaveSettings no longer counts the slot.
  FSettings->RemoveKeys(TSessionList::Prefix(index));
  FUi.SessionRemoved(index);
  UpdateSessionList();
  UpdateRunningConnections();
}

bool TAppCore::ChangeSource(int index, const TConnectionChoice& choice) {
  const auto old = FSessions->Session(index);
  if (!old) return false;
  Info("TMainForm.DoSessionChange old=" + old->ToString());
  DropSession(index, old);
  const std::string prefix = TSessionList::Prefix(index);
  // Only the new session type is written into the cleared slot, so CreateForSlot builds a fresh
  // session of that type.
  FSettings->RemoveKeys(prefix);
  FSettings->SetValue(prefix + "SessionType", choice.SessionType);
  auto session = FSessions->CreateForSlot(*FSettings, index, FMainLogId, SourceLogOn(),
                                          FSettings->DebugRootFolder(), this);
  // The result is stored even when null, which leaves the slot empty.
  FSessions->Put(index, session);
  if (session) session->TakeConnectionChoice(choice);
  PublishSessions();
  if (session) OpenDevice(session, false);
  if (FReportThread) FReportThread->RemoveSession(nullptr);
  UpdateSessionList();
  UpdateRunningConnections();
  if (session) Info("TMainForm.DoSessionChange new=" + session->ToString());
  Info("TMainForm.DoSessionChange[" + std::to_string(index) + "] END");
  return session != nullptr;
}

bool TAppCore::ChoiceKeepsSession(int index, const TConnectionChoice& choice) const {
  const auto session = FSessions->Session(index);
  // True only when the slot holds a session of the same type with the same open string.
  return session && session->SessionType() == choice.SessionType &&
         session->OpenString() == choice.OpenString;
}

void TAppCore::UpdateSourceInPlace(int index, const TConnectionChoice& choice) {
  const auto session = FSessions->Session(index);
  if (!session) return;
  // The rename test runs before TakeConnectionChoice overwrites the old name and open string.
  const bool renamed =
      session->FriendlyName() != choice.FriendlyName || session->OpenString() != choice.OpenString;
  session->TakeConnectionChoice(choice);
  // The sampler is told with the changed-header event so that its headers use the new text.
  if (renamed) FSampler->UpdateSession(index, false, kSamplerEventHeader, session->ToString());
  // Only a closed device is opened again, this time with dialogs.
  if (!session->DeviceOpened()) OpenDevice(session, false);
  UpdateSession(index);
  UpdateSessionList();
  UpdateRunningConnections();
}

void TAppCore::ReOpenSource(int index) {
  const auto session = FSessions->Session(index);
  if (!session) return;
  Info("TMainForm.SourceReOpen " + session->ToString());
  // USB counters are enumerated again before the device is closed and reopened.
  FOptions.EnumerateUsbCounters();
  session->CloseDevice(false);
  OpenDevice(session, false);
  UpdateSession(index);
  UpdateRunningConnections();
}

void TAppCore::UsbAttached(const std::string& deviceId, int ignoredIndex) {
  FOptions.EnumerateUsbCounters();
  for (const auto& session : FSessions->Snapshot()) {
    const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session);
    if (!counter) continue;
    // The session given as ignoredIndex is skipped.
    if (counter->Index() == ignoredIndex) {
      Info("TMainForm.UsbAttached: ignore config session");
      continue;
    }
    counter->CheckUsbAttached(deviceId);
  }
}

std::string TAppCore::MetricsAddressSetting() {
  return FSettings->GetValue("MetricsAddress", std::string());
}

bool TAppCore::LogFileActive() const {
  return FSampler && FSampler->GetLogFileActive();
}

// ----- closing -----

void TAppCore::Close() {
  if (FClosed || !FSessions) return;
  // FClosed is set first, so Close runs once and Tick stops from now on.
  FClosed = true;
  // The thread is out of every session before any of them closes.
  if (FReportThread) FReportThread->Terminate();
  FReportThread.reset();
  for (const auto& session : FSessions->Snapshot()) {
    if (session) session->CloseDevice(true);
  }
  FDisplayTimer = false;
  // Settings are saved after the devices close and before the sampler's files close.
  SaveSettings(true);
  for (const auto& session : FSessions->Snapshot()) {
    if (session) FSampler->CloseFilesSession(session->Index(), false);
  }
  // The mail sender stops last, after any final messages.
  if (FMailSender) FMailSender->Stop();
}

void TAppCore::SaveSettings(bool closing) {
  if (FAppCanceled) {
    Info("TMainForm.SaveSettings AppCanceled NICHT speichern");
    RemoveCreatedEmptyFiles();
    return;
  }
  // A program that never finished its start (a refused source layer) has shown nothing of the
  // stored windows and sessions; saving would write that nothing over them.
  if (!FAllInitialized) {
    Info("TMainForm.SaveSettings start not finished NICHT speichern");
    RemoveCreatedEmptyFiles();
    return;
  }
  // A quick run has nothing of its own to keep.
  if (!FOptions.QuickSources.empty()) return;
  for (const auto& session : FSessions->Snapshot()) {
    if (!session) continue;
    const std::string prefix = TSessionList::Prefix(session->Index());
    // A session's keys are removed before it writes its own, so keys it no longer uses disappear.
    FSettings->RemoveKeys(prefix);
    session->SaveSettings(*FSettings, prefix);
  }
  // Slots keep their numbers, so the count covers the highest one; empty slots are skipped
  // when read. A stored type without a class keeps its keys and its slot.
  int highest = -1;
  for (int i = 0; i < TSessionList::kMaxSessions; ++i) {
    if (FSettings->TestKeys(TSessionList::Prefix(i))) highest = i;
  }
  // Example: keys in slots 0 and 2 give SessionCount 3, and no keys give -1, which LosGehts reads
  // as a first start.
  FSettings->SetValue("SessionCount", highest + 1 > 0 ? highest + 1 : -1);
  FUi.SaveWindows(*FSettings, closing);
  FSampler->SaveSettings(*FSettings);
  FNotifications->SaveSettings(*FSettings);
  // Renumbering happens only at close and only when the options ask for it, before the settings
  // file is written.
  if (closing && FOptions.RenumberOnClose) RenumberStoredSessions();
  FSettings->SaveSettings();
  FDebugConf->SaveSettings();
}

// Sessions removed during the run leave gaps; the stored keys close them.
void TAppCore::RenumberStoredSessions() {
  std::vector<int> used;
  for (int i = 0; i < TSessionList::kMaxSessions; ++i) {
    // Example: slots 0, 2 and 5 in use lead to SessionCount 3 after renumbering.
    if (FSettings->TestKeys(TSessionList::Prefix(i))) used.push_back(i);
  }
  const TSessionNumbers numbers = ClosingSessionNumbers(used);
  // An empty result leaves the keys and the count as they are.
  if (numbers.empty()) return;
  Info("TMainForm.SaveSettings renumber " + std::to_string(numbers.size()) + " sessions");
  RenumberSessionsInSettings(*FSettings, numbers, FMainLogId);
  RenumberSourceKeys(*FDebugConf, numbers);
  FSettings->SetValue("SessionCount", static_cast<int>(used.size()));
}

// Loading a missing settings file creates it empty; a start that was cancelled leaves nothing
// behind.
void TAppCore::RemoveCreatedEmptyFiles() const {
  for (const std::string& file : FCreatedFiles) {
    std::error_code ignored;
    // On error, file_size returns the largest value, not 0, so only files that really are empty
    // are removed.
    if (std::filesystem::file_size(file, ignored) == 0) std::filesystem::remove(file, ignored);
  }
}

// ----- ISessionHost -----

void TAppCore::OnMsg(int id, int code, int subCode, const std::string& text, TMsgType type,
                     bool viaThread) {
  // Messages that arrive before the message list exists are dropped.
  if (FMessages) FMessages->Add(id, code, subCode, text, type, viaThread);
}

void TAppCore::OnUpdate(int, bool) {
  // Only a flag is set here; the sessions are updated in the next TickSync on the display tick.
  FSessionUpdatePending.store(true);
}

void TAppCore::OnLocalServerRunning(int, bool) {
  FSessionUpdatePending.store(true);
}

}  // namespace zyn
