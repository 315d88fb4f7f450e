#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "alarms/ClockAlarm.h"
#include "alarms/ClockAlarmRules.h"
#include "base/NumberFormat.h"
#include "data/ColorLuma.h"
#include "ui/WarningFormParts.h"

class QCheckBox;
class QFrame;
class QLineEdit;
class QTableWidget;

namespace zyn {

class IUiFeedback;

// What the clock warning dialog shows of its session besides the warning set.
struct TClockAlarmDialogFacts {
  char Letter = 'A';
  TColor SessionColor = 0;
  // The counter's QDM channel count; 0 while unknown shows all 24 channels.
  int ChannelCount = 0;
  // Bit k-1 marks channel k as a high-resolution channel.
  std::uint32_t HighResChannels = 0;
};

// "Clock Warnings": nominal frequency, margin and the two warning flags of each channel, the
// repeat count, the idle time and the log flag. It works on its own copy of the session's set;
// channels without a row keep their definitions. "Ok" takes the form over only when every
// entry is right; else the error is shown, the failing control gets the focus and the dialog
// stays open.
class TFormClockAlarm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kColumnChannel = 0;
  static constexpr int kColumnNominal = 1;
  static constexpr int kColumnMargin = 2;
  static constexpr int kColumnAlarm = 3;
  static constexpr int kColumnRefAlarm = 4;

  TFormClockAlarm(IUiFeedback& feedback, const TFormatSettings& windowFormat,
                  QWidget* parent = nullptr);

  // Copies the session's set into the dialog's own and shows it.
  void InitSession(const TClockAlarmDefs& sessionDefs, const TClockAlarmDialogFacts& facts);
  // The dialog's own set; after "Ok" what the user confirmed.
  const TClockAlarmDefs& Definitions() const { return FDefs; }

  QTableWidget* Grid() const { return FGrid; }

 public slots:
  void accept() override;

 private:
  void BuildLayout();
  void FillGrid(const TClockAlarmDialogFacts& facts);
  void ToggleCheckCell(int row, int column);
  TClockAlarmForm FormOfControls() const;

  IUiFeedback& FFeedback;
  const TFormatSettings FFormat;
  TClockAlarmDefs FDefs;
  // The form as shown; its rows name the channels of the grid rows.
  TClockAlarmForm FShown;
  QFrame* FStrip = nullptr;
  QTableWidget* FGrid = nullptr;
  TWarningFields FFields;
};

}  // namespace zyn
