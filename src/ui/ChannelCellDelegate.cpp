/*
 * SetChannelCell stores the channel number, colour and high-resolution flag in item roles. paint
 * reads them back to fill the cell background and an inset colour box, add a left strip for a
 * high-resolution channel, and write the number in ChannelTextColor's colour.
 */
#include "ui/ChannelCellDelegate.h"

#include <QPainter>
#include <QTableWidgetItem>

#include "data/QV_ChannelData.h"
#include "ui/QtColor.h"

namespace zyn {

void TChannelCellDelegate::SetChannelCell(QTableWidgetItem& item, int channel, TColor color,
                                          const std::string& name, bool highRes) {
  item.setText(QString::number(channel));
  // The colour is stored as uint so that paint can read it back with toUInt.
  item.setData(kColorRole, static_cast<uint>(color));
  item.setData(kHighResRole, highRes);
  item.setToolTip(QString::fromStdString(name));
  // With only the enabled flag, the cell can be neither selected nor edited.
  item.setFlags(Qt::ItemIsEnabled);
}

QRect TChannelCellDelegate::ChannelBox(const QRect& cell) {
  // Integer division: a 25 px row gives an inset of 5 on every side. A 24 px row gives 4.
  const int inset = cell.height() / kInsetDivisor;
  return cell.adjusted(inset, inset, -inset, -inset);
}

void TChannelCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const auto color = static_cast<TColor>(index.data(kColorRole).toUInt());
  const QRect box = ChannelBox(option.rect);
  // save and restore keep the pen change from leaking into later cells.
  painter->save();
  painter->fillRect(option.rect, option.palette.base());
  painter->fillRect(box, ToQColor(color));
  if (index.data(kHighResRole).toBool()) {
    // The strip is painted after the box, so it lies on top wherever the two meet.
    painter->fillRect(
        QRect(option.rect.left(), option.rect.top(), kHighResStripWidth, option.rect.height()),
        ToQColor(kHighResStripColor));
  }
  painter->setPen(ToQColor(ChannelTextColor(color)));
  painter->drawText(box, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
  painter->restore();
}

}  // namespace zyn
