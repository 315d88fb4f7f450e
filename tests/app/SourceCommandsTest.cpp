/*
 * Tests the table of per-source actions. It checks which action names send a one-byte device
 * command with a display text, and how a tag packs a source index and a choice. It also checks how
 * action names get a source suffix and how the five-byte PPI command is built and range-checked.
 * Templates are looked up by name, and each name must return its own table entry.
 */
#include "app/SourceCommands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>

namespace zyn {
namespace {

// Each int is cut to one char, so values above 127 keep only their low eight bits.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

struct CommandCase {
  const char* Name;
  int Byte;
  const char* Text;
};

class SourceCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SourceCommandTest, SendsItsByteAndText) {
  const CommandCase& c = GetParam();
  // The lookup uses the template name without any source suffix.
  const std::optional<TSourceCommand> command = SourceCommandOf(c.Name);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->Cmd, Bytes({c.Byte}));
  EXPECT_EQ(command->Text, c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SourceCommandTest,
    ::testing::Values(CommandCase{"ModePhase", 0x40, "Mode Phase"},
                      CommandCase{"ModePhaseAvg", 0x41, "Mode Phase Average"},
                      CommandCase{"ModeFrequency", 0x42, "Mode Frequency"},
                      CommandCase{"ModeFrequAvg", 0x43, "Mode Frequency Average"},
                      CommandCase{"ModePhaseDiff", 0x44, "Mode Phase Difference"},
                      CommandCase{"ModePhaseDiffAvg", 0x45, "Mode Phase Avg Difference"},
                      CommandCase{"ModeRawData", 0x46, "Mode Raw Data"},
                      CommandCase{"ModeRawDataAvg", 0x47, "Mode Raw Data Average"}));

INSTANTIATE_TEST_SUITE_P(Intervals, SourceCommandTest,
                         ::testing::Values(CommandCase{"Rate1ms", 0x20, "Interval 1ms"},
                                           CommandCase{"Rate2ms", 0x21, "Interval 2ms"},
                                           CommandCase{"Rate5ms", 0x22, "Interval 5ms"},
                                           CommandCase{"Rate10ms", 0x23, "Interval 10ms"},
                                           CommandCase{"Rate20ms", 0x24, "Interval 20ms"},
                                           CommandCase{"Rate50ms", 0x25, "Interval 50ms"},
                                           CommandCase{"Rate100ms", 0x26, "Interval 100ms"},
                                           CommandCase{"Rate200ms", 0x27, "Interval 200ms"},
                                           CommandCase{"Rate500ms", 0x28, "Interval 500ms"},
                                           CommandCase{"Rate1s", 0x29, "Interval 1s"},
                                           CommandCase{"Rate2s", 0x2A, "Interval 2s"},
                                           CommandCase{"Rate5s", 0x2B, "Interval 5s"},
                                           CommandCase{"Rate10s", 0x2C, "Interval 10s"},
                                           CommandCase{"Rate20s", 0x2D, "Interval 20s"}));

INSTANTIATE_TEST_SUITE_P(ScramblerAndSingles, SourceCommandTest,
                         ::testing::Values(CommandCase{"ScramblerOff", 0x50, "Scrambler Off"},
                                           CommandCase{"ScramblerAuto", 0x5E, "Scrambler Auto"},
                                           CommandCase{"ScramblerTrim", 0x5F, "Scrambler Trim"},
                                           CommandCase{"ActionClearTransmit", 0x80, "Clear Buffer"},
                                           CommandCase{"ActionGetVersion", 0x01, "Version"},
                                           CommandCase{"ActionReCenter", 0x0A, "Diff Reset"},
                                           CommandCase{"ActionSyncEnable", 0x0F, "Sync Enable"}));

// Menu-only actions and unknown names give no command, so callers must handle an empty result.
TEST(SourceCommandsTest, ActionsWithoutADeviceCommandSendNothing) {
  for (const char* name : {"ActionViewDebug", "PPIactive", "InfoShowScrambler", "LocalServer",
                           "SourceAllanRestart", "SourceChange", "DevicesInfo", "NoSuchAction"}) {
    EXPECT_FALSE(SourceCommandOf(name).has_value()) << name;
  }
}

TEST(SourceCommandsTest, TagsCarryTheSourceAndTheChoice) {
  const int tag = SourceActionTag(14, 2);
  // The source takes the high part and the choice the low eight bits: 2 * 256 + 14 = 526, and both
  // halves decode back.
  EXPECT_EQ(tag, 2 * 256 + 14);
  EXPECT_EQ(SourceIndexOfTag(tag), 2);
  EXPECT_EQ(ChoiceOfTag(tag), 14);
  // A group packs the same way as a tag: group 2 of source 1 is 1 * 256 + 2 = 258. Group 0 means
  // no group and stays 0.
  EXPECT_EQ(SourceActionGroup(2, 1), 258);
  EXPECT_EQ(SourceActionGroup(0, 1), 0) << "an action without group keeps none";
  // Source 0 keeps the bare name, while source 1 gets "_1" appended.
  EXPECT_EQ(SourceActionName("ModeFrequency", 0), "ModeFrequency");
  EXPECT_EQ(SourceActionName("ModeFrequency", 1), "ModeFrequency_1");
  // Only an underscore followed by digits at the very end is stripped. An inner underscore, or a
  // trailing underscore with no digits, stays.
  EXPECT_EQ(SourceActionTemplateName("ModeFrequency_12"), "ModeFrequency");
  EXPECT_EQ(SourceActionTemplateName("ModeFrequency"), "ModeFrequency");
  EXPECT_EQ(SourceActionTemplateName("Mode_Frequency"), "Mode_Frequency");
  EXPECT_EQ(SourceActionTemplateName("ModeFrequency_"), "ModeFrequency_");
}

TEST(SourceCommandsTest, TemplateNamesAreUniqueAndRateNamesFollowTheirCaptions) {
  std::set<std::string_view> names;
  for (const TSourceActionTemplate& entry : SourceActionTemplates()) {
    EXPECT_TRUE(names.insert(entry.Name).second) << entry.Name;
    // Pointer equality shows that the lookup returns the table entry itself. Unique names mean no
    // entry can hide another.
    EXPECT_EQ(FindSourceActionTemplate(entry.Name), &entry);
  }
  EXPECT_EQ(FindSourceActionTemplate("NoSuchAction"), nullptr);
  // The interval menu finds its actions as "Rate" + caption.
  for (const char* caption : {"1ms", "500ms", "1s", "20s"}) {
    const TSourceActionTemplate* rate = FindSourceActionTemplate(std::string("Rate") + caption);
    ASSERT_NE(rate, nullptr) << caption;
    EXPECT_EQ(rate->Caption, caption);
  }
}

TEST(SourceCommandsTest, EveryModeIsOneRadioGroup) {
  for (const char* name : {"ModePhase", "ModeRawData", "ModeRawDataAvg"}) {
    // All modes carry group 2, so they form one radio group.
    EXPECT_EQ(FindSourceActionTemplate(name)->Group, 2) << name;
  }
}

struct PPICase {
  const char* Name;
  bool Checked;
  int IntervalMs;
  int Offset;
  std::string Bytes;
  const char* Text;
  bool Warning;
};

class PPICommandTest : public ::testing::TestWithParam<PPICase> {};

// The command is the command byte, then the interval as two little-endian bytes, then two offset
// bytes. For example, 1000 is 0x03E8 and goes out as E8 03.
TEST_P(PPICommandTest, BuildsTheFiveByteCommand) {
  const PPICase& c = GetParam();
  const std::optional<TPPICommand> command = PPICommandOf(c.Checked, c.IntervalMs, c.Offset);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->Command.Cmd, c.Bytes);
  EXPECT_EQ(command->Command.Text, c.Text);
  EXPECT_EQ(command->OffsetNotBelowInterval, c.Warning);
}

// Negative offsets appear shifted by 20000: -1 gives 0x4E1F, which is 19999, and -20000 gives
// zero. An unchecked box sends FF in all four value bytes whatever the offset. The warning flag is
// set once the offset reaches the interval.
INSTANTIATE_TEST_SUITE_P(
    Offsets, PPICommandTest,
    ::testing::Values(PPICase{"Zero", true, 1000, 0, Bytes({0x60, 0xE8, 0x03, 0x00, 0x00}),
                              "Use PPI Offset 0", false},
                      PPICase{"JustBelowInterval", true, 1000, 999,
                              Bytes({0x60, 0xE8, 0x03, 0xE7, 0x03}), "Use PPI Offset 999", false},
                      PPICase{"MinusOne", true, 1000, -1, Bytes({0x60, 0xE8, 0x03, 0x1F, 0x4E}),
                              "Use PPI Offset -1", false},
                      PPICase{"MinusTwentyThousand", true, 1000, -20000,
                              Bytes({0x60, 0xE8, 0x03, 0x00, 0x00}), "Use PPI Offset -20000",
                              false},
                      PPICase{"Unchecked", false, 1000, 500, Bytes({0x60, 0xFF, 0xFF, 0xFF, 0xFF}),
                              "Use PPI default", false},
                      PPICase{"UncheckedIgnoresAnOffsetOutOfRange", false, 1000, -30000,
                              Bytes({0x60, 0xFF, 0xFF, 0xFF, 0xFF}), "Use PPI default", false},
                      PPICase{"EqualToInterval", true, 1000, 1000,
                              Bytes({0x60, 0xE8, 0x03, 0xE8, 0x03}), "Use PPI Offset 1000", true},
                      PPICase{"LargestOffset", true, 20000, 65534,
                              Bytes({0x60, 0x20, 0x4E, 0xFE, 0xFF}), "Use PPI Offset 65534", true}),
    [](const ::testing::TestParamInfo<PPICase>& param) { return param.param.Name; });

TEST(PPICommandsTest, ValuesThatDoNotFitSixteenBitsSendNothing) {
  // 0xFFFF would read as "default"; below -20000 or above it the bytes would name another
  // offset.
  for (int offset : {-20001, -70000, 65535, 70000}) {
    EXPECT_FALSE(PPICommandOf(true, 1000, offset).has_value()) << offset;
  }
  // An interval of -1 or 65535 is refused, just as offsets out of range are.
  EXPECT_FALSE(PPICommandOf(true, -1, 0).has_value());
  EXPECT_FALSE(PPICommandOf(true, 65535, 0).has_value());
}

}  // namespace
}  // namespace zyn
