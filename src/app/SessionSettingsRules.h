#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/App_Settings.h"

namespace zyn {

// What a value outside its range becomes.
enum class TOutOfRange : std::uint8_t { Clamp, Fallback };

// The range of one integer key of a session. A hand-edited file must not put a session into a
// state it cannot leave, so every value is checked on reading.
struct TIntKeyRule {
  std::string_view Key;
  int Min = INT_MIN;
  int Max = INT_MAX;
  TOutOfRange Mode = TOutOfRange::Clamp;
  int Fallback = 0;
  // One more value that is valid outside the range (the "none" of a user id).
  int AlsoValid = INT_MIN;
  // A stored 0 is an old way of saying "default": replaced without a log line.
  bool SilentZero = false;
};

inline constexpr TIntKeyRule kRuleConnectionType{"ConnectionType", -1, 8};
inline constexpr TIntKeyRule kRuleColor{"Color", 0, 0xFFFFFF, TOutOfRange::Fallback, 16776960};
inline constexpr TIntKeyRule kRuleInterval{"Interval", 1,       INT_MAX, TOutOfRange::Fallback,
                                           1000,       INT_MIN, true};
inline constexpr TIntKeyRule kRuleAllanDecay{"AllanDecay", 0, 99};
inline constexpr TIntKeyRule kRuleRawIntervalIndex{"RawIntervalIndex", -1, 13};
inline constexpr TIntKeyRule kRuleDemoRate{"DemoRate", 0, 13};
inline constexpr TIntKeyRule kRuleDemoMode{"DemoMode", 0, 6};
inline constexpr TIntKeyRule kRuleDemoChannels{"DemoChannels", 0, 23, TOutOfRange::Fallback, 0};
inline constexpr TIntKeyRule kRuleUserID{"UserID", 1, 4, TOutOfRange::Fallback, 255, 255};
inline constexpr TIntKeyRule kRuleLocalTcpServerPort{"LocalTcpServerPort", 0, 65535};
inline constexpr TIntKeyRule kRuleTCPDataPort{"TCPDataPort", 0, 65535};

// Receives "key=stored -> used" for every value that was replaced.
using TSettingsRuleLog = std::function<void(const std::string& text)>;

// Reads prefix + rule.Key; a missing key is recorded with `defaultValue`, a text that is no
// number takes `defaultValue`, a number outside the range follows the rule. Each replacement is
// logged once.
int ReadCheckedInt(TAppSettings& settings, std::string_view prefix, const TIntKeyRule& rule,
                   int defaultValue, const TSettingsRuleLog& log);

// A horizontal scale factor pair "short;long"; each below 1 or no number becomes 1.
struct TScaleFactors {
  int Short = 1;
  int Long = 1;
};
TScaleFactors ReadScaleFactors(TAppSettings& settings, std::string_view prefix,
                               const TSettingsRuleLog& log);

// A date-time key: NaN (unknown) when missing, empty, no finite number or outside the years
// 1..9999; a replaced value is logged.
double ReadCheckedDateTime(TAppSettings& settings, std::string_view prefix, std::string_view key,
                           const TSettingsRuleLog& log);

}  // namespace zyn
