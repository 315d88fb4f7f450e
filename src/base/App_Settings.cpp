/*
 * Keeps a settings file in memory as an ordered list of "name=value" lines, looked up by
 * case-insensitive name, and writes it back whole. Each typed GetValue appends its default when
 * the key is missing, so the next save writes every key that was read. SetValue changes go through
 * StoreText and save at once when AutoSaveSettings is set and something changed. LoadFromFile
 * reads the whole file, creates an empty one when it does not exist, and marks an existing but
 * unreadable file so that SaveSettings refuses to overwrite it. A save writes a temporary file,
 * flushes it and renames it over the original.
 */
#include "base/App_Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kVersionKey = "INI_Version";
// SplitLines also reads LF alone, so a file with LF endings is written back with CR LF after the
// next save.
constexpr std::string_view kLineEnd = "\r\n";

std::string SystemError(std::string_view what, const std::string& fileName, int error) {
  std::string text(what);
  text += ' ';
  text += fileName;
  text += ": ";
  text += SystemErrorText(error);
  return text;
}

// Lines without "=" carry no key.
std::optional<std::string_view> KeyOf(std::string_view line) {
  // The split is at the first "=", so a value may hold more; "A=b=c" has key "A" and value "b=c".
  const auto separator = line.find('=');
  if (separator == std::string_view::npos) return std::nullopt;
  return line.substr(0, separator);
}

// The file format has no escaping: a line break inside a value would start a forged key.
std::string WithoutLineBreaks(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string MakeLine(std::string_view name, std::string_view value) {
  std::string line(name);
  line += '=';
  line += value;
  return WithoutLineBreaks(std::move(line));
}

// Reads CR LF and LF alone; a final line break does not make an empty last line.
std::vector<std::string> SplitLines(std::string_view bytes) {
  // E.g. "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line, so blank lines
  // survive a load and save.
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

// Owns one POSIX descriptor and closes it when it leaves scope, so each early return below
// releases it; a negative value means none is held.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : FFd(fd) {}
  ~FileDescriptor() {
    if (FFd >= 0) close(FFd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return FFd; }
  // Closes now so that a failing close can be reported.
  int Close() {
    const int result = close(FFd);
    // Set to -1 whatever close returned, so the destructor never closes the descriptor a second
    // time.
    FFd = -1;
    return result;
  }

 private:
  int FFd;
};

// 0 or the errno of the failure.
int ReadWholeFile(const std::string& fileName, std::string& bytes) {
  FileDescriptor file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  // errno is taken right after the failing call, before any other call can change it.
  if (file.Get() < 0) return errno;
  struct stat status {};
  if (fstat(file.Get(), &status) != 0) return errno;
  // Because this is not ENOENT, LoadFromFile treats a directory as an unreadable file and blocks
  // saves.
  if (S_ISDIR(status.st_mode)) return EISDIR;
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(file.Get(), buffer, sizeof buffer);
    // Zero bytes means end of file; an empty file thus loads as no lines.
    if (count == 0) return 0;
    if (count < 0) {
      // A read interrupted by a signal is repeated, not reported.
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

int CreateEmptyFile(const std::string& fileName) {
  // Without O_TRUNC, a file that exists by now keeps its contents; a new one gets mode 0666 less
  // the process umask.
  FileDescriptor file(open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  return file.Get() < 0 ? errno : 0;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked; the loop moves past what went out and repeats until
    // all is written.
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

// Makes a finished rename survive a power failure; a failure here loses nothing already written.
void SyncFolderOf(const std::string& fileName) {
  const std::string parent = std::filesystem::path(fileName).parent_path().string();
  // A bare file name has an empty parent path, which stands for the working folder; "x.ini" syncs
  // ".".
  const std::string folder = parent.empty() ? std::string(".") : parent;
  FileDescriptor directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() >= 0) fsync(directory.Get());
}

// Writes name + ".tmp" and renames it over the original, so that a failure at any point leaves
// the original as it was. Returns the error text, empty on success.
std::string WriteFileAtomically(const std::string& fileName, std::string_view bytes) {
  // The temporary name sits in the same folder, so the rename stays within one file system;
  // O_TRUNC drops what an earlier failed save left.
  const std::string tempName = fileName + ".tmp";
  FileDescriptor file(open(tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.Get() < 0) return SystemError("cannot create", tempName, errno);
  std::string error;
  if (const int writeError = WriteAll(file.Get(), bytes); writeError != 0) {
    error = SystemError("cannot write", tempName, writeError);
  } else if (fsync(file.Get()) != 0) {
    error = SystemError("cannot flush", tempName, errno);
  }
  // Close runs even after a write error so the descriptor is freed; its own error is kept only
  // when nothing failed before, so the first cause is reported.
  if (file.Close() != 0 && error.empty()) error = SystemError("cannot close", tempName, errno);
  if (error.empty() && rename(tempName.c_str(), fileName.c_str()) != 0) {
    error = SystemError("cannot replace", fileName, errno);
  }
  if (!error.empty()) {
    // Removed on any failure, a failed rename included, so only the untouched original remains.
    unlink(tempName.c_str());
    return error;
  }
  SyncFolderOf(fileName);
  return error;
}

// The decimal mark of a stored double is taken to be "." when one stands after the first
// character, else "," under the same rule; a foreign mark is turned into the store's own.
std::string WithStoreDecimalMark(std::string_view text, char storeSeparator) {
  std::string adapted(text);
  char mark = 0;
  // The search starts at index 1 so a leading character is never taken as the mark; "." is checked
  // first. E.g. "3.5" read by a store with "," becomes "3,5" before parsing.
  if (text.find('.', 1) != std::string_view::npos) {
    mark = '.';
  } else if (text.find(',', 1) != std::string_view::npos) {
    mark = ',';
  }
  if (mark != 0 && mark != storeSeparator) {
    std::replace(adapted.begin(), adapted.end(), mark, storeSeparator);
  }
  return adapted;
}

std::optional<int> ParseInteger(std::string_view text) {
  // A parsed value outside the int range gives nullopt, so GetValue falls back to its default
  // instead of wrapping.
  const auto value = ParseInt(text);
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

// A negative Integer stored where a Cardinal is read keeps its bits, so "-1" is 4294967295.
std::optional<std::uint32_t> ParseCardinal(std::string_view text) {
  const auto value = ParseInt(text);
  // Accepts INT32_MIN through UINT32_MAX; the cast wraps negatives modulo 2^32, e.g. "-2" becomes
  // 4294967294.
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

const char* BooleanText(bool value) {
  return value ? "True" : "False";
}

std::string CharText(char value) {
  // A NUL char is stored as an empty value, which GetValue(char) reads back as the default.
  return value == '\0' ? std::string() : std::string(1, value);
}

}  // namespace

TAppSettings::TAppSettings() = default;
TAppSettings::~TAppSettings() = default;

std::ptrdiff_t TAppSettings::IndexOfName(std::string_view name) const {
  // A linear scan that returns the first match, so with duplicate keys only the earliest line is
  // read or changed; -1 when no line matches.
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const auto key = KeyOf(FLines[i]);
    if (key && EqualsNoCase(*key, name)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::optional<std::string_view> TAppSettings::StoredValue(std::string_view name) const {
  const auto index = IndexOfName(name);
  if (index < 0) return std::nullopt;
  const std::string& line = FLines[static_cast<std::size_t>(index)];
  // The line was found through KeyOf, so it holds "=" and the value is everything after the first
  // one.
  return std::string_view(line).substr(line.find('=') + 1);
}

std::optional<std::string> TAppSettings::FindValue(std::string_view name) const {
  const auto stored = StoredValue(name);
  if (!stored) return std::nullopt;
  return std::string(*stored);
}

void TAppSettings::AppendLine(std::string_view name, std::string_view value) {
  FLines.push_back(MakeLine(name, value));
}

bool TAppSettings::GetValue(std::string_view name, bool defaultValue) {
  const auto stored = StoredValue(name);
  if (!stored) {
    // A missing key is added with the default so a later save writes it; reading never saves by
    // itself.
    AppendLine(name, BooleanText(defaultValue));
    return defaultValue;
  }
  // Only the exact text "True" reads as true; "true" or "1" read as false.
  return *stored == "True";
}

char TAppSettings::GetValue(std::string_view name, char defaultValue) {
  const auto stored = StoredValue(name);
  if (!stored) {
    AppendLine(name, CharText(defaultValue));
    return defaultValue;
  }
  return stored->empty() ? defaultValue : stored->front();
}

double TAppSettings::GetValue(std::string_view name, double defaultValue) {
  const auto stored = StoredValue(name);
  if (!stored) {
    // The default is written with this store's separator, the mark WithStoreDecimalMark converts
    // to when it is read back.
    AppendLine(name, FormatShortest(defaultValue, FormatSettings.DecimalSeparator));
    return defaultValue;
  }
  // An empty stored value gives NaN, not the default.
  if (stored->empty()) return std::numeric_limits<double>::quiet_NaN();
  // A hand-edited line that is no number must not stop the program: the default serves and
  // the line stays as the user wrote it.
  return ParseStoredDouble(*stored).value_or(defaultValue);
}

std::optional<double> TAppSettings::ParseStoredDouble(std::string_view text) const {
  return ParseDouble(WithStoreDecimalMark(text, FormatSettings.DecimalSeparator));
}

int TAppSettings::GetValue(std::string_view name, int defaultValue) {
  const auto stored = StoredValue(name);
  if (!stored) {
    AppendLine(name, std::to_string(defaultValue));
    return defaultValue;
  }
  return ParseInteger(*stored).value_or(defaultValue);
}

std::string TAppSettings::GetValue(std::string_view name, const std::string& defaultValue) {
  const auto stored = StoredValue(name);
  if (!stored) {
    AppendLine(name, defaultValue);
    return defaultValue;
  }
  // The stored text is returned as it stands, spaces included.
  return std::string(*stored);
}

std::string TAppSettings::GetValue(std::string_view name, const char* defaultValue) {
  return GetValue(name, std::string(defaultValue));
}

std::uint32_t TAppSettings::GetUValue(std::string_view name, std::uint32_t defaultValue) {
  const auto stored = StoredValue(name);
  if (!stored) {
    AppendLine(name, std::to_string(defaultValue));
    return defaultValue;
  }
  return ParseCardinal(*stored).value_or(defaultValue);
}

std::int64_t TAppSettings::GetInt64Value(std::string_view name, std::int64_t defaultValue) {
  const auto stored = StoredValue(name);
  if (!stored) {
    AppendLine(name, std::to_string(defaultValue));
    return defaultValue;
  }
  return ParseInt(*stored).value_or(defaultValue);
}

bool TAppSettings::StoreText(std::string_view name, std::string text) {
  const auto index = IndexOfName(name);
  // An empty text deletes the key rather than storing "name="; the result tells whether anything
  // changed, which decides the auto-save.
  if (text.empty()) {
    if (index < 0) return false;
    // Every line of the key goes, so that a hidden duplicate does not come back.
    std::erase_if(FLines, [name](const std::string& line) {
      const auto key = KeyOf(line);
      return key && EqualsNoCase(*key, name);
    });
    return true;
  }
  if (index < 0) {
    AppendLine(name, text);
    return true;
  }
  std::string& line = FLines[static_cast<std::size_t>(index)];
  // An equal value returns false so SetText skips the save; only the first matching line is
  // compared and replaced.
  if (std::string_view(line).substr(line.find('=') + 1) == text) return false;
  // The line is rebuilt with the caller's spelling of the name, so a key stored in other case
  // takes the new case.
  line = MakeLine(name, text);
  return true;
}

void TAppSettings::SetText(std::string_view name, std::string text) {
  // Line breaks become spaces before StoreText compares, so a value that differed only by them
  // counts as unchanged.
  if (StoreText(name, WithoutLineBreaks(std::move(text))) && AutoSaveSettings) SaveSettings();
}

void TAppSettings::SetValue(std::string_view name, bool value) {
  SetText(name, BooleanText(value));
}

void TAppSettings::SetValue(std::string_view name, double value) {
  SetText(name, FormatShortest(value, FormatSettings.DecimalSeparator));
}

void TAppSettings::SetValue(std::string_view name, int value) {
  SetText(name, std::to_string(value));
}

void TAppSettings::SetValue(std::string_view name, const std::string& value) {
  SetText(name, value);
}

void TAppSettings::SetValue(std::string_view name, const char* value) {
  SetText(name, std::string(value));
}

void TAppSettings::SetUValue(std::string_view name, std::uint32_t value) {
  SetText(name, std::to_string(value));
}

void TAppSettings::SetInt64Value(std::string_view name, std::int64_t value) {
  SetText(name, std::to_string(value));
}

void TAppSettings::RemoveKeys(std::string_view prefix) {
  // The prefix match is case-sensitive, unlike name lookup: prefix "Sess" leaves "sess1" in place.
  const auto removed = std::erase_if(FLines, [prefix](const std::string& line) {
    const auto key = KeyOf(line);
    return key && key->starts_with(prefix);
  });
  if (removed > 0 && AutoSaveSettings) SaveSettings();
}

void TAppSettings::Clear() {
  // Clears memory only; nothing is saved.
  FLines.clear();
}

bool TAppSettings::TestKeys(std::string_view prefix) const {
  return std::any_of(FLines.begin(), FLines.end(), [prefix](const std::string& line) {
    const auto key = KeyOf(line);
    return key && key->starts_with(prefix);
  });
}

void TAppSettings::LoadFromFile(const std::string& fileName) {
  // All load state is reset first, so loading another file lifts an earlier failed state.
  FFilename = fileName;
  FLoadError = 0;
  FLoadFailed = false;
  std::string bytes;
  int error = ReadWholeFile(fileName, bytes);
  // A missing file, or a path element that is no folder, is not treated as unreadable: an empty
  // file is created, and if that fails its errno is reported while saves stay allowed.
  if (error == ENOENT || error == ENOTDIR) {
    error = CreateEmptyFile(fileName);
  } else if (error != 0) {
    // The file is there but unreadable: it holds the user's settings, so no save may replace it.
    FLoadFailed = true;
  }
  if (error != 0) {
    FLoadError = static_cast<std::uint32_t>(error);
    // FLines keeps whatever it held, since the return comes before SplitLines.
    FValuesLoaded = false;
    LoggerError(LogId, SystemError("Settings file cannot be loaded:", fileName, error));
    return;
  }
  FLines = SplitLines(bytes);
  // False for an empty file too, e.g. one just created.
  FValuesLoaded = !FLines.empty();
}

bool TAppSettings::FailSave(std::string error) {
  FLastSaveError = "Settings not saved: " + error;
  LoggerError(LogId, FLastSaveError);
  return false;
}

bool TAppSettings::SaveSettings() {
  if (FFilename.empty()) return FailSave("no file name");
  if (FLoadFailed) {
    return FailSave(SystemError("the file could not be loaded and is kept as it is:", FFilename,
                                static_cast<int>(FLoadError)));
  }
  // Written into the lines before the bytes are built, so each save stores the highest version
  // set; the key stays where it was or goes at the end.
  StoreText(kVersionKey, std::to_string(FVersionFormat));
  std::string bytes;
  for (const std::string& line : FLines) {
    bytes += line;
    bytes += kLineEnd;
  }
  if (std::string error = WriteFileAtomically(FFilename, bytes); !error.empty()) {
    return FailSave(std::move(error));
  }
  FLastSaveError.clear();
  return true;
}

bool TAppSettings::SaveSettings(const std::string& fileName) {
  // A new name lifts the load-failure block, since the unreadable file is not the one written; the
  // same name keeps it.
  if (fileName != FFilename) {
    FFilename = fileName;
    FLoadFailed = false;
  }
  return SaveSettings();
}

int TAppSettings::VersionFormat() {
  // Reads the stored version, appending "INI_Version=0" when missing, and makes it the base that
  // SetVersionFormat can only raise.
  FVersionFormat = GetValue(kVersionKey, 0);
  return FVersionFormat;
}

void TAppSettings::SetVersionFormat(int version) {
  // Never lowers: with 3 stored, SetVersionFormat(2) keeps 3, and the next save writes 3.
  FVersionFormat = std::max(FVersionFormat, version);
}

}  // namespace zyn
