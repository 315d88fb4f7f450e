#include "ui/GraphPlotArea.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <utility>

namespace zyn {

namespace {
// Room for the axis labels and a few divisions.
constexpr int kMinimumWidth = 120;
constexpr int kMinimumHeight = 80;
}  // namespace

TGraphPlotArea::TGraphPlotArea(QWidget* parent, TPaint paint, TOnResized onResized)
    : QWidget(parent), FPaint(std::move(paint)), FOnResized(std::move(onResized)) {
  // The picture covers the whole widget: no background fill first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
}

void TGraphPlotArea::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  FPaint(painter, event->rect());
}

void TGraphPlotArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FOnResized(event->size().width(), event->size().height());
}

}  // namespace zyn
