/*
 * Builds and runs the clock warning dialog. The layout is made from the shared warning-form
 * helpers: a colour strip, a five-column grid, the repeat, idle and log fields, and the buttons.
 * InitSession copies the session's set into FDefs, derives FShown from it and fills the grid and
 * fields from FShown. Grid row r always shows FShown.Rows[r]. On "Ok", accept reads the controls
 * back into a copy of FShown and passes it with FDefs to ApplyClockAlarmForm. InitSession must run
 * before accept, because FormOfControls indexes FShown.Rows by grid row.
 */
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
  // The channel column is drawn by TChannelCellDelegate from the data that SetChannelCell stores
  // in each item.
  FGrid->setItemDelegateForColumn(kColumnChannel, new TChannelCellDelegate(FGrid));
  // Every click reaches ToggleCheckCell, which acts only on the two flag columns.
  connect(FGrid, &QTableWidget::cellClicked, this, &TFormClockAlarm::ToggleCheckCell);
  layout->addWidget(FGrid);
  FFields = AddWarningFields(*layout, this);
  AddWarningButtons(*layout, *this);
}

void TFormClockAlarm::InitSession(const TClockAlarmDefs& sessionDefs,
                                  const TClockAlarmDialogFacts& facts) {
  sessionDefs.CopyTo(FDefs);
  // An unknown count (0) falls back to all TClockAlarmDefs::kChannels rows; a count of 8 gives 8
  // rows.
  const int rows = facts.ChannelCount > 0 ? facts.ChannelCount : TClockAlarmDefs::kChannels;
  // The session letter becomes a one-character string, so 'B' gives "B".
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
    // Channels count from 1, so channel 3 tests bit 2: with HighResChannels = 0b100 it is
    // high-resolution, with 0b011 it is not.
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
  // The channel, nominal and margin columns are not toggled by a click.
  if (column != kColumnAlarm && column != kColumnRefAlarm) return;
  ToggleWarningCheckCell(*FGrid, row, column);
}

TClockAlarmForm TFormClockAlarm::FormOfControls() const {
  // Starting from FShown keeps everything the controls don't hold, such as each row's channel and
  // name, as shown. The row count matches because FillGrid sized the grid from FShown.Rows.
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
  // FDefs is handed over together with the form. An empty Error means the form was taken and
  // Definitions() now holds it.
  const TClockAlarmRefusal refusal = ApplyClockAlarmForm(FormOfControls(), FDefs, FFormat);
  if (refusal.Error.empty()) {
    QDialog::accept();
    return;
  }
  FFeedback.ShowError(this, FShown.Title, refusal.Error);
  // A margin error focuses the margin column. Every other field lands on the nominal column, or on
  // the repeat field when the Repeat flag is passed.
  const int column = refusal.Field == TClockAlarmField::Margin ? kColumnMargin : kColumnNominal;
  FocusWarningEntry(*FGrid, FFields, refusal.Row, column,
                    refusal.Field == TClockAlarmField::Repeat);
}

}  // namespace zyn
