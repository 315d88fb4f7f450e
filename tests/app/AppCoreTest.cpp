/*
 * Tests TAppCore, the application controller, against fakes. A FakeMulti stands in for device
 * access, a fake mail transport handles mail, and RecordingUi records errors, dialog calls and
 * status-bar texts. Each test builds a core with MakeCore over a temporary folder, often after
 * planting an INI file. It then calls Create, which returns an error text that is empty on
 * success, LosGehts to open the stored sessions, Tick to run one display round, and Close, which
 * writes the settings file. Results are checked through message codes and texts, the session slots
 * and the saved file.
 */
#include "app/AppCore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "base/QV_Event.h"
#include "base/ZYNSettings.h"
#include "support/FakeMailTransport.h"
#include "support/FakeMulti.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Records what the controller asks of the windows.
class RecordingUi final : public IAppUi, private IConnectionDialog {
 public:
  // One entry per ShowError call and one per UpdateStatusBar call, in call order.
  std::vector<std::string> errors;
  std::vector<std::vector<TSessionStatus>> statusBars;
  int dialogs = 0;
  // When set, UpdateDisplays, UpdateInfoWindows and UpdateStatusBar throw, so the error handling
  // of Tick can be observed.
  bool stepsThrow = false;

  // The UI serves as its own connection dialog. Execute counts each call and always cancels.
  IConnectionDialog& ConnectionDialog() override { return *this; }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  bool AskYesNo(const std::string&) override { return false; }
  void CreateWindows(TAppSettings&, bool) override {}
  void FinishPostponed() override {}
  void HandleSync(const TMainSyncData&, const std::shared_ptr<TSessionItem>&) override {}
  void UpdateDisplays() override { ThrowWhenAsked(); }
  void UpdateMessages(bool) override {}
  void UpdateInfoWindows() override { ThrowWhenAsked(); }
  void UpdateStatusBar(const std::vector<TSessionStatus>& status) override {
    ThrowWhenAsked();
    statusBars.push_back(status);
  }
  void SetDisplayTimer(bool) override {}
  void ShowException(const std::string&) override {}
  void SessionUpdated(int) override {}
  void SessionRemoved(int) override {}
  void OptionsChanged(int) override {}
  void SaveWindows(TAppSettings&, bool) override {}

 private:
  void ThrowWhenAsked() const {
    if (stepsThrow) throw std::runtime_error("window gone");
  }
  bool Execute(TConnectionChoice&) override {
    ++dialogs;
    return false;
  }
};

class AppCoreTest : public ::testing::Test {
 protected:
  // The default version passes the version check. The fixture's FakeMulti is shared with the core,
  // so tests can script open results and read what the core set on it.
  std::unique_ptr<TAppCore> MakeCore(const std::string& version = "20.2.9 25-02-03") {
    TAppCoreOptions options;
    options.Home = folder.Path().string();
    options.SettingsFile = folder.File("ZYN_App.ini");
    options.DebugConfFile = folder.File("ZYN_DebugConf.ini");
    options.Multi = multi;
    options.GetVersion = [version] { return version; };
    options.SetOption = [](int) {};
    options.MailTransport = std::make_shared<test::FakeMailTransport>();
    options.Wait = [](TQV_Event&, std::int64_t) { return false; };
    return std::make_unique<TAppCore>(std::move(options), ui);
  }

  // Planted files use CRLF line ends, the same form the saved file is checked for.
  void PlantSettings(const std::string& text) {
    test::WriteFileBytes(folder.File("ZYN_App.ini"), text);
  }

  std::string SavedSettings() const { return test::ReadFileBytes(folder.File("ZYN_App.ini")); }

  std::vector<TMessageItem> MessagesWithCode(TAppCore& core, int code) const {
    std::vector<TMessageItem> found;
    for (const TMessageItem& item : core.Messages().Items()) {
      if (item.Code == code) found.push_back(item);
    }
    return found;
  }

  test::TempFolder folder;
  std::shared_ptr<test::FakeMulti> multi = std::make_shared<test::FakeMulti>();
  RecordingUi ui;
};

// Create hands the event named "BaseReceiveEvent" to the sources before any session exists, and
// the core reports that same event.
TEST_F(AppCoreTest, TheSourcesGetTheProcessReceiveEventBeforeAnySessionExists) {
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  EXPECT_EQ(multi->ReceiveEvent(), NamedEvent("BaseReceiveEvent"));
  EXPECT_EQ(core->ReceiveEvent(), multi->ReceiveEvent());
}

// The minimal version is 20.2.0. Text after a space is ignored, while a non-numeric part such as
// "x" is refused. The error text quotes the whole version string.
TEST_F(AppCoreTest, VersionCheckAcceptsFrom20_2_0) {
  const struct {
    std::string Version;
    bool Accepted;
  } cases[] = {{"20.2.0 25-01-01", true},  {"21.0.0", true}, {"20.3.1", true},
               {"20.1.9 24-12-01", false}, {"abc", false},   {"20.x.1", false}};
  for (const auto& row : cases) {
    auto core = MakeCore(row.Version);
    const std::string error = core->Create();
    EXPECT_EQ(error.empty(), row.Accepted) << row.Version;
    if (!row.Accepted) {
      EXPECT_EQ(error, "Invalid version of QV library: " + row.Version +
                           ", minimal version needed: 20.2.0");
    }
  }
}

// A log root under a regular file cannot become a folder. The core falls back to Logs/ in Home,
// creates that folder and records a single message with code 61 under kProgramSource.
TEST_F(AppCoreTest, AnUnusableLogRootFallsBackBesideTheProgramAsError61) {
  test::WriteFileBytes(folder.File("plain"), "x");
  const std::string bad = folder.File("plain") + "/logs/";
  PlantSettings("LogRootFolder=" + bad + "\r\n");
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  const auto errors = MessagesWithCode(*core, 61);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].sIndex, TAppCore::kProgramSource);
  EXPECT_EQ(errors[0].Text,
            "Invalid path LogRootFolder=\"" + bad + "\" -> " + (folder.Path() / "Logs/").string());
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / "Logs"));
}

// Slot 1 has no keys and stays empty, while slot 2 keeps index 2 and letter 'C'. The save keeps
// SessionCount at 3 with slot 1 empty, keeps keys the core does not own such as View_1_Id, and
// leaves no .tmp file behind.
TEST_F(AppCoreTest, StoredSlotsKeepTheirIndexAndASaveKeepsWindowKeys) {
  PlantSettings(
      "INI_Version=6\r\nSessionCount=3\r\n"
      "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n"
      "Session_2_OpenString=DemoData\r\nSession_2_ConnectionType=8\r\n"
      "View_1_Id=1\r\n");
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  ASSERT_TRUE(core->LosGehts());
  EXPECT_TRUE(core->Sessions().Session(0));
  EXPECT_FALSE(core->Sessions().Session(1));
  ASSERT_TRUE(core->Sessions().Session(2));
  EXPECT_EQ(core->Sessions().Session(2)->Letter(), 'C');
  EXPECT_EQ(core->OpenSessionCount(), 2);
  ASSERT_NE(core->ReportThread(), nullptr);
  EXPECT_TRUE(core->DisplayTimerRunning());

  core->Close();
  const std::string saved = SavedSettings();
  EXPECT_THAT(saved, HasSubstr("SessionCount=3\r\n"));
  EXPECT_THAT(saved, HasSubstr("Session_2_OpenString=DemoData"));
  EXPECT_THAT(saved, HasSubstr("View_1_Id=1"));
  EXPECT_FALSE(std::filesystem::exists(folder.File("ZYN_App.ini.tmp")));
}

// With no stored session the dialog is shown twice, and both times it is cancelled. The start then
// ends as cancelled, shows kNoConnectionText, and the settings file reads back as empty after
// Close.
TEST_F(AppCoreTest, AStartWithoutSessionIsCancelledAndSavesNothing) {
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  EXPECT_FALSE(core->LosGehts());
  EXPECT_TRUE(core->AppCanceled());
  EXPECT_EQ(ui.dialogs, 2);
  EXPECT_THAT(ui.errors, Contains(std::string(TAppCore::kNoConnectionText)));
  core->Close();
  EXPECT_EQ(SavedSettings(), "");
}

// The first scripted open fails. The start shows no error window and records one message with code
// 72, whose text equals OpenError(0).
TEST_F(AppCoreTest, AFailedOpeningIsError72AndKeepsItsText) {
  multi->openResults.push_back({kMultiFailed, "no such device"});
  PlantSettings("INI_Version=6\r\nSessionCount=1\r\nSession_0_OpenString=/dev/none\r\n");
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  ASSERT_TRUE(core->LosGehts());
  EXPECT_EQ(core->OpenSessionCount(), 0);
  const std::string text = core->OpenError(0);
  EXPECT_FALSE(text.empty());
  const auto errors = MessagesWithCode(*core, 72);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].Text, text);
  EXPECT_TRUE(ui.errors.empty()) << "the start opens silently";
}

// Removing slot 1 drops its sync item but keeps the one sent by session 0. Its "Session_1_" keys
// are removed, and the expired weak_ptr shows no owner is left. The saved SessionCount falls to 1.
TEST_F(AppCoreTest, RemovingASourceFreesItsSlotKeysAndQueuedItems) {
  PlantSettings(
      "INI_Version=6\r\nSessionCount=2\r\n"
      "Session_0_OpenString=DemoData\r\nSession_1_OpenString=DemoData\r\n");
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  ASSERT_TRUE(core->LosGehts());
  std::weak_ptr<TSessionItem> removed = core->Sessions().Session(1);
  core->SyncList().AddSync({skMode, 1, 0, "", removed});
  core->SyncList().AddSync({skMode, 2, 0, "", core->Sessions().Session(0)});

  core->RemoveSource(1);
  EXPECT_TRUE(removed.expired()) << "freed on the main thread at once";
  EXPECT_FALSE(core->Sessions().Session(1));
  EXPECT_EQ(core->SyncList().Count(), 1U);
  EXPECT_FALSE(core->Settings().TestKeys("Session_1_"));
  core->Close();
  EXPECT_THAT(SavedSettings(), HasSubstr("SessionCount=1\r\n"));
}

// The old session is released, and a new one built from the choice is opened at once in slot 0.
// ctSerial makes the report thread report a serial session.
TEST_F(AppCoreTest, ChangingASourcePutsANewOpenedSessionIntoTheSameSlot) {
  PlantSettings("INI_Version=6\r\nSessionCount=1\r\nSession_0_OpenString=DemoData\r\n");
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  ASSERT_TRUE(core->LosGehts());
  const std::weak_ptr<TSessionItem> old = core->Sessions().Session(0);
  TConnectionChoice choice;
  choice.OpenString = "/dev/ttyUSB7";
  choice.ConnectionType = ctSerial;

  ASSERT_TRUE(core->ChangeSource(0, choice));
  EXPECT_TRUE(old.expired());
  const auto session = core->Sessions().Session(0);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->OpenString(), "/dev/ttyUSB7");
  EXPECT_TRUE(session->DeviceOpened());
  EXPECT_TRUE(core->ReportThread()->HasSerialSession());
}

// userId 3 on the fake gives "User: 3" in the panel texts after one Tick.
TEST_F(AppCoreTest, TheStatusBarGetsEachSessionsPanelTexts) {
  multi->userId = 3;
  PlantSettings("INI_Version=6\r\nSessionCount=1\r\nSession_0_OpenString=DemoData\r\n");
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  ASSERT_TRUE(core->LosGehts());
  core->Tick();
  ASSERT_FALSE(ui.statusBars.empty());
  const std::vector<TSessionStatus>& status = ui.statusBars.back();
  ASSERT_EQ(status.size(), 1U);
  EXPECT_EQ(status[0].Letter, 'A');
  EXPECT_TRUE(status[0].Opened);
  EXPECT_EQ(status[0].User, "User: 3");
  EXPECT_EQ(status[0].Lost, "Lost: 0");
}

// An error added on a session reaches the message list only when Tick runs.
TEST_F(AppCoreTest, AThreadMessageReachesTheListOnTheNextTick) {
  PlantSettings("INI_Version=6\r\nSessionCount=1\r\nSession_0_OpenString=DemoData\r\n");
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  ASSERT_TRUE(core->LosGehts());
  core->Sessions().Session(0)->AddError(0x7010, 0, "Data transfer interrupted");
  core->Tick();
  EXPECT_THAT(core->Messages().Items(),
              Contains(::testing::Field(&TMessageItem::Text, "Data transfer interrupted")));
}

// All three throwing UI steps are logged under code 51 in this order. Two messages name their
// step, and the third comes from the outer DisplayTimer handler. The first failure does not stop
// the later steps.
TEST_F(AppCoreTest, AFailingDisplayStepIsError51NamingItAndTheOtherStepsRun) {
  PlantSettings("INI_Version=6\r\nSessionCount=1\r\nSession_0_OpenString=DemoData\r\n");
  auto core = MakeCore();
  ASSERT_EQ(core->Create(), "");
  ASSERT_TRUE(core->LosGehts());
  ui.stepsThrow = true;
  core->Tick();
  std::vector<std::string> texts;
  for (const TMessageItem& item : MessagesWithCode(*core, 51)) texts.push_back(item.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Internal Exception DisplayTimer Child.UpdateDisplay(std::runtime_error): "
                       "window gone",
                       "Internal Exception DisplayTimer Info.UpdatePanel(std::runtime_error): "
                       "window gone",
                       "Internal Exception DisplayTimer(std::runtime_error): window gone"}));
}

}  // namespace
}  // namespace zyn
