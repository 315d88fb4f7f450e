/*
 * Shows the sensor range warnings of one session as a grid of channel, signal, min, max and a
 * warning check, together with the repeat, idle and log fields shared with the other warning
 * dialogs. InitSession reads the session's ranges, channel info and alarm settings into a
 * TSensorRangeForm kept in FShown. That form fills the controls and is also the base that
 * FormOfControls overlays with what the user entered. accept converts the result with
 * ReadSensorRangeForm. It then either stores the result and closes, or shows the error and focuses
 * the field the error names.
 */
#include "ui/FormSensorRange.h"

#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <string>

#include "alarms/SensorWarningsSession.h"
#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

// Captions and pixel widths of the five columns, in the order of the kColumn constants.
constexpr TWarningColumn kSensorColumns[] = {
    {"Ch", 32}, {"Signal", 140}, {"Min", 110}, {"Max", 110}, {"Warning", 70},
};

}  // namespace

TFormSensorRange::TFormSensorRange(IUiFeedback& feedback, const TFormatSettings& windowFormat,
                                   QWidget* parent)
    : QDialog(parent), FFeedback(feedback), FFormat(windowFormat) {
  setObjectName("FormSensorRange");
  BuildLayout();
}

void TFormSensorRange::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  FStrip = NewWarningColourStrip(this);
  layout->addWidget(FStrip);
  FGrid = NewWarningGrid(this, "RangeGrid", kSensorColumns);
  connect(FGrid, &QTableWidget::cellClicked, this, &TFormSensorRange::ToggleWarnCell);
  layout->addWidget(FGrid);
  FFields = AddWarningFields(*layout, this);
  AddWarningButtons(*layout, *this);
}

void TFormSensorRange::InitSession(const ISensorWarningsSession& session) {
  const int known = session.SensorChannelCount();
  // The known channel count capped at kChannels gives the number of rows; a session reporting 0 or
  // fewer still gets kChannels rows. For example, 5 known channels give 5 rows.
  const int rows =
      known > 0 ? std::min(known, TSensorAlarmCheck::kChannels) : TSensorAlarmCheck::kChannels;
  std::vector<TSensorRangeInfo> ranges;
  std::vector<TSensorChannelInfo> channels;
  for (int k = 1; k <= rows; ++k) {
    ranges.push_back(session.GetRangeInfo(k));
    // Rows past the known channels still get their range info, but with empty channel info.
    channels.push_back(k <= known ? session.SensorChannelInfo(k) : TSensorChannelInfo{});
  }
  FShown = SensorRangeFormOf(ranges, channels, session.GetSensorAlarm(),
                             std::string(1, session.SessionLetter()), FFormat);
  setWindowTitle(QString::fromStdString(FShown.Title));
  SetWarningColourStrip(*FStrip, session.SessionColor());
  FillGrid();
  ShowWarningFields(FFields, FShown.RepeatText, FShown.IdleText, FShown.LogAlarm);
}

void TFormSensorRange::FillGrid() {
  FGrid->setRowCount(static_cast<int>(FShown.Rows.size()));
  for (int row = 0; row < FGrid->rowCount(); ++row) {
    const TSensorRangeRow& shown = FShown.Rows[static_cast<std::size_t>(row)];
    auto* channel = new QTableWidgetItem(QString::number(shown.Channel));
    // The channel number is enabled only, never selectable or editable. The signal name below can
    // be selected but not edited.
    channel->setFlags(Qt::ItemIsEnabled);
    channel->setTextAlignment(Qt::AlignCenter);
    FGrid->setItem(row, kColumnChannel, channel);
    auto* signal = new QTableWidgetItem(QString::fromStdString(shown.Signal));
    signal->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    FGrid->setItem(row, kColumnSignal, signal);
    FGrid->setItem(row, kColumnMin, NewWarningTextCell(shown.MinCell));
    FGrid->setItem(row, kColumnMax, NewWarningTextCell(shown.MaxCell));
    FGrid->setItem(row, kColumnWarn, NewWarningCheckCell(shown.Warn));
  }
  FitWarningGrid(*FGrid);
}

void TFormSensorRange::ToggleWarnCell(int row, int column) {
  // Clicks elsewhere are ignored; the warning column is a check cell, toggled by the shared
  // helper.
  if (column == kColumnWarn) ToggleWarningCheckCell(*FGrid, row, column);
}

TSensorRangeForm TFormSensorRange::FormOfControls() const {
  // Starts from FShown, so the title and other fields not on screen carry over; only the grid
  // cells and the three fields are replaced.
  TSensorRangeForm form = FShown;
  for (int row = 0; row < FGrid->rowCount(); ++row) {
    TSensorRangeRow& entry = form.Rows[static_cast<std::size_t>(row)];
    entry.MinCell = WarningCellText(*FGrid, row, kColumnMin);
    entry.MaxCell = WarningCellText(*FGrid, row, kColumnMax);
    entry.Warn = WarningCellChecked(*FGrid, row, kColumnWarn);
  }
  form.RepeatText = FFields.Repeat->text().toStdString();
  form.IdleText = FFields.Idle->text().toStdString();
  form.LogAlarm = FFields.LogAlarm->isChecked();
  return form;
}

void TFormSensorRange::accept() {
  TSensorRangeResult result = ReadSensorRangeForm(FormOfControls());
  if (result.Error.empty()) {
    FResult = std::move(result);
    QDialog::accept();
    return;
  }
  FFeedback.ShowError(this, FShown.Title, result.Error);
  // An error on Max focuses the max column, and every other error focuses the min column. A Repeat
  // error focuses the repeat field instead of the grid.
  const int column = result.Field == TSensorRangeField::Max ? kColumnMax : kColumnMin;
  FocusWarningEntry(*FGrid, FFields, result.Row, column, result.Field == TSensorRangeField::Repeat);
}

}  // namespace zyn
