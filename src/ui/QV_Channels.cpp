/*
 * Shows a TQV_ChannelGrid as a widget: it paints the grid's cells and passes mouse presses,
 * releases and tooltip requests to the grid. The constructor hooks the grid's repaint,
 * resize-request and beep callbacks to this widget, and the destructor unhooks them again. Each
 * cell's look comes from the grid's CellStyle, and its place comes from CellRect.
 */
#include "ui/QV_Channels.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/QtColor.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

constexpr TColor kSelectedBorderColor = 0x0000FF;

}  // namespace

TQV_Channels::TQV_Channels(QWidget* parent, TQV_ChannelGrid& grid, IUiFeedback* feedback)
    : QWidget(parent), FGrid(grid) {
  // Without tracking, move events arrive only while a button is held, so hovering costs the grid
  // nothing.
  setMouseTracking(false);
  FGrid.SetOnRepaint([this](TQV_ChannelGrid*) { update(); });
  // The grid asks for room; a minimum size plus updateGeometry lets the parent layout grow the
  // widget.
  FGrid.SetOnResizeRequest([this](int width, int height) {
    setMinimumSize(width, height);
    updateGeometry();
  });
  // `feedback` is captured by value; when it is null, a refused switch stays silent.
  FGrid.SetBeep([feedback] {
    if (feedback != nullptr) feedback->Beep();
  });
}

// The grid outlives the widget, so callbacks that capture `this` must be removed before it goes
// away.
TQV_Channels::~TQV_Channels() {
  FGrid.SetOnRepaint(nullptr);
  FGrid.SetOnResizeRequest(nullptr);
  FGrid.SetBeep(nullptr);
}

QRect TQV_Channels::CellRect(int column, int row) const {
  const int pitch = FGrid.CellSize() + FGrid.LineWidth();
  return {column * pitch, row * pitch, FGrid.CellSize(), FGrid.CellSize()};
}

QSize TQV_Channels::sizeHint() const {
  const int pitch = FGrid.CellSize() + FGrid.LineWidth();
  return {FGrid.ColCount() * pitch, FGrid.RowCount() * pitch};
}

void TQV_Channels::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  for (int row = 0; row < FGrid.RowCount(); ++row) {
    for (int column = 0; column < FGrid.ColCount(); ++column) PaintCell(painter, column, row);
  }
  if (FGrid.DrawBorder()) {
    const int w = TQV_ChannelGrid::kBorderWidth;
    painter.setPen(QPen(ToQColor(kSelectedBorderColor), w));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width, so the whole stroke stays inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0));
  }
}

void TQV_Channels::PaintCell(QPainter& painter, int column, int row) const {
  const TQV_CellStyle style = FGrid.CellStyle(column, row);
  const QRect cell = CellRect(column, row);
  painter.fillRect(cell, ToQColor(style.Fill));
  const int frame = style.FrameWidth;
  painter.setPen(QPen(ToQColor(style.Frame), frame));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(cell).adjusted(frame / 2.0, frame / 2.0, -frame / 2.0, -frame / 2.0));
  if (!style.Label.empty()) {
    QFont font = painter.font();
    font.setPointSize(FGrid.ChannelFontSize());
    font.setBold(style.Bold);
    painter.setFont(font);
    painter.setPen(ToQColor(style.Text));
    painter.drawText(cell, Qt::AlignCenter, QString::fromStdString(style.Label));
  }
  if (style.PersistSign) {
    // The sign fills the lower right third of the cell; a 30-pixel cell gets a 10 by 10 square.
    const int third = cell.width() / 3;
    const QRect sign(cell.right() - third, cell.bottom() - third, third, third);
    painter.fillRect(sign, ToQColor(TQV_ChannelGrid::kPersistSignColor));
    QFont font = painter.font();
    // A font point size below 1 is not valid, so tiny grids still get 1.
    font.setPointSize(std::max(1, FGrid.PersistFontSize()));
    font.setBold(false);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(sign, Qt::AlignCenter, QString::fromStdString(FGrid.PersistSign()));
  }
}

void TQV_Channels::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FGrid.Resize(width(), height());
}

void TQV_Channels::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  FGrid.MouseDown(p.x(), p.y());
}

void TQV_Channels::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  FGrid.MouseUp(p.x(), p.y());
}

bool TQV_Channels::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const TQV_GridCell cell = FGrid.CellAt(help->pos().x(), help->pos().y());
  // Index 0 or below means no channel is under the pointer.
  const int k = cell.IsNone() ? 0 : FGrid.GetIndex(cell.Column, cell.Row);
  if (k > 0) {
    QToolTip::showText(help->globalPos(), QString::fromStdString(FGrid.Channels().Name(k)), this);
  } else {
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}

}  // namespace zyn
