#pragma once

#include <QDialog>
#include <array>
#include <optional>

#include "app/ChannelColorNameModel.h"
#include "data/ColorLuma.h"

class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;

namespace zyn {

class IUiFeedback;
class TColorPaletteBox;

// "Channel Color and Name": the names and colours of a session's channels, in one grid, or in
// two for a counter with a QDM and a GTV part. A colour chosen in the colour box recolours the
// selected channel at once. The session is not touched: the caller takes Result() over.
class TFormChannelColorName : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kChannelColumn = 0;
  static constexpr int kNameColumn = 1;

  explicit TFormChannelColorName(IUiFeedback& feedback, QWidget* parent = nullptr);

  // Shows the session's tables under a strip in the session colour.
  void InitSession(const TChannelColorNameFacts& facts, TColor sessionColor);
  // After "Ok": the tables with the edited names and colours.
  const TChannelColorNameResult& Result() const { return FResult; }

  // Grid 1 or 2.
  QTableWidget* Grid(int grid) const;

 public slots:
  void accept() override;

 private:
  void BuildLayout();
  QTableWidget* NewNameGrid(int grid);
  void FillGrid(int grid);
  void FitHeight();
  void SelectChannel(int grid, int row);
  void ShowSelection();
  void ChooseColor(int index);
  void CopyQdmNames();
  void EditName(int grid, int row, int column);
  bool IsHighlighted(int grid, int row) const;

  IUiFeedback& FFeedback;
  std::optional<TChannelColorNameModel> FModel;
  TChannelColorNameResult FResult;
  QFrame* FStrip = nullptr;
  std::array<QTableWidget*, TChannelColorNameModel::kGridCount> FGrids{};
  QLabel* FQdmLabel = nullptr;
  QLabel* FGtvLabel = nullptr;
  QLabel* FColorLabel = nullptr;
  QPushButton* FLikeQdm = nullptr;
  TColorPaletteBox* FPalette = nullptr;
  // Set while the dialog writes cells itself, so that only the user's edits are taken.
  bool FInternalCall = false;
};

}  // namespace zyn
