/*
 * Draws a 6 by 4 grid of colour swatches taken from PaletteColor and reports which entry a mouse
 * press lands on. SwatchRect is the single geometry source: painting, hit-testing through EntryAt
 * and sizeHint all derive from kSwatch and kGap, so changing either moves all three together.
 */
#include "ui/ColorPaletteBox.h"

#include <QMouseEvent>
#include <QPainter>

#include "data/QV_ChannelData.h"
#include "ui/QtColor.h"

namespace zyn {

TColorPaletteBox::TColorPaletteBox(QWidget* parent) : QWidget(parent) {
  setObjectName("ColorPaletteBox");
  setMinimumSize(sizeHint());
}

TColor TColorPaletteBox::Entry(int index) {
  // An index outside 0..23 yields colour 0 rather than reading past the palette; PaletteColor is
  // asked for index + 1, so entry 0 is its slot 1.
  if (index < 0 || index >= kEntries) return 0;
  return PaletteColor(0, index + 1);
}

QRect TColorPaletteBox::SwatchRect(int index) const {
  const int column = index % kColumns;
  const int row = index / kColumns;
  // Each cell is a swatch plus one gap, with a leading gap. Example: index 7 gives column 1 and
  // row 1, so x = y = 3 + 21 = 24, an 18 by 18 square.
  return {kGap + column * (kSwatch + kGap), kGap + row * (kSwatch + kGap), kSwatch, kSwatch};
}

int TColorPaletteBox::EntryAt(QPoint point) const {
  for (int index = 0; index < kEntries; ++index) {
    if (SwatchRect(index).contains(point)) return index;
  }
  return -1;
}

void TColorPaletteBox::SetMarked(int index) {
  FMarked = index >= 0 && index < kEntries ? index : -1;
  update();
}

QSize TColorPaletteBox::sizeHint() const {
  // 3 + 6 * 21 = 129 wide and 3 + 4 * 21 = 87 high, which the constructor also sets as the minimum
  // size.
  return {kGap + kColumns * (kSwatch + kGap), kGap + kRows * (kSwatch + kGap)};
}

void TColorPaletteBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int index = 0; index < kEntries; ++index) {
    const QRect swatch = SwatchRect(index);
    painter.fillRect(swatch, ToQColor(Entry(index)));
    painter.setPen(index == FMarked ? QPen(Qt::black, 2) : QPen(Qt::gray, 1));
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
  }
}

void TColorPaletteBox::mousePressEvent(QMouseEvent* event) {
  const int index = EntryAt(event->position().toPoint());
  if (index < 0) return;
  SetMarked(index);
  // The entry is marked before the handler runs, so Marked() inside the handler already returns
  // the clicked index.
  if (FOnChoose) FOnChoose(index, Entry(index));
}

}  // namespace zyn
