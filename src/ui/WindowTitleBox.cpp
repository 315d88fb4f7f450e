/*
 * Provides the title box of the view dialogs and a shared Ok/Cancel row. The box keeps one rule:
 * while "Default" is checked the edit is disabled and Title() is empty, whatever text the edit
 * still holds.
 */
#include "ui/WindowTitleBox.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace zyn {

TWindowTitleBox::TWindowTitleBox(QWidget* parent)
    : QGroupBox(" Window Title ", parent),
      FDefaultTitle(new QCheckBox("Default", this)),
      FTitle(new QLineEdit(this)) {
  auto* layout = new QHBoxLayout(this);
  FDefaultTitle->setObjectName("DefaultTitleCheck");
  FDefaultTitle->setChecked(true);
  FTitle->setObjectName("TitleEdit");
  // This matches the checked "Default". After this, the toggled connection keeps the two in step.
  FTitle->setEnabled(false);
  layout->addWidget(FDefaultTitle);
  layout->addWidget(FTitle, 1);
  connect(FDefaultTitle, &QCheckBox::toggled, this,
          [this](bool automatic) { FTitle->setEnabled(!automatic); });
}

void TWindowTitleBox::SetTitle(const std::string& title) {
  // setChecked emits toggled when the state changes, so the edit's enabled state follows. The text
  // is set even when it is empty, which clears an old custom title.
  FDefaultTitle->setChecked(title.empty());
  FTitle->setText(QString::fromStdString(title));
}

std::string TWindowTitleBox::Title() const {
  return FDefaultTitle->isChecked() ? std::string() : FTitle->text().toStdString();
}

QPushButton* AddOkCancelRow(QDialog& dialog, QBoxLayout& layout) {
  auto* row = new QHBoxLayout();
  auto* ok = new QPushButton("Ok", &dialog);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", &dialog);
  cancel->setObjectName("CancelButton");
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  layout.addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  return ok;
}

}  // namespace zyn
