/*
 * Queues main-thread sync items from any thread and empties them on the main thread. AddSync
 * appends under the list's mutex. DrainSyncList takes at most as many items as Count reported when
 * it started, one TakeFront at a time, so each item leaves the list before its handler runs. An
 * item whose session has since been freed is logged and dropped, while an item queued without a
 * sender reaches the handler with a null sender. A handler throw becomes the returned error text
 * and ends the drain; ToString and SyncKindName only feed the sync-area log.
 */
#include "app/ZYN_Sync.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/App_Sessions.h"
#include "base/DebugConf.h"
#include "base/Text.h"

namespace zyn {

namespace {

// Indexed by kind minus skDataReset, so the order must follow TSyncKind from skDataReset (1) to
// skDevices (21); e.g. skMode 7 gives index 6, "Mode".
constexpr std::array<std::string_view, 21> kSyncKindNames = {"DataReset",
                                                             "DataResetGTV",
                                                             "ChannelCount",
                                                             "GTVChannels",
                                                             "FDICards",
                                                             "RateIndex",
                                                             "Mode",
                                                             "Scrambler",
                                                             "PhaseDiffReset",
                                                             "ReSync",
                                                             "QDM only",
                                                             "GTV only",
                                                             "GTV Calibration",
                                                             "Peer",
                                                             "WBR Data",
                                                             "Clock Precedence",
                                                             "PLL State",
                                                             "Operating Mode",
                                                             "GTV MasterClock",
                                                             "PPI",
                                                             "Devices"};

// Starts every drain log line and the error logged when a handler throws.
constexpr std::string_view kDrainTag = "TMainForm.DisplayTimerTimer ";

// A sender that was never given differs from one that is gone: the first is a program-wide
// item, the second belongs to a session that was freed since.
bool HadSender(const std::weak_ptr<TSessionItem>& sender) {
  // An expired weak_ptr still owns a control block, so owner_before orders it against an empty
  // one; only a never-set sender is equivalent both ways and gives false.
  const std::weak_ptr<TSessionItem> none;
  return sender.owner_before(none) || none.owner_before(sender);
}

void LogSync(std::string_view prefix, const TMainSyncData& item) {
  // The item text is built only while the sync area logs, since ToString locks the sender and
  // formats several numbers.
  if (DebugIsOn(daSync)) DebugInfo(daSync, std::string(prefix) + item.ToString());
}

// Hands one item to the handler; the error 51 text when it threw.
std::string HandleItem(const TMainSyncData& item, const std::shared_ptr<TSessionItem>& sender,
                       const TSyncHandler& handler) {
  // These defaults remain for a throw that is not a std::exception, which gives no class name or
  // message.
  std::string className = "unknown";
  std::string message = "unknown exception";
  try {
    handler(item, sender);
    return {};
  } catch (const std::exception& error) {
    DebugError(std::string(kDrainTag) + "Synchronize failed", error);
    className = ExceptionClassName(error);
    message = error.what();
  } catch (...) {
    DebugError(std::string(kDrainTag) + "Synchronize failed", std::runtime_error(message));
  }
  // Reached only after a catch, so the returned text is never empty; the drain takes that as its
  // stop.
  return "Internal Exception DisplayTimer Synchronize(" + className + "): " + message;
}

}  // namespace

std::string_view SyncKindName(int what) {
  // The bounds check keeps the array index within 0..20; any other value gives the empty view that
  // ToString prints as "Unknown what=".
  if (what < skDataReset || what > skDevices) return {};
  return kSyncKindNames[static_cast<std::size_t>(what - skDataReset)];
}

std::string TMainSyncData::ToString() const {
  std::string text = "TMainSyncData ";
  const std::string_view name = SyncKindName(What);
  text += name.empty() ? "Unknown what=" + std::to_string(What) : std::string(name);
  text += " Code=" + std::to_string(Code) + ", aInt=" + std::to_string(aInt) + ", " + Text +
          ", Sender=";
  // An expired sender and one never set both print "nil".
  if (const auto sender = Sender.lock()) {
    text += "Session " + std::to_string(sender->Index()) + "/" +
            std::string(BoolText(sender->IsCopy()));
  } else {
    text += "nil";
  }
  return text;
}

void TSyncList::AddSync(TMainSyncData item) {
  LogSync("ZYN_Sync.AddSync ", item);
  std::lock_guard lock(FLock);
  FItems.push_back(std::move(item));
}

std::size_t TSyncList::Count() const {
  std::lock_guard lock(FLock);
  return FItems.size();
}

void TSyncList::PurgeSender(const TSessionItem* sender) {
  if (sender == nullptr) return;
  std::lock_guard lock(FLock);
  // The raw pointers of live senders are compared; an item whose sender has already expired locks
  // to null, stays, and is dropped later by the drain.
  std::erase_if(FItems,
                [sender](const TMainSyncData& item) { return item.Sender.lock().get() == sender; });
}

bool TSyncList::TakeFront(TMainSyncData& item) {
  std::lock_guard lock(FLock);
  if (FItems.empty()) return false;
  // The item is moved out and popped before any handler runs, so an item whose handler throws is
  // not tried again.
  item = std::move(FItems.front());
  FItems.pop_front();
  return true;
}

TSyncDrainResult DrainSyncList(TSyncList& list, const TSyncHandler& handler) {
  TSyncDrainResult result;
  // Items queued while this drain runs wait for the next one, so that a busy report thread
  // cannot hold the main thread here.
  const std::size_t count = list.Count();
  if (count == 0) return result;
  if (DebugIsOn(daSync)) {
    DebugInfo(daSync, std::string(kDrainTag) + "SyncList.Count=" + std::to_string(count));
  }
  bool devicesHandled = false;
  TMainSyncData item;
  // TakeFront can also fail early, e.g. when PurgeSender on another thread emptied the list after
  // Count was read.
  for (std::size_t taken = 0; taken < count && list.TakeFront(item); ++taken) {
    LogSync(kDrainTag, item);
    const std::shared_ptr<TSessionItem> sender = item.Sender.lock();
    // A sender that existed and is gone means its session was freed; a never-set sender passes
    // with a null pointer.
    if (!sender && HadSender(item.Sender)) {
      LogSync(std::string(kDrainTag) + "sender gone -> ignore ", item);
      continue;
    }
    // Later "Devices" items of the same drain are taken off the list without a handler call and
    // are not counted; three queued give one call.
    if (item.What == skDevices) {
      if (devicesHandled) continue;
      devicesHandled = true;
    }
    // Handled counts only handlers that returned normally; after a throw the remaining items stay
    // queued.
    result.ErrorText = HandleItem(item, sender, handler);
    if (!result.ErrorText.empty()) break;
    ++result.Handled;
  }
  return result;
}

}  // namespace zyn
