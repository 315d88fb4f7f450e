/*
 * Runs the clock-warning and sensor-warning dialogs for a session and, when the user confirms,
 * writes the result back and reports it through the host's SettingsChanged callback. Both optional
 * host callbacks are checked before use: an empty WindowFormat gives default formatting, and an
 * empty SettingsChanged drops the notice.
 */
#include "ui/AlarmCommands.h"

#include <QDialog>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "alarms/SensorWarningsSession.h"
#include "app/ZYN_Sessions.h"
#include "ui/FormClockAlarm.h"
#include "ui/FormSensorRange.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// Bit k - 1 is set for each channel k in 1..kChannels whose WBR setting is enabled, so channels 1
// and 3 give 0b101.
std::uint32_t HighResChannelsOf(const TQVSessionItem& session) {
  std::uint32_t mask = 0;
  for (int k = 1; k <= TClockAlarmDefs::kChannels; ++k) {
    if (session.GetWBRSetting(k).enabled) mask |= 1U << (k - 1);
  }
  return mask;
}

}  // namespace

TAlarmCommands::TAlarmCommands(THost host) : FHost(std::move(host)) {}

bool TAlarmCommands::ClockWarnings(TQVSessionItem& session) {
  TFormClockAlarm dialog(*FHost.Feedback, WindowFormat(), FHost.Parent);
  TClockAlarmDialogFacts facts;
  facts.Letter = session.Letter();
  facts.SessionColor = session.Color();
  facts.ChannelCount = session.QDM_DM()->ChannelCount();
  facts.HighResChannels = HighResChannelsOf(session);
  dialog.InitSession(session.ClockAlarm(), facts);
  // A cancelled dialog copies nothing back and reports nothing. After acceptance, the change is
  // reported only when CopyTo returns true.
  if (FHost.Feedback->ExecDialog(dialog) != QDialog::Accepted) return false;
  // The set locks itself against the report thread's check for the whole copy.
  if (dialog.Definitions().CopyTo(session.ClockAlarm())) SettingsChanged(&session);
  return true;
}

bool TAlarmCommands::SensorWarnings(ISensorWarningsSession& session) {
  TFormSensorRange dialog(*FHost.Feedback, WindowFormat(), FHost.Parent);
  dialog.InitSession(session);
  if (FHost.Feedback->ExecDialog(dialog) != QDialog::Accepted) return false;
  const TSensorRangeResult& result = dialog.Result();
  // Range slots are numbered from 1, so result.Ranges[0] goes to slot 1.
  for (std::size_t i = 0; i < result.Ranges.size(); ++i) {
    session.SetRangeInfo(static_cast<int>(i + 1), result.Ranges[i]);
  }
  session.SetSensorAlarm(result.Alarm);
  // Every accepted dialog is reported. A session that is not a TSessionItem casts to null, and
  // SettingsChanged then skips the callback.
  SettingsChanged(dynamic_cast<TSessionItem*>(&session));
  return true;
}

ISensorWarningsSession* TAlarmCommands::SensorWarningsOf(TSessionItem& session) {
  return dynamic_cast<ISensorWarningsSession*>(&session);
}

TFormatSettings TAlarmCommands::WindowFormat() const {
  return FHost.WindowFormat ? FHost.WindowFormat() : TFormatSettings{};
}

void TAlarmCommands::SettingsChanged(TSessionItem* session) const {
  if (session != nullptr && FHost.SettingsChanged) FHost.SettingsChanged(*session);
}

}  // namespace zyn
