/*
 * Caches a glyph index and horizontal advance from a QRawFont for each printable ASCII character.
 * Prepare lays out a string by summing advances. Draw paints the run from the last Prepare that
 * returned a width. SetFont must come first.
 */
#include "ui/AsciiGlyphs.h"

#include <QFont>
#include <QPainter>
#include <QString>

namespace zyn {

void TAsciiGlyphs::SetFont(const QFont& font) {
  FFont = QRawFont::fromFont(font);
  // Flags from a previous font are cleared first, so an invalid font leaves every character
  // unknown.
  FKnown.fill(false);
  if (!FFont.isValid()) return;
  for (int i = 0; i < kCount; ++i) {
    const QList<quint32> indexes = FFont.glyphIndexesForString(QString(QChar(kFirst + i)));
    // A character that maps to several glyphs, or to glyph 0, stays unknown.
    if (indexes.size() != 1 || indexes[0] == 0) continue;
    const QList<QPointF> advances = FFont.advancesForGlyphIndexes(indexes);
    FIndexes[static_cast<std::size_t>(i)] = indexes[0];
    FAdvances[static_cast<std::size_t>(i)] = advances.isEmpty() ? 0.0 : advances[0].x();
    FKnown[static_cast<std::size_t>(i)] = true;
  }
  FRun.setRawFont(FFont);
}

std::optional<double> TAsciiGlyphs::Prepare(const QString& text) {
  if (!FFont.isValid()) return std::nullopt;
  FRunIndexes.resize(text.size());
  FRunPositions.resize(text.size());
  double x = 0.0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // '0' (0x30) maps to slot 16. Control characters and anything from 0x7F up fall outside the
    // table.
    const int c = text[i].unicode() - kFirst;
    if (c < 0 || c >= kCount || !FKnown[static_cast<std::size_t>(c)]) return std::nullopt;
    FRunIndexes[i] = FIndexes[static_cast<std::size_t>(c)];
    // Positions are relative to the origin on the baseline: advances a, b, c give x = 0, a, a+b
    // and a width of a+b+c.
    FRunPositions[i] = QPointF(x, 0.0);
    x += FAdvances[static_cast<std::size_t>(c)];
  }
  return x;
}

void TAsciiGlyphs::Draw(QPainter& painter, const QPointF& origin) const {
  // Draw works on a copy of the template run, so it can stay const.
  QGlyphRun run = FRun;
  run.setGlyphIndexes(FRunIndexes);
  run.setPositions(FRunPositions);
  painter.drawGlyphRun(origin, run);
}

}  // namespace zyn
