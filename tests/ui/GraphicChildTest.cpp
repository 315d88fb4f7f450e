/*
 * Checks the graph child window against the view fixture, which supplies sessions, their QDM and
 * GTV stores, the window number format, scripted feedback and a log folder. Tests feed counter
 * reports into a store and call UpdateDisplay to draw. They then inspect graph-layer pixels by
 * channel colour, scale and persistence state, stored settings or saved images. Dialogs are
 * answered by callbacks given to fx.Feedback.AnswerDialog, so no dialog waits for a user. Pixel
 * counts rely on the 700x420 window that MakeWindow shows before any drawing.
 */
#include "ui/GraphicChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "base/NumberFormat.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "support/StoreFeeder.h"
#include "support/ToolRun.h"
#include "ui/FormCenterGraphicChannels.h"
#include "ui/FormPersistSelection.h"
#include "ui/QtColor.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Every channel gets this nominal frequency in SetUp, so a report of kNominal + 0.5 reads as an
// offset of 0.5 in the absolute frequency graph.
constexpr double kNominal = 10e6;
constexpr int kModeFrequency = 2;
constexpr int kModePhaseDifference = 4;
constexpr int kInterval100ms = 6;
// Prefix of every settings key in the round-trip tests, as in kPrefix + "Scale_1_3".
constexpr const char* kPrefix = "GraphicChild_1_";

// A frequency report at a chosen device time, for two sources whose stamps differ.
void FeedFrequencyAt(TQDM_DataManagement& store, std::int64_t deviceMs,
                     const std::vector<double>& hz) {
  // Each frequency is divided by 1000 and written with twelve decimals into one counter text line.
  // deviceMs becomes its time stamp, so two stores can be given stamps that differ.
  const std::uint16_t code = test::ReportCode(kModeFrequency, kInterval100ms);
  std::vector<std::string> fields;
  for (double f : hz) fields.push_back(FormatFixed(f / 1000.0, 0, 12));
  // A fatal assertion here only leaves this helper; the calling test goes on.
  ASSERT_TRUE(store.ExtractData(test::CounterTextLine(code, fields), deviceMs));
}

class GraphicChildTest : public ::testing::Test {
 protected:
  void SetUp() override { SetNominal(*fx.QDM()); }

  static void SetNominal(TQDM_DataManagement& store) {
    for (int k = 1; k <= kMaxChannels; ++k) store.SetNomFreq(k, kNominal);
  }

  // A shown window of the given mode on the fixture's session in that report mode.
  std::unique_ptr<TGraphicChild> MakeWindow(int graphicMode, int sessionMode) {
    // The session mode is set before the window is built, and pending events are handled after
    // show() so plot geometry is settled before tests draw.
    fx.Session()->SetMode(static_cast<std::uint8_t>(sessionMode));
    auto child = std::make_unique<TGraphicChild>(fx.Args(graphicMode));
    child->resize(700, 420);
    child->show();
    QApplication::processEvents();
    return child;
  }

  void FeedFrequencies(test::TCounterFeeder& feeder, int reports, double offsetHz,
                       int channels = 1) {
    // One value per channel, all equal to kNominal + offsetHz.
    const std::vector<double> values(static_cast<std::size_t>(channels), kNominal + offsetHz);
    for (int i = 0; i < reports; ++i) ASSERT_TRUE(feeder.Report(values));
  }

  // Pixels of the graph layer in the colour of channel k of base 1.
  static int ChannelPixels(TGraphicChild& child, int k, int column = -1) {
    // Counts pixels of the layer that match the channel colour, ignoring alpha. A column of -1
    // scans every column, any other value scans only that column.
    const QImage& layer = child.Plot().GraphLayer();
    const QRgb rgb = ToQColor(child.Channels(1).ChannelColor(k)).rgb();
    int count = 0;
    const int first = column < 0 ? 0 : column;
    const int last = column < 0 ? layer.width() - 1 : column;
    for (int x = first; x <= last; ++x) {
      for (int y = 0; y < layer.height(); ++y) {
        if ((layer.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) ++count;
      }
    }
    return count;
  }

  static int CentreRow(TGraphicChild& child) {
    // Mitte is in widget rows, so PlotTop is subtracted to get the row inside the graph layer.
    return child.Plot().Mitte() - child.Plot().PlotTop();
  }

  // Only channel k of base 1 is drawn.
  // A frequency graph that shows channel 1 only, and the feeder of its store at 100 ms.
  struct TChannelOneGraph {
    std::unique_ptr<TGraphicChild> Child;
    std::unique_ptr<test::TCounterFeeder> Feeder;
  };
  // The feeder is built only after ShowOnly, and it feeds the fixture's QDM store at the 100 ms
  // interval.
  TChannelOneGraph ChannelOneGraph() {
    TChannelOneGraph graph{MakeWindow(gmFreqAbs, kModeFrequency), nullptr};
    ShowOnly(*graph.Child, 1);
    graph.Feeder = std::make_unique<test::TCounterFeeder>(
        *fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
    return graph;
  }

  // Absolute frequency of the fixture's session and of `second` (also in frequency mode), with
  // only channel 1 of the first shown.
  std::unique_ptr<TGraphicChild> TwoSourceGraph(const std::shared_ptr<TQVSessionItem>& second) {
    second->SetMode(static_cast<std::uint8_t>(kModeFrequency));
    // The second store needs the nominal frequency too, or its values would not read as the same
    // offset.
    SetNominal(*second->QDM_DM());
    auto child = MakeWindow(gmFreqAbs, kModeFrequency);
    child->SetSecondSession(second);
    child->SetGraphicModeRight(gmFreqAbs);
    ShowOnly(*child, 1);
    // All channels of the right base are off, so only channel 1 of the left base draws and
    // ChannelPixels counts just its points.
    for (int k = 1; k <= kMaxChannels; ++k) child->Channels(2).SetChannelEnabled(k, false);
    return child;
  }

  static void ShowOnly(TGraphicChild& child, int k) {
    for (int c = 1; c <= kMaxChannels; ++c) child.Channels(1).SetChannelEnabled(c, c == k);
  }

  test::TViewFixture fx;
};

// The caption is built from the session letter and the mode caption until SetTitle replaces it.
TEST_F(GraphicChildTest, IsTheGraphViewWithTheModeInItsCaption) {
  auto child = MakeWindow(gmFreqAbs, kModeFrequency);
  EXPECT_EQ(child->ViewId(), 1);
  EXPECT_EQ(child->KindName(), "GraphicChild_");
  EXPECT_EQ(child->windowTitle().toStdString(), "[A] Graph: Absolute Frequency Offset");
  child->SetTitle("My lab");
  EXPECT_EQ(child->windowTitle().toStdString(), "My lab");
}

// Channels 1 and 24 both take the mode's default range. Only gmGTVdiff opens with channel 1 off,
// while channel 2 is on in every mode.
TEST_F(GraphicChildTest, NewWindowTakesTheDefaultScaleOfItsMode) {
  struct TCase {
    int Mode;
    int Diff;
    int Faktor;
    bool Channel1On;
  };
  const TCase cases[] = {
      {gmPhase, 1, -9, true},
      {gmFreqAbs, 1, -3, true},
      {gmFreqRel, 1, -9, true},
      {gmPhaseTrim, 1, -9, true},
      {gmGTVdiff, 1, -8, false},
      {gmPhaseTheo, 1, -9, true},
      {gmPhasePredecessor, 1, -9, true},
  };
  for (const TCase& c : cases) {
    TGraphicChild child(fx.Args(c.Mode));
    for (int k : {1, 24}) {
      const TScaleInfo& scale = child.GraphInfo(1).Scale[static_cast<std::size_t>(k)];
      EXPECT_EQ(scale.RangeDiff, c.Diff) << "mode " << c.Mode;
      EXPECT_EQ(scale.RangeFaktor, c.Faktor) << "mode " << c.Mode;
    }
    EXPECT_EQ(child.Channels(1).ChannelEnabled(1), c.Channel1On) << "mode " << c.Mode;
    EXPECT_TRUE(child.Channels(1).ChannelEnabled(2));
  }
}

// Every button whose text matches is clicked. From 1e-9 three Range + steps reach 1e-8, "Range -
// -" drops a decade and "Range ++" climbs one. Channel 7 and the plot's Y axis must agree after
// each step.
TEST_F(GraphicChildTest, RangeButtonsStepEveryChannelOfTheBase) {
  auto child = MakeWindow(gmPhase, kModePhaseDifference);
  const std::vector<std::pair<const char*, double>> steps{{"Range +", 2e-9},  {"Range +", 5e-9},
                                                          {"Range +", 1e-8},  {"Range - -", 1e-9},
                                                          {"Range ++", 1e-8}, {"Range -", 5e-9}};
  for (const auto& [text, expected] : steps) {
    for (QPushButton* button : child->findChildren<QPushButton*>()) {
      if (button->text() == text) button->click();
    }
    EXPECT_DOUBLE_EQ(child->GraphInfo(1).Scale[7].UnitsPerDiv, expected) << text;
    EXPECT_DOUBLE_EQ(child->Plot().YInfo(1).UnitsPerDiv, expected) << text;
  }
}

// At the default 1 mHz per division, 0.5 Hz lies 500 divisions up and is drawn on the top row, so
// the centre row of column 19 is not the channel colour. After CenterOnNewest the next report, in
// column 20, lands on the centre row.
TEST_F(GraphicChildTest, CenterBringsTheNewestValueOntoTheCentreLine) {
  auto [child, feeder] = ChannelOneGraph();
  FeedFrequencies(*feeder, 20, 0.5);
  child->UpdateDisplay();
  const QImage& layer = child->Plot().GraphLayer();
  const QRgb colour = ToQColor(child->Channels(1).ChannelColor(1)).rgb() & 0xFFFFFF;
  ASSERT_GT(ChannelPixels(*child, 1), 0) << "0.5 Hz at 1 mHz/div is pinned to the top row";
  EXPECT_NE(layer.pixel(19, CentreRow(*child)) & 0xFFFFFF, colour);

  child->CenterOnNewest();
  EXPECT_DOUBLE_EQ(child->GraphInfo(1).Scale[1].AvgValue, 0.5);
  FeedFrequencies(*feeder, 1, 0.5);
  child->UpdateDisplay();
  EXPECT_EQ(child->Plot().GraphLayer().pixel(20, CentreRow(*child)) & 0xFFFFFF, colour);
}

// The decimal comma shows the dialog uses the window format. Channel 1 keeps persistence, and
// three reports of +0.25 Hz on two channels are drawn pinned at the top. The callback reads row 0,
// which contains "0,25", and sets row 1 to "0,125".
TEST_F(GraphicChildTest, CenterValuesDialogIsPresetWithTheNewestValuesAndSetsTheCentres) {
  fx.WindowFormat.DecimalSeparator = ',';
  auto child = MakeWindow(gmFreqAbs, kModeFrequency);
  child->Channels(1).SetPersistEnabled(1, true);
  test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
  FeedFrequencies(feeder, 3, 0.25, 2);
  child->UpdateDisplay();
  const TPersistColumns& persist = child->PersistInfo(1).PersistBuffer[1];
  const int pinnedRow = 1 + 8;
  ASSERT_TRUE(persist.Test(2, pinnedRow)) << "0.25 Hz at 1 mHz/div is pinned to the top";
  std::string shown;
  fx.Feedback.AnswerDialog([&shown](QDialog& dialog) {
    auto& form = dynamic_cast<TFormCenterGraphicChannels&>(dialog);
    shown = form.ValueText(0);
    form.SetValueText(1, "0,125");
    form.accept();
    return form.result();
  });
  EXPECT_TRUE(child->CenterValuesDialog());
  EXPECT_THAT(shown, HasSubstr("0,25"));
  EXPECT_DOUBLE_EQ(child->GraphInfo(1).Scale[1].AvgValue, 0.25);
  EXPECT_DOUBLE_EQ(child->GraphInfo(1).Scale[2].AvgValue, 0.125);
  EXPECT_FALSE(persist.Test(2, pinnedRow)) << "new centres clear the persistence";
  EXPECT_TRUE(persist.Test(2, CentreRow(*child))) << "and the redraw records the new place";

  // A rejected dialog returns false and leaves the centres as they were.
  fx.Feedback.AnswerDialog([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
  FeedFrequencies(feeder, 1, 0.75, 2);
  EXPECT_FALSE(child->CenterValuesDialog());
  EXPECT_DOUBLE_EQ(child->GraphInfo(1).Scale[2].AvgValue, 0.125);
}

// The dialog opens on the persist page, and its choices for persistence and enabled channels are
// both taken. Only channel 2, which now persists, gets persistence columns.
TEST_F(GraphicChildTest, PersistDialogOpensOnItsPersistPageAndTakesTheChoices) {
  auto child = MakeWindow(gmFreqAbs, kModeFrequency);
  int page = -1;
  fx.Feedback.AnswerDialog([&page](QDialog& dialog) {
    auto& form = dynamic_cast<TFormPersistSelection&>(dialog);
    page = form.CurrentPage();
    form.PageGrid(TFormPersistSelection::kPagePersistOn).SetPersistEnabled(2, true);
    form.PageGrid(TFormPersistSelection::kPageChannelOn).SetChannelEnabled(3, false);
    form.accept();
    return form.result();
  });
  EXPECT_TRUE(child->PersistDialog());
  EXPECT_EQ(page, TFormPersistSelection::kPagePersistOn);
  EXPECT_TRUE(child->Channels(1).PersistEnabled(2));
  EXPECT_FALSE(child->Channels(1).ChannelEnabled(3));
  EXPECT_GT(child->PersistInfo(1).PersistBuffer[2].Columns(), 0);
  EXPECT_EQ(child->PersistInfo(1).PersistBuffer[1].Columns(), 0);
}

// Both cases share the feeder pointer, which the lambdas capture by reference and which is rebuilt
// after each store reset. Channel 2 is shown; after twelve reports and CenterOnNewest, the
// thirteenth report, drawn in column 12, must sit on the centre row.
TEST_F(GraphicChildTest, PhaseAndIntervalDifferencesAreCentredOnTheNewestValue) {
  struct TCase {
    const char* Name;
    int GraphicMode;
    int SessionMode;
    std::function<void()> Report;
  };
  std::unique_ptr<test::TCounterFeeder> feeder;
  const std::vector<TCase> cases{
      {"phase difference", gmPhase, kModePhaseDifference,
       [&] {
         // A failed assertion in a lambda ends only the lambda, not the loop.
         ASSERT_TRUE(feeder->Report(std::vector<double>{0.0, 0.25, 0.5}));
       }},
      {"interval difference", gmGTVdiff, kModeFrequency,
       [&] {
         ASSERT_TRUE(test::FeedGtvReport(*fx.GTV(), std::vector<double>{100, 150, 175}));
       }},
  };
  for (const TCase& c : cases) {
    fx.QDM()->Reset();
    feeder = std::make_unique<test::TCounterFeeder>(
        *fx.QDM(), test::TCounterFeeder::kPhaseDifference, kInterval100ms);
    auto child = MakeWindow(c.GraphicMode, c.SessionMode);
    EXPECT_EQ(child->Channels(1).ChannelEnabled(1), c.GraphicMode != gmGTVdiff) << c.Name;
    ShowOnly(*child, 2);
    for (int i = 0; i < 12; ++i) c.Report();
    child->UpdateDisplay();
    child->CenterOnNewest();
    c.Report();
    child->UpdateDisplay();
    const QRgb colour = ToQColor(child->Channels(1).ChannelColor(2)).rgb() & 0xFFFFFF;
    EXPECT_EQ(child->Plot().GraphLayer().pixel(12, CentreRow(*child)) & 0xFFFFFF, colour) << c.Name;
  }
}

// The defaults have no right session and all 24 left channels on. Giving a right session and mode
// turns on the second Y axis and extends the caption with that source. Setting it back to nullptr
// turns Y2 off, and an explicit title replaces the caption.
TEST_F(GraphicChildTest, ViewSettingsChangeModesSourcesChannelsAndTitle) {
  auto child = MakeWindow(gmFreqAbs, kModeFrequency);
  auto second = fx.MakeSession(1);
  TGraphicViewChoice settings = child->GetViewSettings();
  EXPECT_EQ(settings.ModeLeft, gmFreqAbs);
  EXPECT_EQ(settings.SessionRight, nullptr);
  EXPECT_EQ(settings.ChannelsLeft, std::string(24, '1'));
  settings.ModeLeft = gmFreqRel;
  settings.ModeRight = gmPhaseTheo;
  settings.SessionRight = second;
  settings.ChannelsLeft = "101" + std::string(21, '0');
  child->SetViewSettings(settings);
  EXPECT_EQ(child->GraphicMode(1), gmFreqRel);
  EXPECT_EQ(child->GraphicMode(2), gmPhaseTheo);
  EXPECT_TRUE(child->Plot().UseY2());
  EXPECT_EQ(child->Channels(1).ChannelEnabledString(), settings.ChannelsLeft);
  EXPECT_EQ(child->windowTitle().toStdString(),
            "[A] Graph: Relative Frequency Offset + [B] Phase Residual");
  settings.WindowTitle = "Maser";
  settings.SessionRight = nullptr;
  child->SetViewSettings(settings);
  EXPECT_EQ(child->windowTitle().toStdString(), "Maser");
  EXPECT_FALSE(child->Plot().UseY2());
  EXPECT_EQ(child->GetViewSettings().SessionRight, nullptr);
}

// Each case feeds reports in one report mode. A mode whose value those reports lack shows its
// text; a mode that has its value shows an empty text.
TEST_F(GraphicChildTest, AModeTheReportsDoNotCarryShowsItsNoDataText) {
  struct TCase {
    int GraphicMode;
    int ReportMode;
    const char* Text;
  };
  const TCase cases[] = {
      {gmPhase, test::TCounterFeeder::kFrequency,
       "No phase difference value in frequency report mode"},
      {gmFreqAbs, test::TCounterFeeder::kPhaseDifference,
       "No frequency value in phase difference report mode"},
      {gmFreqAbs, test::TCounterFeeder::kFrequency, ""},
  };
  for (const TCase& c : cases) {
    fx.QDM()->Reset();
    auto child = MakeWindow(c.GraphicMode, c.ReportMode);
    test::TCounterFeeder feeder(*fx.QDM(), c.ReportMode, kInterval100ms);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(feeder.Report(std::vector<double>{kNominal, kNominal}));
    child->UpdateDisplay();
    EXPECT_EQ(child->ShownText(1), c.Text) << "mode " << c.GraphicMode;
  }
}

// The window lives in its own scope, so it is destroyed before the settings are checked.
// DoRange(1, 0) moves the 1 mHz default to 2 mHz. With the decimal comma the centre 1.25 is stored
// as "1,25", even though fields are split by ", ", and it still reads back as 1.25. The restored
// window starts in phase mode and takes every stored value.
TEST_F(GraphicChildTest, SettingsRoundTripWithADecimalComma) {
  TAppSettings settings;
  settings.FormatSettings.DecimalSeparator = ',';
  {
    auto child = MakeWindow(gmFreqAbs, kModeFrequency);
    child->DoRange(1, 0);
    child->SetHorizontalScale(2);
    child->SetAdjust256(true);
    child->SelectChannel(1, 3);
    test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
    FeedFrequencies(feeder, 1, 1.25, 3);
    child->CenterOnNewest();
    child->SaveSettings(settings, kPrefix);
  }
  EXPECT_EQ(settings.FindValue(std::string(kPrefix) + "Scale_1_3"), "2, -3, 1,25, 0");
  EXPECT_EQ(settings.FindValue(std::string(kPrefix) + "GraphicMode1"), "1");
  EXPECT_EQ(settings.FindValue(std::string(kPrefix) + "RangeChannels1"), "24");

  TGraphicChild restored(fx.Args(gmPhase, 2));
  restored.ReadSettings(settings, kPrefix);
  EXPECT_EQ(restored.GraphicMode(1), gmFreqAbs);
  EXPECT_EQ(restored.HorizontalScale(), 2);
  EXPECT_TRUE(restored.Adjust256());
  EXPECT_EQ(restored.GraphInfo(1).SelectedChannel, 3);
  const TScaleInfo& scale = restored.GraphInfo(1).Scale[3];
  EXPECT_EQ(scale.RangeDiff, 2);
  EXPECT_EQ(scale.RangeFaktor, -3);
  EXPECT_DOUBLE_EQ(scale.AvgValue, 1.25);
}

// The settings store only version-2 keys, one value per key, and the version-3 Scale key is
// ignored. Mode 0 reads back as gmPhase. The centre is 2.5 minus one division of 5e-7. Channel 5
// keeps the -9 default of the mode read back, not the -3 of gmFreqAbs the window was built with.
TEST_F(GraphicChildTest, VersionTwoStoresKeepEachValueUnderItsOwnKey) {
  TAppSettings settings;
  settings.SetValue("INI_Version", 2);
  const std::string p = kPrefix;
  settings.SetValue(p + "GraphicMode1", 0);
  settings.SetValue(p + "RangeFaktor1_4", -7);
  settings.SetValue(p + "RangeDiff1_4", 5);
  settings.SetValue(p + "AvgValue1_4", 2.5);
  settings.SetValue(p + "OffsetDiv1_4", 1);
  // A version-3 key is not what such a store holds.
  settings.SetValue(p + "Scale_1_4", "1, -12, 9, 0");
  TGraphicChild child(fx.Args(gmFreqAbs));
  child.ReadSettings(settings, kPrefix);
  const TScaleInfo& scale = child.GraphInfo(1).Scale[4];
  EXPECT_EQ(child.GraphicMode(1), gmPhase);
  EXPECT_EQ(scale.RangeDiff, 5);
  EXPECT_EQ(scale.RangeFaktor, -7);
  EXPECT_DOUBLE_EQ(scale.AvgValue, 2.5);
  EXPECT_EQ(scale.OffsetDiv, 1);
  EXPECT_DOUBLE_EQ(scale.CenterVal(), 2.5 - 5e-7);
  EXPECT_EQ(child.GraphInfo(1).Scale[5].RangeFaktor, -9) << "unstored channels keep the default";
}

// The first store holds stamps 0 to 900 ms and the second 5000 to 5900 ms, so at first nothing is
// drawn. Once the first reaches 5900 ms, the common stamps 5000 to 5900 give ten points.
TEST_F(GraphicChildTest, TwoSourcesOfOneDeviceWaitForACommonStamp) {
  auto second = fx.MakeSession(1);
  auto child = TwoSourceGraph(second);
  for (int i = 0; i < 10; ++i) FeedFrequencyAt(*fx.QDM(), 100 * i, {kNominal});
  for (int i = 0; i < 10; ++i) FeedFrequencyAt(*second->QDM_DM(), 5000 + 100 * i, {kNominal});
  child->UpdateDisplay();
  EXPECT_EQ(ChannelPixels(*child, 1), 0) << "no stamp is in both stores";

  for (int i = 10; i < 60; ++i) FeedFrequencyAt(*fx.QDM(), 100 * i, {kNominal});
  child->UpdateDisplay();
  // Both start at 5000 ms: ten entries each from there.
  EXPECT_EQ(ChannelPixels(*child, 1), 10);
  EXPECT_THAT(child->windowTitle().toStdString(), HasSubstr(" + [B] Absolute Frequency Offset"));
}

// After 20 aligned stamps, the first source runs on to 9900 ms while the second stops at 1900 ms,
// which clears the graph.
TEST_F(GraphicChildTest, AlignedSourcesStartAgainWhenOneRunsAhead) {
  auto second = fx.MakeSession(1);
  auto child = TwoSourceGraph(second);
  for (int i = 0; i < 20; ++i) {
    FeedFrequencyAt(*fx.QDM(), 100 * i, {kNominal});
    FeedFrequencyAt(*second->QDM_DM(), 100 * i, {kNominal});
  }
  child->UpdateDisplay();
  ASSERT_EQ(ChannelPixels(*child, 1), 20);

  // The second source stalls for 8 s: 0.1 + 5 stamps is the most the first may run ahead.
  for (int i = 20; i < 100; ++i) FeedFrequencyAt(*fx.QDM(), 100 * i, {kNominal});
  child->UpdateDisplay();
  EXPECT_EQ(ChannelPixels(*child, 1), 0) << "cleared, and no recent common stamp yet";
  for (int i = 20; i < 100; ++i) FeedFrequencyAt(*second->QDM_DM(), 100 * i, {kNominal});
  child->UpdateDisplay();
  // Restarted at the oldest stamp within reach of the newest (9 s): 4000 ms .. 9900 ms.
  EXPECT_EQ(ChannelPixels(*child, 1), 60);
}

// Feeding three more than a whole ring overwrites what was not yet drawn, so drawing restarts with
// the newest entry: one column after the five already drawn.
TEST_F(GraphicChildTest, OverrunOfAWholeRingRestartsAtTheNewestEntry) {
  auto [child, feeder] = ChannelOneGraph();
  FeedFrequencies(*feeder, 5, 0.0);
  child->UpdateDisplay();
  ASSERT_EQ(ChannelPixels(*child, 1), 5);
  FeedFrequencies(*feeder, kHistorySize + 3, 0.0);
  child->UpdateDisplay();
  EXPECT_EQ(ChannelPixels(*child, 1), 6) << "one new column, not a line across lost data";
}

// After each piece of news, one report one division higher follows. If the line is joined, column
// 3 shows a vertical run of many pixels; a break leaves a single pixel. GTV calibration news does
// not break a frequency graph.
TEST_F(GraphicChildTest, SyncNewsBreaksTheLineWhereValuesJump) {
  struct TCase {
    const char* Name;
    std::function<void(TGraphicChild&)> News;
    bool Breaks;
  };
  const std::vector<TCase> cases{
      {"nothing", [](TGraphicChild&) {}, false},
      {"phase difference reset", [](TGraphicChild& c) { c.PhaseDiffReset(1); }, true},
      {"WBR data", [](TGraphicChild& c) { c.WBRDataChanged(1); }, true},
      {"GTV calibration outside GTV mode", [](TGraphicChild& c) { c.GTVCalibrationChanged(1); },
       false},
      {"channel count", [](TGraphicChild& c) { c.ChannelCountChanged(1, false); }, true},
      {"report mode", [](TGraphicChild& c) { c.ModeChanged(1, kModeFrequency); }, true},
      {"data reset", [](TGraphicChild& c) { c.DataReset(1, false); }, true},
  };
  for (const TCase& c : cases) {
    fx.QDM()->Reset();
    auto [child, feeder] = ChannelOneGraph();
    FeedFrequencies(*feeder, 3, 0.0);
    child->UpdateDisplay();
    c.News(*child);
    FeedFrequencies(*feeder, 1, 1e-3);  // one division up
    child->UpdateDisplay();
    const int jump = ChannelPixels(*child, 1, 3);
    EXPECT_EQ(jump == 1, c.Breaks) << c.Name << ": " << jump << " pixels in the jump column";
  }
}

// The reset store and DataReset keep the four points already drawn, and only the two new reports
// are added.
TEST_F(GraphicChildTest, DataResetDrawsOnlyWhatArrivesAfterIt) {
  auto [child, feeder] = ChannelOneGraph();
  FeedFrequencies(*feeder, 4, 0.0);
  child->UpdateDisplay();
  fx.QDM()->Reset();
  child->DataReset(1, false);
  child->UpdateDisplay();
  EXPECT_EQ(ChannelPixels(*child, 1), 4);
  FeedFrequencies(*feeder, 2, 0.0);
  child->UpdateDisplay();
  EXPECT_EQ(ChannelPixels(*child, 1), 6);
}

// Clear graph empties the layer, and drawing resumes only with reports that arrive after it.
TEST_F(GraphicChildTest, ClearGraphRestartsAtTheNewestData) {
  auto [child, feeder] = ChannelOneGraph();
  FeedFrequencies(*feeder, 4, 0.0);
  child->UpdateDisplay();
  for (QPushButton* button : child->findChildren<QPushButton*>()) {
    if (button->text() == "Clear graph") button->click();
  }
  child->UpdateDisplay();
  EXPECT_EQ(ChannelPixels(*child, 1), 0);
  FeedFrequencies(*feeder, 2, 0.0);
  child->UpdateDisplay();
  EXPECT_EQ(ChannelPixels(*child, 1), 2);
}

TEST_F(GraphicChildTest, HorizontalScaleDrawsTheAveragesAtTheirTimePerPixel) {
  // A short scale factor of 5 makes horizontal scale 1 show five times the time per pixel: the 10s
  // label becomes 50s. At that scale the graph draws the short averages, so three AddShort calls
  // give three points.
  fx.QDM()->SetScaleFactor(hsShort, 5);
  auto [child, feeder] = ChannelOneGraph();
  FeedFrequencies(*feeder, 6, 0.0);
  child->RateChanged(1, 100);
  EXPECT_THAT(child->Plot().TimeLabels(), ::testing::Contains("10s"));
  child->SetHorizontalScale(1);
  EXPECT_THAT(child->Plot().TimeLabels(), ::testing::Contains("50s"));
  const std::vector<double> average{0.0};
  for (int i = 0; i < 3; ++i) fx.QDM()->AddShort(average, 1);
  child->UpdateDisplay();
  EXPECT_EQ(ChannelPixels(*child, 1), 3);
}

// The version-5 store keeps two channels: channel 1 at 2e-6 and channel 2 at 1e-3 with centre 5.
// When the report grows from one channel to three, channel 2 takes channel 1's range (2, -6) but
// keeps its own centre of 5.
TEST_F(GraphicChildTest, GrowingChannelCountTakesChannelOnesRangeAndKeepsCentres) {
  TAppSettings settings;
  settings.SetValue("INI_Version", 5);
  const std::string p = kPrefix;
  settings.SetValue(p + "GraphicMode1", 1);
  settings.SetValue(p + "RangeChannels1", 2);
  settings.SetValue(p + "Scale_1_1", "2, -6, 0, 0");
  settings.SetValue(p + "Scale_1_2", "1, -3, 5, 0");
  fx.Session()->SetMode(static_cast<std::uint8_t>(kModeFrequency));
  TGraphicChild child(fx.Args(gmFreqAbs));
  child.ReadSettings(settings, kPrefix);
  test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
  FeedFrequencies(feeder, 1, 0.0, 1);
  child.UpdateDisplay();
  FeedFrequencies(feeder, 1, 0.0, 3);
  child.ChannelCountChanged(1, false);
  const TScaleInfo& second = child.GraphInfo(1).Scale[2];
  EXPECT_EQ(second.RangeDiff, 2);
  EXPECT_EQ(second.RangeFaktor, -6);
  EXPECT_DOUBLE_EQ(second.AvgValue, 5.0);
}

// At 100 pixels per division, +0.5 mHz is 50 rows above the centre. Channel 2 has no persistence,
// so its buffer stays empty with no columns. A decade up makes the same value 5 rows high, so the
// buffer is cleared and redrawn. A rate change empties it.
TEST_F(GraphicChildTest, PersistenceExistsOnlyForPersistentChannelsAndScaleOrIntervalClearIt) {
  auto child = MakeWindow(gmFreqAbs, kModeFrequency);
  child->Channels(1).SetPersistEnabled(1, true);
  test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
  FeedFrequencies(feeder, 5, 0.5e-3, 2);
  child->UpdateDisplay();
  const TPersistColumns& persist = child->PersistInfo(1).PersistBuffer[1];
  const int halfDivisionUp = CentreRow(*child) - 50;
  EXPECT_TRUE(persist.Test(3, halfDivisionUp));
  EXPECT_TRUE(child->PersistInfo(1).IsEmpty(2));
  EXPECT_EQ(child->PersistInfo(1).PersistBuffer[2].Columns(), 0);
  child->DoRange(0, 1);
  EXPECT_FALSE(persist.Test(3, halfDivisionUp)) << "drawn at the old scale";
  EXPECT_TRUE(persist.Test(3, CentreRow(*child) - 5)) << "redrawn at the new one";
  child->RateChanged(1, 1000);
  EXPECT_TRUE(child->PersistInfo(1).IsEmpty(1));
}

// One report plus exactly one screen width of reports makes the sweep wrap. Two more reports one
// division up then pass column 2, where the old centre pixel must stay in the channel's other
// shade. The ring must hold more than one screen, or old columns would be lost.
TEST_F(GraphicChildTest, PersistenceShowsUnderTheNextSweepInTheChannelsOtherShade) {
  struct TCase {
    int Channel;
    bool Light;
  };
  // Channel 13 has the default dark grey, which only a lighter shade sets apart.
  const TCase cases[] = {{13, true}, {1, false}};
  for (const TCase& c : cases) {
    fx.QDM()->Reset();
    auto child = MakeWindow(gmFreqAbs, kModeFrequency);
    ShowOnly(*child, c.Channel);
    child->Channels(1).SetPersistEnabled(c.Channel, true);
    test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
    const int columns = child->Plot().MeasCount();
    ASSERT_LT(columns, kHistorySize);
    FeedFrequencies(feeder, 1, 0.0, kMaxChannels);
    child->UpdateDisplay();
    FeedFrequencies(feeder, columns, 0.0, kMaxChannels);
    child->UpdateDisplay();
    FeedFrequencies(feeder, 2, 1e-3, kMaxChannels);
    child->UpdateDisplay();
    const TQV_ChannelGrid& grid = child->Channels(1);
    const TColor shade =
        c.Light ? grid.ChannelLightColor(c.Channel) : grid.ChannelDarkColor(c.Channel);
    // The sweep has passed column 2 again, one division higher: the old centre pixel stays.
    EXPECT_EQ(child->Plot().GraphLayer().pixel(2, CentreRow(*child)) & 0xFFFFFF,
              ToQColor(shade).rgb() & 0xFFFFFF)
        << "channel " << c.Channel;
  }
}

// Each enabled channel gives one tab-separated line, ending in CR LF, with the newest value in the
// window format. Disabled channel 2 is left out.
TEST_F(GraphicChildTest, CopyValuesGivesTheNewestValuePerEnabledChannel) {
  fx.WindowFormat.DecimalSeparator = ',';
  auto child = MakeWindow(gmFreqAbs, kModeFrequency);
  child->Channels(1).SetChannelEnabled(2, false);
  test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
  FeedFrequencies(feeder, 2, 0.5, 3);
  const std::string name1 = child->Channels(1).Channels().Name(1);
  const std::string name3 = child->Channels(1).Channels().Name(3);
  EXPECT_EQ(child->CopyValuesText(),
            "[A]\t" + name1 + "\t0,5\tHz\r\n" + "[A]\t" + name3 + "\t0,5\tHz\r\n");
}

// Reads a binary PPM: the header, one whitespace byte after maxValue, then three bytes per pixel.
// Any other magic gives a null image, and samples are taken as single bytes.
QImage ReadPpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0;
  int height = 0;
  int maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  in.get();
  QImage image(width, height, QImage::Format_RGB32);
  if (magic != "P6") return {};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int r = in.get();
      const int g = in.get();
      const int b = in.get();
      image.setPixel(x, y, qRgb(r, g, b));
    }
  }
  return image;
}

// A pixel whose whole neighbourhood has the colour: one a JPEG keeps close.
QPoint InsideOfColour(const QImage& image, QRgb colour) {
  for (int y = 2; y < image.height() - 2; ++y) {
    for (int x = 2; x < image.width() - 2; ++x) {
      bool all = true;
      for (int dy = -2; dy <= 2 && all; ++dy) {
        for (int dx = -2; dx <= 2 && all; ++dx) {
          all = (image.pixel(x + dx, y + dy) & 0xFFFFFF) == (colour & 0xFFFFFF);
        }
      }
      if (all) return {x, y};
    }
  }
  return {-1, -1};
}

// The title "a:b/c" is proposed as a file name starting "a_b_c_". The saved JPEG is decoded to PPM
// with djpeg, and one pixel deep inside channel 2's colour must come back within 40 per component,
// since JPEG is lossy.
TEST_F(GraphicChildTest, SavedJpegHasTheSafeTitleAndDecodesToTheSamePicture) {
  auto child = MakeWindow(gmFreqAbs, kModeFrequency);
  child->SetTitle("a:b/c");
  test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
  FeedFrequencies(feeder, 30, 0.0, 2);
  child->UpdateDisplay();
  const std::string path = (fx.LogRoot.Path() / "graph.jpg").string();
  fx.Feedback.AnswerFileName(path);
  child->SaveImageAs();
  ASSERT_FALSE(fx.Feedback.Texts("save").empty());
  const std::string proposed = fx.Feedback.Shown().back().Text;
  EXPECT_THAT(std::filesystem::path(proposed).filename().string(), ::testing::StartsWith("a_b_c_"));
  EXPECT_THAT(proposed, EndsWith(".jpg"));

  const QImage original = child->RenderImage();
  const test::TToolRun run = test::RunCommand("djpeg -pnm '" + path + "'");
  ASSERT_EQ(run.Status, 0) << run.Err;
  const QImage decoded = ReadPpm(run.Out);
  ASSERT_EQ(decoded.size(), original.size());
  const QRgb colour = ToQColor(child->Channels(1).ChannelColor(2)).rgb();
  const QPoint inside = InsideOfColour(original, colour);
  ASSERT_GE(inside.x(), 0) << "the legend box of channel 2";
  const QRgb sample = decoded.pixel(inside);
  EXPECT_NEAR(qRed(sample), qRed(colour), 40);
  EXPECT_NEAR(qGreen(sample), qGreen(colour), 40);
  EXPECT_NEAR(qBlue(sample), qBlue(colour), 40);
}

// The upper-case extension still saves a PNG that loads back pixel for pixel, once both images are
// converted to RGB32.
TEST_F(GraphicChildTest, SavedPngRoundTripsExactly) {
  auto child = MakeWindow(gmFreqAbs, kModeFrequency);
  test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kInterval100ms);
  FeedFrequencies(feeder, 30, 0.0, 4);
  child->UpdateDisplay();
  const std::string path = (fx.LogRoot.Path() / "graph.PNG").string();
  fx.Feedback.AnswerFileName(path);
  child->SaveImageAs();
  const QImage original = child->RenderImage().convertToFormat(QImage::Format_RGB32);
  const QImage loaded = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(loaded, original);
}

// Without a user title, the file title is the session letter, an underscore and the mode caption.
TEST_F(GraphicChildTest, FileTitleWithoutUserTitleIsLetterAndModeCaption) {
  auto child = MakeWindow(gmFreqRel, kModeFrequency);
  EXPECT_EQ(child->ImageFileTitle(), "A_Relative Frequency Offset");
}

}  // namespace
}  // namespace zyn
