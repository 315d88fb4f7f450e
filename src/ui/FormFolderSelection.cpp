/*
 * Dialog that shows a folder in a read-only field and lets the user pick another through the
 * folder chooser of IUiFeedback, while TFolderSelectionModel decides whether the folder is taken.
 * Browse and accept both pass the model's TChoiceResult to ShowChoice. ShowChoice beeps when
 * asked, shows the model's folder (which may still be the previous one) and shows the reason text.
 * accept closes the dialog only when the model's Ok result is accepted, so a refused folder keeps
 * the dialog open with its reason visible.
 */
#include "ui/FormFolderSelection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

TFormFolderSelection::TFormFolderSelection(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormFolderSelection");
  setWindowTitle(QString::fromUtf8(TFolderSelectionModel::kCaption.data(),
                                   static_cast<int>(TFolderSelectionModel::kCaption.size())));
  BuildLayout();
}

void TFormFolderSelection::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  FFolder = new QLineEdit(this);
  FFolder->setObjectName("FolderEdit");
  // The field only shows the folder: every choice goes through the probe of "Browse ...".
  FFolder->setReadOnly(true);
  FFolder->setMinimumWidth(360);
  row->addWidget(FFolder, 1);
  auto* browse = new QPushButton("Browse ...", this);
  browse->setObjectName("BrowseButton");
  connect(browse, &QPushButton::clicked, this, &TFormFolderSelection::Browse);
  row->addWidget(browse);
  layout->addLayout(row);
  FReason = new QLabel(this);
  FReason->setObjectName("ReasonLabel");
  FReason->setWordWrap(true);
  FReason->setStyleSheet("color: red");
  layout->addWidget(FReason);
  AddWarningButtons(*layout, *this);
}

void TFormFolderSelection::InitFolder(const std::string& folder) {
  FModel.SetFolder(folder);
  FFolder->setText(QString::fromStdString(FModel.GetFolder()));
  // Cleared so that no reason from an earlier opening stays under the new folder.
  FReason->clear();
}

void TFormFolderSelection::Browse() {
  const std::string chosen =
      FFeedback.FolderName(this, windowTitle().toStdString(), FModel.GetFolder());
  // An empty name from the chooser counts as cancel: the model and the display stay unchanged.
  if (chosen.empty()) return;
  ShowChoice(FModel.ChooseFolder(chosen));
}

void TFormFolderSelection::ShowChoice(const TFolderSelectionModel::TChoiceResult& result) {
  if (result.Beep) FFeedback.Beep();
  // The field is refreshed from the model, not from the chosen name, so after a refusal it still
  // shows the folder in force.
  FFolder->setText(QString::fromStdString(FModel.GetFolder()));
  FReason->setText(QString::fromStdString(result.Reason));
}

void TFormFolderSelection::accept() {
  const TFolderSelectionModel::TChoiceResult result = FModel.Ok();
  ShowChoice(result);
  if (result.Accepted) QDialog::accept();
}

}  // namespace zyn
