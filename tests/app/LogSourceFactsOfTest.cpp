/*
 * Checks LogSourceFactsOf and LogSourceFactsOfSession, which gather the figures a log setup needs
 * from each session: index and letter, names, serial number, channel counts, enabled measurement
 * types and linked GTV data. The fixture wires fake device, host and logger objects into a
 * TSessionEnv, builds counter sessions through TQVSessionItem::Create and places them in a
 * TSessionList. The tests then read the facts back.
 */
#include "app/LogSourceFactsOf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/App_Sessions.h"
#include "app/ZYN_Sessions.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "support/CapturingLogger.h"
#include "support/FakeMulti.h"
#include "support/FakeSession.h"
#include "support/RecordingSessionHost.h"

namespace zyn {
namespace {

class LogSourceFactsOfTest : public ::testing::Test {
 protected:
  // RecordingSessionHost fills three roles of the environment at once, so each of those callbacks
  // lands in the same recorder.
  LogSourceFactsOfTest() {
    Env.Multi = Multi;
    Env.Host = &Host;
    Env.Sync = &Host;
    Env.Sampler = &Host;
  }

  // Creates a counter at the given index with USB open parameters and an optional friendly name,
  // and stores it in Sessions at that index.
  std::shared_ptr<TQVSessionItem> Counter(int index, const std::string& friendly = {}) {
    auto session = TQVSessionItem::Create(Env, Logger.Id(), index);
    session->SetOpenParams("/dev/ttyACM0", ctUSB, TSessionItem::kDefaultColor, friendly);
    Sessions.Put(index, session);
    return session;
  }

  // Gives channels 1..count a factor table whose first factor is 1.0. The tests count these as
  // virtual channels, so a count of 3 gives VirtualChannels 3.
  static void SetVirtualChannels(TDataManagement& store, int count) {
    for (int k = 1; k <= count; ++k) {
      TChannelFactors factors{};
      factors[0] = 1.0;
      store.SetVirtualFactors(k, factors);
    }
  }

  std::shared_ptr<test::FakeMulti> Multi = std::make_shared<test::FakeMulti>();
  test::RecordingSessionHost Host;
  test::CapturingLogger Logger;
  TSessionEnv Env;
  // The list's factory always returns null; every session here is placed with Put or AddCopy
  // instead.
  TSessionList Sessions{[](int, int, int) { return std::shared_ptr<TSessionItem>(); }};
};

TEST_F(LogSourceFactsOfTest, ACombinedCounterOffersItsChannelsModeAndLinkedGTVCopy) {
  auto counter = Counter(1, "Lab maser");
  counter->QDM_DM()->SetChannelCount(4);
  counter->GTV_DM()->SetChannelCount(2);
  SetVirtualChannels(*counter->QDM_DM(), 3);
  SetVirtualChannels(*counter->GTV_DM(), 1);
  counter->SetVirtualDescription("Residuals");
  // The line carries two words after its caption, which become the two FDI cards counted below.
  ASSERT_TRUE(counter->QDM_DM()->AddFDI("7100 ;00000001;00000002"));
  counter->SetMode(0);
  Multi->serialNumber = 0x12AB;
  // The serial number is read from the fake device by GetSerialNumber, so it must run after
  // serialNumber is set.
  counter->GetSerialNumber();
  auto copy = counter->CopyGTVPart();
  // The GTV copy is added to the list but yields no entry of its own. The original's facts instead
  // report it as a linked copy at the same index.
  Sessions.AddCopy(copy);

  const auto list = LogSourceFactsOf(Sessions);
  ASSERT_EQ(list.size(), 1u) << "the copy is no source of its own";
  const TLogSourceFacts& facts = list[0];
  EXPECT_EQ(facts.Index, 1);
  // The letter follows the index, with index 0 as 'A', so index 1 gives 'B'.
  EXPECT_EQ(facts.Letter, 'B');
  EXPECT_EQ(facts.FriendlyName, "Lab maser");
  EXPECT_FALSE(facts.Sensor);
  EXPECT_EQ(facts.SerialNumber, 0x12ABu);
  EXPECT_EQ(facts.QDMChannels, 4);
  EXPECT_EQ(facts.GTVChannels, 2);
  EXPECT_EQ(facts.VirtualChannels, 3);
  EXPECT_EQ(facts.VirtualGTVChannels, 1);
  EXPECT_EQ(facts.VirtualDescription, "Residuals");
  EXPECT_EQ(facts.FDICards, 2);
  EXPECT_TRUE(facts.HasQDM);
  EXPECT_TRUE(facts.HasGTV);
  EXPECT_FALSE(facts.GTVOnly);
  EXPECT_EQ(facts.LinkedGTVIndex, 1);
  EXPECT_TRUE(facts.LinkedGTVIsCopy);
}

struct TModeCase {
  int Mode;
  bool Phase;
  bool Frequency;
  bool PhaseDiff;
  bool RawData;
};

class LogSourceFactsModeTest : public LogSourceFactsOfTest,
                               public ::testing::WithParamInterface<TModeCase> {};

TEST_P(LogSourceFactsModeTest, TheTypesFollowWhatTheModeDelivers) {
  const TModeCase& c = GetParam();
  auto counter = Counter(0);
  counter->SetMode(static_cast<std::uint8_t>(c.Mode));
  const TLogSourceFacts facts = LogSourceFactsOfSession(*counter);
  EXPECT_EQ(facts.PhaseEnabled, c.Phase);
  EXPECT_EQ(facts.FrequencyEnabled, c.Frequency);
  EXPECT_EQ(facts.PhaseDiffEnabled, c.PhaseDiff);
  EXPECT_EQ(facts.RawDataEnabled, c.RawData);
}

// Each mode enables a fixed set of types. For example, mode 2 gives frequency only and mode 4
// gives phase difference only, while only modes 6 and 7 add raw data. An unknown mode enables none
// of them.
INSTANTIATE_TEST_SUITE_P(
    Modes, LogSourceFactsModeTest,
    ::testing::Values(TModeCase{0, true, true, true, false},
                      TModeCase{2, false, true, false, false},
                      TModeCase{4, false, false, true, false}, TModeCase{6, true, true, true, true},
                      TModeCase{7, true, true, true, true},
                      TModeCase{TQVSessionItem::kUnknownMode, false, false, false, false}));

// Without a device read, the serial number keeps its unknown marker and no part is reported.
TEST_F(LogSourceFactsOfTest, AnUnconnectedCounterHasNoSerialNumberNorChannels) {
  auto counter = Counter(0);
  const TLogSourceFacts facts = LogSourceFactsOfSession(*counter);
  EXPECT_EQ(facts.SerialNumber, TLogSourceFacts::kUnknownSerialNumber);
  EXPECT_EQ(facts.QDMChannels, 0);
  EXPECT_FALSE(facts.HasQDM);
  EXPECT_FALSE(facts.HasGTV);
  EXPECT_EQ(facts.LinkedGTVIndex, -1);
}

TEST_F(LogSourceFactsOfTest, TheFeatureReportDecidesTheParts) {
  auto gtvOnly = Counter(0);
  gtvOnly->QDM_DM()->SetChannelCount(4);
  // A 0x7019 report of "0002" marks the counter as GTV-only. It then reports no counter part even
  // though four channels were set.
  gtvOnly->ThreadEvent_Report(0x7019, "7019; 0002");
  const TLogSourceFacts gtv = LogSourceFactsOfSession(*gtvOnly);
  EXPECT_TRUE(gtv.GTVOnly);
  EXPECT_FALSE(gtv.HasQDM);
  EXPECT_TRUE(gtv.HasGTV);
  // A GTV-only counter links to its own index for interval logging, and that link is not a copy.
  EXPECT_EQ(gtv.LinkedGTVIndex, 0) << "a GTV-only counter logs its intervals itself";
  EXPECT_FALSE(gtv.LinkedGTVIsCopy);

  auto counterOnly = Counter(1);
  counterOnly->GTV_DM()->SetChannelCount(2);
  // "0001" marks a counter-only device, so the two GTV channels set before do not make HasGTV
  // true.
  counterOnly->ThreadEvent_Report(0x7019, "7019; 0001");
  const TLogSourceFacts qdm = LogSourceFactsOfSession(*counterOnly);
  EXPECT_FALSE(qdm.GTVOnly);
  EXPECT_TRUE(qdm.HasQDM);
  EXPECT_FALSE(qdm.HasGTV);
}

TEST_F(LogSourceFactsOfTest, SensorsAndEmptySlotsInTheList) {
  auto counter = Counter(0);
  auto sensor = test::FakeSession::Create(2, "snmp", true, stSensorSNMP);
  sensor->DataManagement()->SetChannelCount(3);
  Sessions.Put(2, sensor);

  const auto list = LogSourceFactsOf(Sessions);
  // Slot 1 is empty and is skipped, so the list has two entries for indices 0 and 2.
  ASSERT_EQ(list.size(), 2u) << "slot 1 is empty";
  EXPECT_FALSE(list[0].Sensor);
  EXPECT_EQ(list[1].Index, 2);
  EXPECT_EQ(list[1].Letter, 'C');
  EXPECT_TRUE(list[1].Sensor);
  EXPECT_EQ(list[1].SensorChannels, 3);
  EXPECT_FALSE(list[1].HasQDM);
}

}  // namespace
}  // namespace zyn
