#pragma once

#include <QWidget>

#include "data/QV_ChannelGrid.h"

namespace zyn {

class IUiFeedback;

// The face of a channel grid: paints the grid's cells, passes presses and releases to it and
// shows the channel's name as hint. Layout, click rules and settings stay in the grid, which
// must outlive the widget; a refused switch beeps through `feedback` (may be null).
class TQV_Channels : public QWidget {
  Q_OBJECT

 public:
  TQV_Channels(QWidget* parent, TQV_ChannelGrid& grid, IUiFeedback* feedback);
  ~TQV_Channels() override;
  TQV_Channels(const TQV_Channels&) = delete;
  TQV_Channels& operator=(const TQV_Channels&) = delete;

  TQV_ChannelGrid& Grid() { return FGrid; }
  // The cell rectangle of (column, row).
  QRect CellRect(int column, int row) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void PaintCell(QPainter& painter, int column, int row) const;

  TQV_ChannelGrid& FGrid;
};

}  // namespace zyn
