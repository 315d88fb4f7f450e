#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logging/LogSourceFacts.h"

class QWidget;

namespace zyn {

class IUiFeedback;
class TFormLogFileDefinition;
class TMultiSampler;
class TZYNSettings;

// The main window's log configuration commands: "New Log Configuration...", "Change Log
// Configuration..." of a configuration's menu entry and "Time settings...". Each runs its dialog
// modally through the feedback and hands the result to the logging engine.
class TLogCommands {
 public:
  struct THost {
    QWidget* Parent = nullptr;
    IUiFeedback* Feedback = nullptr;
    TMultiSampler* Engine = nullptr;
    TZYNSettings* Settings = nullptr;
    // Every session the dialog may offer as a source.
    std::function<std::vector<TLogSourceFacts>()> SessionFacts;
    std::function<bool()> ExpertMode;
    // Where new configurations go, and the folder a relative path lies below; both end in "/".
    std::function<std::string()> LogRootFolder;
    std::function<std::string()> ProgramFolder;
    // The options changed (time bits 8, 16, 32): sessions, windows and the engine follow.
    std::function<void(int what)> UpdateOptions;
    // A configuration came or changed: the logging menu shows it anew.
    std::function<void()> LoggingMenuChanged;
  };

  explicit TLogCommands(THost host);

  // The index the engine gave the new configuration; nothing when the user cancelled.
  std::optional<int> NewDefinition();
  // False when the configuration does not exist, the user cancelled or nothing changed.
  bool ChangeDefinition(int dIndex);
  // The option bits that changed; 0 when the user cancelled or changed nothing.
  int TimeSettings();

 private:
  void PrepareDefinitionForm(TFormLogFileDefinition& form) const;
  void ApplyChange(int dIndex, const TFormLogFileDefinition& form);
  void LoggingMenuChanged() const;

  THost FHost;
};

}  // namespace zyn
