/*
 * Reads, from live session objects, what the log configuration dialog offers into plain
 * TLogSourceFacts values. A TQVSessionItem gives channel counts per kind, FDI cards, mode flags,
 * its linked GTV session and its serial number. A session of any other class whose type is not
 * stCounter counts as a sensor and gives only its store's channel count. A counter-typed session
 * of another class gives only its index, letter and name.
 */
#include "app/LogSourceFactsOf.h"

#include "app/App_Sessions.h"
#include "app/ZYN_Sessions.h"

namespace zyn {

namespace {

void FillCounterFacts(const TQVSessionItem& counter, TLogSourceFacts& facts) {
  facts.QDMChannels = counter.ChannelCount(TSamplerChannelKind::Real);
  facts.GTVChannels = counter.ChannelCount(TSamplerChannelKind::GTV);
  facts.VirtualChannels = counter.ChannelCount(TSamplerChannelKind::Virtual);
  facts.VirtualGTVChannels = counter.ChannelCount(TSamplerChannelKind::VirtualGTV);
  facts.FDICards = counter.FDICount();
  facts.VirtualDescription = counter.VirtualDescription();
  facts.VirtualGTVDescription = counter.VirtualGTVDescription();
  facts.GTVOnly = counter.GTVonly();
  // The only-flags come from the device's feature report and win over the channel counts.
  if (counter.GTVonly()) {
    facts.HasQDM = false;
    facts.HasGTV = true;
  } else if (counter.QDMonly()) {
    facts.HasQDM = true;
    facts.HasGTV = false;
  } else {
    facts.HasQDM = facts.QDMChannels > 0;
    facts.HasGTV = facts.GTVChannels > 0;
  }
  facts.PhaseEnabled = counter.IsModePhaseEnabled();
  facts.FrequencyEnabled = counter.IsModeFrequencyEnabled();
  facts.PhaseDiffEnabled = counter.IsModePhaseDiffEnabled();
  facts.RawDataEnabled = counter.IsModeRawDataEnabled();
  // A GTV-only counter logs its intervals itself; a combined one through its linked copy.
  if (const auto linked = counter.LinkedSession()) {
    facts.LinkedGTVIndex = linked->Index();
    facts.LinkedGTVIsCopy = linked->IsCopy();
  } else if (counter.GTVonly()) {
    facts.LinkedGTVIndex = counter.Index();
    facts.LinkedGTVIsCopy = counter.IsCopy();
  }
  // The serial number keeps its default unless SerialNumberOk holds.
  if (counter.SerialNumberOk()) facts.SerialNumber = counter.SerialNumber();
}

void FillSensorFacts(const TSessionItem& sensor, TLogSourceFacts& facts) {
  facts.Sensor = true;
  facts.HasQDM = false;
  // A sensor without a store leaves SensorChannels at its default.
  if (const auto store = sensor.DataManagement()) facts.SensorChannels = store->ChannelCount();
}

}  // namespace

TLogSourceFacts LogSourceFactsOfSession(const TSessionItem& session) {
  TLogSourceFacts facts;
  facts.Index = session.Index();
  facts.Letter = session.Letter();
  facts.FriendlyName = session.FriendlyName();
  if (const auto* counter = dynamic_cast<const TQVSessionItem*>(&session)) {
    FillCounterFacts(*counter, facts);
  } else if (session.SessionType() != stCounter) {
    FillSensorFacts(session, facts);
  }
  return facts;
}

std::vector<TLogSourceFacts> LogSourceFactsOf(const TSessionList& sessions) {
  std::vector<TLogSourceFacts> list;
  for (const auto& session : sessions.Snapshot()) {
    // Null slots and copies are skipped, and the order follows Snapshot.
    if (session && !session->IsCopy()) list.push_back(LogSourceFactsOfSession(*session));
  }
  return list;
}

}  // namespace zyn
