#pragma once

#include <QWidget>
#include <functional>

class QPainter;
class QRect;

namespace zyn {

// The widget that shows a graph's picture: its owner paints the asked-for part of it, and hears
// the new size, so that the picture is always built for the visible area.
class TGraphPlotArea : public QWidget {
  Q_OBJECT

 public:
  using TPaint = std::function<void(QPainter& painter, const QRect& area)>;
  using TOnResized = std::function<void(int width, int height)>;

  TGraphPlotArea(QWidget* parent, TPaint paint, TOnResized onResized);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TPaint FPaint;
  TOnResized FOnResized;
};

}  // namespace zyn
