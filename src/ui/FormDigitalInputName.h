#pragma once

#include <QDialog>
#include <array>
#include <optional>

#include "app/DigitalInputNameModel.h"
#include "data/ColorLuma.h"

class QFrame;
class QRadioButton;
class QTableWidget;

namespace zyn {

class IUiFeedback;

// "Digital Input Names": the names of the 32 inputs of each of the four digital input boards
// of a session, one board at a time in four grids of eight inputs. The session is not touched:
// the caller takes Result() over after "Ok".
class TFormDigitalInputName : public QDialog {
  Q_OBJECT

 public:
  explicit TFormDigitalInputName(IUiFeedback& feedback, QWidget* parent = nullptr);

  // Shows board 1 of the session's names under a strip in the session colour.
  void InitSession(const TDigitalInputNameFacts& facts, TColor sessionColor);
  // After "Ok": the names of boards 1..4.
  const TDigitalInputNameResult& Result() const { return FResult; }

 public slots:
  void accept() override;

 private:
  void BuildLayout();
  void ChooseBoard(int board);
  void StoreGrids();
  void FillGrids();
  void SelectInput(int board, int bit);

  IUiFeedback& FFeedback;
  std::optional<TDigitalInputNameModel> FModel;
  TDigitalInputNameResult FResult;
  QFrame* FStrip = nullptr;
  std::array<QRadioButton*, kDigitalInputBoardCount> FBoards{};
  std::array<QTableWidget*, TDigitalInputNameModel::kGridCount> FGrids{};
};

}  // namespace zyn
