/*
 * Shows the nominal-frequency or calibration values of one session as a four-column grid, and
 * routes every edit, click and key to a TNomFreqModel, which holds the values and rules.
 * InitSession and SetExpertMode rebuild the model from FFacts through BuildModel, and ShowGrid
 * then refreshes every row from it. Typed text goes from the cell editor through itemChanged into
 * ValueEdited, which has the model parse it. FShowing is raised while the dialog writes cells
 * itself, so those writes are not read back as edits. FEditRow records the value row in use, so
 * that Enter, Escape, "Apply to all" and Ok can commit or revert the open editor before they ask
 * the model.
 */
#include "ui/FormNomFreq.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "data/QV_ChannelData.h"
#include "ui/ChannelCellDelegate.h"
#include "ui/KeyFilter.h"
#include "ui/QtColor.h"
#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

// Fixed pixel widths for the channel and copy columns; the value and store columns take their
// width from the model.
constexpr int kNomFreqChannelColumnWidth = 28;
constexpr int kNomFreqCopyColumnWidth = 22;
// The margin around the dialog, and the extra height added under the two-line header captions.
constexpr int kNomFreqMargin = 6;
constexpr int kNomFreqHeaderPadding = 6;

QString NomFreqText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every cell is right aligned. The caller passes the flags, so a cell given NoItemFlags can be
// neither clicked nor edited.
QTableWidgetItem* NewNomFreqCell(std::string_view text, Qt::ItemFlags flags) {
  auto* item = new QTableWidgetItem(NomFreqText(text));
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  item->setFlags(flags);
  return item;
}

// Code points at or above 0x80 cannot be narrowed to char, so they are dropped without asking the
// model. For all other keys, the model's KeyTaken decides between taking and dropping.
TKeyVerdict NomFreqKeyVerdict(char32_t key) {
  return key < 0x80 && TNomFreqModel::KeyTaken(static_cast<char>(key)) ? TKeyVerdict::Take()
                                                                       : TKeyVerdict::Drop();
}

}  // namespace

// The value column: the cell editor's keys go through the dialog's key rules before the
// delegate's own Enter and Escape handling, and a high-resolution channel's cell carries the
// strip of that colour.
class TFormNomFreq::TValueDelegate final : public QStyledItemDelegate {
 public:
  // FKeys is the dialog's own filter, created before this delegate and shared with the grid.
  TValueDelegate(QObject* parent, TKeyFilter& keys) : QStyledItemDelegate(parent), FKeys(keys) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    // Only cells whose kHighResRole data is true, as set in ShowValueCell, get the strip. It is
    // painted over the left edge after the normal rendering.
    if (!index.data(TChannelCellDelegate::kHighResRole).toBool()) return;
    const QRect strip(option.rect.left(), option.rect.top(),
                      TChannelCellDelegate::kHighResStripWidth, option.rect.height());
    painter->fillRect(strip, ToQColor(TChannelCellDelegate::kHighResStripColor));
  }

 protected:
  // Runs on the cell editor. A key that the dialog's filter handles is swallowed here, so the base
  // delegate never acts on it. This includes Enter or Escape when their handlers return true.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != nullptr && event->type() == QEvent::KeyPress &&
        FKeys.HandleKey(*watched, *static_cast<QKeyEvent*>(event))) {
      return true;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
  }

 private:
  TKeyFilter& FKeys;
};

TFormNomFreq::TFormNomFreq(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormNomFreq");
  BuildLayout();
}

TFormNomFreq::~TFormNomFreq() = default;

void TFormNomFreq::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kNomFreqMargin, kNomFreqMargin, kNomFreqMargin, kNomFreqMargin);
  FStrip = NewWarningColourStrip(this);
  layout->addWidget(FStrip);

  // Enter and Escape reach the dialog's handlers first. Each handler returns false when it has
  // nothing to do, so the key falls through to the default button or to Cancel.
  FKeys = new TKeyFilter(this, NomFreqKeyVerdict, [this] { FFeedback.Beep(); });
  FKeys->OnEnter([this] { return EnterPressed(); });
  FKeys->OnEscape([this] { return EscapePressed(); });

  // The grid starts with zero rows until InitSession. Its four columns are the kColumn constants.
  FGrid = new QTableWidget(0, 4, this);
  FGrid->setObjectName("NomFreqGrid");
  FGrid->verticalHeader()->hide();
  FGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FGrid->horizontalHeader()->setSectionsClickable(true);
  FGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The captions are wider than their columns: two lines each.
  FGrid->horizontalHeader()->setDefaultAlignment(Qt::Alignment::fromInt(
      static_cast<int>(Qt::AlignCenter) | static_cast<int>(Qt::TextWordWrap)));
  // Two text lines plus padding fit the wrapped captions. FitGridHeight reads this header height
  // back when it sizes the grid.
  FGrid->horizontalHeader()->setFixedHeight(2 * FGrid->fontMetrics().height() +
                                            kNomFreqHeaderPadding);
  FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Any key press opens the editor, so typing on a value cell starts an edit, and its keys then
  // pass through TValueDelegate's filter.
  FGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                         QAbstractItemView::EditKeyPressed);
  FGrid->setItemDelegateForColumn(kColumnChannel, new TChannelCellDelegate(FGrid));
  FGrid->setItemDelegateForColumn(kColumnValue, new TValueDelegate(FGrid, *FKeys));
  FKeys->Watch(*FGrid);
  // The dialog's eventFilter sees the grid's key presses so that it can take the left and right
  // arrows outside the editor.
  FGrid->installEventFilter(this);
  connect(FGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Rows are 1-based in the model and 0-based in Qt, hence the +1. Only changes in the value
    // column count as edits.
    if (item->column() == kColumnValue) ValueEdited(item->row() + 1);
  });
  connect(FGrid, &QTableWidget::currentCellChanged, this,
          [this](int row, int column, int, int) { CurrentCellChanged(row, column); });
  connect(FGrid, &QTableWidget::cellClicked, this, &TFormNomFreq::CellClicked);
  connect(FGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &TFormNomFreq::HeaderClicked);
  layout->addWidget(FGrid);

  FCalibrationPanel = new QFrame(this);
  FCalibrationPanel->setObjectName("CalibrationPanel");
  auto* calibration = new QHBoxLayout(FCalibrationPanel);
  FEnableCalibration = new QCheckBox("Enable Calibration", FCalibrationPanel);
  FEnableCalibration->setObjectName("EnableCalibrationCheck");
  connect(FEnableCalibration, &QCheckBox::clicked, this, &TFormNomFreq::EnableCalibrationClicked);
  calibration->addWidget(FEnableCalibration);
  layout->addWidget(FCalibrationPanel);

  FExpertPanel = new QFrame(this);
  FExpertPanel->setObjectName("ExpertPanel");
  auto* expert = new QHBoxLayout(FExpertPanel);
  FAllDevices = new QCheckBox("Use definitions for all devices", FExpertPanel);
  FAllDevices->setObjectName("AllDevicesCheck");
  connect(FAllDevices, &QCheckBox::toggled, this, [this](bool checked) {
    // Guarded because FModel stays null until the first BuildModel.
    if (FModel) FModel->SetAllDevices(checked);
  });
  expert->addWidget(FAllDevices);
  layout->addWidget(FExpertPanel);

  FApplyToAll = new QPushButton(NomFreqText(TNomFreqModel::kApplyToAll), this);
  FApplyToAll->setObjectName("ApplyToAllButton");
  // Not auto-default, so Enter never presses this button; Ok stays the only default button.
  FApplyToAll->setAutoDefault(false);
  connect(FApplyToAll, &QPushButton::clicked, this, &TFormNomFreq::ApplyToAllClicked);
  layout->addWidget(FApplyToAll);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* ok = new QPushButton("Ok", this);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TFormNomFreq::accept);
  buttons->addWidget(ok);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("CancelButton");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &TFormNomFreq::reject);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

void TFormNomFreq::InitSession(const TNomFreqFacts& facts, const TQV_ChannelData& channels,
                               TColor sessionColor) {
  FFacts = facts;
  SetWarningColourStrip(*FStrip, sessionColor);
  BuildModel();
  // FShowing is raised while the channel items are created, so these writes are not taken as
  // edits.
  FShowing = true;
  FGrid->setRowCount(FModel->RowCount());
  // Channel cells are written only here. ShowGrid rewrites the other three columns, so switching
  // expert mode keeps the channel names and colours.
  for (int row = 1; row <= FModel->RowCount(); ++row) {
    auto* channel = new QTableWidgetItem();
    TChannelCellDelegate::SetChannelCell(*channel, row, channels.Color(row), channels.Name(row));
    FGrid->setItem(row - 1, kColumnChannel, channel);
  }
  FShowing = false;
  ShowGrid();
}

void TFormNomFreq::SetExpertMode(bool value) {
  FFacts.Expert = value;
  BuildModel();
  ShowGrid();
}

// A new model: the dialog re-initialises fully, nothing of an earlier run survives.
void TFormNomFreq::BuildModel() {
  // An editor still open on the old model is closed without committing, so its text cannot reach
  // the new model.
  if (OpenEditor() != nullptr) CloseEditorUnchanged();
  FModel = std::make_unique<TNomFreqModel>(FFacts);
  // The earlier Ok result and the edit row are dropped. After SetExpertMode, for example, Result()
  // stays empty until the next Ok.
  FResult = TNomFreqResult{};
  FEditRow = 0;
  setWindowTitle(NomFreqText(FModel->Caption()));
  const QStringList headers = {"Ch", NomFreqText(FModel->ValueColumnHeader()),
                               NomFreqText(TNomFreqModel::kCopyHeader),
                               NomFreqText(FModel->StoreColumnHeader())};
  FGrid->setHorizontalHeaderLabels(headers);
  FGrid->setColumnWidth(kColumnChannel, kNomFreqChannelColumnWidth);
  // The value and store columns share the model's width, so their contents line up.
  FGrid->setColumnWidth(kColumnValue, FModel->ValueColumnWidth());
  FGrid->setColumnWidth(kColumnCopy, kNomFreqCopyColumnWidth);
  FGrid->setColumnWidth(kColumnStore, FModel->ValueColumnWidth());
  ShowPanels();
  // The width is fixed by the model; only the height follows the content, through adjustSize in
  // ShowGrid.
  setFixedWidth(FModel->DialogWidth());
}

void TFormNomFreq::ShowPanels() {
  FCalibrationPanel->setVisible(FModel->CalibrationPanelShown());
  {
    // The blockers keep these model-driven updates away from the slots. Without them, FAllDevices'
    // toggled signal would write the same value straight back into the model.
    const QSignalBlocker blocker(FEnableCalibration);
    FEnableCalibration->setChecked(FModel->EnableCalibration());
  }
  FExpertPanel->setVisible(FModel->ExpertPanelShown());
  {
    const QSignalBlocker blocker(FAllDevices);
    FAllDevices->setChecked(FModel->AllDevices());
  }
}

void TFormNomFreq::ShowGrid() {
  FShowing = true;
  for (int row = 1; row <= FModel->RowCount(); ++row) ShowRow(row);
  FShowing = false;
  FitGridHeight();
  // The cursor goes to the first row the model lets the user select. If there is none, the current
  // cell is cleared, and CurrentCellChanged ignores that move because the column is not the value
  // column.
  const int first = FirstSelectableRowFrom(1);
  if (first > 0) {
    MoveToRow(first);
  } else {
    FGrid->setCurrentCell(-1, -1);
  }
  adjustSize();
}

void TFormNomFreq::ShowRow(int row) {
  ShowValueCell(row);
  const bool copy = FModel->HasCopyButton(row);
  // A row without a copy button still gets a cell, empty and without flags, so CellClicked ignores
  // clicks on it.
  FGrid->setItem(row - 1, kColumnCopy,
                 NewNomFreqCell(copy ? TNomFreqModel::kCopyHeader : std::string_view(),
                                copy ? Qt::ItemIsEnabled : Qt::NoItemFlags));
  FGrid->item(row - 1, kColumnCopy)->setTextAlignment(Qt::AlignCenter);
  // Store values are for display only: the cell is enabled but neither selectable nor editable.
  FGrid->setItem(row - 1, kColumnStore, NewNomFreqCell(FModel->StoreText(row), Qt::ItemIsEnabled));
}

// A cell that cannot be selected is disabled: neither a click nor a cursor key reaches it.
void TFormNomFreq::ShowValueCell(int row) {
  // The flag is saved and restored rather than cleared, because ShowGrid calls this method with
  // FShowing already up and needs it to stay up for the rest of its loop.
  const bool wasShowing = FShowing;
  FShowing = true;
  const Qt::ItemFlags flags = FModel->CanSelect(row)
                                  ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                  : Qt::NoItemFlags;
  QTableWidgetItem* item = FGrid->item(row - 1, kColumnValue);
  // The item is created on the first call only; later calls update the same item in place.
  if (item == nullptr) {
    item = NewNomFreqCell({}, flags);
    FGrid->setItem(row - 1, kColumnValue, item);
  }
  item->setFlags(flags);
  item->setText(NomFreqText(FModel->CellText(row)));
  // The strip appears only in the nominal-frequency use case, on rows whose WBREnabled flag is
  // set. WBREnabled is indexed from 0, hence row - 1.
  const bool highRes = FFacts.UseCase == TNomFreqUseCase::NominalFrequencies &&
                       FFacts.WBREnabled[static_cast<std::size_t>(row - 1)];
  item->setData(TChannelCellDelegate::kHighResRole, highRes);
  FShowing = wasShowing;
}

void TFormNomFreq::FitGridHeight() {
  // At most kVisibleRows rows set the height. With 20 rows the grid is sized for 12 and the
  // vertical scroll bar reaches the rest; with 5 rows it shrinks to fit 5.
  const int rows = std::min(FModel->RowCount(), kVisibleRows);
  FGrid->setFixedHeight(FGrid->horizontalHeader()->height() +
                        rows * FGrid->verticalHeader()->defaultSectionSize() +
                        2 * FGrid->frameWidth());
}

// Returns the first selectable row at or after row, or 0 when there is none. A start beyond
// RowCount also gives 0, which EnterPressed relies on at the last row.
int TFormNomFreq::FirstSelectableRowFrom(int row) const {
  for (int k = row; k <= FModel->RowCount(); ++k) {
    if (FModel->CanSelect(k)) return k;
  }
  return 0;
}

void TFormNomFreq::MoveToRow(int row) {
  FGrid->setCurrentCell(row - 1, kColumnValue);
}

QWidget* TFormNomFreq::OpenEditor() const {
  if (FEditRow < 1) return nullptr;
  // indexWidget gives the editor open on the value cell of FEditRow, or null when no editor is
  // open.
  return FGrid->indexWidget(FGrid->model()->index(FEditRow - 1, kColumnValue));
}

// The editor's text reaches the model through itemChanged, which parses it.
void TFormNomFreq::CommitEditor() {
  QWidget* editor = OpenEditor();
  if (editor == nullptr) return;
  QAbstractItemDelegate* delegate = FGrid->itemDelegateForColumn(kColumnValue);
  // commitData writes the editor's text into the item. That fires itemChanged and so ValueEdited;
  // closeEditor then removes the editor.
  emit delegate->commitData(editor);
  emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TFormNomFreq::CloseEditorUnchanged() {
  QWidget* editor = OpenEditor();
  if (editor == nullptr) return;
  // RevertModelCache closes the editor without committing, so the item keeps the text it had
  // before the edit.
  emit FGrid->itemDelegateForColumn(kColumnValue)
      ->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void TFormNomFreq::ValueEdited(int row) {
  // Ignored while the dialog is writing cells itself, and before any model exists.
  if (FShowing || !FModel) return;
  const QTableWidgetItem* item = FGrid->item(row - 1, kColumnValue);
  // Text the model cannot parse stays in the cell as typed and is not finished. A parsed value is
  // finished, and the cell is redrawn with the model's own text.
  if (item == nullptr || !FModel->SetCellText(row, item->text().toStdString())) return;
  FModel->FinishEdit(row);
  ShowValueCell(row);
}

void TFormNomFreq::CurrentCellChanged(int row, int column) {
  // Only moves onto a selectable value cell count. A move to another column or to a disabled row
  // leaves FEditRow as it was.
  if (column != kColumnValue || !FModel || !FModel->CanSelect(row + 1)) return;
  // Leaving for a different row first finishes the edit of the row being left; this step is
  // skipped during a refresh.
  if (FEditRow >= 1 && FEditRow != row + 1 && !FShowing) {
    FModel->FinishEdit(FEditRow);
    ShowValueCell(FEditRow);
  }
  FEditRow = row + 1;
}

void TFormNomFreq::CellClicked(int row, int column) {
  // row comes from Qt and is 0-based, while the model takes row + 1. Only rows with a copy button
  // react to the click.
  if (column != kColumnCopy || !FModel->HasCopyButton(row + 1)) return;
  FModel->CopyStoreValue(row + 1);
  ShowValueCell(row + 1);
}

void TFormNomFreq::HeaderClicked(int column) {
  if (column != kColumnCopy) return;
  // Committing first lets the open editor's text reach the model before all store values are
  // copied into the value column.
  CommitEditor();
  FModel->CopyAllStoreValues();
  for (int row = 1; row <= FModel->RowCount(); ++row) ShowValueCell(row);
}

bool TFormNomFreq::EnterPressed() {
  // Returning false when no row is in use lets Enter reach the default Ok button.
  if (FEditRow < 1) return false;
  const int row = FEditRow;
  // With an editor open, committing runs ValueEdited, which finishes the row; without an editor,
  // the row is finished here directly.
  if (OpenEditor() != nullptr) {
    CommitEditor();
  } else {
    FModel->FinishEdit(row);
    ShowValueCell(row);
  }
  // The cursor then moves to the next selectable row and stays put on the last one. For example,
  // if rows 3 and 4 cannot be selected, Enter on row 2 moves to row 5.
  const int next = FirstSelectableRowFrom(row + 1);
  if (next > 0) MoveToRow(next);
  return true;
}

// Without an edit to undo, Escape is left to the dialog (Cancel).
bool TFormNomFreq::EscapePressed() {
  if (FEditRow < 1) return false;
  const bool editing = OpenEditor() != nullptr;
  if (editing) CloseEditorUnchanged();
  // Comparing the text before and after RestoreCell shows whether Escape undid anything. With no
  // editor open and no change, returning false lets the dialog cancel.
  const std::string before = FModel->CellText(FEditRow);
  FModel->RestoreCell(FEditRow);
  if (!editing && FModel->CellText(FEditRow) == before) return false;
  ShowValueCell(FEditRow);
  return true;
}

bool TFormNomFreq::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FGrid && event->type() == QEvent::KeyPress &&
      ArrowPressed(*static_cast<QKeyEvent*>(event))) {
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Outside the cell editor the right arrow does nothing and the left arrow on the value column
// takes the store value; the cursor stays in the value column.
bool TFormNomFreq::ArrowPressed(const QKeyEvent& event) {
  // Arrows pressed with Ctrl, Shift or other modifiers keep their default handling. The keypad
  // flag alone is allowed, so keypad arrows behave the same as the others.
  if (event.modifiers() != Qt::NoModifier && event.modifiers() != Qt::KeypadModifier) {
    return false;
  }
  if (event.key() == Qt::Key_Right) return true;
  if (event.key() != Qt::Key_Left) return false;
  // Left copies the store value only on a selectable value cell. Elsewhere the key is still
  // swallowed.
  if (FGrid->currentColumn() == kColumnValue && FModel->CanSelect(FGrid->currentRow() + 1)) {
    FModel->CopyStoreValue(FGrid->currentRow() + 1);
    ShowValueCell(FGrid->currentRow() + 1);
  }
  return true;
}

void TFormNomFreq::ApplyToAllClicked() {
  CommitEditor();
  // Needs a row in use. ApplyToAll receives that row and reports a refusal as non-empty text,
  // which is shown under the model's caption.
  if (FEditRow < 1) return;
  const std::string error = FModel->ApplyToAll(FEditRow);
  if (!error.empty()) {
    FFeedback.ShowError(this, FModel->Caption(), error);
    return;
  }
  for (int row = 1; row <= FModel->RowCount(); ++row) ShowValueCell(row);
}

void TFormNomFreq::EnableCalibrationClicked(bool checked) {
  // The open edit is dropped, not committed, because ShowGrid redraws every row for the new
  // calibration state.
  CloseEditorUnchanged();
  FModel->SetEnableCalibration(checked);
  ShowGrid();
}

bool TFormNomFreq::ExpertPanelShown() const {
  // Until InitSession builds a model, this method and the two after it report false.
  return FModel && FModel->ExpertPanelShown();
}

bool TFormNomFreq::AllDevices() const {
  return FModel && FModel->AllDevices();
}

bool TFormNomFreq::WriteDeviceCalibration() const {
  return FModel && FModel->WriteDeviceCalibration();
}

void TFormNomFreq::accept() {
  // The open edit is committed first, so Ok checks what is on screen.
  CommitEditor();
  TNomFreqOkOutcome outcome = FModel->Ok();
  if (outcome.Result) {
    FResult = std::move(*outcome.Result);
    QDialog::accept();
    return;
  }
  FFeedback.ShowError(this, FModel->Caption(), outcome.Error);
  // When the model names a failing row, the cursor moves to it, and the dialog stays open.
  if (outcome.ErrorRow >= 1) MoveToRow(outcome.ErrorRow);
}

}  // namespace zyn
