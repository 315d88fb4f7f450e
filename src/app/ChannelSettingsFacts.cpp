/*
 * Builds the facts each channel-settings dialog opens with, reading them from a session, its QDM
 * and GTV data stores and the program settings. Each public *FactsOf function fills one facts
 * struct through the session's getters. The helpers in the anonymous namespace turn 1-based
 * channel numbers into array slots and count the channels of a store that may not exist. For
 * calibration, NomFreqFactsOf reads from the session CalibrationSessionOf picks, so a counter with
 * both parts is read through its linked GTV copy.
 */
#include "app/ChannelSettingsFacts.h"

#include <cstddef>

#include "app/ZYN_Sessions.h"
#include "base/ZYNSettings.h"

namespace zyn {

namespace {

// Channels are numbered from 1, so channel 1 goes to slot 0; a channel of 0 or less would wrap to
// a huge index, so callers pass only 1 and up.
std::size_t ChannelSettingsSlot(int channel) {
  return static_cast<std::size_t>(channel - 1);
}

// The number of the last virtual channel with a factor, as the dialog counts its rows.
int ChannelSettingsLastDefinedVirtual(const std::array<TChannelFactors, kMaxChannels>& factors) {
  // Scans from the top, so the first non-default factors found give the row count: factors on
  // channels 2 and 5 only give 5, because empty rows below the last defined one still count.
  // All-default factors give 0.
  for (int k = kMaxChannels; k >= 1; --k) {
    if (factors[ChannelSettingsSlot(k)] != TChannelFactors{}) return k;
  }
  return 0;
}

// A missing store counts as zero channels, so a session without a QDM or GTV part yields 0 instead
// of a null dereference.
int ChannelSettingsStoreCount(const std::shared_ptr<TDataManagement>& store) {
  return store ? store->ChannelCount() : 0;
}

// Values are the session's own nominal frequencies, StoreValues what the QDM store calculated (0
// without a QDM store); ChannelCount comes from DataManagement, not from the QDM store.
void FillNominalFrequencyFacts(const TQVSessionItem& session, TNomFreqFacts& facts) {
  const auto qdm = session.QDM_DM();
  facts.ChannelCount = ChannelSettingsStoreCount(session.DataManagement());
  for (int k = 1; k <= kNomFreqChannelCount; ++k) {
    facts.Values[ChannelSettingsSlot(k)] = session.GetNomFreq(k);
    facts.StoreValues[ChannelSettingsSlot(k)] = qdm ? qdm->GetNomFrequCalculated(k) : 0.0;
    facts.WBREnabled[ChannelSettingsSlot(k)] = session.GetWBRSetting(k).enabled;
  }
}

// The session is dereferenced unchecked; NomFreqFactsOf only calls this with a non-null target.
// Without a GTV store, only the device-calibration flag and the range check are set, and counts
// and values keep their defaults.
void FillCalibrationFacts(const std::shared_ptr<TQVSessionItem>& session, TNomFreqFacts& facts) {
  const auto gtv = session->GTV_DM();
  facts.UseDeviceCalibration = session->UseDeviceCalibration();
  if (gtv) {
    facts.ChannelCount = gtv->ChannelCount();
    facts.Values = gtv->GetDeviceCalibration();
    for (int k = 1; k <= kNomFreqChannelCount; ++k) {
      facts.StoreValues[ChannelSettingsSlot(k)] = gtv->GetCalibrateCalculated(k);
    }
    facts.Channel1Disabled = gtv->CalibChannel1Disabled();
    facts.StoreHasDeviceCalibration = gtv->DeviceCalibrationSet();
  }
  facts.CheckCalibrationRange = [session](double& value) {
    return session->CheckCalibrationRange(value);
  };
}

}  // namespace

std::shared_ptr<TQVSessionItem> CalibrationSessionOf(
    const std::shared_ptr<TQVSessionItem>& session) {
  // A null session, a copy or a GTV-only session already holds the GTV part and is returned as is;
  // otherwise the linked copy is taken, falling back to the session when it has no link.
  if (!session || session->IsCopy() || session->GTVonly()) return session;
  const auto linked = session->LinkedSession();
  return linked ? linked : session;
}

TVirtualChannelsFacts VirtualChannelsFactsOf(const TSessionItem& session, bool isGTV,
                                             const TZYNSettings& settings) {
  TVirtualChannelsFacts facts;
  facts.SessionIndex = session.Index();
  facts.Letter = session.Letter();
  facts.IsGTV = isGTV;
  facts.DecimalSeparator = settings.FormatSettingsWin().DecimalSeparator;
  // The QDM set comes from the session's own tables. The GTV set needs a TQVSessionItem; any other
  // session asked for GTV gets facts with only index, letter, separator and a Count of 0.
  if (!isGTV) {
    facts.RealChannelCount = ChannelSettingsStoreCount(session.DataManagement());
    facts.Table = session.VirtualChannelData();
    facts.Description = session.VirtualDescription();
    for (int k = 1; k <= kMaxChannels; ++k) {
      facts.Factors[ChannelSettingsSlot(k)] = session.VirtualFactors(k);
    }
  } else if (const auto* counter = dynamic_cast<const TQVSessionItem*>(&session)) {
    const auto gtv = counter->GTV_DM();
    facts.RealChannelCount = ChannelSettingsStoreCount(gtv);
    facts.Table = counter->VirtualGTVChannelData();
    facts.Description = counter->VirtualGTVDescription();
    // The loop stops at once without a GTV store, leaving all factors default so Count ends at 0.
    for (int k = 1; k <= kMaxChannels && gtv; ++k) {
      facts.Factors[ChannelSettingsSlot(k)] = gtv->GetVirtualFactors(k);
    }
  }
  facts.Count = ChannelSettingsLastDefinedVirtual(facts.Factors);
  return facts;
}

TNomFreqFacts NomFreqFactsOf(const std::shared_ptr<TQVSessionItem>& session,
                             TNomFreqUseCase useCase, const TZYNSettings& settings, bool expert) {
  TNomFreqFacts facts;
  facts.UseCase = useCase;
  facts.Expert = expert;
  facts.GlobalNomFrequ = settings.GlobalNomFrequ();
  facts.Format = settings.FormatSettingsWin();
  // A null session yields facts holding only the use case, expert flag, global frequency and
  // format.
  if (!session) return facts;
  // Letter, name and firmware come from the target, so for calibration they describe the linked
  // copy rather than the session the menu chose.
  const auto target =
      useCase == TNomFreqUseCase::Calibration ? CalibrationSessionOf(session) : session;
  facts.Letter = target->Letter();
  facts.FriendlyName = target->FriendlyName();
  facts.Firmware = target->GetFirmwareVersion();
  if (useCase == TNomFreqUseCase::Calibration) {
    FillCalibrationFacts(target, facts);
  } else {
    FillNominalFrequencyFacts(*target, facts);
  }
  return facts;
}

TWbrFacts WbrFactsOf(const TQVSessionItem& session, const TZYNSettings& settings) {
  TWbrFacts facts;
  facts.Letter = session.Letter();
  facts.FriendlyName = session.FriendlyName();
  facts.ChannelCount = ChannelSettingsStoreCount(session.QDM_DM());
  facts.Format = settings.FormatSettingsWin();
  for (int k = 1; k <= TWBRSettings::kChannelCount; ++k) {
    facts.Settings.SetWBRChannel(k, session.GetWBRSetting(k));
  }
  // Update runs once, after all channels have been set.
  facts.Settings.Update();
  return facts;
}

TChannelColorNameFacts ChannelColorNameFactsOf(const TSessionItem& session) {
  TChannelColorNameFacts facts;
  facts.Letter = session.Letter();
  facts.DeviceOpen = session.DeviceOpened();
  facts.Channels = session.ChannelData();
  facts.DataChannelCount = ChannelSettingsStoreCount(session.DataManagement());
  const auto* counter = dynamic_cast<const TQVSessionItem*>(&session);
  // A session that is not a TQVSessionItem but reports stCounter is classed Other, everything else
  // Sensor; the QDM and GTV counts and the GTV table stay at their defaults.
  if (!counter) {
    facts.Kind = session.SessionType() == stCounter ? TChannelColorNameSessionKind::Other
                                                    : TChannelColorNameSessionKind::Sensor;
    return facts;
  }
  facts.Kind = TChannelColorNameSessionKind::Counter;
  facts.QdmChannelCount = ChannelSettingsStoreCount(counter->QDM_DM());
  facts.GtvChannelCount = ChannelSettingsStoreCount(counter->GTV_DM());
  // The only-flags come with the device's features; before that the channel counts tell.
  facts.HasQdmPart = !counter->GTVonly() && (counter->QDMonly() || facts.QdmChannelCount > 0);
  facts.HasGtvPart = !counter->QDMonly() && (counter->GTVonly() || facts.GtvChannelCount > 0);
  facts.GtvChannels = counter->GTVChannelData();
  return facts;
}

TDigitalInputNameFacts DigitalInputNameFactsOf(const TQVSessionItem& session) {
  TDigitalInputNameFacts facts;
  // Names are indexed by board slot (board 1 in slot 0), then by bit from 0.
  for (int board = 1; board <= kDigitalInputBoardCount; ++board) {
    for (int bit = 0; bit < kDigitalInputsPerBoard; ++bit) {
      facts.Names[ChannelSettingsSlot(board)][static_cast<std::size_t>(bit)] =
          session.FDIName(board, bit);
    }
  }
  return facts;
}

}  // namespace zyn
