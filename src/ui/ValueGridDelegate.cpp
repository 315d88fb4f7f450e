/*
 * Paints each cell of the value table by hand, picking caption, channel or value drawing from the
 * cell's row and column and reading texts, colours, grey columns and flags from the
 * TValueGridModel. Fonts and the channel factor come from the TValueGridLook held by reference, so
 * the grid's layout changes reach the drawing without any notice. Value drawing caches the value
 * font's metrics, the advance of '0' and the glyph set, and rebuilds them whenever the look's
 * value font differs from the cached one.
 */
#include "ui/ValueGridDelegate.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/QtColor.h"
#include "ui/ValueGridModel.h"

namespace zyn {

TValueGridDelegate::TValueGridDelegate(const TValueGridLook& look, QObject* parent)
    : QStyledItemDelegate(parent), FLook(look) {}

QColor TValueGridDelegate::ContrastTextColor(const QColor& background) {
  // Weighted brightness from 0 to 255: pure blue gives 0.114 × 255 ≈ 29, so white text; pure
  // yellow gives about 226, so black text; exactly 128 counts as light.
  const double luma =
      0.299 * background.red() + 0.587 * background.green() + 0.114 * background.blue();
  return luma < 128.0 ? Qt::white : Qt::black;
}

int TValueGridDelegate::ValueRightInset(const QFont& font, const TValueCell& cell) {
  if (cell.PadDigits <= 0) return kValueMargin;
  // Example: margin 3, two missing digits and a '0' advance of 7 pixels give 3 + 14 = 17.
  return kValueMargin + cell.PadDigits * QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
}

QRect TValueGridDelegate::ChannelSquare(const QRect& cell) {
  // Example: a 30 by 20 cell gives an inset of lround(4) = 4 and a side of 20 − 8 = 12, centred in
  // the cell; the side is never below one pixel.
  const int inset = static_cast<int>(std::lround(kChannelInset * cell.height()));
  const int side = std::max(1, std::min(cell.width(), cell.height()) - 2 * inset);
  QRect square(0, 0, side, side);
  square.moveCenter(cell.center());
  return square;
}

void TValueGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const auto* model = qobject_cast<const TValueGridModel*>(index.model());
  // Cells of any other model are left undrawn.
  if (model == nullptr) return;
  // Saving and restoring keep the font and pen set below from leaking into the next cell.
  painter->save();
  if (index.row() == 0) {
    PaintCaption(*painter, option.rect, *model, index.column());
  } else if (index.column() == 0) {
    PaintChannel(*painter, option.rect, *model, index.row());
  } else {
    PaintValue(*painter, option.rect, *model, index.row(), index.column());
  }
  painter->restore();
}

void TValueGridDelegate::PaintCaption(QPainter& painter, const QRect& rect,
                                      const TValueGridModel& model, int column) const {
  const QColor fill = ToQColor(model.ColumnGrey(column) ? kGreyColumn : FLook.FixedColor);
  painter.fillRect(rect, fill);
  painter.setFont(FLook.CaptionFont);
  painter.setPen(ContrastTextColor(fill));
  painter.drawText(rect, Qt::AlignCenter, model.Cell(0, column).Text);
}

void TValueGridDelegate::PaintChannel(QPainter& painter, const QRect& rect,
                                      const TValueGridModel& model, int row) const {
  painter.fillRect(rect, Qt::white);
  const QColor color = ToQColor(model.RowInfo(row).Color);
  const QRect square = ChannelSquare(rect);
  painter.fillRect(square, color);
  QFont font = FLook.ValueFont;
  // Never below one point, whatever the factor.
  font.setPointSizeF(std::max(1.0, FLook.ValueFont.pointSizeF() * FLook.ChannelFontFactor));
  painter.setFont(font);
  painter.setPen(ContrastTextColor(color));
  painter.drawText(square, Qt::AlignCenter, model.Cell(row, 0).Text);
}

void TValueGridDelegate::PaintValue(QPainter& painter, const QRect& rect,
                                    const TValueGridModel& model, int row, int column) const {
  painter.fillRect(rect, model.ColumnGrey(column) ? ToQColor(kGreyColumn) : QColor(Qt::white));
  // The high-resolution strip marks only the first value column of a row.
  if (column == 1 && model.RowInfo(row).Wbr) {
    painter.fillRect(QRect(rect.left(), rect.top(), kWbrStripWidth, rect.height()),
                     ToQColor(kWbrStripColor));
  }
  const TValueCell& cell = model.Cell(row, column);
  painter.setFont(FLook.ValueFont);
  painter.setPen(cell.Red ? QColor(Qt::red) : QColor(Qt::black));
  // A value is one line: placed by its advance and drawn at a point, which spares the layout
  // of a formatted text for every cell of every tick.
  const QFontMetrics& metrics = ValueMetrics();
  // A centred value gets the plain margin on both sides; a right-aligned one also leaves room for
  // its missing digits, using the cached advance of '0'.
  const int rightInset =
      cell.Centered ? kValueMargin : kValueMargin + cell.PadDigits * FZeroAdvance;
  const QRect textRect = rect.adjusted(kValueMargin, 0, -rightInset, 0);
  // Centres the font's line height in the row and adds the ascent to reach the baseline.
  const int baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
  // When the glyph set yields a width, the prepared glyphs are drawn; otherwise the width comes
  // from the font metrics and the text goes through drawText.
  const std::optional<double> glyphWidth = FGlyphs.Prepare(cell.Text);
  const double width = glyphWidth ? *glyphWidth : metrics.horizontalAdvance(cell.Text);
  // textRect.right() + 1 is the first pixel past the rect, because QRect::right is left + width −
  // 1, so a right-aligned value ends flush with the inset.
  const double x = cell.Centered ? textRect.left() + (textRect.width() - width) / 2
                                 : textRect.right() + 1 - width;
  if (glyphWidth) {
    // x is rounded so the glyphs start on a whole pixel.
    FGlyphs.Draw(painter, QPointF(std::round(x), baseline));
  } else {
    painter.drawText(QPointF(std::round(x), baseline), cell.Text);
  }
}

const QFontMetrics& TValueGridDelegate::ValueMetrics() const {
  // The mutable members let the const paint path refresh the cache; comparing fonts rebuilds it
  // after the grid changes the look's value font.
  if (!FMetrics || FMetricsFont != FLook.ValueFont) {
    FMetricsFont = FLook.ValueFont;
    FMetrics.emplace(FMetricsFont);
    FZeroAdvance = FMetrics->horizontalAdvance(QLatin1Char('0'));
    FGlyphs.SetFont(FMetricsFont);
  }
  return *FMetrics;
}

}  // namespace zyn
