#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/IConnectionDialog.h"
#include "app/ZYN_Sync.h"

namespace zyn {

class TAppSettings;
class TSessionItem;

// The status panels of one session, as texts: "QDM: 4, FDI: 2", "User: 3", "Lost: 0",
// "Sync: 12". A GTV-only counter leaves lost and sync empty.
struct TSessionStatus {
  int Index = 0;
  char Letter = 'A';
  bool Opened = false;
  std::string Channels;
  std::string User;
  std::string Lost;
  std::string Sync;
};

// What the controller asks of the windows: the dialogs and questions of start-up and opening,
// the window half of the sync items and of the display loop, and the window keys of the
// settings. The desktop program implements it with Qt; zyn-headless uses TNullAppUi.
class IAppUi {
 public:
  virtual ~IAppUi() = default;

  // ----- questions -----
  virtual IConnectionDialog& ConnectionDialog() = 0;
  virtual void ShowError(const std::string& text) = 0;
  // True for "Yes".
  virtual bool AskYesNo(const std::string& text) = 0;

  // ----- start-up -----
  // Step 3 and 4 of the start-up: the windows of the first start or those the settings keep.
  virtual void CreateWindows(TAppSettings& settings, bool firstStart) = 0;

  // ----- display loop -----
  // Step 1: a postponed source removal or change.
  virtual void FinishPostponed() = 0;
  // The window half of one sync item; may throw.
  virtual void HandleSync(const TMainSyncData& item,
                          const std::shared_ptr<TSessionItem>& sender) = 0;
  // Step 5.
  virtual void UpdateDisplays() = 0;
  // Step 6: the message window refreshes; created first when `createWindow`.
  virtual void UpdateMessages(bool createWindow) = 0;
  // Step 7.
  virtual void UpdateInfoWindows() = 0;
  // Step 8.
  virtual void UpdateStatusBar(const std::vector<TSessionStatus>& status) = 0;
  virtual void SetDisplayTimer(bool running) = 0;
  // An exception text of the report thread, shown once.
  virtual void ShowException(const std::string& text) = 0;

  // ----- sessions -----
  virtual void SessionUpdated(int index) = 0;
  virtual void SessionRemoved(int index) = 0;
  virtual void OptionsChanged(int what) = 0;

  // ----- settings -----
  // The "Info_", "View_", "ViewMessage_" and "ChildCount" keys; windows are closed when
  // `closing`.
  virtual void SaveWindows(TAppSettings& settings, bool closing) = 0;
};

// No windows: dialogs are cancelled, questions answered "No", window keys left as they are.
class TNullAppUi final : public IAppUi, private IConnectionDialog {
 public:
  IConnectionDialog& ConnectionDialog() override { return *this; }
  void ShowError(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
  void CreateWindows(TAppSettings&, bool) override {}
  void FinishPostponed() override {}
  void HandleSync(const TMainSyncData&, const std::shared_ptr<TSessionItem>&) override {}
  void UpdateDisplays() override {}
  void UpdateMessages(bool) override {}
  void UpdateInfoWindows() override {}
  void UpdateStatusBar(const std::vector<TSessionStatus>&) override {}
  void SetDisplayTimer(bool) override {}
  void ShowException(const std::string&) override {}
  void SessionUpdated(int) override {}
  void SessionRemoved(int) override {}
  void OptionsChanged(int) override {}
  void SaveWindows(TAppSettings&, bool) override {}

 private:
  bool Execute(TConnectionChoice&) override { return false; }
};

}  // namespace zyn
