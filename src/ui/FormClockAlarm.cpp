#include "ui/FormClockAlarm.h"

#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <iterator>
#include <string>

#include "ui/ChannelCellDelegate.h"
#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

// The two flag columns carry "Warning" above their caption.
constexpr TWarningColumn kClockColumns[] = {
    {"Ch", 32},
    {"Nominal Frequency", 150},
    {"Margin", 100},
    {"Warning\nChannel", 80},
    {"Warning\nReference clock", 110},
};

// Where the first entry the rules refused sits.
struct TClockRefusedPlace {
  int Row = -1;  // a grid row, or -1 for a field below the grid
  int Column = -1;
  bool Repeat = false;  // with Row -1: the repeat count, else the idle time
};

// Tries each row on its own, then the two fields, on a scratch copy of the dialog's set, so the
// rules alone decide which entry is wrong. A refused trial leaves the scratch set unchanged.
TClockRefusedPlace ClockRefusedPlaceOf(const TClockAlarmForm& form, const TClockAlarmDefs& defs,
                                       const TFormatSettings& format) {
  TClockAlarmDefs scratch;
  defs.CopyTo(scratch);
  TClockAlarmForm trial = form;
  trial.RepeatText = std::to_string(defs.RepeatCount());
  trial.IdleText = std::to_string(defs.IdleTime());
  for (std::size_t i = 0; i < form.Rows.size(); ++i) {
    trial.Rows = {form.Rows[i]};
    if (ApplyClockAlarmForm(trial, scratch, format).empty()) continue;
    // The margin as stored is always taken: when the row passes with it, the margin was wrong.
    trial.Rows[0].MarginCell =
        MarginCellText(defs.GetDefinition(form.Rows[i].Channel).FEpsilon, format);
    const bool marginRefused = ApplyClockAlarmForm(trial, scratch, format).empty();
    return {static_cast<int>(i),
            marginRefused ? TFormClockAlarm::kColumnMargin : TFormClockAlarm::kColumnNominal};
  }
  trial.Rows.clear();
  trial.RepeatText = form.RepeatText;
  return {-1, -1, !ApplyClockAlarmForm(trial, scratch, format).empty()};
}

}  // namespace

TFormClockAlarm::TFormClockAlarm(IUiFeedback& feedback, const TFormatSettings& windowFormat,
                                 QWidget* parent)
    : QDialog(parent), FFeedback(feedback), FFormat(windowFormat) {
  setObjectName("FormClockAlarm");
  BuildLayout();
}

void TFormClockAlarm::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  FStrip = NewWarningColourStrip(this);
  layout->addWidget(FStrip);
  FGrid = NewWarningGrid(this, "AlarmGrid", kClockColumns);
  FGrid->setItemDelegateForColumn(kColumnChannel, new TChannelCellDelegate(FGrid));
  connect(FGrid, &QTableWidget::cellClicked, this, &TFormClockAlarm::ToggleCheckCell);
  layout->addWidget(FGrid);
  FFields = AddWarningFields(*layout, this);
  AddWarningButtons(*layout, *this);
}

void TFormClockAlarm::InitSession(const TClockAlarmDefs& sessionDefs,
                                  const TClockAlarmDialogFacts& facts) {
  sessionDefs.CopyTo(FDefs);
  const int rows = facts.ChannelCount > 0 ? facts.ChannelCount : TClockAlarmDefs::kChannels;
  FShown = ClockAlarmFormOf(FDefs, rows, std::string(1, facts.Letter), FFormat);
  setWindowTitle(QString::fromStdString(FShown.Title));
  SetWarningColourStrip(*FStrip, facts.SessionColor);
  FillGrid(facts);
  ShowWarningFields(FFields, FShown.RepeatText, FShown.IdleText, FShown.LogAlarm);
}

void TFormClockAlarm::FillGrid(const TClockAlarmDialogFacts& facts) {
  FGrid->setRowCount(static_cast<int>(FShown.Rows.size()));
  for (int row = 0; row < FGrid->rowCount(); ++row) {
    const TClockAlarmRow& shown = FShown.Rows[static_cast<std::size_t>(row)];
    auto* channel = new QTableWidgetItem();
    const bool highRes = ((facts.HighResChannels >> (shown.Channel - 1)) & 1U) != 0;
    TChannelCellDelegate::SetChannelCell(*channel, shown.Channel,
                                         FDefs.GetDefinition(shown.Channel).FChannelColor,
                                         shown.ChannelName, highRes);
    FGrid->setItem(row, kColumnChannel, channel);
    FGrid->setItem(row, kColumnNominal, NewWarningTextCell(shown.NominalCell));
    FGrid->setItem(row, kColumnMargin, NewWarningTextCell(shown.MarginCell));
    FGrid->setItem(row, kColumnAlarm, NewWarningCheckCell(shown.Alarm));
    FGrid->setItem(row, kColumnRefAlarm, NewWarningCheckCell(shown.RefAlarm));
  }
  FitWarningGrid(*FGrid);
}

void TFormClockAlarm::ToggleCheckCell(int row, int column) {
  if (column != kColumnAlarm && column != kColumnRefAlarm) return;
  ToggleWarningCheckCell(*FGrid, row, column);
}

TClockAlarmForm TFormClockAlarm::FormOfControls() const {
  TClockAlarmForm form = FShown;
  for (int row = 0; row < FGrid->rowCount(); ++row) {
    TClockAlarmRow& entry = form.Rows[static_cast<std::size_t>(row)];
    entry.NominalCell = WarningCellText(*FGrid, row, kColumnNominal);
    entry.MarginCell = WarningCellText(*FGrid, row, kColumnMargin);
    entry.Alarm = WarningCellChecked(*FGrid, row, kColumnAlarm);
    entry.RefAlarm = WarningCellChecked(*FGrid, row, kColumnRefAlarm);
  }
  form.RepeatText = FFields.Repeat->text().toStdString();
  form.IdleText = FFields.Idle->text().toStdString();
  form.LogAlarm = FFields.LogAlarm->isChecked();
  return form;
}

void TFormClockAlarm::accept() {
  const TClockAlarmForm form = FormOfControls();
  const std::string error = ApplyClockAlarmForm(form, FDefs, FFormat);
  if (error.empty()) {
    QDialog::accept();
    return;
  }
  FFeedback.ShowError(this, FShown.Title, error);
  FocusRefusedEntry(form);
}

void TFormClockAlarm::FocusRefusedEntry(const TClockAlarmForm& form) {
  const TClockRefusedPlace place = ClockRefusedPlaceOf(form, FDefs, FFormat);
  if (place.Row >= 0) {
    FGrid->setCurrentCell(place.Row, place.Column);
    FGrid->setFocus();
    return;
  }
  QLineEdit* field = place.Repeat ? FFields.Repeat : FFields.Idle;
  field->setFocus();
  field->selectAll();
}

}  // namespace zyn
