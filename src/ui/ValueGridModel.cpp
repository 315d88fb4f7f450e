/*
 * Holds a grid of display cells, with per-row info and per-column grey flags, and serves them to
 * Qt views as a flat table model. SetCell and SetColumnGrey compare with the stored value and
 * announce only real changes. Between BeginChanges and EndChanges, SetCell grows one bounding
 * rectangle instead of emitting, and EndChanges announces that rectangle once. Resizing goes
 * through a model reset. Reads outside the grid return shared static defaults.
 */
#include "ui/ValueGridModel.h"

#include <QStringList>
#include <utility>

namespace zyn {

namespace {

// Function-local statics give the out-of-range getters an object that outlives every call, so
// callers can hold the returned reference.
const TValueCell& EmptyValueCell() {
  static const TValueCell empty;
  return empty;
}

const TValueRowInfo& EmptyValueRowInfo() {
  static const TValueRowInfo empty;
  return empty;
}

// Every field of TValueCell takes part, so a change of colour, centring or padding alone also
// counts as a change.
bool SameValueCell(const TValueCell& a, const TValueCell& b) {
  return a.Text == b.Text && a.Red == b.Red && a.Centered == b.Centered &&
         a.PadDigits == b.PadDigits;
}

}  // namespace

TValueGridModel::TValueGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void TValueGridModel::SetDimensions(int rows, int columns) {
  // An unchanged size skips the model reset that attached views would otherwise react to.
  if (rows == FRows && columns == FColumns) return;
  beginResetModel();
  // Negative sizes clamp to zero. Cells inside the new bounds are kept and new ones are
  // default-constructed: going from 3×4 to 2×5 drops row 2 and adds column 4 to each remaining
  // row.
  FRows = std::max(0, rows);
  FColumns = std::max(0, columns);
  FCells.resize(static_cast<std::size_t>(FRows));
  for (auto& line : FCells) line.resize(static_cast<std::size_t>(FColumns));
  FRowInfo.resize(static_cast<std::size_t>(FRows));
  FColumnGrey.resize(static_cast<std::size_t>(FColumns));
  endResetModel();
}

bool TValueGridModel::Valid(int row, int column) const {
  return row >= 0 && row < FRows && column >= 0 && column < FColumns;
}

bool TValueGridModel::SetCell(int row, int column, const TValueCell& cell) {
  if (!Valid(row, column)) return false;
  TValueCell& current = FCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  if (SameValueCell(current, cell)) return false;
  current = cell;
  if (FCollecting) {
    // The rectangle is the bounding box of all changes, so changes at (row 1, column 1) and (row
    // 3, column 2) announce rows 1 to 3, columns 1 to 2, including the unchanged cells between
    // them.
    FChangedCells |= QRect(column, row, 1, 1);
    return true;
  }
  const QModelIndex at = index(row, column);
  emit dataChanged(at, at);
  return true;
}

void TValueGridModel::BeginChanges() {
  FCollecting = true;
  // A rectangle left pending from an earlier BeginChanges without EndChanges is dropped here.
  FChangedCells = QRect();
}

void TValueGridModel::EndChanges() {
  FCollecting = false;
  if (FChangedCells.isEmpty()) return;
  // The rectangle is emptied before the signal goes out, so a slot that reacts by changing cells
  // starts from an empty range.
  const QRect changed = std::exchange(FChangedCells, QRect());
  emit dataChanged(index(changed.top(), changed.left()), index(changed.bottom(), changed.right()));
}

const TValueCell& TValueGridModel::Cell(int row, int column) const {
  if (!Valid(row, column)) return EmptyValueCell();
  return FCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void TValueGridModel::SetRowInfo(int row, const TValueRowInfo& info) {
  if (row < 0 || row >= FRows) return;
  FRowInfo[static_cast<std::size_t>(row)] = info;
  // There is no equality check: each call re-announces the whole row, whose channel cell tooltip
  // comes from this info.
  if (FColumns > 0) emit dataChanged(index(row, 0), index(row, FColumns - 1));
}

const TValueRowInfo& TValueGridModel::RowInfo(int row) const {
  if (row < 0 || row >= FRows) return EmptyValueRowInfo();
  return FRowInfo[static_cast<std::size_t>(row)];
}

void TValueGridModel::SetColumnGrey(int column, bool grey) {
  if (column < 0 || column >= FColumns) return;
  if (FColumnGrey[static_cast<std::size_t>(column)] == grey) return;
  FColumnGrey[static_cast<std::size_t>(column)] = grey;
  if (FRows > 0) emit dataChanged(index(0, column), index(FRows - 1, column));
}

bool TValueGridModel::ColumnGrey(int column) const {
  // The range check short-circuits before the vector is indexed, so out-of-range columns report
  // false.
  return column >= 0 && column < FColumns && FColumnGrey[static_cast<std::size_t>(column)];
}

QString TValueGridModel::CopyText() const {
  QStringList lines;
  for (const auto& line : FCells) {
    QStringList cells;
    for (const TValueCell& cell : line) cells << cell.Text.trimmed();
    lines << cells.join('\t');
  }
  // A grid with no rows gives an empty string. Otherwise every line ends in a newline, including
  // the last.
  return lines.isEmpty() ? QString() : lines.join('\n') + '\n';
}

int TValueGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FRows;
}

int TValueGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FColumns;
}

QVariant TValueGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !Valid(index.row(), index.column())) return {};
  if (role == Qt::DisplayRole) return Cell(index.row(), index.column()).Text;
  // Only column 0 below the caption row carries a tooltip: the row's description.
  const bool channelCell = index.column() == 0 && index.row() > 0;
  if (role == Qt::ToolTipRole && channelCell) return RowInfo(index.row()).Description;
  return {};
}

}  // namespace zyn
