#pragma once

#include <QDialog>
#include <vector>

#include "alarms/SensorRangeRules.h"
#include "base/NumberFormat.h"
#include "ui/WarningFormParts.h"

class QCheckBox;
class QFrame;
class QLineEdit;
class QTableWidget;

namespace zyn {

class IUiFeedback;
class ISensorWarningsSession;

// "Sensor Warnings": minimum, maximum and warning flag of each sensor channel, the repeat
// count, the idle time and the log flag. "Ok" accepts only a form the rules take; else the
// error is shown, the failing control gets the focus and the dialog stays open. The session is
// not touched: the caller takes Result() over.
class TFormSensorRange : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kColumnChannel = 0;
  static constexpr int kColumnSignal = 1;
  static constexpr int kColumnMin = 2;
  static constexpr int kColumnMax = 3;
  static constexpr int kColumnWarn = 4;

  TFormSensorRange(IUiFeedback& feedback, const TFormatSettings& windowFormat,
                   QWidget* parent = nullptr);

  // One row per channel of the session (24 while its channel count is unknown).
  void InitSession(const ISensorWarningsSession& session);
  // After "Ok": the ranges of the rows' channels (row i = channel i + 1) and the definition.
  const TSensorRangeResult& Result() const { return FResult; }

  QTableWidget* Grid() const { return FGrid; }

 public slots:
  void accept() override;

 private:
  void BuildLayout();
  void FillGrid();
  void ToggleWarnCell(int row, int column);
  TSensorRangeForm FormOfControls() const;

  IUiFeedback& FFeedback;
  const TFormatSettings FFormat;
  TSensorRangeForm FShown;
  TSensorRangeResult FResult;
  QFrame* FStrip = nullptr;
  QTableWidget* FGrid = nullptr;
  TWarningFields FFields;
};

}  // namespace zyn
