/*
 * Checks TWBRSettings, a table of 24 channels that is written and read both as slash-separated
 * text and as four fixed 128-byte blocks. The tests set channels with SetWBRChannel and call
 * Update. They then compare ToText output, block bytes and per-channel fields after FromText or
 * ReadBlock. Reading is expected to derive each channel's enabled flag and Factor, to reject
 * malformed text without touching the current settings, and to guard channel numbers outside 1 to
 * 24.
 */
#include "device/core/QV_WBRSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace zyn {
namespace {

// The text of 24 channels whose first parts are `head` and whose others are cleared.
std::string TextWithHead(const std::string& head, int headParts) {
  std::string text = head;
  // Parts after the head are joined with a leading slash, so with headParts 1 the text is the head
  // followed by 23 parts of "/0;0;0", the form ToText gives a cleared channel.
  for (int channel = headParts + 1; channel <= 24; ++channel) text += "/0;0;0";
  return text;
}

TWBRSettings SampleSettings() {
  TWBRSettings settings;
  for (int channel = 1; channel <= 24; ++channel) {
    TWBRSetting setting;
    // Steps of 0.125 are exact in binary, so each nominal frequency has a short exact decimal
    // form; channel 3, for instance, gives 10000000.375.
    setting.NomFreq = 10e6 + channel * 0.125;
    // Every third channel gets no LO frequency, and the next line enables only odd channels that
    // have one, so the sample mixes enabled, disabled and LO-less channels.
    setting.LOFreq = channel % 3 == 0 ? 0.0 : 9.5e6 - channel;
    setting.enabled = setting.LOFreq != 0.0 && channel % 2 == 1;
    settings.SetWBRChannel(channel, setting);
  }
  settings.Update();
  return settings;
}

TEST(QV_WBRSettingsTest, TextSettingsAndBlocksRoundTrip) {
  const TWBRSettings original = SampleSettings();
  const std::string text = original.ToText();

  TWBRSettings fromText;
  ASSERT_TRUE(fromText.FromText(text)) << fromText.ErrorStr;
  // The text read back must print to the very same text, so FromText loses or reformats nothing.
  EXPECT_EQ(fromText.ToText(), text);
  EXPECT_EQ(fromText.WBRChannelCount(), original.WBRChannelCount());

  TWBRSettings fromBlocks;
  // Blocks 1 to 4 together hold all 24 channels, six each; each block must be exactly 128 bytes
  // and accepted by ReadBlock.
  for (int block = 1; block <= 4; ++block) {
    const std::string bytes = fromText.ToBlock(block);
    ASSERT_EQ(bytes.size(), 128u);
    ASSERT_TRUE(fromBlocks.ReadBlock(bytes));
  }
  // Update is called after the four blocks, as SampleSettings calls it after setting channels,
  // before Factor is compared below.
  fromBlocks.Update();
  EXPECT_EQ(fromBlocks.ToText(), text);
  for (int channel = 1; channel <= 24; ++channel) {
    const TWBRSetting a = original.WBRChannels(channel);
    const TWBRSetting b = fromBlocks.WBRChannels(channel);
    EXPECT_EQ(a.NomFreq, b.NomFreq) << channel;
    EXPECT_EQ(a.LOFreq, b.LOFreq) << channel;
    EXPECT_EQ(a.enabled, b.enabled) << channel;
    EXPECT_EQ(a.Factor, b.Factor) << channel;
  }
}

TEST(QV_WBRSettingsTest, BlockLayout) {
  TWBRSettings settings;
  // Block n holds channels 6n−5 to 6n, so channels 7 to 12 fall in block 2.
  settings.SetWBRChannel(7, {1.0, 2.0, 1.0L, true});     // block 2, first record
  settings.SetWBRChannel(12, {-2.0, 0.5, 1.0L, false});  // block 2, last record
  const std::string block = settings.ToBlock(2);
  ASSERT_EQ(block.size(), 128u);
  // The first byte of a block is its number.
  EXPECT_EQ(block[0], 2);
  // Records are 17 bytes each and start right after the number byte, so the first record is bytes
  // 1 to 17 and the sixth starts at 1 + 5 × 17 = 86.
  EXPECT_EQ(block.substr(1, 17), std::string("\0\0\0\0\0\0\xF0\x3F\0\0\0\0\0\0\0\x40\x01", 17));
  EXPECT_EQ(block.substr(1 + 5 * 17, 17),
            std::string("\0\0\0\0\0\0\0\xC0\0\0\0\0\0\0\xE0\x3F\0", 17));
  // Six records end at 1 + 6 × 17 = 103; the remaining 25 bytes up to 128 are zero.
  EXPECT_EQ(block.substr(103), std::string(25, '\0'));
  // A block of cleared channels is still full length: its number and 127 zero bytes.
  EXPECT_EQ(settings.ToBlock(1), std::string("\x01") + std::string(127, '\0'));
  // Block numbers outside 1 to 4 give an empty string.
  EXPECT_EQ(settings.ToBlock(0), "");
  EXPECT_EQ(settings.ToBlock(5), "");
}

TEST(QV_WBRSettingsTest, ReadBlockTakesCompleteRecordsOfASliceOnly) {
  TWBRSettings source;
  source.SetWBRChannel(19, {10e6, 9e6, 1.0L, true});
  source.SetWBRChannel(20, {5e6, 4e6, 1.0L, true});
  // A slice cut in the middle of its second record.
  const std::string slice = source.ToBlock(4).substr(0, 1 + 17 + 10);

  TWBRSettings settings;
  settings.SetWBRChannel(1, {1.0, 2.0, 1.0L, true});
  // ReadBlock takes the block number from the slice's first byte, so these bytes land on channels
  // 19 and 20 of block 4.
  ASSERT_TRUE(settings.ReadBlock(slice));
  EXPECT_EQ(settings.WBRChannels(19).NomFreq, 10e6);
  EXPECT_TRUE(settings.WBRChannels(19).enabled);
  // The cut record for channel 20 is dropped, leaving that channel cleared, while channels of
  // other blocks keep their values.
  EXPECT_EQ(settings.WBRChannels(20).NomFreq, 0.0);
  EXPECT_EQ(settings.WBRChannels(1).NomFreq, 1.0);

  // A number byte of 5 or 0 is refused, and so is an empty string.
  EXPECT_FALSE(settings.ReadBlock(std::string("\x05") + slice.substr(1)));
  EXPECT_FALSE(settings.ReadBlock(std::string(1, '\0') + slice.substr(1)));
  EXPECT_FALSE(settings.ReadBlock(""));
}

TEST(QV_WBRSettingsTest, NumberFormatOfTheText) {
  struct Case {
    double Value;
    char Separator;
    const char* Text;
  };
  // Each value is written as channel 1's nominal frequency: at most 12 fraction digits, tiny
  // values and negative zero print as 0, large integers print in full, 1e22 switches to exponent
  // form, and the chosen separator replaces the point.
  const Case cases[] = {
      {10e6, '.', "10000000"}, {10000000.1, '.', "10000000.1"},
      {0.0, '.', "0"},         {-0.0, '.', "0"},
      {-5.5, '.', "-5.5"},     {0.123456789012345, '.', "0.123456789012"},
      {1e-13, '.', "0"},       {-1e-13, '.', "0"},
      {2.5, ',', "2,5"},       {123456789012345678901.0, '.', "123456789012345683968"},
      {1e22, '.', "1e+22"},
  };
  for (const Case& c : cases) {
    TWBRSettings settings;
    settings.FormatSettings.DecimalSeparator = c.Separator;
    settings.SetWBRChannel(1, {c.Value, 0.0, 1.0L, false});
    EXPECT_EQ(settings.ToText(), TextWithHead(std::string(c.Text) + ";0;0", 1)) << c.Text;
  }
}

TEST(QV_WBRSettingsTest, ReadingSetsEnabledAndFactors) {
  TWBRSettings settings;
  // Fewer than 24 parts are allowed and the missing ones are cleared; channel 2 shows a comma
  // accepted as the decimal mark when reading, and spaces around the third field trimmed.
  ASSERT_TRUE(settings.FromText("10000000;9000000;1/10,5;2.5; 0 /1;0;1/0;1;1/7;7;yes/3;1;x"))
      << settings.ErrorStr;
  EXPECT_TRUE(settings.WBRChannels(1).enabled);
  // Factor is 1e7 divided by the difference of the two frequencies: 10000000 − 9000000 = 1e6 gives
  // 10, and 10.5 − 2.5 = 8 gives 1e7/8 below.
  EXPECT_EQ(settings.WBRChannels(1).Factor, 1e7L / 1e6L);
  EXPECT_EQ(settings.WBRChannels(2).NomFreq, 10.5);
  EXPECT_FALSE(settings.WBRChannels(2).enabled);  // trimmed third field "0"
  EXPECT_EQ(settings.WBRChannels(2).Factor, 1e7L / 8.0L);
  EXPECT_FALSE(settings.WBRChannels(3).enabled);  // no LO frequency
  EXPECT_FALSE(settings.WBRChannels(4).enabled);  // no nominal frequency
  // Any third field other than 0, such as "yes" or "x", enables a channel that has both
  // frequencies.
  EXPECT_TRUE(settings.WBRChannels(5).enabled);
  EXPECT_EQ(settings.WBRChannels(5).Factor, 1.0L);  // equal frequencies
  EXPECT_TRUE(settings.WBRChannels(6).enabled);
  EXPECT_EQ(settings.WBRChannels(7).NomFreq, 0.0);  // no part: cleared
  // Only channels 1, 5 and 6 are enabled, and the count matches them.
  EXPECT_EQ(settings.WBRChannelCount(), 3);
}

TEST(QV_WBRSettingsTest, ABadTextChangesNothing) {
  // 25 parts, one more than the 24 channels.
  std::string parts25 = "1;2;1";
  for (int i = 0; i < 24; ++i) parts25 += "/1;2;1";
  struct Case {
    std::string Text;
    const char* Error;
  };
  // Too many parts, a part with two fields, a trailing slash, an empty text, a non-number,
  // trailing letters, an empty field and NAN are each refused with the given message.
  const Case cases[] = {
      {parts25, "Format error"},
      {"1;2;1/1;2", "Format error"},
      {"1;2;1/", "Format error"},
      {"", "Format error"},
      {"abc;2;1", "'abc' is not a valid floating point value"},
      {"1;2x;1", "'2x' is not a valid floating point value"},
      {"1;;1", "'' is not a valid floating point value"},
      {"NAN;2;1", "'NAN' is not a valid floating point value"},
  };
  for (const Case& c : cases) {
    TWBRSettings settings = SampleSettings();
    const std::string before = settings.ToText();
    EXPECT_FALSE(settings.FromText(c.Text)) << c.Text;
    EXPECT_EQ(settings.ErrorStr, c.Error) << c.Text;
    // A failed FromText keeps both the text and the channel count it had before.
    EXPECT_EQ(settings.ToText(), before) << c.Text;
    EXPECT_EQ(settings.WBRChannelCount(), SampleSettings().WBRChannelCount()) << c.Text;
  }
}

TEST(QV_WBRSettingsTest, ChannelGuards) {
  TWBRSettings settings;
  EXPECT_FALSE(settings.SetWBRChannel(0, {1.0, 2.0, 1.0L, true}));
  EXPECT_FALSE(settings.SetWBRChannel(25, {1.0, 2.0, 1.0L, true}));
  // Reads outside 1 to 24 give a cleared channel with Factor 1 rather than failing.
  EXPECT_EQ(settings.WBRChannels(25).NomFreq, 0.0);
  EXPECT_EQ(settings.WBRChannels(0).Factor, 1.0L);
}

}  // namespace
}  // namespace zyn
