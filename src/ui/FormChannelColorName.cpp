/*
 * Edits the colours and names of a session's channels in one or two name grids, backed by a
 * TChannelColorNameModel that holds the state and checks every change. InitSession rebuilds the
 * model from the facts and fills the grids; clicks, current-cell moves and name edits are passed
 * to the model, and ShowSelection then mirrors its selected grid and row back into the tables.
 * Grids and model rows are numbered from 1, while table rows start at 0. FInternalCall is set
 * while the form changes the tables itself so the resulting signals are not fed back to the model.
 */
#include "ui/FormChannelColorName.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>
#include <string>

#include "data/QV_ChannelData.h"
#include "ui/ChannelCellDelegate.h"
#include "ui/ColorPaletteBox.h"
#include "ui/QtColor.h"
#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

constexpr int kColorNameStripHeight = 6;
constexpr int kColorNameChannelWidth = 32;
// The channel number is drawn at 3/4 of the grid's font size.
constexpr int kColorNameFontNumerator = 3;
constexpr int kColorNameFontDenominator = 4;

// Passes the length explicitly, so the view needs no terminating null.
QString ColorNameText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The channel number on a box of its colour, in three quarters of the grid's font; the row of
// the selected channel is highlighted.
class TColorNameChannelDelegate final : public QStyledItemDelegate {
 public:
  using TIsHighlighted = std::function<bool(int row)>;

  TColorNameChannelDelegate(QObject* parent, TIsHighlighted isHighlighted)
      : QStyledItemDelegate(parent), FIsHighlighted(std::move(isHighlighted)) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const auto color = static_cast<TColor>(index.data(TChannelCellDelegate::kColorRole).toUInt());
    const QRect box = TChannelCellDelegate::ChannelBox(option.rect);
    painter->save();
    // The background follows the model's selection through the callback, not the table's own
    // selection state.
    painter->fillRect(option.rect, FIsHighlighted(index.row()) ? option.palette.highlight()
                                                               : option.palette.base());
    painter->fillRect(box, ToQColor(color));
    QFont font = option.font;
    // A font set in pixels has no point size, so the pixel size is scaled instead; 12 pt becomes 9
    // pt and 10 px becomes 7 px after integer division.
    if (font.pointSizeF() > 0) {
      font.setPointSizeF(font.pointSizeF() * kColorNameFontNumerator / kColorNameFontDenominator);
    } else {
      font.setPixelSize(font.pixelSize() * kColorNameFontNumerator / kColorNameFontDenominator);
    }
    painter->setFont(font);
    painter->setPen(ToQColor(ChannelTextColor(color)));
    painter->drawText(box, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

 private:
  TIsHighlighted FIsHighlighted;
};

}  // namespace

TFormChannelColorName::TFormChannelColorName(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormChannelColorName");
  BuildLayout();
}

// Grids are 1-based; a number outside 1..kGridCount returns null.
QTableWidget* TFormChannelColorName::Grid(int grid) const {
  if (grid < 1 || grid > TChannelColorNameModel::kGridCount) return nullptr;
  return FGrids[static_cast<std::size_t>(grid - 1)];
}

QTableWidget* TFormChannelColorName::NewNameGrid(int grid) {
  auto* table = new QTableWidget(0, 2, this);
  table->setObjectName(QString("NameGrid%1").arg(grid));
  table->setHorizontalHeaderLabels({"Ch", ColorNameText(TChannelColorNameModel::kNameField)});
  table->verticalHeader()->hide();
  table->horizontalHeader()->setMinimumSectionSize(kColorNameChannelWidth);
  table->setColumnWidth(kChannelColumn, kColorNameChannelWidth);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setItemDelegateForColumn(
      kChannelColumn, new TColorNameChannelDelegate(
                          table, [this, grid](int row) { return IsHighlighted(grid, row + 1); }));
  connect(table, &QTableWidget::cellClicked, this,
          [this, grid](int row, int) { SelectChannel(grid, row + 1); });
  connect(table, &QTableWidget::currentCellChanged, this, [this, grid](int row, int) {
    // Row -1 comes when the grid loses its current cell; both it and moves made while
    // FInternalCall is set are ignored so they do not reselect.
    if (row >= 0 && !FInternalCall) SelectChannel(grid, row + 1);
  });
  connect(table, &QTableWidget::cellChanged, this,
          [this, grid](int row, int column) { EditName(grid, row, column); });
  return table;
}

void TFormChannelColorName::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  FStrip = new QFrame(this);
  FStrip->setObjectName("ColorStrip");
  FStrip->setFixedHeight(kColorNameStripHeight);
  FStrip->setAutoFillBackground(true);
  layout->addWidget(FStrip);

  auto* body = new QGridLayout();
  FQdmLabel = new QLabel(ColorNameText(TChannelColorNameModel::kQdmLabel), this);
  FQdmLabel->setObjectName("QdmLabel");
  FGtvLabel = new QLabel(ColorNameText(TChannelColorNameModel::kGtvLabel), this);
  FGtvLabel->setObjectName("GtvLabel");
  body->addWidget(FQdmLabel, 0, 0);
  body->addWidget(FGtvLabel, 0, 1);
  for (int grid = 1; grid <= TChannelColorNameModel::kGridCount; ++grid) {
    FGrids[static_cast<std::size_t>(grid - 1)] = NewNameGrid(grid);
    body->addWidget(Grid(grid), 1, grid - 1);
  }

  auto* side = new QVBoxLayout();
  FColorLabel = new QLabel(this);
  FColorLabel->setObjectName("ColorLabel");
  side->addWidget(FColorLabel);
  FPalette = new TColorPaletteBox(this);
  // Only the palette index goes to the model; the cell then takes its colour from the model.
  FPalette->OnChoose([this](int index, TColor) { ChooseColor(index); });
  side->addWidget(FPalette);
  FLikeQdm = new QPushButton("Like QDM", this);
  FLikeQdm->setObjectName("LikeQdmButton");
  connect(FLikeQdm, &QPushButton::clicked, this, &TFormChannelColorName::CopyQdmNames);
  side->addWidget(FLikeQdm);
  side->addStretch();
  body->addLayout(side, 1, 2);
  layout->addLayout(body);

  AddWarningButtons(*layout, *this);
}

void TFormChannelColorName::InitSession(const TChannelColorNameFacts& facts, TColor sessionColor) {
  // Emplacing replaces any previous session's model and FResult is reset, so one dialog can be
  // reused for several sessions.
  FResult = TChannelColorNameResult();
  FModel.emplace(facts);
  setWindowTitle(QString::fromStdString(FModel->Caption()));
  QPalette palette = FStrip->palette();
  palette.setColor(QPalette::Window, ToQColor(sessionColor));
  FStrip->setPalette(palette);
  // The second grid, its labels and the Like QDM button are shown only when the model asks for
  // them.
  const bool twoGrids = FModel->SecondGridShown();
  FQdmLabel->setVisible(twoGrids);
  FGtvLabel->setVisible(twoGrids);
  FLikeQdm->setVisible(twoGrids);
  Grid(2)->setVisible(twoGrids);
  FPalette->SetMarked(-1);
  // Grids are filled before ShowSelection, which checks the selected row against each table's row
  // count.
  for (int grid = 1; grid <= TChannelColorNameModel::kGridCount; ++grid) FillGrid(grid);
  FitHeight();
  setFixedWidth(FModel->DialogWidth());
  ShowSelection();
}

void TFormChannelColorName::FillGrid(int grid) {
  // Set while items are created, so cellChanged and currentCellChanged from these calls neither
  // rename nor reselect.
  FInternalCall = true;
  QTableWidget& table = *Grid(grid);
  table.setRowCount(FModel->RowCount(grid));
  for (int row = 1; row <= table.rowCount(); ++row) {
    auto* channel = new QTableWidgetItem();
    TChannelCellDelegate::SetChannelCell(*channel, row, FModel->Color(grid, row),
                                         FModel->Name(grid, row));
    table.setItem(row - 1, kChannelColumn, channel);
    table.setItem(row - 1, kNameColumn,
                  new QTableWidgetItem(QString::fromStdString(FModel->Name(grid, row))));
  }
  FInternalCall = false;
}

void TFormChannelColorName::FitHeight() {
  for (QTableWidget* table : FGrids) {
    // Header plus VisibleRows rows plus both frame edges; with a 24 px header, 10 rows of 30 px
    // and a 1 px frame the grid is 24 + 300 + 2 = 326 px high.
    const int height = table->horizontalHeader()->sizeHint().height() +
                       FModel->VisibleRows() * table->verticalHeader()->defaultSectionSize() +
                       2 * table->frameWidth();
    table->setFixedHeight(height);
  }
}

bool TFormChannelColorName::IsHighlighted(int grid, int row) const {
  return FModel && FModel->SelectedGrid() == grid && FModel->SelectedRow(grid) == row;
}

void TFormChannelColorName::SelectChannel(int grid, int row) {
  // A selection the model refuses changes nothing on screen.
  if (!FModel || !FModel->Select(grid, row)) return;
  ShowSelection();
}

void TFormChannelColorName::ShowSelection() {
  FInternalCall = true;
  const int selectedGrid = FModel->SelectedGrid();
  for (int grid = 1; grid <= TChannelColorNameModel::kGridCount; ++grid) {
    QTableWidget& table = *Grid(grid);
    const int row = FModel->SelectedRow(grid);
    // Only the selected grid gets a current cell, and only for a row it has; every other grid
    // loses its selection.
    if (grid == selectedGrid && row >= 1 && row <= table.rowCount()) {
      table.setCurrentCell(row - 1, kNameColumn);
    } else {
      table.clearSelection();
    }
    // Forces a repaint because the highlight is drawn by the delegate from the model, which the
    // table does not track.
    table.viewport()->update();
  }
  FInternalCall = false;
  FColorLabel->setText(QString::fromStdString(FModel->ColorLabel()));
}

void TFormChannelColorName::ChooseColor(int index) {
  if (!FModel || !FModel->ChooseColor(index)) return;
  const int grid = FModel->SelectedGrid();
  const int row = FModel->SelectedRow(grid);
  // Only the selected channel's colour role is updated; the delegate repaints it from that role.
  QTableWidgetItem* channel = Grid(grid)->item(row - 1, kChannelColumn);
  if (channel != nullptr) {
    channel->setData(TChannelCellDelegate::kColorRole, static_cast<uint>(FModel->Color(grid, row)));
  }
}

void TFormChannelColorName::CopyQdmNames() {
  if (!FModel) return;
  FModel->CopyQdmNamesToGtv();
  // Grid 2 is rebuilt from the model's copied names, then the selection is restored on the new
  // items.
  FillGrid(2);
  ShowSelection();
}

void TFormChannelColorName::EditName(int grid, int row, int column) {
  if (FInternalCall || !FModel || column != kNameColumn) return;
  // The table row is 0-based here and turned into the model's 1-based row.
  FModel->SetName(grid, row + 1, Grid(grid)->item(row, column)->text().toStdString());
}

void TFormChannelColorName::accept() {
  if (!FModel) return;
  TChannelColorNameResult result = FModel->Ok();
  // On an error the dialog stays open with the failing channel selected and its grid focused;
  // FResult is set only when Ok passes.
  if (!result.Error.empty()) {
    FFeedback.ShowError(this, FModel->Caption(), result.Error);
    SelectChannel(result.ErrorGrid, result.ErrorRow);
    Grid(result.ErrorGrid)->setFocus();
    return;
  }
  FResult = std::move(result);
  QDialog::accept();
}

}  // namespace zyn
