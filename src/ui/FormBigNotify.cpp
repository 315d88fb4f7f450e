/*
 * Lists pop-up notification entries in a table with a checkbox, source, type and message per row,
 * and lets the user switch each entry's pop-up on or off. FRows and the table rows share one
 * index, so table row n is FRows[n]. A checkbox change is applied to the entry at once through
 * SetPopupEnabled; a change on an entry that has expired instead schedules DropVanishedRows, which
 * removes every expired row from both.
 */
#include "ui/FormBigNotify.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "data/ColorLuma.h"
#include "ui/QtColor.h"

namespace zyn {

namespace {

constexpr int kBigNotifyColumnCount = 4;
constexpr int kBigNotifyMinWidth = 520;
constexpr int kBigNotifyMinHeight = 300;

// Without ItemIsEditable the text can be selected but not changed.
QTableWidgetItem* ReadOnlyBigNotifyCell(const std::string& text) {
  auto* cell = new QTableWidgetItem(QString::fromStdString(text));
  cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return cell;
}

// The letter stays readable on a dark source colour.
QColor BigNotifyLetterColor(TColor background) {
  // Sources whose luminance is below half of kHLSMax get white letters, the others black.
  return ColorRGBToHLS(background).Luminance < kHLSMax / 2 ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace

TFormBigNotify::TFormBigNotify(std::vector<TBigNotifyRow> rows, QWidget* parent)
    : QDialog(parent), FRows(std::move(rows)) {
  setObjectName("BigNotify");
  setWindowTitle("Enable Popup Message Notifications");
  auto* layout = new QVBoxLayout(this);
  FTable = new QTableWidget(static_cast<int>(FRows.size()), kBigNotifyColumnCount, this);
  FTable->setObjectName("Notifications");
  FTable->setHorizontalHeaderLabels({"", "S", "T", "Message"});
  FTable->verticalHeader()->hide();
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->horizontalHeader()->setStretchLastSection(true);
  for (int row = 0; row < static_cast<int>(FRows.size()); ++row) {
    FillRow(row, FRows[static_cast<std::size_t>(row)]);
  }
  FTable->resizeColumnsToContents();
  layout->addWidget(FTable);
  auto* buttons = new QHBoxLayout();
  FOk = new QPushButton("Ok", this);
  FOk->setObjectName("OkButton");
  FOk->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(FOk);
  layout->addLayout(buttons);
  setMinimumSize(kBigNotifyMinWidth, kBigNotifyMinHeight);
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  // Connected after the rows are filled, so setting the initial check states does not run
  // ItemChanged.
  connect(FTable, &QTableWidget::itemChanged, this, &TFormBigNotify::ItemChanged);
}

void TFormBigNotify::FillRow(int row, const TBigNotifyRow& notification) {
  auto* enabled = new QTableWidgetItem();
  // User-checkable but not editable: the cell holds only the switch.
  enabled->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  enabled->setCheckState(notification.Enabled ? Qt::Checked : Qt::Unchecked);
  FTable->setItem(row, kColumnEnabled, enabled);
  QTableWidgetItem* source = ReadOnlyBigNotifyCell(notification.Source);
  source->setBackground(ToQColor(notification.SourceColor));
  source->setForeground(BigNotifyLetterColor(notification.SourceColor));
  source->setTextAlignment(Qt::AlignCenter);
  FTable->setItem(row, kColumnSource, source);
  QTableWidgetItem* type = ReadOnlyBigNotifyCell(notification.Type);
  type->setForeground(ToQColor(notification.TypeColor));
  type->setTextAlignment(Qt::AlignCenter);
  FTable->setItem(row, kColumnType, type);
  FTable->setItem(row, kColumnMessage, ReadOnlyBigNotifyCell(notification.Message));
}

void TFormBigNotify::ItemChanged(QTableWidgetItem* item) {
  if (item->column() != kColumnEnabled) return;
  const auto row = static_cast<std::size_t>(item->row());
  // Guards against a row index beyond FRows.
  if (row >= FRows.size()) return;
  const std::weak_ptr<TNotification>& entry = FRows[row].Entry;
  if (entry.expired()) {
    // Not inside the table's own change signal: the row goes once the click is done.
    QMetaObject::invokeMethod(this, &TFormBigNotify::DropVanishedRows, Qt::QueuedConnection);
    return;
  }
  SetPopupEnabled(entry, item->checkState() == Qt::Checked);
}

void TFormBigNotify::DropVanishedRows() {
  // Walking from the last row keeps the indices still to visit valid while rows are erased; with
  // rows 1 and 3 expired out of 0..3, row 3 goes first, then row 1, and rows 0 and 2 remain as 0
  // and 1.
  for (int row = static_cast<int>(FRows.size()) - 1; row >= 0; --row) {
    if (!FRows[static_cast<std::size_t>(row)].Entry.expired()) continue;
    FRows.erase(FRows.begin() + row);
    FTable->removeRow(row);
  }
}

}  // namespace zyn
