/*
 * Implements the high resolution channel dialog over an optional TWbrModel that InitSession builds
 * from the session's facts. FillGrid creates one item per cell and ShowRow writes the model's
 * texts into them. The grid's itemChanged signal sends each user edit back through EndCellEdit,
 * and the FInternalCall flag keeps the dialog's own writes from being parsed as edits. Typed keys
 * pass the key filter, which asks the model through KeyVerdictOf, and Enter closes the cell editor
 * through the delegate. accept first commits an open editor, then asks the model's Ok and keeps
 * the result only when one is given.
 */
#include "ui/FormWBR.h"

#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "ui/KeyFilter.h"
#include "ui/QtColor.h"
#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

constexpr int kWbrStripHeight = 6;
constexpr int kWbrColumnCount = 4;
// Rows beyond this many scroll: FillGrid sizes the grid for at most this many rows, and adds the
// vertical scroll bar's width only when there are more.
constexpr int kWbrMaxVisibleRows = 12;

QString WbrText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Grid rows are 0-based, the model's rows are channels 1..24.
int WbrChannelOfRow(int row) {
  return row + 1;
}

Qt::ItemFlags WbrCellFlags(int column) {
  // The flags depend on the column only; the model is asked with channel 1 for every row, so a
  // column is editable in all rows or in none.
  if (TWbrModel::IsSelectable(1, column)) {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  }
  return Qt::ItemIsEnabled;
}

}  // namespace

// The frequency cells' editor: typed keys go through the dialog's key filter, and Enter ends
// the edit here (the dialog's default button must not take it).
class TWbrCellDelegate final : public QStyledItemDelegate {
 public:
  TWbrCellDelegate(QObject* parent, TKeyFilter& filter)
      : QStyledItemDelegate(parent), FFilter(filter) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    // The base delegate builds the editor; it is then named, registered with the key filter so its
    // typed keys are vetted too, and remembered so EndOpenEdit can close it.
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor != nullptr) {
      editor->setObjectName("CellEditor");
      FFilter.Watch(*editor);
      FEditor = editor;
    }
    return editor;
  }

  // True when an editor was open and has been closed with its text taken.
  bool EndOpenEdit() {
    // The QPointer is null when no editor was created since the last close, or when the editor has
    // been destroyed.
    if (FEditor.isNull()) return false;
    QWidget* editor = FEditor.data();
    // Cleared before the signals are sent, so a second call made while they run returns false.
    FEditor.clear();
    // commitData makes the view write the editor's text into the item, which raises itemChanged
    // and so runs EndCellEdit before the editor is closed.
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
  }

 private:
  TKeyFilter& FFilter;
  // Mutable because createEditor is const.
  mutable QPointer<QWidget> FEditor;
};

TFormWBR::TFormWBR(IUiFeedback& feedback, QWidget* parent) : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormWBR");
  BuildLayout();
}

void TFormWBR::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* strip = new QFrame(this);
  strip->setObjectName("ColorStrip");
  strip->setFixedHeight(kWbrStripHeight);
  strip->setAutoFillBackground(true);
  QPalette stripPalette = strip->palette();
  stripPalette.setColor(QPalette::Window, ToQColor(TWbrModel::kStripColor));
  strip->setPalette(stripPalette);
  layout->addWidget(strip);

  auto* panel = new QGroupBox(WbrText(TWbrModel::kPanelCaption), this);
  panel->setObjectName("HighResolutionPanel");
  auto* panelLayout = new QVBoxLayout(panel);
  FGrid = new QTableWidget(0, kWbrColumnCount, panel);
  FGrid->setObjectName("WbrGrid");
  QStringList headers;
  for (std::string_view header : TWbrModel::kColumnHeaders) headers << WbrText(header);
  FGrid->setHorizontalHeaderLabels(headers);
  FGrid->verticalHeader()->hide();
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
  FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The narrow "Ch" column is below the header's default minimum.
  FGrid->horizontalHeader()->setMinimumSectionSize(TWbrModel::kColumnWidths[0]);
  for (int column = 0; column < kWbrColumnCount; ++column) {
    FGrid->setColumnWidth(column, TWbrModel::kColumnWidths[column]);
  }
  panelLayout->addWidget(FGrid);
  layout->addWidget(panel);

  // The first callback decides each typed key through the model, the second beeps through the
  // dialog's feedback.
  FKeyFilter = new TKeyFilter(
      this, [this](char32_t key) { return KeyVerdictOf(key); }, [this] { FFeedback.Beep(); });
  // The delegate is parented to the grid and shares the dialog's filter, so cell editors are
  // watched as well as the grid itself.
  FDelegate = new TWbrCellDelegate(FGrid, *FKeyFilter);
  // Enter goes to the delegate; its return value tells the filter whether an edit was ended.
  FKeyFilter->OnEnter([this] { return FDelegate->EndOpenEdit(); });
  FKeyFilter->Watch(*FGrid);
  FGrid->setItemDelegate(FDelegate);
  // itemChanged also fires for the dialog's own setItem and setText calls; EndCellEdit skips those
  // through FInternalCall.
  connect(FGrid, &QTableWidget::itemChanged, this, &TFormWBR::EndCellEdit);
  connect(FGrid, &QTableWidget::cellClicked, this, &TFormWBR::ClickCell);

  AddWarningButtons(*layout, *this);
}

// Keys the model does not take are dropped without a beep.
TKeyVerdict TFormWBR::KeyVerdictOf(char32_t key) const {
  // No model yet, or a key outside 7-bit ASCII, which the model's char interface cannot take.
  if (!FModel || key > 0x7F) return TKeyVerdict::Drop();
  const auto typed = static_cast<char>(key);
  // The model takes the key as it is, swaps it for another character (Replace), or refuses it
  // (empty).
  const std::optional<char> taken = FModel->KeyTaken(typed);
  if (!taken) return TKeyVerdict::Drop();
  if (*taken == typed) return TKeyVerdict::Take();
  return TKeyVerdict::Replace(static_cast<unsigned char>(*taken));
}

void TFormWBR::InitSession(const TWbrFacts& facts, const TQV_ChannelData& channels) {
  // A result from an earlier run is dropped here.
  FResult = {};
  // emplace rebuilds the model in place; until the first InitSession FModel is empty and every
  // handler returns early.
  FModel.emplace(facts);
  FChannels = channels;
  setWindowTitle(QString::fromStdString(FModel->Caption()));
  FillGrid();
}

void TFormWBR::FillGrid() {
  // Set for the whole fill, since setItem and setText raise itemChanged for every cell.
  FInternalCall = true;
  FGrid->setRowCount(FModel->RowCount());
  for (int row = 0; row < FGrid->rowCount(); ++row) {
    for (int column = 0; column < kWbrColumnCount; ++column) {
      auto* item = new QTableWidgetItem();
      item->setFlags(WbrCellFlags(column));
      item->setTextAlignment(column == TWbrModel::kChannelColumn
                                 ? Qt::AlignCenter
                                 : Qt::AlignRight | Qt::AlignVCenter);
      FGrid->setItem(row, column, item);
    }
    ShowRow(row);
  }
  FInternalCall = false;
  // The grid gets a fixed size for all columns and up to kWbrMaxVisibleRows rows: header height,
  // rows times the default row height, and both frame sides. With 24 rows the height counts 12
  // rows and the width gains the scroll bar's width.
  const int rows = std::min(FGrid->rowCount(), kWbrMaxVisibleRows);
  const int height = FGrid->horizontalHeader()->sizeHint().height() +
                     rows * FGrid->verticalHeader()->defaultSectionSize() + 2 * FGrid->frameWidth();
  int width = 2 * FGrid->frameWidth();
  for (int columnWidth : TWbrModel::kColumnWidths) width += columnWidth;
  if (FGrid->rowCount() > kWbrMaxVisibleRows)
    width += FGrid->verticalScrollBar()->sizeHint().width();
  FGrid->setFixedSize(width, height);
  // The cursor starts on channel 1's nominal frequency.
  FGrid->setCurrentCell(0, TWbrModel::kNomFreqColumn);
}

void TFormWBR::ShowRow(int row) {
  // The caller's flag is saved and restored, so ShowRow leaves it set when called from FillGrid
  // and clear when called from EndCellEdit.
  const bool internal = FInternalCall;
  FInternalCall = true;
  const int channel = WbrChannelOfRow(row);
  for (int column = 0; column < kWbrColumnCount; ++column) {
    FGrid->item(row, column)->setText(QString::fromStdString(FModel->CellText(channel, column)));
  }
  ShowRowHeader(row);
  FInternalCall = internal;
}

void TFormWBR::ShowRowHeader(int row) {
  const int channel = WbrChannelOfRow(row);
  QTableWidgetItem& header = *FGrid->item(row, TWbrModel::kChannelColumn);
  const bool enabled = FModel->IsEnabled(channel);
  // An enabled channel's number cell takes the channel colour with a text colour derived from it;
  // a disabled one takes the fixed grey pair.
  const TColor back = enabled ? FChannels.Color(channel) : kDisabledHeaderColor;
  const TColor text = enabled ? ChannelTextColor(back) : kDisabledHeaderTextColor;
  header.setBackground(ToQColor(back));
  header.setForeground(ToQColor(text));
}

void TFormWBR::EndCellEdit(QTableWidgetItem* item) {
  if (FInternalCall || !FModel || item == nullptr) return;
  const int row = item->row();
  std::string error;
  // A false return leaves the grid untouched. On true the row is redrawn from the model, which
  // also replaces a text the model did not take, and a non-empty error is shown.
  if (!FModel->EndEdit(WbrChannelOfRow(row), item->column(), item->text().toStdString(), error)) {
    return;
  }
  ShowRow(row);
  // Read by accept right after it commits an open editor.
  FEditRefused = !error.empty();
  if (FEditRefused) FFeedback.ShowError(this, FModel->Caption(), error);
}

void TFormWBR::ClickCell(int row, int column) {
  if (!FModel || column != TWbrModel::kChannelColumn) return;
  // Only the number column toggles, and the header is repainted only when the model reports a
  // change.
  if (FModel->ToggleEnabled(WbrChannelOfRow(row))) ShowRowHeader(row);
}

void TFormWBR::accept() {
  if (!FModel) return;
  // An edit still open is taken first; when it is refused the user sees the cell again.
  FEditRefused = false;
  FDelegate->EndOpenEdit();
  if (FEditRefused) return;
  TWbrOkOutcome outcome = FModel->Ok();
  if (!outcome.Result) {
    FFeedback.ShowError(this, FModel->Caption(), outcome.Error);
    // SelectRow is a channel number, one above its grid row.
    FGrid->setCurrentCell(outcome.SelectRow - 1, TWbrModel::kNomFreqColumn);
    FGrid->setFocus();
    return;
  }
  FResult = std::move(*outcome.Result);
  QDialog::accept();
}

}  // namespace zyn
