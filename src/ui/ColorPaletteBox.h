#pragma once

#include <QWidget>
#include <functional>

#include "data/ColorLuma.h"

namespace zyn {

// The 6 x 4 colour box of the channel grids: a click on a swatch chooses its entry.
class TColorPaletteBox final : public QWidget {
 public:
  static constexpr int kColumns = 6;
  static constexpr int kRows = 4;
  static constexpr int kEntries = kColumns * kRows;

  using TOnChoose = std::function<void(int index, TColor color)>;

  explicit TColorPaletteBox(QWidget* parent = nullptr);

  void OnChoose(TOnChoose handler) { FOnChoose = std::move(handler); }
  // Entry 0..23, six to a row; the channel grid's default palette.
  static TColor Entry(int index);
  // The entry under a point of the widget, or -1 between or outside the swatches.
  int EntryAt(QPoint point) const;
  // The swatch of an entry (for tests that click one).
  QRect SwatchRect(int index) const;
  // A marked entry is framed; -1 marks none.
  void SetMarked(int index);
  int Marked() const { return FMarked; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  static constexpr int kSwatch = 18;
  static constexpr int kGap = 3;

  TOnChoose FOnChoose;
  int FMarked = -1;
};

}  // namespace zyn
