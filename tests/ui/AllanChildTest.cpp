/*
 * Tests the Allan deviation window TAllanChild on a TViewFixture. A TCounterFeeder pushes
 * frequency or phase reports into the fixture's data store, Make builds and shows the window, and
 * UpdateDisplay turns the store's tau counts and deviations into the plot, the table text and the
 * draw count. The tests check the table against the NBS reference numbers and a golden file,
 * saving and copying, which channels are drawn, the manual scale spins, the settings round trip,
 * captions, error and info texts, and closing. Reports must be fed before UpdateDisplay for the
 * window to show them; the feeder is created once and reused, so later feeds add to the same
 * series.
 */
#include "ui/AllanChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "data/QDM_DataManagement.h"
#include "support/NbsTestData.h"
#include "support/StoreFeeder.h"
#include "support/TempFolder.h"
#include "ui/QV_Channels.h"
#include "ui/QtColor.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr double kNominal = 10e6;
constexpr int kOneSecond = 9;
// Relative frequency offsets in 1e-9 whose Allan deviations at 1, 2 and 5 s were worked out by
// hand for the golden table.
constexpr std::array<double, 10> kOffsets = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
constexpr const char* kPrefix = "ViewAllan_";

// Returns only the pieces that end with `end`: "a\r\nb\r\n" gives {"a", "b"}, while "a\r\nb" gives
// {"a"} because trailing text without a terminator is dropped; empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t next = text.find(end); next != std::string::npos; next = text.find(end, at)) {
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

class AllanChildTest : public ::testing::Test {
 protected:
  AllanChildTest() { fx.QDM()->SetAllanDecay(0); }

  // Assigning to the unique_ptr destroys any earlier window, so a test can call Make again to
  // start from a fresh one over the same store.
  TAllanChild& Make(int mode = amFreq) {
    child = std::make_unique<TAllanChild>(fx.Args(mode));
    child->resize(800, 500);
    child->show();
    return *child;
  }

  // Frequency reports at 1 s whose relative offsets from 10 MHz are `offsets` x `scale`;
  // channel k's offset is k times the first one's.
  void FeedFrequencies(std::span<const double> offsets, double scale, int channels) {
    for (int k = 1; k <= channels; ++k) fx.QDM()->SetNomFreq(k, kNominal);
    // Only the first call creates the feeder; later calls keep reporting into the same series
    // instead of starting a new one.
    if (!feeder) {
      feeder = std::make_unique<test::TCounterFeeder>(*fx.QDM(), test::TCounterFeeder::kFrequency,
                                                      kOneSecond);
    }
    std::vector<double> values(static_cast<std::size_t>(channels));
    for (const double offset : offsets) {
      for (int k = 1; k <= channels; ++k) {
        // Offset 3 at scale 1e-9 on channel 10 gives 10e6 x (1 + 3e-8) = 10,000,000.3 Hz.
        values[static_cast<std::size_t>(k - 1)] = kNominal * (1.0 + k * offset * scale);
      }
      // ASSERT_TRUE here only returns from this helper, so the calling test continues after a
      // failed report.
      ASSERT_TRUE(feeder->Report(values));
    }
  }

  // Ten channels, only 1 and 10 shown, log separator ",".
  void FeedGoldenTable() {
    // Reports go in before the window exists, and the format is set before UpdateDisplay, because
    // the golden table and the clipboard text are built from both.
    FeedFrequencies(kOffsets, 1e-9, 10);
    Make();
    for (int k = 2; k <= 9; ++k) child->Channels(1).SetChannelEnabled(k, false);
    fx.LogFormat = TFormatSettings{',', '.'};
    child->UpdateDisplay();
  }

  test::TViewFixture fx;
  std::unique_ptr<test::TCounterFeeder> feeder;
  std::unique_ptr<TAllanChild> child;
};

TEST_F(AllanChildTest, TheNbsFrequencySetGivesThePublishedDeviations) {
  const std::vector<double> nbs = test::NbsFrequencies();
  FeedFrequencies(nbs, 1.0, 1);
  Make();
  child->UpdateDisplay();
  // Entries 0, 3 and 6 of the tau counts are compared with the three reference term counts; the
  // published deviations are checked in the same positions of the table below.
  const std::vector<std::int64_t> counts = fx.QDM()->GetADEVCounts(amFreq);
  ASSERT_GE(counts.size(), 7u);
  EXPECT_EQ(counts[0], test::kNbsAdevTerms[0]);
  EXPECT_EQ(counts[3], test::kNbsAdevTerms[1]);
  EXPECT_EQ(counts[6], test::kNbsAdevTerms[2]);
  const std::vector<std::string> lines = SplitLines(child->AdevTableText(), "\r\n");
  // A heading line plus one line for the single channel, each ended by "\r\n".
  ASSERT_EQ(lines.size(), 2u);
  const std::size_t width = TAllanChild::kTableFieldWidth;
  EXPECT_EQ(lines[0].substr(0, 11 + 4 * width),
            "Channel/Tau        1 s        2 s        5 s       10 s");
  // Each value field starts after the 11-character "Channel  1:" label at tau index x field width;
  // the heading above, "Channel/Tau" plus four 11-character columns, pins that width.
  const auto field = [&](std::size_t tau) { return lines[1].substr(11 + tau * width, width); };
  EXPECT_EQ(lines[1].substr(0, 11), "Channel  1:");
  EXPECT_EQ(field(0), "  2.922E-01");
  EXPECT_EQ(field(3), "  9.966E-02");
  EXPECT_EQ(field(6), "  3.898E-02");
  EXPECT_GT(child->DrawCount(), 0);
}

TEST_F(AllanChildTest, SaveWritesThePictureAndTheGoldenTable) {
  FeedGoldenTable();
  // The source folder, not this file's compiled name: ctest runs in the build folder.
  const std::string golden = test::ReadFileBytes(std::filesystem::path(QT_TESTCASE_SOURCEDIR) /
                                                 "ui" / "golden" / "adev_table.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(child->AdevTableText(), golden);

  ASSERT_TRUE(child->Save());
  std::vector<std::filesystem::path> files;
  // The log root must hold exactly the picture and the table; sorting puts ".jpg" before ".txt"
  // since both share the stem.
  for (const auto& entry : std::filesystem::directory_iterator(fx.LogRoot.Path())) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  const std::string stem = files[0].stem().string();
  EXPECT_THAT(stem, StartsWith("ADEV_A_"));
  // Only the length of the time-stamped name is checked, not the digits.
  EXPECT_EQ(stem.size(), std::string("ADEV_A_YYMMDD_HHNNSS").size());
  EXPECT_EQ(files[0].extension(), ".jpg");
  EXPECT_EQ(files[1], std::filesystem::path(files[0]).replace_extension(".txt"));
  EXPECT_EQ(test::ReadFileBytes(files[1]), golden);
  const QImage picture(QString::fromStdString(files[0].string()), "JPG");
  EXPECT_EQ(picture.size(), child->PlotView()->size());

  // The repeated save is expected to yield the same stem, so the table must come out with a "_2"
  // suffix.
  ASSERT_TRUE(child->Save());
  EXPECT_TRUE(std::filesystem::exists(fx.LogRoot.File(stem + "_2.txt"))) << "nothing overwritten";
}

TEST_F(AllanChildTest, CopyValuesPutsTheTableOnTheClipboard) {
  FeedGoldenTable();
  child->CopyValues();
  // The clipboard form uses tabs, "\n" endings and a decimal comma, unlike the saved table;
  // channel 10's values are ten times channel 1's because each channel's offsets are scaled by its
  // number.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Channel/Tau\t1 s\t2 s\t5 s\n"
            "Channel  1:\t2,625E-09\t1,920E-09\t1,556E-09\n"
            "Channel 10:\t2,625E-08\t1,920E-08\t1,556E-08\n");
}

TEST_F(AllanChildTest, TheImageShowsTheCurvesOfTheShownChannelsOnly) {
  FeedGoldenTable();
  const QImage image = child->RenderImage();
  EXPECT_EQ(image.size(), child->PlotView()->size());
  // Looks for an exact RGB match anywhere in the image, so a colour shared by two channels would
  // make the check meaningless; hence the ASSERT_NE guards below.
  const auto hasColour = [&image](TColor colour) {
    const QRgb rgb = ToQColor(colour).rgb();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) == rgb) return true;
      }
    }
    return false;
  };
  const TQV_ChannelGrid& grid = child->Channels(1);
  ASSERT_NE(grid.ChannelColor(1), grid.ChannelColor(2));
  ASSERT_NE(grid.ChannelColor(10), grid.ChannelColor(2));
  EXPECT_TRUE(hasColour(grid.ChannelColor(1)));
  EXPECT_TRUE(hasColour(grid.ChannelColor(10)));
  EXPECT_FALSE(hasColour(grid.ChannelColor(2)));
}

TEST_F(AllanChildTest, ASaveFailureIsShownInTheSaveMessagesBox) {
  FeedGoldenTable();
  // A regular file put where the log root should be, so writing the picture under it fails.
  const std::string notAFolder = fx.LogRoot.File("file");
  test::WriteFileBytes(notAFolder, "x");
  fx.Services.LogRootFolder = [notAFolder] { return notAFolder; };
  EXPECT_FALSE(child->Save());
  ASSERT_EQ(fx.Feedback.Shown().size(), 1u);
  EXPECT_EQ(fx.Feedback.Shown()[0].Title, "Save Messages");
  EXPECT_THAT(fx.Feedback.Shown()[0].Text,
              StartsWith("Saving image to \"" + notAFolder + "/ADEV_A_"));
  EXPECT_THAT(fx.Feedback.Shown()[0].Text, ::testing::EndsWith(".jpg\" failed"));
}

TEST_F(AllanChildTest, RedrawsOnlyWhenTheTauCountsChangeOrTheUserAsks) {
  FeedFrequencies(std::span(kOffsets).first(4), 1e-9, 2);
  Make();
  child->UpdateDisplay();
  const int drawn = child->DrawCount();
  EXPECT_GT(drawn, 0);
  // Four reports on two channels give this count string; a second UpdateDisplay with no new
  // reports leaves it unchanged and must not redraw.
  EXPECT_EQ(child->LastTauCountString(), "3 1 ");
  child->UpdateDisplay();
  EXPECT_EQ(child->DrawCount(), drawn) << "same counts: no redraw";

  // One more report changes the counts, so the next UpdateDisplay redraws exactly once.
  FeedFrequencies(std::span(kOffsets).first(1), 1e-9, 2);
  child->UpdateDisplay();
  EXPECT_EQ(child->DrawCount(), drawn + 1);

  // Switching a channel and clicking Persist redraw at once, without a call to UpdateDisplay.
  child->Channels(1).SetChannelEnabled(2, false);
  EXPECT_EQ(child->DrawCount(), drawn + 2) << "a channel switched redraws at once";
  child->PersistButton()->click();
  EXPECT_EQ(child->DrawCount(), drawn + 3);
  EXPECT_TRUE(child->Channels(1).PersistEnabled(1));
  EXPECT_FALSE(child->Channels(1).PersistEnabled(2)) << "only shown channels get their band";
  // DataReset empties the count string, so the next update counts as changed.
  child->DataReset(1, false);
  EXPECT_EQ(child->LastTauCountString(), "");
}

TEST_F(AllanChildTest, AClickOnAChannelCyclesShownWithBandAndOff) {
  FeedFrequencies(std::span(kOffsets).first(4), 1e-9, 2);
  Make();
  child->UpdateDisplay();
  const int drawn = child->DrawCount();
  // The first grid cell holds channel 1; each click moves it through shown, shown with band, off,
  // and back to shown without band.
  const QPoint cell = child->ChannelGrid()->CellRect(0, 0).center();
  ASSERT_EQ(child->Channels(1).GetIndex(0, 0), 1);
  QTest::mouseClick(child->ChannelGrid(), Qt::LeftButton, {}, cell);
  EXPECT_TRUE(child->Channels(1).ChannelEnabled(1));
  EXPECT_TRUE(child->Channels(1).PersistEnabled(1));
  QTest::mouseClick(child->ChannelGrid(), Qt::LeftButton, {}, cell);
  EXPECT_FALSE(child->Channels(1).ChannelEnabled(1));
  QTest::mouseClick(child->ChannelGrid(), Qt::LeftButton, {}, cell);
  EXPECT_TRUE(child->Channels(1).ChannelEnabled(1));
  EXPECT_FALSE(child->Channels(1).PersistEnabled(1));
  EXPECT_GE(child->DrawCount(), drawn + 3) << "each click redraws";
}

TEST_F(AllanChildTest, ManualBottomMustStayBelowTop) {
  Make();
  EXPECT_FALSE(child->TopSpin()->isEnabled());
  child->ManualButton()->click();
  ASSERT_TRUE(child->TopSpin()->isEnabled());
  EXPECT_EQ(child->Plot().ScaleType(), stManual);
  // Top is set before bottom so that -12 stays below -9 at every step and nothing beeps.
  child->TopSpin()->setValue(-9);
  child->BottomSpin()->setValue(-12);
  EXPECT_EQ(fx.Feedback.Beeps(), 0);
  EXPECT_EQ(child->Plot().Scale().PowerMin, -12);
  EXPECT_EQ(child->Plot().Scale().PowerMax, -9);

  // Bottom values at or above the top are refused: the spin keeps -12 and each refusal beeps,
  // making three beeps with the refused top below.
  for (const int bottom : {-9, -5}) {
    child->BottomSpin()->setValue(bottom);
    EXPECT_EQ(child->BottomSpin()->value(), -12) << bottom;
  }
  child->TopSpin()->setValue(-12);
  EXPECT_EQ(child->TopSpin()->value(), -9);
  EXPECT_EQ(fx.Feedback.Beeps(), 3);
  EXPECT_EQ(child->Plot().Scale().PowerMin, -12);
  EXPECT_EQ(child->Plot().Scale().PowerMax, -9);
  EXPECT_EQ(child->TopSpin()->minimum(), -19);
  EXPECT_EQ(child->TopSpin()->maximum(), 3);
  EXPECT_EQ(child->BottomSpin()->minimum(), -20);
  EXPECT_EQ(child->BottomSpin()->maximum(), 4);

  child->AutoButton()->click();
  EXPECT_FALSE(child->TopSpin()->isEnabled());
  EXPECT_EQ(child->Plot().ScaleType(), stAuto);
}

TEST_F(AllanChildTest, SettingsRoundTripModeAndManualScale) {
  Make(amPhaseDiff);
  child->ManualButton()->click();
  child->TopSpin()->setValue(-8);
  child->BottomSpin()->setValue(-14);
  TAppSettings settings;
  child->SaveSettings(settings, kPrefix);
  // Scale 1 stands for manual here and AllanMode 2 for amPhaseDiff, as written by SaveSettings.
  EXPECT_EQ(settings.GetValue(std::string(kPrefix) + "ScaleMin", 0), -14);
  EXPECT_EQ(settings.GetValue(std::string(kPrefix) + "ScaleMax", 0), -8);
  EXPECT_EQ(settings.GetValue(std::string(kPrefix) + "Scale", 0), 1);
  EXPECT_EQ(settings.GetValue(std::string(kPrefix) + "AllanMode", 0), 2);

  // A fresh window in another mode shows that ReadSettings, not the constructor, restores mode,
  // caption and scale.
  Make(amFreq);
  EXPECT_EQ(child->windowTitle().toStdString(), "[A] ADEV[Freq]");
  child->ReadSettings(settings, kPrefix);
  EXPECT_EQ(child->AllanMode(), amPhaseDiff);
  EXPECT_EQ(child->windowTitle().toStdString(), "[A] ADEV[PhaseDiff]");
  EXPECT_EQ(child->Plot().ScaleType(), stManual);
  EXPECT_EQ(child->Plot().Scale().PowerMin, -14);
  EXPECT_EQ(child->BottomSpin()->value(), -14);
  EXPECT_EQ(child->TopSpin()->value(), -8);
}

TEST_F(AllanChildTest, ABrokenOrMissingManualScaleIsNotApplied) {
  TAppSettings settings;
  // Minimum above maximum and AllanMode 7: the test expects neither the scale nor the mode to be
  // taken over.
  settings.SetValue(std::string(kPrefix) + "ScaleMin", -5);
  settings.SetValue(std::string(kPrefix) + "ScaleMax", -9);
  settings.SetValue(std::string(kPrefix) + "AllanMode", 7);
  Make(amPhaseRes);
  child->ReadSettings(settings, kPrefix);
  EXPECT_FALSE(child->Plot().ManualScale().HasPowers());
  EXPECT_EQ(child->AllanMode(), amPhaseRes);
}

TEST_F(AllanChildTest, TheStoresModeErrorIsShownInThePlot) {
  // A separate feeder fills the store with phase-difference reports only, so the frequency mode
  // has nothing to compute from.
  test::TCounterFeeder phaseFeeder(*fx.QDM(), test::TCounterFeeder::kPhaseDifference, kOneSecond);
  ASSERT_TRUE(phaseFeeder.Report(std::vector<double>{0.0, 0.25}));
  Make(amFreq);
  child->UpdateDisplay();
  EXPECT_EQ(child->Plot().ErrorText(), "No Frequency values for Phase Difference report modes");
  child->SetAllanMode(amPhaseDiff);
  EXPECT_EQ(child->Plot().ErrorText(), "");
  EXPECT_EQ(child->windowTitle().toStdString(), "[A] ADEV[PhaseDiff]");
}

TEST_F(AllanChildTest, WithoutSourceThePlotSaysSoUntilValuesArrive) {
  Make();
  // Opens the session with "none" as its source; the info text says so until reports arrive.
  fx.Session()->SetOpenParams("none", 0, 0x0000FF, "");
  child->UpdateDisplay();
  EXPECT_EQ(child->Plot().InfoText(), "no connection");
  FeedFrequencies(std::span(kOffsets).first(3), 1e-9, 1);
  child->UpdateDisplay();
  EXPECT_EQ(child->Plot().InfoText(), "");
}

TEST_F(AllanChildTest, RestartAndClearResetTheStoresValuesAndBands) {
  FeedFrequencies(kOffsets, 1e-9, 2);
  Make();
  child->PersistButton()->click();
  ASSERT_FALSE(fx.QDM()->GetAllanPersistValues(amFreq, 1).empty());
  // Channel 2's band is switched off before clearing, so Clear only empties the bands of channels
  // whose band is shown.
  child->Channels(1).SetPersistEnabled(2, false);
  child->ClearPersistButton()->click();
  EXPECT_TRUE(fx.QDM()->GetAllanPersistValues(amFreq, 1).empty());
  EXPECT_FALSE(fx.QDM()->GetAllanPersistValues(amFreq, 2).empty()) << "band not shown: kept";
  // Restart resets the store's last tau to -1 and the window's count string to "-".
  child->RestartButton()->click();
  EXPECT_EQ(fx.QDM()->GetAllanLastTau(amFreq), -1);
  EXPECT_EQ(child->LastTauCountString(), "-");
}

TEST_F(AllanChildTest, ClosesWhenItsSessionHasNoVirtualChannelsToShow) {
  int destroyed = 0;
  TChildCreateArgs args = fx.Args(amFreq);
  args.OnMain = [&destroyed](int) { ++destroyed; };
  QMdiArea area;
  QPointer<QMdiSubWindow> frame = area.addSubWindow(new TAllanChild(args));
  // The frame deletes itself on close; QPointer turns null once the deferred delete is delivered
  // below.
  frame->setAttribute(Qt::WA_DeleteOnClose);
  area.show();
  frame->show();
  ASSERT_EQ(fx.Session()->VirtualChannelCount(), 0);
  // The session has no virtual channels, so switching the window to them closes it; OnMain is
  // expected to run exactly once.
  qobject_cast<TAllanChild*>(frame->widget())->SetVirtualChannels(true);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame.isNull());
  EXPECT_EQ(destroyed, 1);
}

TEST_F(AllanChildTest, CaptionAndFileTitleFollowTheModeAndTheUserTitle) {
  Make(amPhaseRes);
  EXPECT_EQ(child->windowTitle().toStdString(), "[A] ADEV[PhaseRes]");
  // The caption number is appended after three spaces but is left out of the file title.
  child->SetSameCaptionNumber(2);
  child->SetAllanMode(amFreq);
  EXPECT_EQ(child->windowTitle().toStdString(), "[A] ADEV[Freq]   (2)");
  EXPECT_EQ(child->ImageFileTitle(), "[A] ADEV[Freq]");
  // The user title replaces the mode caption; in the file title ':' and '/' become '_', so
  // "lab:maser/2" gives "lab_maser_2".
  child->SetTitle("lab:maser/2");
  EXPECT_EQ(child->windowTitle().toStdString(), "lab:maser/2   (2)");
  EXPECT_EQ(child->ImageFileTitle(), "lab_maser_2");
}

TEST_F(AllanChildTest, ARateChangeRelabelsTheTauAxis) {
  Make();
  // The first tau label follows the interval: RateChanged with 100 gives 1.0E-01,
  // SetIntervalMs(1000) gives 1.0E+00.
  child->RateChanged(1, 100);
  EXPECT_EQ(child->Plot().TauLabels()[0], "1.0E-01");
  child->SetIntervalMs(1000);
  EXPECT_EQ(child->Plot().TauLabels()[0], "1.0E+00");
  EXPECT_EQ(child->ViewId(), 2);
  EXPECT_EQ(child->KindName(), "AllanChild_");
}

}  // namespace
}  // namespace zyn
