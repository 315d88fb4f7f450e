#pragma once

#include <QWidget>
#include <functional>

class QImage;

namespace zyn {

// The widget that shows a graph's finished picture: it paints the image its owner hands out and
// tells the owner its new size, so that the picture is always built for the visible area.
class TGraphPlotArea : public QWidget {
  Q_OBJECT

 public:
  using TPicture = std::function<const QImage&()>;
  using TOnResized = std::function<void(int width, int height)>;

  TGraphPlotArea(QWidget* parent, TPicture picture, TOnResized onResized);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TPicture FPicture;
  TOnResized FOnResized;
};

}  // namespace zyn
