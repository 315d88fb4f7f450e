/*
 * Dialog that lets the user pick one session from a Source combo box, and keeps a colour strip and
 * the Ok button in step with that choice. The choice itself lives in the model FModel; the widgets
 * only mirror it. UpdateSessionList gives the sessions to the model and refills the combo from the
 * model's texts while the combo's signals are blocked. It then calls ChooseRow once, so the model,
 * the strip and the Ok button all follow the model's selected row.
 */
#include "ui/FormFDIViewSelection.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/QtColor.h"
#include "ui/WarningFormParts.h"

namespace zyn {

TFormFDIViewSelection::TFormFDIViewSelection(QWidget* parent) : QDialog(parent) {
  setObjectName("FormFDIViewSelection");
  setWindowTitle(QString::fromUtf8(TFDIViewSelectionModel::kCaption.data(),
                                   static_cast<int>(TFDIViewSelectionModel::kCaption.size())));
  BuildLayout();
}

void TFormFDIViewSelection::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  FStrip = NewWarningColourStrip(this);
  layout->addWidget(FStrip);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel("Source:", this));
  FSource = new QComboBox(this);
  FSource->setObjectName("SourceCombo");
  FSource->setMinimumWidth(220);
  connect(FSource, &QComboBox::currentIndexChanged, this, &TFormFDIViewSelection::ChooseRow);
  row->addWidget(FSource, 1);
  layout->addLayout(row);
  AddWarningButtons(*layout, *this);
  // Ok is created inside AddWarningButtons and found here by object name; ChooseRow dereferences
  // FOk, so that name must match.
  FOk = findChild<QPushButton*>("OkButton");
}

void TFormFDIViewSelection::UpdateSessionList(std::span<const TFDIViewSessionFacts> sessions) {
  FModel.UpdateSessionList(sessions);
  {
    // Signals are blocked so that clear and addItem do not fire ChooseRow for every passing index;
    // the single call after the block handles the final row.
    const QSignalBlocker blocker(FSource);
    FSource->clear();
    for (const std::string& text : FModel.SessionTexts()) {
      FSource->addItem(QString::fromStdString(text));
    }
    FSource->setCurrentIndex(FModel.SelectedRow());
  }
  ChooseRow(FModel.SelectedRow());
}

void TFormFDIViewSelection::ChooseRow(int row) {
  FModel.SelectRow(row);
  const std::optional<TColor> color = FModel.StripColor();
  QPalette palette = FStrip->palette();
  // When the model gives no colour, the strip takes the palette's button colour and so shows no
  // session colour.
  palette.setColor(QPalette::Window, color ? ToQColor(*color) : palette.color(QPalette::Button));
  FStrip->setPalette(palette);
  FOk->setEnabled(FModel.OkEnabled());
}

}  // namespace zyn
