#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarms/MailServerRules.h"
#include "alarms/NotificationList.h"

class QWidget;

namespace zyn {

class Clock;
class IUiFeedback;
class TAppCore;
class TEMailServerLogin;
class TMailTransport;

// The main window's halves of "Config Email Server..." and "Email Notifications...": each opens
// its dialog on the stored state and hands the result to the application in one call.
class TMailCommands {
 public:
  struct THost {
    QWidget* Parent = nullptr;
    IUiFeedback* Feedback = nullptr;
    const Clock* TheClock = nullptr;
    // The log a test mail's failure goes to (-1: none).
    std::function<int()> LogId;
    std::function<TMailServerForm()> MailServerForm;
    // The built-in account for a test mail while the default flag is set; may be null.
    std::function<const TEMailServerLogin*()> DefaultMailLogin;
    std::function<std::shared_ptr<TMailTransport>()> MailTransport;
    // Empty, or the error that keeps the dialog open.
    std::function<std::string(const TMailServerForm&)> ApplyMailServer;
    std::function<std::vector<TNotifySession>()> Sessions;
    // Copies the dialog may change.
    std::function<std::vector<std::shared_ptr<TNotification>>()> EmailRules;
    std::function<void(const std::vector<std::shared_ptr<TNotification>>&)> ApplyEmailRules;
  };

  // Every entry served by the application controller.
  static THost HostOf(TAppCore& core, QWidget* parent, IUiFeedback& feedback);

  explicit TMailCommands(THost host);

  // True when the user confirmed and the settings were applied.
  bool ConfigEmailServer();
  bool EmailNotifications();

 private:
  THost FHost;
};

}  // namespace zyn
