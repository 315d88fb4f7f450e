/*
 * Owns the main window's command objects and routes menu entries to them. The constructor builds
 * each one from the host's parent, feedback and core, passing lambdas that capture the core by
 * reference, so Core must be set and outlive this object. Most methods forward to one command
 * object and drop its result; RunSourceDialog picks the dialog by template name.
 */
#include "ui/MainDialogs.h"

#include "alarms/SensorWarningsSession.h"
#include "app/AppCore.h"
#include "app/LogSourceFactsOf.h"
#include "app/ZYN_Sessions.h"
#include "base/ZYNSettings.h"
#include "logging/ZYN_MultiSampler.h"
#include "ui/AlarmCommands.h"
#include "ui/ChannelCommands.h"
#include "ui/FormBigMessage.h"
#include "ui/FormBigNotify.h"
#include "ui/LogCommands.h"
#include "ui/MailCommands.h"
#include "ui/ToolCommands.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// "/home/x" gives "/home/x/" and "/home/x/" stays as it is; an empty folder stays empty.
std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

TMainDialogs::TMainDialogs(THost host) : FHost(std::move(host)) {
  TAppCore& core = *FHost.Core;
  // Positional fields in THost order: parent, feedback, engine, settings, session facts, expert
  // mode, log root folder, program folder, option update, menu refresh.
  FLogCommands = std::make_unique<TLogCommands>(TLogCommands::THost{
      FHost.Parent, FHost.Feedback, &core.Sampler(), &core.Settings(),
      [&core] { return LogSourceFactsOf(core.Sessions()); }, [&core] { return core.ExpertMode(); },
      [&core] { return WithTrailingSlash(core.Settings().LogRootFolder()); },
      [&core] { return WithTrailingSlash(core.Home()); },
      [&core](int what) { core.UpdateOptions(what); }, FHost.LoggingMenuChanged});
  FAlarmCommands = std::make_unique<TAlarmCommands>(TAlarmCommands::THost{
      FHost.Parent, FHost.Feedback, [&core] { return core.Settings().FormatSettingsWin(); }, {}});
  FMailCommands =
      std::make_unique<TMailCommands>(TMailCommands::HostOf(core, FHost.Parent, *FHost.Feedback));
  FPopup = std::make_unique<TBigMessagePopup>(core.Notifications(), FHost.Parent);
  FToolCommands = std::make_unique<TToolCommands>(TToolCommands::THost{
      FHost.Parent, FHost.Feedback, &core,
      [&core](std::uint32_t serial) { return core.Multi().GetDeviceInfo(serial); }});
  FChannelCommands = std::make_unique<TChannelCommands>(TChannelCommands::THost{
      FHost.Parent, FHost.Feedback, &core, FHost.ChannelSettingsApplied, {}});
}

TMainDialogs::~TMainDialogs() = default;

void TMainDialogs::NewLogDefinition() {
  FLogCommands->NewDefinition();
}

void TMainDialogs::ChangeLogDefinition(int dIndex) {
  FLogCommands->ChangeDefinition(dIndex);
}

void TMainDialogs::LogTimeSettings() {
  FLogCommands->TimeSettings();
}

bool TMainDialogs::RunSourceDialog(std::string_view templateName,
                                   const std::shared_ptr<TSessionItem>& session) {
  // A null session runs nothing and reports false.
  if (!session) return false;
  // Channel settings dialogs are tried first; a name they take ends here.
  if (FChannelCommands->RunSourceDialog(templateName, session)) return true;
  // A recognised name returns true even when the session is not of the needed type and no dialog
  // opens, so the caller treats the entry as handled.
  if (templateName == "SourceClockAlarm") {
    if (auto* counter = dynamic_cast<TQVSessionItem*>(session.get())) {
      FAlarmCommands->ClockWarnings(*counter);
    }
    return true;
  }
  if (templateName == "LocalServer") {
    if (auto* counter = dynamic_cast<TQVSessionItem*>(session.get())) {
      FToolCommands->LocalServer(*counter);
    }
    return true;
  }
  if (templateName == "SourceSensorAlarm") {
    if (auto* sensor = TAlarmCommands::SensorWarningsOf(*session)) {
      FAlarmCommands->SensorWarnings(*sensor);
    }
    return true;
  }
  return false;
}

bool TMainDialogs::HasSensorWarnings(const TSessionItem& session) {
  // True for any session that implements the sensor warnings interface.
  return dynamic_cast<const ISensorWarningsSession*>(&session) != nullptr;
}

void TMainDialogs::ConfigEmailServer() {
  FMailCommands->ConfigEmailServer();
}

void TMainDialogs::EmailNotifications() {
  FMailCommands->EmailNotifications();
}

void TMainDialogs::PopupNotifications() {
  TFormBigNotify dialog(BigNotifyRows(FHost.Core->Notifications()), FHost.Parent);
  // The dialog's result is ignored.
  FHost.Feedback->ExecDialog(dialog);
}

TFormBigMessage* TMainDialogs::PopupWindow() const {
  return FPopup->Window();
}

}  // namespace zyn
