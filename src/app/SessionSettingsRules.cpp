/*
 * Reads session keys with range checks, so values hand-edited into the settings file are corrected
 * as they are read. Each corrected value goes to an optional log callback as "key=stored -> used".
 * A missing key is handed to the settings' own GetValue with the default and is never logged. A
 * present key is parsed from its raw text, so the stored text can be compared with the value used.
 */
#include "app/SessionSettingsRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/DateTime.h"
#include "base/NumberFormat.h"
#include "base/Text.h"

namespace zyn {

namespace {

std::string KeyOf(std::string_view prefix, std::string_view key) {
  std::string full(prefix);
  full += key;
  return full;
}

// The parsed value is checked against the int limits before narrowing, so a stored 3000000000
// counts as no number and takes the caller's default.
std::optional<int> ParseStoredInt(std::string_view text) {
  const auto value = ParseInt(TrimBlanksAndControls(text));
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

// AlsoValid wins before the mode applies. For kRuleUserID, 255 is kept although it lies outside
// 1..4, while 7 becomes the fallback 255. With Clamp, a 12 stored for kRuleDemoMode becomes 6.
int ApplyRange(const TIntKeyRule& rule, int value) {
  if ((value >= rule.Min && value <= rule.Max) || value == rule.AlsoValid) return value;
  return rule.Mode == TOutOfRange::Clamp ? std::clamp(value, rule.Min, rule.Max) : rule.Fallback;
}

void LogReplaced(const TSettingsRuleLog& log, const std::string& key, std::string_view stored,
                 std::string_view used) {
  // Without a callback the replacement still happens, only silently.
  if (!log) return;
  std::string text = key;
  text += '=';
  text += stored;
  text += " -> ";
  text += used;
  log(text);
}

// Year 1 and year 9999 as day counts of the date-time format.
const double kFirstDay = EncodeDateTime({1, 1, 1, 0, 0, 0, 0});
// Ending at the last millisecond of 31 December 9999 keeps every time on that day in range.
const double kLastDay = EncodeDateTime({9999, 12, 31, 23, 59, 59, 999});

}  // namespace

int ReadCheckedInt(TAppSettings& settings, std::string_view prefix, const TIntKeyRule& rule,
                   int defaultValue, const TSettingsRuleLog& log) {
  const std::string key = KeyOf(prefix, rule.Key);
  const auto stored = settings.FindValue(key);
  // A missing key writes no log line.
  if (!stored) return settings.GetValue(key, defaultValue);
  const auto parsed = ParseStoredInt(*stored);
  const int used = parsed ? ApplyRange(rule, *parsed) : defaultValue;
  // SilentZero only hides the log line; the 0 is still replaced. Example: for kRuleInterval a
  // stored 0 returns the fallback 1000 without logging, while a stored -5 returns 1000 and is
  // logged.
  const bool silent = rule.SilentZero && parsed && *parsed == 0;
  // Text that is no number is logged even under SilentZero, because silent needs a parsed 0.
  if ((!parsed || used != *parsed) && !silent) LogReplaced(log, key, *stored, std::to_string(used));
  return used;
}

TScaleFactors ReadScaleFactors(TAppSettings& settings, std::string_view prefix,
                               const TSettingsRuleLog& log) {
  const std::string key = KeyOf(prefix, "HorizontalScale");
  // The stored text is compared with the normalized form, so "2;05" or text without ';' is logged
  // even when both factors are valid. A missing key yields "1;1", which matches and is not logged.
  const std::string stored = settings.GetValue(key, std::string("1;1"));
  const std::string_view text = stored;
  const auto split = text.find(';');
  const auto factorOf = [](std::string_view piece) {
    const auto value = ParseStoredInt(piece);
    return value && *value >= 1 ? *value : 1;
  };
  // Example: "0;x" gives 1 and 1, and "3" gives 3 and a long factor of 1.
  TScaleFactors factors{factorOf(text.substr(0, split)),
                        split == std::string_view::npos ? 1 : factorOf(text.substr(split + 1))};
  const std::string used = std::to_string(factors.Short) + ";" + std::to_string(factors.Long);
  if (used != stored) LogReplaced(log, key, stored, used);
  return factors;
}

double ReadCheckedDateTime(TAppSettings& settings, std::string_view prefix, std::string_view key,
                           const TSettingsRuleLog& log) {
  constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
  const std::string fullKey = KeyOf(prefix, key);
  const auto stored = settings.FindValue(fullKey);
  if (!stored) return settings.GetValue(fullKey, kUnknown);
  const auto value = settings.ParseStoredDouble(*stored);
  if (value && std::isfinite(*value) && *value >= kFirstDay && *value <= kLastDay) return *value;
  // "NAN" (or nothing) is how an unknown time is saved: no replacement to report.
  const std::string_view text = TrimBlanksAndControls(*stored);
  // Any other text, including a number outside the years, is logged as replaced by "NAN". Empty
  // text or "nan" in any case returns NaN silently.
  if (!text.empty() && !EqualsNoCase(text, "NAN")) LogReplaced(log, fullKey, *stored, "NAN");
  return kUnknown;
}

}  // namespace zyn
