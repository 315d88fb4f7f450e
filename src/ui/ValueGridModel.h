#pragma once

#include <QAbstractTableModel>
#include <QRect>
#include <QString>
#include <vector>

#include "data/ColorLuma.h"

namespace zyn {

// One cell of a value table as shown.
struct TValueCell {
  QString Text;
  bool Red = false;
  // Centred instead of right-aligned.
  bool Centered = false;
  // Fraction digits this value lacks against the widest of its column: the cell keeps their
  // width free at the right, so that the decimal separators of a column stand in line.
  int PadDigits = 0;
};

// The look of one table row: the channel it shows and what its channel cell needs.
struct TValueRowInfo {
  int Channel = 0;
  TColor Color = 0;
  QString Description;
  // The channel runs with high resolution: its first value cell gets a strip.
  bool Wbr = false;
};

// The cells of a value table. Row 0 holds the captions and column 0 the channel cells; both
// are ordinary cells, so the grid draws and measures them like the values. A cell is only
// reported as changed when its text or mark really changed.
class TValueGridModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TValueGridModel(QObject* parent = nullptr);

  // Keeps the cells that stay inside the new size.
  void SetDimensions(int rows, int columns);
  // True when the cell changed.
  bool SetCell(int row, int column, const TValueCell& cell);
  // Between these, changed cells are announced once, as one range, at the end.
  void BeginChanges();
  void EndChanges();
  bool SetText(int row, int column, const QString& text) { return SetCell(row, column, {text}); }
  const TValueCell& Cell(int row, int column) const;
  void SetRowInfo(int row, const TValueRowInfo& info);
  const TValueRowInfo& RowInfo(int row) const;
  // Grey columns show a value kind the current report mode does not deliver.
  void SetColumnGrey(int column, bool grey);
  bool ColumnGrey(int column) const;
  // The table as shown: tab-separated cells, one line per row, padding removed.
  QString CopyText() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  bool Valid(int row, int column) const;

  int FRows = 0;
  int FColumns = 0;
  std::vector<std::vector<TValueCell>> FCells;
  bool FCollecting = false;
  QRect FChangedCells;
  std::vector<TValueRowInfo> FRowInfo;
  std::vector<bool> FColumnGrey;
};

}  // namespace zyn
