/*
 * Tests TSourceMenus, which keeps per-source entries in five root menus: action, source, info box,
 * logging and devices. Sources are added, updated and removed through TSourceFacts. The resulting
 * trees are compared as Dump text against golden files or as caption lists. Triggered actions
 * report their object names through a callback, and log entries call the enable, change and remove
 * callbacks set up in SetUp. Removed menus are freed later by Qt, so tests flush deferred deletes
 * before checking what is gone.
 */
#include "ui/SourceMenus.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QWidget>
#include <filesystem>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/LogMenuFileName.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The letter comes from the index ('A' for 0), the colour is fixed, and the interval range
// defaults to 0 to 13.
TSourceFacts Counter(int index, std::string name = "", int lowest = 0, int highest = 13) {
  TSourceFacts facts;
  facts.Index = index;
  facts.Letter = static_cast<char>('A' + index);
  facts.FriendlyName = std::move(name);
  facts.Color = 0x000080;
  facts.LowestInterval = lowest;
  facts.HighestInterval = highest;
  return facts;
}

TSourceFacts Sensor(int index, std::string name, int lowest, int highest) {
  TSourceFacts facts = Counter(index, std::move(name), lowest, highest);
  // Session type 1 marks a sensor, which the tests expect to get no action entries.
  facts.SessionType = 1;
  return facts;
}

// Menus are freed by the event loop; the tests run it by hand.
void FlushDeletes() {
  // Runs only the pending deleteLater events, with no event loop. Until this runs, menus of
  // removed sources still exist and can still hold their actions.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<std::string> Captions(const QMenu* menu) {
  std::vector<std::string> captions;
  for (const QAction* entry : menu->actions()) {
    // Separators are listed as "-" so that they appear in the expected caption lists.
    captions.push_back(entry->isSeparator() ? "-" : entry->text().toStdString());
  }
  return captions;
}

// The entry reached through submenus by their captions.
QAction* Entry(const QMenu* menu, std::initializer_list<std::string> path) {
  QAction* found = nullptr;
  for (const std::string& caption : path) {
    if (menu == nullptr) return nullptr;
    found = nullptr;
    for (QAction* entry : menu->actions()) {
      if (entry->text().toStdString() == caption) found = entry;
    }
    if (found == nullptr) return nullptr;
    menu = found->menu();
  }
  return found;
}

class SourceMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The roots copy the fixed entries of the main window: the source menu ends with a separator
    // and New Source, and the info box menu is a submenu of the logging menu.
    actionRoot->setObjectName("mnuAction");
    sourceRoot->setObjectName("mnuSource");
    sourceRoot->addSeparator();
    sourceRoot->addAction("&New Source...")->setObjectName("SourceNew");
    loggingRoot->setObjectName("mnuLogging");
    loggingRoot->addAction("New Log Configuration...")->setObjectName("LogNewDef");
    infoBoxRoot = loggingRoot->addMenu("Show in Info Box");
    infoBoxRoot->setObjectName("mnuInfoBox");
    loggingRoot->addSeparator();
    devicesRoot->setObjectName("mnuDevices");
    TLogCallbacks log;
    // Each log callback records its call. Enable and remove return the answers the test sets.
    // Remove runs onRemove first, so a test can rebuild the list while the entry's own action is
    // still running.
    log.EnableDef = [this](int index) {
      logCalls.push_back("enable " + std::to_string(index));
      return enableAnswer;
    };
    log.ChangeDef = [this](int index) { logCalls.push_back("change " + std::to_string(index)); };
    log.RemoveDef = [this](int index) {
      logCalls.push_back("remove " + std::to_string(index));
      if (onRemove) onRemove();
      return removeAnswer;
    };
    // The menus are built in SetUp and not in the constructor, because Expert() is virtual and
    // only dispatches to ExpertSourceMenusTest once the object is fully built.
    menus = std::make_unique<TSourceMenus>(
        &owner, TSourceMenuRoots{actionRoot, sourceRoot, infoBoxRoot, loggingRoot, devicesRoot},
        [this](QAction* action) { triggered.push_back(action->objectName().toStdString()); },
        std::move(log), Expert());
  }
  virtual bool Expert() const { return false; }

  std::string SourceDump() const { return menus->Dump({actionRoot, sourceRoot, infoBoxRoot}); }
  static void ExpectGolden(const std::string& dump, const std::string& name) {
    // Golden files sit in a golden folder next to this source file. An empty read fails with the
    // file name instead of comparing against nothing.
    const std::string expected =
        test::ReadFileBytes(std::filesystem::path(__FILE__).parent_path() / "golden" / name);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(dump, expected) << name;
  }

  // The owner is declared first so the roots created in the member initializers have their parent.
  // The menus object is declared last, so it is destroyed before the owner deletes the root menus.
  QWidget owner;
  QMenu* actionRoot = new QMenu("&Action", &owner);
  QMenu* sourceRoot = new QMenu("&Source", &owner);
  QMenu* loggingRoot = new QMenu("&Logging", &owner);
  QMenu* infoBoxRoot = nullptr;
  QMenu* devicesRoot = new QMenu("&Devices", &owner);
  std::vector<std::string> triggered;
  std::vector<std::string> logCalls;
  bool enableAnswer = true;
  bool removeAnswer = true;
  std::function<void()> onRemove;
  std::unique_ptr<TSourceMenus> menus;
};

class ExpertSourceMenusTest : public SourceMenusTest {
 protected:
  bool Expert() const override { return true; }
};

// ----- layouts -----

TEST_F(SourceMenusTest, OneCounterStandsInTheRootsWithoutRemoveSource) {
  menus->MenuAddNewSession(Counter(0));
  // A single source puts its entries straight into the roots, and there is no Remove Source entry.
  ExpectGolden(SourceDump(), "one_counter.txt");
}

TEST_F(SourceMenusTest, ASecondCounterMovesBothIntoSubmenus) {
  // A second source moves both into "Source ..." submenus, named by friendly name or by letter.
  menus->MenuAddNewSession(Counter(0, "", 9, 13));
  menus->MenuAddNewSession(Counter(1, "Maser", 12, 13));
  ExpectGolden(SourceDump(), "two_counters.txt");
}

TEST_F(SourceMenusTest, AGTVOnlyDeviceKeepsOnlyItsGTVEntries) {
  menus->MenuAddNewSession(Counter(0, "", 13, 13));
  menus->MenuAddNewSession(Counter(1, "GTV", 13, 13));
  TSourceFacts gtv = Counter(1, "GTV", 13, 13);
  gtv.GTVOnly = true;
  menus->MenuUpdateGTVSession(gtv);
  ExpectGolden(SourceDump(), "gtv_only.txt");
  // Applying the same GTV-only update again must leave the dump unchanged.
  menus->MenuUpdateGTVSession(gtv);
  ExpectGolden(SourceDump(), "gtv_only.txt");
}

TEST_F(ExpertSourceMenusTest, AQDMOnlyDeviceLosesItsGTVEntries) {
  menus->MenuAddNewSession(Counter(0, "QDM", 0, 2));
  TSourceFacts qdm = Counter(0, "QDM", 0, 2);
  qdm.QDMOnly = true;
  menus->MenuUpdateQDMSession(qdm);
  ExpectGolden(SourceDump(), "qdm_only_expert.txt");
}

TEST_F(SourceMenusTest, APeerWithoutPPIControlLosesThePPIMenu) {
  menus->MenuAddNewSession(Counter(0, "", 12, 13));
  TSourceFacts coldfire = Counter(0, "", 12, 13);
  coldfire.EspPeer = false;
  menus->MenuUpdateCFSession(coldfire);
  // Only the source tree is dumped, because clearing EspPeer changes only the PPI entries there.
  ExpectGolden(menus->Dump({sourceRoot}), "non_esp_peer.txt");
}

TEST_F(SourceMenusTest, ASensorHasNoActionEntries) {
  menus->MenuAddNewSession(Counter(0, "", 13, 13));
  menus->MenuAddNewSession(Sensor(1, "Lab", 9, 13));
  ExpectGolden(SourceDump(), "counter_and_sensor.txt");
}

TEST_F(SourceMenusTest, RemovedSourcesLeaveTheOthersInIndexOrder) {
  menus->MenuAddNewSession(Counter(0));
  menus->MenuAddNewSession(Counter(1));
  // The remaining source keeps its letter caption in every root. Deleting index 0 does not
  // renumber B.
  menus->MenuDeleteSession(0);
  FlushDeletes();
  EXPECT_THAT(Captions(actionRoot), ElementsAre("Source B"));
  EXPECT_THAT(Captions(sourceRoot), ElementsAre("Source B", "-", "&New Source..."));
  EXPECT_THAT(Captions(infoBoxRoot), ElementsAre("Source B"));

  // Re-adding index 0 places it before B, so the order follows index and not insertion.
  menus->MenuAddNewSession(Counter(0, "Maser"));
  EXPECT_THAT(Captions(actionRoot), ElementsAre("Source Maser", "Source B"));
  EXPECT_THAT(Captions(sourceRoot), ElementsAre("Source Maser", "Source B", "-", "&New Source..."));

  menus->MenuDeleteSession(0);
  menus->MenuDeleteSession(1);
  FlushDeletes();
  EXPECT_THAT(Captions(actionRoot), IsEmpty());
  EXPECT_THAT(Captions(sourceRoot), ElementsAre("-", "&New Source..."));
  EXPECT_THAT(Captions(infoBoxRoot), IsEmpty());
  // With no source left, only the fixed entries remain and the dump shows a session count of 0.
  EXPECT_EQ(menus->Dump({}), "Menu.SessionsItems.Count=0\n");

  menus->MenuAddNewSession(Counter(2));
  EXPECT_EQ(Captions(sourceRoot).front(), "&Mode") << "a lone source stands in the root again";
  EXPECT_EQ(Entry(sourceRoot, {"Remove Source"}), nullptr);
}

TEST_F(SourceMenusTest, RemovingTheCounterBesideASensorEmptiesTheActionMenu) {
  menus->MenuAddNewSession(Counter(0));
  menus->MenuAddNewSession(Sensor(1, "Lab", 9, 13));
  menus->MenuDeleteSession(1);
  // Deleting the sensor leaves the counter alone in the roots, so its action entries stand
  // directly in the action menu.
  EXPECT_THAT(Captions(actionRoot),
              ElementsAre("Sync Enable", "Diff Reset", "Clear Buffer", "Version"));
  menus->MenuAddNewSession(Sensor(1, "Lab", 9, 13));
  menus->MenuDeleteSession(0);
  FlushDeletes();
  EXPECT_THAT(Captions(actionRoot), IsEmpty());
  EXPECT_THAT(Captions(sourceRoot), ElementsAre("Source Lab", "-", "&New Source..."));
  // The info box caption combines letter and name, "Source B: Lab", while the other roots show
  // only the name.
  EXPECT_THAT(Captions(infoBoxRoot), ElementsAre("Source B: Lab"));
}

TEST_F(SourceMenusTest, ACaptionUpdateRenamesTheSourceEverywhere) {
  menus->MenuAddNewSession(Counter(0));
  menus->MenuAddNewSession(Counter(1, "Maser"));
  // A caption update for index 1 renames the source in the action, source and info box menus at
  // once.
  menus->MenuUpdateSourceCaption(Counter(1, "Cesium"));
  EXPECT_THAT(Captions(actionRoot), ElementsAre("Source A", "Source Cesium"));
  EXPECT_THAT(Captions(sourceRoot),
              ElementsAre("Source A", "Source Cesium", "-", "&New Source..."));
  EXPECT_THAT(Captions(infoBoxRoot), ElementsAre("Source A", "Source B: Cesium"));
}

// ----- actions -----

TEST_F(SourceMenusTest, ChoosingAModeForBChecksOnlyBsEntry) {
  menus->MenuAddNewSession(Counter(0));
  menus->MenuAddNewSession(Counter(1));
  // Source A uses the template actions themselves, while B's copies are named with the suffix _1,
  // as the triggered list shows.
  Entry(sourceRoot, {"Source A", "&Mode", "Phase"})->trigger();
  QAction* bFrequency = Entry(sourceRoot, {"Source B", "&Mode", "Frequency"});
  ASSERT_NE(bFrequency, nullptr);
  bFrequency->trigger();

  // The tag written here is source index 1 times 256, plus 2.
  EXPECT_EQ(TSourceMenus::ActionTag(bFrequency), 1 * 256 + 2);
  EXPECT_TRUE(bFrequency->isChecked());
  EXPECT_FALSE(menus->Template("ModeFrequency")->isChecked());
  EXPECT_TRUE(menus->Template("ModePhase")->isChecked()) << "A's mode stays as it was";
  EXPECT_THAT(triggered, ElementsAre("ModePhase", "ModeFrequency_1"));

  // Mode choices are exclusive within one source only. B's Phase unchecks B's Frequency and leaves
  // the template Phase, which is A's, checked.
  Entry(sourceRoot, {"Source B", "&Mode", "Phase"})->trigger();
  EXPECT_FALSE(bFrequency->isChecked());
  EXPECT_TRUE(menus->Template("ModePhase")->isChecked());
}

TEST_F(SourceMenusTest, ASourceThatComesBackStartsFreshWithTheSameActions) {
  menus->MenuAddNewSession(Counter(0));
  menus->MenuAddNewSession(Counter(1));
  QAction* bFrequency = menus->GetSourceAction("ModeFrequency", 1);
  QAction* bSync = menus->GetSourceAction("ActionSyncEnable", 1);
  QAction* bPPI = menus->GetSourceAction("PPIactive", 1);
  bFrequency->trigger();
  bPPI->trigger();
  bSync->setEnabled(false);

  menus->MenuDeleteSession(1);
  FlushDeletes();
  // After the flush, the removed source's action belongs to no menu, yet it is still the same
  // object.
  EXPECT_THAT(bFrequency->associatedObjects(), IsEmpty()) << "detached from every menu";

  TSourceFacts again = Counter(1);
  again.LocalServerRunning = true;
  menus->MenuAddNewSession(again);
  // The returning source reuses the same actions, reset: unchecked, enabled again, and with
  // LocalServer checked from the new facts.
  EXPECT_EQ(menus->GetSourceAction("ModeFrequency", 1), bFrequency);
  EXPECT_FALSE(bFrequency->isChecked());
  EXPECT_FALSE(bPPI->isChecked());
  EXPECT_TRUE(bSync->isEnabled());
  EXPECT_TRUE(menus->GetSourceAction("LocalServer", 1)->isChecked());
  EXPECT_EQ(bFrequency->associatedObjects().size(), 1);
  Entry(sourceRoot, {"Source B", "&Mode", "Frequency"})->trigger();
  EXPECT_TRUE(bFrequency->isChecked());
}

TEST_F(SourceMenusTest, ActionsHeldElsewhereStayUsableAfterTrimmingAndRemoval) {
  menus->MenuAddNewSession(Counter(0));
  menus->MenuAddNewSession(Counter(1));
  // What an info box keeps of source B.
  QAction* bShowLogging = menus->GetSourceAction("InfoShowLogging", 1);
  QAction* bShowScrambler = menus->GetSourceAction("InfoShowScrambler", 1);
  TSourceFacts gtv = Counter(1);
  gtv.GTVOnly = true;
  menus->MenuUpdateGTVSession(gtv);
  FlushDeletes();
  // Trimming to GTV-only detaches the info box actions from the menus, but the pointers an info
  // box holds still trigger with their source suffix. They keep working after the source is
  // removed as well.
  EXPECT_THAT(bShowLogging->associatedObjects(), IsEmpty());
  bShowLogging->trigger();
  bShowScrambler->trigger();

  menus->MenuDeleteSession(1);
  FlushDeletes();
  bShowLogging->trigger();
  EXPECT_THAT(triggered,
              ElementsAre("InfoShowLogging_1", "InfoShowScrambler_1", "InfoShowLogging_1"));
}

TEST_F(SourceMenusTest, UnknownNamesAndSourcesChangeNothing) {
  EXPECT_EQ(menus->GetSourceAction("NoSuchAction", 1), nullptr);
  EXPECT_EQ(menus->Template("NoSuchAction"), nullptr);
  menus->MenuAddNewSession(Counter(0));
  const std::string before = SourceDump();
  // Index 3 was never added, so the delete and the GTV update must both leave the dump as it was.
  menus->MenuDeleteSession(3);
  menus->MenuUpdateGTVSession(Counter(3));
  EXPECT_EQ(SourceDump(), before);
}

// ----- devices and log configurations -----

TEST_F(SourceMenusTest, DeviceEntriesAreAppendedAndNeverRemoved) {
  // Device entries are only appended. A longer list adds the new one, and an empty list removes
  // nothing, so three entries remain.
  menus->MenuDevicesUpdate({0x12AB, 0xDEADBEEF});
  menus->MenuDevicesUpdate({0x12AB, 0xDEADBEEF, 0x1});
  menus->MenuDevicesUpdate({});
  EXPECT_EQ(menus->Dump({devicesRoot}),
            "Menü = &Devices (mnuDevices)\n"
            "Menü =   QV device 000012AB (cmdDevicesInfo_0)\n"
            "Menü =   QV device DEADBEEF (cmdDevicesInfo_1)\n"
            "Menü =   QV device 00000001 (cmdDevicesInfo_2)\n"
            "Menu.SessionsItems.Count=0\n");
  // Device positions share numbers with sources, but a new source leaves them alone.
  menus->MenuAddNewSession(Counter(0));
  menus->MenuAddNewSession(Counter(1));
  // The device tag is its list position, 1, even though source index 1 now exists too.
  QAction* second = Entry(devicesRoot, {"QV device DEADBEEF"});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(TSourceMenus::ActionTag(second), 1) << "the tag is the list position";
  second->trigger();
  EXPECT_THAT(triggered, ElementsAre("DevicesInfo_1"));
}

TEST_F(SourceMenusTest, LogEntriesShowTheirFileBelowTheProgramFolderOrItsBareName) {
  // A file below the program folder is shown relative to it, and any other file by its bare name.
  // Both dumps go into one golden file.
  menus->MenuLoggingSetDefinitions(
      {{0, LogMenuFileName("/home/zyn/", "/home/zyn/Logs/run.txt"), true}});
  std::string dump = menus->Dump({loggingRoot});
  menus->MenuLoggingSetDefinitions({{0, LogMenuFileName("/home/zyn/", "/data/run.txt"), false}});
  dump += menus->Dump({loggingRoot});
  ExpectGolden(dump, "log_entries.txt");
}

TEST_F(SourceMenusTest, LogEntriesSwitchChangeAndRemoveTheirConfiguration) {
  menus->MenuLoggingSetDefinitions({{0, "a.txt", true}, {1, "b.txt", false}});
  // Log entries are numbered from 1 in their captions, while the callbacks get the 0-based
  // configuration index. Opening b calls enable 1, checks the entry and offers Close Log File
  // instead.
  Entry(loggingRoot, {"&2 Log b.txt", "Open Log File"})->trigger();
  EXPECT_TRUE(Entry(loggingRoot, {"&2 Log b.txt"})->isChecked());
  ASSERT_NE(Entry(loggingRoot, {"&2 Log b.txt", "Close Log File"}), nullptr);
  Entry(loggingRoot, {"&1 Log a.txt", "Change Log Configuration..."})->trigger();

  removeAnswer = false;
  // With the remove answer false, the entry stays, but the remove callback is still recorded.
  Entry(loggingRoot, {"&1 Log a.txt", "Remove Log Configuration"})->trigger();
  EXPECT_NE(Entry(loggingRoot, {"&1 Log a.txt"}), nullptr) << "the user kept it";

  // The main window rebuilds the list while the entry's own action is still running.
  removeAnswer = true;
  onRemove = [this] { menus->MenuLoggingSetDefinitions({{0, "b.txt", true}}); };
  // onRemove replaces the list while a.txt's action is running. Its old menu must survive until
  // the flush, after which only the new b.txt entry is left.
  Entry(loggingRoot, {"&1 Log a.txt", "Remove Log Configuration"})->trigger();
  FlushDeletes();
  EXPECT_THAT(Captions(loggingRoot),
              ElementsAre("New Log Configuration...", "Show in Info Box", "-", "&1 Log b.txt"));
  EXPECT_THAT(logCalls, ElementsAre("enable 1", "change 0", "remove 0", "remove 0"));

  onRemove = nullptr;
  Entry(loggingRoot, {"&1 Log b.txt", "Remove Log Configuration"})->trigger();
  FlushDeletes();
  EXPECT_THAT(Captions(loggingRoot),
              ElementsAre("New Log Configuration...", "Show in Info Box", "-"));
}

TEST_F(SourceMenusTest, TheMenuLogGetsEveryChangedTree) {
  std::vector<std::string> lines;
  // The menu log gets each changed tree line by line. After adding a source, the lines joined
  // together equal SourceDump, with no device or logging tree.
  menus->SetMenuLog([&lines](const std::string& line) { lines.push_back(line); });
  menus->MenuAddNewSession(Counter(0));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Menü = &Action (mnuAction)");
  EXPECT_EQ(lines.back(), "Menu.SessionsItems.Count=0");
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  EXPECT_EQ(joined, SourceDump()) << "the same trees as the dump";
}

}  // namespace
}  // namespace zyn
