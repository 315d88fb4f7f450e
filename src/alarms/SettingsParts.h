#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Settings values that hold several parts separated by ", ".

namespace zyn {

class TAppSettings;

inline constexpr std::string_view kSettingsPartSeparator = ", ";

// The stored text of `key`, empty when the key is missing; nothing is added to the store.
std::string StoredText(const TAppSettings& settings, std::string_view key);
// The parts of `value`; an empty value has no parts.
std::vector<std::string_view> SplitSettingsParts(std::string_view value);
std::string JoinSettingsParts(const std::vector<std::string>& parts);
// A whole number in the range of int; nothing for any other text.
std::optional<int> ParseIntPart(std::string_view part);
// "True" or "False"; nothing for any other text.
std::optional<bool> ParseBoolPart(std::string_view part);

// prefix + name, followed by the number when it is above 0 ("Session_0_" "Alarm_Def" 3).
std::string SettingsKey(std::string_view prefix, std::string_view name, int number = 0);

}  // namespace zyn
