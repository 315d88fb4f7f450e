#pragma once

#include <QDialog>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "logging/App_LogDefinition.h"
#include "logging/LogDefinitionEditor.h"
#include "logging/LogSourceFacts.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zyn {

class IUiFeedback;

// "Define Log Configuration": a view over TLogDefinitionEditor. Every click goes to the editor
// and the widgets are then set from its state.
class TFormLogFileDefinition : public QDialog {
  Q_OBJECT

 public:
  explicit TFormLogFileDefinition(IUiFeedback& feedback, QWidget* parent = nullptr);
  ~TFormLogFileDefinition() override;

  void SetExpertMode(bool value);
  // The folder of new configurations ("LogRootFolder") and the program folder (a relative
  // path lies below it).
  void SetFolders(const std::string& logRootFolder, const std::string& programFolder);
  void UpdateSessionList(const std::vector<TLogSourceFacts>& sessions);
  // A new configuration that will get engine slot `nextDefIndex`.
  void InitNew(int nextDefIndex);
  // Always reloads, even the configuration already loaded.
  void InitDef(int dIndex, const TLogDefinition& logDef);
  // Nothing when there is no panel.
  std::optional<TLogDefinition> GetDefinition() const;
  TLogDefinitionChange ChangeKind() const;  // what "Ok" of an existing configuration changed
  bool GetAddHeader() const;
  bool GetLogEnabled() const;

  const TLogDefinitionEditor& Editor() const { return FEditor; }

  // Only with a folder that takes files.
  void accept() override;

 private:
  struct TPanelWidgets;

  void BuildSourceArea();
  void BuildFileArea();
  void BuildOptionsArea();
  void ClearPanels();
  void AddPanelWidgets(int panel);
  void FitPanelsWidth();
  void OnAdd();
  void OnRemove();
  void OnBrowse();
  void ShowState();
  void ShowPanel(int panel);
  void ShowFileName();

  IUiFeedback& FFeedback;
  TLogDefinitionEditor FEditor;

  QComboBox* FSourceCombo = nullptr;
  std::array<QCheckBox*, kLogSourceBoxCount> FSourceBoxes{};
  QPushButton* FAddButton = nullptr;
  QPushButton* FRemoveButton = nullptr;
  QVBoxLayout* FPanelLayout = nullptr;
  std::vector<TPanelWidgets*> FPanels;
  QLabel* FWarningLabel = nullptr;
  QLineEdit* FFileNameEdit = nullptr;
  QPushButton* FBrowseButton = nullptr;
  QCheckBox* FAutomaticNameBox = nullptr;
  QLabel* FErrorLabel = nullptr;
  QComboBox* FSizeCombo = nullptr;
  QComboBox* FNameFormatCombo = nullptr;
  QCheckBox* FAddHeaderBox = nullptr;
  QCheckBox* FEnabledBox = nullptr;
  QCheckBox* FSyncTimeBox = nullptr;
  QPushButton* FOkButton = nullptr;
};

}  // namespace zyn
