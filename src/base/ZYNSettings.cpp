/*
 * Program settings with typed accessors over named keys, read and written through GetValue and
 * SetValue. The constructor loads the file and stamps a layout version on a new store. It then
 * settles the window and log decimal separators and reads the cached members: temperature unit,
 * mail flags, nominal frequencies and test options. Setters update the cached member and write the
 * key at once. Nominal frequencies are written with the window decimal separator.
 */
#include "base/ZYNSettings.h"

#include <algorithm>
#include <cmath>

#include "base/MailCipher.h"
#include "base/UserFolders.h"

namespace zyn {

namespace {

// The built-in mail account of this deployment.
constexpr std::string_view kBuiltInMailHost = "smtp.zyn-lab.invalid";
constexpr std::string_view kBuiltInMailPassword = "zyn-9Pass";

// Key prefixes of the two mail accounts: the default one that this class writes, and the one
// handled through the configuration login.
constexpr std::string_view kDefaultMailPrefix = "eMail_Default_";
constexpr std::string_view kConfigMailPrefix = "eMail_Config_";

// A new file gets the current key layout.
constexpr int kCurrentLayoutVersion = 6;

constexpr std::string_view kTestOptionsKey = "TestOptions";
constexpr std::size_t kTestOptionBits = 8;

// The allowed minimum intervals in ms; values in between round up to the next entry.
constexpr std::array<int, 14> kMinIntervalSeriesMs = {1,   2,   5,    10,   20,   50,    100,
                                                      200, 500, 1000, 2000, 5000, 10000, 20000};

int RoundUpToMinIntervalSeries(int ms) {
  // lower_bound finds the first entry not below `ms`. So 3 gives 5, 20 stays 20, 0 or a negative
  // value gives 1, and anything over 20000 gives 20000.
  const auto next = std::lower_bound(kMinIntervalSeriesMs.begin(), kMinIntervalSeriesMs.end(), ms);
  return next == kMinIntervalSeriesMs.end() ? kMinIntervalSeriesMs.back() : *next;
}

bool IsDecimalSeparator(char c) {
  return c == '.' || c == ',';
}

TFormatSettings FormatWithDecimalSeparator(char decimalSeparator) {
  // The thousand separator is always the other mark: ',' as decimal gives '.' grouping, and '.'
  // gives ','.
  return {decimalSeparator, decimalSeparator == ',' ? '.' : ','};
}

std::string Key(std::string_view prefix, std::string_view name) {
  std::string key(prefix);
  key += name;
  return key;
}

}  // namespace

TZYNSettings::TZYNSettings(const TZYNSettingsOptions& options)
    : FExePath(WithTrailingSlash(options.ExePath)), FExpertMode(options.ExpertMode) {
  const char localeSeparator = options.LocaleDecimalSeparator;
  const TFormatSettings localeFormat = FormatWithDecimalSeparator(localeSeparator);
  // FormatSettings holds the locale format while the file loads and the version is settled; it is
  // switched to the log format once the separators are set up.
  FormatSettings = localeFormat;
  if (!options.IniFileName.empty()) LoadFromFile(options.IniFileName);
  if (VersionFormat() == 0) {
    SetVersionFormat(kCurrentLayoutVersion);
    // A new file holds nothing in an older layout: whoever reads the version later must not
    // convert the keys that this run writes.
    if (!ValuesLoaded()) SetValue("INI_Version", kCurrentLayoutVersion);
  }

  // The stored log separator is made current before it is applied, so that applying it leaves
  // a stored log time format alone.
  FFormatSettingsWin = localeFormat;
  // A stored character replaces the locale one only when it is '.' or ','; anything else falls
  // back to the locale separator.
  char logSeparator = GetValue("DecSepLog", localeSeparator);
  if (!IsDecimalSeparator(logSeparator)) logSeparator = localeSeparator;
  // With FFormatSettingsLog already holding the stored separator, the SetDecSepLog call below sees
  // no change and skips rewriting the time format.
  FFormatSettingsLog = FormatWithDecimalSeparator(logSeparator);
  char winSeparator = GetValue("DecSepWin", localeSeparator);
  if (!IsDecimalSeparator(winSeparator)) winSeparator = localeSeparator;
  // Both separators go through their setters, so they are also written back, which records them in
  // a store that lacked them.
  SetDecSepWin(winSeparator);
  SetDecSepLog(logSeparator);
  FormatSettings = FFormatSettingsLog;

  // Unit 0 selects the "C" text in TempUnitString; any other value selects "F".
  FTempUnit = GetValue("TempUnit", 0);
  FMailIsDefault = GetValue("eMail_isDefault", true);
  // The built-in account is written before the default login is read from the same prefix, so that
  // read finds the values written here.
  WriteBuiltInMailAccount();
  FMailDefaultLogin = TEMailServerLogin::FromSettings(*this, kDefaultMailPrefix).Login;

  FGlobalNomFrequ = GetValue("GlobalNomFrequ", false);
  ReadNomFrequs();
  // A missing key defaults to eight '0' characters, one per test option bit.
  FTestOptions = GetValue(kTestOptionsKey, std::string(kTestOptionBits, '0'));
}

TZYNSettings::~TZYNSettings() = default;

void TZYNSettings::SetDecSepWin(char decSep) {
  if (!IsDecimalSeparator(decSep)) return;
  FFormatSettingsWin = FormatWithDecimalSeparator(decSep);
  SetValue("DecSepWin", std::string(1, decSep));
}

bool TZYNSettings::SetDecSepLog(char decSep) {
  if (!IsDecimalSeparator(decSep)) return false;
  bool timeFormatChanged = false;
  const char oldSeparator = FFormatSettingsLog.DecimalSeparator;
  if (decSep != oldSeparator) {
    // Only the first occurrence of the old separator is replaced. Switching from '.' to ',' turns
    // "YYMMDD HHNNSS.ZZZ" into "YYMMDD HHNNSS,ZZZ".
    std::string format = LogTimeFormat();
    if (const auto position = format.find(oldSeparator); position != std::string::npos) {
      format[position] = decSep;
      SetLogTimeFormat(format);
      timeFormatChanged = true;
    }
  }
  FFormatSettingsLog = FormatWithDecimalSeparator(decSep);
  SetValue("DecSepLog", std::string(1, decSep));
  // True only when the time format was rewritten, so a caller can tell that it changed.
  return timeFormatChanged;
}

double TZYNSettings::GetNomFreq(int kanal) const {
  // Channels are numbered from 1. An out-of-range number reads as 0.0 here and is ignored by
  // SetNomFreq.
  if (kanal < 1 || kanal > kNomFreqChannels) return 0.0;
  return FNomFreq[static_cast<std::size_t>(kanal - 1)];
}

void TZYNSettings::SetNomFreq(int kanal, double value) {
  if (kanal < 1 || kanal > kNomFreqChannels) return;
  FNomFreq[static_cast<std::size_t>(kanal - 1)] = value;
  // Every single change rewrites all six frequency keys.
  SaveNomFrequs();
}

void TZYNSettings::SaveNomFrequs() {
  SaveNomFreqKeys(*this, "", FFormatSettingsWin.DecimalSeparator, FNomFreq);
}

void TZYNSettings::ReadNomFrequs() {
  ReadNomFreqKeys(*this, "", FFormatSettingsWin.DecimalSeparator, FNomFreq);
}

bool TZYNSettings::GetTestOption(int bit) const {
  // Bits are the character positions 0..7 of FTestOptions, with '1' meaning on. A stored string
  // too short for the bit reads as off.
  if (bit < 0 || static_cast<std::size_t>(bit) >= kTestOptionBits) return false;
  const auto index = static_cast<std::size_t>(bit);
  return index < FTestOptions.size() && FTestOptions[index] == '1';
}

void TZYNSettings::SetTestOption(int bit, bool value) {
  if (bit < 0 || static_cast<std::size_t>(bit) >= kTestOptionBits) return;
  // The string is rebuilt from scratch, so the stored value ends up exactly eight '0'/'1'
  // characters, whatever length or characters it had before.
  std::string options(kTestOptionBits, '0');
  for (std::size_t i = 0; i < kTestOptionBits; ++i) {
    if (GetTestOption(static_cast<int>(i))) options[i] = '1';
  }
  options[static_cast<std::size_t>(bit)] = value ? '1' : '0';
  FTestOptions = options;
  SetValue(kTestOptionsKey, options);
}

int TZYNSettings::ReadMinInterval(std::string_view key) {
  // Stored values are rounded up on read as well, so a stored 3 reads back as 5; a missing key
  // gives 1.
  return RoundUpToMinIntervalSeries(GetValue(key, 1));
}

void TZYNSettings::StoreMinInterval(std::string_view key, int ms) {
  SetValue(key, RoundUpToMinIntervalSeries(ms));
}

int TZYNSettings::MinIntervalMsNetwork() {
  return ReadMinInterval("MinIntervalMsNetwork");
}
void TZYNSettings::SetMinIntervalMsNetwork(int ms) {
  StoreMinInterval("MinIntervalMsNetwork", ms);
}
int TZYNSettings::MinIntervalMsSerial() {
  return ReadMinInterval("MinIntervalMsSerial");
}
void TZYNSettings::SetMinIntervalMsSerial(int ms) {
  StoreMinInterval("MinIntervalMsSerial", ms);
}
int TZYNSettings::MinIntervalMsUSB() {
  return ReadMinInterval("MinIntervalMsUSB");
}
void TZYNSettings::SetMinIntervalMsUSB(int ms) {
  StoreMinInterval("MinIntervalMsUSB", ms);
}

void TZYNSettings::SetTempUnit(int unit) {
  FTempUnit = unit;
  SetValue("TempUnit", unit);
}

std::string_view TZYNSettings::TempUnitString() const {
  // "C" or "F" follows a fixed two-byte prefix. The literals are split because both letters are
  // hex digits that the preceding \x escape would otherwise absorb.
  return FTempUnit == 0 ? "\xC2\xB0"
                          "C"
                        : "\xC2\xB0"
                          "F";
}

std::string TZYNSettings::LogTimeFormat() {
  // The default contains the current log decimal separator, so it matches what SetDecSepLog
  // searches for.
  std::string defaultFormat = "YYMMDD HHNNSS";
  defaultFormat += FFormatSettingsLog.DecimalSeparator;
  defaultFormat += "ZZZ";
  return GetValue("LogTimeFormat", defaultFormat);
}

void TZYNSettings::SetLogTimeFormat(const std::string& format) {
  SetValue("LogTimeFormat", format);
}

bool TZYNSettings::LogTimeSourceQDM() {
  return GetValue("LogTimeSourceQDM", false);
}
void TZYNSettings::SetLogTimeSourceQDM(bool value) {
  SetValue("LogTimeSourceQDM", value);
}
bool TZYNSettings::LogTimeZoneSystem() {
  return GetValue("LogTimeZoneSystem", false);
}
void TZYNSettings::SetLogTimeZoneSystem(bool value) {
  SetValue("LogTimeZoneSystem", value);
}

std::string TZYNSettings::LogRootFolder() {
  // Defaults are built under the program folder, which the constructor gave a trailing slash.
  return GetValue("LogRootFolder", FExePath + "Logs/");
}
void TZYNSettings::SetLogRootFolder(const std::string& folder) {
  SetValue("LogRootFolder", folder);
}

std::string TZYNSettings::DebugRootFolder() {
  return GetValue("DebugRootFolder", FExePath + "Debug/");
}
void TZYNSettings::SetDebugRootFolder(const std::string& folder) {
  SetValue("DebugRootFolder", folder);
}

bool TZYNSettings::AppDebugLog() {
  // Main debug logging defaults to on in expert mode only.
  return GetValue("Debug_LogMain", FExpertMode);
}
void TZYNSettings::SetAppDebugLog(bool value) {
  SetValue("Debug_LogMain", value);
}

void TZYNSettings::SetGlobalNomFrequ(bool value) {
  FGlobalNomFrequ = value;
  SetValue("GlobalNomFrequ", value);
}

void TZYNSettings::SetMailIsDefault(bool value) {
  FMailIsDefault = value;
  SetValue("eMail_isDefault", value);
}

void TZYNSettings::WriteBuiltInMailAccount() {
  SetValue(Key(kDefaultMailPrefix, "Host"), std::string(kBuiltInMailHost));
  SetValue(Key(kDefaultMailPrefix, "Auth"), true);
  SetValue(Key(kDefaultMailPrefix, "User"), std::string(kBuiltInMailSender));
  // The password is stored as the text that EncipherMailPassword returns for it.
  SetValue(Key(kDefaultMailPrefix, "Pass"), EncipherMailPassword(kBuiltInMailPassword));
}

TEMailServerLogin* TZYNSettings::MailConfigLogin() {
  // Loaded on first use and cached; later calls return the same object until SetMailConfigLogin
  // replaces it.
  if (!FMailConfigLogin) {
    FMailConfigLogin = TEMailServerLogin::FromSettings(*this, kConfigMailPrefix).Login;
  }
  return FMailConfigLogin.get();
}

void TZYNSettings::SetMailConfigLogin(std::unique_ptr<TEMailServerLogin> login) {
  FMailConfigLogin = std::move(login);
  // A null login clears the cache without writing anything, so the next MailConfigLogin call
  // reloads from the stored keys.
  if (FMailConfigLogin) FMailConfigLogin->SaveSettings(*this, kConfigMailPrefix);
}

}  // namespace zyn
