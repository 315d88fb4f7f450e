/*
 * Tests the main form end to end: start-up from a settings file or the connection dialog,
 * restoring and saving views, the display timer and its sync list, closing and signals, per-source
 * menu commands, dialogs, the local server and the metrics endpoint. Each form is built through
 * MakeForm with a temporary folder as home and a shared multi object that records calls, opens and
 * sent bytes. MakeForm also wires in scripted feedback, which records every box and dialog and
 * answers from a script, and a scripted connection dialog. Every view kind from graphic to debug
 * except message is registered as TTestChild, so tests can read the created windows in creation
 * order and count their resets and display updates. Most tests start from kTwoDemoSources through
 * Started.
 */
#include "ui/MainWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/MetricsService.h"
#include "app/ZYN_Sessions.h"
#include "base/LogUnit.h"
#include "base/ZYNSettings.h"
#include "logging/App_LogDefinition.h"
#include "logging/ZYN_MultiSampler.h"
#include "support/FakeMailTransport.h"
#include "support/FakeMulti.h"
#include "support/HttpProbe.h"
#include "support/TempFolder.h"
#include "ui/MainStatusBar.h"
#include "ui/MessageChild.h"
#include "ui/SourceMenus.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A child window of any kind that counts what the main window asks of it.
class TTestChild final : public TMDIChild {
 public:
  // Keeps the preset from the create args so tests can check which preset each default window
  // received. throwOnReset points at the fixture's flag, so a test can switch throwing on and off
  // between ticks.
  TTestChild(const TChildCreateArgs& args, int viewId, bool* throwOnReset)
      : TMDIChild(args.Parent, args.Tag, args.Session, args.OnMain,
                  "Kind " + std::to_string(viewId)),
        FViewId(viewId),
        FPreset(args.Preset),
        FThrowOnReset(throwOnReset) {
    UpdateSession(kPrimary);
  }
  int ViewId() const override { return FViewId; }
  std::string KindName() const override { return TChildKindRegistry::KindName(FViewId); }
  void DataReset(int, bool) override {
    // Throwing here shows how the timer handles an exception from one window. resets is raised
    // only when the reset does not throw.
    if (*FThrowOnReset) throw std::runtime_error("window broke");
    ++resets;
  }
  void UpdateDisplay() override {
    ++displays;
    // onDisplay lets a test run its own code inside a display update, such as re-entering the
    // timer.
    if (onDisplay) onDisplay();
  }
  int Preset() const { return FPreset; }

  int resets = 0;
  int displays = 0;
  std::function<void()> onDisplay;

 private:
  int FViewId;
  int FPreset;
  bool* FThrowOnReset;
};

// Answers the connection dialog from a queue; an empty queue cancels.
class TScriptedConnectionDialog final : public IConnectionDialog {
 public:
  // Every offered choice is recorded in shown before being overwritten. When the queue is empty,
  // choice is left as it was offered.
  bool Execute(TConnectionChoice& choice) override {
    ++calls;
    shown.push_back(choice);
    if (answers.empty()) return false;
    choice = answers.front();
    answers.pop_front();
    return true;
  }
  std::deque<TConnectionChoice> answers;
  std::vector<TConnectionChoice> shown;
  int calls = 0;
};

TConnectionChoice Demo(const std::string& name = {}) {
  TConnectionChoice choice;
  choice.OpenString = "DemoData";
  choice.ConnectionType = ctDemoNone;
  choice.FriendlyName = name;
  return choice;
}

class MainWindowTest : public ::testing::Test {
 protected:
  // The default version carries a date suffix. Tests pass other versions to check which ones may
  // start.
  std::unique_ptr<TMainForm> MakeForm(const std::string& version = "20.2.9 25-02-03",
                                      bool expert = false) {
    TMainFormOptions options;
    options.Core.Home = folder.Path().string();
    options.Core.SettingsFile = folder.File("ZYN_App.ini");
    options.Core.DebugConfFile = folder.File("ZYN_DebugConf.ini");
    options.Core.Multi = multi;
    options.Core.ExpertMode = expert;
    options.Core.GetVersion = [version] { return version; };
    options.Core.SetOption = [](int) {};
    // Counts each enumeration so a test can check how often it was requested.
    options.Core.EnumerateUsbCounters = [this] { ++enumerations; };
    options.Core.MailTransport = std::make_shared<test::FakeMailTransport>();
    options.Core.Wait = [](TQV_Event&, std::int64_t) { return false; };
    options.Feedback = &feedback;
    options.ConnectionDialog = &dialog;
    options.HandleSignals = false;
    auto form = std::make_unique<TMainForm>(std::move(options));
    // Walks the id range from kGraphic to kDebug. kMessage is skipped, so no TTestChild is
    // registered for that id.
    for (int id = TChildKindRegistry::kGraphic; id <= TChildKindRegistry::kDebug; ++id) {
      if (id == TChildKindRegistry::kMessage) continue;
      form->ChildKinds().Register(id, [this, id](const TChildCreateArgs& args) {
        auto* child = new TTestChild(args, id, &throwOnReset);
        // created holds the windows in creation order, which tests index as created[0],
        // created[1], and so on.
        created.push_back(child);
        return child;
      });
    }
    return form;
  }

  // Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
  // value. A failed start still returns the form.
  std::unique_ptr<TMainForm> Started(const std::string& settings) {
    test::WriteFileBytes(folder.File("ZYN_App.ini"), settings);
    auto form = MakeForm();
    EXPECT_TRUE(form->Create());
    EXPECT_TRUE(form->LosGehts());
    return form;
  }

  std::vector<int> ViewIds(TMainForm& form) const {
    std::vector<int> ids;
    for (TMDIChild* view : form.Children().Views()) ids.push_back(view->ViewId());
    return ids;
  }

  // Filters the message list by code, for example 51 for a window exception or 61 for a bad
  // metrics address.
  std::vector<TMessageItem> MessagesWithCode(TMainForm& form, int code) const {
    std::vector<TMessageItem> found;
    for (const TMessageItem& item : form.Core().Messages().Items()) {
      if (item.Code == code) found.push_back(item);
    }
    return found;
  }

  // findChild searches by objectName and returns nullptr when no action has that name.
  static QAction* ActionNamed(TMainForm& form, const std::string& name) {
    return form.findChild<QAction*>(QString::fromStdString(name));
  }

  test::TempFolder folder;
  std::shared_ptr<test::FakeMulti> multi = std::make_shared<test::FakeMulti>();
  test::TScriptedUiFeedback feedback;
  TScriptedConnectionDialog dialog;
  std::vector<TTestChild*> created;
  bool throwOnReset = false;
  int enumerations = 0;
};

// Two sources, 0 and 1, with one view each: View_1 (id 1) on session 0 and View_2 (id 3) on
// session 1. Tests rely on this order, so created[0] is the id-1 window on source 0.
constexpr const char* kTwoDemoSources =
    "INI_Version=6\r\nSessionCount=2\r\n"
    "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n"
    "Session_1_OpenString=DemoData\r\nSession_1_ConnectionType=8\r\n"
    "ChildCount=2\r\nView_1_Id=1\r\nView_1_Session=0\r\nView_2_Id=3\r\nView_2_Session=1\r\n";

// With no settings file in the folder, the form must ask for a source. The single queued answer is
// used and the dialog is not asked a second time.
TEST_F(MainWindowTest, AFirstStartAsksOnceThenOpensTheDefaultWindows) {
  dialog.answers.push_back(Demo());
  auto form = MakeForm();
  ASSERT_TRUE(form->Create());
  ASSERT_TRUE(form->LosGehts());
  EXPECT_EQ(dialog.calls, 1);
  EXPECT_NE(form->MessageWindow(), nullptr);
  EXPECT_THAT(ViewIds(*form),
              ElementsAre(TChildKindRegistry::kGraphic, TChildKindRegistry::kGraphic,
                          TChildKindRegistry::kText, TChildKindRegistry::kGtv));
  ASSERT_EQ(created.size(), 4U);
  EXPECT_EQ(created[0]->Preset(), 1) << "frequency offset";
  EXPECT_EQ(created[1]->Preset(), 5) << "interval difference";
  // Equal captions are numbered.
  EXPECT_THAT(created[0]->windowTitle().toStdString(), HasSubstr("   (1)"));
  EXPECT_THAT(created[1]->windowTitle().toStdString(), HasSubstr("   (2)"));
  EXPECT_THAT(created[2]->windowTitle().toStdString(), Not(HasSubstr("   (")));
}

// The answer queue is empty, so both asks return false. The second refusal ends start-up with the
// no-connection error, and destroying the form afterwards writes no settings file.
TEST_F(MainWindowTest, CancellingTheDialogTwiceClosesWithoutASettingsFile) {
  auto form = MakeForm();
  ASSERT_TRUE(form->Create());
  EXPECT_FALSE(form->LosGehts());
  EXPECT_EQ(dialog.calls, 2);
  EXPECT_THAT(feedback.Texts("error"), Contains(std::string(TAppCore::kNoConnectionText)));
  form.reset();
  EXPECT_FALSE(std::filesystem::exists(folder.File("ZYN_App.ini")));
}

// 20.1.9 is refused while 20.2.0 and 21.0.0 start, so the cut lies between them. Each row clears
// the feedback and rewrites the file so rows do not affect one another.
TEST_F(MainWindowTest, AnOldSourceLayerStopsTheProgramWithABox) {
  const struct {
    std::string Version;
    bool Starts;
  } cases[] = {{"20.1.9 24-12-01", false}, {"20.2.0 25-01-01", true}, {"21.0.0", true}};
  for (const auto& row : cases) {
    feedback.Clear();
    test::WriteFileBytes(folder.File("ZYN_App.ini"), kTwoDemoSources);
    auto form = MakeForm(row.Version);
    EXPECT_EQ(form->Create(), row.Starts) << row.Version;
    EXPECT_EQ(feedback.Texts("error").size(), row.Starts ? 0U : 1U) << row.Version;
    form.reset();
    // A start that ends at the version check writes nothing over the stored windows.
    EXPECT_EQ(test::ReadFileBytes(folder.File("ZYN_App.ini")), kTwoDemoSources) << row.Version;
  }
}

// In the version 4 file, ids 16, 10 and 15 are converted as the comment below says. In the version
// 6 file, id 10 becomes kDebug for an expert and is dropped otherwise.
TEST_F(MainWindowTest, StoredViewsAreRestoredWithOldIdsConvertedAndTheDebugViewOnlyForExperts) {
  test::WriteFileBytes(folder.File("ZYN_App.ini"),
                       "INI_Version=4\r\nSessionCount=1\r\n"
                       "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n"
                       "ChildCount=4\r\nView_1_Id=16\r\nView_1_Session=0\r\n"
                       "View_2_Id=10\r\nView_2_Session=0\r\nView_3_Id=8\r\nView_3_Session=0\r\n"
                       "View_4_Id=15\r\nView_4_Session=0\r\n");
  auto form = MakeForm();
  ASSERT_TRUE(form->Create());
  ASSERT_TRUE(form->LosGehts());
  // 16 was the Allan graphic, 10 the raw data window, 15 the GTV window; 8 (messages) is
  // never restored as a view.
  EXPECT_THAT(ViewIds(*form), ElementsAre(TChildKindRegistry::kAllanGraphic,
                                          TChildKindRegistry::kRaw, TChildKindRegistry::kGtv));

  form.reset();
  for (const bool expert : {false, true}) {
    test::WriteFileBytes(folder.File("ZYN_App.ini"),
                         "INI_Version=6\r\nSessionCount=1\r\n"
                         "Session_0_OpenString=DemoData\r\n"
                         "ChildCount=2\r\nView_1_Id=10\r\nView_1_Session=0\r\n"
                         "View_2_Id=1\r\nView_2_Session=0\r\n");
    auto again = MakeForm("20.2.9", expert);
    ASSERT_TRUE(again->Create());
    ASSERT_TRUE(again->LosGehts());
    if (expert) {
      EXPECT_THAT(ViewIds(*again),
                  ElementsAre(TChildKindRegistry::kDebug, TChildKindRegistry::kGraphic));
    } else {
      EXPECT_THAT(ViewIds(*again), ElementsAre(TChildKindRegistry::kGraphic));
    }
    again->Core().Close();
  }
}

// Views are written back numbered from 1 in their current order. A view without a second session
// gets SecondSession=-1.
TEST_F(MainWindowTest, TheViewKeysAreWrittenBackNumberedFromOne) {
  auto form = Started(kTwoDemoSources);
  form->close();
  const std::string saved = test::ReadFileBytes(folder.File("ZYN_App.ini"));
  EXPECT_THAT(saved, HasSubstr("ChildCount=2\r\n"));
  EXPECT_THAT(saved, HasSubstr("View_1_Id=1\r\n"));
  EXPECT_THAT(saved, HasSubstr("View_2_Id=3\r\n"));
  EXPECT_THAT(saved, HasSubstr("View_2_Session=1\r\n"));
  EXPECT_THAT(saved, HasSubstr("View_1_SecondSession=-1\r\n"));
  EXPECT_THAT(saved, HasSubstr("Main_DefaultSettings=False"));
}

// Closing every device leaves no running connection. The queued item still earns one more tick,
// which drains it and then stops the timer.
TEST_F(MainWindowTest, ATimerRunsWhileASessionIsOpenAndOneLastTickAfter) {
  auto form = Started(kTwoDemoSources);
  QApplication::processEvents();
  EXPECT_TRUE(form->DisplayTimerActive());
  for (const auto& session : form->Core().Sessions().Snapshot()) {
    // Snapshot entries are checked for null before use.
    if (session) session->CloseDevice(true);
  }
  form->Core().SyncList().AddSync({skMode, 1, 0, "", form->Core().Sessions().Session(0)});
  form->Core().UpdateRunningConnections();
  QApplication::processEvents();
  EXPECT_TRUE(form->DisplayTimerActive()) << "one last tick for the queued item";
  form->DisplayTimerTimer();
  EXPECT_FALSE(form->DisplayTimerActive());
  EXPECT_EQ(form->Core().SyncList().Count(), 0U);
}

// Both items name session 0. In the first tick the first item throws, is reported once as error
// 51, and the second item stays queued. In the next tick, with throwing switched off, the
// remaining item resets created[0] exactly once.
TEST_F(MainWindowTest, AThrowingWindowIsError51AndTheRestWaitsForTheNextTick) {
  auto form = Started(kTwoDemoSources);
  const auto session = form->Core().Sessions().Session(0);
  throwOnReset = true;
  form->Core().SyncList().AddSync({skDataReset, 3, 0, "", session});
  form->Core().SyncList().AddSync({skDataReset, 3, 0, "", session});
  form->DisplayTimerTimer();
  const auto errors = MessagesWithCode(*form, 51);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_THAT(errors[0].Text, StartsWith("Internal Exception DisplayTimer Synchronize("));
  EXPECT_EQ(form->Core().SyncList().Count(), 1U);
  throwOnReset = false;
  form->DisplayTimerTimer();
  EXPECT_EQ(form->Core().SyncList().Count(), 0U);
  EXPECT_EQ(created[0]->resets, 1);
  EXPECT_GE(created[0]->displays, 2) << "the other steps ran in both ticks";
}

// The nested call must return without a second update, so displays rises by one and not two.
TEST_F(MainWindowTest, ATickStartedInsideATickIsSkipped) {
  auto form = Started(kTwoDemoSources);
  // A box opened inside the tick runs the event loop, which may fire the timer again.
  created[0]->onDisplay = [&form] { form->DisplayTimerTimer(); };
  const int before = created[0]->displays;
  form->DisplayTimerTimer();
  EXPECT_EQ(created[0]->displays, before + 1);
}

// Covers three cases. With nothing logging, close asks no question. With a log definition and the
// answer No, close is refused and the core stays open. ShutDown asks nothing and closes the core.
TEST_F(MainWindowTest, ClosingAsksOnlyWhileLoggingAndNeverOnShutDown) {
  auto form = Started(kTwoDemoSources);
  form->close();
  EXPECT_THAT(feedback.Texts("question"), IsEmpty()) << "nothing is logging";

  auto logging = Started(kTwoDemoSources);
  // A definition with a file name is added so that closing counts as logging and asks first.
  TLogDefinition definition(PhaseFrequencyOfAllChannels(0));
  definition.FFileName = folder.File("run.txt");
  logging->Core().Sampler().AddDefinition(definition);
  feedback.AnswerYesNo(false);
  EXPECT_FALSE(logging->close());
  EXPECT_THAT(feedback.Texts("question"), ElementsAre("Logging is active\r\nClose application?"));
  EXPECT_FALSE(logging->Core().Closed());

  feedback.Clear();
  logging->ShutDown();
  EXPECT_THAT(feedback.Texts("question"), IsEmpty());
  EXPECT_TRUE(logging->Core().Closed());
}

// The options are built by hand and HandleSignals is not set to false as in MakeForm, so the
// raised signals reach the form.
TEST_F(MainWindowTest, TheFirstTerminationSignalClosesInOrderASecondIsIgnored) {
  test::WriteFileBytes(folder.File("ZYN_App.ini"), kTwoDemoSources);
  TMainFormOptions options;
  options.Core.Home = folder.Path().string();
  options.Core.SettingsFile = folder.File("ZYN_App.ini");
  options.Core.DebugConfFile = folder.File("ZYN_DebugConf.ini");
  options.Core.Multi = multi;
  options.Core.GetVersion = [] { return std::string("20.2.9"); };
  options.Core.SetOption = [](int) {};
  options.Core.MailTransport = std::make_shared<test::FakeMailTransport>();
  options.Core.Wait = [](TQV_Event&, std::int64_t) { return false; };
  options.Feedback = &feedback;
  options.ConnectionDialog = &dialog;
  TMainForm form(options);
  ASSERT_TRUE(form.Create());
  ASSERT_TRUE(form.LosGehts());
  TLogDefinition definition(PhaseFrequencyOfAllChannels(0));
  definition.FFileName = folder.File("run.txt");
  form.Core().Sampler().AddDefinition(definition);
  std::raise(SIGTERM);
  std::raise(SIGINT);
  // The close runs through the event loop, so events are pumped for at most 20 rounds or until the
  // core reports closed.
  for (int i = 0; i < 20 && !form.Core().Closed(); ++i) QApplication::processEvents();
  EXPECT_TRUE(form.Core().Closed());
  EXPECT_THAT(feedback.Texts("question"), IsEmpty()) << "a signal closes without asking";
  // The saved file still lists the log definition, so a signal close saves the settings with
  // logging active.
  EXPECT_THAT(test::ReadFileBytes(folder.File("ZYN_App.ini")), HasSubstr("Log_DefsCount=1"));
}

// Three skDevices items for sessions 0, 1 and 0 are queued before one tick, and the menu is
// rebuilt only once for all of them.
TEST_F(MainWindowTest, ThreeDevicesItemsInOneTickRebuildTheDevicesMenuOnce) {
  auto form = Started(kTwoDemoSources);
  const int before = form->DevicesMenuRebuilds();
  for (int i = 0; i < 3; ++i) {
    form->Core().SyncList().AddSync({skDevices, 0, 0, "", form->Core().Sessions().Session(i % 2)});
  }
  form->DisplayTimerTimer();
  EXPECT_EQ(form->DevicesMenuRebuilds(), before + 1);
}

// The first trigger finds no file and names its full path in an error. After the file is written,
// the document is handed to feedback, and the text feedback returns is appended to the failure
// message.
TEST_F(MainWindowTest, AMissingManualIsNamedAndAnExistingOneIsOpened) {
  auto form = Started(kTwoDemoSources);
  ActionNamed(*form, "ManualEnglish")->trigger();
  const std::string path = folder.File("ZYN Manual.pdf");
  EXPECT_THAT(feedback.Texts("error"), ElementsAre("File " + path + " not found"));
  test::WriteFileBytes(path, "%PDF-1.4");
  feedback.SetDocumentResult("no viewer");
  ActionNamed(*form, "ManualEnglish")->trigger();
  EXPECT_THAT(feedback.Texts("document"), ElementsAre(path));
  EXPECT_EQ(feedback.Texts("error").back(), "Can not open the document " + path + "\nno viewer");
}

// A panel setting for source 1 exists before removal, and the removal takes effect on the next
// tick. Afterwards session 1 is gone, only source 0's graphic view is left, its panel keys are
// deleted, all four panels show "-", and no menu entry reads "Source B".
TEST_F(MainWindowTest, RemovingASourceClosesItsWindowsMenusAndPanels) {
  auto form = Started(kTwoDemoSources);
  form->Core().Settings().SetValue("Info_1_Panel_3", true);
  form->DisplayTimerTimer();
  ASSERT_NE(ActionNamed(*form, "SourceRemove_1"), nullptr);
  form->RequestSourceRemove(1);
  form->DisplayTimerTimer();
  EXPECT_FALSE(form->Core().Sessions().Session(1));
  EXPECT_THAT(ViewIds(*form), ElementsAre(TChildKindRegistry::kGraphic));
  EXPECT_FALSE(form->Core().Settings().TestKeys("Info_1_Panel_"));
  for (int panel = 0; panel < 4; ++panel) {
    EXPECT_EQ(form->StatusPanels().PanelText(1, panel), "-");
  }
  for (QAction* entry : form->SourceMenu()->actions()) {
    EXPECT_NE(entry->text().toStdString(), "Source B");
  }
}

// After source 0 is removed, the remaining source is saved as session 0, and its id-3 view is
// saved as View_1 on session 0.
TEST_F(MainWindowTest, ClosingNumbersTheRemainingSourcesFromZero) {
  auto form = Started(kTwoDemoSources);
  form->RequestSourceRemove(0);
  form->DisplayTimerTimer();
  form->close();
  const std::string saved = test::ReadFileBytes(folder.File("ZYN_App.ini"));
  EXPECT_THAT(saved, HasSubstr("SessionCount=1\r\n"));
  EXPECT_THAT(saved, HasSubstr("Session_0_Names=QDM_B1,"));
  EXPECT_THAT(saved, Not(HasSubstr("Session_1_")));
  EXPECT_THAT(saved, HasSubstr("View_1_Id=3\r\n"));
  EXPECT_THAT(saved, HasSubstr("View_1_Session=0\r\n"));
}

// An answer that changes only the name keeps the same session object and updates window captions
// at once. A different type and open string replace the session on the next tick, while the
// windows stay and point at the new session.
TEST_F(MainWindowTest, ANameOnlyChangeKeepsTheSessionAndANewConnectionKeepsTheWindows) {
  auto form = Started(kTwoDemoSources);
  const auto before = form->Core().Sessions().Session(0);
  dialog.answers.push_back(Demo("Maser"));
  // Copies the current type so that only the name differs from the open session.
  dialog.answers.back().ConnectionType = before->ConnectionType();
  form->RequestSourceChange(0);
  EXPECT_EQ(form->Core().Sessions().Session(0), before);
  EXPECT_EQ(before->FriendlyName(), "Maser");
  EXPECT_THAT(created[0]->windowTitle().toStdString(), HasSubstr("[A: Maser]"));

  TConnectionChoice other = Demo("Maser");
  other.OpenString = "/dev/ttyUSB3";
  other.ConnectionType = ctSerial;
  dialog.answers.push_back(other);
  form->RequestSourceChange(0);
  form->DisplayTimerTimer();
  const auto after = form->Core().Sessions().Session(0);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->OpenString(), "/dev/ttyUSB3");
  ASSERT_THAT(ViewIds(*form), ElementsAre(TChildKindRegistry::kGraphic, TChildKindRegistry::kText));
  EXPECT_EQ(created[0]->BaseInfo(TMDIChild::kPrimary).Session, after);
}

// A re-open requests one USB enumeration, closes the connection without stopping the TCP server,
// and opens "DemoData" once.
TEST_F(MainWindowTest, ReOpenKeepsTheLocalServerAndOpensAgain) {
  auto form = Started(kTwoDemoSources);
  multi->ClearRecords();
  form->SourceReOpen(0);
  EXPECT_EQ(enumerations, 1);
  const std::vector<std::string> calls = multi->Calls();
  EXPECT_THAT(calls, Contains("CloseConnection"));
  EXPECT_THAT(calls, Not(Contains("StopTcpServer")));
  EXPECT_THAT(multi->Opens(), ElementsAre("DemoData"));
}

// Each action is triggered on both sources, and only the first string sent is compared with the
// row's byte.
TEST_F(MainWindowTest, EachSourcesActionsSendTheirCommandBytesToTheirOwnDevice) {
  const struct {
    const char* Name;
    unsigned char Byte;
  } commands[] = {
      // The device has one raw data mode; the average of raw data is the program's own.
      {"ModePhase", 0x40},        {"ModePhaseAvg", 0x41},
      {"ModeFrequency", 0x42},    {"ModeFrequAvg", 0x43},
      {"ModePhaseDiff", 0x44},    {"ModePhaseDiffAvg", 0x45},
      {"ModeRawData", 0x46},      {"ModeRawDataAvg", 0x46},
      {"Rate1ms", 0x20},          {"Rate2ms", 0x21},
      {"Rate5ms", 0x22},          {"Rate10ms", 0x23},
      {"Rate20ms", 0x24},         {"Rate50ms", 0x25},
      {"Rate100ms", 0x26},        {"Rate200ms", 0x27},
      {"Rate500ms", 0x28},        {"Rate1s", 0x29},
      {"Rate2s", 0x2A},           {"Rate5s", 0x2B},
      {"Rate10s", 0x2C},          {"Rate20s", 0x2D},
      {"ScramblerOff", 0x50},     {"ScramblerAuto", 0x5E},
      {"ScramblerTrim", 0x5F},    {"ActionClearTransmit", 0x80},
      {"ActionGetVersion", 0x01}, {"ActionReCenter", 0x0A},
      {"ActionSyncEnable", 0x0F},
  };
  auto form = Started(kTwoDemoSources);
  for (const int source : {0, 1}) {
    for (const auto& row : commands) {
      multi->ClearRecords();
      QAction* action = form->SourceMenus().GetSourceAction(row.Name, source);
      ASSERT_NE(action, nullptr) << row.Name;
      action->trigger();
      // A raw data mode also sends the raw interval after its own byte.
      const std::vector<std::string> sent = multi->Sent();
      ASSERT_FALSE(sent.empty()) << row.Name;
      EXPECT_EQ(sent.front(), std::string(1, static_cast<char>(row.Byte)))
          << row.Name << " of source " << source;
    }
  }
}

// Every entry must show exactly one dialog with the given title. Per-source titles carry [A] for
// source 0 and [B] for source 1.
TEST_F(MainWindowTest, EveryDialogEntryOpensItsDialog) {
  auto form = Started(kTwoDemoSources);
  const struct {
    std::function<void()> Trigger;
    const char* Title;
  } entries[] = {
      {[&] { ActionNamed(*form, "LogNewDef")->trigger(); }, "Define Log Configuration"},
      {[&] { ActionNamed(*form, "LogTimeSettings")->trigger(); }, "Log Files: Time Format"},
      {[&] { ActionNamed(*form, "EmailNotifications")->trigger(); }, "Email Notifications"},
      {[&] { ActionNamed(*form, "EmailServer")->trigger(); }, "Configure Email Server"},
      {[&] { ActionNamed(*form, "PopupNotifications")->trigger(); },
       "Enable Popup Message Notifications"},
      {[&] { form->SourceMenus().GetSourceAction("SourceClockAlarm", 1)->trigger(); },
       "[B] Clock Warnings"},
      {[&] { ActionNamed(*form, "LogRootFolder")->trigger(); },
       "Select Root Folder for Log Files (write access needed)"},
      {[&] { ActionNamed(*form, "DebugFiles")->trigger(); }, "Debug Files"},
      {[&] { form->SourceMenus().GetSourceAction("LocalServer", 1)->trigger(); },
       "Local Server Settings"},
      {[&] { form->SourceMenus().GetSourceAction("SourceVirtualQDMChannels", 0)->trigger(); },
       "Virtual QDM Channels"},
      {[&] { form->SourceMenus().GetSourceAction("SourceNomFreq", 0)->trigger(); },
       "[A] Nominal Frequencies"},
      {[&] { form->SourceMenus().GetSourceAction("SourceWBRSettings", 0)->trigger(); },
       "[A] QDM High Resolution Channels"},
      {[&] { form->SourceMenus().GetSourceAction("SourceChannel", 1)->trigger(); },
       "[B] Channel Color and Name"},
      {[&] { form->SourceMenus().GetSourceAction("SourceDigitalInputs", 0)->trigger(); },
       "Digital Input Names"},
  };
  for (const auto& entry : entries) {
    feedback.Clear();
    entry.Trigger();
    ASSERT_EQ(feedback.Shown().size(), 1U) << entry.Title;
    EXPECT_EQ(feedback.Shown().front().Kind, "dialog");
    EXPECT_EQ(feedback.Shown().front().Title, entry.Title);
  }
  // Cancelled, each of them left the logging as it was.
  EXPECT_EQ(form->Core().Sampler().GetNextDefIndex(), 0);
}

// Clicks the dialog's "Ok" as a user would; the dialog's own checks decide the result.
test::TScriptedUiFeedback::TDialogScript PressOk(std::function<void(QDialog&)> edit = {}) {
  // Applies the edit first, then clicks OkButton if the dialog has one. The dialog's own result is
  // returned either way.
  return [edit = std::move(edit)](QDialog& dialog) {
    if (edit) edit(dialog);
    if (auto* ok = dialog.findChild<QPushButton*>("OkButton")) ok->click();
    return dialog.result();
  };
}

// Writes 5,000,000 into row 0, column 1 of the grid, and the session then reports 5,000,000.0 for
// channel 1, so the separators are accepted. At least one new reset of the graphic window is
// required.
TEST_F(MainWindowTest, ANewNominalFrequencyReachesTheSessionAndClearsItsGraphicWindow) {
  auto form = Started(kTwoDemoSources);
  const auto session =
      std::dynamic_pointer_cast<TQVSessionItem>(form->Core().Sessions().Session(0));
  ASSERT_NE(session, nullptr);
  TTestChild* graphic = created.at(0);
  ASSERT_EQ(graphic->ViewId(), TChildKindRegistry::kGraphic);
  const int resetsBefore = graphic->resets;
  feedback.AnswerDialog(PressOk([](QDialog& shown) {
    shown.findChild<QTableWidget*>("NomFreqGrid")->item(0, 1)->setText("5,000,000");
  }));
  form->SourceMenus().GetSourceAction("SourceNomFreq", 0)->trigger();
  EXPECT_EQ(session->GetNomFreq(1), 5'000'000.0);
  EXPECT_GT(graphic->resets, resetsBefore);
}

// A port of "auto" starts the server. A second change to 5025 while it runs is refused with an
// error in a box titled "Local TCP Server", and the server keeps running.
TEST_F(MainWindowTest, TheLocalServerStartsOnAutoAndAPortChangeWhileItRunsIsRefused) {
  auto form = Started(kTwoDemoSources);
  QAction* server = form->SourceMenus().GetSourceAction("LocalServer", 0);
  const auto setPort = [](const char* port) {
    return PressOk([port](QDialog& shown) {
      shown.findChild<QCheckBox*>("RunServerCheck")->setChecked(true);
      shown.findChild<QLineEdit*>("PortEdit")->setText(port);
    });
  };
  multi->ClearRecords();
  feedback.AnswerDialog(setPort("auto"));
  server->trigger();
  EXPECT_THAT(multi->Calls(), Contains("StartTcpServer"));
  EXPECT_TRUE(form->Core().Sessions().Session(0)->LocalTcpServerRunning());

  feedback.Clear();
  multi->ClearRecords();
  feedback.AnswerDialog(setPort("5025"));
  server->trigger();
  EXPECT_THAT(feedback.Texts("error"),
              ElementsAre("Changing port number denied - server is running"));
  EXPECT_EQ(feedback.Shown().back().Title, "Local TCP Server");
  EXPECT_THAT(multi->Calls(), Not(Contains("StopTcpServer")));
  EXPECT_TRUE(form->Core().Sessions().Session(0)->LocalTcpServerRunning());
}

// The browse button asks feedback for a file name. The chosen folder is stored with a trailing "/"
// and is created on disk.
TEST_F(MainWindowTest, TheRootFolderEntryStoresAProbedFolder) {
  auto form = Started(kTwoDemoSources);
  const std::string chosen = folder.File("Logs/lab 2");
  feedback.AnswerFileName(chosen);
  feedback.AnswerDialog(
      PressOk([](QDialog& shown) { shown.findChild<QPushButton*>("BrowseButton")->click(); }));
  ActionNamed(*form, "LogRootFolder")->trigger();
  EXPECT_EQ(form->Core().Settings().LogRootFolder(), chosen + "/");
  EXPECT_TRUE(std::filesystem::is_directory(chosen));
}

// The debug file starts with Menu=False and is rewritten to Menu=True before the entry reloads it.
// Adding a new source then rebuilds the menus, and that rebuild is dumped into the main log.
TEST_F(MainWindowTest, DebugFilesReloadsTheConfigurationAndTheNextMenuRebuildIsDumped) {
  test::WriteFileBytes(folder.File("ZYN_DebugConf.ini"), "Menu=False\r\n");
  auto form = Started(kTwoDemoSources);
  test::WriteFileBytes(folder.File("ZYN_DebugConf.ini"), "Menu=True\r\n");
  feedback.AnswerDialog(PressOk());
  ActionNamed(*form, "DebugFiles")->trigger();
  dialog.answers.push_back(Demo("third"));
  form->SourceNew();
  const std::string mainLog = test::ReadFileBytes(LoggerFileName(form->Core().MainLogId()));
  EXPECT_THAT(mainLog, HasSubstr("Menü = "));
}

// Checking sends 0x60, then the interval's low and high bytes, then two zeros. For example, an
// interval of 1000 ms gives 0x60, 0xE8, 0x03, 0, 0. Unchecking sends 0x60 followed by four 0xFF
// bytes.
TEST_F(MainWindowTest, UsePPISendsTheIntervalAndTheDefaultOffset) {
  auto form = Started(kTwoDemoSources);
  const int intervalMs = form->Core().Sessions().Session(1)->GetIntervalMs();
  QAction* ppi = form->SourceMenus().GetSourceAction("PPIactive", 1);
  ASSERT_NE(ppi, nullptr);
  multi->ClearRecords();
  ppi->setChecked(false);
  ppi->trigger();  // checks itself
  const std::string expected = {0x60, static_cast<char>(intervalMs & 0xFF),
                                static_cast<char>(intervalMs >> 8), 0, 0};
  EXPECT_THAT(multi->Sent(), ElementsAre(expected));
  multi->ClearRecords();
  ppi->trigger();  // unchecks itself
  EXPECT_THAT(multi->Sent(), ElementsAre(std::string("\x60\xFF\xFF\xFF\xFF", 5)));
}

// Port 0 lets the system choose a port, which Port() reports. After one tick, the metrics list
// source B. "localhost" without a port creates no endpoint and is reported once as message 61.
TEST_F(MainWindowTest, TheMetricsSettingOpensTheEndpointAndABadOneIsAnIniError) {
  auto form = Started(std::string(kTwoDemoSources) + "MetricsAddress=127.0.0.1:0\r\n");
  ASSERT_NE(form->Metrics(), nullptr);
  form->DisplayTimerTimer();
  const std::string answer = test::HttpGet(form->Metrics()->Port(), "/metrics");
  EXPECT_EQ(test::HttpStatus(answer), 200);
  EXPECT_THAT(test::HttpBody(answer), HasSubstr("zyn_source_up{source=\"B\""));
  EXPECT_EQ(test::HttpStatus(test::HttpGet(form->Metrics()->Port(), "/healthz")), 200);
  form->close();

  auto bad = Started(std::string(kTwoDemoSources) + "MetricsAddress=localhost\r\n");
  EXPECT_EQ(bad->Metrics(), nullptr);
  const auto errors = MessagesWithCode(*bad, 61);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_THAT(errors[0].Text, HasSubstr("Invalid MetricsAddress=localhost"));
}

}  // namespace
}  // namespace zyn
