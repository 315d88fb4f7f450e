/*
 * Tests for TDebugConf, which reads an on/off switch for each numbered debug area from an ini
 * file, and for the Debug* functions. Those functions write to the main log only while a
 * configuration is installed and enables the area. kAreaDefaults gives, for flags 1 to 15, the key
 * name and the value expected when the file lacks that key.
 */
#include "base/DebugConf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/LogUnit.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct AreaDefault {
  int Flag;
  const char* Key;
  bool Default;
};

constexpr AreaDefault kAreaDefaults[] = {
    {1, "AllanChild", false},   {2, "ChildWin", false},   {3, "GraphicChild", false},
    {4, "InfoChild", true},     {5, "Main", true},        {6, "Menu", false},
    {7, "Messages", true},      {8, "Sampler", false},    {9, "Source", true},
    {10, "Sync", true},         {11, "TextChild", false}, {12, "UserInput", true},
    {13, "ReportThread", true}, {14, "Steering", true},   {15, "AllanData", false},
};

class DebugConfTest : public ::testing::Test {
 protected:
  std::string IniName() const { return FFolder.File("ZYN_DebugConf.ini"); }

  test::TempFolder FFolder;
};

TEST_F(DebugConfTest, MissingFileGivesTheAreaDefaultsAndListsEveryKey) {
  // A missing file gives every area its default, and Lines lists each key with True or False.
  TDebugConf conf(IniName());
  for (const AreaDefault& area : kAreaDefaults) {
    EXPECT_EQ(conf.IsOn(area.Flag), area.Default) << area.Key;
    const std::string line = std::string(area.Key) + "=" + (area.Default ? "True" : "False");
    EXPECT_THAT(conf.Lines(), ::testing::Contains(line));
  }
}

TEST_F(DebugConfTest, FlagZeroIsAlwaysOnAndFlagsOutsideTheAreasAreOff) {
  test::WriteFileBytes(IniName(), "AllanChild=True\r\nSteering=False\r\n");
  TDebugConf conf(IniName());
  // Flag 0 is on regardless of the file. Values in the file override the defaults: AllanChild is
  // on, Steering is off.
  EXPECT_TRUE(conf.IsOn(0));
  EXPECT_TRUE(conf.IsOn(1));
  EXPECT_FALSE(conf.IsOn(14));
  for (const int flag : {-1, 16, 1000}) EXPECT_FALSE(conf.IsOn(flag)) << flag;
}

TEST_F(DebugConfTest, UpdateConfigRereadsTheFile) {
  test::WriteFileBytes(IniName(), "Menu=True\r\n");
  TDebugConf conf(IniName());
  EXPECT_TRUE(conf.IsOn(6));
  // LF line ends are read too. Main is absent from the first file and goes from its default true
  // to false after the reread.
  test::WriteFileBytes(IniName(), "Menu=False\nMain=False\n");
  conf.UpdateConfig();
  EXPECT_FALSE(conf.IsOn(6));
  EXPECT_FALSE(conf.IsOn(5));
}

TEST_F(DebugConfTest, SourceKeyPerSessionDefaultsToTheSourceArea) {
  test::WriteFileBytes(IniName(), "Source=False\r\nSource2=True\r\n");
  TDebugConf conf(IniName());
  // Source2 is set directly, and Source0 falls back to the Source key (False) and is added to
  // Lines.
  EXPECT_TRUE(conf.SourceEnabled(2));
  EXPECT_FALSE(conf.SourceEnabled(0));
  EXPECT_THAT(conf.Lines(), ::testing::Contains("Source0=False"));

  std::filesystem::remove(IniName());
  conf.UpdateConfig();
  // With the file gone, Source3 falls back to the Source default, which is true.
  EXPECT_TRUE(conf.SourceEnabled(3));
}

TEST_F(DebugConfTest, WritesIntoTheMainLogOnlyForAreasThatAreOn) {
  test::FakeClock clock;
  // The logger runs on a fake clock and writes to main.txt; SetLogId sends the configuration's
  // output there.
  const int id = LoggerNew(clock);
  const std::string logName = FFolder.File("main.txt");
  LoggerSetFile(id, logName, false);
  test::WriteFileBytes(IniName(), "AllanChild=False\r\nInfoChild=True\r\n");
  TDebugConf conf(IniName());
  conf.SetLogId(id);

  // Before SetDebugConf installs a configuration, nothing is written even for an enabled area, and
  // the same holds after it is cleared.
  DebugInfo(4, "before the configuration is set");
  SetDebugConf(&conf);
  EXPECT_FALSE(DebugIsOn(1));
  EXPECT_TRUE(DebugIsOn(4));
  DebugInfo(1, "area off");
  // Errors are filtered by area too, so flag 16 writes nothing.
  DebugError(16, "outside the areas");
  DebugInfo(4, "area on");
  DebugWarning(0, "always");
  DebugError(4, "failed");
  DebugError("caught", std::runtime_error("boom"));
  SetDebugConf(nullptr);
  DebugInfo(4, "after the configuration is cleared");
  // The logger is switched to an empty file name before main.txt is read.
  LoggerSetFile(id, "", false);

  const std::string bytes = test::ReadFileBytes(logName);
  EXPECT_THAT(bytes, Not(HasSubstr("configuration is")));
  EXPECT_THAT(bytes, Not(HasSubstr("area off")));
  EXPECT_THAT(bytes, Not(HasSubstr("outside the areas")));
  // Info lines carry no tag, while warnings, errors and exceptions are tagged "WARN: ", "ERROR: "
  // and "EXCEP: ". Exceptions add the type name before the message, and each line ends in CRLF.
  EXPECT_THAT(bytes, HasSubstr(" area on\r\n"));
  EXPECT_THAT(bytes, HasSubstr(" WARN:  always\r\n"));
  EXPECT_THAT(bytes, HasSubstr(" ERROR: failed\r\n"));
  EXPECT_THAT(bytes, HasSubstr(" EXCEP: std::runtime_error boom\r\n"));
}

}  // namespace
}  // namespace zyn
