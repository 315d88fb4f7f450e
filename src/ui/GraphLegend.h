#pragma once

#include <QImage>
#include <string>
#include <vector>

#include "data/ColorLuma.h"

class QPainter;

namespace zyn {

// One source of a saved graph picture: its caption and its shown channels.
struct TGraphLegendSource {
  struct TChannel {
    TColor Color = 0;
    std::string Name;
  };
  std::string Caption;
  std::vector<TChannel> Channels;
};

// The head of a saved graph picture: the title line, then per source its caption followed by
// a colour box and the name of each channel, wrapped to `width` pixels.
class TGraphLegend {
 public:
  static constexpr int kFontSize = 10;

  TGraphLegend(std::string title, std::vector<TGraphLegendSource> sources);
  QImage Render(int width) const;

 private:
  // Lays the items out in `width`; draws them when a painter is given. Returns the height.
  int Layout(QPainter* painter, int width) const;

  std::string FTitle;
  std::vector<TGraphLegendSource> FSources;
};

}  // namespace zyn
