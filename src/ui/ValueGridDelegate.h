#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QStyledItemDelegate>
#include <optional>

#include "data/ColorLuma.h"
#include "ui/AsciiGlyphs.h"

namespace zyn {

class TValueGridModel;
struct TValueCell;

// What the value table's cells are drawn with; the grid keeps it in step with its layout.
struct TValueGridLook {
  QFont ValueFont;
  QFont CaptionFont;
  // The channel cell's font relative to the value font.
  double ChannelFontFactor = 0.75;
  TColor FixedColor = 0x00C0C0C0;
};

// Draws the value table: the caption row in the fixed colour, the channel cells as a square
// of the channel colour on white, the values right-aligned on white (grey for a column whose
// value kind is not delivered), red marks and the high-resolution strip.
class TValueGridDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr TColor kGreyColumn = 0x00808080;
  static constexpr TColor kWbrStripColor = 0x0020A5DA;
  static constexpr int kWbrStripWidth = 5;
  static constexpr int kValueMargin = 3;
  // The channel square is inset by this part of the row height.
  static constexpr double kChannelInset = 0.2;

  TValueGridDelegate(const TValueGridLook& look, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // Black or white, whichever reads better on `background`.
  static QColor ContrastTextColor(const QColor& background);
  // The free width right of a right-aligned value: the margin and the digits it lacks.
  static int ValueRightInset(const QFont& font, const TValueCell& cell);
  // The square of the channel colour inside a channel cell.
  static QRect ChannelSquare(const QRect& cell);

 private:
  void PaintCaption(QPainter& painter, const QRect& rect, const TValueGridModel& model,
                    int column) const;
  void PaintChannel(QPainter& painter, const QRect& rect, const TValueGridModel& model,
                    int row) const;
  void PaintValue(QPainter& painter, const QRect& rect, const TValueGridModel& model, int row,
                  int column) const;

  const QFontMetrics& ValueMetrics() const;

  const TValueGridLook& FLook;
  // The value font's metrics, kept while the font stays.
  mutable QFont FMetricsFont;
  mutable std::optional<QFontMetrics> FMetrics;
  mutable int FZeroAdvance = 0;
  mutable TAsciiGlyphs FGlyphs;
};

}  // namespace zyn
