/*
 * Keeps the per-source state of each session and the list of session slots. A TSessionItem keeps
 * its strings, channel tables and icon behind one mutex, FLock, and its scalar switches in
 * atomics; a copy takes all of these from an original while holding the original's lock. Settings
 * are read and written under a per-slot key prefix. TSessionList holds the slots, indexed by
 * session index, and a separate list of copies, all behind its own mutex, and hands out shared_ptr
 * snapshots. NewSession picks a free slot and builds the session from the stored settings through
 * the factory; it opens the connection dialog only when no open string is stored, and recreates
 * the session when the chosen type differs.
 */
#include "app/App_Sessions.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/IConnectionDialog.h"
#include "app/SessionSettingsRules.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "platform/FolderAccess.h"

namespace zyn {

namespace {

// Palette argument of the virtual channel table; the real table gets the caller's realPalette
// instead.
constexpr int kVirtualPalette = 4;

// Eight hex digits, used in log lines for serial numbers, colors and sampler log masks.
std::string Hex8(std::uint32_t value) {
  return IntToHex(value, 8);
}

// Default channel names: prefix + letter + number.
void NameChannels(TQV_ChannelData& table, std::string_view prefix, char letter) {
  // Channel numbers are 1-based and kMaxChannels is included; prefix "Channel_", letter 'B' and k
  // = 3 give "Channel_B3".
  for (int k = 1; k <= kMaxChannels; ++k) {
    table.SetName(k, std::string(prefix) + letter + std::to_string(k));
  }
}

// Also true for a table of no factors. SaveVirtualFactors uses it to write an empty value instead
// of a list of zeros.
bool AllZero(const TChannelFactors& factors) {
  for (const double f : factors) {
    if (f != 0.0) return false;
  }
  return true;
}

// For example, keyPrefix "X_V_" and k = 2 give "X_V_2_Factors".
std::string FactorKey(const std::string& keyPrefix, int k) {
  return keyPrefix + std::to_string(k) + "_Factors";
}

}  // namespace

// ----- TSessionItem -----

TSessionItem::TSessionItem(std::string_view className, const TSessionEnv& env, int aLogId,
                           int aIndex, int sessionType, int realPalette)
    : FEnv(env),
      FClassName(className),
      FIsCopy(false),
      FIndex(aIndex),
      FLogId(aLogId),
      FSessionType(sessionType),
      FChannelData(realPalette),
      FVirtualChannelData(kVirtualPalette) {
  // The tag must exist before the first Log, because Log prefixes every line with DbgTag().
  MakeDbgTag();
  NameChannels(FChannelData, "Channel_", Letter());
  NameChannels(FVirtualChannelData, "VChannel_", Letter());
  UpdateIcon();
  Log(".BaseCreate");
}

// Builds a copy: FIsCopy is true, so SetSerialNumber takes effect on this object and is ignored on
// the original.
TSessionItem::TSessionItem(std::string_view className, const TSessionItem& original)
    : FEnv(original.FEnv),
      FClassName(className),
      FIsCopy(true),
      FIndex(original.Index()),
      FLogId(original.LogId()),
      FSessionType(original.FSessionType) {
  {
    // Takes the original's lock so its strings and tables are read as one consistent set. The new
    // object is not shared yet, so its own lock is not needed.
    const std::lock_guard<std::mutex> guard(original.FLock);
    FChannelData = original.FChannelData;
    FVirtualChannelData = original.FVirtualChannelData;
    FVirtualDescription = original.FVirtualDescription;
    FDataManagement = original.FDataManagement;
    FOpenString = original.FOpenString;
    FFriendlyName = original.FFriendlyName;
    FRangeInterval = original.FRangeInterval;
    FIcon = original.FIcon;
  }
  // These are read through accessors or atomic loads, so they are taken after the original's lock
  // is released.
  FDebugLog = original.DebugLog();
  FDebugReport = original.DebugReport();
  FDebugLowLevel = original.DebugLowLevel();
  FColor = original.Color();
  FConnectionType = original.ConnectionType();
  FIntervalMs = original.FIntervalMs.load();
  FSerialNumber = original.FSerialNumber.load();
  FSerialNumberINI = original.FSerialNumberINI.load();
  // Rebuilt after FIsCopy is set, so the tag marks this object as a copy.
  MakeDbgTag();
  if (LogActive()) {
    Log(".BaseCreateCopy aSession=" + original.ToString());
    Log(".BaseCreateCopy SerialNumber=" + Hex8(FSerialNumber) + ", INI=" + Hex8(FSerialNumberINI));
  }
}

TSessionItem::~TSessionItem() = default;

// Tag format is className[index/BoolText(isCopy)], and every log line starts with it.
void TSessionItem::MakeDbgTag() {
  const std::lock_guard<std::mutex> guard(FLock);
  FDbgTag =
      FClassName + "[" + std::to_string(FIndex.load()) + "/" + std::string(BoolText(FIsCopy)) + "]";
}

std::string TSessionItem::DbgTag() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FDbgTag;
}

std::string TSessionItem::ToString() const {
  const std::lock_guard<std::mutex> guard(FLock);
  // The friendly name is appended only when set, giving "tag, openstring" or "tag, openstring,
  // friendly".
  std::string text = FDbgTag + ", " + FOpenString;
  if (!FFriendlyName.empty()) text += ", " + FFriendlyName;
  return text;
}

bool TSessionItem::LogActive() const {
  return LoggerActive(LogId());
}

// DbgTag() takes FLock and std::mutex is not recursive, so Log, LogError and LogReplaced must
// never be called while FLock is held. For this reason the setters below release their guard
// before they log.
void TSessionItem::Log(std::string_view text) const {
  if (!LogActive()) return;
  LoggerLogIt(LogId(), DbgTag() + std::string(text));
}

void TSessionItem::LogError(std::string_view text) const {
  if (!LogActive()) return;
  LoggerError(LogId(), DbgTag() + std::string(text));
}

// Passed to the settings rules as their log callback, so replaced stored values end up in this
// session's log.
void TSessionItem::LogReplaced(const std::string& text) const {
  Log(".ReadSettings " + text);
}

// The index is stored first because both the tag and the icon letter are derived from FIndex.
void TSessionItem::UpdateIndex(int aIndex) {
  FIndex.store(aIndex);
  MakeDbgTag();
  UpdateIcon();
  Log(".BaseUpdateIndex newIndex=" + std::to_string(aIndex));
}

// Does nothing when the id is unchanged. The first line goes to the old log, the second to the new
// one, and the data store is switched in between.
void TSessionItem::SetLogId(int value) {
  if (value == LogId()) return;
  Log(".BaseSetLogId change LogId to " + std::to_string(value));
  FLogId.store(value);
  if (FDataManagement) FDataManagement->SetLogId(value);
  Log(".BaseSetLogId LogId changed");
}

// Returns a copy so callers can work with the table without holding the lock.
TQV_ChannelData TSessionItem::ChannelData() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FChannelData;
}

void TSessionItem::SetChannelTable(const TQV_ChannelData& table) {
  const std::lock_guard<std::mutex> guard(FLock);
  FChannelData = table;
}

TQV_ChannelData TSessionItem::VirtualChannelData() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FVirtualChannelData;
}

void TSessionItem::SetVirtualChannelData(const TQV_ChannelData& table) {
  const std::lock_guard<std::mutex> guard(FLock);
  FVirtualChannelData = table;
}

std::string TSessionItem::VirtualDescription() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FVirtualDescription;
}

void TSessionItem::SetVirtualDescription(const std::string& text) {
  const std::lock_guard<std::mutex> guard(FLock);
  FVirtualDescription = text;
}

void TSessionItem::SetVirtualFactors(int k, const TChannelFactors& factors) {
  if (FDataManagement) FDataManagement->SetVirtualFactors(k, factors);
}

// Without a data store the defaults are reported: zero factors, no virtual channels, and a scale
// factor of 1.
TChannelFactors TSessionItem::VirtualFactors(int k) const {
  return FDataManagement ? FDataManagement->GetVirtualFactors(k) : TChannelFactors{};
}

int TSessionItem::VirtualChannelCount() const {
  return FDataManagement ? FDataManagement->GetVirtualChannelCount() : 0;
}

void TSessionItem::SetHorizontalScaleFactor(THorizontalScale scale, int value) {
  if (FDataManagement) FDataManagement->SetScaleFactor(scale, value);
}

int TSessionItem::HorizontalScaleFactor(THorizontalScale scale) const {
  return FDataManagement ? FDataManagement->GetScaleFactor(scale) : 1;
}

// Must be set before ReadSettings, or the stored virtual and scale factors are not loaded.
// SaveSettings dereferences it when there are virtual channels, which requires a store.
void TSessionItem::SetDataManagement(std::shared_ptr<TDataManagement> store) {
  FDataManagement = std::move(store);
}

std::string TSessionItem::OpenString() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FOpenString;
}

std::string TSessionItem::FriendlyName() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FFriendlyName;
}

std::string TSessionItem::DeviceName() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FDeviceName;
}

void TSessionItem::SetDeviceName(const std::string& name) {
  const std::lock_guard<std::mutex> guard(FLock);
  FDeviceName = name;
}

TSessionIcon TSessionItem::Icon() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FIcon;
}

// The letter is 'A' plus the index, so index 2 gives 'C'. The text color is derived from the
// session color.
void TSessionItem::UpdateIcon() {
  const TColor color = Color();
  const std::lock_guard<std::mutex> guard(FLock);
  FIcon = {color, static_cast<char>('A' + FIndex.load()), ChannelTextColor(color)};
}

// The strings are set under the lock. The lock is released before UpdateIcon, which takes FLock
// itself.
void TSessionItem::SetOpenParams(const std::string& aOpenString, int aConnectionType, TColor aColor,
                                 const std::string& friendly) {
  {
    const std::lock_guard<std::mutex> guard(FLock);
    FOpenString = aOpenString;
    FFriendlyName = friendly;
  }
  FConnectionType.store(aConnectionType);
  FColor.store(aColor);
  UpdateIcon();
  if (LogActive()) {
    Log(".BaseSetOpenParams: OpenString=" + aOpenString + ", ConnectionType=" +
        std::to_string(aConnectionType) + ", Color=" + Hex8(aColor) + ", FriendlyName=" + friendly);
  }
}

void TSessionItem::TakeConnectionChoice(const TConnectionChoice& choice) {
  SetOpenParams(choice.OpenString, choice.ConnectionType, choice.Color, choice.FriendlyName);
}

void TSessionItem::SetRangeInterval(const TRangeInterval& range) {
  const std::lock_guard<std::mutex> guard(FLock);
  FRangeInterval = range;
}

TRangeInterval TSessionItem::RangeInterval() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FRangeInterval;
}

// The host is told the slot index and the new state; a missing host is skipped.
void TSessionItem::SetLocalTcpServerRunning(bool value) {
  FLocalTcpServerRunning.store(value);
  if (FEnv.Host) FEnv.Host->OnLocalServerRunning(Index(), value);
}

std::uint32_t TSessionItem::GetSerialNumber() {
  return FSerialNumber.load();
}

// Only copies accept a serial number; on an original the call does nothing.
void TSessionItem::SetSerialNumber(std::uint32_t value) {
  if (FIsCopy) FSerialNumber.store(value);
}

std::string TSessionItem::ErrorMessage() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FErrorMessage;
}

// Empty text is ignored. Messages are joined with "; ", so "a" and then "b" give "a; b".
void TSessionItem::AppendErrorMessage(const std::string& text) {
  if (text.empty()) return;
  const std::lock_guard<std::mutex> guard(FLock);
  if (!FErrorMessage.empty()) FErrorMessage += "; ";
  FErrorMessage += text;
}

void TSessionItem::AddSamplerLogTypes(std::uint32_t value) {
  // fetch_or returns the previous mask, so the store receives the union: old 0x1 and value 0x4
  // give 0x5.
  const std::uint32_t old = FSamplerLogTypes.fetch_or(value);
  if (LogActive()) Log(".AddSamplerLogTypes " + Hex8(old) + " -> " + Hex8(old | value));
  if (FDataManagement) FDataManagement->SetSamplerLogTypes(old | value);
}

void TSessionItem::ResetSamplerLogTypes() {
  FSamplerLogTypes.store(0);
  if (FDataManagement) FDataManagement->SetSamplerLogTypes(0);
}

std::string TSessionItem::DebugPath() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FDebugPath;
}

void TSessionItem::SetDebugSwitches(bool log, bool report, bool lowLevel) {
  FDebugLog.store(log);
  FDebugReport.store(report);
  FDebugLowLevel.store(lowLevel);
}

// Removes one trailing slash or backslash and appends '/', so "dbg\" becomes "dbg/" and an empty
// value becomes "/". Filesystem exceptions are turned into the returned text; an empty result
// means the folder is usable.
std::string TSessionItem::CheckDebugFolder(const std::string& value, std::string& folder) const {
  folder = value;
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  folder += '/';
  try {
    std::filesystem::create_directories(folder);
    if (!FolderTakesFiles(folder)) return "Invalid path: " + folder;
  } catch (const std::exception& error) {
    return "Invalid path(" + folder + "): " + error.what();
  }
  return {};
}

void TSessionItem::StoreDebugPath(const std::string& folder) {
  {
    const std::lock_guard<std::mutex> guard(FLock);
    FDebugPath = folder;
  }
  Log(".BaseSetDebugPath: " + folder);
}

// The stored path is the normalized form with a trailing '/', so the same folder given without it
// is checked again. When logging is on, Debug(true) runs again for the new folder and its text is
// returned.
std::string TSessionItem::SetDebugPath(const std::string& value) {
  if (value == DebugPath()) return {};
  std::string folder;
  if (std::string error = CheckDebugFolder(value, folder); !error.empty()) return error;
  StoreDebugPath(folder);
  return DebugLog() ? Debug(true) : std::string();
}

// ----- settings -----

void TSessionItem::ReadVirtualFactors(TAppSettings& settings, const std::string& keyPrefix,
                                      TDataManagement& store) {
  // Keys run from 1 to kVirtualFactorKeys. A missing key leaves that entry's factors in the store
  // untouched.
  for (int k = 1; k <= kVirtualFactorKeys; ++k) {
    const auto stored = settings.FindValue(FactorKey(keyPrefix, k));
    if (!stored) continue;
    TChannelFactors factors{};
    std::string_view rest = *stored;
    // Fills the factors left to right from the ';'-separated text. Unparsable or non-finite
    // entries become 0, missing entries stay 0, and extra entries are ignored. "1.5;x;2" gives
    // 1.5, 0, 2 and zeros after that.
    for (double& factor : factors) {
      if (rest.empty()) break;
      const auto end = rest.find(';');
      const auto value = settings.ParseStoredDouble(TrimBlanksAndControls(rest.substr(0, end)));
      factor = value && std::isfinite(*value) ? *value : 0.0;
      // The trailing ';' written by SaveVirtualFactors leaves rest empty, which ends the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    store.SetVirtualFactors(k, factors);
  }
}

void TSessionItem::SaveVirtualFactors(TAppSettings& settings, const std::string& keyPrefix,
                                      const TDataManagement& store) {
  // Every factor, including the last, is followed by ';' and uses the settings' decimal separator.
  // An all-zero entry is stored as an empty value, which reads back as all zeros.
  const char separator = settings.FormatSettings.DecimalSeparator;
  for (int k = 1; k <= kVirtualFactorKeys; ++k) {
    const TChannelFactors factors = store.GetVirtualFactors(k);
    const std::string key = FactorKey(keyPrefix, k);
    if (AllZero(factors)) {
      settings.SetValue(key, std::string());
      continue;
    }
    std::string text;
    for (const double factor : factors) {
      text += FormatShortest(factor, separator);
      text += ';';
    }
    settings.SetValue(key, text);
  }
}

// The debug switches are applied first, and the text returned by Debug is collected in the error
// message. Debug_Log defaults to the expert mode.
void TSessionItem::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  const TSettingsRuleLog log = [this](const std::string& text) { LogReplaced(text); };
  const bool debugLog = settings.GetValue(prefix + "Debug_Log", FEnv.ExpertMode);
  const bool lowLevel = settings.GetValue(prefix + "Debug_LowLevel", true);
  const bool report = settings.GetValue(prefix + "Debug_Report", true);
  AppendErrorMessage(Debug(debugLog));
  DebugFlags(report, lowLevel);
  const std::string openString = settings.GetValue(prefix + "OpenString", std::string());
  // Rule-checked reads happen outside FLock because their log callback ends in Log, which takes
  // FLock.
  const int connectionType = ReadCheckedInt(settings, prefix, kRuleConnectionType, ctUnknown, log);
  const int color =
      ReadCheckedInt(settings, prefix, kRuleColor, static_cast<int>(kDefaultColor), log);
  const std::string friendly = settings.GetValue(prefix + "FriendlyName", std::string());
  {
    const std::lock_guard<std::mutex> guard(FLock);
    FOpenString = openString;
    FFriendlyName = friendly;
    // The tables are read under FLock, together with the strings, so readers see one consistent
    // set.
    FChannelData.ReadSettingsSession(settings, prefix);
    FVirtualChannelData.ReadSettingsSession(settings, prefix + "V_");
    FVirtualDescription = settings.GetValue(prefix + "V_Description", std::string());
  }
  FConnectionType.store(connectionType);
  FColor.store(static_cast<TColor>(color));
  UpdateIcon();
  // The virtual factors and scale factors go into the data store, so they are loaded only when a
  // store is attached.
  if (FDataManagement) {
    ReadVirtualFactors(settings, prefix + "V_", *FDataManagement);
    const TScaleFactors scale = ReadScaleFactors(settings, prefix, log);
    FDataManagement->SetScaleFactor(hsShort, scale.Short);
    FDataManagement->SetScaleFactor(hsLong, scale.Long);
  }
  FIntervalMs.store(ReadCheckedInt(settings, prefix, kRuleInterval, kDefaultIntervalMs, log));
}

// SessionType is written so that CreateForSlot can later rebuild a session of the same kind.
void TSessionItem::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  settings.SetValue(prefix + "SessionType", FSessionType);
  settings.SetValue(prefix + "Debug_Log", DebugLog());
  settings.SetValue(prefix + "Debug_Report", DebugReport());
  settings.SetValue(prefix + "Debug_LowLevel", DebugLowLevel());
  const TQV_ChannelData real = ChannelData();
  const TQV_ChannelData virtualTable = VirtualChannelData();
  settings.SetValue(prefix + "OpenString", OpenString());
  settings.SetValue(prefix + "ConnectionType", ConnectionType());
  settings.SetValue(prefix + "Color", static_cast<int>(Color()));
  settings.SetValue(prefix + "FriendlyName", FriendlyName());
  real.SaveSettingsSession(settings, prefix);
  settings.SetValue(prefix + "V_Description", VirtualDescription());
  // Without virtual channels all keys under the "V_" prefix are removed; otherwise the table and
  // factors are written.
  if (VirtualChannelCount() == 0) {
    settings.RemoveKeys(prefix + "V_");
  } else {
    virtualTable.SaveSettingsSession(settings, prefix + "V_");
    SaveVirtualFactors(settings, prefix + "V_", *FDataManagement);
  }
  // Stored as "short;long", for example "1;10".
  settings.SetValue(prefix + "HorizontalScale", std::to_string(HorizontalScaleFactor(hsShort)) +
                                                    ";" +
                                                    std::to_string(HorizontalScaleFactor(hsLong)));
  settings.SetValue(prefix + "Interval", FIntervalMs.load());
}

// ----- TSessionList -----

TSessionList::TSessionList(TSessionFactory factory) : FFactory(std::move(factory)) {}

// An index out of range and an empty slot both give null.
std::shared_ptr<TSessionItem> TSessionList::Session(int index) const {
  const std::lock_guard<std::mutex> guard(FLock);
  if (index < 0 || static_cast<std::size_t>(index) >= FSlots.size()) return nullptr;
  return FSlots[static_cast<std::size_t>(index)];
}

std::shared_ptr<TSessionItem> TSessionList::CounterSession(int index) const {
  auto session = Session(index);
  return session && session->SessionType() == stCounter ? session : nullptr;
}

std::shared_ptr<TSessionItem> TSessionList::SensorSession(int index) const {
  auto session = Session(index);
  // Every session type above stCounter counts as a sensor.
  return session && session->SessionType() > stCounter ? session : nullptr;
}

// Returns the first copy whose index matches, or null when there is none.
std::shared_ptr<TSessionItem> TSessionList::Copy(int index) const {
  const std::lock_guard<std::mutex> guard(FLock);
  for (const auto& copy : FCopies) {
    if (copy->Index() == index) return copy;
  }
  return nullptr;
}

// Returns the vector by value so callers can iterate over it without the lock.
std::vector<std::shared_ptr<TSessionItem>> TSessionList::CopiesSnapshot() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FCopies;
}

std::vector<std::shared_ptr<TSessionItem>> TSessionList::Snapshot() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FSlots;
}

int TSessionList::Count() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FSlots.size());
}

// Letter 'B' with friendly name "Lab" gives "Source B: Lab" with the letter and "Source Lab"
// without it. An empty friendly name gives "Source B" either way.
std::string TSessionList::DisplayName(int index, bool withLetter) const {
  const auto session = Session(index);
  if (!session) return {};
  const std::string letter(1, session->Letter());
  const std::string friendly = session->FriendlyName();
  if (withLetter) return "Source " + letter + (friendly.empty() ? "" : ": " + friendly);
  return "Source " + (friendly.empty() ? letter : friendly);
}

// Returns the lowest empty slot, then the next position to append if below kMaxSessions, otherwise
// -1.
int TSessionList::FreeSlot() const {
  const std::lock_guard<std::mutex> guard(FLock);
  for (std::size_t i = 0; i < FSlots.size(); ++i) {
    if (!FSlots[i]) return static_cast<int>(i);
  }
  return FSlots.size() < kMaxSessions ? static_cast<int>(FSlots.size()) : -1;
}

// Grows the vector with null slots, so Put(3) on a size-1 list leaves slots 1 and 2 empty.
bool TSessionList::Put(int index, std::shared_ptr<TSessionItem> session) {
  if (index < 0 || index >= kMaxSessions) return false;
  const std::lock_guard<std::mutex> guard(FLock);
  if (static_cast<std::size_t>(index) >= FSlots.size()) {
    FSlots.resize(static_cast<std::size_t>(index) + 1);
  }
  FSlots[static_cast<std::size_t>(index)] = std::move(session);
  return true;
}

// The slot is set to null but the vector keeps its size, so other sessions keep their indices.
std::shared_ptr<TSessionItem> TSessionList::Remove(int index) {
  const std::lock_guard<std::mutex> guard(FLock);
  if (index < 0 || static_cast<std::size_t>(index) >= FSlots.size()) return nullptr;
  return std::exchange(FSlots[static_cast<std::size_t>(index)], nullptr);
}

void TSessionList::AddCopy(std::shared_ptr<TSessionItem> copy) {
  const std::lock_guard<std::mutex> guard(FLock);
  FCopies.push_back(std::move(copy));
}

void TSessionList::RemoveCopy(const std::shared_ptr<TSessionItem>& copy) {
  const std::lock_guard<std::mutex> guard(FLock);
  // Removes every entry equal to this pointer.
  std::erase(FCopies, copy);
}

// Cycles through the four colors by index, so index 5 gets the second one.
TColor TSessionList::ProposedColor(int index) {
  static constexpr std::array<TColor, 4> kColors = {0x00FFFF00, 0x00FF00FF, 0x00808000, 0x00000080};
  return kColors[static_cast<std::size_t>(index % 4)];
}

std::shared_ptr<TSessionItem> TSessionList::CreateForSlot(
    TAppSettings& settings, int index, int mainLogId, const std::function<bool(int)>& sourceLogOn,
    const std::string& debugRoot, ISessionHost* host) {
  // The type is taken from the stored SessionType and defaults to a counter. The main log id is
  // used only when sourceLogOn approves this index; otherwise it is -1.
  const std::string prefix = Prefix(index);
  const int type = settings.GetValue(prefix + "SessionType", static_cast<int>(stCounter));
  const int logId = sourceLogOn && sourceLogOn(index) ? mainLogId : -1;
  auto session = FFactory ? FFactory(type, logId, index) : nullptr;
  if (!session) return nullptr;
  // The debug path is set before ReadSettings, because ReadSettings calls Debug with the stored
  // switch. Any path error is put in front of the settings errors in the host message.
  const std::string pathError = session->SetDebugPath(debugRoot);
  session->ReadSettings(settings, prefix);
  std::string error = session->ErrorMessage();
  if (!pathError.empty()) error = error.empty() ? pathError : pathError + "; " + error;
  if (!error.empty() && host) host->OnMsg(index, 61, 0, error, TMsgType::mtError, false);
  return session;
}

std::shared_ptr<TSessionItem> TSessionList::NewSession(TAppSettings& settings, int mainLogId,
                                                       const std::function<bool(int)>& sourceLogOn,
                                                       const std::string& debugRoot,
                                                       ISessionHost* host,
                                                       IConnectionDialog& dialog,
                                                       std::string& error) {
  // The slot is taken from FreeSlot but filled only by Put further down, so a cancelled dialog
  // leaves it empty.
  const int index = FreeSlot();
  if (index < 0) {
    error = std::string(kNoFreeSlotText);
    return nullptr;
  }
  auto session = CreateForSlot(settings, index, mainLogId, sourceLogOn, debugRoot, host);
  // A stored open string opens the session directly, without the dialog.
  if (session && !session->OpenString().empty()) {
    Put(index, session);
    return session;
  }
  TConnectionChoice choice;
  choice.SessionType =
      session ? session->SessionType() : settings.GetValue(Prefix(index) + "SessionType", 0);
  if (session) {
    choice.OpenString = session->OpenString();
    choice.ConnectionType = session->ConnectionType();
    choice.Color = session->Color();
    choice.FriendlyName = session->FriendlyName();
  }
  // A session still using the default color is offered the proposed color for its index.
  if (choice.Color == TSessionItem::kDefaultColor) choice.Color = ProposedColor(index);
  const int storedType = choice.SessionType;
  if (!dialog.Execute(choice)) return nullptr;
  // If creation failed or another type was chosen, the slot's keys are wiped, the new type is
  // stored, and the session is rebuilt from those otherwise empty settings.
  if (!session || choice.SessionType != storedType) {
    session.reset();
    settings.RemoveKeys(Prefix(index));
    settings.SetValue(Prefix(index) + "SessionType", choice.SessionType);
    session = CreateForSlot(settings, index, mainLogId, sourceLogOn, debugRoot, host);
    if (!session) return nullptr;
  }
  Put(index, session);
  session->TakeConnectionChoice(choice);
  // An empty open string after the dialog is reported with the port description, but the session
  // stays in its slot and is returned.
  if (choice.OpenString.empty() && host) {
    host->OnMsg(index, 86, 0, choice.PortDescription, TMsgType::mtError, false);
  }
  return session;
}

}  // namespace zyn
