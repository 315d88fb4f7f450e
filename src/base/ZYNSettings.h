#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/App_Settings.h"
#include "base/EMailServerLogin.h"
#include "base/NomFreqKeys.h"
#include "base/NumberFormat.h"

namespace zyn {

struct TZYNSettingsOptions {
  std::string IniFileName;  // empty: nothing is loaded
  std::string ExePath;      // the program's data folder, with a trailing "/"
  bool ExpertMode = false;
  char LocaleDecimalSeparator = '.';  // the app passes LocaleDecimalSeparator()
};

// The program-wide options on top of the settings store.
class TZYNSettings : public TAppSettings {
 public:
  static constexpr int kNomFreqChannels = 24;

  explicit TZYNSettings(const TZYNSettingsOptions& options);
  ~TZYNSettings() override;

  // "." or ","; anything else changes nothing.
  void SetDecSepWin(char decSep);
  // True only when the log time format was changed with it.
  bool SetDecSepLog(char decSep);
  const TFormatSettings& FormatSettingsWin() const { return FFormatSettingsWin; }
  const TFormatSettings& FormatSettingsLog() const { return FFormatSettingsLog; }

  // Channels 1 to 24; other channel numbers read 0 and are not stored.
  double GetNomFreq(int kanal) const;
  void SetNomFreq(int kanal, double value);
  void SaveNomFrequs();

  // Bits 0 to 7 of "TestOptions"; other bits read false and are not stored.
  bool GetTestOption(int bit) const;
  void SetTestOption(int bit, bool value);

  // Rounded up to the series 1, 2, 5, 10, ... 20000 ms when read and when written.
  int MinIntervalMsNetwork();
  void SetMinIntervalMsNetwork(int ms);
  int MinIntervalMsSerial();
  void SetMinIntervalMsSerial(int ms);
  int MinIntervalMsUSB();
  void SetMinIntervalMsUSB(int ms);

  // 0 = degrees Celsius, anything else degrees Fahrenheit.
  int TempUnit() const { return FTempUnit; }
  void SetTempUnit(int unit);
  std::string_view TempUnitString() const;

  std::string LogTimeFormat();
  void SetLogTimeFormat(const std::string& format);
  bool LogTimeSourceQDM();
  void SetLogTimeSourceQDM(bool value);
  bool LogTimeZoneSystem();
  void SetLogTimeZoneSystem(bool value);
  std::string LogRootFolder();
  void SetLogRootFolder(const std::string& folder);
  std::string DebugRootFolder();
  void SetDebugRootFolder(const std::string& folder);
  bool AppDebugLog();
  void SetAppDebugLog(bool value);

  bool GlobalNomFrequ() const { return FGlobalNomFrequ; }
  void SetGlobalNomFrequ(bool value);

  bool MailIsDefault() const { return FMailIsDefault; }
  void SetMailIsDefault(bool value);
  TEMailServerLogin* MailDefaultLogin() const { return FMailDefaultLogin.get(); }
  // Read from "eMail_Config_" while none is set; empty when no host is stored there.
  TEMailServerLogin* MailConfigLogin();
  // Replaces the user's account and stores its keys under "eMail_Config_".
  void SetMailConfigLogin(std::unique_ptr<TEMailServerLogin> login);

  int FormOffsetHeight() const { return 0; }
  const std::string& ExePath() const { return FExePath; }

 private:
  int ReadMinInterval(std::string_view key);
  void StoreMinInterval(std::string_view key, int ms);
  void ReadNomFrequs();
  void WriteBuiltInMailAccount();

  std::string FExePath;
  bool FExpertMode;
  TFormatSettings FFormatSettingsWin;
  TFormatSettings FFormatSettingsLog;
  int FTempUnit = 0;
  bool FMailIsDefault = true;
  bool FGlobalNomFrequ = false;
  TNomFreqValues FNomFreq{};
  std::string FTestOptions;
  std::unique_ptr<TEMailServerLogin> FMailDefaultLogin;
  std::unique_ptr<TEMailServerLogin> FMailConfigLogin;
};

}  // namespace zyn
