/*
 * Declares the table model behind the message window. It owns a vector of TMessageRow that SetRows
 * replaces as a whole and Rows exposes read-only. The Qt overrides read only from that vector, and
 * TColumn fixes the column order, with colCount as the number of columns.
 */
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "ui/MessageRows.h"

namespace zyn {

// The rows of the message window as a read-only table: "S", "Time", "Text".
class TMessageTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn { colSource = 0, colTime = 1, colText = 2, colCount = 3 };

  explicit TMessageTableModel(QObject* parent = nullptr);

  void SetRows(std::vector<TMessageRow> rows);
  const std::vector<TMessageRow>& Rows() const { return FRows; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QVariant Display(const TMessageRow& row, int column) const;

  std::vector<TMessageRow> FRows;
};

}  // namespace zyn
