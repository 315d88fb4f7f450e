/*
 * Runs the logging dialogs for the host: creating or changing a log file definition and editing
 * the log time format. Each dialog runs modally through the host's feedback object. Only an
 * accepted dialog reaches the engine or the settings, and the host's optional callbacks learn of
 * menu or option changes afterwards.
 */
#include "ui/LogCommands.h"

#include <QDialog>
#include <utility>

#include "base/ZYNSettings.h"
#include "logging/App_MultiSampler.h"
#include "logging/LogTimeFormatRules.h"
#include "ui/FormLogFileDefinition.h"
#include "ui/FormLogTimeFormat.h"
#include "ui/UiFeedback.h"

namespace zyn {

TLogCommands::TLogCommands(THost host) : FHost(std::move(host)) {}

void TLogCommands::LoggingMenuChanged() const {
  if (FHost.LoggingMenuChanged) FHost.LoggingMenuChanged();
}

void TLogCommands::PrepareDefinitionForm(TFormLogFileDefinition& form) const {
  // A host without an ExpertMode callback gets the normal mode.
  form.SetExpertMode(FHost.ExpertMode && FHost.ExpertMode());
  form.SetFolders(FHost.LogRootFolder(), FHost.ProgramFolder());
  form.UpdateSessionList(FHost.SessionFacts());
}

std::optional<int> TLogCommands::NewDefinition() {
  TFormLogFileDefinition form(*FHost.Feedback, FHost.Parent);
  PrepareDefinitionForm(form);
  // The new definition is numbered with the engine's next index before the dialog opens.
  form.InitNew(FHost.Engine->GetNextDefIndex());
  if (FHost.Feedback->ExecDialog(form) != QDialog::Accepted) return std::nullopt;
  std::optional<TLogDefinition> definition = form.GetDefinition();
  // A rejected dialog, or a form that yields no definition, adds nothing and returns no index.
  if (!definition) return std::nullopt;
  const int index = FHost.Engine->AddDefinition(std::move(*definition));
  LoggingMenuChanged();
  return index;
}

bool TLogCommands::ChangeDefinition(int dIndex) {
  const std::optional<TLogDefinition> loaded = FHost.Engine->GetDefinition(dIndex);
  if (!loaded) return false;
  TFormLogFileDefinition form(*FHost.Feedback, FHost.Parent);
  PrepareDefinitionForm(form);
  form.InitDef(dIndex, *loaded);
  if (FHost.Feedback->ExecDialog(form) != QDialog::Accepted) return false;
  // Returns false for an unknown index, a cancelled dialog or an accepted dialog with no change,
  // so the menu is left alone in those cases.
  if (form.ChangeKind() == TLogDefinitionChange::None) return false;
  ApplyChange(dIndex, form);
  LoggingMenuChanged();
  return true;
}

// The smallest engine call that carries the change: a header or enable switch alone keeps the
// configuration and only closes or opens its file.
void TLogCommands::ApplyChange(int dIndex, const TFormLogFileDefinition& form) {
  TMultiSampler& engine = *FHost.Engine;
  switch (form.ChangeKind()) {
    case TLogDefinitionChange::None:
      break;
    case TLogDefinitionChange::AddHeader:
      engine.SetAddHeader(dIndex, form.GetAddHeader());
      break;
    case TLogDefinitionChange::Enabled:
      engine.SetEnabled(dIndex, form.GetLogEnabled());
      break;
    case TLogDefinitionChange::AddHeaderAndEnabled:
      engine.SetAddHeader(dIndex, form.GetAddHeader());
      engine.SetEnabled(dIndex, form.GetLogEnabled());
      break;
    case TLogDefinitionChange::Definition:
      // When the form yields no definition, the engine is left as it was.
      if (std::optional<TLogDefinition> definition = form.GetDefinition()) {
        engine.ChangeDefinition(dIndex, std::move(*definition));
      }
      break;
  }
}

int TLogCommands::TimeSettings() {
  TZYNSettings& settings = *FHost.Settings;
  TFormLogTimeFormat form(*FHost.Feedback, settings.FormatSettingsLog().DecimalSeparator,
                          FHost.Parent);
  form.SetForm(LogTimeFormatFormFromSettings(settings));
  if (FHost.Feedback->ExecDialog(form) != QDialog::Accepted) return 0;
  // The returned bits name what changed. Zero means there is nothing to update, and TimeSettings
  // also returns zero on cancel.
  const int bits = StoreLogTimeFormatForm(settings, form.GetForm());
  if (bits != 0 && FHost.UpdateOptions) FHost.UpdateOptions(bits);
  return bits;
}

}  // namespace zyn
