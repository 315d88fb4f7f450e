/*
 * Edits the names of each digital input board's inputs one board at a time, under a strip in the
 * session colour. There is one radio button per board and kGridCount tables, each with a read-only
 * bit column and an editable name column. A TDigitalInputNameModel made by InitSession keeps every
 * board's names, while the tables hold only the board in sight. Switching boards stores the tables
 * into the model before the new board is selected and filled, and accept stores them once more
 * before the model checks them. Without InitSession, board changes and Ok do nothing.
 */
#include "ui/FormDigitalInputName.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <string>

#include "ui/QtColor.h"
#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

constexpr int kDigitalInputStripHeight = 6;
constexpr int kDigitalInputBitColumn = 0;
constexpr int kDigitalInputNameColumn = 1;
// Widths of the bit and name columns in pixels; their sum also sets each table's fixed width.
constexpr int kDigitalInputBitWidth = 32;
constexpr int kDigitalInputNameWidth = 120;

QString DigitalInputText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Builds one table for grid number grid; each row's bit label comes from BitOf(grid, row).
QTableWidget* NewDigitalInputGrid(QWidget* parent, int grid) {
  auto* table = new QTableWidget(TDigitalInputNameModel::kRowsPerGrid, 2, parent);
  table->setObjectName(QString("NameGrid%1").arg(grid));
  table->setHorizontalHeaderLabels({"Bit", DigitalInputText(TDigitalInputNameModel::kNameField)});
  table->verticalHeader()->hide();
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setColumnWidth(kDigitalInputBitColumn, kDigitalInputBitWidth);
  table->setColumnWidth(kDigitalInputNameColumn, kDigitalInputNameWidth);
  for (int row = 0; row < TDigitalInputNameModel::kRowsPerGrid; ++row) {
    auto* bit = new QTableWidgetItem(QString::number(TDigitalInputNameModel::BitOf(grid, row)));
    // The bit cell is only enabled, so it can be neither edited nor selected.
    bit->setFlags(Qt::ItemIsEnabled);
    bit->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, kDigitalInputBitColumn, bit);
    // Every name cell gets an empty item up front, so StoreGrids and FillGrids can call item() on
    // every row.
    table->setItem(row, kDigitalInputNameColumn, new QTableWidgetItem());
  }
  // The height fits the header, every row at the first row's height and both frames, so all rows
  // show and both scroll bars can stay off.
  const int height = table->horizontalHeader()->sizeHint().height() +
                     table->rowHeight(0) * TDigitalInputNameModel::kRowsPerGrid +
                     2 * table->frameWidth();
  table->setFixedSize(kDigitalInputBitWidth + kDigitalInputNameWidth + 2 * table->frameWidth(),
                      height);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return table;
}

}  // namespace

TFormDigitalInputName::TFormDigitalInputName(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormDigitalInputName");
  setWindowTitle(DigitalInputText(TDigitalInputNameModel::kCaption));
  BuildLayout();
}

void TFormDigitalInputName::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  FStrip = new QFrame(this);
  FStrip->setObjectName("ColorStrip");
  FStrip->setFixedHeight(kDigitalInputStripHeight);
  FStrip->setAutoFillBackground(true);
  layout->addWidget(FStrip);

  auto* boards = new QGroupBox(DigitalInputText(TDigitalInputNameModel::kBoardGroupCaption), this);
  boards->setObjectName("BoardGroup");
  auto* boardRow = new QHBoxLayout(boards);
  for (int board = 1; board <= kDigitalInputBoardCount; ++board) {
    auto* radio = new QRadioButton(QString::number(board), boards);
    radio->setObjectName(QString("BoardRadio%1").arg(board));
    // Only the radio being checked acts; the one losing its check also emits toggled(false), which
    // is ignored.
    connect(radio, &QRadioButton::toggled, this, [this, board](bool on) {
      if (on) ChooseBoard(board);
    });
    boardRow->addWidget(radio);
    FBoards[static_cast<std::size_t>(board - 1)] = radio;
  }
  layout->addWidget(boards);

  auto* gridRow = new QHBoxLayout();
  for (int grid = 0; grid < TDigitalInputNameModel::kGridCount; ++grid) {
    FGrids[static_cast<std::size_t>(grid)] = NewDigitalInputGrid(this, grid);
    gridRow->addWidget(FGrids[static_cast<std::size_t>(grid)]);
  }
  layout->addLayout(gridRow);

  AddWarningButtons(*layout, *this);
}

// FResult is cleared and a new model replaces any earlier one, so no result or edits carry over
// from a previous session.
void TFormDigitalInputName::InitSession(const TDigitalInputNameFacts& facts, TColor sessionColor) {
  FResult = {};
  FModel.emplace(facts);
  QPalette palette = FStrip->palette();
  palette.setColor(QPalette::Window, ToQColor(sessionColor));
  FStrip->setPalette(palette);
  QRadioButton* first = FBoards.front();
  // Checking a radio that is already checked emits nothing, so the grids are filled here directly.
  if (first->isChecked()) {
    FillGrids();
  } else {
    // The model starts on board 1 and holds no edits yet: nothing to store.
    const QSignalBlocker blocker(first);
    first->setChecked(true);
    FillGrids();
  }
}

// Order matters: the tables are stored under the old board before the model switches, otherwise
// their edits would be lost or land on the new board.
void TFormDigitalInputName::ChooseBoard(int board) {
  if (!FModel || board == FModel->SelectedBoard()) return;
  StoreGrids();
  FModel->SelectBoard(board);
  FillGrids();
}

// Copies every name cell of the board in sight into the model, unchanged ones included.
void TFormDigitalInputName::StoreGrids() {
  for (int grid = 0; grid < TDigitalInputNameModel::kGridCount; ++grid) {
    const QTableWidget& table = *FGrids[static_cast<std::size_t>(grid)];
    for (int row = 0; row < TDigitalInputNameModel::kRowsPerGrid; ++row) {
      FModel->SetName(grid, row, table.item(row, kDigitalInputNameColumn)->text().toStdString());
    }
  }
}

void TFormDigitalInputName::FillGrids() {
  for (int grid = 0; grid < TDigitalInputNameModel::kGridCount; ++grid) {
    QTableWidget& table = *FGrids[static_cast<std::size_t>(grid)];
    for (int row = 0; row < TDigitalInputNameModel::kRowsPerGrid; ++row) {
      table.item(row, kDigitalInputNameColumn)
          ->setText(QString::fromStdString(FModel->Name(grid, row)));
    }
  }
}

// board counts from 1 and bit from 0; the grid is bit / kRowsPerGrid and the row bit %
// kRowsPerGrid, so with eight rows per grid bit 19 is grid 2, row 3. Checking another board's
// radio runs ChooseBoard, which refills the tables first.
void TFormDigitalInputName::SelectInput(int board, int bit) {
  FBoards[static_cast<std::size_t>(board - 1)]->setChecked(true);
  QTableWidget& table =
      *FGrids[static_cast<std::size_t>(bit / TDigitalInputNameModel::kRowsPerGrid)];
  table.setCurrentCell(bit % TDigitalInputNameModel::kRowsPerGrid, kDigitalInputNameColumn);
  table.setFocus();
}

// Stores the board in sight first so its edits are checked too; on an error the dialog stays open
// at the failing input and FResult keeps its earlier value.
void TFormDigitalInputName::accept() {
  if (!FModel) return;
  StoreGrids();
  TDigitalInputNameResult result = FModel->Ok();
  if (!result.Error.empty()) {
    FFeedback.ShowError(this, std::string(TDigitalInputNameModel::kCaption), result.Error);
    SelectInput(result.ErrorBoard, result.ErrorBit);
    return;
  }
  FResult = std::move(result);
  QDialog::accept();
}

}  // namespace zyn
