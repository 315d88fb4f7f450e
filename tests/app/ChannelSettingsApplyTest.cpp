/*
 * Tests the Apply* functions, which take finished dialog results and write them into a
 * TQVSessionItem, its linked GTV copy, the program settings and the sampler engine, all reached
 * through a TChannelSettingsEnv. Those results cover calibration, WBR, nominal frequencies,
 * virtual channels, names and colours, and digital input names. The first fixture wires a
 * FakeMulti device link, a recording host, capturing loggers, a fake sampler sink and a scripted
 * UI. Device-write tests check the order question, connection refusal, login, write, and that
 * nothing reaches the device before every step passes. A second fixture drives the real logging
 * engine to check the reasons with which log files close.
 */
#include "app/ChannelSettingsApply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ChannelSettingsFacts.h"
#include "app/ZYN_Sessions.h"
#include "base/ZYNSettings.h"
#include "device/core/QV_CommandBytes.h"
#include "logging/SamplerFixture.h"
#include "support/CapturingLogger.h"
#include "support/FakeMulti.h"
#include "support/FakeSamplerSink.h"
#include "support/RecordingSessionHost.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using test::FakeMulti;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// LoginRandom always returns kRandom, so the expected login block can be rebuilt exactly with
// LoginBytes.
constexpr std::uint32_t kPassword = 0x12345678;
constexpr std::uint32_t kRandom = 0xCAFEBABE;
// Sessions get this bit through SetHardFeature; in the cases below, a counter that has it is
// written without the corruption question.
constexpr std::uint16_t kFRamFeature = 1u << 14;

// Answers the flows' questions from a script and records what they showed.
class ScriptedChannelSettingsUi final : public IChannelSettingsUi {
 public:
  // Each question is recorded as "caption|text" and answered with the scripted Yes.
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    Questions.push_back(caption + "|" + text);
    return Yes;
  }
  void ShowError(const std::string& caption, const std::string& text) override {
    Errors.push_back(caption + "|" + text);
  }
  // Counts the login prompts; an empty Password models the user cancelling the login.
  std::optional<std::uint32_t> AskLogin() override {
    ++Logins;
    return Password;
  }

  bool Yes = true;
  std::optional<std::uint32_t> Password;
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;
  int Logins = 0;
};

// The expected bytes come from the same RemoteLoginCommand the flow uses, so tests compare the
// sent block without hard-coding it.
std::string LoginBytes(std::uint32_t password, std::uint32_t random) {
  const auto block = RemoteLoginCommand(password, random);
  return {block.begin(), block.end()};
}

// Consecutive values (first, first+1, ...) make each table distinct from the all-zero default.
TCalibrationData CalibrationValues(double first) {
  TCalibrationData values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = first + static_cast<double>(i);
  return values;
}

class ChannelSettingsApplyTest : public ::testing::Test {
 protected:
  // The recording host plays host, sync and sampler for the sessions. The fake engine records the
  // apply flows' UpdateSession calls, and LogId points the flows at mainLog, where the "canceled"
  // line is expected.
  ChannelSettingsApplyTest() {
    sessionEnv.Multi = multi;
    sessionEnv.Host = &host;
    sessionEnv.Sync = &host;
    sessionEnv.Sampler = &host;
    env.Settings = &settings;
    env.Sampler = &engine;
    env.Ui = &ui;
    env.LoginRandom = [] { return kRandom; };
    env.LogId = mainLog.Id();
  }

  // A counter session in slot `index` on a connection of `connectionType`.
  std::shared_ptr<TQVSessionItem> Counter(int index = 0, int connectionType = ctUSB) {
    // Each slot gets its own open path. The connection type alone decides whether a flow refuses
    // (serial), asks for a login (network) or writes directly.
    auto session = TQVSessionItem::Create(sessionEnv, sessionLog.Id(), index);
    session->SetOpenParams("HOST:/qdm" + std::to_string(index), connectionType, 0x00FF00, "Lab");
    return session;
  }

  // Changed plus WriteDeviceCalibration sends the flow down the device-write path rather than a
  // local switch.
  TNomFreqResult CalibrationWrite(double first) {
    TNomFreqResult result;
    result.Values = CalibrationValues(first);
    result.Changed = true;
    result.CalibrationAction = TNomFreqCalibrationAction::WriteDeviceCalibration;
    return result;
  }

  std::shared_ptr<FakeMulti> multi = std::make_shared<FakeMulti>();
  test::RecordingSessionHost host;
  test::CapturingLogger sessionLog;
  test::CapturingLogger mainLog;
  TSessionEnv sessionEnv;
  TZYNSettings settings{TZYNSettingsOptions{}};
  test::FakeSamplerSink engine;
  ScriptedChannelSettingsUi ui;
  TChannelSettingsEnv env;
};

// Keeps the host messages' codes in arrival order, so tests can demand an exact sequence.
std::vector<int> MessageCodes(const test::RecordingSessionHost& host) {
  std::vector<int> codes;
  for (const auto& message : host.Messages()) codes.push_back(message.Code);
  return codes;
}

// ----- device writes: calibration and WBR share the question, refusal and login steps -----

struct TDeviceWriteCase {
  const char* Name;
  int ConnectionType;
  bool HasFRam;
  bool Yes;
  std::optional<std::uint32_t> Password;
  int SendResult;
  // Expected outcome. Sent lists the raw blocks the FakeMulti received, in order.
  TDeviceWriteEnd End;
  // What the user saw, "caption|text".
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;
  std::vector<std::string> Sent;
};

const std::string kCalibQuestion =
    "Changing GTV calibration data|Next measurement will be corrupted, if calibration is "
    "changed!\r\nContinue?";
const std::string kCalibSerial =
    "Changing GTV calibration data|Sorry!\r\nChanging calibration data via serial connection is "
    "not possible.";
const std::string kCalibLogin =
    "Changing GTV calibration data|Network connection needs login to change calibration data!";

class CalibrationWriteTest : public ChannelSettingsApplyTest,
                             public ::testing::WithParamInterface<TDeviceWriteCase> {};

TEST_P(CalibrationWriteTest, AsksRefusesOrLogsInBeforeTheWrite) {
  const TDeviceWriteCase& c = GetParam();
  auto session = Counter(0, c.ConnectionType);
  if (c.HasFRam) session->SetHardFeature(kFRamFeature);
  ui.Yes = c.Yes;
  ui.Password = c.Password;
  multi->sendResult = c.SendResult;

  // Every case writes the values 10, 11, ...; only the connection, features, answers and send
  // result vary.
  const auto outcome = ApplyCalibration(session, CalibrationWrite(10.0), env);

  EXPECT_EQ(outcome.DeviceWrite, c.End);
  EXPECT_EQ(ui.Questions, c.Questions);
  EXPECT_EQ(ui.Errors, c.Errors);
  EXPECT_EQ(multi->Sent(), c.Sent);
  const bool written = c.End == TDeviceWriteEnd::Written;
  EXPECT_EQ(multi->Calibration().empty(), !written) << "the values go only after every step";
  EXPECT_EQ(session->UseDeviceCalibration(), written);
  EXPECT_EQ(mainLog.HasLine("Change calibration data canceled"),
            c.End == TDeviceWriteEnd::Declined);
  // A failed login send leaves exactly one host message, with the code checked here, and no
  // calibration write.
  if (c.End == TDeviceWriteEnd::LoginFailed) {
    EXPECT_THAT(MessageCodes(host), ElementsAre(76));
  }
}

// A USB counter with the feature bit writes silently, and without it is asked first. Answering no
// ends as Declined before any login, so the scripted password is never used. Serial is refused
// even after the feature check, and a network login with no password ends as LoginCancelled with
// an error. A send result of 3 instead of kMultiOk stops the flow after the login block.
INSTANTIATE_TEST_SUITE_P(Flows, CalibrationWriteTest,
                         ::testing::Values(TDeviceWriteCase{"UsbWithFRamWritesAtOnce",
                                                            ctUSB,
                                                            true,
                                                            true,
                                                            {},
                                                            kMultiOk,
                                                            TDeviceWriteEnd::Written,
                                                            {},
                                                            {},
                                                            {}},
                                           TDeviceWriteCase{"NoFRamAsksFirst",
                                                            ctUSB,
                                                            false,
                                                            true,
                                                            {},
                                                            kMultiOk,
                                                            TDeviceWriteEnd::Written,
                                                            {kCalibQuestion},
                                                            {},
                                                            {}},
                                           TDeviceWriteCase{"NoFRamAnsweredNo",
                                                            ctNetwork,
                                                            false,
                                                            false,
                                                            kPassword,
                                                            kMultiOk,
                                                            TDeviceWriteEnd::Declined,
                                                            {kCalibQuestion},
                                                            {},
                                                            {}},
                                           TDeviceWriteCase{"SerialRefused",
                                                            ctSerial,
                                                            true,
                                                            true,
                                                            {},
                                                            kMultiOk,
                                                            TDeviceWriteEnd::Refused,
                                                            {},
                                                            {kCalibSerial},
                                                            {}},
                                           TDeviceWriteCase{"NetworkLoginCancelled",
                                                            ctNetwork,
                                                            true,
                                                            true,
                                                            {},
                                                            kMultiOk,
                                                            TDeviceWriteEnd::LoginCancelled,
                                                            {},
                                                            {kCalibLogin},
                                                            {}},
                                           TDeviceWriteCase{"NetworkLoginThenWrite",
                                                            ctNetwork,
                                                            true,
                                                            true,
                                                            kPassword,
                                                            kMultiOk,
                                                            TDeviceWriteEnd::Written,
                                                            {},
                                                            {},
                                                            {LoginBytes(kPassword, kRandom)}},
                                           TDeviceWriteCase{"FailedLoginSendEndsBeforeTheWrite",
                                                            ctNetwork,
                                                            true,
                                                            true,
                                                            kPassword,
                                                            3,
                                                            TDeviceWriteEnd::LoginFailed,
                                                            {},
                                                            {},
                                                            {LoginBytes(kPassword, kRandom)}}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

// SetIsESP is set while the feature bit is not, yet no question is asked. The single sent block is
// the login command, and the host also gets an info message with code 75 and the text "Cmd Network
// login".
TEST_F(ChannelSettingsApplyTest, NetworkLoginIsReportedAsTheUsersCommand) {
  auto session = Counter(0, ctNetwork);
  session->SetIsESP(true);
  ui.Password = kPassword;
  ApplyCalibration(session, CalibrationWrite(5.0), env);
  ASSERT_EQ(multi->Sent().size(), 1u);
  EXPECT_EQ(static_cast<std::uint8_t>(multi->Sent()[0][0]), 0x85);
  EXPECT_EQ(static_cast<std::uint8_t>(multi->Sent()[0][1]), 0x12);
  bool loginInfo = false;
  for (const auto& message : host.Messages()) {
    loginInfo = loginInfo || (message.Code == 75 && message.Text == "Cmd Network login");
  }
  EXPECT_TRUE(loginInfo);
  EXPECT_THAT(ui.Questions, IsEmpty()) << "a network-module counter always has FRAM";
}

// After CopyGTVPart, CalibrationSessionOf maps the original to its copy, and the values are
// written through that copy. Both sessions end up using device calibration.
TEST_F(ChannelSettingsApplyTest, CalibrationGoesToTheLinkedCopyAndAsksTheDevicesOriginal) {
  auto original = Counter(0, ctUSB);
  original->SetHardFeature(kFRamFeature);
  auto copy = original->CopyGTVPart();
  EXPECT_EQ(CalibrationSessionOf(original), copy);

  const auto outcome = ApplyCalibration(original, CalibrationWrite(1.0), env);

  EXPECT_EQ(outcome.DeviceWrite, TDeviceWriteEnd::Written);
  EXPECT_THAT(ui.Questions, IsEmpty()) << "the copy knows no hardware features of its own";
  EXPECT_FALSE(multi->Calibration().empty());
  EXPECT_TRUE(copy->UseDeviceCalibration());
  EXPECT_TRUE(original->UseDeviceCalibration());
}

// Enable and Disable only flip the session flag: no question, no calibration data and no sent
// block.
TEST_F(ChannelSettingsApplyTest, CalibrationSwitchesNeedNoDevice) {
  auto session = Counter();
  TNomFreqResult result;
  result.CalibrationAction = TNomFreqCalibrationAction::EnableDeviceCalibration;
  ApplyCalibration(session, result, env);
  EXPECT_TRUE(session->UseDeviceCalibration());
  result.CalibrationAction = TNomFreqCalibrationAction::DisableDeviceCalibration;
  ApplyCalibration(session, result, env);
  EXPECT_FALSE(session->UseDeviceCalibration());
  EXPECT_THAT(ui.Questions, IsEmpty());
  EXPECT_TRUE(multi->Calibration().empty());
  EXPECT_THAT(multi->Sent(), IsEmpty());
}

// Channel 2 gets an enabled setting, Update() is called on the settings, and Changed marks the
// result for the device-write path.
TWbrResult ChangedWbr() {
  TWbrResult result;
  result.Settings.SetWBRChannel(2, TWBRSetting{10e6, 9.9e6, 1.0L, true});
  result.Settings.Update();
  result.Changed = true;
  return result;
}

// Sent holds only raw blocks, so WBR writes are found by filtering the FakeMulti call log for
// SetWBRData.
std::vector<std::string> WbrWrites(const FakeMulti& multi) {
  std::vector<std::string> writes;
  for (const auto& call : multi.Calls()) {
    if (call.starts_with("SetWBRData")) writes.push_back(call);
  }
  return writes;
}

// On serial, the question comes before the refusal: "no" gives Declined, and "yes" still gives
// Refused. The network counter has the feature bit, so it is not asked and fails only at the
// login, since Password is still empty.
TEST_F(ChannelSettingsApplyTest, WbrFlowsAskRefuseAndLogInWithTheirOwnTexts) {
  auto serial = Counter(0, ctSerial);
  ui.Yes = false;
  EXPECT_EQ(ApplyWbrSettings(*serial, ChangedWbr(), env).DeviceWrite, TDeviceWriteEnd::Declined);
  ui.Yes = true;
  EXPECT_EQ(ApplyWbrSettings(*serial, ChangedWbr(), env).DeviceWrite, TDeviceWriteEnd::Refused);
  auto network = Counter(1, ctNetwork);
  network->SetHardFeature(kFRamFeature);
  EXPECT_EQ(ApplyWbrSettings(*network, ChangedWbr(), env).DeviceWrite,
            TDeviceWriteEnd::LoginCancelled);
  EXPECT_THAT(ui.Questions,
              ElementsAre("Changing WBR Settings|Next measurement will be corrupted, if WBR "
                          "settings are changed!\r\nContinue?",
                          "Changing WBR Settings|Next measurement will be corrupted, if WBR "
                          "settings are changed!\r\nContinue?"));
  EXPECT_THAT(ui.Errors, ElementsAre("Changing WBR Settings|Sorry!\r\nChanging QDM High "
                                     "Resolution Channels via serial connection is not possible.",
                                     "Changing WBR Settings|Network connection needs login to "
                                     "change QDM High Resolution Channels!"));
  EXPECT_THAT(WbrWrites(*multi), IsEmpty());

  // With a password, the same result logs in once and writes once. Afterwards the session's stored
  // WBR settings match the result.
  ui.Password = kPassword;
  EXPECT_EQ(ApplyWbrSettings(*network, ChangedWbr(), env).DeviceWrite, TDeviceWriteEnd::Written);
  EXPECT_THAT(multi->Sent(), ElementsAre(LoginBytes(kPassword, kRandom)));
  ASSERT_EQ(WbrWrites(*multi).size(), 1u);
  EXPECT_FALSE(network->GetWBRSettingsChanged(ChangedWbr().Settings));
  EXPECT_TRUE(network->GetWBRSetting(2).enabled);
}

// Facts taken from the session and passed through the model unchanged give Unchanged: no login
// prompt, question or write.
TEST_F(ChannelSettingsApplyTest, UnchangedWbrSettingsSendAndAskNothing) {
  auto session = Counter(0, ctNetwork);
  const TWbrFacts facts = WbrFactsOf(*session, settings);
  TWbrModel model(facts);
  const auto ok = model.Ok();
  ASSERT_TRUE(ok.Result);
  const auto outcome = ApplyWbrSettings(*session, *ok.Result, env);
  EXPECT_EQ(outcome.DeviceWrite, TDeviceWriteEnd::Unchanged);
  EXPECT_EQ(ui.Logins, 0);
  EXPECT_THAT(ui.Questions, IsEmpty());
  EXPECT_THAT(multi->Sent(), IsEmpty());
  EXPECT_THAT(WbrWrites(*multi), IsEmpty());
}

// FakeMulti's non-ok results (12 and 5) make both writes fail after sending. The calibration flag
// stays off and the host gets message code 95. The WBR flow shows its own error text.
TEST_F(ChannelSettingsApplyTest, ValuesTheDeviceRefusesAreNoSuccess) {
  auto session = Counter(0, ctUSB);
  session->SetHardFeature(kFRamFeature);
  multi->calibrationResult = 12;
  multi->wbrResult = 5;

  EXPECT_EQ(ApplyCalibration(session, CalibrationWrite(2.0), env).DeviceWrite,
            TDeviceWriteEnd::WriteFailed);
  EXPECT_FALSE(session->UseDeviceCalibration());
  EXPECT_THAT(MessageCodes(host), ElementsAre(95));

  EXPECT_EQ(ApplyWbrSettings(*session, ChangedWbr(), env).DeviceWrite,
            TDeviceWriteEnd::WriteFailed);
  EXPECT_TRUE(session->GetWBRSettingsChanged(ChangedWbr().Settings)) << "the old settings stay";
  EXPECT_THAT(ui.Errors, ElementsAre("Changing WBR Settings|Transmitting QDM High Resolution "
                                     "Channels to the device failed!"));
}

// ----- nominal frequencies -----

TEST_F(ChannelSettingsApplyTest, NominalZeroKeepsTheChannelAndAChangeClearsGraphics) {
  auto session = Counter();
  session->SetNomFreq(1, 10e6);
  session->SetNomFreq(2, 5e6);
  TNomFreqModel model(
      NomFreqFactsOf(session, TNomFreqUseCase::NominalFrequencies, settings, false));
  ASSERT_TRUE(model.SetCellText(1, "0"));
  ASSERT_TRUE(model.SetCellText(2, "20000000"));
  const auto ok = model.Ok();
  ASSERT_TRUE(ok.Result) << ok.Error;

  const auto outcome = ApplyNominalFrequencies(*session, *ok.Result, env);

  EXPECT_EQ(session->GetNomFreq(1), 10e6) << "0 keeps the value";
  EXPECT_EQ(session->GetNomFreq(2), 20e6);
  EXPECT_TRUE(outcome.ClearGraphics);
  EXPECT_TRUE(outcome.RefreshSession);

  TNomFreqModel again(
      NomFreqFactsOf(session, TNomFreqUseCase::NominalFrequencies, settings, false));
  EXPECT_FALSE(ApplyNominalFrequencies(*session, *again.Ok().Result, env).ClearGraphics)
      << "nothing changed, graphics stay";
}

// GlobalBefore is the stored switch and Expert shows the expert panel; AllDevices is the dialog's
// choice and GlobalAfter the expected switch.
struct TGlobalCase {
  const char* Name;
  bool GlobalBefore;
  bool Expert;
  bool AllDevices;
  bool GlobalAfter;
  // Whether channel 3's program-wide value follows the dialog.
  bool ProgramWideWritten;
};

class GlobalNomFrequTest : public ChannelSettingsApplyTest,
                           public ::testing::WithParamInterface<TGlobalCase> {};

// The global switch changes only when the expert panel was shown. The program-wide value of
// channel 3 follows the dialog exactly when the switch ends on, while the session always gets the
// new value.
TEST_P(GlobalNomFrequTest, WrittenOnlyWhenTheExpertPanelWasShown) {
  const TGlobalCase& c = GetParam();
  settings.SetGlobalNomFrequ(c.GlobalBefore);
  settings.SetNomFreq(3, 1e6);
  auto session = Counter();
  TNomFreqModel model(
      NomFreqFactsOf(session, TNomFreqUseCase::NominalFrequencies, settings, c.Expert));
  model.SetAllDevices(c.AllDevices);
  ASSERT_TRUE(model.SetCellText(3, "10000000"));
  const auto ok = model.Ok();
  ASSERT_TRUE(ok.Result) << ok.Error;

  ApplyNominalFrequencies(*session, *ok.Result, env);

  EXPECT_EQ(settings.GlobalNomFrequ(), c.GlobalAfter);
  // The default is the opposite of the expected value, so this passes only if the key is really
  // stored with that value.
  EXPECT_EQ(settings.GetValue("GlobalNomFrequ", !c.GlobalAfter), c.GlobalAfter);
  EXPECT_EQ(settings.GetNomFreq(3), c.ProgramWideWritten ? 10e6 : 1e6);
  EXPECT_EQ(session->GetNomFreq(3), 10e6);
}

// Without the panel the earlier switch stays, whatever AllDevices says; with it, AllDevices sets
// the switch.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalNomFrequTest,
    ::testing::Values(TGlobalCase{"HiddenPanelKeepsAnExpertsChoice", true, false, false, true,
                                  true},
                      TGlobalCase{"HiddenPanelKeepsOff", false, false, true, false, false},
                      TGlobalCase{"ExpertSwitchesOn", false, true, true, true, true},
                      TGlobalCase{"ExpertSwitchesOff", true, true, false, false, false}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// The fraction in 10000000.5 checks that the value survives saving and reloading without rounding.
TEST_F(ChannelSettingsApplyTest, SavedSettingsAreByteIdenticalOnASecondSave) {
  test::TempFolder folder;
  settings.SetGlobalNomFrequ(true);
  auto session = Counter();
  TNomFreqModel model(NomFreqFactsOf(session, TNomFreqUseCase::NominalFrequencies, settings, true));
  model.SetAllDevices(true);
  ASSERT_TRUE(model.SetCellText(1, "10000000.5"));
  ApplyNominalFrequencies(*session, *model.Ok().Result, env);

  // Writes the session into the settings under slot 0's prefix, saves the file and returns its
  // bytes.
  const auto saveBoth = [&](const std::string& name) {
    session->SaveSettings(settings, TSessionList::Prefix(0));
    EXPECT_TRUE(settings.SaveSettings(folder.File(name))) << settings.LastSaveError();
    return test::ReadFileBytes(folder.File(name));
  };
  const std::string first = saveBoth("first.ini");
  EXPECT_NE(first.find("GlobalNomFrequ"), std::string::npos);
  EXPECT_EQ(saveBoth("second.ini"), first);

  // The reloaded settings are built from the first file and its folder path with a trailing "/".
  TZYNSettings reloaded({folder.File("first.ini"), folder.Path().string() + "/"});
  EXPECT_TRUE(reloaded.GlobalNomFrequ());
  EXPECT_EQ(reloaded.GetNomFreq(1), 10000000.5);
}

// ----- virtual channels -----

// One dialog serves every session: A gets two definitions, then B goes from three to two.
TEST_F(ChannelSettingsApplyTest, VirtualChangeComparesWithTheSessionsOwnCount) {
  // B starts with three definitions, and the dialog is reused for A and then B.
  auto a = Counter(0);
  auto b = Counter(1);
  TChannelFactors factors{};
  factors[0] = 1.0;
  for (int k = 1; k <= 3; ++k) b->SetVirtualFactors(k, factors);
  TVirtualChannelsModel dialog;

  dialog.InitSession(VirtualChannelsFactsOf(*a, false, settings));
  // Row 1 edits the initial row; later rows need Add first.
  for (int row = 1; row <= 2; ++row) {
    if (row > 1) {
      ASSERT_TRUE(dialog.Add());
    }
    dialog.SetEditName("Sum" + std::to_string(row));
    dialog.SetFactorCell(1, "1");
    dialog.SetFactorCell(2, "-1");
    ASSERT_EQ(dialog.Apply(), "");
  }
  dialog.SetDescriptionText("Pairs");
  auto ok = dialog.Ok();
  ASSERT_TRUE(ok.Result) << ok.Error;
  ApplyVirtualChannels(*a, *ok.Result, env);
  EXPECT_EQ(a->VirtualChannelCount(), 2);
  EXPECT_EQ(a->VirtualChannelData().Name(2), "Sum2");
  EXPECT_EQ(a->VirtualDescription(), "Pairs");

  dialog.InitSession(VirtualChannelsFactsOf(*b, false, settings));
  ASSERT_TRUE(dialog.SelectRow(3));
  // Deleting row 3 leaves two definitions and clears the factors stored for definition 3.
  ASSERT_TRUE(dialog.Delete());
  ok = dialog.Ok();
  ASSERT_TRUE(ok.Result) << ok.Error;
  ApplyVirtualChannels(*b, *ok.Result, env);
  EXPECT_EQ(b->VirtualChannelCount(), 2);
  EXPECT_EQ(b->VirtualFactors(3), TChannelFactors{});

  // One UpdateSession per changed session: index 0 for A and 1 for B, neither a copy and both with
  // empty text.
  const auto calls = engine.CallsOf("UpdateSession");
  ASSERT_EQ(calls.size(), 2u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].SIndex, static_cast<int>(i));
    EXPECT_FALSE(calls[i].SCopy);
    EXPECT_EQ(calls[i].What, evVirtualChanged);
    EXPECT_EQ(calls[i].Text, "") << "the engine words it: Source B Virtual definitions changed";
  }

  // Applying B's own unchanged set adds no UpdateSession call.
  dialog.InitSession(VirtualChannelsFactsOf(*b, false, settings));
  ApplyVirtualChannels(*b, *dialog.Ok().Result, env);
  EXPECT_EQ(engine.CallsOf("UpdateSession").size(), 2u) << "an unchanged set tells nobody";
}

// With the GTV flag, the definitions go to the original's GTV data manager and to the GTV data of
// both sessions. The copy's description is expected as "Virtual GTV Channels" though the dialog
// set none, and only the copy is told of the change.
TEST_F(ChannelSettingsApplyTest, GtvVirtualChannelsGoToBothSessionsAndTheCopysLogs) {
  auto original = Counter(0);
  auto copy = original->CopyGTVPart();
  TVirtualChannelsModel dialog;
  dialog.InitSession(VirtualChannelsFactsOf(*original, true, settings));
  dialog.SetEditName("Diff");
  dialog.SetFactorCell(2, "1");
  ASSERT_EQ(dialog.Apply(), "");
  const auto ok = dialog.Ok();
  ASSERT_TRUE(ok.Result) << ok.Error;

  ApplyVirtualChannels(*original, *ok.Result, env);

  EXPECT_EQ(original->GTV_DM()->GetVirtualChannelCount(), 1);
  EXPECT_EQ(copy->VirtualGTVChannelData().Name(1), "Diff");
  EXPECT_EQ(original->VirtualGTVChannelData().Name(1), "Diff");
  EXPECT_EQ(copy->VirtualGTVDescription(), "Virtual GTV Channels");
  EXPECT_EQ(original->VirtualChannelCount(), 0) << "the counter set stays as it was";
  const auto calls = engine.CallsOf("UpdateSession");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].SCopy);
  EXPECT_EQ(calls[0].What, evVirtualChanged);
}

// ----- names, colours, digital inputs -----

TEST_F(ChannelSettingsApplyTest, RenameStartsHeaderFilesAnewAndAColourDoesNot) {
  // A colour change updates the channel data but sends the engine no event.
  auto session = Counter();
  TChannelColorNameModel recolour(ChannelColorNameFactsOf(*session));
  ASSERT_TRUE(recolour.Select(1, 2));
  ASSERT_TRUE(recolour.ChooseColor(5));
  ApplyChannelColorName(*session, recolour.Ok(), env);
  EXPECT_EQ(session->ChannelData().Color(2), TChannelColorNameModel::PaletteEntry(5));
  EXPECT_THAT(engine.Events(), IsEmpty());

  // A rename also updates the sampler's channel name for the real kind, asks for a session refresh
  // and reports evHeaderTextChanged for slot 0.
  TChannelColorNameModel rename(ChannelColorNameFactsOf(*session));
  ASSERT_TRUE(rename.SetName(1, 2, "Maser"));
  const auto outcome = ApplyChannelColorName(*session, rename.Ok(), env);
  EXPECT_TRUE(outcome.RefreshSession);
  EXPECT_EQ(session->ChannelData().Name(2), "Maser");
  EXPECT_EQ(session->ChannelName(TSamplerChannelKind::Real, 2), "Maser");
  const auto calls = engine.CallsOf("UpdateSession");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].SIndex, 0);
  EXPECT_FALSE(calls[0].SCopy);
  EXPECT_EQ(calls[0].What, evHeaderTextChanged) << "the engine words it: Source A Header changed";
}

TEST_F(ChannelSettingsApplyTest, GtvNamesGoToTheLinkedCopyAndItsLogs) {
  auto original = Counter();
  auto copy = original->CopyGTVPart();
  // Counts of 4 QDM and 2 GTV channels make both grids appear, so grid 2 edits the GTV names.
  original->QDM_DM()->SetChannelCount(4);
  original->GTV_DM()->SetChannelCount(2);
  TChannelColorNameModel model(ChannelColorNameFactsOf(*original));
  ASSERT_TRUE(model.SecondGridShown());
  ASSERT_TRUE(model.SetName(2, 1, "Start"));
  const auto result = model.Ok();
  ASSERT_TRUE(result.SecondData);

  ApplyChannelColorName(*original, result, env);

  EXPECT_EQ(original->GTVChannelData().Name(1), "Start");
  EXPECT_EQ(copy->GTVChannelData().Name(1), "Start");
  const auto calls = engine.CallsOf("UpdateSession");
  // Only the GTV copy is told, because the counter's own names stayed the same.
  ASSERT_EQ(calls.size(), 1u) << "the counter names did not change";
  EXPECT_TRUE(calls[0].SCopy);
  EXPECT_EQ(calls[0].What, evHeaderTextChanged);
}

TEST_F(ChannelSettingsApplyTest, DigitalInputNamesReachBothSessions) {
  auto original = Counter();
  auto copy = original->CopyGTVPart();
  // Board 4's cell at 3, 7 is expected to land in FDIName(4, 31) of both sessions. Untouched
  // inputs keep default names such as "FDI1_Bit0".
  TDigitalInputNameModel model(DigitalInputNameFactsOf(*original));
  ASSERT_TRUE(model.SelectBoard(4));
  ASSERT_TRUE(model.SetName(3, 7, "Door"));
  const auto result = model.Ok();
  ASSERT_EQ(result.Error, "");

  ApplyDigitalInputNames(*original, result);

  EXPECT_EQ(original->FDIName(4, 31), "Door");
  EXPECT_EQ(copy->FDIName(4, 31), "Door");
  EXPECT_EQ(original->FDIName(1, 0), "FDI1_Bit0");
}

// ----- the real logging engine words the events -----

class ChannelSettingsEngineTest : public test::SamplerFixture {
 protected:
  // A single session in slot 0 with 2 QDM channels is registered with the real engine, which is
  // also the env's sampler.
  ChannelSettingsEngineTest() {
    sessionEnv.Multi = multi;
    sessionEnv.Host = &host;
    sessionEnv.Sync = &host;
    sessionEnv.Sampler = Engine.get();
    session = TQVSessionItem::Create(sessionEnv, -1, 0);
    session->QDM_DM()->SetChannelCount(2);
    Engine->UpdateSessionList({session});
    env.Sampler = Engine.get();
  }

  // Each call feeds the engine a new real block and a new virtual block, so the logs have new data
  // and pending closes happen.
  void Feed(const std::string& tag) {
    TReportStrings block = test::CounterBlock('*', {tag + ".1", tag + ".2"}, {tag + ".10"});
    Engine->AddStrings(0, false, block);
    TReportStrings virtualBlock = test::CounterBlock('*', {tag + ".1"}, {tag + ".10"});
    Engine->AddStringsVirtual(0, false, virtualBlock);
  }

  // The reasons of the files closed since the last call.
  std::vector<std::string> ClosedReasons() {
    std::vector<std::string> reasons;
    for (const auto& message : TakeMessages()) {
      const auto open = message.Text.find('(');
      const auto close = message.Text.find(')');
      if (message.Text.starts_with("Log closed (") && close != std::string::npos) {
        reasons.push_back(message.Text.substr(open + 1, close - open - 1));
      }
    }
    return reasons;
  }

  std::shared_ptr<FakeMulti> multi = std::make_shared<FakeMulti>();
  test::RecordingSessionHost host;
  TSessionEnv sessionEnv;
  std::shared_ptr<TQVSessionItem> session;
  TChannelSettingsEnv env;
};

TEST_F(ChannelSettingsEngineTest, RenameAndVirtualChangeCloseTheirFilesWithTheirReasons) {
  // One real phase log and one virtual log, both on source 0, so each change can close only the
  // file it affects.
  Engine->AddDefinition(test::Config("real.txt", {test::Part(0, 1u << ltPhase, {1})}));
  Engine->AddDefinition(test::Config("virtual.txt", {test::Part(0, 1u << ltVirtualFreqAbs, {1},
                                                                TSamplerStringClass::sscVirtual)}));
  Feed("A1");
  // Drains the messages from the first feed, so later checks see only closes caused by the
  // changes.
  ClosedReasons();

  TChannelColorNameModel names(ChannelColorNameFactsOf(*session));
  ASSERT_TRUE(names.SetName(1, 1, "Maser"));
  ApplyChannelColorName(*session, names.Ok(), env);
  Feed("A2");
  // Contains rather than ElementsAre, as the rename's check does not rule out other closes.
  EXPECT_THAT(ClosedReasons(), ::testing::Contains("Source A Header changed"));

  TVirtualChannelsModel dialog;
  dialog.InitSession(VirtualChannelsFactsOf(*session, false, TZYNSettings({})));
  dialog.SetEditName("Sum");
  dialog.SetFactorCell(1, "1");
  ASSERT_EQ(dialog.Apply(), "");
  ApplyVirtualChannels(*session, *dialog.Ok().Result, env);
  Feed("A3");
  // The virtual change closes exactly one file, with the virtual reason.
  EXPECT_THAT(ClosedReasons(), ElementsAre("Source A Virtual definitions changed"));
}

}  // namespace
}  // namespace zyn
