#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/NumberFormat.h"

namespace zyn {

// A key=value settings file: an ordered list of lines with typed getters and setters. Keys are
// looked up without regard to letter case; the first of two equal keys wins; a key read for the
// first time is appended with its default so that a saved file lists every key consulted.
class TAppSettings {
 public:
  TAppSettings();
  virtual ~TAppSettings();
  TAppSettings(const TAppSettings&) = delete;
  TAppSettings& operator=(const TAppSettings&) = delete;

  bool GetValue(std::string_view name, bool defaultValue);
  char GetValue(std::string_view name, char defaultValue);
  double GetValue(std::string_view name, double defaultValue);
  int GetValue(std::string_view name, int defaultValue);
  std::string GetValue(std::string_view name, const std::string& defaultValue);
  std::string GetValue(std::string_view name, const char* defaultValue);
  std::uint32_t GetUValue(std::string_view name, std::uint32_t defaultValue);
  std::int64_t GetInt64Value(std::string_view name, std::int64_t defaultValue);
  bool IsEnabled(std::string_view name, bool defaultValue) { return GetValue(name, defaultValue); }

  void SetValue(std::string_view name, bool value);
  void SetValue(std::string_view name, double value);
  void SetValue(std::string_view name, int value);
  void SetValue(std::string_view name, const std::string& value);
  void SetValue(std::string_view name, const char* value);
  void SetUValue(std::string_view name, std::uint32_t value);
  void SetInt64Value(std::string_view name, std::int64_t value);

  // Prefix matching here respects letter case.
  void RemoveKeys(std::string_view prefix);
  // Forgets every line (nothing is saved).
  void Clear();
  bool TestKeys(std::string_view prefix) const;
  // The stored text of `name` without appending a default; nothing when the key is missing.
  std::optional<std::string> FindValue(std::string_view name) const;
  // Reads a stored double as the Double GetValue does, its decimal mark first adapted to this
  // store's separator; nothing when the text is no number.
  std::optional<double> ParseStoredDouble(std::string_view text) const;

  void LoadFromFile(const std::string& fileName);
  // False when nothing was written; LastSaveError() then says why.
  bool SaveSettings();
  bool SaveSettings(const std::string& fileName);

  // Re-reads "INI_Version" (0 when missing) into the field; the setter only ever raises it.
  int VersionFormat();
  void SetVersionFormat(int version);

  bool AutoSaveSettings = false;
  const std::string& Filename() const { return FFilename; }
  bool ValuesLoaded() const { return FValuesLoaded; }
  // errno of a failed load, 0 otherwise.
  std::uint32_t LoadError() const { return FLoadError; }
  const std::string& LastSaveError() const { return FLastSaveError; }
  const std::vector<std::string>& Lines() const { return FLines; }
  // Separator used to write this store's doubles; reading accepts "." and ",".
  TFormatSettings FormatSettings;
  // Log that receives this store's failures (-1: none).
  int LogId = -1;

 private:
  std::ptrdiff_t IndexOfName(std::string_view name) const;
  std::optional<std::string_view> StoredValue(std::string_view name) const;
  void AppendLine(std::string_view name, std::string_view value);
  // Replaces, appends or (empty text) removes the key; true when the list changed.
  bool StoreText(std::string_view name, std::string text);
  void SetText(std::string_view name, std::string text);
  bool FailSave(std::string error);

  std::vector<std::string> FLines;
  std::string FFilename;
  std::string FLastSaveError;
  bool FValuesLoaded = false;
  bool FLoadFailed = false;
  std::uint32_t FLoadError = 0;
  int FVersionFormat = 0;
};

}  // namespace zyn
