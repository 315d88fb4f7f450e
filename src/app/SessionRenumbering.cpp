/*
 * Closes the gaps in stored session numbers after sources were removed. ClosingSessionNumbers maps
 * each used slot to its position in slot order. RenumberSessionsInSettings moves each session's
 * key groups to their new prefix, then rewrites the session numbers stored inside views, log
 * configurations and notifications. RenumberSourceKeys does the same for the per-session keys of
 * the debug configuration. Every step reads the pairs in list order, and that order is what keeps
 * key moves from overwriting each other.
 */
#include "app/SessionRenumbering.h"

#include <string>
#include <string_view>

#include "alarms/Notification.h"
#include "base/App_Settings.h"
#include "logging/App_LogDefinition.h"

namespace zyn {

namespace {

// The layout the notification list writes.
constexpr int kNotificationStoreVersion = 2;

// A key is the raw line text before the first '=', and lines without '=' are skipped. The match is
// plain text, so "Session_1_" does not match "Session_10_", because the trailing underscore sets
// them apart.
std::vector<std::string> KeysWithPrefix(const TAppSettings& settings, std::string_view prefix) {
  std::vector<std::string> keys;
  for (const std::string& line : settings.Lines()) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, equals);
    if (key.starts_with(prefix)) keys.emplace_back(key);
  }
  return keys;
}

// All keys are collected before anything is written, and values move as text without parsing.
// Example: from "Session_3_" to "Session_1_" turns "Session_3_Color" into "Session_1_Color".
void MoveKeys(TAppSettings& settings, const std::string& from, const std::string& to) {
  for (const std::string& key : KeysWithPrefix(settings, from)) {
    const std::string value = settings.GetValue(key, std::string());
    settings.SetValue(to + key.substr(from.size()), value);
  }
  settings.RemoveKeys(from);
}

// Looks the number up in the pairs one by one. A number with no pair keeps its value, so sessions
// that do not move need no entry.
int NewNumber(const TSessionNumbers& numbers, int old) {
  for (const auto& [from, to] : numbers) {
    if (from == old) return to;
  }
  return old;
}

// A missing or negative number means the view has no such session, and it is left untouched.
void RenumberViews(TAppSettings& settings, const TSessionNumbers& numbers) {
  const int count = settings.GetValue("ChildCount", 0);
  for (int n = 1; n <= count; ++n) {
    const std::string prefix = "View_" + std::to_string(n) + "_";
    for (const char* key : {"Session", "SecondSession"}) {
      const int old = settings.GetValue(prefix + key, -1);
      if (old >= 0) settings.SetValue(prefix + key, NewNumber(numbers, old));
    }
  }
}

// Each definition is read, retargeted through every pair, has its old keys removed and is saved
// again under the same prefix. Ascending pairs never retarget a session twice: slots 0, 2, 3 give
// the pairs (2,1) and (3,2), and 1 is never a later old number.
void RenumberLogConfigurations(TAppSettings& settings, const TSessionNumbers& numbers, int logId) {
  const int count = settings.GetValue("Log_DefsCount", 0);
  for (int n = 1; n <= count; ++n) {
    const std::string prefix = "Log_" + std::to_string(n) + "_";
    TLogDefinition definition;
    definition.ReadSetting(settings, prefix, logId);
    for (const auto& [from, to] : numbers) definition.UpdateSessionIndex(from, to);
    settings.RemoveKeys(prefix);
    definition.SaveSettings(settings, prefix);
  }
}

// A notification is read in the list's layout version and written back only when its source number
// changes. A negative source means it has none.
void RenumberNotifications(TAppSettings& settings, const TSessionNumbers& numbers) {
  const int count = settings.GetValue("Notification_Count", 0);
  for (int n = 1; n <= count; ++n) {
    TNotification notification;
    notification.ReadSettings(settings, n, kNotificationStoreVersion);
    if (notification.SourceIndex < 0) continue;
    const int renumbered = NewNumber(numbers, notification.SourceIndex);
    if (renumbered == notification.SourceIndex) continue;
    notification.SourceIndex = renumbered;
    notification.SaveSettings(settings, n);
  }
}

}  // namespace

// Example: used slots 0, 2 and 5 give (2,1) and (5,2), and slot 0 needs no pair. The slots must be
// ascending and free of duplicates, so that each new number is at most its slot.
TSessionNumbers ClosingSessionNumbers(const std::vector<int>& usedSlots) {
  TSessionNumbers numbers;
  int next = 0;
  for (int slot : usedSlots) {
    if (slot != next) numbers.emplace_back(slot, next);
    ++next;
  }
  return numbers;
}

void RenumberSessionsInSettings(TAppSettings& settings, const TSessionNumbers& numbers, int logId) {
  // With no gaps, nothing is read or written.
  if (numbers.empty()) return;
  // Ascending: a new number is always below its old one and its slot already moved on.
  for (const auto& [from, to] : numbers) {
    MoveKeys(settings, "Session_" + std::to_string(from) + "_",
             "Session_" + std::to_string(to) + "_");
    MoveKeys(settings, "Info_" + std::to_string(from) + "_", "Info_" + std::to_string(to) + "_");
  }
  RenumberViews(settings, numbers);
  RenumberLogConfigurations(settings, numbers, logId);
  RenumberNotifications(settings, numbers);
}

void RenumberSourceKeys(TAppSettings& debugConf, const TSessionNumbers& numbers) {
  for (const auto& [from, to] : numbers) {
    const std::string oldKey = "Source" + std::to_string(from);
    const auto value = debugConf.FindValue(oldKey);
    if (!value) continue;
    // Removed by its whole name: a prefix "Source1" would take "Source10" with it.
    debugConf.SetValue(oldKey, std::string());
    // With ascending pairs, (2,1) clears Source2 and a later (3,2) fills it again with Source3's
    // value, so no value is lost.
    debugConf.SetValue("Source" + std::to_string(to), *value);
  }
}

}  // namespace zyn
