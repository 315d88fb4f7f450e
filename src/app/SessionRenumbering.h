#pragma once

#include <utility>
#include <vector>

namespace zyn {

class TAppSettings;

// Old slot → new number of every session whose number changes.
using TSessionNumbers = std::vector<std::pair<int, int>>;

// Closing numbers the sessions 0, 1, 2 … in slot order, so that sources removed during the run
// leave no gaps in the stored keys; the changes, ascending. None when there are no gaps.
TSessionNumbers ClosingSessionNumbers(const std::vector<int>& usedSlots);

// Rewrites the stored keys after every part saved itself: "Session_" and "Info_" keys move to
// the new number, the views' "Session" and "SecondSession", the log configurations' parts and
// the notifications' sources follow.
void RenumberSessionsInSettings(TAppSettings& settings, const TSessionNumbers& numbers, int logId);
// The debug configuration's per-session "Source" + index keys follow.
void RenumberSourceKeys(TAppSettings& debugConf, const TSessionNumbers& numbers);

}  // namespace zyn
