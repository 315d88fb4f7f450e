/*
 * Builds the clock warning dialog's form from a TClockAlarmDefs and writes an edited form back
 * into it. ClockAlarmFormOf renders one row per channel, with the nominal frequency and the margin
 * as cell text, plus the repeat and idle fields. ApplyClockAlarmForm parses every row first and
 * then the two integer fields. It changes `defs` only after all of them passed, so a refused form
 * leaves it as it was. CellValue lets an untouched cell keep its stored double instead of the
 * rounded text it shows.
 */
#include "alarms/ClockAlarmRules.h"

#include <algorithm>
#include <cmath>

#include "alarms/ClockAlarm.h"
#include "alarms/SettingsParts.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kHertz = "Hz";
constexpr int kNominalDecimals = 2;

std::string InvalidFloat(std::string_view cell) {
  return "Invalid floating point input " + std::string(cell);
}

// The stored value when the cell is unchanged, else the typed one.
std::optional<double> CellValue(const std::string& cell, const std::string& shown, double stored,
                                const TFormatSettings& format) {
  // A stored 10000000.004 shows as "10,000,000.00 Hz". An untouched cell keeps 10000000.004
  // instead of parsing the shown text back to 10000000.0.
  if (cell == shown) return stored;
  return ParseFrequencyCell(cell, format);
}

}  // namespace

std::string NominalCellText(double frequency, const TFormatSettings& format) {
  return FormatThousands(frequency, kNominalDecimals, format) + " " + std::string(kHertz);
}

std::string MarginCellText(double margin, const TFormatSettings& format) {
  return FormatGeneral(margin, format.DecimalSeparator) + " " + std::string(kHertz);
}

std::optional<double> ParseFrequencyCell(std::string_view cell, const TFormatSettings& format) {
  // The unit is dropped in any case and the rest is trimmed again, so " 100 hz" becomes "100".
  std::string_view text = TrimBlanksAndControls(cell);
  if (text.size() >= kHertz.size() &&
      EqualsNoCase(text.substr(text.size() - kHertz.size()), kHertz)) {
    text = TrimBlanksAndControls(text.substr(0, text.size() - kHertz.size()));
  }
  std::string digits(text);
  // Every thousand separator is removed, wherever it stands, so "10,000,000.00" with ',' as
  // separator becomes "10000000.00".
  std::erase(digits, format.ThousandSeparator);
  const auto value = ParseDouble(digits);
  // Infinity and NaN are refused like text that is no number.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int> ParseIntegerField(std::string_view text, int minimum, std::string& error) {
  const auto value = ParseIntPart(text);
  // The minimum is inclusive: the repeat field takes 1 and up, the idle field 0 and up.
  if (value && *value >= minimum) return value;
  error = "Invalid integer input " + std::string(text);
  return std::nullopt;
}

TClockAlarmForm ClockAlarmFormOf(const TClockAlarmDefs& defs, int channelCount,
                                 std::string_view letter, const TFormatSettings& format) {
  TClockAlarmForm form;
  form.Title = "[" + std::string(letter) + "] Clock Warnings";
  // A negative count gives no rows, and a count above 24 gives 24.
  const int rows = std::clamp(channelCount, 0, TClockAlarmDefs::kChannels);
  for (int channel = 1; channel <= rows; ++channel) {
    const TClockAlarmItem item = defs.GetDefinition(channel);
    form.Rows.push_back({channel, item.FChannelName, NominalCellText(item.FFrequence, format),
                         MarginCellText(item.FEpsilon, format), item.FAlarm, item.FRefAlarm});
  }
  form.RepeatText = std::to_string(defs.RepeatCount());
  form.IdleText = std::to_string(defs.IdleTime());
  form.LogAlarm = defs.LogAlarm();
  return form;
}

TClockAlarmRefusal ApplyClockAlarmForm(const TClockAlarmForm& form, TClockAlarmDefs& defs,
                                       const TFormatSettings& format) {
  std::vector<TClockAlarmItem> items;
  for (std::size_t i = 0; i < form.Rows.size(); ++i) {
    const TClockAlarmRow& row = form.Rows[i];
    const int index = static_cast<int>(i);
    // The row's stored definition is the base, so name, colour and channel number stay as they
    // were. Only nominal, margin and both flags come from the form.
    TClockAlarmItem item = defs.GetDefinition(row.Channel);
    const auto nominal = CellValue(row.NominalCell, NominalCellText(item.FFrequence, format),
                                   item.FFrequence, format);
    // The row index goes back with the error so the dialog can focus the refused cell.
    if (!nominal) return {InvalidFloat(row.NominalCell), index, TClockAlarmField::Nominal};
    // Both bounds are inclusive: 4000 and 131072000 are taken.
    if (*nominal < kMinNominalFrequency || *nominal > kMaxNominalFrequency) {
      return {"Frequency out of range (4kHz ... 130 MHz)", index, TClockAlarmField::Nominal};
    }
    // A negative margin would put every value outside.
    const auto margin =
        CellValue(row.MarginCell, MarginCellText(item.FEpsilon, format), item.FEpsilon, format);
    // A margin of zero is accepted.
    if (!margin || *margin < 0.0) {
      return {InvalidFloat(row.MarginCell), index, TClockAlarmField::Margin};
    }
    item.FFrequence = *nominal;
    item.FEpsilon = *margin;
    item.FAlarm = row.Alarm;
    item.FRefAlarm = row.RefAlarm;
    // Items are only collected here, so a later bad row or field stops before anything reaches
    // `defs`.
    items.push_back(item);
  }
  std::string error;
  const auto repeat = ParseIntegerField(form.RepeatText, 1, error);
  if (!repeat) return {error, -1, TClockAlarmField::Repeat};
  const auto idle = ParseIntegerField(form.IdleText, 0, error);
  if (!idle) return {error, -1, TClockAlarmField::Idle};
  // This is the first write. Each SetDefinition restarts that channel's warning state.
  for (const TClockAlarmItem& item : items) defs.SetDefinition(item.FChannel, item);
  defs.SetRepeatCount(*repeat);
  defs.SetIdleTime(*idle);
  defs.SetLogAlarm(form.LogAlarm);
  return {};
}

}  // namespace zyn
