#include "app/MessageList.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "alarms/NotificationList.h"
#include "base/Clock.h"
#include "base/DebugConf.h"
#include "base/Hex.h"

namespace zyn {

namespace {

constexpr int kReferenceClockInvalidCode = 0x7FF9;
constexpr int kPllErrorCode = 0x7FFF;
constexpr std::string_view kTransferInterruptedText = "Data transfer interrupted";
// The only infos that are counted and merged like errors.
constexpr std::array<int, 2> kMergedInfoCodes = {23, 0x7FF8};
constexpr double kSecondsPerDay = 86400.0;

// Per message type: the log text's head and whether the code is also shown in hex.
struct TTypeLog {
  std::string_view Head;
  bool WithHex;
};
constexpr std::array<TTypeLog, 3> kTypeLogs = {{{"TMainForm.AddError[", false},
                                                {"TMainForm.AddWarning[", false},
                                                {"TMainForm.AddInfo[", true}}};

double SecondsBetween(const TMessageItem& older, const TMessageItem& newer) {
  return (newer.Time - older.Time) * kSecondsPerDay;
}

bool IsMerged(const TMessageItem& item) {
  switch (item.MsgType) {
    case TMsgType::mtError:
      return true;
    case TMsgType::mtWarning:
      return false;
    case TMsgType::mtInfo:
      return std::ranges::find(kMergedInfoCodes, item.Code) != kMergedInfoCodes.end();
  }
  return false;
}

bool IsClearedByValidReference(const TMessageItem& item) {
  return item.Code == kPllErrorCode ||
         item.Text.find(kTransferInterruptedText) != std::string::npos;
}

// Whether IsSame compares the texts of messages with these codes. Asked of IsSame itself, so
// that the rule stays in one place; the other text is short and allocates nothing.
bool TextDecidesSameness(const TMessageItem& item) {
  TMessageItem other;
  other.sIndex = item.sIndex;
  other.MsgType = item.MsgType;
  other.Code = item.Code;
  other.SubCode = item.SubCode;
  if (item.Text.empty()) other.Text = "-";
  return !item.IsSame(other);
}

// Equal for messages that IsSame calls the same.
std::size_t MergeHashOf(const TMessageItem& item) {
  std::size_t hash = TextDecidesSameness(item) ? std::hash<std::string>{}(item.Text) : 0;
  for (const int part : {item.sIndex, static_cast<int>(item.MsgType), item.Code, item.SubCode}) {
    hash = hash * 1000003u ^ std::hash<int>{}(part);
  }
  return hash;
}

void LogAdd(TMsgType type, int id, int code, const std::string& text) {
  if (!DebugIsOn(daMessages)) return;
  const TTypeLog& log = kTypeLogs[static_cast<std::size_t>(type)];
  std::string line(log.Head);
  line += std::to_string(id) + "]: (" + std::to_string(code);
  if (log.WithHex) line += "=0x" + IntToHex(static_cast<std::uint32_t>(code), 4);
  line += ") " + text;
  DebugInfo(daMessages, line);
}

}  // namespace

TMessageList::TMessageList(const Clock& clock, TNotificationList* notifications, TColorOf colorOf)
    : FClock(clock), FNotifications(notifications), FColorOf(std::move(colorOf)) {}

void TMessageList::AddError(int id, int code, int subCode, const std::string& text) {
  Add(id, code, subCode, text, TMsgType::mtError, false);
}

void TMessageList::AddWarning(int id, int code, int subCode, const std::string& text) {
  Add(id, code, subCode, text, TMsgType::mtWarning, false);
}

void TMessageList::AddInfo(int id, int code, int subCode, const std::string& text) {
  Add(id, code, subCode, text, TMsgType::mtInfo, false);
}

void TMessageList::AddErrorThread(int id, int code, int subCode, const std::string& text) {
  Add(id, code, subCode, text, TMsgType::mtError, true);
}

void TMessageList::AddWarningThread(int id, int code, int subCode, const std::string& text) {
  Add(id, code, subCode, text, TMsgType::mtWarning, true);
}

void TMessageList::AddInfoThread(int id, int code, int subCode, const std::string& text) {
  Add(id, code, subCode, text, TMsgType::mtInfo, true);
}

void TMessageList::Add(int id, int code, int subCode, const std::string& text, TMsgType type,
                       bool viaThread) {
  LogAdd(type, id, code, text);
  TMessageItem item = MakeItem(id, code, subCode, text, type, viaThread);
  if (!viaThread) {
    AddItem(std::move(item));
    return;
  }
  std::lock_guard lock(FLock);
  MarkUpdate(type);
  FInbox.push_back(std::move(item));
}

void TMessageList::MergeInbox() {
  std::vector<TMessageItem> inbox;
  {
    std::lock_guard lock(FLock);
    inbox.swap(FInbox);
  }
  for (TMessageItem& item : inbox) AddItem(std::move(item));
}

bool TMessageList::TakeUpdateNeeded() {
  std::lock_guard lock(FLock);
  return std::exchange(FUpdateNeeded, false);
}

bool TMessageList::TakeUpdateInfoNeeded() {
  std::lock_guard lock(FLock);
  return std::exchange(FUpdateInfoNeeded, false);
}

bool TMessageList::UpdatePending() const {
  std::lock_guard lock(FLock);
  return FUpdateNeeded || FUpdateInfoNeeded || !FInbox.empty();
}

void TMessageList::ShowDeferredPopups() {
  FDeferredLinks.clear();
  {
    std::lock_guard lock(FLock);
    // Items stand in the order of their numbers, and every item numbered after the last call
    // is newer than it: the walk covers only the tick's new items, however long the list.
    const auto firstNew = std::upper_bound(
        FItems.begin(), FItems.end(), FUnmarkedThrough,
        [](std::uint64_t number, const TMessageItem& item) { return number < item.Sequence; });
    for (auto item = firstNew; item != FItems.end(); ++item) {
      if (!item->ViaThread) continue;
      item->ViaThread = false;
      FDeferredLinks.push_back(item->Link);
    }
    FUnmarkedThrough = FLastSequence;
  }
  if (FNotifications != nullptr) FNotifications->ShowNewestDeferredPopup(FDeferredLinks);
  FDeferredLinks.clear();
}

void TMessageList::Recolor(int sessionIndex) {
  const std::uint32_t color = ColorOf(sessionIndex);
  std::lock_guard lock(FLock);
  for (TMessageItem& item : FItems) {
    if (item.sIndex == sessionIndex) item.sColor = color;
  }
}

std::vector<TMessageItem> TMessageList::Items() const {
  std::lock_guard lock(FLock);
  return FItems;
}

std::size_t TMessageList::Count() const {
  std::lock_guard lock(FLock);
  return FItems.size();
}

void TMessageList::Clear() {
  std::lock_guard lock(FLock);
  FItems.clear();
  FMergeIndex.clear();
}

std::uint64_t TMessageList::LastSequence() const {
  std::lock_guard lock(FLock);
  return FLastSequence;
}

void TMessageList::VisitNewestFirst(const std::function<bool(const TMessageItem&)>& visit) const {
  std::lock_guard lock(FLock);
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    if (!visit(*it)) return;
  }
}

void TMessageList::SetOnAdded(std::function<void(const TMessageItem&)> onAdded) {
  FOnAdded = std::move(onAdded);
}

void TMessageList::AddItem(TMessageItem item) {
  item.sColor = ColorOf(item.sIndex);
  {
    std::lock_guard lock(FLock);
    if (item.MsgType == TMsgType::mtError && item.Code == kReferenceClockInvalidCode) {
      PurgeReferenceClockItems(item);
    }
    const bool merged = IsMerged(item);
    const std::size_t mergeHash = merged ? MergeHashOf(item) : 0;
    if (merged) MergeDuplicate(item, mergeHash);
    item.Sequence = ++FLastSequence;
    FItems.push_back(item);
    if (merged) FMergeIndex.emplace(mergeHash, item.Sequence);
    MarkUpdate(item.MsgType);
  }
  // The notifications may show a pop-up that reads or clears this list: offered outside the
  // lock, and the link goes to the item by its number, wherever it stands now.
  if (FNotifications != nullptr) {
    FNotifications->NotifyMessage(item);
    std::lock_guard lock(FLock);
    const auto entered = FindBySequence(item.Sequence);
    if (entered != FItems.end()) entered->Link = item.Link;
  }
  if (FOnAdded) FOnAdded(item);
}

// A valid reference clock again: the same source's PLL errors and transfer interruptions of
// the last seconds are no longer news.
void TMessageList::PurgeReferenceClockItems(const TMessageItem& item) {
  for (auto it = FItems.rbegin(); it != FItems.rend();) {
    if (it->sIndex != item.sIndex) {
      ++it;
      continue;
    }
    if (SecondsBetween(*it, item) > kReferencePurgeSeconds) break;
    if (!IsClearedByValidReference(*it)) {
      ++it;
      continue;
    }
    if (DebugIsOn(daMessages)) {
      DebugInfo(daMessages, "TMainForm.AddErrorIntern delete msg(" +
                                std::to_string(std::distance(FItems.begin(), it.base()) - 1) +
                                ": " + it->Text);
    }
    it = std::make_reverse_iterator(EraseItem(std::next(it).base()));
  }
}

// Only the newest same message of the last minute merges. The index finds it without a walk
// over the list: a flood of messages that differ in their texts would otherwise make every new
// one walk the whole last minute.
void TMessageList::MergeDuplicate(TMessageItem& item, std::size_t mergeHash) {
  auto same = FItems.end();
  auto [entry, end] = FMergeIndex.equal_range(mergeHash);
  while (entry != end) {
    const auto candidate = FindBySequence(entry->second);
    if (candidate == FItems.end() || !candidate->IsSame(item)) {
      ++entry;
      continue;
    }
    // An older same message stays in the list but is superseded in the index by this one.
    if (SecondsBetween(*candidate, item) >= kMergeSeconds) {
      entry = FMergeIndex.erase(entry);
      continue;
    }
    if (same == FItems.end() || candidate->Sequence > same->Sequence) same = candidate;
    ++entry;
  }
  if (same == FItems.end()) return;
  if (DebugIsOn(daMessages)) {
    DebugInfo(daMessages, "TMainForm.AddErrorIntern delete duplicate msg(" +
                              std::to_string(std::distance(FItems.begin(), same)) + ": " +
                              same->Text);
  }
  item.Count += same->Count;
  EraseItem(same);
}

std::vector<TMessageItem>::iterator TMessageList::FindBySequence(std::uint64_t sequence) {
  const auto found = std::lower_bound(
      FItems.begin(), FItems.end(), sequence,
      [](const TMessageItem& item, std::uint64_t number) { return item.Sequence < number; });
  return found != FItems.end() && found->Sequence == sequence ? found : FItems.end();
}

std::vector<TMessageItem>::iterator TMessageList::EraseItem(
    std::vector<TMessageItem>::iterator item) {
  if (IsMerged(*item)) {
    auto [entry, end] = FMergeIndex.equal_range(MergeHashOf(*item));
    for (; entry != end; ++entry) {
      if (entry->second != item->Sequence) continue;
      FMergeIndex.erase(entry);
      break;
    }
  }
  return FItems.erase(item);
}

TMessageItem TMessageList::MakeItem(int id, int code, int subCode, const std::string& text,
                                    TMsgType type, bool viaThread) const {
  TMessageItem item;
  item.sIndex = id;
  item.Text = text;
  item.MsgType = type;
  item.Code = code;
  item.SubCode = subCode;
  item.Time = FClock.LocalNow();
  item.ViaThread = viaThread;
  return item;
}

void TMessageList::MarkUpdate(TMsgType type) {
  if (type == TMsgType::mtInfo) {
    FUpdateInfoNeeded = true;
  } else {
    FUpdateNeeded = true;
  }
}

std::uint32_t TMessageList::ColorOf(int sessionIndex) const {
  if (sessionIndex < 0 || !FColorOf) return kLoggerColor;
  return FColorOf(sessionIndex);
}

}  // namespace zyn
