#pragma once

#include <QDialog>
#include <string>

#include "app/FolderSelectionModel.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zyn {

class IUiFeedback;

// "Select Root Folder for Log Files (write access needed)": the field shows the folder in force,
// "Browse ..." offers the folder chooser. A folder that cannot be created or takes no files
// beeps, keeps the folder in force and shows its reason under the field; "Ok" probes again, as
// the medium may have gone since the choice.
class TFormFolderSelection final : public QDialog {
 public:
  explicit TFormFolderSelection(IUiFeedback& feedback, QWidget* parent = nullptr);

  // The log root folder when the dialog opens; earlier refusals are forgotten.
  void InitFolder(const std::string& folder);
  // The folder with a trailing delimiter.
  const std::string& GetFolder() const { return FModel.GetFolder(); }

  void accept() override;

 private:
  void BuildLayout();
  void Browse();
  void ShowChoice(const TFolderSelectionModel::TChoiceResult& result);

  IUiFeedback& FFeedback;
  TFolderSelectionModel FModel;
  QLineEdit* FFolder = nullptr;
  QLabel* FReason = nullptr;
};

}  // namespace zyn
