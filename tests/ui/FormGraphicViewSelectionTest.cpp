/*
 * Checks the dialog that picks sources, modes and channels for a new graphic window. Each
 * session's data store is filled by a counter feeder in one report mode, and that mode decides
 * which mode radios are enabled. The channel grid and the source choice decide whether OK is
 * enabled. The tests also cover a scripted run through ExecDialog, a double graphic, a round trip
 * of SetViewSettings and GetViewSettings, and virtual channels next to a GTV copy.
 */
#include "ui/FormGraphicViewSelection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "data/QDM_DataManagement.h"
#include "support/StoreFeeder.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

constexpr int kOneSecond = 9;
// One value per channel, which is why the store reports four channels after feeding.
constexpr std::array<double, 4> kFrequencies = {10e6, 10e6 + 0.001, 5e6, 5e6 - 0.002};
constexpr std::array<double, 4> kPhases = {0.0, 0.25, 0.5, 0.75};

class FormGraphicViewSelectionTest : public ::testing::Test {
 protected:
  void Feed(TQVSessionItem& session, int mode) {
    test::TCounterFeeder feeder(*session.QDM_DM(), mode, kOneSecond);
    const auto& values = mode == test::TCounterFeeder::kFrequency ? kFrequencies : kPhases;
    // Phase modes take a report or two before values come; the report mode is known at once.
    for (int i = 0; i < 3; ++i) feeder.Report(values);
    // An ASSERT inside a void helper only leaves the helper; the calling test keeps running.
    ASSERT_EQ(session.QDM_DM()->ChannelCount(), 4);
  }

  // Builds the dialog with no parent and with the fixture's feedback, owned by the test.
  std::unique_ptr<TFormGraphicViewSelection> Dialog(
      std::vector<std::shared_ptr<TSessionItem>> sessions) {
    return std::make_unique<TFormGraphicViewSelection>(nullptr, std::move(sessions), false,
                                                       &fx.Feedback);
  }

  template <typename T>
  static T* Find(QWidget& dialog, const QString& name) {
    T* widget = dialog.findChild<T*>(name);
    // EXPECT rather than ASSERT, so a missing child is reported by name and the helper still
    // returns.
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  // Radio names join side and mode, e.g. side 1 and mode 7 give "ModeRadio1_7".
  static QRadioButton* ModeRadio(QWidget& dialog, int side, int mode) {
    return Find<QRadioButton>(dialog, QString("ModeRadio%1_%2").arg(side).arg(mode));
  }

  test::TViewFixture fx;
};

TEST_F(FormGraphicViewSelectionTest, OkIsEnabledOnlyWhileAChannelIsOn) {
  Feed(*fx.Session(), test::TCounterFeeder::kFrequency);
  auto dialog = Dialog({fx.Session()});
  EXPECT_EQ(dialog->windowTitle().toStdString(), "New Graphic Window");
  // The grid's channel limit comes from the store, four here.
  EXPECT_EQ(dialog->ChannelGrid(1).MaxChannels(), 4) << "the store's channel count";
  EXPECT_TRUE(dialog->OkButton()->isEnabled());

  Find<QPushButton>(*dialog, "NoneButton1")->click();
  EXPECT_FALSE(dialog->OkButton()->isEnabled());
  // The string always holds 24 characters, one per channel, with '0' for off.
  EXPECT_EQ(dialog->ChannelEnabledString(1), std::string(24, '0'));

  dialog->ChannelGrid(1).SetChannelEnabled(3, true);
  EXPECT_TRUE(dialog->OkButton()->isEnabled()) << "a click on a channel cell";
  dialog->ChannelGrid(1).SetChannelEnabled(3, false);
  dialog->ChannelGrid(1).SetChannelEnabled(5, true);
  // A channel above the source's count is set in the grid but does not count towards enabling OK.
  EXPECT_FALSE(dialog->OkButton()->isEnabled()) << "channel 5 is beyond the source's 4";

  Find<QPushButton>(*dialog, "AllButton1")->click();
  EXPECT_TRUE(dialog->OkButton()->isEnabled());
}

TEST_F(FormGraphicViewSelectionTest, ModesFollowWhatTheReportModeDelivers) {
  struct TCase {
    int FeedMode;
    std::vector<int> Available;
    int DefaultMode;
  };
  // For each feed mode, the modes whose radios should be enabled and the one chosen first; a
  // frequency feed enables 1, 2 and 8 and starts at 1.
  const std::vector<TCase> cases = {
      {test::TCounterFeeder::kFrequency, {1, 2, 8}, 1},
      {test::TCounterFeeder::kPhaseDifference, {0, 7, 4, 10}, 0},
      {test::TCounterFeeder::kPhase, {1, 2, 0, 7, 6, 4, 8, 9, 10}, 1},
  };
  // Tooltips explain disabled radios only; an enabled radio has an empty tooltip.
  const std::vector<std::pair<int, std::string>> hints = {
      {1, "No Frequency values for Phase Difference report modes"},
      {0, "No Phase difference values for Frequency report modes"},
      {6, "Phase residual values only for report modes Phase"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FeedMode);
    // A fresh fixture per case, so reports fed for one case do not reach the next.
    test::TViewFixture local;
    Feed(*local.Session(), c.FeedMode);
    TFormGraphicViewSelection dialog(nullptr, {local.Session()}, false, &local.Feedback);
    for (const int mode : {0, 1, 2, 4, 6, 7, 8, 9, 10}) {
      const bool expected =
          std::find(c.Available.begin(), c.Available.end(), mode) != c.Available.end();
      EXPECT_EQ(ModeRadio(dialog, 1, mode)->isEnabled(), expected) << "mode " << mode;
    }
    for (const auto& [mode, hint] : hints) {
      const QRadioButton* radio = ModeRadio(dialog, 1, mode);
      EXPECT_EQ(radio->toolTip().toStdString(), radio->isEnabled() ? "" : hint) << mode;
    }
    EXPECT_EQ(dialog.ModeLeft(), c.DefaultMode);
  }
}

TEST_F(FormGraphicViewSelectionTest, AScriptedChoiceGivesModeChannelsTitleAndAllan) {
  Feed(*fx.Session(), test::TCounterFeeder::kPhase);
  auto dialog = Dialog({fx.Session()});
  // The script runs when ExecDialog shows the dialog, works on it as a user would, and returns its
  // result code.
  fx.Feedback.AnswerDialog([](QDialog& d) {
    auto& form = dynamic_cast<TFormGraphicViewSelection&>(d);
    form.findChild<QRadioButton*>("ModeRadio1_7")->click();
    form.findChild<QCheckBox*>("DefaultTitleCheck")->setChecked(false);
    form.findChild<QLineEdit*>("TitleEdit")->setText("Maser a:b");
    form.findChild<QCheckBox*>("Adjust256Check")->setChecked(true);
    // Channel numbers start at 1, so turning channel 2 off sets the second character: "1011".
    form.ChannelGrid(1).SetChannelEnabled(2, false);
    return static_cast<int>(QDialog::Accepted);
  });
  ASSERT_EQ(fx.Feedback.ExecDialog(*dialog), QDialog::Accepted);
  EXPECT_EQ(dialog->SessionLeft(), fx.Session());
  EXPECT_EQ(dialog->SessionRight(), nullptr);
  EXPECT_EQ(dialog->ModeLeft(), 7);
  EXPECT_FALSE(dialog->IsAllanSelection());
  EXPECT_FALSE(dialog->IsVirtual());
  EXPECT_EQ(dialog->WindowTitle(), "Maser a:b");
  EXPECT_TRUE(dialog->Adjust256());
  EXPECT_EQ(dialog->ChannelEnabledString(1), "1011" + std::string(20, '1'));

  // The dialog still answers after ExecDialog returns; mode 9 makes the choice an Allan selection
  // of phase residuals.
  ModeRadio(*dialog, 1, 9)->click();
  EXPECT_TRUE(dialog->IsAllanSelection());
  EXPECT_EQ(dialog->AllanMode(), amPhaseRes);
  Find<QCheckBox>(*dialog, "DefaultTitleCheck")->setChecked(true);
  // An empty title means the window will get its automatic title.
  EXPECT_EQ(dialog->WindowTitle(), "") << "automatic title";
}

TEST_F(FormGraphicViewSelectionTest, DoubleGraphicOffersNoAllanAndGivesTheSecondSource) {
  const auto second = fx.MakeSession(1);
  Feed(*fx.Session(), test::TCounterFeeder::kFrequency);
  Feed(*second, test::TCounterFeeder::kFrequency);
  auto dialog = Dialog({fx.Session(), second});
  ModeRadio(*dialog, 1, 8)->click();
  // Switching to a double graphic hides the Allan mode 8, so a left mode of 8 falls back to 1.
  Find<QRadioButton>(*dialog, "DoubleGraphicRadio")->click();
  EXPECT_TRUE(ModeRadio(*dialog, 1, 8)->isHidden());
  EXPECT_EQ(dialog->ModeLeft(), 1) << "the Allan choice fell back";
  // The second box starts at the second source, labelled by its number and name.
  EXPECT_EQ(dialog->SessionRight(), second) << "the second box starts at the second source";
  EXPECT_EQ(Find<QComboBox>(*dialog, "SourceBox2")->currentText().toStdString(), "2: Source B");

  Find<QPushButton>(*dialog, "NoneButton1")->click();
  // OK needs at least one enabled channel on either side.
  EXPECT_TRUE(dialog->OkButton()->isEnabled()) << "the right source still has channels";
  Find<QPushButton>(*dialog, "NoneButton2")->click();
  EXPECT_FALSE(dialog->OkButton()->isEnabled());
}

TEST_F(FormGraphicViewSelectionTest, PresetFromAnExistingWindowRoundTrips) {
  const auto second = fx.MakeSession(1);
  Feed(*fx.Session(), test::TCounterFeeder::kPhase);
  Feed(*second, test::TCounterFeeder::kPhase);
  auto dialog = Dialog({fx.Session(), second});
  // The preset deliberately swaps the sessions, so the round trip cannot pass by keeping the
  // defaults.
  TGraphicViewChoice choice;
  choice.SessionLeft = second;
  choice.SessionRight = fx.Session();
  choice.ModeLeft = 6;
  choice.ModeRight = TGraphicViewChoice::kModeGtvDiff;
  choice.ChannelsLeft = "0101" + std::string(20, '1');
  choice.ChannelsRight = "0111" + std::string(20, '1');
  choice.WindowTitle = "Hydrogen";
  choice.Adjust256 = true;
  dialog->SetViewSettings(choice);

  // A preset turns the dialog into the settings dialog of an existing window, with its own title.
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Select Channels and Mode for Display");
  EXPECT_TRUE(dialog->IsDouble());
  // A right mode of kModeGtvDiff is shown as the second kind radio on side 2.
  EXPECT_TRUE(Find<QRadioButton>(*dialog, "KindRadio2_2")->isChecked()) << "Interval GTV";
  const TGraphicViewChoice back = dialog->GetViewSettings();
  EXPECT_EQ(back.SessionLeft, choice.SessionLeft);
  EXPECT_EQ(back.SessionRight, choice.SessionRight);
  EXPECT_EQ(back.ModeLeft, choice.ModeLeft);
  EXPECT_EQ(back.ModeRight, choice.ModeRight);
  EXPECT_EQ(back.ChannelsLeft, choice.ChannelsLeft);
  EXPECT_EQ(back.ChannelsRight, choice.ChannelsRight);
  EXPECT_EQ(back.WindowTitle, choice.WindowTitle);
  EXPECT_TRUE(back.Adjust256);
  EXPECT_FALSE(back.IsVirtual);
}

TEST_F(FormGraphicViewSelectionTest, VirtualChannelsAndAGtvCopyAreSourcesOfTheirOwn) {
  Feed(*fx.Session(), test::TCounterFeeder::kFrequency);
  // Virtual channel factors: +1 on the first channel and -1 on the second.
  TChannelFactors difference{};
  difference[0] = 1.0;
  difference[1] = -1.0;
  fx.Session()->SetVirtualFactors(1, difference);
  // The GTV copy is listed as a source of its own next to the session it came from.
  const auto copy = fx.Session()->CopyGTVPart();

  auto dialog = Dialog({fx.Session(), copy});
  auto* virtualKind = Find<QRadioButton>(*dialog, "KindRadio1_1");
  EXPECT_FALSE(virtualKind->isHidden());
  // The copy is a GTV source, but a virtual GTV kind is not offered.
  EXPECT_TRUE(Find<QRadioButton>(*dialog, "KindRadio1_3")->isHidden()) << "no virtual GTV";
  virtualKind->click();
  EXPECT_TRUE(dialog->IsVirtual());
  // Choosing the virtual kind limits the grid to the session's single virtual channel.
  EXPECT_EQ(dialog->ChannelGrid(1).MaxChannels(), 1) << "one virtual channel";
  EXPECT_EQ(dialog->ModeLeft(), 1);

  Find<QComboBox>(*dialog, "SourceBox1")->setCurrentIndex(1);
  // Selecting the copy disables the QDM kind, selects the GTV kind and sets the mode to
  // kModeGtvDiff.
  EXPECT_FALSE(Find<QRadioButton>(*dialog, "KindRadio1_0")->isEnabled()) << "a copy has no QDM";
  EXPECT_TRUE(Find<QRadioButton>(*dialog, "KindRadio1_2")->isChecked());
  EXPECT_FALSE(dialog->IsVirtual());
  EXPECT_EQ(dialog->ModeLeft(), TGraphicViewChoice::kModeGtvDiff);
  EXPECT_EQ(dialog->SessionLeft(), copy);
}

TEST_F(FormGraphicViewSelectionTest, WithoutSourcesNothingCanBeAccepted) {
  // An empty source list leaves no session to choose and keeps OK disabled.
  auto dialog = Dialog({});
  EXPECT_FALSE(dialog->OkButton()->isEnabled());
  EXPECT_EQ(dialog->SessionLeft(), nullptr);
}

}  // namespace
}  // namespace zyn
