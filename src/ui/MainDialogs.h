#pragma once

#include <functional>
#include <memory>
#include <string_view>

class QWidget;

namespace zyn {

class IUiFeedback;
class TAlarmCommands;
class TAppCore;
class TBigMessagePopup;
class TFormBigMessage;
class TLogCommands;
class TMailCommands;
class TSessionItem;
class TToolCommands;
class TChannelCommands;
struct TChannelSettingsOutcome;

// The main window's dialogs (log configurations, warnings, notifications and e-mail, channel
// settings, devices, folders and diagnostics) and the one pop-up window, each handed the
// controller's parts it works on.
class TMainDialogs {
 public:
  struct THost {
    QWidget* Parent = nullptr;
    IUiFeedback* Feedback = nullptr;
    TAppCore* Core = nullptr;
    // A log configuration came or changed: the logging menu shows the list anew.
    std::function<void()> LoggingMenuChanged;
    // A channel dialog's "Ok" changed a session: its windows show the new settings.
    std::function<void(const TChannelSettingsOutcome& outcome)> ChannelSettingsApplied;
  };

  explicit TMainDialogs(THost host);
  ~TMainDialogs();
  TMainDialogs(const TMainDialogs&) = delete;
  TMainDialogs& operator=(const TMainDialogs&) = delete;

  void NewLogDefinition();
  void ChangeLogDefinition(int dIndex);
  void LogTimeSettings();
  // A source's dialog entry (warnings, channel settings, local server); false for any other.
  bool RunSourceDialog(std::string_view templateName, const std::shared_ptr<TSessionItem>& session);
  static bool HasSensorWarnings(const TSessionItem& session);
  void ConfigEmailServer();
  void EmailNotifications();
  void PopupNotifications();
  TFormBigMessage* PopupWindow() const;
  // The device, server, folder and diagnostic dialogs.
  TToolCommands& Tools() { return *FToolCommands; }

 private:
  THost FHost;
  std::unique_ptr<TLogCommands> FLogCommands;
  std::unique_ptr<TAlarmCommands> FAlarmCommands;
  std::unique_ptr<TMailCommands> FMailCommands;
  std::unique_ptr<TBigMessagePopup> FPopup;
  std::unique_ptr<TToolCommands> FToolCommands;
  std::unique_ptr<TChannelCommands> FChannelCommands;
};

}  // namespace zyn
