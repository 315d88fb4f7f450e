/*
 * Edits a session's virtual channel definitions; their state lives in the model FModel and the
 * widgets only mirror it. Each button first copies the widgets into the model with StoreEditor,
 * calls one model operation, then redraws everything with ShowModel, while FShowing keeps
 * SelectDefinition from acting on current-cell changes the redraw itself causes. Model rows and
 * factor cells count from 1, grid rows and columns from 0. "Ok" closes only when the model's Ok
 * yields a result, which is then kept in FResult.
 */
#include "ui/FormVirtualChannels.h"

#include <QAbstractItemDelegate>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/ColorPaletteBox.h"
#include "ui/QtColor.h"
#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

// The definitions grid is made tall enough for eight rows below its header.
constexpr int kVirtualDefinitionsVisibleRows = 8;
constexpr int kVirtualFactorColumnWidth = 56;
constexpr int kVirtualChannelColumnWidth = 28;
constexpr int kVirtualIdColumnWidth = 60;
constexpr int kVirtualNameColumnWidth = 120;
constexpr int kVirtualFactorsColumnWidth = 260;

QString VirtualChannelsText(const std::string& text) {
  return QString::fromStdString(text);
}

// A cell editor that is still open holds text the grid has not seen yet.
void CommitVirtualFactorEditor(QTableWidget& grid) {
  // Nothing to do unless the current cell has an open editor. commitData writes the editor's text
  // into its item and closeEditor closes it, so StoreEditor reads the typed value rather than the
  // old one.
  QWidget* editor = grid.indexWidget(grid.currentIndex());
  if (editor == nullptr) return;
  QAbstractItemDelegate* delegate = grid.itemDelegateForIndex(grid.currentIndex());
  emit delegate->commitData(editor);
  emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Items lack ItemIsEditable, so definitions change only through the editor below the grid.
QTableWidgetItem* NewVirtualReadOnlyItem(const std::string& text) {
  auto* item = new QTableWidgetItem(VirtualChannelsText(text));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

// -1 when the colour is no palette entry, which leaves no entry marked.
int VirtualPaletteIndexOf(TColor color) {
  for (int index = 0; index < TColorPaletteBox::kEntries; ++index) {
    if (TColorPaletteBox::Entry(index) == color) return index;
  }
  return -1;
}

}  // namespace

TFormVirtualChannels::TFormVirtualChannels(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormVirtualChannels");
  BuildLayout();
}

// autoDefault is off so that Enter in the text fields goes to Ok, the only default button.
QPushButton* TFormVirtualChannels::AddButton(QLayout& layout, const char* name, const char* caption,
                                             void (TFormVirtualChannels::*clicked)()) {
  auto* button = new QPushButton(caption, this);
  button->setObjectName(name);
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, clicked);
  layout.addWidget(button);
  return button;
}

void TFormVirtualChannels::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  FStrip = NewWarningColourStrip(this);
  layout->addWidget(FStrip);

  auto* descriptionRow = new QHBoxLayout();
  descriptionRow->addWidget(new QLabel("Description:", this));
  FDescription = new QLineEdit(this);
  FDescription->setObjectName("DescriptionEdit");
  descriptionRow->addWidget(FDescription, 1);
  layout->addLayout(descriptionRow);

  FDefinitions =
      new QTableWidget(0, static_cast<int>(TVirtualChannelsModel::kGridHeaders.size()), this);
  FDefinitions->setObjectName("DefinitionsGrid");
  // One width per grid column, in the order of kGridHeaders.
  const int widths[] = {kVirtualChannelColumnWidth, kVirtualIdColumnWidth, kVirtualNameColumnWidth,
                        kVirtualFactorsColumnWidth};
  for (int column = 0; column < FDefinitions->columnCount(); ++column) {
    const std::string_view caption = TVirtualChannelsModel::kGridHeaders[column];
    FDefinitions->setHorizontalHeaderItem(
        column, new QTableWidgetItem(QString::fromUtf8(caption.data(), caption.size())));
    FDefinitions->setColumnWidth(column, widths[column]);
  }
  FDefinitions->horizontalHeader()->setStretchLastSection(true);
  FDefinitions->verticalHeader()->hide();
  FDefinitions->setSelectionBehavior(QAbstractItemView::SelectRows);
  FDefinitions->setSelectionMode(QAbstractItemView::SingleSelection);
  FDefinitions->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FDefinitions->setMinimumHeight(FDefinitions->horizontalHeader()->sizeHint().height() +
                                 kVirtualDefinitionsVisibleRows *
                                     FDefinitions->verticalHeader()->defaultSectionSize());
  connect(FDefinitions, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int, int) { SelectDefinition(row + 1); });
  layout->addWidget(FDefinitions, 1);

  FChannelNumber = new QLabel(this);
  FChannelNumber->setObjectName("ChannelNumberLabel");
  layout->addWidget(FChannelNumber);

  auto* editor = new QGridLayout();
  FId = new QLineEdit(this);
  FId->setObjectName("IdEdit");
  FName = new QLineEdit(this);
  FName->setObjectName("NameEdit");
  FName->setToolTip("The name is the column caption in log files");
  FColorSample = NewWarningColourStrip(this);
  FColorSample->setObjectName("ColorSample");
  FPalette = new TColorPaletteBox(this);
  FPalette->OnChoose([this](int, TColor color) { ColorChosen(color); });
  editor->addWidget(new QLabel("Id:", this), 0, 0);
  editor->addWidget(FId, 0, 1);
  editor->addWidget(new QLabel("Name:", this), 1, 0);
  editor->addWidget(FName, 1, 1);
  editor->addWidget(new QLabel("Color:", this), 2, 0);
  editor->addWidget(FColorSample, 2, 1);
  editor->addWidget(FPalette, 0, 2, 3, 1);
  editor->setColumnStretch(1, 1);
  layout->addLayout(editor);

  // One row of factors; InitSession sets one column per real channel.
  FFactors = new QTableWidget(1, 0, this);
  FFactors->setObjectName("FactorGrid");
  FFactors->verticalHeader()->hide();
  FFactors->horizontalHeader()->setDefaultSectionSize(kVirtualFactorColumnWidth);
  FFactors->setSelectionMode(QAbstractItemView::SingleSelection);
  // The fixed height holds the header, the single row, a horizontal scroll bar and both frame
  // edges, so many channels scroll sideways without covering the row.
  FFactors->setFixedHeight(FFactors->horizontalHeader()->sizeHint().height() +
                           FFactors->verticalHeader()->defaultSectionSize() +
                           FFactors->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                           2 * FFactors->frameWidth());
  layout->addWidget(new QLabel("Real channel factors:", this));
  layout->addWidget(FFactors);

  auto* editButtons = new QHBoxLayout();
  FAdd = AddButton(*editButtons, "AddButton", "Add", &TFormVirtualChannels::AddClicked);
  FApply = AddButton(*editButtons, "ApplyButton", "Apply", &TFormVirtualChannels::ApplyClicked);
  FDelete = AddButton(*editButtons, "DeleteButton", "Delete", &TFormVirtualChannels::DeleteClicked);
  FDeleteAll = AddButton(*editButtons, "DeleteAllButton", "Delete All",
                         &TFormVirtualChannels::DeleteAllClicked);
  editButtons->addStretch(1);
  FOk = new QPushButton("Ok", this);
  FOk->setObjectName("OkButton");
  FOk->setDefault(true);
  connect(FOk, &QPushButton::clicked, this, &TFormVirtualChannels::accept);
  editButtons->addWidget(FOk);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("CancelButton");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &TFormVirtualChannels::reject);
  editButtons->addWidget(cancel);
  layout->addLayout(editButtons);
}

void TFormVirtualChannels::InitSession(const TVirtualChannelsFacts& facts, TColor sessionColor) {
  FModel.InitSession(facts);
  // Clears the result so that one from an earlier use of the dialog does not survive.
  FResult = TVirtualChannelsResult{};
  setWindowTitle(VirtualChannelsText(FModel.Caption()));
  SetWarningColourStrip(*FStrip, sessionColor);
  FDescription->setText(VirtualChannelsText(FModel.DescriptionText()));
  const QSignalBlocker blocker(FFactors);
  FFactors->setColumnCount(FModel.RealChannelCount());
  const std::vector<std::string> headers = FModel.FactorColumnHeaders();
  // Factor column c shows the model's factor cell c + 1.
  for (int column = 0; column < FFactors->columnCount(); ++column) {
    FFactors->setHorizontalHeaderItem(column,
                                      new QTableWidgetItem(VirtualChannelsText(headers[column])));
  }
  ShowModel();
}

void TFormVirtualChannels::StoreEditor() {
  // An open cell editor is committed first so the last typed factor is not lost; a column without
  // an item is stored as empty text.
  CommitVirtualFactorEditor(*FFactors);
  FModel.SetDescriptionText(FDescription->text().toStdString());
  FModel.SetEditId(FId->text().toStdString());
  FModel.SetEditName(FName->text().toStdString());
  for (int column = 0; column < FFactors->columnCount(); ++column) {
    const QTableWidgetItem* item = FFactors->item(0, column);
    FModel.SetFactorCell(column + 1, item != nullptr ? item->text().toStdString() : std::string());
  }
}

void TFormVirtualChannels::ShowModel() {
  // setRowCount and setCurrentCell emit currentCellChanged; FShowing keeps SelectDefinition from
  // changing the model's selection in the middle of a redraw.
  FShowing = true;
  ShowDefinitions();
  ShowEditor();
  ShowButtons();
  FShowing = false;
}

void TFormVirtualChannels::ShowDefinitions() {
  FDefinitions->setRowCount(FModel.RowCount());
  for (int row = 1; row <= FModel.RowCount(); ++row) {
    for (int column = 0; column < FDefinitions->columnCount(); ++column) {
      FDefinitions->setItem(row - 1, column, NewVirtualReadOnlyItem(FModel.GridText(row, column)));
    }
  }
  // With no selected row the grid's current cell is cleared as well.
  if (FModel.SelectedRow() >= 1) {
    FDefinitions->setCurrentCell(FModel.SelectedRow() - 1, 0);
  } else {
    FDefinitions->setCurrentCell(-1, -1);
  }
}

void TFormVirtualChannels::ShowEditor() {
  const bool selected = FModel.SelectedRow() >= 1;
  // Without a selected row the label shows only its prefix.
  FChannelNumber->setText(selected ? VirtualChannelsText(FModel.ChannelNumberText())
                                   : QString("Virtual channel number: "));
  FId->setText(VirtualChannelsText(FModel.EditId()));
  FName->setText(VirtualChannelsText(FModel.EditName()));
  for (int column = 0; column < FFactors->columnCount(); ++column) {
    FFactors->setItem(0, column,
                      new QTableWidgetItem(VirtualChannelsText(FModel.FactorCell(column + 1))));
  }
  SetWarningColourStrip(*FColorSample, FModel.EditColor());
  // The palette marks the edit colour's entry only while a row is selected.
  FPalette->SetMarked(selected ? VirtualPaletteIndexOf(FModel.EditColor()) : -1);
}

void TFormVirtualChannels::ShowButtons() {
  const bool selected = FModel.SelectedRow() >= 1;
  // Add stays enabled while fewer than kMaxChannels definitions exist; the editing fields are
  // enabled only with a selected row.
  FAdd->setEnabled(FModel.RowCount() < kMaxChannels);
  FApply->setEnabled(selected);
  FDelete->setEnabled(FModel.DeleteEnabled());
  FOk->setEnabled(FModel.OkEnabled());
  FId->setEnabled(selected);
  FName->setEnabled(selected);
  FFactors->setEnabled(selected);
  FPalette->setEnabled(selected);
}

// Choosing another row drops the editor's unapplied changes, as applying is explicit.
void TFormVirtualChannels::SelectDefinition(int row) {
  // Reselecting the current row, or a row the model refuses, changes nothing.
  if (FShowing || row == FModel.SelectedRow()) return;
  if (!FModel.SelectRow(row)) return;
  FShowing = true;
  ShowEditor();
  ShowButtons();
  FShowing = false;
}

void TFormVirtualChannels::ColorChosen(TColor color) {
  // Ignored without a selected row; the colour is stored as the edit colour, like id and name.
  if (FModel.SelectedRow() < 1) return;
  FModel.SetEditColor(color);
  SetWarningColourStrip(*FColorSample, color);
  FPalette->SetMarked(VirtualPaletteIndexOf(color));
}

void TFormVirtualChannels::ShowRefusal(const std::string& text) {
  FFeedback.ShowError(this, FModel.Caption(), text);
}

void TFormVirtualChannels::AddClicked() {
  StoreEditor();
  // The model decides whether a row is added; the view redraws only when it is.
  if (FModel.Add()) ShowModel();
}

void TFormVirtualChannels::ApplyClicked() {
  StoreEditor();
  const std::string refusal = FModel.Apply();
  // A refusal keeps the editor as typed and skips the redraw.
  if (!refusal.empty()) {
    ShowRefusal(refusal);
    return;
  }
  ShowModel();
}

void TFormVirtualChannels::DeleteClicked() {
  StoreEditor();
  if (FModel.Delete()) ShowModel();
}

void TFormVirtualChannels::DeleteAllClicked() {
  // No StoreEditor: everything is dropped. ShowModel never writes the description, so it is
  // cleared here by hand.
  FModel.DeleteAll();
  FDescription->clear();
  ShowModel();
}

void TFormVirtualChannels::accept() {
  StoreEditor();
  TVirtualChannelsOkOutcome outcome = FModel.Ok();
  if (outcome.Result) {
    FResult = std::move(*outcome.Result);
    QDialog::accept();
    return;
  }
  // No result and no error: the dialog stays open without a message.
  if (outcome.Error.empty()) return;
  ShowRefusal(outcome.Error);
  // When the error names a row the model can select, the redraw shows that row; otherwise the
  // description gets the focus.
  if (outcome.SelectRow >= 1 && FModel.SelectRow(outcome.SelectRow)) {
    ShowModel();
  } else {
    FDescription->setFocus();
  }
}

}  // namespace zyn
