/*
 * Tests the log definition at two levels. TSimpleLogDefinition is one part: a session, a copy
 * flag, a string class, a bitmask of log types and rows of 24 channel switches. TLogDefinition is
 * the ordered set of parts with its file options. The tests cover how a part reads and writes its
 * switch rows and type bits, the queries by session, copy flag, type and row, and a round trip
 * through a settings store loaded from a temporary file. They also cover how version 3 and damaged
 * stores are read, and how linear-combination marks become virtual frequency parts.
 */
#include "logging/App_LogDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/TempFolder.h"

namespace zyn {
namespace {

// Switches the given channels on in the channel row; channels count from 1, so {1, 24} sets the
// first and last switch of Enabled[1].
TLogEnabledArray Channels(std::initializer_list<int> channels) {
  TLogEnabledArray enabled;
  for (const int channel : channels) enabled.Set(TLogEnabledArray::kChannelRow, channel, true);
  return enabled;
}

// A store loaded from text, as the program reads its settings file.
class StoredSettings {
 public:
  // Every test starts from exactly this text, because the store is loaded from the file just
  // written.
  explicit StoredSettings(const std::string& content) {
    test::WriteFileBytes(FFolder.File("ZYN_App.ini"), content);
    Settings.LoadFromFile(FFolder.File("ZYN_App.ini"));
  }
  // Lets a test prove that reading a store wrote no keys for parts the store does not hold.
  bool HasKeyStartingWith(const std::string& prefix) const {
    const auto& lines = Settings.Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  }

  TAppSettings Settings;

 private:
  test::TempFolder FFolder;
};

// A short row is padded with '0' to 24 switches, a long one is cut at 24, and any character but
// '1' counts as off: "1x1 111…" gives "1010" followed by twenty ones. Rows 0 and 5 lie outside
// 1..4, read as "" and ignore writes.
TEST(LogDefinitionTest, EnabledRowsAreTwentyFourSwitchesAndOnlyAOneSwitchesOn) {
  TSimpleLogDefinition part;
  part.SetLogEnabledString(1, "101");
  EXPECT_EQ(part.GetLogEnabledString(1), "101000000000000000000000");
  part.SetLogEnabledString(3, "1x1 11111111111111111111111111");
  EXPECT_EQ(part.GetLogEnabledString(3), "101011111111111111111111");
  EXPECT_EQ(part.GetLogEnabledString(0), "");
  EXPECT_EQ(part.GetLogEnabledString(5), "");
  part.SetLogEnabledString(5, "111");
  EXPECT_FALSE(part.FEnabled.Get(5, 1));
}

// Bits 31 and 2 make 0x80000004; types 32 and -1 fall outside the 32-bit mask, so setting them
// changes nothing.
TEST(LogDefinitionTest, LogTypeBitsOutsideTheMaskAreIgnoredAndNeverCleared) {
  TSimpleLogDefinition part;
  part.SetHasLogType(31, true);
  part.SetHasLogType(32, true);
  part.SetHasLogType(-1, true);
  part.SetHasLogType(2, true);
  part.SetHasLogType(2, false);
  EXPECT_EQ(part.FTypes, 0x80000004u);
  EXPECT_TRUE(part.GetHasLogType(31));
  EXPECT_FALSE(part.GetHasLogType(32));
  EXPECT_FALSE(part.GetHasLogType(-1));
}

TEST(LogDefinitionTest, ToStringNamesEveryField) {
  // The arguments are session, type mask, copy flag, string class and switches, as the expected
  // text shows: types 0x803 print as eight hex digits.
  TSimpleLogDefinition part(2, 0x803, true, TSamplerStringClass::sscVirtual, Channels({1, 24}));
  part.FReportFactor = 0.5;
  EXPECT_EQ(part.ToString(),
            "Session=2/True StringClass=Virtual Types=00000803 ReportFactor=0.5"
            " Enabled[1]=100000000000000000000001 Enabled[2]=000000000000000000000000"
            " Enabled[3]=000000000000000000000000 Enabled[4]=000000000000000000000000");
}

TEST(LogDefinitionTest, QueriesMatchSessionCopyFlagTypeAndRow) {
  TLogEnabledArray fdi;
  fdi.Set(TLogEnabledArray::kFDIRow, 2, true);
  // Part A: session 0, types 0 and 1, not a copy, channel 1 on. Part B: session 0, types 4 and 5,
  // a copy, FDI channel 2 on.
  TLogDefinition definition(
      TSimpleLogDefinition(0, 0x3, false, TSamplerStringClass::sscStandard, Channels({1})));
  definition.AddDefinition(
      TSimpleLogDefinition(0, 0x30, true, TSamplerStringClass::sscStandard, fdi));
  struct Case {
    int Session;
    bool Copy;
    int Type;
    int Row;
    bool Expected;
  };
  // Type 4 is found only with the copy flag. Row 1 misses B but row 3 hits its FDI switch, and row
  // 0 hits B as well. Row 3 without the copy flag misses A, session 1 holds no part, and row 5
  // still finds A.
  const Case cases[] = {
      {0, false, -1, 0, true},  {0, false, 1, 0, true},   {0, false, 4, 0, false},
      {0, true, 4, 0, true},    {0, true, 4, 1, false},   {0, true, 4, 3, true},
      {0, false, -1, 3, false}, {1, false, -1, 0, false}, {0, false, 0, 5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(definition.HasDefinition(c.Session, c.Copy, c.Type, c.Row), c.Expected)
        << c.Session << "/" << c.Copy << " type " << c.Type << " row " << c.Row;
  }
  EXPECT_TRUE(definition.HasDefinitionMask(0, true, 0x10));
  EXPECT_FALSE(definition.HasDefinitionMask(0, false, 0x10));
  EXPECT_TRUE(definition.HasStringClass(0, false, TSamplerStringClass::sscStandard));
  EXPECT_FALSE(definition.HasStringClass(0, false, TSamplerStringClass::sscVirtual));
  // Both parts move, so neither copy nor original remains in session 0.
  definition.UpdateSessionIndex(0, 3);
  EXPECT_TRUE(definition.HasPartOf(3, true));
  EXPECT_FALSE(definition.HasPartOf(0, false));
}

TEST(LogDefinitionTest, SettingsRoundTripKeepsATwoGigabyteLimitAndEveryPart) {
  StoredSettings stored("INI_Version=6\r\n");
  TLogDefinition definition(
      TSimpleLogDefinition(1, 0x8003, false, TSamplerStringClass::sscSpecial, Channels({2, 3})));
  definition.AddDefinition(
      TSimpleLogDefinition(0, 0x30, true, TSamplerStringClass::sscAvgLong, Channels({24})));
  definition.FFileName = "/data/logs/run.dat";
  definition.FPrependDate = true;
  definition.FAddHeader = false;
  definition.FEnabled = false;
  // 2147483648 is one past the largest 32-bit signed value, so the saved text shows whether the
  // size survives without narrowing; 0x8003 is stored in decimal as 32771.
  definition.FFileSize = 2147483648;
  definition.FDifferentDevices = true;
  definition.FOption = true;
  definition.SaveSettings(stored.Settings, "Log_1_");
  EXPECT_EQ(stored.Settings.FindValue("Log_1_FileSize"), "2147483648");
  EXPECT_EQ(stored.Settings.FindValue("Log_1_Simple1_LogTypes"), "32771");

  TLogDefinition read;
  // Parts are keyed by prefix plus "Simple" and a number counting from 1, as the expected keys
  // show.
  read.ReadSetting(stored.Settings, "Log_1_", -1);
  EXPECT_EQ(read.FFileSize, 2147483648);
  EXPECT_EQ(read.FFileName, definition.FFileName);
  EXPECT_TRUE(read.FPrependDate && read.FDifferentDevices && read.FOption);
  EXPECT_FALSE(read.FAddHeader || read.FEnabled);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetDefinition(0)->ToString(), definition.GetDefinition(0)->ToString());
  EXPECT_EQ(read.GetDefinition(1)->ToString(), definition.GetDefinition(1)->ToString());
}

TEST(LogDefinitionTest, AStoreOfVersionThreeKeepsOneTypeNumberPerPart) {
  // In a version 3 store the first part's LogType=2 becomes mask 4, bit 2. The second part ends
  // with mask 2, not with its LogTypes value of 1.
  StoredSettings stored(
      "INI_Version=3\r\nLog_1_Count=2\r\nLog_1_Simple1_LogType=2\r\n"
      "Log_1_Simple2_LogType=33\r\nLog_1_Simple2_LogTypes=1\r\n");
  TLogDefinition read;
  read.ReadSetting(stored.Settings, "Log_1_", -1);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetDefinition(0)->FTypes, 4u);
  EXPECT_EQ(read.GetDefinition(1)->FTypes, 2u);

  // Saving raises the stored version to 4 and writes each part's mask under the plural key.
  read.SaveSettings(stored.Settings, "Log_1_");
  ASSERT_TRUE(stored.Settings.SaveSettings());
  EXPECT_EQ(stored.Settings.FindValue("INI_Version"), "4");
  EXPECT_EQ(stored.Settings.FindValue("Log_1_Simple1_LogTypes"), "4");
}

TEST(LogDefinitionTest, DamagedNumbersReadOnlyWhatIsStoredAndFabricateNothing) {
  // Count claims 300 parts, but keys exist only for parts 1 and 4. Reading yields two parts, with
  // part 4 second. String class 9 falls back to standard, and a file size of -5 reads as 0.
  StoredSettings stored(
      "INI_Version=6\r\nLog_1_Count=300\r\nLog_1_FileSize=-5\r\n"
      "Log_1_Simple1_SessionIndex=1\r\nLog_1_Simple1_StringClass=9\r\n"
      "Log_1_Simple4_LogTypes=3\r\n");
  TLogDefinition read;
  read.ReadSetting(stored.Settings, "Log_1_", -1);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetDefinition(0)->FSource, 1);
  EXPECT_EQ(read.GetDefinition(0)->FStringClass, TSamplerStringClass::sscStandard);
  EXPECT_EQ(read.GetDefinition(1)->FTypes, 3u);
  EXPECT_EQ(read.FFileSize, 0);
  EXPECT_FALSE(stored.HasKeyStartingWith("Log_1_Simple2_"));
  EXPECT_FALSE(stored.HasKeyStartingWith("Log_1_Simple3_"));

  // Reusing read shows that a new read replaces the old parts; a negative count gives none.
  StoredSettings negative("INI_Version=6\r\nLog_1_Count=-1\r\n");
  read.ReadSetting(negative.Settings, "Log_1_", -1);
  EXPECT_EQ(read.Count(), 0);
  EXPECT_FALSE(negative.HasKeyStartingWith("Log_1_Simple"));
}

TEST(LogDefinitionTest, LinearCombinationMarksBecomeVirtualFrequencyColumns) {
  // Channel 1 in the channel row, and a linear-combination mark on channel 2.
  TLogEnabledArray marks = Channels({1});
  marks.Set(TLogEnabledArray::kLinCombRow, 2, true);
  TLogDefinition definition(
      TSimpleLogDefinition(0, 0x3, false, TSamplerStringClass::sscStandard, marks));
  definition.AddDefinition(
      TSimpleLogDefinition(0, 0x10, true, TSamplerStringClass::sscStandard, marks));
  EXPECT_FALSE(definition.TransformLinComb(1, 3, 4));
  // The mark on channel 2 with 3 passed yields virtual channel 4, type bit 11, in a new virtual
  // part. The session's own part loses its marks, while the copy part keeps them.
  ASSERT_TRUE(definition.TransformLinComb(0, 3, 4));
  ASSERT_EQ(definition.Count(), 3);
  const TSimpleLogDefinition& created = *definition.GetDefinition(2);
  EXPECT_EQ(created.FStringClass, TSamplerStringClass::sscVirtual);
  EXPECT_EQ(created.FTypes, 1u << 11);
  EXPECT_EQ(created.GetLogEnabledString(1), "000100000000000000000000");
  EXPECT_EQ(definition.GetDefinition(0)->GetLogEnabledString(2), std::string(24, '0'));
  EXPECT_EQ(definition.GetDefinition(1)->GetLogEnabledString(2), "010000000000000000000000")
      << "a copy's part is not the session's own";
  EXPECT_FALSE(definition.TransformLinComb(0, 3, 4)) << "the marks are gone";

  // Marks on channels 1 and 2, with 2 passed, add channels 2 and 3. Since a virtual part already
  // exists, it takes bit 11 and the new channels instead of a third part being created.
  TLogEnabledArray both = Channels({1});
  both.Set(TLogEnabledArray::kLinCombRow, 1, true);
  both.Set(TLogEnabledArray::kLinCombRow, 2, true);
  TLogDefinition withVirtual(
      TSimpleLogDefinition(0, 0x1, false, TSamplerStringClass::sscStandard, both));
  withVirtual.AddDefinition(
      TSimpleLogDefinition(0, 1u << 10, false, TSamplerStringClass::sscVirtual, Channels({1})));
  ASSERT_TRUE(withVirtual.TransformLinComb(0, 2, 3));
  ASSERT_EQ(withVirtual.Count(), 2);
  EXPECT_EQ(withVirtual.GetDefinition(1)->FTypes, (1u << 10) | (1u << 11));
  EXPECT_EQ(withVirtual.GetDefinition(1)->GetLogEnabledString(1), "111000000000000000000000");
}

}  // namespace
}  // namespace zyn
