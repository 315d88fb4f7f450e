/*
 * Stores, reads and describes one notification rule, and tracks which mails a once-rule has
 * already sent. A rule lives in the settings as a main value under the key for n (enabled, type,
 * source, pop-up type, addresses, subject and, from layout version 2 on, the class), a list of
 * codes, a line count and one key per line. ReadSettings reads the main value, then the codes,
 * then the lines, and only then fixes the class of version-1 stores from the codes. The sent
 * records are neither saved nor cloned, so they last only as long as the rule object.
 */
#include "alarms/Notification.h"

#include <algorithm>

#include "alarms/MailMessage.h"
#include "alarms/SettingsParts.h"
#include "base/App_Settings.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kKeyPrefix = "Notification_";
// Parts of a main value from layout version 2 on; version 1 has no class part, hence one part
// fewer.
constexpr std::size_t kMainParts = 7;
constexpr std::size_t kLegacyMainParts = 6;
// Parts 0 to 3 are enabled, type, source and pop-up type; the addresses begin here.
constexpr std::size_t kFirstAddressPart = 4;
// More additional lines than any dialog makes: a damaged count must not run for ever.
constexpr int kMaxLines = 1000;

// Codes of stores of layout version 1 for "all hardware errors" and "all infos".
struct TLegacyCode {
  int Stored;
  int Read;
};
// Version-1 codes pass through this table: a stored -3 is read as -1 and -5 as -2, and every other
// code is read unchanged.
constexpr TLegacyCode kLegacyCodes[] = {{-3, -1}, {-5, -2}};

std::string Key(int n, std::string_view suffix = {}) {
  std::string key = SettingsKey(kKeyPrefix, {}, n);
  key += suffix;
  return key;
}

// A part that is no integer or lies outside 0 to count-1 gives nothing; e.g. "3" for a
// three-valued enum.
template <typename Enum>
std::optional<Enum> OrdinalPart(std::string_view part, int count) {
  const auto ordinal = ParseIntPart(part);
  if (!ordinal || *ordinal < 0 || *ordinal >= count) return std::nullopt;
  return static_cast<Enum>(*ordinal);
}

// Copies parts[first, end) and joins them back into one text; first must not exceed end, and end
// must not exceed the part count.
std::string JoinParts(const std::vector<std::string_view>& parts, std::size_t first,
                      std::size_t end) {
  std::vector<std::string> selected(parts.begin() + static_cast<std::ptrdiff_t>(first),
                                    parts.begin() + static_cast<std::ptrdiff_t>(end));
  return JoinSettingsParts(selected);
}

// Valid addresses are stored joined by ";", so that ", " separates the parts only.
std::string StoredAddresses(const std::string& typed) {
  const TRecipientList list = ParseRecipients(typed);
  // An address text with a parse error is stored exactly as typed instead of being rewritten.
  if (!list.Error.empty()) return typed;
  std::string joined;
  for (const std::string& address : list.Addresses) {
    if (!joined.empty()) joined += ';';
    joined += address;
  }
  return joined;
}

int ReadLegacyCode(int code) {
  for (const TLegacyCode& legacy : kLegacyCodes) {
    if (legacy.Stored == code) return legacy.Read;
  }
  return code;
}

}  // namespace

// Copies every field into a new object and then empties the sent records, so a copy of a once-rule
// starts as if no mail had been sent.
std::shared_ptr<TNotification> TNotification::Clone() const {
  auto copy = std::make_shared<TNotification>(*this);
  copy->FSendMsg.clear();
  return copy;
}

std::string_view TNotification::GetNotifyText() const {
  switch (Notify) {
    case TNotifyType::ntOnce:
      return "Once";
    case TNotifyType::ntAlways:
      return "Always";
    case TNotifyType::ntBig:
      return "Big";
  }
  // Reached only for a value outside the three enumerators; the text is then empty.
  return {};
}

void TNotification::SetDisplayText() {
  // A text already set and a rule without codes are left alone, and an unknown first code leaves
  // Text empty. E.g. codes {41, 42} in ErrorWarning give "W - Clock Supervisor Warning...".
  if (!Text.empty() || Codes.empty()) return;
  const TCatalogueEntry* entry = FindCatalogueEntry(NotifyClass, Codes.front());
  if (entry == nullptr) return;
  Text = entry->Text;
  if (Codes.size() > 1) Text += "...";
}

std::string TNotification::ToString() const {
  std::string codes;
  for (int code : Codes) {
    if (!codes.empty()) codes += ';';
    codes += std::to_string(code);
  }
  return "TNotification(" + std::string(GetNotifyText()) +
         ", enabled=" + std::string(BoolText(enabled)) + ", Source=" + std::to_string(SourceIndex) +
         ", Type=" + std::to_string(static_cast<int>(BigMsgType)) +
         ", Class=" + std::string(NotifyClassText(NotifyClass)) + ", Codes=" + codes +
         ", Address=" + EmailAddress + ", Subject=" + Subject + ")";
}

void TNotification::ReadSettings(const TAppSettings& settings, int n, int version) {
  ReadMainValue(settings, n, version);
  ReadCodes(settings, n, version);
  ReadLines(settings, n);
  // Stores of layout version 1 knew no classes; the first code tells which table its codes come
  // from, so that an info or hardware rule is not taken for an unknown error rule.
  if (version <= 1 && !Codes.empty()) {
    // The first table holding the code decides, so 92 gives ErrorWarning although kInfo lists it
    // too. A first code found in no table leaves the rule in ErrorWarning.
    NotifyClass = ClassOfCode(Codes.front()).value_or(TNotifyClass::ncErrorWarning);
  }
}

// enabled, type, source, pop-up type, addresses, subject, class. A subject may hold ", ":
// after the run of valid addresses everything up to the class is the subject.
void TNotification::ReadMainValue(const TAppSettings& settings, int n, int version) {
  const bool legacy = version <= 1;
  const std::string value = StoredText(settings, Key(n));
  const auto parts = SplitSettingsParts(value);
  // With fewer than 7 parts (6 for version 1), nothing is read and every field keeps its current
  // value.
  if (parts.size() < (legacy ? kLegacyMainParts : kMainParts)) return;
  // Any text other than "True" reads as disabled.
  enabled = parts[0] == "True";
  const auto notify = OrdinalPart<TNotifyType>(parts[1], 3);
  // Each field that fails stops the reading: fields before it take the stored values, and fields
  // after it keep their current ones.
  if (!notify) return;
  Notify = *notify;
  const auto source = ParseIntPart(parts[2]);
  if (!source) return;
  SourceIndex = *source;
  const auto bigType = OrdinalPart<TMsgType>(parts[3], 3);
  if (!bigType) return;
  BigMsgType = *bigType;
  // From version 2 on, the last part holds the class, so the subject ends one part earlier.
  const std::size_t subjectEnd = legacy ? parts.size() : parts.size() - 1;
  // Starting one past the first address part gives the addresses at least one part, and the loop
  // bound leaves at least one part to the subject. E.g. "True, 0, -1, 0, a@x, b@y, Hello, 0" has 8
  // parts, so subjectEnd is 7; if part 5 parses as addresses, subjectStart moves to 6 and stops
  // there, giving addresses from parts 4 and 5 and the subject "Hello".
  std::size_t subjectStart = kFirstAddressPart + 1;
  while (subjectStart + 1 < subjectEnd && ParseRecipients(parts[subjectStart]).Error.empty()) {
    ++subjectStart;
  }
  EmailAddress = JoinParts(parts, kFirstAddressPart, subjectStart);
  Subject = JoinParts(parts, subjectStart, subjectEnd);
  if (legacy) return;
  // An unknown class ordinal keeps the current class.
  const auto notifyClass = OrdinalPart<TNotifyClass>(parts.back(), kNotifyClassCount);
  if (notifyClass) NotifyClass = *notifyClass;
}

void TNotification::ReadCodes(const TAppSettings& settings, int n, int version) {
  const std::string value = StoredText(settings, Key(n, "_Codes"));
  for (std::string_view part : SplitSettingsParts(value)) {
    const auto code = ParseIntPart(part);
    // Reading stops at the first part that is no integer; the codes read before it are kept.
    if (!code) return;
    Codes.push_back(version <= 1 ? ReadLegacyCode(*code) : *code);
  }
}

void TNotification::ReadLines(const TAppSettings& settings, int n) {
  const auto count = ParseIntPart(StoredText(settings, Key(n, "_LinesCount")));
  // A missing or non-numeric count reads as 0. A negative count also gives 0, and a count above
  // kMaxLines gives kMaxLines.
  const int lines = std::clamp(count.value_or(0), 0, kMaxLines);
  // Lines are numbered from 1, as SaveSettings writes them.
  for (int k = 1; k <= lines; ++k) {
    Lines.push_back(StoredText(settings, Key(n, "_Line" + std::to_string(k))));
  }
}

void TNotification::SaveSettings(TAppSettings& settings, int n) const {
  // Always writes the seven-part layout, with the addresses normalized by StoredAddresses and the
  // class last.
  settings.SetValue(
      Key(n),
      JoinSettingsParts({std::string(BoolText(enabled)), std::to_string(static_cast<int>(Notify)),
                         std::to_string(SourceIndex), std::to_string(static_cast<int>(BigMsgType)),
                         StoredAddresses(EmailAddress), Subject,
                         std::to_string(static_cast<int>(NotifyClass))}));
  std::vector<std::string> codes;
  for (int code : Codes) codes.push_back(std::to_string(code));
  settings.SetValue(Key(n, "_Codes"), JoinSettingsParts(codes));
  settings.SetValue(Key(n, "_LinesCount"), static_cast<int>(Lines.size()));
  for (std::size_t k = 0; k < Lines.size(); ++k) {
    settings.SetValue(Key(n, "_Line" + std::to_string(k + 1)), Lines[k]);
  }
}

bool TNotification::WasSent(int source, int code) const {
  // A linear search over the records.
  return std::any_of(FSendMsg.begin(), FSendMsg.end(), [source, code](const TSentRecord& sent) {
    return sent.Source == source && sent.Code == code;
  });
}

void TNotification::RecordSent(int source, int code) {
  // Each source and code pair is recorded at most once.
  if (!WasSent(source, code)) FSendMsg.push_back({source, code});
}

}  // namespace zyn
