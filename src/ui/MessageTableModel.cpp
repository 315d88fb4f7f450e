/*
 * Presents the message window's rows as a read-only Qt table with three columns. SetRows swaps the
 * whole vector inside a model reset, so attached views re-query everything. data maps each role to
 * a field of the stored TMessageRow: per-column text, a background, a foreground that differs for
 * the source column, and a bold font for flagged rows.
 */
#include "ui/MessageTableModel.h"

#include <QFont>
#include <array>
#include <utility>

#include "ui/QtColor.h"

namespace zyn {

namespace {

// Titles are indexed by the TColumn values. The array size is colCount, so a new column needs a
// title here.
constexpr std::array<const char*, TMessageTableModel::colCount> kColumnTitles = {"S", "Time",
                                                                                 "Text"};

}  // namespace

TMessageTableModel::TMessageTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// A reset is used rather than row signals because each refresh rebuilds the whole list.
void TMessageTableModel::SetRows(std::vector<TMessageRow> rows) {
  beginResetModel();
  FRows = std::move(rows);
  endResetModel();
}

int TMessageTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a query with a valid parent gets no rows.
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TMessageTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : colCount;
}

QVariant TMessageTableModel::Display(const TMessageRow& row, int column) const {
  switch (column) {
    case colSource:
      return QString::fromStdString(row.Letter);
    case colTime:
      return QString::fromStdString(row.TimeText);
    case colText:
      return QString::fromStdString(row.Text);
    default:
      return {};
  }
}

QVariant TMessageTableModel::data(const QModelIndex& index, int role) const {
  // An index past the stored rows, for example one kept from before a reset, gets an empty
  // QVariant instead of reading outside the vector.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TMessageRow& row = FRows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return Display(row, index.column());
    case Qt::BackgroundRole:
      return ToQColor(row.Background);
    case Qt::ForegroundRole:
      // The source column uses LetterColor, which contrasts with the row background; the time and
      // text columns use the type colour.
      return ToQColor(index.column() == colSource ? row.LetterColor : row.TextColor);
    case Qt::FontRole: {
      // An empty variant for unbold rows leaves the view's default font.
      if (!row.Bold) return {};
      QFont font;
      font.setBold(true);
      return font;
    }
    default:
      return {};
  }
}

QVariant TMessageTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= colCount) {
    // Vertical headers, other roles and unknown sections fall back to the base class.
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return QString::fromLatin1(kColumnTitles[static_cast<std::size_t>(section)]);
}

Qt::ItemFlags TMessageTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Cells can be selected but never edited.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace zyn
