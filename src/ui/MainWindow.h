#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/AppUi.h"
#include "ui/ChildKindRegistry.h"
#include "ui/ChildWindows.h"

class QMdiArea;
class QMenu;
class QTimer;
class QAction;
class QSessionManager;

namespace zyn {

class IUiFeedback;
class TMainStatusBar;
class TMetricsService;
class TMessageChild;
class TSignalBridge;
class TSleepInhibitor;
class TSourceMenus;
class TViewCommands;
class TMainDialogs;
class TToolCommands;
struct TChannelSettingsOutcome;
struct TSourceFacts;

struct TMainFormOptions {
  TAppCoreOptions Core;
  // Boxes, questions and modal dialogs; null = the real ones.
  IUiFeedback* Feedback = nullptr;
  // The connection dialog; null = the real one, made once.
  IConnectionDialog* ConnectionDialog = nullptr;
  // A first start opens the simulated counter without asking and shows the demo windows.
  bool Demo = false;
  // SIGTERM and SIGINT close the window; tests leave the process's handlers alone.
  bool HandleSignals = true;
};

// The program's one top-level window: the MDI frame of the child windows, the menus, the
// status bar and the 100 ms display tick. It owns the application controller and is its window
// half: every rule of start-up, sessions, messages and closing lives in the controller; this
// class shows, asks and forwards.
class TMainForm final : public QMainWindow, private IAppUi {
  Q_OBJECT

 public:
  static constexpr int kTickMs = 100;
  static constexpr std::string_view kVersionText = "3.3.5";
  static constexpr std::string_view kVersionDate = "2025-02-06";

  explicit TMainForm(TMainFormOptions options);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Creation: false (after showing why) when the program must not start.
  bool Create();
  // The start-up sequence with its dialogs; false when it was cancelled (the window closes
  // without saving).
  bool LosGehts();

  // One display tick; public for tests, which drive it with a fake clock.
  void DisplayTimerTimer();
  bool DisplayTimerActive() const;

  // Entry points of device arrival and removal.
  void UsbAttached(const std::string& deviceId);
  void UsbDetached(const std::string& deviceId);
  void PortAttached(const std::string& portName);
  void PortDetached(const std::string& portName);

  // Closes without asking and saves (system shutdown, SIGTERM).
  void ShutDown();

  TAppCore& Core() { return *FCore; }
  TChildKindRegistry& ChildKinds() { return FChildKinds; }
  TChildWindows& Children() { return *FChildren; }
  TMainStatusBar& StatusPanels() { return *FStatusBar; }
  TSourceMenus& SourceMenus() { return *FSourceMenus; }
  TMessageChild* MessageWindow() const;
  // The metrics endpoint the setting "MetricsAddress" asked for; null without one.
  TMetricsService* Metrics() const { return FMetrics.get(); }
  QMdiArea* MdiArea() const { return FMdiArea; }
  QMenu* SourceMenu() const { return FSourceMenu; }
  bool ExpertMode() const { return FCore->ExpertMode(); }
  int DevicesMenuRebuilds() const { return FDevicesMenuRebuilds; }

  // The source change and removal the next tick finishes.
  void RequestSourceRemove(int index);
  void RequestSourceChange(int index);
  void SourceReOpen(int index);
  void SourceNew();
  void SaveSettingsNow();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // ----- IAppUi -----
  IConnectionDialog& ConnectionDialog() override;
  void ShowError(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void CreateWindows(TAppSettings& settings, bool firstStart) override;
  void FinishPostponed() override;
  void HandleSync(const TMainSyncData& item, const std::shared_ptr<TSessionItem>& sender) override;
  void UpdateDisplays() override;
  void UpdateMessages(bool createWindow) override;
  void UpdateInfoWindows() override;
  void UpdateStatusBar(const std::vector<TSessionStatus>& status) override;
  void SetDisplayTimer(bool running) override;
  void ShowException(const std::string& text) override;
  void SessionUpdated(int index) override;
  void SessionRemoved(int index) override;
  void OptionsChanged(int what) override;
  void SaveWindows(TAppSettings& settings, bool closing) override;

  void Info(const std::string& text) const;
  void LendChildServices();
  void ChangeWindowSettings(TMDIChild& child);
  TMDIChild* ActiveChild() const;
  bool RunAllanCommand(const std::string& name, int index);
  void BuildMenus();
  QAction* AddAction(QMenu* menu, const char* name, const char* caption,
                     std::function<void()> handler);
  QAction* AddDisabled(QMenu* menu, const char* name, const char* caption);
  void RunDialog(void (TMainDialogs::*dialog)());
  void RunTool(void (TToolCommands::*tool)());
  void ApplyMenuLog();
  void ShowDeviceInfo(int position);
  void ChannelSettingsApplied(const TChannelSettingsOutcome& outcome);
  void BuildOptionsMenu(QMenu* options);
  void SetWindowSeparator(char separator);
  void SetLogSeparator(char separator);
  void SetTemperatureUnit(int unit);
  void ShowMessageWindow();
  void TriggerSourceAction(QAction* action);
  void SendDeviceCommand(int index, const std::string& templateName, QAction* action);
  TSourceFacts FactsOf(const TSessionItem& session) const;
  void AddSessionMenus(const TSessionItem& session);
  void RebuildLoggingMenu();
  bool LogEnable(int dIndex);
  bool LogRemove(int dIndex);
  void CreateMessageWindow();
  void CreateDefaultWindows(const std::shared_ptr<TSessionItem>& first);
  void CreateDemoWindows(const std::shared_ptr<TSessionItem>& first);
  // A text or GTV window showing `columns` only.
  void CreateTableWindow(int viewType, const std::shared_ptr<TSessionItem>& session,
                         const std::vector<bool>& columns);
  void RestoreWindows(TAppSettings& settings);
  TMDIChild* CreateChild(int viewType, const std::shared_ptr<TSessionItem>& session, int preset,
                         bool fromSettings);
  void ChildDestroyed(int index);
  void DoSessionRemove(int index);
  void DoSessionChange(int index, const TConnectionChoice& choice);
  void CloseWindowsOf(const TSessionItem& session);
  void OpenManual(const std::string& fileName);
  void ShowAbout();
  void RestoreBounds(TAppSettings& settings);
  void SaveBounds(TAppSettings& settings) const;
  void WakeDisplayTimer();
  void StartMetrics();
  void UpdateDevicesMenu();
  void UpdateFDIAction();
  std::vector<TColor> SlotColors() const;
  std::string HighResolutionList() const;

  TMainFormOptions FOptions;
  std::unique_ptr<IUiFeedback> FOwnFeedback;
  IUiFeedback* FFeedback = nullptr;
  std::unique_ptr<IConnectionDialog> FOwnConnectionDialog;
  std::unique_ptr<TAppCore> FCore;
  TChildKindRegistry FChildKinds;
  TChildServices FChildServices;
  QMdiArea* FMdiArea = nullptr;
  std::unique_ptr<TChildWindows> FChildren;
  TMainStatusBar* FStatusBar = nullptr;
  QTimer* FDisplayTimer = nullptr;
  std::unique_ptr<TSourceMenus> FSourceMenus;
  std::unique_ptr<TViewCommands> FViewCommands;
  std::unique_ptr<TMainDialogs> FDialogs;
  std::unique_ptr<TSignalBridge> FSignals;
  std::unique_ptr<TSleepInhibitor> FSleepInhibitor;
  std::unique_ptr<TMetricsService> FMetrics;
  QMenu* FSourceMenu = nullptr;
  QMenu* FActionMenu = nullptr;
  QMenu* FViewMenu = nullptr;
  QMenu* FLoggingMenu = nullptr;
  QMenu* FInfoBoxMenu = nullptr;
  QMenu* FDevicesMenu = nullptr;
  QAction* FViewFDINew = nullptr;
  int FLockDisplayTimer = 0;
  bool FShutDown = false;
  bool FStarted = false;
  bool FClosing = false;
  std::optional<int> FRemoveSession;
  std::optional<std::pair<int, TConnectionChoice>> FChangeSession;
  bool FDevicesUpdateNeeded = false;
  int FDevicesMenuRebuilds = 0;
  std::vector<std::uint32_t> FDeviceSerials;
  // The PPI offset of the info box; 0 until the info box exists.
  int FPPIOffset = 0;
};

}  // namespace zyn
