#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "alarms/MessageItem.h"
#include "alarms/MsgType.h"

namespace zyn {

class Clock;
class TNotificationList;

// The main window's message list, oldest first. The plain entries belong to the main thread;
// the "Thread" entries only queue the message with its arrival time, and MergeInbox takes the
// queue into the list on the next tick.
class TMessageList {
 public:
  static constexpr double kMergeSeconds = 60.0;
  static constexpr double kReferencePurgeSeconds = 5.0;

  // The colour of a session's messages; the program's own messages are white.
  using TColorOf = std::function<std::uint32_t(int sessionIndex)>;

  // The notifications are not owned and may be null.
  TMessageList(const Clock& clock, TNotificationList* notifications, TColorOf colorOf);

  void AddError(int id, int code, int subCode, const std::string& text);
  void AddWarning(int id, int code, int subCode, const std::string& text);
  void AddInfo(int id, int code, int subCode, const std::string& text);
  void AddErrorThread(int id, int code, int subCode, const std::string& text);
  void AddWarningThread(int id, int code, int subCode, const std::string& text);
  void AddInfoThread(int id, int code, int subCode, const std::string& text);
  // Either form by type and thread flag, as a session's OnMsg arrives.
  void Add(int id, int code, int subCode, const std::string& text, TMsgType type, bool viaThread);

  // Main thread: takes the queued thread messages into the list in arrival order.
  void MergeInbox();
  // An error or warning / an info was added since the last call; both flags are cleared.
  bool TakeUpdateNeeded();
  bool TakeUpdateInfoNeeded();
  // Either flag is set or thread messages wait in the queue; nothing is cleared.
  bool UpdatePending() const;
  // Main thread, display tick: unmarks the items that came via a thread since the last call and
  // shows the newest of their pop-ups that is still due.
  void ShowDeferredPopups();
  // Every message of a session takes its current colour.
  void Recolor(int sessionIndex);

  std::vector<TMessageItem> Items() const;
  std::size_t Count() const;
  // Empties the list; thread messages still queued enter it on the next merge.
  void Clear();
  // The number given to the last item that entered the list, 0 before the first. Numbers only
  // grow, so a reader finds new items by number although merges, purges and Clear shrink the list.
  std::uint64_t LastSequence() const;
  // Walks the items newest first under the list's lock until `visit` returns false; the visitor
  // must not call back into the list.
  void VisitNewestFirst(const std::function<bool(const TMessageItem&)>& visit) const;
  // Called for every item that enters the list (stderr lines of zyn-headless).
  void SetOnAdded(std::function<void(const TMessageItem&)> onAdded);

 private:
  void AddItem(TMessageItem item);
  void PurgeReferenceClockItems(const TMessageItem& item);
  void MergeDuplicate(TMessageItem& item, std::size_t mergeHash);
  // Items stand in the order of their numbers.
  std::vector<TMessageItem>::iterator FindBySequence(std::uint64_t sequence);
  std::vector<TMessageItem>::iterator EraseItem(std::vector<TMessageItem>::iterator item);
  TMessageItem MakeItem(int id, int code, int subCode, const std::string& text, TMsgType type,
                        bool viaThread) const;
  void MarkUpdate(TMsgType type);
  std::uint32_t ColorOf(int sessionIndex) const;

  const Clock& FClock;
  TNotificationList* const FNotifications;
  const TColorOf FColorOf;
  std::function<void(const TMessageItem&)> FOnAdded;
  mutable std::mutex FLock;
  std::vector<TMessageItem> FItems;
  std::vector<TMessageItem> FInbox;
  // The merged kinds of messages: a hash of what IsSame compares -> the newest such item's number.
  std::unordered_multimap<std::size_t, std::uint64_t> FMergeIndex;
  bool FUpdateNeeded = false;
  bool FUpdateInfoNeeded = false;
  std::uint64_t FLastSequence = 0;
  // Items up to this number carry no ViaThread mark any more.
  std::uint64_t FUnmarkedThrough = 0;
  // The display tick's pop-up links, a buffer kept from tick to tick (main thread only).
  std::vector<std::weak_ptr<TNotification>> FDeferredLinks;
};

}  // namespace zyn
