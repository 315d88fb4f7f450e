/*
 * Reads the live session list into the plain fact records that the device info, debug selection,
 * digital inputs window and send command dialogs are built from. Each public function walks the
 * same filtered list of sessions: no empty slots and no copies, in snapshot order. Each fills one
 * record per session from the common session getters. A dynamic cast to the counter session type
 * decides which counter-only fields are read; other sessions keep those fields at their defaults.
 */
#include "app/DialogFactsOf.h"

#include <memory>

#include "app/App_Sessions.h"
#include "app/ZYN_Sessions.h"

namespace zyn {

namespace {

// The sessions of their own, in slot order.
std::vector<std::shared_ptr<TSessionItem>> DialogFactsSessionsOf(const TSessionList& sessions) {
  std::vector<std::shared_ptr<TSessionItem>> own;
  // Null entries are empty slots and are skipped, and so are sessions that report IsCopy. The
  // order of the snapshot is kept.
  for (auto& session : sessions.Snapshot()) {
    if (session && !session->IsCopy()) own.push_back(std::move(session));
  }
  return own;
}

const TQVSessionItem* DialogFactsCounterOf(const TSessionItem& session) {
  // This is null for any session that is not a counter session, and the callers use that null both
  // as the Counter flag and as the guard for counter-only getters.
  return dynamic_cast<const TQVSessionItem*>(&session);
}

TDebugSessionFacts DebugSessionFactsOf(const TSessionItem& session) {
  TDebugSessionFacts facts;
  facts.SessionIndex = session.Index();
  facts.Letter = session.Letter();
  facts.FriendlyName = session.FriendlyName();
  facts.Color = session.Color();
  facts.Switches.DebugLog = session.DebugLog();
  facts.Switches.HexReports = session.DebugReport();
  facts.Switches.LowLevel = session.DebugLowLevel();
  // The stream, binary and report test switches exist only for counter sessions; elsewhere they
  // stay at their defaults.
  const TQVSessionItem* counter = DialogFactsCounterOf(session);
  facts.Counter = counter != nullptr;
  if (counter != nullptr) {
    facts.Switches.Stream = counter->DebugStream();
    facts.Switches.TestBin = counter->SaveBinaryData();
    facts.Switches.TestReport = counter->SaveReportData();
  }
  return facts;
}

}  // namespace

std::vector<TDevicesInfoSessionFacts> DevicesInfoSessionFactsOf(const TSessionList& sessions) {
  std::vector<TDevicesInfoSessionFacts> list;
  for (const auto& session : DialogFactsSessionsOf(sessions)) {
    TDevicesInfoSessionFacts facts;
    facts.SessionIndex = session->Index();
    facts.Letter = session->Letter();
    facts.FriendlyName = session->FriendlyName();
    facts.OpenString = session->OpenString();
    // USB is read for every session, but the devices info model uses it only for the row it chose.
    facts.Usb = session->ConnectionType() == ctUSB;
    if (const TQVSessionItem* counter = DialogFactsCounterOf(*session)) {
      facts.Counter = true;
      // Only a number the device confirmed ties the session to a device.
      if (counter->SerialNumberOk()) facts.SerialNumber = counter->SerialNumber();
    }
    list.push_back(std::move(facts));
  }
  return list;
}

TDebugSelectionFacts DebugSelectionFactsOf(const TSessionList& sessions,
                                           const std::string& debugRootFolder, bool appDebugLog) {
  TDebugSelectionFacts facts;
  facts.DebugRootFolder = debugRootFolder;
  facts.AppDebugLog = appDebugLog;
  for (const auto& session : DialogFactsSessionsOf(sessions)) {
    // There is one entry for each session of its own, in the same order as the other lists.
    facts.Sessions.push_back(DebugSessionFactsOf(*session));
  }
  return facts;
}

std::vector<TFDIViewSessionFacts> FDIViewSessionFactsOf(const TSessionList& sessions) {
  std::vector<TFDIViewSessionFacts> list;
  for (const auto& session : DialogFactsSessionsOf(sessions)) {
    TFDIViewSessionFacts facts;
    facts.SessionIndex = session->Index();
    facts.Letter = session->Letter();
    facts.FriendlyName = session->FriendlyName();
    facts.Color = session->Color();
    if (const TQVSessionItem* counter = DialogFactsCounterOf(*session)) {
      facts.Counter = true;
      // A session that is not a counter keeps a card count of 0, and the digital inputs window
      // does not offer it.
      facts.FDICardCount = counter->FDICount();
    }
    list.push_back(std::move(facts));
  }
  return list;
}

std::vector<TSendCommandSessionFacts> SendCommandSessionFactsOf(const TSessionList& sessions) {
  std::vector<TSendCommandSessionFacts> list;
  for (const auto& session : DialogFactsSessionsOf(sessions)) {
    TSendCommandSessionFacts facts;
    facts.SessionIndex = session->Index();
    facts.Letter = session->Letter();
    facts.FriendlyName = session->FriendlyName();
    // Only the counter flag is read here, with no counter getters.
    facts.Counter = DialogFactsCounterOf(*session) != nullptr;
    list.push_back(std::move(facts));
  }
  return list;
}

}  // namespace zyn
