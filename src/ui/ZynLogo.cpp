/*
 * Paints the logo into a transparent square pixmap: a filled, outlined disc, a thick round-capped
 * trace across it, and bold text in the lower part. Every length and offset scales with size.
 */
#include "ui/ZynLogo.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace zyn {

QPixmap ZynLogo(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  painter.setPen(QPen(QColor(0x1F, 0x3A, 0x5F), s / 24));
  painter.setBrush(QColor(0xE8, 0xF0, 0xF8));
  painter.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
  QPainterPath trace;
  constexpr int kPoints = 64;
  for (int i = 0; i <= kPoints; ++i) {
    const double x = s * (0.16 + 0.68 * i / kPoints);
    // The angle runs from 0 to 3π over the 64 segments, so the trace shows one and a half sine
    // periods, swinging 0.22 of size above and below the middle.
    const double y = s * (0.5 - 0.22 * std::sin(2.0 * std::numbers::pi * i / kPoints * 1.5));
    if (i == 0) {
      trace.moveTo(x, y);
    } else {
      trace.lineTo(x, y);
    }
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0xD0, 0x40, 0x20), s / 18, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(trace);
  QFont font = painter.font();
  font.setPixelSize(static_cast<int>(s * 0.2));
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(0x1F, 0x3A, 0x5F));
  painter.drawText(QRectF(0, s * 0.62, s, s * 0.28), Qt::AlignCenter, "ZYN");
  return pixmap;
}

}  // namespace zyn
