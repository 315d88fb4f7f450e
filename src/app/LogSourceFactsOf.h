#pragma once

#include <vector>

#include "logging/LogSourceFacts.h"

namespace zyn {

class TSessionItem;
class TSessionList;

// What the log configuration dialog offers of one session, read now.
TLogSourceFacts LogSourceFactsOfSession(const TSessionItem& session);

// The facts of every session of the list in slot order; empty slots and GTV copies are no
// sources of their own.
std::vector<TLogSourceFacts> LogSourceFactsOf(const TSessionList& sessions);

}  // namespace zyn
