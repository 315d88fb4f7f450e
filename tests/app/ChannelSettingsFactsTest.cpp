/*
 * Checks the functions that turn one session's state into the facts each channel settings dialog
 * starts from. The fixture creates a single TQVSessionItem over a fake multi, with one recording
 * host serving as host, sync and sampler, and a capturing logger. Each test changes the session
 * through its setters or its QDM and GTV stores, then compares the built facts field by field. The
 * tests rely on session index 1 showing as letter 'B' and on one-based channel, board and set
 * numbers landing at zero-based array positions.
 */
#include "app/ChannelSettingsFacts.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/ZYN_Sessions.h"
#include "base/ZYNSettings.h"
#include "support/CapturingLogger.h"
#include "support/FakeMulti.h"
#include "support/RecordingSessionHost.h"

namespace zyn {
namespace {

class ChannelSettingsFactsTest : public ::testing::Test {
 protected:
  ChannelSettingsFactsTest() {
    env.Multi = multi;
    env.Host = &host;
    env.Sync = &host;
    env.Sampler = &host;
    // The index given here is what the tests later see as SessionIndex 1 and letter 'B', as in the
    // names "VQDM_B1" and "GTV_B1".
    session = TQVSessionItem::Create(env, logger.Id(), 1);
    session->SetOpenParams("HOST:/qdm", ctNetwork, 0x00FF00, "Lab");
  }

  // Value-initialising the array zeroes every entry after the first two, so comparing whole factor
  // arrays in the tests is exact.
  static TChannelFactors Factors(double first, double second) {
    TChannelFactors factors{};
    factors[0] = first;
    factors[1] = second;
    return factors;
  }

  std::shared_ptr<test::FakeMulti> multi = std::make_shared<test::FakeMulti>();
  test::RecordingSessionHost host;
  test::CapturingLogger logger;
  TSessionEnv env;
  TZYNSettings settings{TZYNSettingsOptions{}};
  std::shared_ptr<TQVSessionItem> session;
};

// The QDM set has definitions 1 and 3 and none at 2, yet its Count is 3. The GTV set, with only
// definition 1, counts 1, so the two sets are counted independently.
TEST_F(ChannelSettingsFactsTest, VirtualFactsCountUpToTheLastDefinitionOfTheChosenSet) {
  settings.SetDecSepWin(',');
  session->QDM_DM()->SetChannelCount(8);
  session->GTV_DM()->SetChannelCount(3);
  session->SetVirtualFactors(1, Factors(1.0, -1.0));
  session->SetVirtualFactors(3, Factors(0.5, 0.5));
  session->SetVirtualDescription("Pairs");
  session->GTV_DM()->SetVirtualFactors(1, Factors(0.0, 1.0));
  session->SetVirtualGTVDescription("Intervals");

  // The flag picks the set: false reads the QDM store's count, factors and description, and true
  // reads the GTV ones.
  const TVirtualChannelsFacts qdm = VirtualChannelsFactsOf(*session, false, settings);
  EXPECT_EQ(qdm.SessionIndex, 1);
  EXPECT_EQ(qdm.Letter, 'B');
  EXPECT_FALSE(qdm.IsGTV);
  EXPECT_EQ(qdm.RealChannelCount, 8);
  EXPECT_EQ(qdm.DecimalSeparator, ',');
  EXPECT_EQ(qdm.Count, 3) << "a gap before the last definition still counts";
  // Factors is zero-based, so definition 3 sits at index 2.
  EXPECT_EQ(qdm.Factors[2], Factors(0.5, 0.5));
  EXPECT_EQ(qdm.Description, "Pairs");
  EXPECT_EQ(qdm.Table.Name(1), "VQDM_B1");

  const TVirtualChannelsFacts gtv = VirtualChannelsFactsOf(*session, true, settings);
  EXPECT_TRUE(gtv.IsGTV);
  EXPECT_EQ(gtv.RealChannelCount, 3);
  EXPECT_EQ(gtv.Count, 1);
  EXPECT_EQ(gtv.Factors[0], Factors(0.0, 1.0));
  EXPECT_EQ(gtv.Description, "Intervals");
  EXPECT_EQ(gtv.Table.Name(1), "VGTV_B1");
}

// Session channel 2's frequency shows at Values[1] and WBR channel 4 at WBREnabled[3], while unset
// entries read 0.0 and false. The last argument of NomFreqFactsOf appears as Expert.
TEST_F(ChannelSettingsFactsTest, NominalFrequencyFactsComeFromTheSessionAndTheProgram) {
  settings.SetGlobalNomFrequ(true);
  session->SetNomFreq(2, 10e6);
  TWBRSettings wbr;
  wbr.SetWBRChannel(4, TWBRSetting{10e6, 9.9e6, 1.0L, true});
  wbr.Update();
  ASSERT_TRUE(session->SetWBRSettings(wbr));

  const TNomFreqFacts facts =
      NomFreqFactsOf(session, TNomFreqUseCase::NominalFrequencies, settings, true);

  EXPECT_EQ(facts.UseCase, TNomFreqUseCase::NominalFrequencies);
  EXPECT_EQ(facts.Letter, 'B');
  EXPECT_EQ(facts.FriendlyName, "Lab");
  // No channel count has been set on either store here, so the facts carry 0 rather than a default
  // row count.
  EXPECT_EQ(facts.ChannelCount, 0) << "unknown until the device tells: the dialog shows 24";
  EXPECT_EQ(facts.Values[1], 10e6);
  EXPECT_EQ(facts.Values[0], 0.0);
  EXPECT_TRUE(facts.WBREnabled[3]);
  EXPECT_FALSE(facts.WBREnabled[1]);
  EXPECT_EQ(facts.Firmware, multi->firmwareVersion);
  EXPECT_TRUE(facts.Expert);
  EXPECT_TRUE(facts.GlobalNomFrequ);
  EXPECT_FALSE(facts.CheckCalibrationRange) << "no range check outside the calibration";
}

// CalibrationSessionOf maps the session to the copy made by CopyGTVPart, and maps the copy to
// itself. The calibration facts take the GTV store's channel count and a range check that rewrites
// the value it accepts.
TEST_F(ChannelSettingsFactsTest, CalibrationFactsComeFromTheLinkedCopy) {
  multi->calibFactor = 1;
  auto copy = session->CopyGTVPart();
  ASSERT_EQ(CalibrationSessionOf(session), copy);
  EXPECT_EQ(CalibrationSessionOf(copy), copy);
  session->GTV_DM()->SetChannelCount(4);
  session->SetUseDeviceCalibration(true);

  TNomFreqFacts facts = NomFreqFactsOf(session, TNomFreqUseCase::Calibration, settings, false);
  // Dropping the test's own pointer to the copy shows that the range check does not depend on the
  // caller holding the session.
  copy.reset();

  EXPECT_EQ(facts.ChannelCount, 4);
  EXPECT_TRUE(facts.UseDeviceCalibration);
  EXPECT_FALSE(facts.StoreHasDeviceCalibration);
  ASSERT_TRUE(facts.CheckCalibrationRange);
  // With these settings 7e8 passes and comes back as -3e8, while 1e9 is refused.
  double value = 7e8;
  EXPECT_TRUE(facts.CheckCalibrationRange(value)) << "the check keeps its session alive";
  EXPECT_EQ(value, -3e8);
  value = 1e9;
  EXPECT_FALSE(facts.CheckCalibrationRange(value));
}

// Passing the facts' WBR settings straight back must count as no change, so WbrFactsOf hands over
// settings equal to the session's own.
TEST_F(ChannelSettingsFactsTest, WbrFactsMatchTheSessionsSettings) {
  session->QDM_DM()->SetChannelCount(6);
  TWBRSettings wbr;
  wbr.SetWBRChannel(1, TWBRSetting{5e6, 4e6, 1.0L, true});
  wbr.Update();
  ASSERT_TRUE(session->SetWBRSettings(wbr));

  const TWbrFacts facts = WbrFactsOf(*session, settings);

  EXPECT_EQ(facts.Letter, 'B');
  EXPECT_EQ(facts.ChannelCount, 6);
  EXPECT_EQ(facts.Settings.WBRChannels(1).NomFreq, 5e6);
  EXPECT_FALSE(session->GetWBRSettingsChanged(facts.Settings))
      << "an untouched dialog hands back what the session has";
}

// Before any channel count is known, neither part is reported and the default names are already in
// place. After the counts are set, both parts show, and a GTV name changed through a fetched,
// edited and written-back copy of the channel data appears in the facts.
TEST_F(ChannelSettingsFactsTest, ChannelColorNameFactsShowTheCountersParts) {
  TChannelColorNameFacts facts = ChannelColorNameFactsOf(*session);
  EXPECT_EQ(facts.Kind, TChannelColorNameSessionKind::Counter);
  EXPECT_FALSE(facts.DeviceOpen);
  EXPECT_FALSE(facts.HasQdmPart);
  EXPECT_FALSE(facts.HasGtvPart);
  EXPECT_EQ(facts.Channels.Name(1), "QDM_B1");
  EXPECT_EQ(facts.GtvChannels.Name(1), "GTV_B1");

  session->QDM_DM()->SetChannelCount(4);
  session->GTV_DM()->SetChannelCount(2);
  TQV_ChannelData gtv = session->GTVChannelData();
  gtv.SetName(2, "Stop");
  session->SetGTVChannelData(gtv);
  facts = ChannelColorNameFactsOf(*session);
  EXPECT_TRUE(facts.HasQdmPart);
  EXPECT_TRUE(facts.HasGtvPart);
  EXPECT_EQ(facts.QdmChannelCount, 4);
  EXPECT_EQ(facts.GtvChannelCount, 2);
  EXPECT_EQ(facts.GtvChannels.Name(2), "Stop");
}

// Board 2, bit 5 lands at Names[1][5], so boards 1 to 4 occupy indices 0 to 3 with bits 0 to 31. A
// name set for board 5 has no slot and leaves the defaults of the shown boards untouched.
TEST_F(ChannelSettingsFactsTest, DigitalInputFactsHoldBoardsOneToFour) {
  session->SetFDIName(2, 5, "Door");
  session->SetFDIName(5, 0, "Beyond");
  const TDigitalInputNameFacts facts = DigitalInputNameFactsOf(*session);
  EXPECT_EQ(facts.Names[1][5], "Door");
  EXPECT_EQ(facts.Names[0][0], "FDI1_Bit0");
  EXPECT_EQ(facts.Names[3][31], "FDI4_Bit31");
}

}  // namespace
}  // namespace zyn
