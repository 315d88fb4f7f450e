/*
 * Builds the widgets the clock and sensor warning dialogs share: a colour strip, a grid of text
 * and flag cells, the repeat, idle and log fields, and an Ok/Cancel row. A caller creates the grid
 * with NewWarningGrid, fills rows with the cell factories, then calls FitWarningGrid, whose height
 * depends on the row count at that moment. Qt never toggles flag cells, so the dialog calls
 * ToggleWarningCheckCell on a click. WarningCellChecked and WarningCellText read results back and
 * treat a missing item as unchecked or empty.
 */
#include "ui/WarningFormParts.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>

#include "ui/QtColor.h"

namespace zyn {

namespace {

constexpr int kWarningStripHeight = 6;
constexpr int kWarningVisibleRows = 12;

}  // namespace

QFrame* NewWarningColourStrip(QWidget* parent) {
  auto* strip = new QFrame(parent);
  strip->setObjectName("ColorStrip");
  strip->setFixedHeight(kWarningStripHeight);
  // Without auto-fill the frame does not paint its Window palette role, and the colour set by
  // SetWarningColourStrip would not show.
  strip->setAutoFillBackground(true);
  return strip;
}

void SetWarningColourStrip(QFrame& strip, TColor color) {
  QPalette palette = strip.palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  strip.setPalette(palette);
}

QTableWidget* NewWarningGrid(QWidget* parent, const char* name,
                             std::span<const TWarningColumn> columns) {
  // The grid starts with no rows. The column count comes from the span, and each column takes its
  // caption and pixel width from the matching entry.
  auto* grid = new QTableWidget(0, static_cast<int>(columns.size()), parent);
  grid->setObjectName(name);
  for (int column = 0; column < grid->columnCount(); ++column) {
    const TWarningColumn& shown = columns[static_cast<std::size_t>(column)];
    grid->setHorizontalHeaderItem(column, new QTableWidgetItem(shown.Caption));
    grid->setColumnWidth(column, shown.Width);
  }
  grid->verticalHeader()->hide();
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  return grid;
}

QTableWidgetItem* NewWarningTextCell(const std::string& text) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

QTableWidgetItem* NewWarningCheckCell(bool checked) {
  auto* item = new QTableWidgetItem();
  // Not user-checkable: the view would toggle a click on the box itself a second time.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  return item;
}

void ToggleWarningCheckCell(QTableWidget& grid, int row, int column) {
  // A cell with no item is left alone, not created.
  if (QTableWidgetItem* item = grid.item(row, column)) {
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

bool WarningCellChecked(const QTableWidget& grid, int row, int column) {
  const QTableWidgetItem* item = grid.item(row, column);
  return item != nullptr && item->checkState() == Qt::Checked;
}

std::string WarningCellText(const QTableWidget& grid, int row, int column) {
  const QTableWidgetItem* item = grid.item(row, column);
  return item == nullptr ? std::string() : item->text().toStdString();
}

void FitWarningGrid(QTableWidget& grid) {
  // The height covers the header, at most 12 default-height rows and both frame edges: a grid with
  // 20 rows is sized for 12, and the other rows scroll.
  const int rows = std::min(grid.rowCount(), kWarningVisibleRows);
  grid.setMinimumHeight(grid.horizontalHeader()->sizeHint().height() +
                        rows * grid.verticalHeader()->defaultSectionSize() + 2 * grid.frameWidth());
  // Every column in sight: the flags sit in the last ones.
  int width = 2 * grid.frameWidth() + grid.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The scroll bar extent is reserved so that a vertical bar, once rows scroll, does not cover the
  // last column. The row header counts only when it is visible, and NewWarningGrid hides it.
  if (grid.verticalHeader()->isVisible()) width += grid.verticalHeader()->width();
  for (int column = 0; column < grid.columnCount(); ++column) width += grid.columnWidth(column);
  grid.setMinimumWidth(width);
}

TWarningFields AddWarningFields(QBoxLayout& layout, QWidget* parent) {
  TWarningFields fields;
  auto* grid = new QGridLayout();
  fields.Repeat = new QLineEdit(parent);
  fields.Repeat->setObjectName("RepeatEdit");
  fields.Idle = new QLineEdit(parent);
  fields.Idle->setObjectName("IdleEdit");
  grid->addWidget(new QLabel("Min. count before warning:", parent), 0, 0);
  grid->addWidget(fields.Repeat, 0, 1);
  grid->addWidget(new QLabel("Next warning after", parent), 1, 0);
  grid->addWidget(fields.Idle, 1, 1);
  grid->addWidget(new QLabel("minutes", parent), 1, 2);
  // Column 3 stays empty and takes all the stretch, which keeps the edits and the "minutes" label
  // at the left.
  grid->setColumnStretch(3, 1);
  layout.addLayout(grid);
  fields.LogAlarm = new QCheckBox("Add warnings to log files", parent);
  fields.LogAlarm->setObjectName("LogAlarmCheck");
  layout.addWidget(fields.LogAlarm);
  return fields;
}

void FocusWarningEntry(QTableWidget& grid, const TWarningFields& fields, int row, int column,
                       bool repeatField) {
  // A row of 0 or more focuses a grid cell. Any negative row, not only -1, falls through to the
  // line edits.
  if (row >= 0) {
    grid.setCurrentCell(row, column);
    grid.setFocus();
    return;
  }
  QLineEdit* field = repeatField ? fields.Repeat : fields.Idle;
  field->setFocus();
  // Selecting the whole text lets the user type straight over the refused value.
  field->selectAll();
}

void ShowWarningFields(const TWarningFields& fields, const std::string& repeat,
                       const std::string& idle, bool logAlarm) {
  fields.Repeat->setText(QString::fromStdString(repeat));
  fields.Idle->setText(QString::fromStdString(idle));
  fields.LogAlarm->setChecked(logAlarm);
}

void AddWarningButtons(QBoxLayout& layout, QDialog& dialog) {
  auto* buttons = new QHBoxLayout();
  auto* ok = new QPushButton("Ok", &dialog);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", &dialog);
  cancel->setObjectName("CancelButton");
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout.addLayout(buttons);
  // The buttons only end the dialog as accepted or rejected, and nothing here reads or checks the
  // fields.
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
}

}  // namespace zyn
