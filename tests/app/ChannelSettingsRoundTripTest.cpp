/*
 * Proves that every channel settings dialog result survives saving and restarting. The test starts
 * a full app core on a temporary home holding one simulated counter and waits until the device has
 * reported its channel counts. It then drives the virtual channels, nominal frequency, channel
 * colour and name, and digital input dialog models through their Ok results and applies each one.
 * Finally it saves the settings, destroys the core and starts a second core on the same home. The
 * reloaded counter must show every value that was entered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/AppCore.h"
#include "app/AppUi.h"
#include "app/ChannelColorNameModel.h"
#include "app/ChannelSettingsApply.h"
#include "app/ChannelSettingsFacts.h"
#include "app/DigitalInputNameModel.h"
#include "app/NomFreqModel.h"
#include "app/VirtualChannelsModel.h"
#include "app/ZYN_Sessions.h"
#include "base/ZYNSettings.h"
#include "logging/ZYN_MultiSampler.h"
#include "support/FakeMailTransport.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

// The flows here ask nothing; a question would be a fault.
class TNoQuestionsUi final : public IChannelSettingsUi {
 public:
  // Any question or error box makes the test fail, since these flows are expected to run without
  // raising one.
  bool AskYesNo(const std::string&, const std::string& text) override {
    ADD_FAILURE() << "asked: " << text;
    return false;
  }
  void ShowError(const std::string&, const std::string& text) override {
    ADD_FAILURE() << "box: " << text;
  }
  // No login is ever offered.
  std::optional<std::uint32_t> AskLogin() override { return std::nullopt; }
};

// A simulated counter on a real controller; a second controller on the same home reads what the
// first one saved.
class ChannelSettingsRoundTripTest : public ::testing::Test {
 protected:
  // Written before any core starts, this settings file gives each core exactly one session, opened
  // on "DemoData".
  void SetUp() override {
    test::WriteFileBytes(folder.File("ZYN_App.ini"),
                         "INI_Version=6\r\nSessionCount=1\r\n"
                         "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n");
  }

  // Every file the core uses lives in the temporary folder, and mail goes to a fake transport. An
  // empty string from Create and true from LosGehts mean the core is up.
  std::unique_ptr<TAppCore> StartCore() {
    TAppCoreOptions options;
    options.Home = folder.Path().string();
    options.SettingsFile = folder.File("ZYN_App.ini");
    options.DebugConfFile = folder.File("ZYN_DebugConf.ini");
    options.LogRootOverride = folder.File("logs");
    options.MailTransport = std::make_shared<test::FakeMailTransport>();
    auto core = std::make_unique<TAppCore>(std::move(options), appUi);
    EXPECT_EQ(core->Create(), "");
    EXPECT_TRUE(core->LosGehts());
    return core;
  }

  // The counter once its simulated device has told its channel counts (the dialogs show rows
  // only then).
  static std::shared_ptr<TQVSessionItem> CounterOf(TAppCore& core) {
    // The cast yields null if session 0 is not a TQVSessionItem. In that case the caller's null
    // check fails the test before anything waits on it.
    auto counter = std::dynamic_pointer_cast<TQVSessionItem>(core.Sessions().Session(0));
    if (!counter) return counter;
    EXPECT_TRUE(test::WaitUntil([&] {
      const TChannelColorNameFacts facts = ChannelColorNameFactsOf(*counter);
      return facts.QdmChannelCount > 0;
    }));
    return counter;
  }

  // "Save Settings" of the running program.
  static void SavedSettings(TAppCore& core) { core.SaveSettings(false); }

  test::TempFolder folder;
  TNullAppUi appUi;
  TNoQuestionsUi questions;
};

// Each dialog's result as its "Ok" hands it over, applied as the main window applies it.
void ApplyEveryDialog(TAppCore& core, TQVSessionItem& counter,
                      const std::shared_ptr<TQVSessionItem>& shared, IChannelSettingsUi& ui) {
  // The same environment, holding the core's settings, its sampler, the no-questions UI and the
  // main log id, is handed to every apply call below.
  const TChannelSettingsEnv env{&core.Settings(), &core.Sampler(), &ui, {}, core.MainLogId()};

  TVirtualChannelsModel virtualDialog;
  virtualDialog.InitSession(VirtualChannelsFactsOf(counter, false, core.Settings()));
  virtualDialog.SetEditName("Difference");
  virtualDialog.SetFactorCell(1, "1");
  virtualDialog.SetFactorCell(2, "-1");
  // Apply must return an empty string, which is read as no error, before the description is edited
  // and Ok builds the final result.
  ASSERT_EQ(virtualDialog.Apply(), "");
  virtualDialog.SetDescriptionText("Pairs");
  const auto virtualOk = virtualDialog.Ok();
  ASSERT_TRUE(virtualOk.Result) << virtualOk.Error;
  ApplyVirtualChannels(counter, *virtualOk.Result, env);

  // Here the facts take the shared pointer rather than the reference, which is why the function
  // receives both.
  TNomFreqModel nomFreq(
      NomFreqFactsOf(shared, TNomFreqUseCase::NominalFrequencies, core.Settings(), false));
  // Cell 2 is checked after the restart through GetNomFreq(2), which must read 5'000'000.0.
  ASSERT_TRUE(nomFreq.SetCellText(2, "5000000"));
  const auto nomFreqOk = nomFreq.Ok();
  ASSERT_TRUE(nomFreqOk.Result) << nomFreqOk.Error;
  ApplyNominalFrequencies(counter, *nomFreqOk.Result, env);

  // The simulated counter has both parts once both stores have told their counts.
  std::optional<TChannelColorNameModel> names;
  // Each poll rebuilds the model from fresh facts, because a model built earlier would not show
  // the second grid.
  ASSERT_TRUE(test::WaitUntil([&] {
    names.emplace(ChannelColorNameFactsOf(counter));
    return names->SecondGridShown();
  }));
  // The name set at (1, 1) is read back as Channels.Name(1). The colour chosen after selecting (1,
  // 2) is compared as Channels.Color(2) before and after the restart.
  ASSERT_TRUE(names->SetName(1, 1, "Maser"));
  ASSERT_TRUE(names->Select(1, 2));
  ASSERT_TRUE(names->ChooseColor(5));
  ApplyChannelColorName(counter, names->Ok(), env);

  // Board 2, bit 3 is read back after the restart as Names[1][3].
  TDigitalInputNameModel inputs(DigitalInputNameFactsOf(counter));
  ASSERT_TRUE(inputs.SelectBoard(2));
  ASSERT_TRUE(inputs.SetName(0, 3, "Door"));
  ApplyDigitalInputNames(counter, inputs.Ok());

  ASSERT_TRUE(counter.UpdateLocalServer(false, 5025));
}

// Saving has to come before the core is destroyed, because the second core reads only what the
// first one saved to the shared home.
TEST_F(ChannelSettingsRoundTripTest, EveryResultSurvivesARestart) {
  auto core = StartCore();
  const auto counter = CounterOf(*core);
  ASSERT_NE(counter, nullptr);
  ApplyEveryDialog(*core, *counter, counter, questions);
  SavedSettings(*core);

  const TVirtualChannelsFacts virtualBefore =
      VirtualChannelsFactsOf(*counter, false, core->Settings());
  const TChannelColorNameFacts namesBefore = ChannelColorNameFactsOf(*counter);
  // The first core is destroyed before the second one starts, so the two never run on the same
  // home at once.
  core.reset();

  auto again = StartCore();
  const auto reloaded = CounterOf(*again);
  ASSERT_NE(reloaded, nullptr);
  const TVirtualChannelsFacts virtualAfter =
      VirtualChannelsFactsOf(*reloaded, false, again->Settings());
  // A single definition entered in the dialog gives a count of 1, and the name "Difference" from
  // the edit field reaches the table as the first entry's name.
  EXPECT_EQ(virtualAfter.Count, 1);
  EXPECT_EQ(virtualAfter.Description, virtualBefore.Description);
  EXPECT_EQ(virtualAfter.Table.Name(1), "Difference");
  EXPECT_EQ(virtualAfter.Factors[0], virtualBefore.Factors[0]);
  EXPECT_EQ(reloaded->GetNomFreq(2), 5'000'000.0);
  const TChannelColorNameFacts namesAfter = ChannelColorNameFactsOf(*reloaded);
  EXPECT_EQ(namesAfter.Channels.Name(1), "Maser");
  EXPECT_EQ(namesAfter.Channels.Color(2), namesBefore.Channels.Color(2));
  EXPECT_EQ(DigitalInputNameFactsOf(*reloaded).Names[1][3], "Door");
  EXPECT_EQ(reloaded->LocalTcpServerPort(), 5025);
}

}  // namespace
}  // namespace zyn
