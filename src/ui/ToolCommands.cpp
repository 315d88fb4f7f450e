/*
 * Carries out the main window's tool menu commands through the host's parent widget, feedback
 * object, core and device-info callback. Each form pointer starts null and FormOf builds the form
 * on first use; later calls refill and show that same form, so whatever a form keeps between uses
 * stays on it. Modal dialogs run through the feedback object's ExecDialog, and those that return a
 * choice act on it only for QDialog::Accepted, while the send-command and memory windows open
 * without blocking. DeviceInfo records the serial that DevicesChanged looks up again, and
 * SessionsChanged refreshes an open send-command window.
 */
#include "ui/ToolCommands.h"

#include <QDialog>

#include "app/AppCore.h"
#include "app/DebugFiles.h"
#include "app/DialogFactsOf.h"
#include "app/ZYN_Sessions.h"
#include "base/ZYNSettings.h"
#include "ui/FormDebugSelection.h"
#include "ui/FormDevicesInfo.h"
#include "ui/FormFDIViewSelection.h"
#include "ui/FormFolderSelection.h"
#include "ui/FormIntern.h"
#include "ui/FormLocalServerSelection.h"
#include "ui/MemoryForm.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

constexpr const char* kLocalServerCaption = "Local TCP Server";
constexpr const char* kPortDenied = "Changing port number denied - server is running";

// Null when the session at `index` is not a TQVSessionItem, so the device dialog's actions report
// false for other session kinds.
std::shared_ptr<TQVSessionItem> ToolCounterSession(TAppCore& core, int index) {
  return std::dynamic_pointer_cast<TQVSessionItem>(core.Sessions().Session(index));
}

}  // namespace

TToolCommands::TToolCommands(THost host) : FHost(std::move(host)) {}

TToolCommands::~TToolCommands() = default;

// The extra arguments, followed by the host's parent widget, are used only when the form is first
// built; later calls ignore them and return the same form.
template <typename TForm, typename... TArgs>
TForm& TToolCommands::FormOf(TForm*& form, TArgs&&... args) {
  if (form == nullptr) form = new TForm(std::forward<TArgs>(args)..., FHost.Parent);
  return *form;
}

// Raising and activating after show brings a window that is already open to the front instead of
// leaving it behind others.
void TToolCommands::ShowNonModal(QWidget& form) {
  form.show();
  form.raise();
  form.activateWindow();
}

void TToolCommands::RootFolder() {
  TZYNSettings& settings = FHost.Core->Settings();
  TFormFolderSelection& form = FormOf(FFolderForm, *FHost.Feedback);
  form.InitFolder(settings.LogRootFolder());
  // A cancelled dialog leaves the stored root folder unchanged.
  if (FHost.Feedback->ExecDialog(form) != QDialog::Accepted) return;
  settings.SetLogRootFolder(form.GetFolder());
}

void TToolCommands::DebugFiles() {
  TZYNSettings& settings = FHost.Core->Settings();
  TFormDebugSelection& form = FormOf(FDebugForm, *FHost.Feedback);
  form.InitSelection(DebugSelectionFactsOf(FHost.Core->Sessions(), settings.DebugRootFolder(),
                                           settings.AppDebugLog()));
  if (FHost.Feedback->ExecDialog(form) != QDialog::Accepted) return;
  DebugFilesExecute(*FHost.Core, form.Result());
}

void TToolCommands::DeviceInfo(std::uint32_t serial) {
  const std::optional<TQV_DeviceInfo> info =
      FHost.DeviceInfo ? FHost.DeviceInfo(serial) : std::nullopt;
  // Without a callback, or for a serial the source layer does not know, no dialog opens.
  if (!info) return;
  TAppCore& core = *FHost.Core;
  TFormDevicesInfo& form = FormOf(FDevicesForm, *FHost.Feedback, *core.TheClock());
  form.SetActions({[&core](int index) {
                     const auto counter = ToolCounterSession(core, index);
                     return counter && counter->RequestConnectedUsers();
                   },
                   [&core](int index) {
                     const auto counter = ToolCounterSession(core, index);
                     return counter && counter->ResetDevice();
                   }});
  // Kept so that DevicesChanged asks for this same device while the dialog is open.
  FDevicesSerial = serial;
  form.UpdateInfo(*info, DevicesInfoSessionFactsOf(core.Sessions()));
  FHost.Feedback->ExecDialog(form);
}

void TToolCommands::DevicesChanged() {
  // Refreshes only a dialog that exists and is visible; when the serial is no longer known, the
  // dialog keeps what it shows.
  if (FDevicesForm == nullptr || !FDevicesForm->isVisible() || !FHost.DeviceInfo) return;
  if (const auto info = FHost.DeviceInfo(FDevicesSerial)) FDevicesForm->UpdateConnectedUsers(*info);
}

void TToolCommands::LocalServer(TQVSessionItem& session) {
  TFormLocalServerSelection& form = FormOf(FServerForm, *FHost.Feedback);
  form.SetSessionColor(session.Color());
  form.UpdateLocalServerParams(session.RunLocalTcpServer(), session.LocalTcpServerPort());
  if (FHost.Feedback->ExecDialog(form) != QDialog::Accepted) return;
  const auto port = static_cast<std::uint16_t>(form.GetLocalTcpServerPortNumber());
  // A refused update is reported with the port-denied text.
  if (!session.UpdateLocalServer(form.GetRunLocalTcpServer(), port)) {
    FHost.Feedback->ShowError(FHost.Parent, kLocalServerCaption, kPortDenied);
  }
}

std::optional<int> TToolCommands::ChooseDigitalInputsSource() {
  TFormFDIViewSelection& form = FormOf(FFDIViewForm);
  form.UpdateSessionList(FDIViewSessionFactsOf(FHost.Core->Sessions()));
  if (FHost.Feedback->ExecDialog(form) != QDialog::Accepted) return std::nullopt;
  const int index = form.ChosenSessionIndex();
  // An accepted dialog with a negative chosen index counts as no choice.
  return index >= 0 ? std::optional<int>(index) : std::nullopt;
}

void TToolCommands::InternTest() {
  // Sessions of other kinds are skipped and only the first counter session is asked; with none,
  // nothing happens.
  for (const auto& session : FHost.Core->Sessions().Snapshot()) {
    if (const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session)) {
      counter->RequestConnectedUsers();
      return;
    }
  }
}

void TToolCommands::SendCommand() {
  TAppCore& core = *FHost.Core;
  TFormIntern& form = FormOf(FInternForm, *FHost.Feedback);
  // Replaced on each call; the session is looked up by index only when the user sends, and nothing
  // is sent if none is found.
  form.SetOnSend([&core](int index, const std::string& bytes, const std::string& text) {
    if (const auto session = core.Sessions().Session(index)) session->SetCommand(bytes, text);
  });
  form.UpdateSessions(SendCommandSessionFactsOf(core.Sessions()));
  ShowNonModal(form);
}

void TToolCommands::MemoryState() {
  ShowNonModal(FormOf(FMemoryForm));
}

void TToolCommands::SessionsChanged() {
  if (FInternForm != nullptr && FInternForm->isVisible()) {
    FInternForm->UpdateSessions(SendCommandSessionFactsOf(FHost.Core->Sessions()));
  }
}

}  // namespace zyn
