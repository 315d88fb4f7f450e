#pragma once

#include <string>
#include <vector>

#include "app/DebugSelectionModel.h"
#include "app/DevicesInfoModel.h"
#include "app/FDIViewSelectionModel.h"
#include "app/SendCommandModel.h"

namespace zyn {

class TSessionList;

// What the device, diagnostic and expert dialogs need to know of the sessions, read now. Each
// list holds the sessions in slot order; empty slots and GTV copies are no sessions of their own.

// Counter sessions carry the serial number of their device once the device confirmed it.
std::vector<TDevicesInfoSessionFacts> DevicesInfoSessionFactsOf(const TSessionList& sessions);

// The program's side (`debugRootFolder`, `appDebugLog`) with every session's debug switches.
TDebugSelectionFacts DebugSelectionFactsOf(const TSessionList& sessions,
                                           const std::string& debugRootFolder, bool appDebugLog);

std::vector<TFDIViewSessionFacts> FDIViewSessionFactsOf(const TSessionList& sessions);

std::vector<TSendCommandSessionFacts> SendCommandSessionFactsOf(const TSessionList& sessions);

}  // namespace zyn
