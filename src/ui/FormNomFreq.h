#pragma once

#include <QDialog>
#include <memory>

#include "app/NomFreqModel.h"
#include "data/ColorLuma.h"

class QCheckBox;
class QFrame;
class QKeyEvent;
class QPushButton;
class QTableWidget;

namespace zyn {

class IUiFeedback;
class TKeyFilter;
class TQV_ChannelData;

// "Nominal Frequencies" (use case 0) and "Calibration Values" (use case 1) of one session: a
// grid "Ch", value, "←", store value with one row per channel. Every rule lives in
// TNomFreqModel; the dialog shows it, routes the keys and clicks to it and reports its refusals
// in a box captioned with the dialog caption. "Ok" accepts only when every row is taken; the
// caller then applies Result().
class TFormNomFreq : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kColumnChannel = 0;
  static constexpr int kColumnValue = 1;
  static constexpr int kColumnCopy = 2;
  static constexpr int kColumnStore = 3;
  // Rows shown without a scroll bar; more rows scroll at this height.
  static constexpr int kVisibleRows = 12;

  explicit TFormNomFreq(IUiFeedback& feedback, QWidget* parent = nullptr);
  ~TFormNomFreq() override;

  // Fills the dialog anew: the facts of the session and use case, the session's channel table
  // (numbers, names, colours of the "Ch" column) and the session colour of the strip.
  void InitSession(const TNomFreqFacts& facts, const TQV_ChannelData& channels,
                   TColor sessionColor);
  // Shows or hides the panel "Use definitions for all devices" (nominal frequencies only);
  // call after InitSession, before the dialog runs.
  void SetExpertMode(bool value);

  // After "Ok": the values and what the caller does with them.
  const TNomFreqResult& Result() const { return FResult; }
  // Whether the expert panel was shown: the caller writes "GlobalNomFrequ" only then.
  bool ExpertPanelShown() const;
  bool AllDevices() const;
  bool WriteDeviceCalibration() const;

  QTableWidget* Grid() const { return FGrid; }

 public slots:
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TValueDelegate;

  void BuildLayout();
  void BuildModel();
  void ShowGrid();
  void ShowRow(int row);
  void ShowValueCell(int row);
  void ShowPanels();
  void FitGridHeight();
  int FirstSelectableRowFrom(int row) const;
  void MoveToRow(int row);
  QWidget* OpenEditor() const;
  void CommitEditor();
  void CloseEditorUnchanged();

  void ValueEdited(int row);
  void CurrentCellChanged(int row, int column);
  void CellClicked(int row, int column);
  void HeaderClicked(int column);
  bool EnterPressed();
  bool EscapePressed();
  bool ArrowPressed(const QKeyEvent& event);
  void ApplyToAllClicked();
  void EnableCalibrationClicked(bool checked);

  IUiFeedback& FFeedback;
  TNomFreqFacts FFacts;
  std::unique_ptr<TNomFreqModel> FModel;
  TNomFreqResult FResult;
  // The row (1-based) of the value cell being edited; 0 for none.
  int FEditRow = 0;
  bool FShowing = false;
  TKeyFilter* FKeys = nullptr;
  QFrame* FStrip = nullptr;
  QTableWidget* FGrid = nullptr;
  QFrame* FCalibrationPanel = nullptr;
  QCheckBox* FEnableCalibration = nullptr;
  QFrame* FExpertPanel = nullptr;
  QCheckBox* FAllDevices = nullptr;
  QPushButton* FApplyToAll = nullptr;
};

}  // namespace zyn
