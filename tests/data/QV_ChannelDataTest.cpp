/*
 * Tests for the channel table. They cover palette colours by palette number and channel, the
 * white-or-black text choice, the luminance-shifted dark and light variants, and what channels
 * outside the table return. They also cover saving and reading session keys through a settings
 * file. The settings tests open a fresh settings object over one ini file in a temporary folder,
 * so a second Open sees only what an earlier SaveSettings wrote. A file of layout version 0 is
 * read key by key and rewritten in the list layout.
 */
#include "data/QV_ChannelData.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ZYNSettings.h"
#include "data/ColorLuma.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

// ---- palettes and colours ---------------------------------------------------------------------

struct PaletteCase {
  int Palette;
  TColor First;
  TColor Fifth;
};

TEST(ChannelDataTest, PalettesRotateTheRealChannelColours) {
  const PaletteCase cases[] = {
      {0, 0xFFC90E, 0xFFFF80},  {1, 0xFFC90E, 0xFFFF80},  // no palette of its own
      {2, 0x808000, 0xFFC90E},   // entry 21 first; channel 5 wraps to entry 1
      {3, 0xFFFF80, 0xEFC4B0},   // entry 5
      {4, 0xEFC4B0, 0x3F3F3F},   // entry 9
      {5, 0x3F3F3F, 0xFFFF00},   // entry 13
      {99, 0xFFC90E, 0xFFFF80},  // unknown
  };
  for (const PaletteCase& c : cases) {
    EXPECT_EQ(PaletteColor(c.Palette, 1), c.First) << c.Palette;
    EXPECT_EQ(PaletteColor(c.Palette, 5), c.Fifth) << c.Palette;
  }
  // Palette 2 starts at entry 21, so its channel 4 is entry 21+3=24, the same colour as channel 24
  // of palette 0. Channel 25 lies past the 24 channels and gets the button-face colour.
  EXPECT_EQ(PaletteColor(0, 24), 0xFF00FFu);
  EXPECT_EQ(PaletteColor(2, 4), 0xFF00FFu);
  EXPECT_EQ(PaletteColor(0, 25), kButtonFaceColor);

  // A table built with a palette number takes that palette's colours, so channel 1 matches palette
  // 4's first colour above. The other values show the defaults: the id is the channel number as
  // text, the name is "Channel_" plus the number, enabled is on, persist is off, there are 24
  // channels and no channel (0) is selected.
  const TQV_ChannelData table(4);
  EXPECT_EQ(table.Color(1), 0xEFC4B0u);
  EXPECT_EQ(table.Id(24), "24");
  EXPECT_EQ(table.Name(7), "Channel_7");
  EXPECT_TRUE(table.Enabled(3));
  EXPECT_FALSE(table.Persist(3));
  EXPECT_EQ(table.MaxChannels(), 24);
  EXPECT_EQ(table.SelectedChannel(), 0);
}

// White text depends on an exact match with the listed colours, not on closeness. 0x808081 and
// 0x0000FE sit next to listed dark colours yet get black text.
TEST(ChannelDataTest, TextColourIsWhiteOnlyOnTheDarkListedColours) {
  for (const TColor dark : {0x000000u, 0x0000A0u, 0x3F3F3Fu, 0x808000u, 0xFF80C0u, 0x1E69D2u}) {
    EXPECT_EQ(ChannelTextColor(dark), 0xFFFFFFu) << std::hex << dark;
  }
  for (const TColor light : {0xFFFFFFu, 0xFFC90Eu, 0x00FFFFu, 0x0000FEu, 0x808081u}) {
    EXPECT_EQ(ChannelTextColor(light), 0x000000u) << std::hex << light;
  }
}

// Luminance on the 0..240 scale: red (L 120) at 70 and at 200, black at 80, white at 190.
TEST(ChannelDataTest, DarkAndLightColoursMoveTheLuminance) {
  struct Case {
    TColor Color;
    TColor Dark;
    TColor Light;
  };
  // Each end is a fixed point on its own side: black stays black when darkened and white stays
  // white when lightened.
  const Case cases[] = {
      {0x0000FF, 0x000095, 0xAAAAFF},
      {0x000000, 0x000000, 0x555555},
      {0xFFFFFF, 0xC9C9C9, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    // A fresh default table for each case, so the colour set on channel 2 is the only change.
    TQV_ChannelData table;
    table.SetColor(2, c.Color);
    EXPECT_EQ(table.DarkColor(2), c.Dark) << std::hex << c.Color;
    EXPECT_EQ(table.LightColor(2), c.Light) << std::hex << c.Color;
  }
  EXPECT_EQ(ColorRGBToHLS(0x0000FF).Luminance, 120);
  EXPECT_EQ(ColorRGBToHLS(0x0000FF).Saturation, 240);
  // Hue and saturation survive the round trip of a palette colour.
  const THLSColor teal = ColorRGBToHLS(0x808000);
  EXPECT_EQ(ColorHLSToRGB(teal), 0x808000u);
}

// Writes outside the channels (name 25, colour 0) are dropped, and channel 0 still reads as button
// face after SetColor(0, ...). After SetMaxChannels(0) and then SetMaxChannels(30), the count
// reads 24, while 6 is taken as given.
TEST(ChannelDataTest, OutsideTheChannelsColoursAreButtonFaceAndTextsEmpty) {
  TQV_ChannelData table;
  table.SetName(25, "x");
  table.SetColor(0, 0x123456);
  table.SetMaxChannels(0);
  table.SetMaxChannels(30);
  EXPECT_EQ(table.MaxChannels(), 24);
  table.SetMaxChannels(6);
  EXPECT_EQ(table.MaxChannels(), 6);
  EXPECT_EQ(table.Color(0), kButtonFaceColor);
  EXPECT_EQ(table.LightColor(25), kButtonFaceColor);
  EXPECT_EQ(table.Name(25), "");
  EXPECT_EQ(table.Id(-1), "");
  EXPECT_FALSE(table.Enabled(25));
}

// ---- session keys through a settings file ---------------------------------------------------

class ChannelSettingsTest : public testing::Test {
 protected:
  // Each call builds a new settings object over the same ini path, so values only pass between two
  // Opens through SaveSettings.
  std::unique_ptr<TZYNSettings> Open() {
    TZYNSettingsOptions options;
    options.IniFileName = FFolder.File("ZYN_App.ini");
    return std::make_unique<TZYNSettings>(options);
  }

  test::TempFolder FFolder;
};

TEST_F(ChannelSettingsTest, TableRoundTripsThroughTheFile) {
  TQV_ChannelData saved;
  saved.SetName(1, "Maser, H1");  // ", " would split the list
  saved.SetName(2, "");
  saved.SetId(3, "C,  3");
  saved.SetName(24, "Last");
  saved.SetColor(5, 0x123456);
  {
    const auto settings = Open();
    saved.SaveSettingsSession(*settings, "Session_0_");
    ASSERT_TRUE(settings->SaveSettings());
  }
  const auto settings = Open();
  // A file written by SaveSettings carries format version 1 or more, which makes
  // ReadSettingsSession use the list keys.
  EXPECT_GE(settings->VersionFormat(), 1);
  // The table is read into a palette-2 table, yet channel 1 comes back with palette 0's colour. So
  // the saved colour list carries the colours of every channel, not only the changed ones.
  TQV_ChannelData read(2);
  read.ReadSettingsSession(*settings, "Session_0_");
  EXPECT_EQ(read.Name(1), "Maser,H1");
  EXPECT_EQ(read.Name(2), "");
  EXPECT_EQ(read.Id(3), "C,3");
  EXPECT_EQ(read.Name(24), "Last");
  // Channel 23 was never renamed, so its default name comes back from the list as well.
  EXPECT_EQ(read.Name(23), "Channel_23");
  EXPECT_EQ(read.Color(5), 0x123456u);
  EXPECT_EQ(read.DarkColor(5), saved.DarkColor(5));
  EXPECT_EQ(read.Color(1), PaletteColor(0, 1));
}

TEST_F(ChannelSettingsTest, ShortListsAndBadColoursKeepTheDefaults) {
  const auto settings = Open();
  settings->SetValue("Session_1_Names", "A, B");
  // 16777216 is one past 0xFFFFFF. Bad entries still hold their place in the list, so 65280 lands
  // on channel 5 while channels 2 to 4 keep palette 0.
  settings->SetValue("Session_1_Colors", "255, red, -4, 16777216, 65280");
  TQV_ChannelData table;
  table.ReadSettingsSession(*settings, "Session_1_");
  EXPECT_EQ(table.Name(2), "B");
  EXPECT_EQ(table.Name(3), "Channel_3");
  EXPECT_EQ(table.Color(1), 255u);
  for (const int k : {2, 3, 4}) EXPECT_EQ(table.Color(k), PaletteColor(0, k)) << k;
  EXPECT_EQ(table.Color(5), 65280u);
  // Keys read for the first time are recorded with the current table.
  EXPECT_EQ(settings->FindValue("Session_1_Ids").value_or("").substr(0, 9), "1, 2, 3, ");
}

// With every name empty, neither the Names list nor the Ids list is written.
TEST_F(ChannelSettingsTest, AllNamesEmptyWritesNothing) {
  TQV_ChannelData table;
  for (int k = 1; k <= 24; ++k) table.SetName(k, "");
  const auto settings = Open();
  table.SaveSettingsSession(*settings, "Session_2_");
  EXPECT_FALSE(settings->FindValue("Session_2_Names"));
  EXPECT_FALSE(settings->FindValue("Session_2_Ids"));
}

TEST_F(ChannelSettingsTest, LayoutVersionZeroReadsOneKeyPerChannel) {
  // The file is written by hand with no version entry, so VersionFormat reads 0. The per-channel
  // keys Name_N and Color_N are then read, and the list key Names is ignored.
  test::WriteFileBytes(FFolder.Path() / "ZYN_App.ini",
                       "Session_0_Name_3=Osc 3\r\nSession_0_Color_3=255\r\n"
                       "Session_0_Color_4=blue\r\nSession_0_Names=ignored\r\n");
  const auto settings = Open();
  ASSERT_EQ(settings->VersionFormat(), 0);
  TQV_ChannelData table;
  table.ReadSettingsSession(*settings, "Session_0_");
  EXPECT_EQ(table.Name(3), "Osc 3");
  EXPECT_EQ(table.Color(3), 255u);
  // "blue" is not a number, so channel 4 keeps its palette colour.
  EXPECT_EQ(table.Color(4), PaletteColor(0, 4));
  EXPECT_EQ(table.Name(1), "Channel_1");
  // Old keys are not recorded as defaults.
  EXPECT_FALSE(settings->FindValue("Session_0_Name_1"));

  // Saving through the same settings object writes the list layout and raises the version to 1,
  // and the reread still finds the name of channel 3.
  table.SaveSettingsSession(*settings, "Session_0_");
  ASSERT_TRUE(settings->SaveSettings());
  const auto reread = Open();
  EXPECT_EQ(reread->VersionFormat(), 1);
  TQV_ChannelData again;
  again.ReadSettingsSession(*reread, "Session_0_");
  EXPECT_EQ(again.Name(3), "Osc 3");
}

}  // namespace
}  // namespace zyn
