/*
 * Holds the WBR dialog's state: an untouched copy of the session's settings and a working copy.
 * EndEdit and ToggleEnabled change the working copy one row at a time, and CellText formats from
 * it. Ok is const: it checks rows 1..RowCount on a further copy and settles half-filled disabled
 * rows. It then sets Changed by comparing the text form with the session copy. A refused Ok leaves
 * the working copy as it was.
 */
#include "app/WbrModel.h"

#include <algorithm>
#include <cmath>

#include "base/Text.h"

namespace zyn {

namespace {

constexpr int kWbrMaxDecimals = 12;
constexpr int kWbrSignificantDigits = 22;

bool IsWbrFrequencyColumn(int column) {
  return column == TWbrModel::kNomFreqColumn || column == TWbrModel::kLOFreqColumn;
}

// Twelve decimals, fewer where the integer digits would pass 22 significant digits.
int WbrDecimalsFor(double value) {
  const double magnitude = std::fabs(value);
  if (!std::isfinite(magnitude) || magnitude < 1.0) return kWbrMaxDecimals;
  // Example: 1234567.0 has log10 of about 6.09, which gives 7 integer digits; 22 - 7 = 15 is
  // clamped to 12. A value of 1e15 has 16 digits and gets 6 decimals.
  const int integerDigits = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  return std::clamp(kWbrSignificantDigits - integerDigits, 0, kWbrMaxDecimals);
}

std::string WbrCaptionOf(const TWbrFacts& facts) {
  // Letter 'B' with name "Port" gives "[B: Port] QDM High Resolution Channels"; an empty name
  // gives "[B] QDM High Resolution Channels".
  std::string caption = "[" + std::string(1, facts.Letter);
  if (!facts.FriendlyName.empty()) caption += ": " + facts.FriendlyName;
  return caption + "]" + std::string(TWbrModel::kCaptionSuffix);
}

// Blanks and thousands separators removed, empty read as 0; nothing for text that is no finite
// number (NaN or INF would reach the device as a frequency).
std::optional<double> ParseWbrCell(std::string_view text, char thousandSeparator) {
  std::string digits(TrimBlanksAndControls(text));
  // With ',' as thousands separator, " 1,000.5 " becomes "1000.5". Text made only of separators
  // reads as 0.
  std::erase(digits, thousandSeparator);
  if (digits.empty()) return 0.0;
  const std::optional<double> value = ParseDouble(digits);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The first rule a row breaks, or empty; a row without an error may be cleared or disabled.
std::string CheckWbrRow(TWBRSetting& setting) {
  const bool hasNom = setting.NomFreq != 0.0;
  const bool hasLO = setting.LOFreq != 0.0;
  // Both frequencies zero just disables the row. Both set requires nominal above LO, so equal
  // values are refused.
  if (!hasNom && !hasLO) {
    setting.enabled = false;
  } else if (hasNom && hasLO) {
    if (!(setting.NomFreq > setting.LOFreq)) return "LO Frequency too large";
  } else if (hasNom) {
    // A single frequency is refused on an enabled row; on a disabled row it is set to 0. Example:
    // Nom 100, LO 0, disabled becomes Nom 0 without an error.
    if (setting.enabled) return "LO Frequency missing";
    setting.NomFreq = 0.0;
  } else {
    if (setting.enabled) return "Nominal Frequency missing";
    setting.LOFreq = 0.0;
  }
  return {};
}

}  // namespace

TWbrModel::TWbrModel(const TWbrFacts& facts)
    : FCaption(WbrCaptionOf(facts)),
      FRowCount(facts.ChannelCount > 0
                    ? std::min(facts.ChannelCount, int{TWBRSettings::kChannelCount})
                    : TWBRSettings::kChannelCount),
      FFormat(facts.Format),
      FSessionSettings(facts.Settings),
      FSettings(facts.Settings) {
  FSettings.Update();
}

bool TWbrModel::IsSelectable(int row, int column) {
  // Row 0 is the header row; only the two frequency columns can be selected.
  return row >= 1 && IsWbrFrequencyColumn(column);
}

std::string TWbrModel::FormatWbrValue(long double value) const {
  // Zero shows as an empty cell, so an unset frequency looks blank.
  if (value == 0.0L) return {};
  const auto shown = static_cast<double>(value);
  return FormatThousands(shown, WbrDecimalsFor(shown), FFormat);
}

std::string TWbrModel::CellText(int row, int column) const {
  if (row < 1 || row > FRowCount) return {};
  const TWBRSetting setting = FSettings.WBRChannels(row);
  switch (column) {
    case kChannelColumn:
      return std::to_string(row);
    case kNomFreqColumn:
      return FormatWbrValue(setting.NomFreq);
    case kLOFreqColumn:
      return FormatWbrValue(setting.LOFreq);
    case kFactorColumn:
      if (setting.NomFreq == 0.0 || setting.LOFreq == 0.0) return {};
      return FormatWbrValue(setting.Factor);
    default:
      return {};
  }
}

std::optional<char> TWbrModel::KeyTaken(char key) const {
  if ((key >= '0' && key <= '9') || key == '-' || key == kBackspace) return key;
  // Both ',' and '.' become the window's decimal separator, so neither can be typed as a thousands
  // separator.
  if (key == ',' || key == '.') return FFormat.DecimalSeparator;
  return std::nullopt;
}

bool TWbrModel::EndEdit(int row, int column, std::string_view text, std::string& error) {
  error.clear();
  if (row < 1 || row > FRowCount || !IsWbrFrequencyColumn(column)) return false;
  const std::optional<double> value = ParseWbrCell(text, FFormat.ThousandSeparator);
  // This returns true with the error set and the stored value untouched.
  if (!value) {
    error = "Invalid floating point input " + std::string(text);
    return true;
  }
  TWBRSetting setting = FSettings.WBRChannels(row);
  (column == kNomFreqColumn ? setting.NomFreq : setting.LOFreq) = *value;
  // The factor is recomputed after every edit, so the factor column follows each frequency.
  setting.UpdateFactor();
  FSettings.SetWBRChannel(row, setting);
  return true;
}

bool TWbrModel::IsEnabled(int row) const {
  return row >= 1 && row <= FRowCount && FSettings.WBRChannels(row).enabled;
}

bool TWbrModel::ToggleEnabled(int row) {
  if (row < 1 || row > FRowCount) return false;
  TWBRSetting setting = FSettings.WBRChannels(row);
  // Toggling does not check the frequencies; only Ok does.
  setting.enabled = !setting.enabled;
  FSettings.SetWBRChannel(row, setting);
  return true;
}

TWbrOkOutcome TWbrModel::Ok() const {
  TWbrOkOutcome outcome;
  TWBRSettings settings = FSettings;
  // Rows beyond the store's channels are not shown and keep the session's values.
  for (int row = 1; row <= FRowCount; ++row) {
    TWBRSetting setting = settings.WBRChannels(row);
    std::string error = CheckWbrRow(setting);
    if (!error.empty()) {
      outcome.Error = std::move(error);
      outcome.SelectRow = row;
      return outcome;
    }
    settings.SetWBRChannel(row, setting);
  }
  settings.Update();
  TWbrResult result;
  // Changed compares the text forms, so any difference that shows in ToText counts.
  result.Changed = settings.ToText() != FSessionSettings.ToText();
  result.Settings = std::move(settings);
  outcome.Result = std::move(result);
  return outcome;
}

}  // namespace zyn
