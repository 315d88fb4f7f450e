#pragma once

#include <QStyledItemDelegate>
#include <string>

#include "data/ColorLuma.h"

class QTableWidgetItem;

namespace zyn {

// The channel-number cell of a dialog grid: the number on a box of the channel colour in the
// text colour that reads on it, an optional strip that marks a high-resolution channel, and
// the channel name as hint. The cell's item carries all of it (see SetChannelCell).
class TChannelCellDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kColorRole = Qt::UserRole + 1;
  static constexpr int kHighResRole = Qt::UserRole + 2;
  static constexpr TColor kHighResStripColor = 0x0020A5DA;
  static constexpr int kHighResStripWidth = 5;
  // The box is inset by this part of the row height.
  static constexpr int kInsetDivisor = 5;

  using QStyledItemDelegate::QStyledItemDelegate;

  // Number, colour, hint and strip flag of a channel cell; the cell can be neither edited nor
  // selected.
  static void SetChannelCell(QTableWidgetItem& item, int channel, TColor color,
                             const std::string& name, bool highRes = false);
  // The box of the channel colour inside a cell.
  static QRect ChannelBox(const QRect& cell);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace zyn
