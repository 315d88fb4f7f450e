#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/MessageItem.h"
#include "alarms/Notification.h"
#include "base/Clock.h"

namespace zyn {

class TAppSettings;
class TEMailSender;

// A session as the notifications see it.
struct TNotifySession {
  int Index = 0;
  std::string Letter;
  std::string FriendlyName;
  std::uint32_t Color = 0;
};

// The session of `index` in the list; null when there is none.
const TNotifySession* FindSession(const std::vector<TNotifySession>& sessions, int index);
// "All" for -1, else the session's letter.
std::string SourceCaption(int sourceIndex, const std::vector<TNotifySession>& sessions);

// Shows a pop-up now; the entry may vanish while it is shown.
using TPopupHook = std::function<void(const std::weak_ptr<TNotification>& notification)>;

// The e-mail rules and pop-up entries of the program. Every message of the message list is
// offered to it. It belongs to one thread (the main thread); messages of worker threads reach it
// through that thread.
class TNotificationList {
 public:
  // `hostName` goes into default subjects; the mail sender is not owned and may be null.
  TNotificationList(const Clock& clock, std::string hostName, int logId = -1);

  void SetMailSender(TEMailSender* sender) { FMailSender = sender; }
  void SetSenderName(std::string sender) { FSenderName = std::move(sender); }
  const std::string& SenderName() const { return FSenderName; }
  void SetPopupHook(TPopupHook hook) { FPopupHook = std::move(hook); }

  // Handles the pop-up of the message and mails it to every rule it matches; true when a
  // pop-up was shown. The message's Link is set to its pop-up entry.
  bool NotifyMessage(TMessageItem& aMsg);
  // The display tick's pop-ups of worker-thread messages, oldest first: every entry still
  // there loses its ViaThread mark, and only the newest one still enabled is shown. A flood of
  // errors would otherwise redraw the one window thousands of times per tick.
  void ShowNewestDeferredPopup(std::span<const std::weak_ptr<TNotification>> links);
  std::shared_ptr<TNotification> AddBigMessage(TMessageItem& aMsg);
  static bool IsBigInfo(int aCode);
  static bool IsBigWarning(int aCode);

  void Add(std::shared_ptr<TNotification> notification);
  // Takes the sessions, counts them and cleans the list.
  void UpdateSessionList(std::vector<TNotifySession> sessions);
  // The e-mail dialog's "Ok": every e-mail rule is replaced by copies of `rules`; pop-up
  // entries stay.
  void ReplaceEmailRules(const std::vector<std::shared_ptr<TNotification>>& rules);
  // Copies of the e-mail rules, for the dialog to work on.
  std::vector<std::shared_ptr<TNotification>> EmailRuleCopies() const;

  void ReadSettings(TAppSettings& settings);
  void SaveSettings(TAppSettings& settings) const;

  const std::vector<std::shared_ptr<TNotification>>& Items() const { return FItems; }
  const std::vector<TNotifySession>& Sessions() const { return FSessions; }
  int CountAllSessions() const { return static_cast<int>(FSessions.size()); }

 private:
  bool NotifyBigMessage(TMessageItem& msg);
  void ShowPopup(const std::shared_ptr<TNotification>& entry);
  void SendMails(const TMessageItem& msg);
  bool Matches(const TNotification& rule, const TMessageItem& msg) const;
  bool SendNotificationMail(const TNotification& rule, const TMessageItem& msg);
  bool IsComplete(const TNotification& rule) const;
  std::string SourceText(int sourceIndex) const;
  void CleanList();
  bool KeepAfterCleaning(TNotification& notification) const;
  void Log(std::string_view text, const std::string& detail) const;

  const Clock& FClock;
  const std::string FHost;
  const int FLogId;
  TEMailSender* FMailSender = nullptr;
  std::string FSenderName;
  TPopupHook FPopupHook;
  std::vector<std::shared_ptr<TNotification>> FItems;
  std::vector<TNotifySession> FSessions;
  // Source indices are checked only against a known session list: before it is given, a rule
  // for session 3 is not yet wrong.
  bool FSessionsKnown = false;
};

}  // namespace zyn
