/*
 * Tests TSessionList, which gives out at most 26 source slots with letters from 'A', and the
 * session items it creates. The fixture wires a FakeMulti and a RecordingSessionHost into a
 * TSessionEnv. The list gets a factory that records (type, logId, index) before calling
 * CreateSessionOfType. Add writes the OpenString and FriendlyName keys for the next free slot
 * before calling NewSession. ScriptedDialog stands in for the connection dialog: it records each
 * choice shown and either cancels or answers with a scripted choice.
 */
#include "app/App_Sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/IConnectionDialog.h"
#include "app/ZYN_Sessions.h"
#include "support/FakeMulti.h"
#include "support/RecordingSessionHost.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// A dialog that answers from a script and remembers what it was shown.
class ScriptedDialog final : public IConnectionDialog {
 public:
  // The choice is recorded before it is replaced, so tests see the defaults proposed to the user.
  bool Execute(TConnectionChoice& choice) override {
    shown.push_back(choice);
    if (!answer) return false;
    choice = *answer;
    return true;
  }
  std::optional<TConnectionChoice> answer;
  std::vector<TConnectionChoice> shown;
};

class SessionListTest : public ::testing::Test {
 protected:
  SessionListTest() {
    env.Multi = multi;
    env.Host = &host;
    env.Sync = &host;
    env.Sampler = &host;
  }

  TSessionList MakeList() {
    // Entry i of created describes the i-th factory call.
    return TSessionList([this](int type, int logId, int index) {
      created.push_back({type, logId, index});
      return CreateSessionOfType(env, type, logId, index);
    });
  }

  std::shared_ptr<TSessionItem> Add(TSessionList& list, const std::string& open,
                                    const std::string& friendly = {}) {
    // The keys are written under the same slot that NewSession will take next.
    const int slot = list.FreeSlot();
    settings.SetValue(TSessionList::Prefix(slot) + "OpenString", open);
    settings.SetValue(TSessionList::Prefix(slot) + "FriendlyName", friendly);
    std::string error;
    return list.NewSession(settings, 7, nullptr, folder.Path().string(), &host, dialog, error);
  }

  std::shared_ptr<test::FakeMulti> multi = std::make_shared<test::FakeMulti>();
  test::RecordingSessionHost host;
  TSessionEnv env;
  TAppSettings settings;
  ScriptedDialog dialog;
  test::TempFolder folder;
  std::vector<std::array<int, 3>> created;
};

// With a friendly name, the long form is "Source A: Maser" and the short form "Source Maser".
// Without one, both forms show the letter. Index 5 is unused, so its name is empty. A copy
// registered with AddCopy is found under the original's index 1, and its DbgTag shows the index
// and the copy flag.
TEST_F(SessionListTest, DisplayNamesAndLookups) {
  TSessionList list = MakeList();
  Add(list, "DemoData", "Maser");
  Add(list, "/dev/ttyACM0");
  EXPECT_EQ(list.DisplayName(0, true), "Source A: Maser");
  EXPECT_EQ(list.DisplayName(0, false), "Source Maser");
  EXPECT_EQ(list.DisplayName(1, true), "Source B");
  EXPECT_EQ(list.DisplayName(1, false), "Source B");
  EXPECT_EQ(list.DisplayName(5, true), "");
  EXPECT_NE(list.CounterSession(0), nullptr);
  EXPECT_EQ(list.SensorSession(0), nullptr);
  EXPECT_EQ(list.Session(-1), nullptr);
  auto original = std::static_pointer_cast<TQVSessionItem>(list.Session(1));
  auto copy = original->CopyGTVPart();
  list.AddCopy(copy);
  EXPECT_EQ(list.Copy(1), copy);
  EXPECT_EQ(list.Copy(0), nullptr);
  EXPECT_TRUE(copy->IsCopy());
  EXPECT_EQ(copy->DbgTag(), "TQVSessionItem[1/True]");
}

// After slot 1 is removed, the next Add takes slot 1 again with letter 'B' and prefix
// "Session_1_". Once all 26 slots are filled, FreeSlot returns a negative value and NewSession
// returns null with the error text.
TEST_F(SessionListTest, RemovedSlotIsTakenAgainAndTheTwentySeventhIsRefused) {
  TSessionList list = MakeList();
  for (int i = 0; i < 3; ++i) Add(list, "DemoData");
  list.Remove(1);
  auto again = Add(list, "DemoData");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Index(), 1);
  EXPECT_EQ(again->Letter(), 'B');
  EXPECT_EQ(TSessionList::Prefix(again->Index()), "Session_1_");
  while (list.FreeSlot() >= 0) Add(list, "DemoData");
  EXPECT_EQ(list.Count(), 26);
  std::string error;
  EXPECT_EQ(list.NewSession(settings, 7, nullptr, "", &host, dialog, error), nullptr);
  EXPECT_EQ(error, "No free source slot (at most 26 sources)");
}

// The trailing underscore in the prefix keeps "Session_10_" keys from matching "Session_1_".
TEST_F(SessionListTest, RemovingAPrefixKeepsLongerIndexes) {
  settings.SetValue("Session_1_OpenString", "a");
  settings.SetValue("Session_10_OpenString", "b");
  settings.RemoveKeys(TSessionList::Prefix(1));
  EXPECT_FALSE(settings.FindValue("Session_1_OpenString").has_value());
  EXPECT_EQ(settings.FindValue("Session_10_OpenString"), "b");
}

// The icon keeps the colour given to SetOpenParams and the letter of index 2. Its text colour
// depends on the background: 0x00000080 gets 0x00FFFFFF, and 0x00FFFF00 gets 0.
TEST_F(SessionListTest, IconShowsColourLetterAndAReadableTextColour) {
  auto session = TQVSessionItem::Create(env, -1, 2);
  session->SetOpenParams("DemoData", ctDemoNone, 0x00000080, "");
  EXPECT_EQ(session->Icon().Color, 0x00000080u);
  EXPECT_EQ(session->Icon().Letter, 'C');
  EXPECT_EQ(session->Icon().TextColor, 0x00FFFFFFu);
  session->SetOpenParams("DemoData", ctDemoNone, 0x00FFFF00, "");
  EXPECT_EQ(session->Icon().TextColor, 0x00000000u);
}

// Slot 3 has only a SessionType, so no session comes back, but its key stays. The factory is still
// called for slot 3, so created[1] and created[2] belong to slots 4 and 5. Only slot 4 passes the
// `on` test and gets logId 7, while slot 5 gets -1. On slot 6 the fake's debug log error becomes
// message 61 with its text.
TEST_F(SessionListTest, SlotCreation) {
  TSessionList list = MakeList();
  settings.SetValue("Session_3_SessionType", 1);
  EXPECT_EQ(list.CreateForSlot(settings, 3, 7, nullptr, "", &host), nullptr);
  EXPECT_EQ(settings.FindValue("Session_3_SessionType"), "1");

  const auto on = [](int index) { return index == 4; };
  list.CreateForSlot(settings, 4, 7, on, folder.Path().string(), &host);
  list.CreateForSlot(settings, 5, 7, on, folder.Path().string(), &host);
  EXPECT_EQ(created[1][1], 7);
  EXPECT_EQ(created[2][1], -1);

  multi->debugLogError = "no debug folder";
  host.Clear();
  list.CreateForSlot(settings, 6, 7, on, folder.Path().string(), &host);
  EXPECT_THAT(host.EventsStartingWith("msg"), ElementsAre("msg 61 E no debug folder"));
}

// A cancelled dialog yields null and leaves slot 0 empty, and the shown choice carries the
// proposed defaults. Proposed colours repeat every four slots, so slot 4 gets slot 0's colour. An
// answer with an empty OpenString still creates a session and logs message 86 with the port
// description. An answer of SessionType 1 yields null and clears slot 1's keys.
TEST_F(SessionListTest, DialogForANewSession) {
  TSessionList list = MakeList();
  std::string error;
  EXPECT_EQ(list.NewSession(settings, 7, nullptr, "", &host, dialog, error), nullptr);
  ASSERT_EQ(dialog.shown.size(), 1u);
  EXPECT_EQ(dialog.shown[0].Color, 0x00FFFF00u);
  EXPECT_TRUE(dialog.shown[0].ClearDeviceBuffer);
  EXPECT_FALSE(dialog.shown[0].CalibrateGTVData);
  EXPECT_FALSE(dialog.shown[0].Ref20MHz);
  EXPECT_EQ(list.Session(0), nullptr);
  const std::array<TColor, 4> colors = {0x00FFFF00, 0x00FF00FF, 0x00808000, 0x00000080};
  for (int slot : {0, 1, 2, 3, 4}) {
    EXPECT_EQ(TSessionList::ProposedColor(slot), colors[static_cast<std::size_t>(slot % 4)]);
  }

  TConnectionChoice choice;
  choice.OpenString = "";
  choice.PortDescription = "USB: no counter";
  choice.ClearDeviceBuffer = false;
  dialog.answer = choice;
  host.Clear();
  auto session = std::static_pointer_cast<TQVSessionItem>(
      list.NewSession(settings, 7, nullptr, "", &host, dialog, error));
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->ClearBufferOnStart());
  EXPECT_THAT(host.EventsStartingWith("msg"), ElementsAre("msg 86 E USB: no counter"));

  settings.SetValue("Session_1_Junk", "x");
  choice.SessionType = 1;
  dialog.answer = choice;
  EXPECT_EQ(list.NewSession(settings, 7, nullptr, "", &host, dialog, error), nullptr);
  EXPECT_FALSE(settings.FindValue("Session_1_Junk").has_value());
}

// A path below a regular file is refused, with the path quoted with a trailing slash. The previous
// debug path is kept, and files already in the folder stay.
TEST_F(SessionListTest, DebugPathUnderARegularFileIsRefused) {
  auto session = TQVSessionItem::Create(env, -1, 0);
  ASSERT_EQ(session->SetDebugPath(folder.Path().string()), "");
  const std::string good = session->DebugPath();
  const std::string file = folder.File("plain");
  std::ofstream(file) << "x";
  std::ofstream(folder.File("test.txt")) << "keep";
  const std::string error = session->SetDebugPath(file + "/sub");
  EXPECT_TRUE(error.starts_with("Invalid path(" + file + "/sub/): ")) << error;
  EXPECT_EQ(session->DebugPath(), good);
  EXPECT_TRUE(std::filesystem::exists(folder.File("test.txt")));
}

// Dropping a copy leaves the original open and makes no call on the device. Dropping the original
// closes the connection once. The copy keeps the channel data, but its LinkedSession is null. The
// sync item holds its sender weakly, so ToString prints "nil" once the sender is gone, and a What
// outside the known kinds prints as "Unknown".
TEST_F(SessionListTest, LifetimesOfCopiesAndOriginals) {
  auto original = TQVSessionItem::Create(env, -1, 0);
  original->SetOpenParams("/dev/ttyACM0", ctUSB, 0xFF, "");
  ASSERT_EQ(original->OpenDevice(), "");
  auto copy = original->CopyGTVPart();
  copy.reset();
  EXPECT_TRUE(original->DeviceOpened());
  EXPECT_TRUE(multi->Calls().empty());
  original->QDM_DM()->SetChannelCount(4);

  copy = original->CopyGTVPart();
  TMainSyncData item{skMode, 6, 0, {}, original};
  EXPECT_EQ(item.ToString(), "TMainSyncData Mode Code=6, aInt=0, , Sender=Session 0/False");
  original.reset();
  EXPECT_THAT(multi->Calls(), ElementsAre("CloseConnection"));
  EXPECT_EQ(copy->QDM_DM()->ChannelCount(), 4);
  EXPECT_EQ(copy->ChannelData().Name(1), "QDM_A1");
  EXPECT_EQ(copy->LinkedSession(), nullptr);
  EXPECT_TRUE(item.Sender.expired());
  EXPECT_EQ(item.ToString(), "TMainSyncData Mode Code=6, aInt=0, , Sender=nil");
  TMainSyncData unknown;
  unknown.What = 99;
  EXPECT_EQ(unknown.ToString(), "TMainSyncData Unknown what=99 Code=0, aInt=0, , Sender=nil");
}

}  // namespace
}  // namespace zyn
