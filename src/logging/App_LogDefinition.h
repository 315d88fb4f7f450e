#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/App_Settings.h"

namespace zyn {

// Which report-string buffer of a session a source part reads.
enum class TSamplerStringClass : int {
  sscStandard = 0,
  sscAvgShort = 1,
  sscAvgLong = 2,
  sscVirtual = 3,
  sscSpecial = 4,
};

inline constexpr int kSamplerStringClassCount = 5;

std::string_view SamplerStringClassText(TSamplerStringClass value);

// Four rows of 24 switches: 1 channels, 2 legacy linear-combination marks, 3 FDI cards, 4 unused.
class TLogEnabledArray {
 public:
  static constexpr int kRows = 4;
  static constexpr int kEntries = 24;
  static constexpr int kChannelRow = 1;
  static constexpr int kLinCombRow = 2;
  static constexpr int kFDIRow = 3;

  // Row 1..4, entry 1..24; false outside.
  bool Get(int row, int entry) const;
  void Set(int row, int entry, bool value);
  bool AnyInRow(int row) const;
  void ClearRow(int row);

 private:
  static bool Valid(int row, int entry);
  std::array<std::array<bool, kEntries>, kRows> FRows{};
};

// One source part of a log configuration.
class TSimpleLogDefinition {
 public:
  TSimpleLogDefinition() = default;
  TSimpleLogDefinition(int aSource, std::uint32_t aTypes, bool aCopy,
                       TSamplerStringClass aStringClass, const TLogEnabledArray& enabled);

  std::string ToString() const;
  void UpdateSessionIndex(int oldIndex, int newIndex);
  // False outside 0..31.
  bool GetHasLogType(int aType) const;
  // Sets the bit of 0..31 when Value is true; it never clears one.
  void SetHasLogType(int aType, bool Value);
  // 24 characters "1"/"0" for rows 1..4, empty otherwise.
  std::string GetLogEnabledString(int tIndex) const;
  // Entry i is switched on only when character i exists and is "1".
  void SetLogEnabledString(int tIndex, std::string_view Value);
  bool Refers(int sIndex, bool sCopy) const { return FSource == sIndex && FSourceCopy == sCopy; }

  // `logId` receives what was wrong in the stored part.
  void ReadSetting(TAppSettings& settings, const std::string& prefix, int logId);
  void SaveSettings(TAppSettings& settings, const std::string& prefix) const;
  // True when the store holds any key of the part below `prefix`.
  static bool IsStored(const TAppSettings& settings, const std::string& prefix);

  int FSource = 0;
  bool FSourceCopy = false;
  std::uint32_t FTypes = 0;
  TSamplerStringClass FStringClass = TSamplerStringClass::sscStandard;
  TLogEnabledArray FEnabled;
  // Main report interval / this part's interval; computed by the engine, not stored.
  double FReportFactor = 1.0;
};

// One log configuration: its parts (the first is the main part) and its file options.
class TLogDefinition {
 public:
  TLogDefinition() = default;
  explicit TLogDefinition(TSimpleLogDefinition mainDefinition);

  // The index of the new part.
  int AddDefinition(TSimpleLogDefinition aDef);
  void RemoveDefinition(int index);
  // Nothing outside the list.
  TSimpleLogDefinition* GetDefinition(int index);
  const TSimpleLogDefinition* GetDefinition(int index) const;
  int Count() const { return static_cast<int>(FDefinitionList.size()); }

  // aTypes: one log type or -1 (any); cType: a row 1..4 of which some entry must be on, or
  // any other number for no such condition.
  bool HasDefinition(int sIndex, bool sCopy, int aTypes, int cType) const;
  bool HasDefinitionMask(int sIndex, bool sCopy, std::uint32_t aMask) const;
  bool HasStringClass(int sIndex, bool sCopy, TSamplerStringClass aStringClass) const;
  bool HasPartOf(int sIndex, bool sCopy) const;
  void UpdateSessionIndex(int oldIndex, int newIndex);
  // Old linear combinations of session sIndex became virtual channels virtLC1 and virtLC2:
  // the marks of row 2 become virtual frequency columns. True when anything changed.
  bool TransformLinComb(int sIndex, int virtLC1, int virtLC2);

  void ReadSetting(TAppSettings& settings, const std::string& prefix, int logId);
  void SaveSettings(TAppSettings& settings, const std::string& prefix) const;
  static bool IsStored(const TAppSettings& settings, const std::string& prefix);

  std::vector<TSimpleLogDefinition> FDefinitionList;
  // Folder and file name as configured; date and running number are added per file.
  std::string FFileName;
  bool FPrependDate = false;
  bool FAddHeader = true;
  bool FEnabled = true;
  // Size limit in bytes, 0 = unlimited.
  std::int64_t FFileSize = 0;
  bool FDifferentDevices = false;
  // The "Sync Time" column instead of the one-character sync column.
  bool FOption = false;
};

}  // namespace zyn
