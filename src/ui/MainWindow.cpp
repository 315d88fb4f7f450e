/*
 * Builds and runs the program's main window: it owns the application controller (TAppCore), the
 * MDI area with its child windows, the status bar, the menus and a repeating display timer, and it
 * serves as the controller's IAppUi. The constructor wires services and menus, Create loads the
 * controller and settings, and LosGehts starts the sessions, menus, sleep inhibitor and metrics
 * endpoint; these must run in that order. Each timer tick drives the controller's Tick, which
 * calls back into the sync, display, message and status-bar methods here. Removing or replacing a
 * session is only recorded when asked and carried out later by FinishPostponed, outside menu
 * handlers and nested dialogs. Closing stops the timer and the metrics endpoint before the
 * controller closes.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <utility>

#include "app/ChannelSettingsApply.h"
#include "app/LogMenuFileName.h"
#include "app/MetricsService.h"
#include "app/SourceCommands.h"
#include "app/ZYN_Sessions.h"
#include "base/DebugConf.h"
#include "base/LogUnit.h"
#include "base/Text.h"
#include "base/ZYNSettings.h"
#include "logging/LogOptions.h"
#include "logging/ZYN_MultiSampler.h"
#include "platform/LabJackLibrary.h"
#include "ui/ConnectionSettings.h"
#include "ui/GraphScale.h"
#include "ui/GtvChild.h"
#include "ui/MainDialogs.h"
#include "ui/MainStatusBar.h"
#include "ui/MessageChild.h"
#include "ui/SessionIcon.h"
#include "ui/SignalBridge.h"
#include "ui/SleepInhibitor.h"
#include "ui/SourceMenus.h"
#include "ui/TextChild.h"
#include "ui/ToolCommands.h"
#include "ui/UiFeedback.h"
#include "ui/ValueTableChild.h"
#include "ui/ViewCommands.h"
#include "ui/ViewKinds.h"
#include "ui/ZynLogo.h"

namespace zyn {

namespace {

// Prefix of the settings keys that hold the main window's bounds, e.g. "Main_Left" and
// "Main_Width".
constexpr std::string_view kMainPrefix = "Main_";
constexpr std::string_view kCaption = "QV  ZYN";
// Child slot 0 is reserved for the message window; other windows take indices from FreeIndex.
constexpr int kMessageWindowIndex = 0;
// The program's error of an unusable metrics setting.
constexpr int kErrorMetrics = 61;

// The first start of the demo needs no dialog: it opens the simulated counter.
class TDemoConnection final : public IConnectionDialog {
 public:
  // Fills the choice without asking the user and always accepts, so the caller goes on to add the
  // source.
  bool Execute(TConnectionChoice& choice) override {
    choice.OpenString = "DemoData";
    choice.SessionType = 0;
    return true;
  }
};

}  // namespace

// Uses the caller's feedback object when one is given; otherwise it creates and owns a Qt one, and
// FFeedback always points at whichever is in use.
TMainForm::TMainForm(TMainFormOptions options) : FOptions(std::move(options)) {
  if (FOptions.Feedback == nullptr) {
    FOwnFeedback = std::make_unique<TQtUiFeedback>();
    FFeedback = FOwnFeedback.get();
  } else {
    FFeedback = FOptions.Feedback;
  }
  // An empty application name falls back to "zyn-app"; renumbering on close is forced on whatever
  // the options asked for.
  FOptions.Core.AppName = FOptions.Core.AppName.empty() ? "zyn-app" : FOptions.Core.AppName;
  FOptions.Core.RenumberOnClose = true;
  FCore = std::make_unique<TAppCore>(FOptions.Core, static_cast<IAppUi&>(*this));
  // Must follow the creation of FCore, because the lent lambdas and TheClock read the controller.
  LendChildServices();
  setWindowTitle(QString::fromStdString(std::string(kCaption) + "  Version " +
                                        std::string(kVersionText) + " - " +
                                        std::string(kVersionDate)));
  FMdiArea = new QMdiArea(this);
  setCentralWidget(FMdiArea);
  FChildren = std::make_unique<TChildWindows>(FMdiArea);
  RegisterViewKinds(FChildKinds);
  // The view commands reach the form only through these callbacks: session snapshot, expert mode,
  // window creation (never marked as from settings) and caption renumbering.
  FViewCommands = std::make_unique<TViewCommands>(TViewCommands::THost{
      this, FFeedback, [this] { return FCore->Sessions().Snapshot(); },
      [this] { return FCore->ExpertMode(); },
      [this](int viewType, const std::shared_ptr<TSessionItem>& session, int preset) {
        return CreateChild(viewType, session, preset, false);
      },
      [this] { FChildren->NumberCaptions(); }});
  FStatusBar = new TMainStatusBar(this);
  setStatusBar(FStatusBar);
  // The timer is only configured here; it runs once SetDisplayTimer(true) or WakeDisplayTimer
  // starts it.
  FDisplayTimer = new QTimer(this);
  FDisplayTimer->setInterval(kTickMs);
  connect(FDisplayTimer, &QTimer::timeout, this, &TMainForm::DisplayTimerTimer);
  BuildMenus();
  if (FOptions.HandleSignals) {
    FSignals = std::make_unique<TSignalBridge>();
    // A termination signal takes the same path as the user closing the window, with FShutDown set
    // so no question is asked.
    connect(FSignals.get(), &TSignalBridge::TerminationRequested, this, [this](int number) {
      Info("TMainForm: signal " + std::to_string(number) + " -> close");
      ShutDown();
    });
  }
  // Ending the desktop session marks the form as shutting down, so the close that follows skips
  // the "Logging is active" question.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    Info("TMainForm.QueryEndSession");
    FShutDown = true;
  });
}

TMainForm::~TMainForm() {
  // Stopped first so no tick touches windows or the controller while they are torn down.
  FDisplayTimer->stop();
  // The windows go before the controller whose sessions and lists they show.
  FChildren->CloseAll();
  FSourceMenus.reset();
  FDialogs.reset();
  FMetrics.reset();
  FCore.reset();
}

// Fills the shared service block handed to every child window; the lambdas read the controller's
// settings at call time, so later changes to separators or folders reach the windows.
void TMainForm::LendChildServices() {
  FChildServices.Feedback = FFeedback;
  FChildServices.TheClock = FCore->TheClock();
  FChildServices.LogRootFolder = [this] { return FCore->Settings().LogRootFolder(); };
  FChildServices.WindowFormat = [this] { return FCore->Settings().FormatSettingsWin(); };
  FChildServices.LogFormat = [this] { return FCore->Settings().FormatSettingsLog(); };
  FChildServices.ExpertMode = [this] { return FCore->ExpertMode(); };
  FChildServices.ChangeSettings = [this](TMDIChild& child) { ChangeWindowSettings(child); };
}

void TMainForm::ChangeWindowSettings(TMDIChild& child) {
  FViewCommands->ChangeWindowSettings(child);
}

// Null when no subwindow is active or the active one does not hold a TMDIChild.
TMDIChild* TMainForm::ActiveChild() const {
  QMdiSubWindow* sub = FMdiArea->activeSubWindow();
  return sub != nullptr ? qobject_cast<TMDIChild*>(sub->widget()) : nullptr;
}

// All of the form's trace lines go to the main debug area.
void TMainForm::Info(const std::string& text) const {
  DebugInfo(daMain, text);
}

// ----- creation and start-up -----

bool TMainForm::Create() {
  // A non-empty string from the controller is an error text; it is shown and the caller must not
  // go on to LosGehts.
  const std::string error = FCore->Create();
  if (!error.empty()) {
    FFeedback->ShowError(this, "ZYN", error);
    return false;
  }
  // Bounds come from the settings the controller has just loaded.
  RestoreBounds(FCore->Settings());
  // Dialogs are built only after the controller exists; the form refreshes the logging menu and
  // reacts to applied channel settings through the two callbacks.
  FDialogs = std::make_unique<TMainDialogs>(TMainDialogs::THost{
      this, FFeedback, FCore.get(), [this] { RebuildLoggingMenu(); },
      [this](const TChannelSettingsOutcome& outcome) { ChannelSettingsApplied(outcome); }});
  return true;
}

bool TMainForm::LosGehts() {
  // FStarted is set even when starting fails, so later close handling treats the program as
  // started.
  const bool started = FCore->LosGehts();
  FStarted = true;
  if (!started) {
    // FClosing is set before close() so the close event sees a program already on its way out.
    FClosing = true;
    close();
    return false;
  }
  // Each session that exists after start gets its source menus; empty slots in the snapshot are
  // skipped.
  for (const auto& session : FCore->Sessions().Snapshot()) {
    if (session) AddSessionMenus(*session);
  }
  RebuildLoggingMenu();
  UpdateFDIAction();
  FSleepInhibitor =
      std::make_unique<TSleepInhibitor>([this](const std::string& text) { Info(text); });
  StartMetrics();
  return true;
}

// The lab's monitoring scrapes the program when the setting names an address; an address that
// cannot be served is shown, and the program runs on without the endpoint.
void TMainForm::StartMetrics() {
  // An empty setting leaves the endpoint off and FMetrics null.
  const std::string setting = FCore->MetricsAddressSetting();
  if (setting.empty()) return;
  const auto address = ParseMetricsAddress(setting);
  if (!address) {
    FCore->Messages().AddError(TAppCore::kProgramSource, kErrorMetrics, 0,
                               "Invalid MetricsAddress=" + setting + ": ADDRESS:PORT expected");
    return;
  }
  // On a start failure the service is dropped again, so FMetrics is non-null only while the
  // endpoint is running.
  FMetrics = std::make_unique<TMetricsService>(*FCore, *address);
  const std::string error = FMetrics->Start();
  if (!error.empty()) {
    FCore->Messages().AddError(TAppCore::kProgramSource, kErrorMetrics, 0,
                               "Metrics endpoint: " + error);
    FMetrics.reset();
    return;
  }
  FMetrics->SetReportThread(FCore->ReportThread());
  // Messages logged before the endpoint existed are counted once here; the hook below counts only
  // later ones, so nothing is counted twice.
  for (const TMessageItem& item : FCore->Messages().Items()) FMetrics->CountMessage(item.MsgType);
  FCore->Messages().SetOnAdded([this](const TMessageItem& item) {
    // Checked on every call because FMetrics can be reset while the hook stays installed.
    if (FMetrics) FMetrics->CountMessage(item.MsgType);
  });
  Info("TMainForm.StartMetrics " + FMetrics->Url());
}

// Picks the dialog in this order: one injected through the options, the silent demo dialog, then a
// lazily built settings form.
IConnectionDialog& TMainForm::ConnectionDialog() {
  if (FOptions.ConnectionDialog != nullptr) return *FOptions.ConnectionDialog;
  // The demo dialog is used only before start and only while the settings have no "SessionCount"
  // key (read as -1), i.e. on the very first run.
  if (FOptions.Demo && !FStarted && FCore->Settings().GetValue("SessionCount", -1) == -1) {
    static TDemoConnection demo;
    return demo;
  }
  // Built once and reused; the expert mode and settings pointer are taken when it is built.
  if (!FOwnConnectionDialog) {
    TConnectionEnvironment env;
    env.Enumerate = EnumerateMultiDevices;
    std::string missing;
    // The LabJack lister is built even when the library is missing; the missing part is only
    // logged.
    env.LabJack = MakeLabJackLister(TLabJackLibrary::Shared(missing));
    if (!missing.empty()) Info("TMainForm.ConnectionDialog: " + missing);
    env.Settings = &FCore->Settings();
    env.ExpertMode = FCore->ExpertMode();
    FOwnConnectionDialog = std::make_unique<TConnectionSettingsForm>(this, *FFeedback, env);
  }
  return *FOwnConnectionDialog;
}

void TMainForm::ShowError(const std::string& text) {
  FFeedback->ShowError(this, "ZYN", text);
}

bool TMainForm::AskYesNo(const std::string& text) {
  return FFeedback->AskYesNo(this, "ZYN", text);
}

void TMainForm::RestoreBounds(TAppSettings& settings) {
  const std::string prefix(kMainPrefix);
  // Missing keys keep the current position and default to 1200 x 800.
  QRect bounds(settings.GetValue(prefix + "Left", x()), settings.GetValue(prefix + "Top", y()),
               settings.GetValue(prefix + "Width", 1200),
               settings.GetValue(prefix + "Height", 800));
  // A position on no screen (a monitor that is gone) moves to the primary screen.
  if (QGuiApplication::screenAt(bounds.center()) == nullptr) {
    // With no primary screen either, the bounds are applied unchanged.
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
      bounds.moveTopLeft(primary->availableGeometry().topLeft());
    }
  }
  setGeometry(bounds);
}

void TMainForm::SaveBounds(TAppSettings& settings) const {
  const std::string prefix(kMainPrefix);
  // When maximized, the normal geometry is saved so the next start restores the unmaximized size
  // and position.
  const QRect bounds = isMaximized() ? normalGeometry() : geometry();
  // Marks the stored bounds as user values rather than defaults.
  settings.SetValue(prefix + "DefaultSettings", false);
  settings.SetValue(prefix + "Left", bounds.left());
  settings.SetValue(prefix + "Top", bounds.top());
  settings.SetValue(prefix + "Width", bounds.width());
  settings.SetValue(prefix + "Height", bounds.height());
}

// ----- windows -----

TMessageChild* TMainForm::MessageWindow() const {
  // Null when slot 0 is empty or holds something other than a message window.
  return qobject_cast<TMessageChild*>(FChildren->At(kMessageWindowIndex));
}

void TMainForm::CreateMessageWindow() {
  // At most one message window exists; a second call does nothing.
  if (MessageWindow() != nullptr) return;
  auto* child = new TMessageChild(
      FMdiArea, kMessageWindowIndex, FCore->Messages(), *FFeedback,
      [this](int tag) { ChildDestroyed(tag); },
      [this] { return FCore->Settings().LogRootFolder(); });
  FChildren->Add(kMessageWindowIndex, TChildKindRegistry::kMessage, child, false);
  // Saved window settings are read only when some key with the "ViewMessage_" prefix exists;
  // otherwise the window keeps its own defaults.
  if (FCore->Settings().TestKeys("ViewMessage_")) {
    child->ReadSettings(FCore->Settings(), "ViewMessage_");
  }
}

TMDIChild* TMainForm::CreateChild(int viewType, const std::shared_ptr<TSessionItem>& session,
                                  int preset, bool fromSettings) {
  // A kind that is not registered (for example one not built yet) is skipped with a trace line
  // rather than an error.
  if (!FChildKinds.Registered(viewType)) {
    Info("TMainForm.CreateChild: no window of kind " + std::to_string(viewType) + " -> skip");
    return nullptr;
  }
  // The free index becomes the child's tag, the end of its object name and its key in the window
  // list.
  const int index = FChildren->FreeIndex();
  TChildCreateArgs args{FMdiArea, index,          session, [this](int tag) { ChildDestroyed(tag); },
                        preset,   &FChildServices};
  TMDIChild* child = FChildKinds.Create(viewType, args);
  if (child == nullptr) return nullptr;
  // E.g. a kind at free index 3 gets the kind's name followed by "3".
  child->setObjectName(
      QString::fromStdString(TChildKindRegistry::KindName(viewType) + std::to_string(index)));
  // fromSettings tells the window list whether this window was restored from saved settings.
  FChildren->Add(index, viewType, child, fromSettings);
  return child;
}

void TMainForm::ChildDestroyed(int index) {
  FChildren->Destroyed(index);
}

void TMainForm::CreateWindows(TAppSettings& settings, bool firstStart) {
  // ChildCount is -1 when no window layout was ever saved.
  const int childCount = settings.GetValue("ChildCount", -1);
  // The message window is made on a first start, or when a saved layout contains it; otherwise it
  // appears later through UpdateMessages(true).
  if (childCount == -1 || settings.TestKeys("ViewMessage_")) CreateMessageWindow();
  std::shared_ptr<TSessionItem> first;
  // The first non-empty session slot gets the default windows.
  for (const auto& session : FCore->Sessions().Snapshot()) {
    if (session) {
      first = session;
      break;
    }
  }
  // A first start with no session at all falls through to RestoreWindows, which then finds nothing
  // to restore.
  if (firstStart && first) {
    if (FOptions.Demo) {
      CreateDemoWindows(first);
    } else {
      CreateDefaultWindows(first);
    }
  } else {
    RestoreWindows(settings);
  }
  FMdiArea->tileSubWindows();
  FChildren->NumberCaptions();
}

void TMainForm::CreateDefaultWindows(const std::shared_ptr<TSessionItem>& first) {
  // Sessions of a non-zero type get a graphic and a sensor text window with preset 0, and none of
  // the counter windows.
  if (first->SessionType() != 0) {
    CreateChild(TChildKindRegistry::kGraphic, first, 0, false);
    CreateChild(TChildKindRegistry::kTextSensor, first, 0, false);
    return;
  }
  CreateChild(TChildKindRegistry::kGraphic, first, gmFreqAbs, false);
  CreateChild(TChildKindRegistry::kGraphic, first, gmGTVdiff, false);
  CreateTableWindow(TChildKindRegistry::kText, first, TTextChild::GetStdColumnFreqAbs());
  CreateTableWindow(TChildKindRegistry::kGtv, first, TGtvChild::GetStdColumnGTV());
  // The debug window is offered only in expert mode.
  if (FCore->ExpertMode()) CreateChild(TChildKindRegistry::kDebug, first, 0, false);
}

void TMainForm::CreateDemoWindows(const std::shared_ptr<TSessionItem>& first) {
  CreateChild(TChildKindRegistry::kGraphic, first, gmFreqAbs, false);
  CreateChild(TChildKindRegistry::kAllanGraphic, first, amFreq, false);
  CreateTableWindow(TChildKindRegistry::kText, first, TTextChild::GetStdColumnFreqAbs());
}

void TMainForm::CreateTableWindow(int viewType, const std::shared_ptr<TSessionItem>& session,
                                  const TTextColumnEnabled& columns) {
  // The cast yields null when creation failed or the kind is not a table window, and then no
  // columns are set.
  if (auto* table = dynamic_cast<TValueTableChild*>(CreateChild(viewType, session, 0, false))) {
    table->SetColumnEnabled(columns);
  }
}

void TMainForm::RestoreWindows(TAppSettings& settings) {
  // Saved windows are numbered from 1 to ChildCount with keys such as "View_2_Id" and
  // "View_2_Session"; a count of -1 restores nothing.
  const int childCount = settings.GetValue("ChildCount", -1);
  const int storeVersion = settings.VersionFormat();
  for (int n = 1; n <= childCount; ++n) {
    const std::string prefix = "View_" + std::to_string(n) + "_";
    // Stored kind ids are translated for the store's format version before use.
    const int viewType =
        TChildKindRegistry::CurrentViewId(settings.GetValue(prefix + "Id", 0), storeVersion);
    // Kind 0 means an empty or unknown entry; the message window is made separately by
    // CreateWindows.
    if (viewType == 0 || viewType == TChildKindRegistry::kMessage) continue;
    if (viewType == TChildKindRegistry::kDebug && !FCore->ExpertMode()) continue;
    auto session = FCore->Sessions().Session(settings.GetValue(prefix + "Session", -1));
    // A window that showed a session copy is bound to a copy of that session, not the live one.
    if (settings.GetValue(prefix + "SessionCopy", false) && session) {
      session = FCore->Sessions().Copy(session->Index());
    }
    // Windows whose session no longer exists are dropped silently.
    if (!session) continue;
    TMDIChild* child = CreateChild(viewType, session, 0, true);
    if (child == nullptr) continue;
    // The second session is optional; -1 or an index with no session leaves the window with one.
    const int second = settings.GetValue(prefix + "SecondSession", -1);
    if (second >= 0) {
      auto secondSession = FCore->Sessions().Session(second);
      if (secondSession && settings.GetValue(prefix + "SecondSessionCopy", false)) {
        secondSession = FCore->Sessions().Copy(second);
      }
      if (secondSession) child->SetSecondSession(secondSession);
    }
    // Window-specific settings are read last, after the sessions are attached.
    child->ReadSettings(settings, prefix);
  }
}

void TMainForm::CloseWindowsOf(const TSessionItem& session) {
  for (TMDIChild* view : FChildren->ShowingSession(session)) {
    Info("TMainForm.RemoveSession: Close MDIChild " + view->BaseCaption());
    FChildren->Close(view);
  }
}

// ----- display tick -----

void TMainForm::DisplayTimerTimer() {
  // A tick arriving while another is still running is skipped and logged, not queued.
  if (FLockDisplayTimer >= 1) {
    Info("TMainForm.DisplayTimerTimer locked " + std::to_string(FLockDisplayTimer));
    return;
  }
  // Boxes and dialogs run nested event loops; the tick must not run inside itself.
  ++FLockDisplayTimer;
  // Exceptions are caught so the lock count is always brought back down; otherwise every later
  // tick would be skipped.
  try {
    FCore->Tick();
    if (FMetrics) FMetrics->CountReports();
    // Device changes reported by HandleSync are applied at most once per tick, however many
    // arrived.
    if (FDevicesUpdateNeeded) {
      FDevicesUpdateNeeded = false;
      UpdateDevicesMenu();
    }
  } catch (const std::exception& error) {
    DebugError("TMainForm.DisplayTimerTimer failed", error);
  }
  --FLockDisplayTimer;
}

bool TMainForm::DisplayTimerActive() const {
  return FDisplayTimer->isActive();
}

void TMainForm::SetDisplayTimer(bool running) {
  // Asking for the state the timer is already in does nothing.
  if (running == FDisplayTimer->isActive()) return;
  if (!running) {
    FDisplayTimer->stop();
    return;
  }
  WakeDisplayTimer();
}

// The timer is started from the GUI thread's event loop, whoever asked for it.
void TMainForm::WakeDisplayTimer() {
  QMetaObject::invokeMethod(FDisplayTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void TMainForm::FinishPostponed() {
  // Each request is cleared before it is carried out, so a new request made during the work is
  // kept for the next call rather than lost. A pending removal runs before a pending change.
  if (FRemoveSession) {
    const int index = *FRemoveSession;
    FRemoveSession.reset();
    Info("TMainForm.DisplayTimerTimer SourceRemove nachholen");
    DoSessionRemove(index);
  }
  if (FChangeSession) {
    // The pair is moved out before reset, since reset destroys the stored choice.
    auto change = std::move(*FChangeSession);
    FChangeSession.reset();
    Info("TMainForm.DisplayTimerTimer SourceChange nachholen");
    DoSessionChange(change.first, change.second);
  }
}

namespace {

using TWindowOperation = void (*)(TMDIChild&, int base, const TMainSyncData&);

// One row of the sync table: the sync kind it handles and the window operation to run for it.
struct TSyncWindowRule {
  int What;
  TWindowOperation Operation;
};

// The window half of the sync items: what each kind does to the windows of its session.
constexpr TSyncWindowRule kSyncWindowRules[] = {
    {skDataReset, [](TMDIChild& w, int b, const TMainSyncData&) { w.DataReset(b, false); }},
    {skDataResetGTV, [](TMDIChild& w, int b, const TMainSyncData&) { w.DataReset(b, true); }},
    {skChannelCount,
     [](TMDIChild& w, int b, const TMainSyncData&) { w.ChannelCountChanged(b, false); }},
    {skGTVChannels,
     [](TMDIChild& w, int b, const TMainSyncData&) { w.ChannelCountChanged(b, true); }},
    {skFDICards, [](TMDIChild& w, int b, const TMainSyncData&) { w.FDICardsChanged(b); }},
    {skRateIndex,
     [](TMDIChild& w, int b, const TMainSyncData& item) { w.RateChanged(b, item.aInt); }},
    {skMode, [](TMDIChild& w, int b, const TMainSyncData& item) { w.ModeChanged(b, item.Code); }},
    {skPhaseDiffReset, [](TMDIChild& w, int b, const TMainSyncData&) { w.PhaseDiffReset(b); }},
    {skGTVCalibration,
     [](TMDIChild& w, int b, const TMainSyncData&) { w.GTVCalibrationChanged(b); }},
    {skWBRData, [](TMDIChild& w, int b, const TMainSyncData&) { w.WBRDataChanged(b); }},
};

}  // namespace

// Reacts to one sync item from the controller: device changes, then window operations from the
// table, then menu updates for the sender's session.
void TMainForm::HandleSync(const TMainSyncData& item, const std::shared_ptr<TSessionItem>& sender) {
  if (item.What == skDevices) {
    // Device changes need no sender; the devices menu is rebuilt on the next tick, and the tools
    // dialogs are told now.
    FDevicesUpdateNeeded = true;
    if (FDialogs) FDialogs->Tools().DevicesChanged();
    return;
  }
  // Every other kind needs a sender; without one the item is ignored.
  if (!sender) return;
  for (const TSyncWindowRule& rule : kSyncWindowRules) {
    if (rule.What != item.What) continue;
    for (TMDIChild* view : FChildren->ShowingSession(*sender)) {
      // Each window gets the base at which the sender sits in it, since one window can show two
      // sessions.
      rule.Operation(*view, view->BaseOf(*sender), item);
    }
  }
  // Menu updates work on a fresh snapshot of the session's facts.
  const TSourceFacts facts = FactsOf(*sender);
  switch (item.What) {
    case skQDMOnly:
      FSourceMenus->MenuUpdateQDMSession(facts);
      break;
    case skGTVOnly:
      FSourceMenus->MenuUpdateGTVSession(facts);
      break;
    case skPeer:
      // A peer value of 0 turns the session's menus back to plain counter ones, disables its
      // heartbeat entry and closes its debug windows.
      if (item.aInt == 0) {
        FSourceMenus->MenuUpdateCFSession(facts);
        if (QAction* heartbeats =
                FSourceMenus->GetSourceAction("ActionViewDebug", sender->Index())) {
          heartbeats->setEnabled(false);
        }
        for (TMDIChild* view : FChildren->ShowingSession(*sender)) {
          if (view->ViewId() == TChildKindRegistry::kDebug) FChildren->Close(view);
        }
      }
      break;
    case skReSync:
      if (QAction* sync = FSourceMenus->GetSourceAction("ActionSyncEnable", sender->Index())) {
        sync->setChecked(false);
      }
      break;
    // skFDICards also has a window rule above; here it only re-evaluates the digital-inputs menu
    // entry.
    case skFDICards:
      UpdateFDIAction();
      break;
    default:
      break;
  }
}

void TMainForm::UpdateDisplays() {
  for (TMDIChild* view : FChildren->Views()) view->UpdateDisplay();
}

// With createWindow false, nothing happens until a message window exists.
void TMainForm::UpdateMessages(bool createWindow) {
  if (createWindow) CreateMessageWindow();
  TMessageChild* messages = MessageWindow();
  if (messages == nullptr) return;
  // A true result brings the message window to the front, restored from minimized or maximized,
  // and activates it.
  if (messages->UpdateMessages()) {
    if (QMdiSubWindow* sub = FChildren->SubWindowOf(messages)) {
      sub->showNormal();
      FMdiArea->setActiveSubWindow(sub);
    }
  }
}

void TMainForm::UpdateInfoWindows() {}

std::vector<TColor> TMainForm::SlotColors() const {
  // One colour per session slot, indexed by session index; slots with no session keep 0.
  std::vector<TColor> colors(TSessionList::kMaxSessions, 0);
  for (const auto& session : FCore->Sessions().Snapshot()) {
    if (session) colors[static_cast<std::size_t>(session->Index())] = session->Color();
  }
  return colors;
}

void TMainForm::UpdateStatusBar(const std::vector<TSessionStatus>& status) {
  FStatusBar->ShowSessions(status, SlotColors());
  // The high-resolution panel is refreshed on each status update, from the current WBR settings.
  FStatusBar->ShowHighRes(HighResolutionList());
}

// "A:3 / C:1": the counters with high-resolution channels and how many they have.
std::string TMainForm::HighResolutionList() const {
  // Only counter sessions are counted; a counter with no enabled channel is left out, and an empty
  // string means none has any.
  std::string list;
  for (const auto& session : FCore->Sessions().Snapshot()) {
    const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session);
    if (!counter) continue;
    int channels = 0;
    // Channels are numbered from 1 to kChannelCount.
    for (int k = 1; k <= TWBRSettings::kChannelCount; ++k) {
      if (counter->GetWBRSetting(k).enabled) ++channels;
    }
    if (channels == 0) continue;
    if (!list.empty()) list += " / ";
    // E.g. counter A with 3 enabled channels and counter C with 1 give "A:3 / C:1".
    list += std::string(1, counter->Letter()) + ":" + std::to_string(channels);
  }
  return list;
}

void TMainForm::ShowException(const std::string& text) {
  FFeedback->ShowError(this, "ZYN", text);
}

// ----- sessions -----

TSourceFacts TMainForm::FactsOf(const TSessionItem& session) const {
  // Collects everything the source menus need about one session, so the menu code never touches
  // the session itself.
  TSourceFacts facts;
  facts.Index = session.Index();
  facts.SessionType = session.SessionType();
  facts.Letter = session.Letter();
  facts.FriendlyName = session.FriendlyName();
  facts.Color = session.Color();
  const TRangeInterval range = session.RangeInterval();
  facts.LowestInterval = range.minI;
  facts.HighestInterval = range.maxI;
  facts.LocalServerRunning = session.LocalTcpServerRunning();
  // Non-counter sessions keep the default values for the three counter flags.
  if (const auto* counter = dynamic_cast<const TQVSessionItem*>(&session)) {
    const int qdm = counter->QDM_DM()->ChannelCount();
    const int gtv = counter->GTV_DM()->ChannelCount();
    // E.g. 0 QDM channels and 4 GTV channels give GTVOnly; 4 QDM and 0 GTV give QDMOnly only when
    // the serial number is valid too.
    facts.GTVOnly = qdm == 0 && gtv > 0;
    facts.QDMOnly = qdm > 0 && gtv == 0 && counter->SerialNumberOk();
    facts.EspPeer = counter->IsESP();
  }
  return facts;
}

void TMainForm::AddSessionMenus(const TSessionItem& session) {
  FSourceMenus->MenuAddNewSession(FactsOf(session));
  // The device configuration dialog is not part of this build.
  if (QAction* config = FSourceMenus->GetSourceAction("SourceConfig", session.Index())) {
    config->setEnabled(false);
  }
  // The sensor alarm entry exists only for sessions of a non-zero type and is enabled only when
  // the dialogs report sensor warnings for it.
  if (session.SessionType() > 0) {
    FSourceMenus->GetSourceAction("SourceSensorAlarm", session.Index())
        ->setEnabled(TMainDialogs::HasSensorWarnings(session));
  }
}

void TMainForm::SessionUpdated(int index) {
  const auto session = FCore->Sessions().Session(index);
  if (!session) return;
  // Every window showing the session is refreshed at the base the session has in that window.
  for (TMDIChild* view : FChildren->ShowingSession(*session)) {
    view->UpdateSession(view->BaseOf(*session));
  }
  // Guarded because updates can arrive before the source menus are built.
  if (FSourceMenus) FSourceMenus->MenuUpdateSourceCaption(FactsOf(*session));
  FChildren->NumberCaptions();
  if (FDialogs) FDialogs->Tools().SessionsChanged();
}

void TMainForm::SessionRemoved(int index) {
  Info("TMainForm.SessionRemoved[" + std::to_string(index) + "]");
  FSourceMenus->MenuDeleteSession(index);
  // Drops the saved info-box panels of the slot, e.g. keys starting "Info_2_Panel_" for index 2.
  FCore->Settings().RemoveKeys("Info_" + std::to_string(index) + "_Panel_");
  FStatusBar->ShowRemoved(index);
  UpdateFDIAction();
  RebuildLoggingMenu();
  if (FDialogs) FDialogs->Tools().SessionsChanged();
}

void TMainForm::OptionsChanged(int what) {
  for (TMDIChild* view : FChildren->Views()) view->UpdateOptions(what);
}

void TMainForm::SaveWindows(TAppSettings& settings, bool closing) {
  SaveBounds(settings);
  FChildren->Save(settings, closing);
}

// ----- source management -----

void TMainForm::SourceNew() {
  TConnectionChoice choice;
  // The proposed colour depends on how many sessions already exist.
  choice.Color = TSessionList::ProposedColor(FCore->Sessions().Count());
  if (!ConnectionDialog().Execute(choice)) return;
  const int index = FCore->AddSource(choice);
  // A negative index means the controller did not add the source; the menus stay as they are.
  if (index < 0) return;
  if (const auto session = FCore->Sessions().Session(index)) AddSessionMenus(*session);
  UpdateFDIAction();
}

void TMainForm::RequestSourceRemove(int index) {
  // Only recorded; FinishPostponed does the removal later, outside this menu handler. A later
  // request overwrites an earlier one not yet carried out.
  FRemoveSession = index;
  // Run here only while the timer is stopped; the queued start then makes ticks run again.
  if (!FDisplayTimer->isActive()) FCore->UpdateRunningConnections();
  WakeDisplayTimer();
}

void TMainForm::DoSessionRemove(int index) {
  const auto session = FCore->Sessions().Session(index);
  if (!session) return;
  Info("TMainForm.DoSessionRemove[" + std::to_string(index) + "]");
  // Windows of the session and of its copy close before the controller removes the source, so no
  // window is left showing a removed session.
  CloseWindowsOf(*session);
  if (const auto copy = FCore->Sessions().Copy(index)) CloseWindowsOf(*copy);
  FCore->RemoveSource(index);
  Info("TMainForm.DoSessionRemove[" + std::to_string(index) + "] END");
}

void TMainForm::RequestSourceChange(int index) {
  const auto session = FCore->Sessions().Session(index);
  if (!session) return;
  TConnectionChoice choice;
  // The dialog opens with the session's current settings; non-counter sessions get no buffer
  // clearing and keep the default calibration flag.
  choice.SessionType = session->SessionType();
  choice.OpenString = session->OpenString();
  choice.ConnectionType = session->ConnectionType();
  choice.Color = session->Color();
  choice.FriendlyName = session->FriendlyName();
  if (const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session)) {
    choice.ClearDeviceBuffer = counter->ClearBufferOnStart();
    choice.CalibrateGTVData = counter->UseDeviceCalibration();
  } else {
    choice.ClearDeviceBuffer = false;
  }
  if (!ConnectionDialog().Execute(choice)) return;
  // The lock keeps ticks out while the session is updated in place.
  ++FLockDisplayTimer;
  // Settings the controller can apply to the running session are applied at once; anything else
  // replaces the session later through FinishPostponed.
  if (FCore->ChoiceKeepsSession(index, choice)) {
    FCore->UpdateSourceInPlace(index, choice);
    FSourceMenus->MenuUpdateSourceCaption(FactsOf(*session));
  } else {
    FChangeSession = std::make_pair(index, choice);
    WakeDisplayTimer();
  }
  --FLockDisplayTimer;
}

void TMainForm::DoSessionChange(int index, const TConnectionChoice& choice) {
  const auto old = FCore->Sessions().Session(index);
  if (!old) return;
  std::vector<std::pair<TMDIChild*, int>> kept;
  // Windows of the old session are prepared and detached, not closed, and remembered with their
  // base so they can be bound to the new session.
  for (TMDIChild* view : FChildren->ShowingSession(*old)) {
    const int base = view->BaseOf(*old);
    Info("TMainForm.RemoveSession: Save MDIChild " + view->BaseCaption());
    view->PrepareSessionChange(base);
    FChildren->Detach(view);
    kept.emplace_back(view, base);
  }
  // Windows of the session copy are closed rather than kept.
  if (const auto copy = FCore->Sessions().Copy(index)) CloseWindowsOf(*copy);
  FSourceMenus->MenuDeleteSession(index);
  // The old menus go before the change and new ones are added after it, since the change can alter
  // the session's type and entries.
  FCore->ChangeSource(index, choice);
  const auto session = FCore->Sessions().Session(index);
  if (session) AddSessionMenus(*session);
  for (auto& [view, base] : kept) {
    FChildren->Reattach(view);
    // When the change leaves no session at the index, the kept windows are reattached and then
    // closed.
    if (session) {
      view->SessionChanged(base, session);
    } else {
      FChildren->Close(view);
    }
  }
  FChildren->NumberCaptions();
  UpdateFDIAction();
  RebuildLoggingMenu();
}

void TMainForm::SourceReOpen(int index) {
  FCore->ReOpenSource(index);
}

// ----- closing -----

void TMainForm::ShutDown() {
  FShutDown = true;
  close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Once the program is closing and the controller reports itself closed, the event is accepted at
  // once, so the closing steps below run only once.
  if (FClosing && FCore->Closed()) {
    event->accept();
    return;
  }
  if (FShutDown) {
    Info("TMainForm.FormCloseQuery ShutDown -> Close");
  } else if (FStarted && !FCore->AppCanceled() && FCore->LogFileActive() &&
             !FFeedback->AskYesNo(this, "ZYN", "Logging is active\r\nClose application?")) {
    event->ignore();
    return;
  }
  FClosing = true;
  // Stopped before the controller closes so no tick runs against closing sessions.
  FDisplayTimer->stop();
  // No scrape may read a closing store.
  if (FMetrics) FMetrics->Stop();
  FCore->Close();
  // The sleep inhibitor is released only after the controller has closed.
  FSleepInhibitor.reset();
  event->accept();
}

void TMainForm::SaveSettingsNow() {
  FCore->SaveSettings(false);
}

// ----- devices -----

void TMainForm::UsbAttached(const std::string& deviceId) {
  Info("TMainForm.UsbAttached: QV USB device " + deviceId);
  // -1 leaves the choice of session to the controller.
  FCore->UsbAttached(deviceId, -1);
}

void TMainForm::UsbDetached(const std::string& deviceId) {
  Info("TMainForm.UsbDetached: QV USB device " + deviceId);
}

void TMainForm::PortAttached(const std::string& portName) {
  Info("TMainForm.WMDeviceChange: device port attached " + portName);
}

void TMainForm::PortDetached(const std::string& portName) {
  Info("TMainForm.WMDeviceChange: device port detached " + portName);
}

// ----- menus -----

namespace {

enum class TMenuId { Source, Action, View, Logging, Devices, Options, Help };

// A fixed menu entry: the menu it belongs to, its object name, caption, member handler and whether
// it is shown only in expert mode.
struct TFixedAction {
  TMenuId Menu;
  const char* Name;
  const char* Caption;
  void (TMainForm::*Handler)();
  bool Expert;
};

}  // namespace

void TMainForm::BuildMenus() {
  // The seven top menus are added in menu-bar order; Source, Action, View, Logging and Devices are
  // kept for later changes.
  QMenuBar* bar = menuBar();
  FSourceMenu = bar->addMenu("&Source");
  FActionMenu = bar->addMenu("&Action");
  FViewMenu = bar->addMenu("&View");
  FLoggingMenu = bar->addMenu("&Logging");
  FDevicesMenu = bar->addMenu("&Devices");
  QMenu* options = bar->addMenu("&Options");
  QMenu* help = bar->addMenu("&Help");

  FSourceMenu->addSeparator();
  AddAction(FSourceMenu, "SourceNew", "&New Source...", [this] { SourceNew(); });

  AddAction(FViewMenu, "ViewGraphic", "New Graphic Window...",
            [this] { FViewCommands->NewGraphicWindow(); });
  AddAction(FViewMenu, "ViewText", "New Text Window...",
            [this] { FViewCommands->NewTextWindow(); });
  // Kept in FViewFDINew so UpdateFDIAction can enable it.
  FViewFDINew = AddDisabled(FViewMenu, "ViewFDINew", "New Digital Inputs Window...");
  AddAction(FViewMenu, "ViewChange", "Change Window Settings...", [this] {
    if (TMDIChild* child = ActiveChild()) ChangeWindowSettings(*child);
  });
  AddAction(FViewMenu, "ViewMessages", "&Messages", [this] {
    UpdateMessages(true);
    ShowMessageWindow();
  });
  AddAction(FViewMenu, "GraphCenter", "Center values...", [this] {
    if (TMDIChild* child = ActiveChild()) FViewCommands->CenterValues(*child);
  });
  FViewMenu->addSeparator();
  AddAction(FViewMenu, "MessageClear", "Clear Messages", [this] {
    if (TMessageChild* messages = MessageWindow()) messages->ClearMessages();
  });
  AddAction(FViewMenu, "MessageSave", "Save Messages", [this] {
    if (TMessageChild* messages = MessageWindow()) messages->SaveMessages();
  });
  FViewMenu->addSeparator();
  AddAction(FViewMenu, "WindowCascade", "&Cascade", [this] { FMdiArea->cascadeSubWindows(); });
  AddAction(FViewMenu, "WindowTile", "&Tile", [this] { FMdiArea->tileSubWindows(); });

  AddAction(FLoggingMenu, "LogNewDef", "New Log Configuration...",
            [this] { RunDialog(&TMainDialogs::NewLogDefinition); });
  AddAction(FLoggingMenu, "LogRootFolder", "Root Folder...",
            [this] { RunTool(&TToolCommands::RootFolder); });
  AddAction(FLoggingMenu, "LogTimeSettings", "Time settings...",
            [this] { RunDialog(&TMainDialogs::LogTimeSettings); });
  AddAction(FLoggingMenu, "DebugFiles", "Debug Files...", [this] {
    RunTool(&TToolCommands::DebugFiles);
    ApplyMenuLog();
  });
  // The info-box submenu is handed to the source menus, which fill it per session.
  FInfoBoxMenu = FLoggingMenu->addMenu("Show in Info Box");
  FLoggingMenu->addSeparator();

  BuildOptionsMenu(options);

  QMenu* manual = help->addMenu("User Manual");
  AddAction(manual, "ManualEnglish", "English", [this] { OpenManual("ZYN Manual.pdf"); });
  AddAction(manual, "ManualGerman", "German", [this] { OpenManual("ZYN Handbuch.pdf"); });
  AddAction(help, "HelpAbout", "&Info...", [this] { ShowAbout(); });
  // Expert entries are added only when expert mode is on while the menus are built; switching
  // later does not add or remove them.
  if (FCore->ExpertMode()) {
    AddAction(help, "HelpMemory", "Memory State", [this] { RunTool(&TToolCommands::MemoryState); });
    QMenu* intern = help->addMenu("Intern");
    AddAction(intern, "InternTest", "Test", [this] { RunTool(&TToolCommands::InternTest); });
    AddAction(intern, "InternSendCommand", "Send Command",
              [this] { RunTool(&TToolCommands::SendCommand); });
  }

  // Built last, since it needs all its root menus; the three logging callbacks let it toggle, edit
  // and remove log definitions by slot number.
  FSourceMenus = std::make_unique<TSourceMenus>(
      this, TSourceMenuRoots{FActionMenu, FSourceMenu, FInfoBoxMenu, FLoggingMenu, FDevicesMenu},
      [this](QAction* action) { TriggerSourceAction(action); },
      TLogCallbacks{[this](int n) { return LogEnable(n); },
                    [this](int n) {
                      // Editing a definition does nothing until the dialogs exist, i.e. before
                      // Create.
                      if (FDialogs) FDialogs->ChangeLogDefinition(n);
                    },
                    [this](int n) { return LogRemove(n); }},
      FCore->ExpertMode());
  // The menu log follows the debug configuration at build time and again after the debug files
  // tool runs.
  ApplyMenuLog();
}

// The menus dump themselves after each rebuild while the debug configuration asks for it.
void TMainForm::ApplyMenuLog() {
  if (DebugIsOn(daMenu)) {
    FSourceMenus->SetMenuLog([](const std::string& line) { DebugInfo(daMenu, line); });
  } else {
    FSourceMenus->SetMenuLog({});
  }
}

QAction* TMainForm::AddAction(QMenu* menu, const char* name, const char* caption,
                              std::function<void()> handler) {
  // The object name is what source actions and lookups match on, so it must stay unique within the
  // menu tree.
  QAction* action = menu->addAction(QString::fromUtf8(caption));
  action->setObjectName(name);
  // The handler is moved into the connection, so the action keeps its own copy for its lifetime.
  connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
  return action;
}

// An entry whose dialog this build does not have yet.
QAction* TMainForm::AddDisabled(QMenu* menu, const char* name, const char* caption) {
  QAction* action = menu->addAction(QString::fromUtf8(caption));
  action->setObjectName(name);
  action->setEnabled(false);
  return action;
}

void TMainForm::BuildOptionsMenu(QMenu* options) {
  TZYNSettings& settings = FCore->Settings();
  QMenu* window = options->addMenu("Decimal Separator Window");
  QMenu* log = options->addMenu("Decimal Separator Log");
  QMenu* temperature = options->addMenu("Temperature Unit");
  // Creates a checkable entry and puts it in the menu's single action group, creating the group on
  // first use, so the entries of one submenu exclude each other.
  auto radio = [this](QMenu* menu, const char* name, const char* caption, bool checked,
                      std::function<void()> handler) {
    QAction* action = AddAction(menu, name, caption, std::move(handler));
    action->setCheckable(true);
    action->setChecked(checked);
    auto* group = menu->findChild<QActionGroup*>();
    if (group == nullptr) group = new QActionGroup(menu);
    group->addAction(action);
  };
  // Each pair is checked from the current settings: comma when the separator is ',', point
  // otherwise.
  const bool windowComma = settings.FormatSettingsWin().DecimalSeparator == ',';
  radio(window, "OptionDecSepWinPoint", "point", !windowComma, [this] { SetWindowSeparator('.'); });
  radio(window, "OptionDecSepWinComma", "comma", windowComma, [this] { SetWindowSeparator(','); });
  const bool logComma = settings.FormatSettingsLog().DecimalSeparator == ',';
  radio(log, "OptionDecSepLogPoint", "point", !logComma, [this] { SetLogSeparator('.'); });
  radio(log, "OptionDecSepLogComma", "comma", logComma, [this] { SetLogSeparator(','); });
  // Any non-zero unit counts as Fahrenheit.
  const bool fahrenheit = settings.TempUnit() != 0;
  radio(temperature, "OptionTempUnitCelsius", "°C", !fahrenheit, [this] { SetTemperatureUnit(0); });
  radio(temperature, "OptionTempUnitFahrenheit", "°F", fahrenheit,
        [this] { SetTemperatureUnit(1); });
  options->addSeparator();
  AddAction(options, "EmailNotifications", "Email Notifications...",
            [this] { RunDialog(&TMainDialogs::EmailNotifications); });
  AddAction(options, "EmailServer", "Config Email Server...",
            [this] { RunDialog(&TMainDialogs::ConfigEmailServer); });
  AddAction(options, "PopupNotifications", "Popup Message Notifications...",
            [this] { RunDialog(&TMainDialogs::PopupNotifications); });
  options->addSeparator();
  AddAction(options, "SaveSettings", "Save Settings", [this] { SaveSettingsNow(); });
}

// The dialogs work on the controller's lists, which exist once it is created.
void TMainForm::RunDialog(void (TMainDialogs::*dialog)()) {
  // Before Create there are no dialogs and the entry does nothing.
  if (FDialogs) (FDialogs.get()->*dialog)();
}

void TMainForm::RunTool(void (TToolCommands::*tool)()) {
  if (FDialogs) (FDialogs->Tools().*tool)();
}

void TMainForm::SetWindowSeparator(char separator) {
  FCore->Settings().SetDecSepWin(separator);
  // Option code 1 tells the windows that the window number format changed.
  FCore->UpdateOptions(1);
}

void TMainForm::SetLogSeparator(char separator) {
  // The separator is compared before and after, since the setting may leave it unchanged.
  const char before = FCore->Settings().FormatSettingsLog().DecimalSeparator;
  FCore->Settings().SetDecSepLog(separator);
  const bool changed = FCore->Settings().FormatSettingsLog().DecimalSeparator != before;
  // Every counter session gets the separator, changed or not.
  for (const auto& session : FCore->Sessions().Snapshot()) {
    if (const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session)) {
      counter->SetDecimalSeparator(separator);
    }
  }
  // The time-format bit is added only when the separator actually changed.
  FCore->UpdateOptions(kLogOptionLogSeparator + (changed ? kLogOptionTimeFormat : 0));
}

void TMainForm::SetTemperatureUnit(int unit) {
  FCore->Settings().SetTempUnit(unit);
  FCore->UpdateOptions(kLogOptionTemperatureUnit);
}

void TMainForm::ShowMessageWindow() {
  if (TMessageChild* messages = MessageWindow()) {
    if (QMdiSubWindow* sub = FChildren->SubWindowOf(messages)) {
      sub->showNormal();
      FMdiArea->setActiveSubWindow(sub);
    }
  }
}

// Dispatches a per-session menu entry: the action's tag gives the session index, and its object
// name, reduced to the template name, picks the handler.
void TMainForm::TriggerSourceAction(QAction* action) {
  const int tag = FSourceMenus->ActionTag(action);
  const int index = SourceIndexOfTag(tag);
  const std::string objectName = action->objectName().toStdString();
  const std::string name(SourceActionTemplateName(objectName));
  Info("TMainForm.SourceAction " + action->objectName().toStdString());
  // The devices entries carry a position in FDeviceSerials as their data, not a session index.
  if (name == "DevicesInfo") return ShowDeviceInfo(action->data().toInt());
  if (name == "SourceChange") return RequestSourceChange(index);
  if (name == "SourceReOpen") return SourceReOpen(index);
  if (name == "SourceRemove") return RequestSourceRemove(index);
  if (RunAllanCommand(name, index)) return;
  if (const auto session = FCore->Sessions().Session(index)) {
    // A source dialog that handled the name ends the dispatch; for the local server entry the
    // check mark then follows the server's real state.
    if (FDialogs && FDialogs->RunSourceDialog(name, session)) {
      if (name == "LocalServer") action->setChecked(session->LocalTcpServerRunning());
      return;
    }
  }
  // Names no dialog or command above handled are sent to the device as commands.
  SendDeviceCommand(index, name, action);
}

bool TMainForm::RunAllanCommand(const std::string& name, int index) {
  const auto session = FCore->Sessions().Session(index);
  // Returns false for a missing session or a name that is not an Allan command, so the caller
  // keeps looking.
  if (!session) return false;
  if (name == "SourceAllanConfig") {
    FViewCommands->AllanConfiguration(*session);
  } else if (name == "SourceAllanRestart") {
    TViewCommands::AllanRestart(*session);
  } else if (name == "SourceAllanClearPersist") {
    TViewCommands::AllanClearPersist(*session);
  } else {
    return false;
  }
  return true;
}

void TMainForm::SendDeviceCommand(int index, const std::string& templateName, QAction* action) {
  const auto session = FCore->Sessions().Session(index);
  if (!session) return;
  if (templateName == "PPIactive") {
    // The PPI command is built from the entry's check state, the session's interval and
    // FPPIOffset; no command means the offset cannot be sent, and only a warning is added.
    const auto ppi = PPICommandOf(action->isChecked(), session->GetIntervalMs(), FPPIOffset);
    if (!ppi) {
      FCore->Messages().AddWarning(index, kPPIOffsetWarningCode, 0,
                                   "PPI offset " + std::to_string(FPPIOffset) + " cannot be sent");
      return;
    }
    session->SetCommand(ppi->Command.Cmd, ppi->Command.Text);
    // The command is still sent when the offset is not below the interval, with a warning added.
    if (ppi->OffsetNotBelowInterval) {
      FCore->Messages().AddWarning(index, kPPIOffsetWarningCode, 0,
                                   std::string(kPPIOffsetWarningText));
    }
    return;
  }
  // Names with no known command are ignored.
  if (const auto command = SourceCommandOf(templateName)) {
    session->SetCommand(command->Cmd, command->Text);
  }
}

void TMainForm::RebuildLoggingMenu() {
  std::vector<TLogMenuEntry> entries;
  TZYN_MultiSampler& sampler = FCore->Sampler();
  // Every definition slot is visited; empty slots are skipped, so menu entries keep their slot
  // numbers.
  for (int n = 0; n < sampler.DefinitionSlots(); ++n) {
    const auto definition = sampler.GetDefinition(n);
    if (!definition) continue;
    entries.push_back(
        {n, LogMenuFileName(FCore->Home(), definition->FFileName), definition->FEnabled});
  }
  FSourceMenus->MenuLoggingSetDefinitions(entries);
}

bool TMainForm::LogEnable(int dIndex) {
  TZYN_MultiSampler& sampler = FCore->Sampler();
  const auto definition = sampler.GetDefinition(dIndex);
  // An empty slot cannot be toggled and reports false.
  if (!definition) return false;
  sampler.SetEnabled(dIndex, !definition->FEnabled);
  return !definition->FEnabled;
}

bool TMainForm::LogRemove(int dIndex) {
  FCore->Sampler().RemoveDefinition(dIndex);
  return true;
}

void TMainForm::ChannelSettingsApplied(const TChannelSettingsOutcome& outcome) {
  const auto session = FCore->Sessions().Session(outcome.SessionIndex);
  if (!session) return;
  // Only graphic windows are cleared, each at the base the session has in it.
  if (outcome.ClearGraphics) {
    for (TMDIChild* view : FChildren->ShowingSession(*session)) {
      if (view->ViewId() == TChildKindRegistry::kGraphic)
        view->DataReset(view->BaseOf(*session), false);
    }
  }
  if (outcome.RefreshSession) SessionUpdated(outcome.SessionIndex);
}

void TMainForm::ShowDeviceInfo(int position) {
  // Positions outside FDeviceSerials, or a call before the dialogs exist, do nothing.
  if (!FDialogs || position < 0 || position >= static_cast<int>(FDeviceSerials.size())) return;
  FDialogs->Tools().DeviceInfo(FDeviceSerials[static_cast<std::size_t>(position)]);
}

void TMainForm::UpdateDevicesMenu() {
  ++FDevicesMenuRebuilds;
  // Only counters with a valid serial number are listed; a serial is appended once, and serials of
  // removed sessions stay in the list.
  for (const auto& session : FCore->Sessions().Snapshot()) {
    const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session);
    if (!counter || !counter->SerialNumberOk()) continue;
    const std::uint32_t number = counter->SerialNumber();
    if (std::find(FDeviceSerials.begin(), FDeviceSerials.end(), number) == FDeviceSerials.end()) {
      FDeviceSerials.push_back(number);
    }
  }
  FSourceMenus->MenuDevicesUpdate(FDeviceSerials);
}

// "New Digital Inputs Window..." needs a window kind that is not built yet; it stays disabled
// until then, and so does the rule that enables it while a counter transmits input cards.
void TMainForm::UpdateFDIAction() {
  bool anyCards = false;
  for (const auto& session : FCore->Sessions().Snapshot()) {
    if (const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session)) {
      anyCards = anyCards || counter->FDICount() > 0;
    }
  }
  // Enabled only when a counter reports at least one input card and the window kind is registered.
  FViewFDINew->setEnabled(anyCards && FChildKinds.Registered(TChildKindRegistry::kFDI));
}

void TMainForm::OpenManual(const std::string& fileName) {
  // The home folder is joined directly to the file name, so it must end with a path separator.
  const std::string path = FCore->Home() + fileName;
  if (!std::filesystem::exists(path)) {
    FFeedback->ShowError(this, "ZYN", "File " + path + " not found");
    return;
  }
  // A non-empty result is the reason the document could not be opened and is shown with the path.
  const std::string error = FFeedback->OpenDocument(path);
  if (!error.empty()) {
    FFeedback->ShowError(this, "ZYN", "Can not open the document " + path + "\n" + error);
  }
}

void TMainForm::ShowAbout() {
  QMessageBox box(this);
  box.setWindowTitle("Info");
  box.setIconPixmap(ZynLogo(96));
  // The about text shows the program's version and date and the version reported by the source
  // layer.
  box.setText(QString::fromStdString("ZYN\nVersion " + std::string(kVersionText) + " - " +
                                     std::string(kVersionDate) + "\n\nSource layer\nVersion " +
                                     FCore->SourceLayerVersion()));
  FFeedback->ExecDialog(box);
}

}  // namespace zyn
