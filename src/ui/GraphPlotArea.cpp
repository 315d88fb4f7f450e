#include "ui/GraphPlotArea.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <utility>

namespace zyn {

namespace {
// Room for the axis labels and a few divisions.
constexpr int kMinimumWidth = 120;
constexpr int kMinimumHeight = 80;
}  // namespace

TGraphPlotArea::TGraphPlotArea(QWidget* parent, TPicture picture, TOnResized onResized)
    : QWidget(parent), FPicture(std::move(picture)), FOnResized(std::move(onResized)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
}

void TGraphPlotArea::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.drawImage(0, 0, FPicture());
}

void TGraphPlotArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FOnResized(event->size().width(), event->size().height());
}

}  // namespace zyn
