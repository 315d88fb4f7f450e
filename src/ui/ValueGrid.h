#pragma once

#include <QModelIndex>
#include <QString>
#include <QTableView>
#include <functional>
#include <vector>

#include "ui/ValueGridDelegate.h"
#include "ui/ValueGridModel.h"

namespace zyn {

// One value column for the layout: the widest value expected and its caption.
struct TValueColumnSpec {
  QString Sample;
  QString Caption;
};

// The table the text windows draw on: row 0 holds the captions, column 0 the channel cells,
// the rest the values. The font follows the window's width: the layout picks the largest size
// (8 to 200 points) at which every column's widest value and caption fit.
class TValueGrid final : public QTableView {
  Q_OBJECT

 public:
  static constexpr int kMinFontSize = 8;
  static constexpr int kMaxFontSize = 200;
  static constexpr int kMinChannelColumnWidth = 18;
  static constexpr int kDefaultFontSize = 10;
  // Rows are this many times the font size high; captions take this part of the value font.
  static constexpr double kRowHeightFactor = 1.6;
  static constexpr double kCaptionFactor = 0.7;
  static constexpr int kCaptionWidthExtra = 3;

  explicit TValueGrid(QWidget* parent);

  TValueGridModel& Model() { return *FModel; }
  const TValueGridModel& Model() const { return *FModel; }
  const TValueGridLook& Look() const { return FLook; }
  int FontSize() const { return FLook.ValueFont.pointSize(); }
  int CaptionFontSize() const { return FLook.CaptionFont.pointSize(); }
  void SetChannelFontFactor(double factor);

  // Fits font, row heights and column widths to the client area. With `captionSetsWidth`
  // every column is also at least its caption's width plus a small margin.
  // The font stays at or below `maxFontSize` (clamped to 8..200).
  void FitLayout(const std::vector<TValueColumnSpec>& columns, bool captionSetsWidth = false,
                 int maxFontSize = kMaxFontSize);
  // The largest font whose rows all fit below the caption row.
  int FontSizeForHeight() const;
  // Set by a resize; cleared by FitLayout.
  bool LayoutWanted() const { return FLayoutWanted; }
  void RequestLayout() { FLayoutWanted = true; }

  std::function<void()> OnTopLeftClick;
  std::function<void(int column)> OnCaptionClick;
  std::function<void(int row)> OnChannelClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int ChannelColumnWidth(int fontSize) const;
  int LineWidths() const;
  int FreeWidth(int fontSize) const;
  std::vector<int> MinimumWidths(const std::vector<TValueColumnSpec>& columns, int fontSize,
                                 bool captionSetsWidth) const;
  int SearchFontSize(const std::vector<TValueColumnSpec>& columns, bool captionSetsWidth,
                     int maxFontSize) const;
  void ApplyWidths(const std::vector<int>& minimum, int fontSize);
  void FitCaptionFont(const std::vector<TValueColumnSpec>& columns);
  void DispatchClick(const QModelIndex& index);

  TValueGridLook FLook;
  TValueGridModel* FModel;
  QModelIndex FPressed;
  bool FLayoutWanted = true;
};

}  // namespace zyn
