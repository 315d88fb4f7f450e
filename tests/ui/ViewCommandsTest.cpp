/*
 * Tests TViewCommands, which opens graph, text and Allan windows, changes a window's settings and
 * reaches a session's Allan store through callbacks that a main window supplies. The fixture feeds
 * session 0 with counter readings. It then builds a THost whose CreateChild creates windows from
 * the registered kinds and keeps them, and whose CaptionsChanged counts its calls. Each test
 * queues dialog scripts before the command that opens the dialog, and scripts are used first in,
 * first out, so their order must match the order of the commands.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <memory>
#include <string>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "data/QDM_DataManagement.h"
#include "support/StoreFeeder.h"
#include "ui/AllanChild.h"
#include "ui/ChildKindRegistry.h"
#include "ui/FormAllanConfig.h"
#include "ui/FormTextViewSelection.h"
#include "ui/GraphicChild.h"
#include "ui/TextAllanChild.h"
#include "ui/TextChild.h"
#include "ui/ViewCommands.h"
#include "ui/ViewKinds.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

constexpr double kNominal = 10e6;
constexpr int kOneSecond = 9;

// The main window's side of the view commands on a counter session in frequency mode: the
// registered window kinds, and every created window kept here.
class ViewCommandsTest : public ::testing::Test {
 protected:
  ViewCommandsTest() {
    // Kinds must be registered before any command reaches CreateChild, which creates windows
    // through this registry.
    RegisterViewKinds(Kinds);
    test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, kOneSecond);
    const std::vector<double> hz = {kNominal, kNominal + 1e-3, kNominal - 1e-3};
    // Three reports of three readings each, at the nominal frequency and 1 mHz above and below it,
    // give the store data to show.
    for (int i = 0; i < 3; ++i) feeder.Report(hz);
    TViewCommands::THost host;
    host.Feedback = &fx.Feedback;
    // Only session 0 is offered, so every command acts on it.
    host.Sessions = [this] { return std::vector<std::shared_ptr<TSessionItem>>{fx.Session()}; };
    host.ExpertMode = [] { return false; };
    host.CreateChild = [this](int viewType, const std::shared_ptr<TSessionItem>& session,
                              int preset) {
      // Tags count up from 1 in creation order, so the first window gets tag 1 and the second gets
      // 2; the session the command chose replaces the fixture's own.
      TChildCreateArgs args = fx.Args(preset, static_cast<int>(Windows.size()) + 1);
      args.Session = session;
      TMDIChild* child = Kinds.Create(viewType, args);
      // A null child is not kept; the vector owns each created window.
      if (child != nullptr) Windows.emplace_back(child);
      return child;
    };
    host.CaptionsChanged = [this] { ++CaptionChanges; };
    Commands = std::make_unique<TViewCommands>(std::move(host));
  }

  // Members are destroyed in reverse order, so Commands and the windows go before the registry and
  // the fixture whose session they use.
  test::TViewFixture fx;
  TChildKindRegistry Kinds;
  std::vector<std::unique_ptr<TMDIChild>> Windows;
  std::unique_ptr<TViewCommands> Commands;
  int CaptionChanges = 0;
};

TEST_F(ViewCommandsTest, TheGraphDialogMakesAGraphWithItsModeAndTitleOrAnAllanWindow) {
  // Turning the default title off makes the window take the text of TitleEdit.
  fx.Feedback.AnswerDialog([](QDialog& d) {
    d.findChild<QRadioButton*>("ModeRadio1_2")->click();
    d.findChild<QCheckBox*>("DefaultTitleCheck")->setChecked(false);
    d.findChild<QLineEdit*>("TitleEdit")->setText("Maser");
    return static_cast<int>(QDialog::Accepted);
  });
  auto* graph = dynamic_cast<TGraphicChild*>(Commands->NewGraphicWindow());
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->GraphicMode(1), 2);
  EXPECT_EQ(graph->Title(), "Maser");

  fx.Feedback.AnswerDialog([](QDialog& d) {
    d.findChild<QRadioButton*>("ModeRadio1_8")->click();
    return static_cast<int>(QDialog::Accepted);
  });
  // Mode radio 8 of curve 1 makes the command create an Allan window rather than a graph.
  auto* allan = dynamic_cast<TAllanChild*>(Commands->NewGraphicWindow());
  ASSERT_NE(allan, nullptr);
  EXPECT_EQ(allan->AllanMode(), amFreq);

  fx.Feedback.AnswerDialog([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
  // A rejected dialog creates nothing, so CreateChild and CaptionsChanged ran once for each of the
  // two windows only.
  EXPECT_EQ(Commands->NewGraphicWindow(), nullptr);
  EXPECT_EQ(Windows.size(), 2u);
  EXPECT_EQ(CaptionChanges, 2);
}

TEST_F(ViewCommandsTest, TheTextDialogMakesATextOrAllanTableAndChangesAnExistingOne) {
  fx.Feedback.AnswerDialog([](QDialog& d) {
    for (int i = 0; i < 6; ++i) {
      // A column box the dialog lacks is skipped; only the box for tmFreqRel stays checked.
      if (auto* box = d.findChild<QCheckBox*>(QString("QdmColumn_%1").arg(i))) {
        box->setChecked(i == tmFreqRel);
      }
    }
    return static_cast<int>(QDialog::Accepted);
  });
  auto* text = dynamic_cast<TTextChild*>(Commands->NewTextWindow());
  ASSERT_NE(text, nullptr);
  // This expectation places tmFreqRel at column 3 of six.
  EXPECT_THAT(text->GetColumnEnabled(),
              ::testing::ElementsAre(false, false, false, true, false, false));

  // "Change Window Settings..." opens the same dialog preset with the window's columns.
  fx.Feedback.AnswerDialog([](QDialog& d) {
    EXPECT_TRUE(d.findChild<QCheckBox*>("QdmColumn_3")->isChecked());
    d.findChild<QCheckBox*>("QdmColumn_2")->setChecked(true);
    return static_cast<int>(QDialog::Accepted);
  });
  ASSERT_TRUE(Commands->ChangeWindowSettings(*text));
  EXPECT_THAT(text->GetColumnEnabled(),
              ::testing::ElementsAre(false, false, true, true, false, false));

  fx.Feedback.AnswerDialog([](QDialog& d) {
    // Choosing the Allan type in the same dialog makes NewTextWindow create an Allan table.
    d.findChild<QRadioButton*>(QString("QdmTypeRadio_%1").arg(tvtQDMAllan))->click();
    return static_cast<int>(QDialog::Accepted);
  });
  auto* table = dynamic_cast<TTextAllanChild*>(Commands->NewTextWindow());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->IntervalMs(), 1000);
}

TEST_F(ViewCommandsTest, AllanCommandsReachTheStoreOfTheSource) {
  fx.Feedback.AnswerDialog([](QDialog& d) {
    d.findChild<QLineEdit*>("Decay")->setText("50");
    // The script accepts the dialog itself; ExecDialog writes the returned code back with
    // setResult either way.
    d.accept();
    return d.result();
  });
  ASSERT_TRUE(Commands->AllanConfiguration(*fx.Session()));
  EXPECT_EQ(fx.QDM()->AllanDecay(), 50);
  fx.Feedback.AnswerDialog([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
  // A rejected dialog returns false and keeps the decay at 50.
  EXPECT_FALSE(Commands->AllanConfiguration(*fx.Session()));
  EXPECT_EQ(fx.QDM()->AllanDecay(), 50);
}

TEST_F(ViewCommandsTest, CenterValuesActOnGraphsOnly) {
  fx.Feedback.AnswerDialog([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
  // The scripts are queued in command order: the graph's dialog, the graph's center-values dialog,
  // then the text window's dialog.
  TMDIChild* graph = Commands->NewGraphicWindow();
  ASSERT_NE(graph, nullptr);
  fx.Feedback.AnswerDialog([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
  EXPECT_TRUE(Commands->CenterValues(*graph));
  fx.Feedback.AnswerDialog([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
  TMDIChild* text = Commands->NewTextWindow();
  ASSERT_NE(text, nullptr);
  // CenterValues refuses a text window without using a script.
  EXPECT_FALSE(Commands->CenterValues(*text));
}

}  // namespace
}  // namespace zyn
