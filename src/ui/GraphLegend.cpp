/*
 * Lays out and paints the legend image placed above a saved graph: the title on its own line, then
 * per source one line with its caption and a colour box plus name for each channel, wrapping when
 * the width runs out. One layout routine serves both measuring and painting, so the painted height
 * always matches the measured one.
 */
#include "ui/GraphLegend.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "ui/QtColor.h"

namespace zyn {

namespace {

constexpr int kBox = 10;
constexpr int kGap = 6;
constexpr int kBoxToName = 4;

QFont LegendFont() {
  QFont font;
  font.setPointSize(TGraphLegend::kFontSize);
  return font;
}

}  // namespace

TGraphLegend::TGraphLegend(std::string title, std::vector<TGraphLegendSource> sources)
    : FTitle(std::move(title)), FSources(std::move(sources)) {}

int TGraphLegend::Layout(QPainter* painter, int width) const {
  const QFontMetrics metrics(LegendFont());
  // Two pixels of spacing between lines.
  const int line = metrics.height() + 2;
  int x = kGap;
  int y = 0;
  // The left edge of the next item, which starts a new line when it does not fit.
  auto place = [&](int itemWidth) {
    // x > kGap keeps the first item of a line on that line even when it is wider than the whole
    // width, so no empty line is produced.
    if (x + itemWidth > width && x > kGap) {
      x = kGap;
      y += line;
    }
    const int left = x;
    x += itemWidth + kGap;
    return left;
  };
  if (painter != nullptr) {
    painter->drawText(kGap, metrics.ascent(), QString::fromStdString(FTitle));
  }
  y += line;
  for (const TGraphLegendSource& source : FSources) {
    // Each source starts at the left edge of a new line.
    x = kGap;
    const QString caption = QString::fromStdString(source.Caption);
    const int captionX = place(metrics.horizontalAdvance(caption));
    if (painter != nullptr) painter->drawText(captionX, y + metrics.ascent(), caption);
    for (const TGraphLegendSource::TChannel& channel : source.Channels) {
      const QString name = QString::fromStdString(channel.Name);
      const int left = place(kBox + kBoxToName + metrics.horizontalAdvance(name));
      if (painter == nullptr) continue;
      painter->fillRect(left, y + (line - kBox) / 2, kBox, kBox, ToQColor(channel.Color));
      painter->drawText(left + kBox + kBoxToName, y + metrics.ascent(), name);
    }
    y += line;
  }
  return y;
}

QImage TGraphLegend::Render(int width) const {
  // Two passes over the same layout: the first measures, the second draws.
  const int height = Layout(nullptr, width);
  // Both sides are at least 1 pixel, so a zero width or height still gives a valid image.
  QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(LegendFont());
  painter.setPen(Qt::black);
  Layout(&painter, width);
  return image;
}

}  // namespace zyn
