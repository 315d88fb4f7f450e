/*
 * Keeps log configurations and moves them to and from flat settings keys. A TLogDefinition holds
 * file options and a list of TSimpleLogDefinition parts, where index 0 is the main part. Each part
 * names a source session (index plus copy flag), a 32-bit type mask, a string class and a 4×24
 * switch grid. Parts are stored under the configuration prefix plus "Simple<n>_", with n counted
 * from 1. The queries scan the parts through Refers. Reading accepts damaged stores: it replaces
 * bad values with defaults and reports each one to logId.
 */
#include "logging/App_LogDefinition.h"

#include <algorithm>
#include <array>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"

namespace zyn {

namespace {

// Indexed by the enum's int value, so the order must follow TSamplerStringClass 0..4;
// SamplerStringClassText returns an empty view for anything outside.
constexpr std::array<std::string_view, kSamplerStringClassCount> kStringClassTexts = {
    "Standard", "AvgShort", "AvgLong", "Virtual", "Special"};

// Stored numbers beyond these are damage, not configurations.
constexpr int kMaxStoredParts = 256;
// The first store version that keeps a part's types as a mask.
constexpr int kMaskVersion = 4;
// Highest bit index of the 32-bit FTypes mask; GetHasLogType and SetHasLogType ignore types above
// it or below 0.
constexpr int kMaxTypeBit = 31;

// Every key a part can have under its prefix, the older single "LogType" included; any one of them
// present makes IsStored report the part as stored.
constexpr std::array<std::string_view, 9> kPartKeys = {"SessionIndex", "SourceCopy", "StringClass",
                                                       "LogTypes",     "LogType",    "Enabled1",
                                                       "Enabled2",     "Enabled3",   "Enabled4"};
// Configuration-level keys; TLogDefinition::IsStored checks these before it falls back to the
// first part's keys.
constexpr std::array<std::string_view, 8> kDefinitionKeys = {
    "AddHeader", "Enabled",     "FileName", "DifferentDevices",
    "FileSize",  "PrependDate", "Option",   "Count"};

// Plain concatenation, e.g. prefix "Log_1_Simple2_" with "LogTypes" gives
// "Log_1_Simple2_LogTypes".
std::string Key(const std::string& prefix, std::string_view name) {
  std::string key = prefix;
  key += name;
  return key;
}

// Rows are numbered 1..4 as in TLogEnabledArray, so row 3 is stored as "<prefix>Enabled3".
std::string RowKey(const std::string& prefix, int row) {
  return prefix + "Enabled" + std::to_string(row);
}

// Numbers start at 1, so the main part (list index 0) is stored as "<prefix>Simple1_".
std::string PartPrefix(const std::string& prefix, int number) {
  return prefix + "Simple" + std::to_string(number) + "_";
}

// Used when a stored count can't be trusted; it makes one FindValue per name and stops at the
// first hit.
template <std::size_t N>
bool AnyKeyStored(const TAppSettings& settings, const std::string& prefix,
                  const std::array<std::string_view, N>& names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
    return settings.FindValue(Key(prefix, name)).has_value();
  });
}

// Builds no text when the logger is inactive, so reading a clean store does no formatting.
void LogReadError(int logId, const std::string& prefix, std::string_view what) {
  if (!LoggerActive(logId)) return;
  std::string text = "TLogDefinition.ReadSetting ";
  text += prefix;
  text += ": ";
  text += what;
  LoggerError(logId, text);
}

// Out-of-range values such as 7 or -1 are logged and read as Standard, so no invalid enum value is
// ever produced.
TSamplerStringClass StringClassFromStored(int value, int logId, const std::string& prefix) {
  if (value >= 0 && value < kSamplerStringClassCount)
    return static_cast<TSamplerStringClass>(value);
  LogReadError(logId, prefix, "unknown StringClass=" + std::to_string(value) + " -> Standard");
  return TSamplerStringClass::sscStandard;
}

}  // namespace

// The cast to size_t turns a negative underlying value into a huge index, which also yields the
// empty view.
std::string_view SamplerStringClassText(TSamplerStringClass value) {
  const auto index = static_cast<std::size_t>(value);
  return index < kStringClassTexts.size() ? kStringClassTexts[index] : std::string_view();
}

// The interface is 1-based and the storage 0-based, hence the -1 in Get, Set, AnyInRow and
// ClearRow.
bool TLogEnabledArray::Valid(int row, int entry) {
  return row >= 1 && row <= kRows && entry >= 1 && entry <= kEntries;
}

// Positions outside the grid read as false instead of failing.
bool TLogEnabledArray::Get(int row, int entry) const {
  return Valid(row, entry) &&
         FRows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(entry - 1)];
}

// Writes outside the grid are dropped without notice.
void TLogEnabledArray::Set(int row, int entry, bool value) {
  if (!Valid(row, entry)) return;
  FRows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(entry - 1)] = value;
}

bool TLogEnabledArray::AnyInRow(int row) const {
  if (row < 1 || row > kRows) return false;
  const auto& entries = FRows[static_cast<std::size_t>(row - 1)];
  return std::find(entries.begin(), entries.end(), true) != entries.end();
}

void TLogEnabledArray::ClearRow(int row) {
  if (row < 1 || row > kRows) return;
  FRows[static_cast<std::size_t>(row - 1)].fill(false);
}

TSimpleLogDefinition::TSimpleLogDefinition(int aSource, std::uint32_t aTypes, bool aCopy,
                                           TSamplerStringClass aStringClass,
                                           const TLogEnabledArray& enabled)
    : FSource(aSource),
      FSourceCopy(aCopy),
      FTypes(aTypes),
      FStringClass(aStringClass),
      FEnabled(enabled) {}

// One-line debug text: the type mask as 8 hex digits, then each row as its 24-character switch
// string from GetLogEnabledString.
std::string TSimpleLogDefinition::ToString() const {
  std::string text = "Session=" + std::to_string(FSource) + "/";
  text += BoolText(FSourceCopy);
  text += " StringClass=";
  text += SamplerStringClassText(FStringClass);
  text += " Types=";
  AppendHex(text, FTypes, 8);
  text += " ReportFactor=";
  AppendGeneral(text, FReportFactor);
  for (int row = 1; row <= TLogEnabledArray::kRows; ++row) {
    text += " Enabled[" + std::to_string(row) + "]=";
    text += GetLogEnabledString(row);
  }
  return text;
}

// Only the session index is moved; the copy flag is kept.
void TSimpleLogDefinition::UpdateSessionIndex(int oldIndex, int newIndex) {
  if (FSource == oldIndex) FSource = newIndex;
}

bool TSimpleLogDefinition::GetHasLogType(int aType) const {
  // The shift binds tighter than &, so this tests bit aType; e.g. FTypes 0x800 with aType 11 gives
  // true.
  return aType >= 0 && aType <= kMaxTypeBit && (FTypes >> aType & 1U) != 0;
}

void TSimpleLogDefinition::SetHasLogType(int aType, bool Value) {
  // A false Value does nothing, so bits can only be added here; clearing one means writing FTypes
  // directly.
  if (Value && aType >= 0 && aType <= kMaxTypeBit) FTypes |= 1U << aType;
}

// E.g. entries 1 and 3 on give "101" followed by twenty-one "0".
std::string TSimpleLogDefinition::GetLogEnabledString(int tIndex) const {
  if (tIndex < 1 || tIndex > TLogEnabledArray::kRows) return {};
  std::string text(TLogEnabledArray::kEntries, '0');
  for (int entry = 1; entry <= TLogEnabledArray::kEntries; ++entry) {
    if (FEnabled.Get(tIndex, entry)) text[static_cast<std::size_t>(entry - 1)] = '1';
  }
  return text;
}

void TSimpleLogDefinition::SetLogEnabledString(int tIndex, std::string_view Value) {
  // A shorter string switches the remaining entries off, extra characters are ignored, and any
  // character but '1' counts as off; with an invalid tIndex every Set is dropped.
  for (int entry = 1; entry <= TLogEnabledArray::kEntries; ++entry) {
    const auto at = static_cast<std::size_t>(entry - 1);
    FEnabled.Set(tIndex, entry, at < Value.size() && Value[at] == '1');
  }
}

bool TSimpleLogDefinition::IsStored(const TAppSettings& settings, const std::string& prefix) {
  return AnyKeyStored(settings, prefix, kPartKeys);
}

void TSimpleLogDefinition::ReadSetting(TAppSettings& settings, const std::string& prefix,
                                       int logId) {
  // Every field is overwritten, the whole switch grid included; a missing key takes the default
  // given here.
  FSource = settings.GetValue(Key(prefix, "SessionIndex"), 0);
  FSourceCopy = settings.GetValue(Key(prefix, "SourceCopy"), false);
  FStringClass =
      StringClassFromStored(settings.GetValue(Key(prefix, "StringClass"), 0), logId, prefix);
  // Stores older than the mask version keep one type number; it becomes a one-bit mask, e.g.
  // LogType 11 gives 0x800, and the & 31 keeps the shift in range, so 35 gives bit 3.
  if (settings.VersionFormat() < kMaskVersion) {
    const int type = settings.GetValue(Key(prefix, "LogType"), 0);
    FTypes = 1U << (static_cast<unsigned>(type) & 31U);
  } else {
    FTypes = settings.GetUValue(Key(prefix, "LogTypes"), 0);
  }
  for (int row = 1; row <= TLogEnabledArray::kRows; ++row) {
    // A missing row key reads as empty and clears that row.
    SetLogEnabledString(row, settings.GetValue(RowKey(prefix, row), std::string()));
  }
}

void TSimpleLogDefinition::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
  // Saving always writes the mask form and marks the store with the mask version, so the next read
  // takes the LogTypes branch; "LogType" is not written.
  settings.SetVersionFormat(kMaskVersion);
  settings.SetValue(Key(prefix, "SessionIndex"), FSource);
  settings.SetValue(Key(prefix, "SourceCopy"), FSourceCopy);
  settings.SetValue(Key(prefix, "StringClass"), static_cast<int>(FStringClass));
  settings.SetUValue(Key(prefix, "LogTypes"), FTypes);
  for (int row = 1; row <= TLogEnabledArray::kRows; ++row) {
    settings.SetValue(RowKey(prefix, row), GetLogEnabledString(row));
  }
}

TLogDefinition::TLogDefinition(TSimpleLogDefinition mainDefinition) {
  // The given part becomes index 0, the main part.
  FDefinitionList.push_back(std::move(mainDefinition));
}

int TLogDefinition::AddDefinition(TSimpleLogDefinition aDef) {
  FDefinitionList.push_back(std::move(aDef));
  // The new part goes to the end, so it takes index 0 only when the list was empty.
  return Count() - 1;
}

void TLogDefinition::RemoveDefinition(int index) {
  if (index < 0 || index >= Count()) return;
  // Later parts move down one index; removing index 0 makes the next part the main one.
  FDefinitionList.erase(FDefinitionList.begin() + index);
}

TSimpleLogDefinition* TLogDefinition::GetDefinition(int index) {
  // The pointer points into the vector and becomes invalid once AddDefinition or RemoveDefinition
  // changes it.
  return index < 0 || index >= Count() ? nullptr
                                       : &FDefinitionList[static_cast<std::size_t>(index)];
}

const TSimpleLogDefinition* TLogDefinition::GetDefinition(int index) const {
  return index < 0 || index >= Count() ? nullptr
                                       : &FDefinitionList[static_cast<std::size_t>(index)];
}

bool TLogDefinition::HasDefinition(int sIndex, bool sCopy, int aTypes, int cType) const {
  // E.g. HasDefinition(2, false, -1, 3) is true if some part of session 2 (not the copy) has any
  // entry of row 3 on, whatever its types.
  const bool anyRow = cType < 1 || cType > TLogEnabledArray::kRows;
  return std::any_of(
      FDefinitionList.begin(), FDefinitionList.end(), [&](const TSimpleLogDefinition& part) {
        return part.Refers(sIndex, sCopy) && (aTypes == -1 || part.GetHasLogType(aTypes)) &&
               (anyRow || part.FEnabled.AnyInRow(cType));
      });
}

bool TLogDefinition::HasDefinitionMask(int sIndex, bool sCopy, std::uint32_t aMask) const {
  return std::any_of(FDefinitionList.begin(), FDefinitionList.end(),
                     [&](const TSimpleLogDefinition& part) {
                       // True when a part of the session shares at least one type bit with aMask;
                       // a mask of 0 always gives false.
                       return part.Refers(sIndex, sCopy) && (part.FTypes & aMask) != 0;
                     });
}

bool TLogDefinition::HasStringClass(int sIndex, bool sCopy,
                                    TSamplerStringClass aStringClass) const {
  return std::any_of(FDefinitionList.begin(), FDefinitionList.end(),
                     [&](const TSimpleLogDefinition& part) {
                       return part.Refers(sIndex, sCopy) && part.FStringClass == aStringClass;
                     });
}

bool TLogDefinition::HasPartOf(int sIndex, bool sCopy) const {
  return std::any_of(FDefinitionList.begin(), FDefinitionList.end(),
                     [&](const TSimpleLogDefinition& part) { return part.Refers(sIndex, sCopy); });
}

void TLogDefinition::UpdateSessionIndex(int oldIndex, int newIndex) {
  for (auto& part : FDefinitionList) part.UpdateSessionIndex(oldIndex, newIndex);
}

// First pass: on standard parts of the session itself (copy flag false), entries 1 and 2 of row 2
// are collected and the whole row is cleared. Second pass: a virtual part of that session is found
// or created, and entry 1 maps to channel virtLC1, entry 2 to virtLC2. E.g. only entry 1 marked
// gives the channel-row entry virtLC1 on in the virtual part.
bool TLogDefinition::TransformLinComb(int sIndex, int virtLC1, int virtLC2) {
  constexpr int kRow = TLogEnabledArray::kLinCombRow;
  bool logsFirst = false;
  bool logsSecond = false;
  for (auto& part : FDefinitionList) {
    if (!part.Refers(sIndex, false) || part.FStringClass != TSamplerStringClass::sscStandard) {
      continue;
    }
    logsFirst = logsFirst || part.FEnabled.Get(kRow, 1);
    logsSecond = logsSecond || part.FEnabled.Get(kRow, 2);
    part.FEnabled.ClearRow(kRow);
  }
  // When neither entry was on, no virtual part is looked up or created.
  if (!logsFirst && !logsSecond) return false;
  auto virtualPart =
      std::find_if(FDefinitionList.begin(), FDefinitionList.end(), [&](const auto& part) {
        return part.Refers(sIndex, false) && part.FStringClass == TSamplerStringClass::sscVirtual;
      });
  if (virtualPart == FDefinitionList.end()) {
    // A created virtual part starts with no types and an empty grid; the iterator is taken again
    // after emplace_back because the push can reallocate the vector.
    FDefinitionList.emplace_back(sIndex, 0, false, TSamplerStringClass::sscVirtual,
                                 TLogEnabledArray());
    virtualPart = FDefinitionList.end() - 1;
  }
  // Bit 11 is added whether the virtual part was found or created.
  virtualPart->SetHasLogType(11, true);
  // Each old combination that was logged goes on as the virtual channel made from it.
  if (logsFirst) virtualPart->FEnabled.Set(TLogEnabledArray::kChannelRow, virtLC1, true);
  if (logsSecond) virtualPart->FEnabled.Set(TLogEnabledArray::kChannelRow, virtLC2, true);
  return true;
}

bool TLogDefinition::IsStored(const TAppSettings& settings, const std::string& prefix) {
  // A configuration key or any key of its first part counts as stored.
  return AnyKeyStored(settings, prefix, kDefinitionKeys) ||
         TSimpleLogDefinition::IsStored(settings, PartPrefix(prefix, 1));
}

void TLogDefinition::ReadSetting(TAppSettings& settings, const std::string& prefix, int logId) {
  // Each missing key takes the default given here; the part list is rebuilt from scratch below.
  FAddHeader = settings.GetValue(Key(prefix, "AddHeader"), true);
  FEnabled = settings.GetValue(Key(prefix, "Enabled"), true);
  FFileName = settings.GetValue(Key(prefix, "FileName"), std::string());
  FDifferentDevices = settings.GetValue(Key(prefix, "DifferentDevices"), false);
  FFileSize = settings.GetInt64Value(Key(prefix, "FileSize"), 0);
  // A negative size is logged and becomes 0.
  if (FFileSize < 0) {
    LogReadError(logId, prefix, "negative FileSize -> 0");
    FFileSize = 0;
  }
  FPrependDate = settings.GetValue(Key(prefix, "PrependDate"), false);
  FOption = settings.GetValue(Key(prefix, "Option"), false);
  const int count = settings.GetValue(Key(prefix, "Count"), 0);
  // A Count outside 0..256 is treated as damage and not as a real number of parts.
  const bool countValid = count >= 0 && count <= kMaxStoredParts;
  if (!countValid) {
    LogReadError(logId, prefix, "invalid Count=" + std::to_string(count) + ", stored parts read");
  }
  FDefinitionList.clear();
  // With a damaged Count, numbers 1..256 are scanned and only stored ones are read, so gaps close
  // up; e.g. parts 1 and 3 stored give a list of two.
  const int last = countValid ? count : kMaxStoredParts;
  for (int number = 1; number <= last; ++number) {
    const std::string partPrefix = PartPrefix(prefix, number);
    if (!countValid && !TSimpleLogDefinition::IsStored(settings, partPrefix)) continue;
    TSimpleLogDefinition part;
    part.ReadSetting(settings, partPrefix, logId);
    FDefinitionList.push_back(part);
  }
}

void TLogDefinition::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
  // Mirrors ReadSetting, with parts numbered 1..Count() in list order. Keys of higher numbers left
  // from an earlier save are not touched here; TMultiSampler::SaveSettings removes every "Log_"
  // key before saving.
  settings.SetValue(Key(prefix, "AddHeader"), FAddHeader);
  settings.SetValue(Key(prefix, "Enabled"), FEnabled);
  settings.SetValue(Key(prefix, "FileName"), FFileName);
  settings.SetValue(Key(prefix, "DifferentDevices"), FDifferentDevices);
  // A negative size in memory is stored as 0.
  settings.SetInt64Value(Key(prefix, "FileSize"), std::max<std::int64_t>(FFileSize, 0));
  settings.SetValue(Key(prefix, "PrependDate"), FPrependDate);
  settings.SetValue(Key(prefix, "Option"), FOption);
  settings.SetValue(Key(prefix, "Count"), Count());
  for (int number = 1; number <= Count(); ++number) {
    FDefinitionList[static_cast<std::size_t>(number - 1)].SaveSettings(settings,
                                                                       PartPrefix(prefix, number));
  }
}

}  // namespace zyn
