#pragma once

#include <memory>

#include "app/ChannelColorNameModel.h"
#include "app/DigitalInputNameModel.h"
#include "app/NomFreqModel.h"
#include "app/VirtualChannelsModel.h"
#include "app/WbrModel.h"

namespace zyn {

class TSessionItem;
class TQVSessionItem;
class TZYNSettings;

// The session whose GTV part the calibration dialog edits: the linked GTV copy of a counter that
// has both parts, else the session itself.
std::shared_ptr<TQVSessionItem> CalibrationSessionOf(
    const std::shared_ptr<TQVSessionItem>& session);

// The counter (QDM) or the GTV definition set of a session; the GTV set only exists for a
// counter session (an empty set otherwise).
TVirtualChannelsFacts VirtualChannelsFactsOf(const TSessionItem& session, bool isGTV,
                                             const TZYNSettings& settings);

// Nominal frequencies of a counter session, or the calibration values of its GTV part (pass the
// session as chosen by the menu; the calibration facts come from CalibrationSessionOf). The
// range check of the calibration keeps the session alive while the dialog uses it.
TNomFreqFacts NomFreqFactsOf(const std::shared_ptr<TQVSessionItem>& session,
                             TNomFreqUseCase useCase, const TZYNSettings& settings, bool expert);

TWbrFacts WbrFactsOf(const TQVSessionItem& session, const TZYNSettings& settings);

// Counter sessions give both channel tables and their parts; other sessions their one table.
TChannelColorNameFacts ChannelColorNameFactsOf(const TSessionItem& session);

// The names of digital input boards 1..4 of a counter session.
TDigitalInputNameFacts DigitalInputNameFactsOf(const TQVSessionItem& session);

}  // namespace zyn
