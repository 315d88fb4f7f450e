#include "app/MessageList.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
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
  std::vector<std::weak_ptr<TNotification>> links;
  {
    std::lock_guard lock(FLock);
    for (TMessageItem& item : FItems) {
      if (!item.ViaThread) continue;
      item.ViaThread = false;
      links.push_back(item.Link);
    }
  }
  if (FNotifications == nullptr) return;
  for (const std::weak_ptr<TNotification>& link : links) FNotifications->ShowDeferredPopup(link);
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
    if (IsMerged(item)) MergeDuplicate(item);
    item.Sequence = ++FLastSequence;
    FItems.push_back(item);
    MarkUpdate(item.MsgType);
  }
  // The notifications may show a pop-up that reads or clears this list: offered outside the
  // lock, and the link goes to the item by its number, wherever it stands now.
  if (FNotifications != nullptr) {
    FNotifications->NotifyMessage(item);
    std::lock_guard lock(FLock);
    const auto entered = std::find_if(FItems.rbegin(), FItems.rend(), [&item](const auto& other) {
      return other.Sequence == item.Sequence;
    });
    if (entered != FItems.rend()) entered->Link = item.Link;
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
    it = std::make_reverse_iterator(FItems.erase(std::next(it).base()));
  }
}

void TMessageList::MergeDuplicate(TMessageItem& item) {
  // Only the last minute can hold a duplicate: the search stops at the first older item, so a
  // storm of different messages does not make every new one walk the whole list.
  auto same = FItems.rbegin();
  while (same != FItems.rend() && SecondsBetween(*same, item) < kMergeSeconds &&
         !same->IsSame(item)) {
    ++same;
  }
  if (same == FItems.rend() || SecondsBetween(*same, item) >= kMergeSeconds) return;
  if (DebugIsOn(daMessages)) {
    DebugInfo(daMessages, "TMainForm.AddErrorIntern delete duplicate msg(" +
                              std::to_string(std::distance(FItems.begin(), same.base()) - 1) +
                              ": " + same->Text);
  }
  item.Count += same->Count;
  FItems.erase(std::next(same).base());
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
