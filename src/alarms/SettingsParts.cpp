/*
 * Handles settings values made of ", "-separated parts: it reads a stored value without creating
 * the key, splits it into views, joins parts back, parses whole-number and "True"/"False" parts,
 * and builds keys from a prefix, a name and an optional number.
 */
#include "alarms/SettingsParts.h"

#include <limits>

#include "base/App_Settings.h"
#include "base/NumberFormat.h"

namespace zyn {

std::string StoredText(const TAppSettings& settings, std::string_view key) {
  // A missing key gives an empty string, which SplitSettingsParts turns into zero parts.
  return settings.FindValue(key).value_or(std::string());
}

std::vector<std::string_view> SplitSettingsParts(std::string_view value) {
  std::vector<std::string_view> parts;
  // An empty value has no parts, so callers that need three parts keep their old values.
  if (value.empty()) return parts;
  for (;;) {
    const auto end = value.find(kSettingsPartSeparator);
    // The parts are views into the caller's text. "1, 2, True" gives "1", "2" and "True", while
    // "a, " gives "a" and an empty last part.
    parts.push_back(value.substr(0, end));
    if (end == std::string_view::npos) return parts;
    value.remove_prefix(end + kSettingsPartSeparator.size());
  }
}

std::string JoinSettingsParts(const std::vector<std::string>& parts) {
  std::string value;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) value += kSettingsPartSeparator;
    value += parts[i];
  }
  return value;
}

std::optional<int> ParseIntPart(std::string_view part) {
  const auto value = ParseInt(part);
  // Numbers that do not fit in int are refused; for example, "3000000000" gives nothing.
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

std::optional<bool> ParseBoolPart(std::string_view part) {
  if (part == "True") return true;
  if (part == "False") return false;
  return std::nullopt;
}

std::string SettingsKey(std::string_view prefix, std::string_view name, int number) {
  std::string key(prefix);
  key += name;
  // A number of 0 or below adds no suffix: ("P_", "Alarm") gives "P_Alarm", while ("P_",
  // "RangeInfo_", 3) gives "P_RangeInfo_3".
  if (number > 0) key += std::to_string(number);
  return key;
}

}  // namespace zyn
