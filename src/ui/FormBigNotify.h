#pragma once

#include <QDialog>
#include <vector>

#include "alarms/BigMessageRules.h"

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace zyn {

// "Enable Popup Message Notifications": the pop-up entries, each with its switch. A switch acts
// at once on the live entry; an entry replaced meanwhile by a newer message of its kind is left
// alone and its row is dropped.
class TFormBigNotify : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kColumnEnabled = 0;
  static constexpr int kColumnSource = 1;
  static constexpr int kColumnType = 2;
  static constexpr int kColumnMessage = 3;

  explicit TFormBigNotify(std::vector<TBigNotifyRow> rows, QWidget* parent = nullptr);

  QTableWidget* Table() const { return FTable; }

 private:
  void FillRow(int row, const TBigNotifyRow& notification);
  void ItemChanged(QTableWidgetItem* item);
  void DropVanishedRows();

  // In the table's row order.
  std::vector<TBigNotifyRow> FRows;
  QTableWidget* FTable = nullptr;
  QPushButton* FOk = nullptr;
};

}  // namespace zyn
