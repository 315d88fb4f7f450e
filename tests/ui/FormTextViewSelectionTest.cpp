/*
 * Tests the dialog that chooses a source, a view type, columns and channels for a new text window,
 * or edits an existing one through SetViewSettings. Each source session is first filled by
 * TCounterFeeder in one report mode. That mode decides which QDM columns and Allan modes are
 * enabled and which columns start checked, and the report interval decides the tau captions. The
 * tests find widgets by object names that end in an index or enum value. They read the outcome
 * through accessors such as ColumnChecked, ChannelEnabledString and Session, and check when Ok is
 * enabled. ExecDialog with an AnswerDialog script drives a full modal run.
 */
#include "ui/FormTextViewSelection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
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

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Report interval indices passed to the feeder. The first tau caption shows them as 100 ms and 1
// s.
constexpr int kHundredMs = 6;
constexpr int kOneSecond = 9;
// One value per channel, so each report produces the three channels that FeedTextSource asserts.
constexpr std::array<double, 3> kFrequencies = {10e6, 10e6 + 0.001, 5e6};
constexpr std::array<double, 3> kPhases = {0.0, 0.25, 0.5};

void FeedTextSource(TQVSessionItem& session, int mode, int intervalIndex) {
  test::TCounterFeeder feeder(*session.QDM_DM(), mode, intervalIndex);
  const auto& values = mode == test::TCounterFeeder::kFrequency ? kFrequencies : kPhases;
  // Phase modes take a report or two before values come; the report mode is known at once.
  for (int i = 0; i < 3; ++i) feeder.Report(values);
  ASSERT_EQ(session.QDM_DM()->ChannelCount(), 3);
}

class FormTextViewSelectionTest : public ::testing::Test {
 protected:
  std::unique_ptr<TFormTextViewSelection> Dialog(bool expertMode = false) {
    return std::make_unique<TFormTextViewSelection>(
        nullptr, std::vector<std::shared_ptr<TSessionItem>>{fx.Session()}, expertMode,
        &fx.Feedback);
  }

  template <typename T>
  static T* Find(QWidget& dialog, const QString& name) {
    T* widget = dialog.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  // Radio names end in the numeric TTextViewType value.
  static void ChooseType(QWidget& dialog, TTextViewType type) {
    Find<QRadioButton>(dialog, QString("QdmTypeRadio_%1").arg(type))->click();
  }
  static std::vector<bool> QdmColumnsEnabled(QWidget& dialog) {
    std::vector<bool> enabled;
    for (int i = 0; i < TFormTextViewSelection::kQdmColumns; ++i) {
      enabled.push_back(Find<QCheckBox>(dialog, QString("QdmColumn_%1").arg(i))->isEnabled());
    }
    return enabled;
  }

  test::TViewFixture fx;
};

TEST_F(FormTextViewSelectionTest, OkNeedsAColumnAndAChannel) {
  FeedTextSource(*fx.Session(), test::TCounterFeeder::kFrequency, kOneSecond);
  auto dialog = Dialog();
  EXPECT_EQ(dialog->windowTitle().toStdString(), "New Text Window");
  EXPECT_EQ(Find<QListWidget>(*dialog, "SourceList")->item(0)->text().toStdString(), "1: Source A");
  EXPECT_TRUE(dialog->OkButton()->isEnabled());

  // After a frequency feed only columns 2 and 3 have values. Unchecking column 2 leaves column 3,
  // but unchecking column 3 as well leaves no column with values, so Ok is disabled.
  Find<QCheckBox>(*dialog, "QdmColumn_2")->setChecked(false);
  EXPECT_TRUE(dialog->OkButton()->isEnabled()) << "relative frequency is left";
  Find<QCheckBox>(*dialog, "QdmColumn_3")->setChecked(false);
  EXPECT_FALSE(dialog->OkButton()->isEnabled()) << "no column with values is chosen";
  Find<QCheckBox>(*dialog, "QdmColumn_3")->setChecked(true);

  // None clears every channel, and turning one back on re-enables Ok.
  Find<QPushButton>(*dialog, "ChannelNoneButton")->click();
  EXPECT_FALSE(dialog->OkButton()->isEnabled());
  dialog->ChannelGrid().SetChannelEnabled(2, true);
  EXPECT_TRUE(dialog->OkButton()->isEnabled());

  // The Allan type checks tau columns instead of QDM columns, so clearing the taus disables Ok and
  // one tau enables it again.
  ChooseType(*dialog, tvtQDMAllan);
  Find<QPushButton>(*dialog, "TauNoneButton")->click();
  EXPECT_FALSE(dialog->OkButton()->isEnabled()) << "no tau column";
  Find<QCheckBox>(*dialog, "TauColumn_4")->setChecked(true);
  EXPECT_TRUE(dialog->OkButton()->isEnabled());
}

TEST_F(FormTextViewSelectionTest, ColumnsAndTypesFollowTheReportMode) {
  struct TCase {
    int FeedMode;
    std::vector<bool> Columns;
    std::vector<bool> AllanModes;
  };
  // Enabled QDM columns and Allan modes per feed mode. Frequency reports give columns 2 and 3 and
  // the frequency mode. Phase-difference reports give columns 1 and 4 and the phase-difference
  // mode. Phase reports give everything.
  const std::vector<TCase> cases = {
      {test::TCounterFeeder::kFrequency,
       {false, false, true, true, false, false},
       {true, false, false}},
      {test::TCounterFeeder::kPhaseDifference,
       {false, true, false, false, true, false},
       {false, false, true}},
      {test::TCounterFeeder::kPhase, {true, true, true, true, true, true}, {true, true, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FeedMode);
    // A fresh fixture per case, so each session holds data from one report mode only.
    test::TViewFixture local;
    FeedTextSource(*local.Session(), c.FeedMode, kOneSecond);
    TFormTextViewSelection dialog(nullptr, {local.Session()}, true, &local.Feedback);
    EXPECT_EQ(QdmColumnsEnabled(dialog), c.Columns);
    std::vector<bool> chosen = dialog.ColumnChecked();
    EXPECT_EQ(chosen, c.Columns) << "a new window starts with the columns that have values";
    std::vector<bool> allan;
    for (const TAllanMode mode : {amFreq, amPhaseRes, amPhaseDiff}) {
      allan.push_back(
          Find<QRadioButton>(dialog, QString("AllanModeRadio_%1").arg(mode))->isEnabled());
    }
    EXPECT_EQ(allan, c.AllanModes);
    // Type 2 is raw data: expert mode shows it, but it stays disabled because the store holds no
    // raw data.
    const QRadioButton* raw = Find<QRadioButton>(dialog, "QdmTypeRadio_2");
    EXPECT_FALSE(raw->isHidden()) << "expert mode shows raw data";
    EXPECT_FALSE(raw->isEnabled()) << "the store holds no raw data";
  }
  // Without expert mode, the raw and virtual ADEV types are hidden, and the virtual channel type
  // is hidden as well while no virtual channels are defined.
  auto plain = Dialog(false);
  EXPECT_TRUE(Find<QRadioButton>(*plain, "QdmTypeRadio_2")->isHidden());
  EXPECT_TRUE(Find<QRadioButton>(*plain, "QdmTypeRadio_4")->isHidden()) << "virtual ADEV";
  EXPECT_TRUE(Find<QRadioButton>(*plain, "QdmTypeRadio_1")->isHidden()) << "no virtual channels";
}

TEST_F(FormTextViewSelectionTest, TauColumnsAreLabelledByTheReportInterval) {
  struct TCase {
    int IntervalIndex;
    std::vector<std::string> Captions;
  };
  // Nineteen tau columns in 1-2-5 steps, starting at the report interval: 100 ms up to 100000 s,
  // or 1 s up to 1000000 s.
  const std::vector<TCase> cases = {
      {kHundredMs,
       {"100 ms", "200 ms", "500 ms", "1 s", "2 s", "5 s", "10 s", "20 s", "50 s", "100 s", "200 s",
        "500 s", "1000 s", "2000 s", "5000 s", "10000 s", "20000 s", "50000 s", "100000 s"}},
      {kOneSecond,
       {"1 s", "2 s", "5 s", "10 s", "20 s", "50 s", "100 s", "200 s", "500 s", "1000 s", "2000 s",
        "5000 s", "10000 s", "20000 s", "50000 s", "100000 s", "200000 s", "500000 s",
        "1000000 s"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.IntervalIndex);
    test::TViewFixture local;
    FeedTextSource(*local.Session(), test::TCounterFeeder::kFrequency, c.IntervalIndex);
    TFormTextViewSelection dialog(nullptr, {local.Session()}, false, &local.Feedback);
    std::vector<std::string> captions;
    for (int i = 0; i < TFormTextViewSelection::kTauColumns; ++i) {
      captions.push_back(
          Find<QCheckBox>(dialog, QString("TauColumn_%1").arg(i))->text().toStdString());
    }
    EXPECT_THAT(captions, ElementsAreArray(c.Captions));
  }
}

TEST_F(FormTextViewSelectionTest, AScriptedAllanChoiceGivesTausModeChannelsAndTitle) {
  FeedTextSource(*fx.Session(), test::TCounterFeeder::kPhase, kOneSecond);
  auto dialog = Dialog();
  // The script selects the Allan type, taus 0 and 3, Allan mode radio 2, all channels except
  // channel 1, and its own title, then accepts.
  fx.Feedback.AnswerDialog([](QDialog& d) {
    auto& form = dynamic_cast<TFormTextViewSelection&>(d);
    form.findChild<QRadioButton*>("QdmTypeRadio_3")->click();
    form.findChild<QPushButton*>("TauNoneButton")->click();
    form.findChild<QCheckBox*>("TauColumn_0")->setChecked(true);
    form.findChild<QCheckBox*>("TauColumn_3")->setChecked(true);
    form.findChild<QRadioButton*>("AllanModeRadio_2")->click();
    form.ChannelGrid().SetChannelEnabled(1, false);
    form.findChild<QCheckBox*>("DefaultTitleCheck")->setChecked(false);
    form.findChild<QLineEdit*>("TitleEdit")->setText("ADEV B");
    return static_cast<int>(QDialog::Accepted);
  });
  ASSERT_EQ(fx.Feedback.ExecDialog(*dialog), QDialog::Accepted);
  EXPECT_TRUE(dialog->IsTypeQDMAllan());
  EXPECT_EQ(dialog->Session(), fx.Session());
  std::vector<bool> taus(TFormTextViewSelection::kTauColumns, false);
  taus[0] = taus[3] = true;
  EXPECT_EQ(dialog->ColumnChecked(), taus);
  EXPECT_EQ(dialog->AllanMode(), amPhaseDiff);
  // The channel string has one character per channel, 24 in all; only channel 1 is off, giving "0"
  // followed by 23 "1"s.
  EXPECT_EQ(dialog->ChannelEnabledString(), "0" + std::string(23, '1'));
  EXPECT_EQ(dialog->WindowTitle(), "ADEV B");
}

// Only the group matching the type is shown. The GTV kind shows its own four columns with the
// averages column hidden, and starts with the first two checked.
TEST_F(FormTextViewSelectionTest, GroupsFollowTheType) {
  FeedTextSource(*fx.Session(), test::TCounterFeeder::kFrequency, kOneSecond);
  auto dialog = Dialog();
  const auto* columns = dialog->findChild<QCheckBox*>("QdmColumn_0")->parentWidget();
  const auto* taus = dialog->findChild<QCheckBox*>("TauColumn_0")->parentWidget();
  EXPECT_FALSE(columns->isHidden());
  EXPECT_TRUE(taus->isHidden());

  ChooseType(*dialog, tvtQDMAllan);
  EXPECT_TRUE(columns->isHidden());
  EXPECT_FALSE(taus->isHidden());

  Find<QRadioButton>(*dialog, "KindGtvRadio")->click();
  EXPECT_TRUE(dialog->IsTypeGTVStandard());
  EXPECT_FALSE(columns->isHidden());
  EXPECT_TRUE(taus->isHidden());
  EXPECT_TRUE(Find<QCheckBox>(*dialog, "GtvColumn_2")->isHidden()) << "averages are not offered";
  EXPECT_THAT(dialog->ColumnChecked(), ElementsAre(true, true, false, false));
}

TEST_F(FormTextViewSelectionTest, VirtualChannelsHaveNoPhaseAndAGtvCopyOnlyGtvColumns) {
  FeedTextSource(*fx.Session(), test::TCounterFeeder::kPhase, kOneSecond);
  // Virtual channel 1 is channel 1 minus channel 3, and CopyGTVPart adds a second source that
  // holds only GTV data.
  TChannelFactors difference{};
  difference[0] = 1.0;
  difference[2] = -1.0;
  fx.Session()->SetVirtualFactors(1, difference);
  const auto copy = fx.Session()->CopyGTVPart();
  TFormTextViewSelection dialog(nullptr, {fx.Session(), copy}, false, &fx.Feedback);

  ChooseType(dialog, tvtQDMVirtual);
  EXPECT_TRUE(dialog.IsTypeQDMVirtual());
  // A virtual channel has no phase column, and the channel grid shrinks to the one virtual channel
  // defined.
  EXPECT_THAT(QdmColumnsEnabled(dialog), ElementsAre(false, true, true, true, true, true));
  EXPECT_EQ(dialog.ChannelGrid().MaxChannels(), 1);

  // Selecting the GTV-only source disables the QDM kind, switches to GTV standard and offers its
  // four columns.
  Find<QListWidget>(dialog, "SourceList")->setCurrentRow(1);
  EXPECT_FALSE(Find<QRadioButton>(dialog, "KindQdmRadio")->isEnabled());
  EXPECT_TRUE(dialog.IsTypeGTVStandard());
  EXPECT_EQ(dialog.Session(), copy);
  EXPECT_EQ(dialog.ColumnChecked().size(), 4u);
}

// With an empty source list there is no session, and Ok stays disabled.
TEST_F(FormTextViewSelectionTest, WithoutSourcesNothingCanBeAccepted) {
  TFormTextViewSelection dialog(nullptr, {}, false, &fx.Feedback);
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.Session(), nullptr);
}

TEST_F(FormTextViewSelectionTest, PresetFromAnExistingWindowKeepsSourceAndType) {
  FeedTextSource(*fx.Session(), test::TCounterFeeder::kPhase, kOneSecond);
  auto dialog = Dialog();
  TTextViewChoice choice;
  choice.Session = fx.Session();
  choice.Type = tvtQDMStandard;
  choice.Columns = {false, false, true, false, false, true};
  choice.Channels = "101" + std::string(21, '0');
  choice.WindowTitle = "Lab clocks";
  choice.Caption = "[A] Text: Absolute Frequency [Hz]";
  // SetViewSettings puts the dialog into edit mode: the title changes, the source list's group is
  // hidden, the caption label shows the window's caption, and the type radios are disabled through
  // their parent (hence isEnabledTo).
  dialog->SetViewSettings(choice);

  EXPECT_EQ(dialog->windowTitle().toStdString(), "Select Columns and Channels for Display");
  EXPECT_TRUE(Find<QListWidget>(*dialog, "SourceList")->parentWidget()->isHidden());
  EXPECT_EQ(Find<QLabel>(*dialog, "WindowCaptionLabel")->text().toStdString(), choice.Caption);
  EXPECT_FALSE(Find<QRadioButton>(*dialog, "QdmTypeRadio_3")->isEnabledTo(dialog.get()))
      << "the type is fixed";
  EXPECT_TRUE(dialog->IsTypeQDMStandard());
  // Columns, channels and window title come back exactly as given. Because column 2 and channel 1
  // are chosen, Ok is enabled.
  EXPECT_EQ(dialog->ColumnChecked(), choice.Columns);
  EXPECT_EQ(dialog->ChannelEnabledString(), choice.Channels);
  EXPECT_EQ(dialog->WindowTitle(), choice.WindowTitle);
  EXPECT_TRUE(dialog->OkButton()->isEnabled());
}

}  // namespace
}  // namespace zyn
