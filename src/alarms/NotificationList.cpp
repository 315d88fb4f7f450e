/*
 * Keeps every notification rule in one list, e-mail rules and pop-up entries alike, and runs each
 * new message through them. NotifyMessage first lets the pop-up part replace the entry of an
 * earlier message with the same type, source and first code. It then mails for each enabled e-mail
 * rule whose class, source and code fit; once-rules record what they sent and switch themselves
 * off when every watched source has sent every watched code. Updating the session list drops
 * entries of vanished sources, and reading the settings drops broken rules. Saving writes e-mail
 * rules plus silenced or warning pop-up entries.
 */
#include "alarms/NotificationList.h"

#include <algorithm>

#include "alarms/App_eMail.h"
#include "alarms/MailMessage.h"
#include "alarms/SettingsParts.h"
#include "base/App_Settings.h"
#include "base/EMailServerLogin.h"
#include "base/Hex.h"
#include "base/LogUnit.h"

namespace zyn {

namespace {

constexpr std::string_view kCountKey = "Notification_Count";
constexpr std::string_view kKeyPrefix = "Notification";
constexpr int kStoreVersion = 2;
// More entries than any list holds: a damaged count must not run for ever.
constexpr int kMaxNotifications = 10000;

// Warnings with these codes get an enabled pop-up entry; any other warning gets a silenced one.
constexpr int kBigWarningCodes[] = {41, 42, 43, 114, 115};
// Only infos with these codes get a pop-up entry at all, while errors always get one.
constexpr int kBigInfoCodes[] = {23, 43, 115, 151, 28673, 32593, 32760};

bool Contains(std::span<const int> codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool IsSavedBigEntry(const TNotification& notification) {
  // An enabled pop-up of an error or info is made anew by the next message; what must survive
  // a restart is a silenced pop-up (and the warnings' entries).
  return !notification.enabled || notification.BigMsgType == TMsgType::mtWarning;
}

}  // namespace

// A linear search that returns the first session with that index, or null.
const TNotifySession* FindSession(const std::vector<TNotifySession>& sessions, int index) {
  const auto found = std::find_if(sessions.begin(), sessions.end(),
                                  [index](const TNotifySession& s) { return s.Index == index; });
  return found == sessions.end() ? nullptr : &*found;
}

std::string SourceCaption(int sourceIndex, const std::vector<TNotifySession>& sessions) {
  // -1 is a rule's every-source value. A known session gives its own letter, and any other index
  // gives the letter derived from the index itself.
  if (sourceIndex == -1) return "All";
  const TNotifySession* session = FindSession(sessions, sourceIndex);
  return session != nullptr ? session->Letter : MessageSourceLetter(sourceIndex);
}

TNotificationList::TNotificationList(const Clock& clock, std::string hostName, int logId)
    : FClock(clock), FHost(std::move(hostName)), FLogId(logId), FSenderName(kBuiltInMailSender) {}

bool TNotificationList::IsBigInfo(int aCode) {
  return Contains(kBigInfoCodes, aCode);
}

bool TNotificationList::IsBigWarning(int aCode) {
  return Contains(kBigWarningCodes, aCode);
}

bool TNotificationList::NotifyMessage(TMessageItem& aMsg) {
  // The pop-up part runs outside the try, so only mail failures are caught and logged. The result
  // tells whether a pop-up was shown.
  const bool shown = NotifyBigMessage(aMsg);
  try {
    SendMails(aMsg);
  } catch (const std::exception& error) {
    if (LoggerActive(FLogId))
      LoggerException(FLogId, "TNotificationList.NotifyMessage failed", error);
  }
  return shown;
}

bool TNotificationList::NotifyBigMessage(TMessageItem& msg) {
  bool removedWasDisabled = false;
  // Searches from the newest entry and removes only the newest one with the same type, source and
  // first code. Its disabled state is remembered so that a silenced pop-up stays silenced.
  const auto previous = std::find_if(FItems.rbegin(), FItems.rend(), [&msg](const auto& item) {
    return item->Notify == TNotifyType::ntBig && item->BigMsgType == msg.MsgType &&
           item->SourceIndex == msg.sIndex && !item->Codes.empty() &&
           item->Codes.front() == msg.Code;
  });
  if (previous != FItems.rend()) {
    removedWasDisabled = !(*previous)->enabled;
    // std::next(...).base() turns the reverse iterator into a forward one at the same element.
    FItems.erase(std::next(previous).base());
  }
  // The old entry is removed before it is known whether a new one is made. E.g. warning 41 makes
  // an enabled entry and shows it; once that entry is disabled, the next warning 41 replaces it
  // with a disabled one and shows nothing, and warning 17 always gets a disabled entry.
  bool create = true;
  bool enabled = true;
  if (msg.MsgType == TMsgType::mtWarning) enabled = IsBigWarning(msg.Code);
  if (msg.MsgType == TMsgType::mtInfo) create = IsBigInfo(msg.Code);
  if (!create) return false;
  const std::shared_ptr<TNotification> entry = AddBigMessage(msg);
  entry->enabled = enabled && !removedWasDisabled;
  // A message from a thread gets its entry here but no pop-up; ShowNewestDeferredPopup shows it
  // later.
  if (!entry->enabled || msg.ViaThread) return false;
  ShowPopup(entry);
  return true;
}

// The window behind the hook must not take the message list down with it.
void TNotificationList::ShowPopup(const std::shared_ptr<TNotification>& entry) {
  // Without a hook the entry is kept, but nothing is shown.
  if (!FPopupHook) return;
  try {
    FPopupHook(entry);
  } catch (const std::exception& error) {
    if (LoggerActive(FLogId)) LoggerException(FLogId, "TNotificationList.ShowPopup failed", error);
  }
}

std::shared_ptr<TNotification> TNotificationList::AddBigMessage(TMessageItem& aMsg) {
  auto entry = std::make_shared<TNotification>();
  entry->enabled = true;
  entry->Notify = TNotifyType::ntBig;
  entry->SourceIndex = aMsg.sIndex;
  entry->BigMsgType = aMsg.MsgType;
  entry->Codes = {aMsg.Code};
  entry->ViaThread = aMsg.ViaThread;
  entry->Lines = {aMsg.Text};
  entry->EmailAddress = kNoMailField;
  entry->Subject = kNoMailField;
  // The message holds only a weak link, so it can reach its entry without keeping it alive once
  // the list drops it.
  aMsg.Link = entry;
  FItems.push_back(entry);
  return entry;
}

void TNotificationList::ShowNewestDeferredPopup(
    std::span<const std::weak_ptr<TNotification>> links) {
  std::shared_ptr<TNotification> newest;
  for (const std::weak_ptr<TNotification>& link : links) {
    const std::shared_ptr<TNotification> entry = link.lock();
    // Expired links and entries already handled are skipped. Every deferred entry has its flag
    // cleared, but only the last enabled one in span order is shown, so a burst ends in a single
    // pop-up.
    if (!entry || !entry->ViaThread) continue;
    entry->ViaThread = false;
    if (entry->enabled) newest = entry;
  }
  if (newest) ShowPopup(newest);
}

void TNotificationList::SendMails(const TMessageItem& msg) {
  for (const std::shared_ptr<TNotification>& rule : FItems) {
    if (!rule->IsEmailRule() || !rule->enabled || !Matches(*rule, msg)) continue;
    const bool once = rule->Notify == TNotifyType::ntOnce;
    for (int code : rule->Codes) {
      // An "all" code matches any code; the class was already checked by Matches.
      if (!IsAllCode(code) && code != msg.Code) continue;
      // A once-rule skips a source and code pair it has already mailed for.
      if (once && rule->WasSent(msg.sIndex, msg.Code)) continue;
      // One mail per rule and message, even when several of its codes match.
      if (SendNotificationMail(*rule, msg) && once) {
        // Only a sent mail is recorded, so a failed send is tried again at the next such message.
        rule->RecordSent(msg.sIndex, msg.Code);
        // A finished once-rule switches itself off but stays in the list.
        if (IsComplete(*rule)) rule->enabled = false;
      }
      // Leaves the code loop after the first matching code, whether or not a mail went out.
      break;
    }
  }
}

bool TNotificationList::Matches(const TNotification& rule, const TMessageItem& msg) const {
  // An info rule matches every info message by type alone, while other classes need the message
  // code in their table; e.g. an ncHW rule matches code 32767 whatever the message type.
  const bool classMatches = rule.NotifyClass == TNotifyClass::ncInfo
                                ? msg.MsgType == TMsgType::mtInfo
                                : FindCatalogueEntry(rule.NotifyClass, msg.Code) != nullptr;
  return classMatches && (rule.SourceIndex == -1 || rule.SourceIndex == msg.sIndex);
}

bool TNotificationList::SendNotificationMail(const TNotification& rule, const TMessageItem& msg) {
  // Without a sender nothing is sent, so a once-rule records nothing.
  if (FMailSender == nullptr) return false;
  const std::string sourceText = SourceText(msg.sIndex);
  std::vector<std::string> body;
  body.reserve(rule.Lines.size() + 2);
  body.push_back(msg.Text);
  body.insert(body.end(), rule.Lines.begin(), rule.Lines.end());
  // The last body line gives the local time, the code in decimal and hex, and the source; a
  // negative code goes through its unsigned 32-bit value.
  body.push_back(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", FClock.LocalNow()) + " Notification(" +
                 std::to_string(msg.Code) + "=0x" +
                 IntToHex(static_cast<std::uint32_t>(msg.Code), 2) + ")" + sourceText);
  // The placeholder subject becomes the host, source and message text with control characters
  // removed; any other subject is used unchanged.
  std::string subject = rule.Subject == kDefaultNotificationSubject
                            ? WithoutControlCharacters(FHost + " " + sourceText + " " + msg.Text)
                            : rule.Subject;
  const std::string error = FMailSender->Send(TEMailSender::GeneratePlainEmail(
      FSenderName, rule.EmailAddress, std::move(body), std::move(subject)));
  if (error.empty()) return true;
  Log("TNotificationList.NotifyMessage mail not sent: ", error);
  return false;
}

// Done when every source it watches has sent every code it watches. Only sessions count as
// sources and only catalogue codes as codes.
bool TNotificationList::IsComplete(const TNotification& rule) const {
  std::vector<int> sources;
  if (rule.SourceIndex >= 0) {
    sources.push_back(rule.SourceIndex);
  } else {
    for (const TNotifySession& session : FSessions) sources.push_back(session.Index);
  }
  std::vector<int> codes;
  // Any "all" code widens the codes to every catalogue code of the class, with subspan(1) leaving
  // out the "all" row.
  if (std::any_of(rule.Codes.begin(), rule.Codes.end(), IsAllCode)) {
    for (const TCatalogueEntry& entry : CatalogueOf(rule.NotifyClass).subspan(1)) {
      codes.push_back(entry.Code);
    }
  } else {
    codes = rule.Codes;
  }
  // No sources or no codes count as not complete, so such a rule stays enabled. E.g. with source
  // -1, code 41 and sessions 0 and 1, the rule is complete once mails for (0, 41) and (1, 41) are
  // recorded.
  if (sources.empty() || codes.empty()) return false;
  return std::all_of(sources.begin(), sources.end(), [&rule, &codes](int source) {
    return std::all_of(codes.begin(), codes.end(),
                       [&rule, source](int code) { return rule.WasSent(source, code); });
  });
}

std::string TNotificationList::SourceText(int sourceIndex) const {
  // The logger source has no session. The leading space lets callers append the text directly.
  if (sourceIndex == kLoggerSource) return " Logger";
  std::string text = " Source " + SourceCaption(sourceIndex, FSessions);
  const TNotifySession* session = FindSession(FSessions, sourceIndex);
  if (session != nullptr && !session->FriendlyName.empty()) text += " " + session->FriendlyName;
  return text;
}

void TNotificationList::Add(std::shared_ptr<TNotification> notification) {
  // The text is filled before the rule joins the list, and the pointer itself is stored, not a
  // copy.
  notification->SetDisplayText();
  FItems.push_back(std::move(notification));
}

void TNotificationList::UpdateSessionList(std::vector<TNotifySession> sessions) {
  FSessions = std::move(sessions);
  // From now on, CleanList removes entries whose source is not among these sessions.
  FSessionsKnown = true;
  CleanList();
}

void TNotificationList::ReplaceEmailRules(
    const std::vector<std::shared_ptr<TNotification>>& rules) {
  // Pop-up entries stay. The given rules are cloned, so the caller's objects remain apart from the
  // live list and start with no sent records. Non-e-mail rules in the input are ignored.
  std::erase_if(FItems, [](const auto& item) { return item->IsEmailRule(); });
  for (const auto& rule : rules) {
    if (rule->IsEmailRule()) Add(rule->Clone());
  }
}

std::vector<std::shared_ptr<TNotification>> TNotificationList::EmailRuleCopies() const {
  std::vector<std::shared_ptr<TNotification>> copies;
  for (const auto& item : FItems) {
    // Clones, so editing the copies changes nothing until they come back through
    // ReplaceEmailRules.
    if (item->IsEmailRule()) copies.push_back(item->Clone());
  }
  return copies;
}

void TNotificationList::CleanList() {
  std::erase_if(FItems, [this](const auto& item) { return !KeepAfterCleaning(*item); });
}

bool TNotificationList::KeepAfterCleaning(TNotification& notification) const {
  // Takes a non-const entry because unknown codes are erased in place. The source check applies to
  // pop-up entries too, but only once the sessions are known.
  if (FSessionsKnown && notification.SourceIndex >= 0 &&
      FindSession(FSessions, notification.SourceIndex) == nullptr) {
    Log("TNotificationList.CleanList source gone, removed: ", notification.ToString());
    return false;
  }
  if (!notification.IsEmailRule()) return true;
  if (notification.EmailAddress.empty() || notification.Subject.empty()) {
    Log("TNotificationList.CleanList no address or subject, removed: ", notification.ToString());
    return false;
  }
  // Each code missing from the rule's class table is dropped and logged; an "all" code survives
  // only in its own class, e.g. -1 in ErrorWarning but not in ncHW.
  std::erase_if(notification.Codes, [this, &notification](int code) {
    if (FindCatalogueEntry(notification.NotifyClass, code) != nullptr) return false;
    Log("TNotificationList.CleanList unknown code " + std::to_string(code) + " removed: ",
        notification.ToString());
    return true;
  });
  // A rule left without codes is removed.
  if (!notification.Codes.empty()) return true;
  Log("TNotificationList.CleanList no codes, removed: ", notification.ToString());
  return false;
}

void TNotificationList::ReadSettings(TAppSettings& settings) {
  // The store's own layout version, read before any rule and used for all of them.
  const int version = settings.VersionFormat();
  const auto stored = ParseIntPart(StoredText(settings, kCountKey));
  // A missing or non-numeric count reads as 0, and the clamp bounds the loop.
  const int count = std::clamp(stored.value_or(0), 0, kMaxNotifications);
  // Reading replaces the whole list, pop-up entries included.
  FItems.clear();
  for (int n = 1; n <= count; ++n) {
    auto notification = std::make_shared<TNotification>();
    notification->ReadSettings(settings, n, version);
    notification->SetDisplayText();
    FItems.push_back(std::move(notification));
  }
  CleanList();
}

void TNotificationList::SaveSettings(TAppSettings& settings) const {
  // Runs before any value is written, with the prefix shared by the count key and every rule key.
  settings.RemoveKeys(kKeyPrefix);
  int n = 0;
  for (const auto& item : FItems) {
    if (!item->IsEmailRule() && !IsSavedBigEntry(*item)) continue;
    // Only saved entries get numbers, so they run from 1 to the count without gaps, as
    // ReadSettings reads them.
    item->SaveSettings(settings, ++n);
  }
  settings.SetValue(kCountKey, n);
  // Marks the store as layout version 2, so the next read expects the seven-part main value with
  // its class.
  settings.SetVersionFormat(kStoreVersion);
}

void TNotificationList::Log(std::string_view text, const std::string& detail) const {
  if (LoggerActive(FLogId)) LoggerLogIt(FLogId, std::string(text) + detail);
}

}  // namespace zyn
