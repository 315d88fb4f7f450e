#pragma once

#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <array>
#include <optional>

class QFont;
class QPainter;
class QString;

namespace zyn {

// The glyphs of the printable ASCII characters of one font, looked up once, so that values made
// of digits, signs and separators are drawn without shaping the text again on every tick. Texts
// with other characters are left to the caller.
class TAsciiGlyphs {
 public:
  void SetFont(const QFont& font);
  // Lays `text` out; its width, or nothing when a character has no glyph here.
  std::optional<double> Prepare(const QString& text);
  // Draws the text last prepared with its baseline starting at `origin`.
  void Draw(QPainter& painter, const QPointF& origin) const;

 private:
  static constexpr int kFirst = 0x20;
  static constexpr int kCount = 0x7F - kFirst;

  QRawFont FFont;
  std::array<quint32, kCount> FIndexes{};
  std::array<double, kCount> FAdvances{};
  std::array<bool, kCount> FKnown{};
  QList<quint32> FRunIndexes;
  QList<QPointF> FRunPositions;
  QGlyphRun FRun;
};

}  // namespace zyn
