/*
 * Shows a non-modal dialog with a read-only grid of memory figures: one row per model row and six
 * columns for allocated and reserved, each with its current, smallest and largest value. Every
 * sample goes the same way: Refresh calls the stats reader, hands the result to the model, and
 * ShowRows writes each row's six figures into the grid. A sample is taken on construction, on each
 * show, on the Refresh button and on each timer tick, and the combo box sets the timer's interval.
 * BuildLayout must run before the first Refresh, because ShowRows writes into FGrid.
 */
#include "ui/MemoryForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <string>

namespace zyn {

namespace {

// The order of these titles must match the kColumn indices that ShowRows writes to.
constexpr std::array<const char*, 6> kMemoryColumnTitles = {
    "Allocated", "Min. Allocated", "Max. Allocated", "Reserved", "Min. Reserved", "Max. Reserved"};
constexpr int kMemoryColumnWidth = 170;

// Normal gives an empty QVariant, so the cell's foreground falls back to the view's default text
// colour.
QVariant MemoryCellBrush(TMemoryCellColor color) {
  switch (color) {
    case TMemoryCellColor::Green:
      return QBrush(QColor(0x00, 0x80, 0x00));
    case TMemoryCellColor::Red:
      return QBrush(Qt::red);
    case TMemoryCellColor::Normal:
      break;
  }
  return {};
}

// A cell's item is made on its first write and reused after that. It is enabled but neither
// selectable nor editable, and its text is right-aligned.
void ShowMemoryFigure(QTableWidget& grid, int row, int column, const TMemoryFigure& figure) {
  QTableWidgetItem* item = grid.item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem();
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid.setItem(row, column, item);
  }
  item->setText(QString::fromStdString(MemoryByteCountText(figure.Bytes)));
  item->setData(Qt::ForegroundRole, MemoryCellBrush(figure.Color));
}

}  // namespace

TMemoryForm::TMemoryForm(QWidget* parent, TReadStats readStats)
    : QDialog(parent), FReadStats(std::move(readStats)) {
  setObjectName("MemoryForm");
  setWindowTitle("Memory State");
  setModal(false);
  BuildLayout();
  Refresh();
}

void TMemoryForm::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  const auto& rows = FModel.Rows();
  // The grid's row count is taken from the model only once, here.
  FGrid = new QTableWidget(static_cast<int>(rows.size()),
                           static_cast<int>(kMemoryColumnTitles.size()), this);
  FGrid->setObjectName("MemoryGrid");
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setSelectionMode(QAbstractItemView::NoSelection);
  QStringList columns;
  for (const char* title : kMemoryColumnTitles) columns << title;
  FGrid->setHorizontalHeaderLabels(columns);
  QStringList captions;
  for (const TMemoryStateRow& row : rows) captions << QString::fromUtf8(row.Caption);
  FGrid->setVerticalHeaderLabels(captions);
  FGrid->horizontalHeader()->setDefaultSectionSize(kMemoryColumnWidth);
  layout->addWidget(FGrid, 1);

  auto* controls = new QHBoxLayout();
  FRefreshBox = new QComboBox(this);
  FRefreshBox->setObjectName("RefreshBox");
  for (const TMemoryRefreshChoice& choice : kMemoryRefreshChoices) {
    FRefreshBox->addItem(QString::fromUtf8(choice.Caption));
  }
  FRefreshButton = new QPushButton("Refresh", this);
  FRefreshButton->setObjectName("RefreshButton");
  controls->addWidget(FRefreshBox);
  controls->addWidget(FRefreshButton);
  controls->addStretch(1);
  layout->addLayout(controls);

  FTimer = new QTimer(this);
  FTimer->setObjectName("RefreshTimer");
  // The timer, the button and a new combo choice all end in Refresh or a new interval. They never
  // touch the grid directly.
  connect(FTimer, &QTimer::timeout, this, [this] { Refresh(); });
  connect(FRefreshButton, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(FRefreshBox, &QComboBox::currentIndexChanged, this,
          [this](int choice) { ChooseRefresh(choice); });
  // The width fits all six columns plus 80 pixels: 170 × 6 + 80 = 1100 wide, 180 high.
  resize(kMemoryColumnWidth * static_cast<int>(kMemoryColumnTitles.size()) + 80, 180);
}

void TMemoryForm::ChooseRefresh(int choice) {
  // An index outside the choices, such as -1 from an emptied combo box, changes nothing. A zero or
  // negative interval stops the timer; any other value (re)starts it at that period.
  if (choice < 0 || choice >= static_cast<int>(kMemoryRefreshChoices.size())) return;
  const int intervalMs = kMemoryRefreshChoices[static_cast<std::size_t>(choice)].IntervalMs;
  if (intervalMs <= 0) {
    FTimer->stop();
    return;
  }
  FTimer->start(intervalMs);
}

void TMemoryForm::Refresh() {
  // With no reader set, the model gets default-constructed stats.
  FModel.Refresh(FReadStats ? FReadStats() : TMemoryStats{});
  ShowRows();
}

void TMemoryForm::ShowRows() {
  const auto& rows = FModel.Rows();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const int row = static_cast<int>(index);
    const TMemoryStateRow& shown = rows[index];
    ShowMemoryFigure(*FGrid, row, kColumnAllocated, shown.Allocated.Current);
    ShowMemoryFigure(*FGrid, row, kColumnAllocatedMin, shown.Allocated.Minimum);
    ShowMemoryFigure(*FGrid, row, kColumnAllocatedMax, shown.Allocated.Maximum);
    ShowMemoryFigure(*FGrid, row, kColumnReserved, shown.Reserved.Current);
    ShowMemoryFigure(*FGrid, row, kColumnReservedMin, shown.Reserved.Minimum);
    ShowMemoryFigure(*FGrid, row, kColumnReservedMax, shown.Reserved.Maximum);
  }
}

// The constructor has already sampled, so this refresh matters when a hidden window is shown
// again, even while the timer is stopped.
void TMemoryForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Refresh();
}

}  // namespace zyn
