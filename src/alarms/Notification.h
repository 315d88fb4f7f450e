#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/MessageItem.h"
#include "alarms/NotificationCatalogue.h"

namespace zyn {

class TAppSettings;

enum class TNotifyType { ntOnce = 0, ntAlways = 1, ntBig = 2 };

// A subject that stands for "host name, source and message text".
inline constexpr std::string_view kDefaultNotificationSubject = "<ZYN Default Notification>";
// Address and subject of a pop-up entry, which sends no mail.
inline constexpr std::string_view kNoMailField = "-";

// One rule: an e-mail notification (once or always) or a pop-up entry of one message (big).
class TNotification {
 public:
  // A mail a once-rule has sent: the message's source and code.
  struct TSentRecord {
    int Source = 0;
    int Code = 0;
  };

  // Every field but the sent records.
  std::shared_ptr<TNotification> Clone() const;

  // "Once", "Always", "Big".
  std::string_view GetNotifyText() const;
  // When no text is set: the catalogue text of the first code, "..." after it for several.
  void SetDisplayText();
  std::string ToString() const;
  bool IsEmailRule() const { return Notify != TNotifyType::ntBig; }

  // "Notification_" + n and its "_Codes", "_LinesCount" and "_Line" + k keys; `version` is the
  // store's layout version.
  void ReadSettings(const TAppSettings& settings, int n, int version);
  void SaveSettings(TAppSettings& settings, int n) const;

  bool WasSent(int source, int code) const;
  void RecordSent(int source, int code);
  const std::vector<TSentRecord>& SentRecords() const { return FSendMsg; }

  bool enabled = true;
  TNotifyType Notify = TNotifyType::ntOnce;
  // -1: every source.
  int SourceIndex = -1;
  TMsgType BigMsgType = TMsgType::mtError;
  TNotifyClass NotifyClass = TNotifyClass::ncErrorWarning;
  std::vector<int> Codes;
  // Additional text of a mail; the message text of a pop-up.
  std::vector<std::string> Lines;
  // One or more addresses separated by "," or ";".
  std::string EmailAddress;
  std::string Subject;
  std::string Text;
  bool ViaThread = false;

 private:
  void ReadMainValue(const TAppSettings& settings, int n, int version);
  void ReadCodes(const TAppSettings& settings, int n, int version);
  void ReadLines(const TAppSettings& settings, int n);

  std::vector<TSentRecord> FSendMsg;
};

}  // namespace zyn
