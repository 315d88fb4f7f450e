/*
 * Tests TZYNSettings, an INI-backed settings store built from TZYNSettingsOptions (INI path, exe
 * folder, expert mode, locale decimal separator). Each test writes or removes the INI file in a
 * temporary folder and builds a settings object. It then checks the values the object derives:
 * folders, separators, rounded intervals, nominal frequencies, option bits and mail logins. Many
 * tests then save and reread to check what reaches disk, where every checked line ends in CRLF.
 */
#include "base/ZYNSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/MailCipher.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// Each test gets its own temporary folder holding its INI file, so no test sees another's file.
class ZYNSettingsTest : public ::testing::Test {
 protected:
  std::string IniPath() const { return Folder.File("ZYN_App.ini"); }

  // Field order is INI path, exe folder, expert mode, locale separator; the defaults give a
  // point-separated, non-expert start.
  TZYNSettingsOptions Options(char localeSeparator = '.', bool expertMode = false) const {
    return {IniPath(), Folder.Path().string(), expertMode, localeSeparator};
  }

  // Writes the raw bytes before constructing, so the new object finds them when it starts.
  std::unique_ptr<TZYNSettings> StartWith(const std::string& content, char localeSeparator = '.') {
    WriteFileBytes(IniPath(), content);
    return std::make_unique<TZYNSettings>(Options(localeSeparator));
  }

  test::TempFolder Folder;
};

TEST_F(ZYNSettingsTest, AFreshStartGivesTheDefaults) {
  // Comma locale plus expert mode: both log and window separators take the comma, the thousands
  // separator becomes the point, and app debug logging is on.
  TZYNSettings settings(Options(',', true));
  // ExePath ends in a slash, and the log and debug folders are built below it.
  const std::string exePath = Folder.Path().string() + "/";
  EXPECT_EQ(settings.ExePath(), exePath);
  EXPECT_EQ(settings.LogRootFolder(), exePath + "Logs/");
  EXPECT_EQ(settings.DebugRootFolder(), exePath + "Debug/");
  EXPECT_TRUE(settings.AppDebugLog());
  // The milliseconds in the default time format follow a comma, matching the comma log separator.
  EXPECT_EQ(settings.LogTimeFormat(), "YYMMDD HHNNSS,ZZZ");
  EXPECT_FALSE(settings.LogTimeSourceQDM());
  EXPECT_FALSE(settings.LogTimeZoneSystem());
  EXPECT_EQ(settings.FormatSettingsWin().DecimalSeparator, ',');
  EXPECT_EQ(settings.FormatSettingsWin().ThousandSeparator, '.');
  EXPECT_EQ(settings.FormatSettingsLog().DecimalSeparator, ',');
  EXPECT_EQ(settings.FormatSettings.DecimalSeparator, ',');
  EXPECT_EQ(settings.TempUnitString(),
            "\xC2\xB0"
            "C");
  EXPECT_TRUE(settings.MailIsDefault());
  EXPECT_FALSE(settings.GlobalNomFrequ());
  EXPECT_EQ(settings.MinIntervalMsNetwork(), 1);
  // Channel 24 is the highest valid channel; with nothing stored it reads 0.
  EXPECT_EQ(settings.GetNomFreq(24), 0.0);
  EXPECT_FALSE(settings.GetTestOption(0));
  EXPECT_EQ(settings.FormOffsetHeight(), 0);
  // No user mail account exists until one is set, so the pointer is null.
  EXPECT_EQ(settings.MailConfigLogin(), nullptr);
  // A fresh start takes layout version 6; only a file lacking the key reads 0, as tested below.
  EXPECT_EQ(settings.VersionFormat(), 6);

  // The save writes defaults for keys that were never set.
  ASSERT_TRUE(settings.SaveSettings());
  const std::string file = ReadFileBytes(IniPath());
  // Each piece is a whole CRLF line except LogRootFolder, whose value depends on the temp folder.
  // Nominal frequencies go four channels per key, each right-aligned in a fixed width with eleven
  // decimals and a trailing "; ".
  for (const char* line :
       {"INI_Version=6\r\n", "DecSepLog=,\r\n", "DecSepWin=,\r\n", "TempUnit=0\r\n",
        "eMail_isDefault=True\r\n", "eMail_Default_Host=smtp.zyn-lab.invalid\r\n",
        "eMail_Default_Auth=True\r\n", "GlobalNomFrequ=False\r\n", "TestOptions=00000000\r\n",
        "NomFreq21_24=         0,00000000000;          0,00000000000;          0,00000000000;"
        "          0,00000000000; \r\n",
        "LogRootFolder=", "Debug_LogMain=True\r\n", "MinIntervalMsNetwork=1\r\n"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line;
  }
  // No user-account keys are written while no user account is set.
  EXPECT_EQ(file.find("eMail_Config_"), std::string::npos);
}

TEST_F(ZYNSettingsTest, TheBuiltInMailAccountIsWrittenAtEveryStart) {
  // The stored host and password differ from the built-in ones and are replaced at start.
  WriteFileBytes(IniPath(), "eMail_Default_Host=elsewhere\r\neMail_Default_Pass=00\r\n");
  TZYNSettings settings(Options());
  TEMailServerLogin* login = settings.MailDefaultLogin();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->FHost, "smtp.zyn-lab.invalid");
  EXPECT_EQ(login->FUser, kBuiltInMailSender);
  EXPECT_EQ(login->FeMailSender, kBuiltInMailSender);
  EXPECT_TRUE(login->FAuthNeeded);

  // The stored password is 18 hex digits, nine bytes, for a 9-character password.
  const std::string pass = settings.GetValue("eMail_Default_Pass", "");
  EXPECT_EQ(pass.size(), 18u);
  EXPECT_EQ(pass.find_first_not_of("0123456789ABCDEF"), std::string::npos) << pass;
  EXPECT_EQ(login->Password().size(), 9u);
  // Enciphering the deciphered password gives back the stored text, so the same password always
  // yields the same stored form.
  EXPECT_EQ(EncipherMailPassword(login->Password()), pass);
}

TEST_F(ZYNSettingsTest, AStartAndASaveWithoutChangesRewriteTheSameBytes) {
  // Each temporary starts, saves and is destroyed; the second one starts from what the first
  // wrote.
  ASSERT_TRUE(TZYNSettings(Options()).SaveSettings());
  const std::string first = ReadFileBytes(IniPath());
  ASSERT_TRUE(TZYNSettings(Options()).SaveSettings());
  // Byte equality also catches reordered keys or changed number formatting.
  EXPECT_EQ(ReadFileBytes(IniPath()), first);
}

// A file from before the layout version keeps reading 0, so that its keys get converted.
TEST_F(ZYNSettingsTest, AnOldFileWithoutLayoutVersionStillReadsZero) {
  auto settings = StartWith("Main_Left=10\r\n");
  EXPECT_EQ(settings->VersionFormat(), 0);
  // Setting the version marks the conversion as done, and the save writes the new number.
  settings->SetVersionFormat(5);
  ASSERT_TRUE(settings->SaveSettings());
  EXPECT_NE(ReadFileBytes(IniPath()).find("INI_Version=5\r\n"), std::string::npos);
}

TEST_F(ZYNSettingsTest, AppDebugLogDefaultsToExpertMode) {
  // With no stored Debug_LogMain value, the default follows expert mode.
  EXPECT_FALSE(TZYNSettings(Options('.', false)).AppDebugLog());
  // Makes sure the second start also finds no stored value.
  std::filesystem::remove(IniPath());
  EXPECT_TRUE(TZYNSettings(Options('.', true)).AppDebugLog());
}

TEST_F(ZYNSettingsTest, MinimumIntervalsAreRoundedUpToTheSeries) {
  const struct {
    int Stored;
    int Expected;
  } cases[] = {{3, 5}, {150, 200}, {2001, 5000}, {25000, 20000}, {-4, 1},
               {0, 1}, {1, 1},     {10, 10},     {20000, 20000}, {11, 20}};
  TZYNSettings settings(TZYNSettingsOptions{});
  // Serial rounds in its getter on a raw stored value, USB rounds in its setter as the stored
  // value shows, and network is checked through both.
  for (const auto& c : cases) {
    settings.SetValue("MinIntervalMsSerial", c.Stored);
    EXPECT_EQ(settings.MinIntervalMsSerial(), c.Expected) << c.Stored;
    settings.SetMinIntervalMsUSB(c.Stored);
    EXPECT_EQ(settings.GetValue("MinIntervalMsUSB", 0), c.Expected) << c.Stored;
    settings.SetMinIntervalMsNetwork(c.Stored);
    EXPECT_EQ(settings.MinIntervalMsNetwork(), c.Expected) << c.Stored;
  }
}

TEST_F(ZYNSettingsTest, TheStoredLogSeparatorLeavesAStoredTimeFormatAloneAtStart) {
  // The file has a comma log separator and a point in its time format, while the locale uses a
  // point.
  auto settings = StartWith("DecSepLog=,\r\nLogTimeFormat=hh:nn:ss.zzz\r\n", '.');
  // The stored time format is not rewritten at start, although its separator disagrees.
  EXPECT_EQ(settings->LogTimeFormat(), "hh:nn:ss.zzz");
  EXPECT_EQ(settings->FormatSettingsLog().DecimalSeparator, ',');
  EXPECT_EQ(settings->FormatSettingsWin().DecimalSeparator, '.');
  // FormatSettings follows the log separator, not the window one.
  EXPECT_EQ(settings->FormatSettings.DecimalSeparator, ',');

  // The return value tells whether the time format was rewritten. '.' is accepted, but the format
  // already has a point, so the result is false; ',' then replaces the point, giving true; ';' is
  // refused and changes nothing.
  EXPECT_FALSE(settings->SetDecSepLog('.'));
  EXPECT_EQ(settings->LogTimeFormat(), "hh:nn:ss.zzz");
  EXPECT_TRUE(settings->SetDecSepLog(','));
  EXPECT_EQ(settings->LogTimeFormat(), "hh:nn:ss,zzz");
  EXPECT_FALSE(settings->SetDecSepLog(';'));
  EXPECT_EQ(settings->FormatSettingsLog().DecimalSeparator, ',');
  EXPECT_EQ(settings->GetValue("DecSepLog", 'x'), ',');

  // The store keeps the separator it started with.
  settings->SetDecSepLog('.');
  EXPECT_EQ(settings->FormatSettings.DecimalSeparator, ',');
}

TEST_F(ZYNSettingsTest, SeparatorsOtherThanPointAndCommaAreRefused) {
  // Invalid stored separators fall back to the locale's comma, and the fallback is what the store
  // then holds.
  auto settings = StartWith("DecSepLog=;\r\nDecSepWin=x\r\n", ',');
  EXPECT_EQ(settings->FormatSettingsLog().DecimalSeparator, ',');
  EXPECT_EQ(settings->FormatSettingsWin().DecimalSeparator, ',');
  EXPECT_EQ(settings->GetValue("DecSepWin", ""), ",");

  settings->SetDecSepWin('.');
  EXPECT_EQ(settings->FormatSettingsWin().DecimalSeparator, '.');
  // The thousands separator becomes whichever of point and comma is not the decimal one.
  EXPECT_EQ(settings->FormatSettingsWin().ThousandSeparator, ',');
  settings->SetDecSepWin('_');
  // A refused separator leaves both the format and the stored key as they were.
  EXPECT_EQ(settings->FormatSettingsWin().DecimalSeparator, '.');
  EXPECT_EQ(settings->GetValue("DecSepWin", ""), ".");
}

TEST_F(ZYNSettingsTest, NominalFrequencyPiecesThatAreNoNumberReadAsZero) {
  // Both comma and point parse as a decimal mark here. Empty pieces, text and NAN read 0, as do
  // channels 7 and 8, which have no piece, and channels 0 and 25, which are out of range.
  auto settings = StartWith(
      "DecSepLog=.\r\nDecSepWin=,\r\nNomFreq1_4=10000000,5; 5000; ; abc; \r\n"
      "NomFreq5_8=1.5; NAN\r\n");
  EXPECT_EQ(settings->GetNomFreq(1), 10000000.5);
  EXPECT_EQ(settings->GetNomFreq(2), 5000.0);
  EXPECT_EQ(settings->GetNomFreq(3), 0.0);
  EXPECT_EQ(settings->GetNomFreq(4), 0.0);
  EXPECT_EQ(settings->GetNomFreq(5), 1.5);
  EXPECT_EQ(settings->GetNomFreq(6), 0.0);
  EXPECT_EQ(settings->GetNomFreq(0), 0.0);
  EXPECT_EQ(settings->GetNomFreq(25), 0.0);

  settings->SetNomFreq(3, 1e6);
  // Channel 25 changes nothing. The rewritten key uses the window separator (comma) and pads each
  // value to the fixed width.
  settings->SetNomFreq(25, 7.0);
  EXPECT_EQ(settings->GetValue("NomFreq1_4", ""),
            "  10000000,50000000000;       5000,00000000000;    1000000,00000000000;"
            "          0,00000000000; ");
  ASSERT_TRUE(settings->SaveSettings());

  TZYNSettings reread(Options());
  // The fixed-width text rereads to the same doubles for every channel.
  for (int channel = 1; channel <= TZYNSettings::kNomFreqChannels; ++channel) {
    EXPECT_EQ(reread.GetNomFreq(channel), settings->GetNomFreq(channel)) << channel;
  }
}

TEST_F(ZYNSettingsTest, TestOptionsAreEightBits) {
  // Only seven digits are stored: index 1 is set, and the missing eighth bit reads false.
  auto settings = StartWith("TestOptions=0100000\r\n");
  EXPECT_TRUE(settings->GetTestOption(1));
  EXPECT_FALSE(settings->GetTestOption(7));
  // Indexes outside 0..7 read false, and setting them is ignored.
  EXPECT_FALSE(settings->GetTestOption(8));
  EXPECT_FALSE(settings->GetTestOption(-1));
  settings->SetTestOption(7, true);
  settings->SetTestOption(1, false);
  settings->SetTestOption(8, true);
  // Written back as exactly eight digits with index 0 leftmost.
  EXPECT_EQ(settings->GetValue("TestOptions", ""), "00000001");
  EXPECT_TRUE(settings->GetTestOption(7));
}

TEST_F(ZYNSettingsTest, CachedOptionsAreStoredWhenSet) {
  auto settings = StartWith("TempUnit=1\r\n");
  EXPECT_EQ(settings->TempUnitString(),
            "\xC2\xB0"
            "F");
  // These setters store into the INI data at once, so a plain save carries them to disk.
  settings->SetTempUnit(0);
  settings->SetGlobalNomFrequ(true);
  settings->SetMailIsDefault(false);
  settings->SetLogTimeZoneSystem(true);
  ASSERT_TRUE(settings->SaveSettings());

  TZYNSettings reread(Options());
  EXPECT_EQ(reread.TempUnit(), 0);
  EXPECT_TRUE(reread.GlobalNomFrequ());
  EXPECT_FALSE(reread.MailIsDefault());
  EXPECT_TRUE(reread.LogTimeZoneSystem());
}

TEST_F(ZYNSettingsTest, TheUsersMailAccountIsStoredUnderItsPrefix) {
  {
    TZYNSettings settings(Options());
    EXPECT_EQ(settings.MailConfigLogin(), nullptr);
    auto login = std::make_unique<TEMailServerLogin>();
    login->FHost = "smtp.example.org";
    login->FUser = "lab";
    login->SetPassword("secret");
    // The store takes ownership of the login and writes its fields under the eMail_Config_ prefix
    // immediately.
    settings.SetMailConfigLogin(std::move(login));
    EXPECT_EQ(settings.GetValue("eMail_Config_Host", ""), "smtp.example.org");
    ASSERT_TRUE(settings.SaveSettings());
  }
  TZYNSettings settings(Options());
  TEMailServerLogin* login = settings.MailConfigLogin();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->FUser, "lab");
  // The password comes back as set after a save and a fresh start.
  EXPECT_EQ(login->Password(), "secret");
  EXPECT_TRUE(login->FAuthNeeded);
}

}  // namespace
}  // namespace zyn
