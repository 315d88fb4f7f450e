/*
 * Sizes and handles clicks for the value table view. FitLayout drives the sizing: SearchFontSize
 * walks the value font up or down from the current size by comparing MinimumWidths with FreeWidth,
 * FitLayout then shrinks further until the channel column, value columns and grid lines fit, sets
 * the row heights, and ApplyWidths shares out the leftover width. FitCaptionFont finally shrinks
 * the caption font until every caption fits its column. The delegate reads the same FLook, so font
 * changes here show at the next repaint, and a mouse press is paired with its release to turn a
 * click into one of three callbacks.
 */
#include "ui/ValueGrid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace zyn {

namespace {

QFont FontOfSize(const QFont& base, int size) {
  QFont font = base;
  font.setPointSize(size);
  return font;
}

int TextWidthIn(const QFont& font, const QString& text) {
  return QFontMetrics(font).horizontalAdvance(text);
}

// Example: size 10 gives lround(1.6 × 10) = 16 pixels.
int RowHeightFor(int fontSize) {
  return static_cast<int>(std::lround(TValueGrid::kRowHeightFactor * fontSize));
}

// Size 10 gives lround(7.0) = 7, raised to the minimum 8; size 20 gives 14.
int CaptionSizeFor(int fontSize) {
  return std::max(TValueGrid::kMinFontSize,
                  static_cast<int>(std::lround(TValueGrid::kCaptionFactor * fontSize)));
}

}  // namespace

TValueGrid::TValueGrid(QWidget* parent) : QTableView(parent), FModel(new TValueGridModel(this)) {
  FLook.ValueFont = FontOfSize(font(), kDefaultFontSize);
  FLook.CaptionFont = FontOfSize(font(), CaptionSizeFor(kDefaultFontSize));
  setModel(FModel);
  // The delegate reads FLook by reference, so later changes to FLook take effect without replacing
  // the delegate.
  setItemDelegate(new TValueGridDelegate(FLook, this));
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setWordWrap(false);
  setMouseTracking(true);
  // Lifting Qt's minimum section size lets small fonts give rows and columns narrower than the
  // style's default.
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setMinimumSectionSize(1);
  setColumnWidth(0, std::max(kMinChannelColumnWidth, verticalHeader()->defaultSectionSize()));
}

void TValueGrid::SetChannelFontFactor(double factor) {
  FLook.ChannelFontFactor = factor;
  // Only a repaint: the channel font is scaled inside its cell and changes no width.
  viewport()->update();
}

int TValueGrid::ChannelColumnWidth(int fontSize) const {
  return std::max(kMinChannelColumnWidth, RowHeightFor(fontSize));
}

int TValueGrid::LineWidths() const {
  // With the grid shown, one pixel for each line between and around the columns: four model
  // columns give five.
  return (showGrid() ? 1 : 0) * (FModel->columnCount() + 1);
}

int TValueGrid::FreeWidth(int fontSize) const {
  return viewport()->width() - ChannelColumnWidth(fontSize) - LineWidths();
}

std::vector<int> TValueGrid::MinimumWidths(const std::vector<TValueColumnSpec>& columns,
                                           int fontSize, bool captionSetsWidth) const {
  const QFont valueFont = FontOfSize(FLook.ValueFont, fontSize);
  const QFont captionFont = FontOfSize(FLook.CaptionFont, CaptionSizeFor(fontSize));
  std::vector<int> widths;
  for (const TValueColumnSpec& column : columns) {
    const int sample = TextWidthIn(valueFont, column.Sample);
    // The caption is measured in the value font with a trailing space and scaled by kCaptionFactor
    // as an estimate of its caption-font width, so 100 pixels becomes ceil(70) = 70; the real
    // caption font is measured only when captionSetsWidth asks for it.
    const int caption = TextWidthIn(valueFont, column.Caption + ' ');
    int width = std::max(sample, static_cast<int>(std::ceil(kCaptionFactor * caption)));
    if (captionSetsWidth) {
      width = std::max(width, TextWidthIn(captionFont, column.Caption) + kCaptionWidthExtra);
    }
    widths.push_back(width);
  }
  return widths;
}

int TValueGrid::FontSizeForHeight() const {
  // The caption row is left out, and at least one value row avoids a division by zero. Example:
  // height 200, a caption row of 16 and four value rows give 46 per row, and 46 / 1.6 = 28.75
  // becomes 28.
  const int valueRows = std::max(1, FModel->rowCount() - 1);
  const int captionHeight = FModel->rowCount() > 0 ? rowHeight(0) : 0;
  const double perRow = static_cast<double>(viewport()->height() - captionHeight) / valueRows;
  return std::clamp(static_cast<int>(perRow / kRowHeightFactor), kMinFontSize, kMaxFontSize);
}

int TValueGrid::SearchFontSize(const std::vector<TValueColumnSpec>& columns, bool captionSetsWidth,
                               int maxFontSize) const {
  const auto reference = [&](int size) {
    const std::vector<int> widths = MinimumWidths(columns, size, captionSetsWidth);
    return std::accumulate(widths.begin(), widths.end(), 0);
  };
  const int largest = std::clamp(maxFontSize, kMinFontSize, kMaxFontSize);
  // Starting at the current size keeps the search short after a small resize; the first loop grows
  // while the next size has strictly more room than it needs, the second shrinks while the size
  // does not fit.
  int size = std::clamp(FontSize(), kMinFontSize, largest);
  while (size < largest && FreeWidth(size + 1) > reference(size + 1)) ++size;
  while (size > kMinFontSize && reference(size) > FreeWidth(size)) --size;
  if (verticalScrollBar()->isVisible() && size > kMinFontSize) --size;
  return size;
}

void TValueGrid::ApplyWidths(const std::vector<int>& minimum, int fontSize) {
  const int channelWidth = ChannelColumnWidth(fontSize);
  setColumnWidth(0, channelWidth);
  const int used = std::accumulate(minimum.begin(), minimum.end(), 0);
  // The spare width is dealt out evenly and the remainder goes to the first columns: 10 pixels
  // over 3 columns give 4, 3 and 3; a negative spare counts as none.
  const int spare = std::max(0, viewport()->width() - channelWidth - LineWidths() - used);
  const int count = static_cast<int>(minimum.size());
  for (int i = 0; i < count; ++i) {
    const int share = count > 0 ? spare / count + (i < spare % count ? 1 : 0) : 0;
    // Entry i goes to view column i + 1, since column 0 is the channel column.
    setColumnWidth(i + 1, minimum[static_cast<std::size_t>(i)] + share);
  }
}

void TValueGrid::FitCaptionFont(const std::vector<TValueColumnSpec>& columns) {
  // Starts from the caption size derived from the value font that FitLayout has just set, so this
  // must run after that change.
  int size = CaptionSizeFor(FontSize());
  const auto tooWide = [&](int captionSize) {
    const QFont font = FontOfSize(FLook.CaptionFont, captionSize);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (TextWidthIn(font, columns[i].Caption) > columnWidth(static_cast<int>(i) + 1)) {
        return true;
      }
    }
    return false;
  };
  while (size > kMinFontSize && tooWide(size)) --size;
  FLook.CaptionFont.setPointSize(size);
  // The caption row's height follows the fitted caption size, not the value size.
  if (FModel->rowCount() > 0) setRowHeight(0, RowHeightFor(size));
}

void TValueGrid::FitLayout(const std::vector<TValueColumnSpec>& columns, bool captionSetsWidth,
                           int maxFontSize) {
  FLayoutWanted = false;
  int size = SearchFontSize(columns, captionSetsWidth, maxFontSize);
  std::vector<int> minimum = MinimumWidths(columns, size, captionSetsWidth);
  const auto fits = [&](int s, const std::vector<int>& widths) {
    return ChannelColumnWidth(s) + std::accumulate(widths.begin(), widths.end(), 0) +
               LineWidths() <=
           viewport()->width();
  };
  // The widths are recomputed for each smaller size, so the widths applied belong to the final
  // font.
  while (size > kMinFontSize && !fits(size, minimum)) {
    --size;
    minimum = MinimumWidths(columns, size, captionSetsWidth);
  }
  // Set before FitCaptionFont, which takes its starting size from FontSize().
  FLook.ValueFont.setPointSize(size);
  // Row 0 is skipped; FitCaptionFont sets its height.
  for (int row = 1; row < FModel->rowCount(); ++row) setRowHeight(row, RowHeightFor(size));
  ApplyWidths(minimum, size);
  FitCaptionFont(columns);
  viewport()->update();
}

void TValueGrid::mousePressEvent(QMouseEvent* event) {
  FPressed = indexAt(event->position().toPoint());
  QTableView::mousePressEvent(event);
}

void TValueGrid::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex released = indexAt(event->position().toPoint());
  const QModelIndex pressed = FPressed;
  // Cleared before the base handler so an old press is never paired with a later release.
  FPressed = QModelIndex();
  QTableView::mouseReleaseEvent(event);
  // A click counts only when the left button is released over the same valid cell it was pressed
  // on; ending a drag on another cell does nothing.
  if (event->button() == Qt::LeftButton && released.isValid() && released == pressed) {
    DispatchClick(released);
  }
}

void TValueGrid::DispatchClick(const QModelIndex& index) {
  // Value cells trigger nothing, and a callback that is not set is skipped.
  if (index.row() == 0 && index.column() == 0) {
    if (OnTopLeftClick) OnTopLeftClick();
  } else if (index.row() == 0) {
    if (OnCaptionClick) OnCaptionClick(index.column());
  } else if (index.column() == 0) {
    if (OnChannelClick) OnChannelClick(index.row());
  }
}

void TValueGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // Only marks the layout as wanted; the fit itself waits for the next FitLayout call.
  FLayoutWanted = true;
}

}  // namespace zyn
