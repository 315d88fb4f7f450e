/*
 * Maps a source action's template name to one of the channel dialogs. The dialog is filled from
 * facts computed from the session and run modally through IUiFeedback. On "Ok", its result goes
 * with an environment (settings, sampler, question UI, login random, main log id) to the matching
 * Apply function, and the outcome is passed to the host's Applied callback. Forms are created on
 * first use and reused afterwards; nominal frequencies and calibration share one form.
 * TChannelSettingsUi lets the apply functions ask questions, show errors and request a login
 * through the main window.
 */
#include "ui/ChannelCommands.h"

#include <QDialog>
#include <algorithm>
#include <iterator>

#include "app/AppCore.h"
#include "app/ChannelSettingsApply.h"
#include "app/ChannelSettingsFacts.h"
#include "app/ZYN_Sessions.h"
#include "base/ZYNSettings.h"
#include "logging/ZYN_MultiSampler.h"
#include "ui/FormChannelColorName.h"
#include "ui/FormDigitalInputName.h"
#include "ui/FormLogin.h"
#include "ui/FormNomFreq.h"
#include "ui/FormVirtualChannels.h"
#include "ui/FormWBR.h"
#include "ui/UiFeedback.h"

namespace zyn {

// The apply flows' questions and boxes as the main window's, and the remote login dialog.
class TChannelSettingsUi final : public IChannelSettingsUi {
 public:
  // Holds references only: the feedback, parent and login form must outlive this object.
  TChannelSettingsUi(IUiFeedback& feedback, QWidget* parent, TFormLogin& login)
      : FFeedback(feedback), FParent(parent), FLogin(login) {}

  bool AskYesNo(const std::string& caption, const std::string& text) override {
    return FFeedback.AskYesNo(FParent, caption, text);
  }
  void ShowError(const std::string& caption, const std::string& text) override {
    FFeedback.ShowError(FParent, caption, text);
  }
  // Init runs before every login. Cancelling gives nothing; accepting gives the entered password.
  std::optional<std::uint32_t> AskLogin() override {
    FLogin.Init();
    if (FFeedback.ExecDialog(FLogin) != QDialog::Accepted) return std::nullopt;
    return FLogin.Password();
  }

 private:
  IUiFeedback& FFeedback;
  QWidget* FParent;
  TFormLogin& FLogin;
};

namespace {

// The dialogs of one source action; a counter-only dialog ignores other sessions.
enum class TChannelDialog { VirtualQDM, VirtualGTV, NomFreq, Calibration, Wbr, ColorName, Inputs };

struct TChannelDialogEntry {
  std::string_view TemplateName;
  TChannelDialog Dialog;
};

// Lookup is by exact template name. A name not listed here makes RunSourceDialog return false, so
// the caller can handle the action elsewhere.
constexpr TChannelDialogEntry kChannelDialogs[] = {
    {"SourceVirtualQDMChannels", TChannelDialog::VirtualQDM},
    {"SourceVirtualGTVChannels", TChannelDialog::VirtualGTV},
    {"SourceNomFreq", TChannelDialog::NomFreq},
    {"SourceCalibrate", TChannelDialog::Calibration},
    {"SourceWBRSettings", TChannelDialog::Wbr},
    {"SourceChannel", TChannelDialog::ColorName},
    {"SourceDigitalInputs", TChannelDialog::Inputs},
};

}  // namespace

// The login form is created before FUi because TChannelSettingsUi keeps a reference to it.
TChannelCommands::TChannelCommands(THost host) : FHost(std::move(host)) {
  FLoginForm = new TFormLogin(*FHost.Feedback, FHost.Parent);
  FUi = std::make_unique<TChannelSettingsUi>(*FHost.Feedback, FHost.Parent, *FLoginForm);
}

// The destructor is defined here, where TChannelSettingsUi is complete, as the unique_ptr member
// needs.
TChannelCommands::~TChannelCommands() = default;

bool TChannelCommands::RunSourceDialog(std::string_view templateName,
                                       const std::shared_ptr<TSessionItem>& session) {
  const auto* entry = std::find_if(
      std::begin(kChannelDialogs), std::end(kChannelDialogs),
      [templateName](const TChannelDialogEntry& e) { return e.TemplateName == templateName; });
  if (entry == std::end(kChannelDialogs)) return false;
  // Without a session, a known channel action still counts as handled but opens nothing.
  if (!session) return true;
  // For a session that is not a TQVSessionItem this is null. The four counter-only dialogs then do
  // nothing, yet the call still returns true.
  const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session);
  switch (entry->Dialog) {
    case TChannelDialog::VirtualQDM:
      VirtualChannels(*session, false);
      break;
    case TChannelDialog::VirtualGTV:
      VirtualChannels(*session, true);
      break;
    case TChannelDialog::ColorName:
      ChannelColorName(*session);
      break;
    case TChannelDialog::NomFreq:
      if (counter) NominalFrequencies(counter);
      break;
    case TChannelDialog::Calibration:
      if (counter) Calibration(counter);
      break;
    case TChannelDialog::Wbr:
      if (counter) WbrSettings(*counter);
      break;
    case TChannelDialog::Inputs:
      if (counter) DigitalInputNames(*counter);
      break;
  }
  return true;
}

// Only Accepted counts. Rejecting or closing the dialog applies nothing.
bool TChannelCommands::Confirmed(QDialog& form) {
  return FHost.Feedback->ExecDialog(form) == QDialog::Accepted;
}

void TChannelCommands::Applied(const TChannelSettingsOutcome& outcome) {
  if (FHost.Applied) FHost.Applied(outcome);
}

// Built afresh for each apply, so it carries the core's current settings and sampler.
TChannelSettingsEnv TChannelCommands::Env() {
  TAppCore& core = *FHost.Core;
  return {&core.Settings(), &core.Sampler(), FUi.get(), FHost.LoginRandom, core.MainLogId()};
}

// The same form serves both QDM and GTV virtual channels; isGTV only selects which facts fill it.
void TChannelCommands::VirtualChannels(TSessionItem& session, bool isGTV) {
  if (FVirtualForm == nullptr)
    FVirtualForm = new TFormVirtualChannels(*FHost.Feedback, FHost.Parent);
  FVirtualForm->InitSession(VirtualChannelsFactsOf(session, isGTV, FHost.Core->Settings()),
                            session.Color());
  if (!Confirmed(*FVirtualForm)) return;
  Applied(ApplyVirtualChannels(session, FVirtualForm->Result(), Env()));
}

void TChannelCommands::NominalFrequencies(const std::shared_ptr<TQVSessionItem>& session) {
  TAppCore& core = *FHost.Core;
  if (FNomFreqForm == nullptr) FNomFreqForm = new TFormNomFreq(*FHost.Feedback, FHost.Parent);
  FNomFreqForm->InitSession(NomFreqFactsOf(session, TNomFreqUseCase::NominalFrequencies,
                                           core.Settings(), core.ExpertMode()),
                            session->ChannelData(), session->Color());
  if (!Confirmed(*FNomFreqForm)) return;
  Applied(ApplyNominalFrequencies(*session, FNomFreqForm->Result(), Env()));
}

void TChannelCommands::Calibration(const std::shared_ptr<TQVSessionItem>& session) {
  TAppCore& core = *FHost.Core;
  // The dialog shows the channel data of the session from CalibrationSessionOf, while the result
  // is applied to the counter session passed in.
  const std::shared_ptr<TQVSessionItem> gtv = CalibrationSessionOf(session);
  // The form shared with NominalFrequencies is re-filled by InitSession on each run.
  if (FNomFreqForm == nullptr) FNomFreqForm = new TFormNomFreq(*FHost.Feedback, FHost.Parent);
  FNomFreqForm->InitSession(
      NomFreqFactsOf(session, TNomFreqUseCase::Calibration, core.Settings(), core.ExpertMode()),
      gtv->GTVChannelData(), session->Color());
  if (!Confirmed(*FNomFreqForm)) return;
  Applied(ApplyCalibration(session, FNomFreqForm->Result(), Env()));
}

void TChannelCommands::WbrSettings(TQVSessionItem& session) {
  if (FWbrForm == nullptr) FWbrForm = new TFormWBR(*FHost.Feedback, FHost.Parent);
  FWbrForm->InitSession(WbrFactsOf(session, FHost.Core->Settings()), session.ChannelData());
  if (!Confirmed(*FWbrForm)) return;
  Applied(ApplyWbrSettings(session, FWbrForm->Result(), Env()));
}

void TChannelCommands::ChannelColorName(TSessionItem& session) {
  if (FColorNameForm == nullptr) {
    FColorNameForm = new TFormChannelColorName(*FHost.Feedback, FHost.Parent);
  }
  FColorNameForm->InitSession(ChannelColorNameFactsOf(session), session.Color());
  if (!Confirmed(*FColorNameForm)) return;
  Applied(ApplyChannelColorName(session, FColorNameForm->Result(), Env()));
}

void TChannelCommands::DigitalInputNames(TQVSessionItem& session) {
  if (FInputNameForm == nullptr) {
    FInputNameForm = new TFormDigitalInputName(*FHost.Feedback, FHost.Parent);
  }
  FInputNameForm->InitSession(DigitalInputNameFactsOf(session), session.Color());
  if (!Confirmed(*FInputNameForm)) return;
  // Digital input names are applied without an environment: no questions, no login and no sampler.
  Applied(ApplyDigitalInputNames(session, FInputNameForm->Result()));
}

}  // namespace zyn
