/*
 * Keeps the frequency-alarm definitions of kChannels channels, together with their runtime state,
 * all guarded by FLock. CheckFrequencies takes one frequency per channel and applies hysteresis to
 * each enabled channel. A warning needs FRepeatCount consecutive readings outside the band and an
 * expired idle time, and an "ok" needs as many consecutive readings inside. Channels flagged
 * FRefAlarm also vote in a TReferenceView, which CheckReference uses to suspect the reference
 * clock. Definitions are stored as one joined string per channel (version 2) or under separate
 * legacy keys. Reading settings, CopyTo and SetDefinition reset the runtime state they touch.
 */
#include "alarms/ClockAlarm.h"

#include <algorithm>
#include <cmath>

#include "alarms/SettingsParts.h"
#include "base/App_Settings.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::int64_t kMsPerMinute = 60000;
constexpr std::string_view kWarningLead = "Frequency warning on channel ";
constexpr std::string_view kOkLead = "Frequency ok on channel ";
constexpr std::string_view kReferenceWarning = "Reference clock warning";
constexpr std::string_view kReferenceOk = "Reference clock ok";
// The parts are frequency, epsilon, alarm flag and reference flag, in that order.
constexpr std::size_t kDefinitionParts = 4;
constexpr int kStoreVersion = 2;

// "<lead>3" for the first channel of a text, ", 4" for each further one.
void AppendChannel(std::string& text, std::string_view lead, int channel) {
  text += text.empty() ? lead : kSettingsPartSeparator;
  text += std::to_string(channel);
}

void AppendReference(std::string& text, std::string_view part) {
  // Reference messages follow any channel messages in the same text.
  if (!text.empty()) text += " -> ";
  text += part;
}

// A stored limit must be a finite number: NaN or infinity would put every value outside.
std::optional<double> StoredLimit(const TAppSettings& settings, std::string_view text) {
  const auto value = settings.ParseStoredDouble(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

void ReadDefinition(const TAppSettings& settings, std::string_view prefix, int channel,
                    TClockAlarmItem& item) {
  const std::string value = StoredText(settings, SettingsKey(prefix, "Alarm_Def", channel));
  const auto parts = SplitSettingsParts(value);
  // A missing or short entry restores the defaults and switches both alarms off. In a complete
  // entry, an unparsable part keeps the item's current value instead.
  if (parts.size() < kDefinitionParts) {
    item.FFrequence = TClockAlarmItem::kDefaultFrequence;
    item.FEpsilon = TClockAlarmItem::kDefaultEpsilon;
    item.FAlarm = false;
    item.FRefAlarm = false;
    return;
  }
  item.FFrequence = StoredLimit(settings, parts[0]).value_or(item.FFrequence);
  item.FEpsilon = StoredLimit(settings, parts[1]).value_or(item.FEpsilon);
  item.FAlarm = ParseBoolPart(parts[2]).value_or(item.FAlarm);
  item.FRefAlarm = ParseBoolPart(parts[3]).value_or(item.FRefAlarm);
}

// Stores of layout version 1 and older kept the four values under keys of their own.
void ReadLegacyDefinition(TAppSettings& settings, std::string_view prefix, int channel,
                          TClockAlarmItem& item) {
  const std::string key = SettingsKey(prefix, "Alarm_Def", channel);
  item.FFrequence = settings.GetValue(key + "_Freq", TClockAlarmItem::kDefaultFrequence);
  item.FEpsilon = settings.GetValue(key + "_Eps", TClockAlarmItem::kDefaultEpsilon);
  item.FAlarm = settings.GetValue(key + "_Alarm", false);
  item.FRefAlarm = settings.GetValue(key + "_RefAlarm", false);
  // The legacy keys are read without these checks, so non-finite numbers are replaced here.
  if (!std::isfinite(item.FFrequence)) item.FFrequence = TClockAlarmItem::kDefaultFrequence;
  if (!std::isfinite(item.FEpsilon)) item.FEpsilon = TClockAlarmItem::kDefaultEpsilon;
}

std::string DefinitionText(const TClockAlarmItem& item, char decimalSeparator) {
  return JoinSettingsParts({FormatShortest(item.FFrequence, decimalSeparator),
                            FormatShortest(item.FEpsilon, decimalSeparator),
                            std::string(BoolText(item.FAlarm)),
                            std::string(BoolText(item.FRefAlarm))});
}

void ResetItemState(TClockAlarmItem& item) {
  // A channel is enabled only when at least one of its alarms is on. With no last tick, the first
  // warning is not held back by the idle time.
  item.Fenabled = item.FAlarm || item.FRefAlarm;
  item.FFreqBadCount = 0;
  item.FFreqGoodCount = 0;
  item.FLastAlarmTick.reset();
  item.FisBad = false;
  item.FisGood = true;
}

}  // namespace

bool TClockAlarmItem::SameDefinition(const TClockAlarmItem& other) const {
  // Compares the definition and channel info only; counters and flags are ignored.
  return FChannel == other.FChannel && FChannelName == other.FChannelName &&
         FChannelColor == other.FChannelColor && FFrequence == other.FFrequence &&
         FEpsilon == other.FEpsilon && FAlarm == other.FAlarm && FRefAlarm == other.FRefAlarm;
}

TClockAlarmDefs::TClockAlarmDefs(const Clock& clock) : FClock(clock) {
  // Channels are numbered from 1, so index i holds channel i+1.
  for (int i = 0; i < kChannels; ++i) FDefinitions[static_cast<std::size_t>(i)].FChannel = i + 1;
  ResetStateLocked();
}

void TClockAlarmDefs::CheckFrequencies(std::span<const double> frequencies, std::string& alarmText,
                                       std::string& alarmOkText) {
  // Cleared first, so the caller sees only the transitions of this call.
  alarmText.clear();
  alarmOkText.clear();
  const std::int64_t now = FClock.MonotonicMs();
  std::lock_guard lock(FLock);
  TReferenceView reference;
  // Surplus frequencies are ignored. A shorter span leaves the later channels' counters untouched.
  const std::size_t count = std::min(frequencies.size(), FDefinitions.size());
  for (std::size_t i = 0; i < count; ++i) {
    TClockAlarmItem& item = FDefinitions[i];
    // Disabled channels neither count nor vote for the reference.
    if (item.Fenabled) {
      CheckChannel(item, frequencies[i], now, alarmText, alarmOkText, reference);
    }
  }
  CheckReference(reference, now, alarmText, alarmOkText);
}

void TClockAlarmDefs::CheckChannel(TClockAlarmItem& item, double frequency, std::int64_t now,
                                   std::string& alarmText, std::string& alarmOkText,
                                   TReferenceView& reference) {
  // NaN compares false both ways: it is outside, but neither low nor high.
  const bool low = frequency < item.FFrequence - item.FEpsilon;
  const bool high = !(frequency <= item.FFrequence + item.FEpsilon);
  const bool outside = low || high;
  // Only reference channels vote, whether or not their own alarm is on. A NaN counts as Outside
  // but as neither Low nor High, so it keeps the reference from looking suspect.
  if (item.FRefAlarm) {
    ++reference.Delivered;
    reference.Outside += outside ? 1 : 0;
    reference.Low += low ? 1 : 0;
    reference.High += (high && !std::isnan(frequency)) ? 1 : 0;
  }
  // Any reading outside restarts the recovery count. Readings inside count toward recovery only
  // while the channel is in warning.
  if (outside) {
    ++item.FFreqBadCount;
    item.FisGood = false;
    item.FFreqGoodCount = 0;
  } else {
    item.FFreqBadCount = 0;
    if (item.FisBad) ++item.FFreqGoodCount;
  }
  // Example: FRepeatCount 3 and an idle time of 10 minutes, with the last warning 4 minutes ago.
  // The third reading outside is held back while FFreqBadCount keeps rising, and the warning comes
  // with the first reading outside after the idle time is over. A channel whose FAlarm is off
  // never becomes bad, so it never reports ok either.
  if (outside && item.FAlarm && !item.FisBad && item.FFreqBadCount >= FRepeatCount &&
      IdleTimeOver(item.FLastAlarmTick, now)) {
    AppendChannel(alarmText, kWarningLead, item.FChannel);
    item.FisBad = true;
    item.FLastAlarmTick = now;
    item.FFreqGoodCount = 0;
  } else if (item.FisBad && item.FFreqGoodCount >= FRepeatCount) {
    AppendChannel(alarmOkText, kOkLead, item.FChannel);
    item.FisGood = true;
    item.FisBad = false;
    item.FFreqGoodCount = 0;
  }
}

// The reference clock is suspect when every delivered reference channel lies outside on the
// same side: a drifting reference moves all inputs alike.
void TClockAlarmDefs::CheckReference(const TReferenceView& reference, std::int64_t now,
                                     std::string& alarmText, std::string& alarmOkText) {
  // With fewer than two reference channels delivered in this call, the reference state stays as it
  // is.
  if (reference.Delivered < 2) return;
  // Example: three reference channels all low makes it suspect. Two low and one high, or two low
  // and one inside, does not.
  const bool suspect =
      reference.Outside == reference.Delivered &&
      (reference.Low == reference.Delivered || reference.High == reference.Delivered);
  TReferenceState& state = FReference;
  if (suspect) {
    ++state.FRefBadCount;
    state.FRefIsGood = false;
    state.FRefGoodCount = 0;
  } else {
    state.FRefBadCount = 0;
    if (state.FRefIsBad) ++state.FRefGoodCount;
  }
  // Same hysteresis and idle rule as a channel, with its own tick.
  if (state.FRefBadCount >= FRepeatCount && !state.FRefIsBad &&
      IdleTimeOver(state.FRefLastAlarmTick, now)) {
    AppendReference(alarmText, kReferenceWarning);
    state.FRefIsBad = true;
    state.FRefLastAlarmTick = now;
    state.FRefGoodCount = 0;
  } else if (state.FRefIsBad && state.FRefGoodCount >= FRepeatCount) {
    AppendReference(alarmOkText, kReferenceOk);
    state.FRefIsGood = true;
    state.FRefIsBad = false;
    state.FRefGoodCount = 0;
  }
}

bool TClockAlarmDefs::IdleTimeOver(const std::optional<std::int64_t>& lastTick,
                                   std::int64_t now) const {
  // Minutes are widened to 64 bits before multiplying. Example: an idle time of 5 gives 300000 ms.
  // An idle time of 0 is always over.
  return !lastTick || now - *lastTick >= static_cast<std::int64_t>(FIdleTime) * kMsPerMinute;
}

bool TClockAlarmDefs::CheckFrequency(int kanal, double frequency) const {
  std::lock_guard lock(FLock);
  const TClockAlarmItem* item = ItemOf(kanal);
  // An instant test with no counters. Unlike CheckChannel, NaN and 0.0 count as no alarm here.
  if (item == nullptr || !item->Fenabled || std::isnan(frequency) || frequency == 0.0) {
    return false;
  }
  return frequency < item->FFrequence - item->FEpsilon ||
         frequency > item->FFrequence + item->FEpsilon;
}

bool TClockAlarmDefs::LogAlarm() const {
  std::lock_guard lock(FLock);
  return FLogAlarm;
}

bool TClockAlarmDefs::CopyTo(TClockAlarmDefs& dest) const {
  // Copying onto itself returns early, because scoped_lock must not lock the same mutex twice.
  if (&dest == this) return false;
  // scoped_lock takes both locks with deadlock avoidance, so a.CopyTo(b) and b.CopyTo(a) can run
  // at the same time.
  std::scoped_lock lock(FLock, dest.FLock);
  // Compared before the copy; the result says whether dest's definitions changed.
  const bool differed = !SameDefinitionsLocked(dest);
  // The state that comes along is reset below.
  dest.FDefinitions = FDefinitions;
  dest.FRepeatCount = FRepeatCount;
  dest.FIdleTime = FIdleTime;
  dest.FLogAlarm = FLogAlarm;
  dest.ResetStateLocked();
  return differed;
}

bool TClockAlarmDefs::operator==(const TClockAlarmDefs& other) const {
  // Comparing with itself returns early to avoid locking one mutex twice.
  if (&other == this) return true;
  std::scoped_lock lock(FLock, other.FLock);
  return SameDefinitionsLocked(other);
}

bool TClockAlarmDefs::SameDefinitionsLocked(const TClockAlarmDefs& other) const {
  if (FRepeatCount != other.FRepeatCount || FIdleTime != other.FIdleTime ||
      FLogAlarm != other.FLogAlarm) {
    return false;
  }
  return std::equal(
      FDefinitions.begin(), FDefinitions.end(), other.FDefinitions.begin(),
      [](const TClockAlarmItem& a, const TClockAlarmItem& b) { return a.SameDefinition(b); });
}

void TClockAlarmDefs::ReadSettings(TAppSettings& settings, std::string_view prefix) {
  const int version = settings.VersionFormat();
  std::lock_guard lock(FLock);
  for (int channel = 1; channel <= kChannels; ++channel) {
    TClockAlarmItem& item = FDefinitions[static_cast<std::size_t>(channel - 1)];
    item.FChannel = channel;
    // Stores of version 1 and older use the separate legacy keys.
    if (version <= 1) {
      ReadLegacyDefinition(settings, prefix, channel, item);
    } else {
      ReadDefinition(settings, prefix, channel, item);
    }
  }
  // The repeat count is kept at 1 or more and the idle time at 0 or more, just as in the setters.
  FRepeatCount =
      std::max(1, settings.GetValue(SettingsKey(prefix, "Alarm_Repeat"), kDefaultRepeatCount));
  FIdleTime =
      std::max(0, settings.GetValue(SettingsKey(prefix, "Alarm_Idle"), kDefaultIdleMinutes));
  FLogAlarm = settings.GetValue(SettingsKey(prefix, "Alarm_LogAlarm"), false);
  ResetStateLocked();
}

void TClockAlarmDefs::SaveSettings(TAppSettings& settings, std::string_view prefix) const {
  std::lock_guard lock(FLock);
  const char separator = settings.FormatSettings.DecimalSeparator;
  for (const TClockAlarmItem& item : FDefinitions) {
    settings.SetValue(SettingsKey(prefix, "Alarm_Def", item.FChannel),
                      DefinitionText(item, separator));
  }
  settings.SetValue(SettingsKey(prefix, "Alarm_Repeat"), FRepeatCount);
  settings.SetValue(SettingsKey(prefix, "Alarm_Idle"), FIdleTime);
  settings.SetValue(SettingsKey(prefix, "Alarm_LogAlarm"), FLogAlarm);
  // Marks the store so the next ReadSettings uses the joined format.
  settings.SetVersionFormat(kStoreVersion);
}

TClockAlarmItem TClockAlarmDefs::GetDefinition(int kanal) const {
  std::lock_guard lock(FLock);
  const TClockAlarmItem* item = ItemOf(kanal);
  // An out-of-range channel yields a default-constructed item.
  return item != nullptr ? *item : TClockAlarmItem{};
}

void TClockAlarmDefs::SetDefinition(int kanal, const TClockAlarmItem& definition) {
  std::lock_guard lock(FLock);
  TClockAlarmItem* item = ItemOf(kanal);
  if (item == nullptr) return;
  // Switching a channel in or out of the reference set recounts the set and restarts the reference
  // voting. Any other change resets only this channel.
  const bool referenceChanged = item->FRefAlarm != definition.FRefAlarm;
  item->FFrequence = definition.FFrequence;
  item->FEpsilon = definition.FEpsilon;
  item->FAlarm = definition.FAlarm;
  item->FRefAlarm = definition.FRefAlarm;
  ResetItemState(*item);
  if (referenceChanged) {
    FRefAlarmCount = CountReferenceChannelsLocked();
    FReference = {};
  }
}

void TClockAlarmDefs::SetChannelInfo(int kanal, const std::string& name, std::uint32_t color) {
  std::lock_guard lock(FLock);
  TClockAlarmItem* item = ItemOf(kanal);
  if (item == nullptr) return;
  item->FChannelName = name;
  item->FChannelColor = color;
}

int TClockAlarmDefs::RepeatCount() const {
  std::lock_guard lock(FLock);
  return FRepeatCount;
}

void TClockAlarmDefs::SetRepeatCount(int count) {
  std::lock_guard lock(FLock);
  FRepeatCount = std::max(1, count);
}

int TClockAlarmDefs::IdleTime() const {
  std::lock_guard lock(FLock);
  return FIdleTime;
}

void TClockAlarmDefs::SetIdleTime(int minutes) {
  std::lock_guard lock(FLock);
  FIdleTime = std::max(0, minutes);
}

void TClockAlarmDefs::SetLogAlarm(bool on) {
  std::lock_guard lock(FLock);
  FLogAlarm = on;
}

int TClockAlarmDefs::RefAlarmCount() const {
  std::lock_guard lock(FLock);
  return FRefAlarmCount;
}

TClockAlarmItem* TClockAlarmDefs::ItemOf(int kanal) {
  if (kanal < 1 || kanal > kChannels) return nullptr;
  return &FDefinitions[static_cast<std::size_t>(kanal - 1)];
}

const TClockAlarmItem* TClockAlarmDefs::ItemOf(int kanal) const {
  if (kanal < 1 || kanal > kChannels) return nullptr;
  return &FDefinitions[static_cast<std::size_t>(kanal - 1)];
}

int TClockAlarmDefs::CountReferenceChannelsLocked() const {
  return static_cast<int>(
      std::count_if(FDefinitions.begin(), FDefinitions.end(),
                    [](const TClockAlarmItem& item) { return item.FRefAlarm; }));
}

void TClockAlarmDefs::ResetStateLocked() {
  for (TClockAlarmItem& item : FDefinitions) ResetItemState(item);
  // FRefAlarmCount counts every channel with FRefAlarm, and such a channel is always enabled by
  // ResetItemState.
  FRefAlarmCount = CountReferenceChannelsLocked();
  FReference = {};
}

}  // namespace zyn
