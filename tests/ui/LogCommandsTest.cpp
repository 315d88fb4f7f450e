/*
 * Drives the log commands through their dialogs against a real logging engine fed by a fake
 * counter session. It covers the time-settings command, creating a log configuration and changing
 * an existing one. A scripted feedback object answers each dialog by clicking named widgets. The
 * commands report back through host callbacks that the fixture records: option updates push the
 * changed bits and rebuild the engine options, and menu changes bump a counter. Tests usually add
 * a session and a configuration, feed a block so a file opens, drain the messages, then run a
 * command and inspect messages, files and the stored configuration.
 */
#include "ui/LogCommands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ZYNSettings.h"
#include "logging/LogOptions.h"
#include "logging/SamplerFixture.h"
#include "ui/FormLogTimeFormat.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Part type mask with only the ltPhase bit set, passed to test::Part to build a configuration
// item.
constexpr std::uint32_t kPhase = 1u << ltPhase;

// Clicks "Ok" as the user would; the dialog's own checks decide.
int ClickOk(QDialog& dialog, const char* okName = "OkButton") {
  dialog.show();
  test::NamedChild<QPushButton>(dialog, okName).click();
  return dialog.result();
}

// Clicks a check box of the log configuration dialog into the wanted state.
void SetChecked(QDialog& dialog, const char* name, bool checked) {
  auto& box = test::NamedChild<QCheckBox>(dialog, name);
  // Clicking only on a mismatch keeps a box that is already in the wanted state from being toggled
  // off.
  if (box.isChecked() != checked) box.click();
}

// The real engine with a fake counter session writing into a temporary program folder, the
// settings behind the dialogs and the commands wired as the main window wires them.
class LogCommandsTest : public test::SamplerFixture {
 protected:
  // The settings start equal to the engine's options, so the time dialog sees no change unless a
  // test makes one; the point separator is why a comma in the time format is refused.
  LogCommandsTest() {
    Settings.SetDecSepLog('.');
    Settings.SetLogTimeFormat(Options.TimeFormat);
    Settings.SetLogTimeZoneSystem(Options.TimeZoneUTC);
    Settings.SetLogTimeSourceQDM(Options.TimeSourceQDM);
    TLogCommands::THost host;
    host.Feedback = &Feedback;
    host.Engine = Engine.get();
    host.Settings = &Settings;
    host.SessionFacts = [this] { return Facts; };
    host.ExpertMode = [] { return false; };
    host.LogRootFolder = [this] { return Options.LogRootFolder; };
    host.ProgramFolder = [this] { return Options.ProgramFolder; };
    // Records the changed option bits, then rebuilds the engine options from the settings while
    // keeping the fixture's folders, so the files stay in the temporary program folder.
    host.UpdateOptions = [this](int what) {
      OptionUpdates.push_back(what);
      TLogOptions options = LogOptionsFromSettings(Settings);
      options.ProgramFolder = Options.ProgramFolder;
      options.LogRootFolder = Options.LogRootFolder;
      Engine->UpdateOptions(what, options);
    };
    host.LoggingMenuChanged = [this] { ++MenuRefreshes; };
    Commands = std::make_unique<TLogCommands>(std::move(host));
    // The one session the dialogs are told about: a counter with two QDM channels.
    TLogSourceFacts counter;
    counter.QDMChannels = 2;
    counter.SerialNumber = 0x1000;
    Facts.push_back(counter);
  }

  void Feed(int sIndex, const std::string& tag) {
    // Two items named tag.1 and tag.2 with values 10.0 and 20.0; feeding a block is what makes an
    // enabled configuration open its file.
    TReportStrings block = test::CounterBlock('*', {tag + ".1", tag + ".2"}, {"10.0", "20.0"});
    Engine->AddStrings(sIndex, false, block);
  }

  std::vector<std::string> MessageTexts() {
    // Drains the pending messages, so each call returns only those posted since the last drain.
    std::vector<std::string> texts;
    for (const auto& message : TakeMessages()) texts.push_back(message.Text);
    return texts;
  }

  TZYNSettings Settings{TZYNSettingsOptions{}};
  test::TScriptedUiFeedback Feedback;
  std::vector<TLogSourceFacts> Facts;
  std::vector<int> OptionUpdates;
  int MenuRefreshes = 0;
  std::unique_ptr<TLogCommands> Commands;
};

TEST_F(LogCommandsTest, AZoneChangeClosesTheFileAndTheNextHeaderNamesUTC) {
  AddSession(0);
  Engine->AddDefinition(test::Config("run.txt", {test::Part(0, kPhase, {1})}));
  Feed(0, "1");
  ASSERT_EQ(Files(), std::vector<std::string>{"run_240115_1.txt"});
  EXPECT_THAT(Lines("run_240115_1.txt"), Contains("#Time:      PC time, time zone local"));
  // Drops the opening messages, so the later check sees only what the zone change produced.
  TakeMessages();

  Feedback.AnswerDialog([](QDialog& dialog) {
    test::NamedChild<QRadioButton>(dialog, "TimeZoneUTC").click();
    return ClickOk(dialog);
  });
  // TimeSettings returns the bits of the options that changed, here only the zone.
  EXPECT_EQ(Commands->TimeSettings(), kLogOptionTimeZone);
  EXPECT_EQ(OptionUpdates, std::vector<int>{kLogOptionTimeZone});
  EXPECT_TRUE(Settings.LogTimeZoneSystem());
  EXPECT_THAT(MessageTexts(),
              Contains("Log closed (Time settings changed): " + Folder.File("run_240115_1.txt")));

  Feed(0, "2");
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  // The test does not fix the new file's suffix, so the new file is whichever name is not the
  // first one.
  const std::string next = files[0] == "run_240115_1.txt" ? files[1] : files[0];
  EXPECT_THAT(Lines(next), Contains("#Message:   Time settings changed"));
  EXPECT_THAT(Lines(next), Contains("#Time:      PC time, time zone UTC"));
}

TEST_F(LogCommandsTest, AnUnchangedOrCancelledTimeDialogTouchesNothing) {
  AddSession(0);
  Engine->AddDefinition(test::Config("run.txt", {test::Part(0, kPhase, {1})}));
  Feed(0, "1");
  TakeMessages();

  Feedback.AnswerDialog([](QDialog& dialog) { return ClickOk(dialog); });
  EXPECT_EQ(Commands->TimeSettings(), 0);
  Feedback.AnswerDialog([](QDialog& dialog) {
    test::NamedChild<QRadioButton>(dialog, "TimeSourceQDM").click();
    // The source switch is clicked but the dialog is cancelled, so the change must not be stored.
    dialog.reject();
    return dialog.result();
  });
  EXPECT_EQ(Commands->TimeSettings(), 0);

  EXPECT_TRUE(OptionUpdates.empty());
  EXPECT_FALSE(Settings.LogTimeSourceQDM());
  EXPECT_THAT(MessageTexts(), Not(Contains(::testing::HasSubstr("Log closed"))));
  Feed(0, "2");
  // No file was closed, so the second block still goes into the first file.
  EXPECT_EQ(Files(), std::vector<std::string>{"run_240115_1.txt"});
}

TEST_F(LogCommandsTest, TheDialogShowsTheSettingsAndStoresAllThreeOnAChange) {
  Settings.SetLogTimeSourceQDM(true);
  Feedback.AnswerDialog([](QDialog& dialog) {
    auto& form = dynamic_cast<TFormLogTimeFormat&>(dialog);
    // The form shows the stored format, the zone flag and the QDM source set above.
    EXPECT_EQ(form.GetForm(), (TLogTimeFormatForm{"YYMMDD HHNNSS.ZZZ", false, true}));
    // A comma is refused while the log separator is a point; the user mends it.
    form.SetTimeFormat("hh:nn:ss,zzz");
    EXPECT_EQ(ClickOk(dialog), QDialog::Rejected);
    form.SetTimeFormat("hh:nn:ss");
    test::NamedChild<QRadioButton>(dialog, "TimeSourcePC").click();
    return ClickOk(dialog);
  });
  // The format and the source changed but the zone did not, so the zone bit stays out of the mask.
  EXPECT_EQ(Commands->TimeSettings(), kLogOptionTimeFormat | kLogOptionTimeSource);
  // The one beep comes from the refused comma format.
  EXPECT_EQ(Feedback.Beeps(), 1);
  EXPECT_EQ(Settings.LogTimeFormat(), "hh:nn:ss");
  EXPECT_FALSE(Settings.LogTimeSourceQDM());
  EXPECT_EQ(OptionUpdates, std::vector<int>{kLogOptionTimeFormat | kLogOptionTimeSource});
}

// --- log configurations ---------------------------------------------------------------------

TEST_F(LogCommandsTest, ANewConfigurationTakesTheFreeSlotAndLogsIntoTheRootFolder) {
  AddSession(0);
  Engine->AddDefinition(test::Config("first.txt", {test::Part(0, kPhase, {1})}));
  Engine->AddDefinition(test::Config("second.txt", {test::Part(0, kPhase, {2})}));
  // Removing slot 0 leaves a gap in front of slot 1, which the new configuration must fill.
  Engine->RemoveDefinition(0);

  Feedback.AnswerDialog([](QDialog& dialog) {
    // The counter part is the only one the session offers, so its box is checked already.
    test::NamedChild<QPushButton>(dialog, "Add").click();
    SetChecked(dialog, "Type_0", true);
    SetChecked(dialog, "Channel_1", true);
    return ClickOk(dialog, "Ok");
  });
  EXPECT_EQ(Commands->NewDefinition(), 0);
  EXPECT_EQ(MenuRefreshes, 1);
  const auto definition = Engine->GetDefinition(0);
  ASSERT_TRUE(definition);
  // The file name comes from the chosen part and channel and lies in the log root folder.
  EXPECT_EQ(definition->FFileName, Options.LogRootFolder + "Phase_A_1.txt");
  EXPECT_TRUE(definition->FEnabled);

  Feed(0, "1");
  EXPECT_TRUE(std::filesystem::exists(Options.LogRootFolder + "Phase_A_1_240115_1.txt"));
}

TEST_F(LogCommandsTest, ACancelledNewConfigurationAddsNothing) {
  Feedback.AnswerDialog([](QDialog& dialog) {
    test::NamedChild<QPushButton>(dialog, "Add").click();
    dialog.reject();
    return dialog.result();
  });
  // A cancel returns no slot and leaves the engine with no configurations.
  EXPECT_EQ(Commands->NewDefinition(), std::nullopt);
  EXPECT_EQ(Engine->DefinitionSlots(), 0);
  EXPECT_EQ(MenuRefreshes, 0);
}

// One row of the change table: Name labels the test, Clicks are check boxes toggled in order, and
// the last three fields are the expected state of configuration 0 afterwards.
struct TChangeCase {
  const char* Name;
  std::vector<const char*> Clicks;
  // The engine's messages: the reason the file closed, with "-" for a close without reason.
  std::vector<std::string> Closes;
  bool AddHeader;
  bool Enabled;
  // First three characters of GetLogEnabledString(1) for item 0; the Channel row expects the
  // second character to turn on.
  std::string Channels;
};

class LogCommandsChangeTest : public LogCommandsTest,
                              public ::testing::WithParamInterface<TChangeCase> {};

// The smallest engine call for each change: a header or enable switch keeps the configuration
// and its items, anything else replaces it.
TEST_P(LogCommandsChangeTest, EachChangeMakesItsOwnEngineCall) {
  const TChangeCase& c = GetParam();
  AddSession(0);
  const std::string file = Folder.File("run.txt");
  Engine->AddDefinition(test::Config(file, {test::Part(0, kPhase, {1})}));
  Feed(0, "1");
  TakeMessages();

  Feedback.AnswerDialog([&c](QDialog& dialog) {
    for (const char* name : c.Clicks) test::NamedChild<QCheckBox>(dialog, name).click();
    return ClickOk(dialog, "Ok");
  });
  // The command reports a change, and refreshes the menu, only when some box was clicked.
  EXPECT_EQ(Commands->ChangeDefinition(0), !c.Clicks.empty());
  EXPECT_EQ(MenuRefreshes, c.Clicks.empty() ? 0 : 1);

  std::vector<std::string> expected;
  const std::string opened = Folder.File("run_240115_1.txt");
  // Builds the expected close messages, using the form without a reason for each "-" entry.
  for (const std::string& reason : c.Closes) {
    expected.push_back(reason == "-" ? "Log closed " + opened
                                     : "Log closed (" + reason + "): " + opened);
  }
  EXPECT_EQ(MessageTexts(), expected);
  const auto definition = Engine->GetDefinition(0);
  ASSERT_TRUE(definition);
  EXPECT_EQ(definition->FAddHeader, c.AddHeader);
  EXPECT_EQ(definition->FEnabled, c.Enabled);
  // Channel 1 alone gives 100; clicking Channel_2 adds the second channel, giving 110.
  EXPECT_EQ(definition->GetDefinition(0)->GetLogEnabledString(1).substr(0, 3), c.Channels);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LogCommandsChangeTest,
    ::testing::Values(
        TChangeCase{"Untouched", {}, {}, true, true, "100"},
        TChangeCase{"HeaderOnly", {"AddHeader"}, {"Header changed"}, false, true, "100"},
        TChangeCase{"EnabledOnly", {"OpenImmediately"}, {"-"}, true, false, "100"},
        // The header switch closes the file; disabling finds it closed.
        TChangeCase{
            "Both", {"AddHeader", "OpenImmediately"}, {"Header changed"}, false, false, "100"},
        TChangeCase{"Channel", {"Channel_2"}, {"Definition changed"}, true, true, "110"}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(LogCommandsTest, ChangingAMissingOrCancelledConfigurationDoesNothing) {
  // Slot 3 holds no configuration, so the command returns false without showing a dialog.
  EXPECT_FALSE(Commands->ChangeDefinition(3));
  EXPECT_TRUE(Feedback.Shown().empty()) << "no dialog for a free slot";

  AddSession(0);
  Engine->AddDefinition(test::Config(Folder.File("run.txt"), {test::Part(0, kPhase, {1})}));
  Feedback.AnswerDialog([](QDialog& dialog) {
    test::NamedChild<QCheckBox>(dialog, "AddHeader").click();
    dialog.reject();
    return dialog.result();
  });
  EXPECT_FALSE(Commands->ChangeDefinition(0));
  // The header click from the cancelled dialog must not reach the stored configuration.
  EXPECT_TRUE(Engine->GetDefinition(0)->FAddHeader);
  EXPECT_EQ(MenuRefreshes, 0);
}

}  // namespace
}  // namespace zyn
