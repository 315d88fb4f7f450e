#pragma once

#include <memory>
#include <string>

#include "data/App_VirtAllanData.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"

namespace zyn {

class TQVSessionItem;
class TSessionItem;

// What the view selection dialogs ask of a source: its list caption, its counter session, and
// which values it can deliver now. While the report mode is not known yet (no report arrived)
// every value counts as available: the window shows its "no data" text until values come.
std::string ViewSourceListCaption(const TSessionItem& session);
std::shared_ptr<TQVSessionItem> ViewSourceCounterSession(
    const std::shared_ptr<TSessionItem>& session);

// The session whose channel table shows the GTV part: a GTV copy, or the copy linked to a
// counter session, or the session itself.
std::shared_ptr<TQVSessionItem> ViewSourceGtvSession(
    const std::shared_ptr<TQVSessionItem>& session);

// The session has a counter (QDM) part, or a GTV part.
bool ViewSourceHasQdmPart(const TQVSessionItem& session);
bool ViewSourceHasGtvPart(const TQVSessionItem& session);
// The number of virtual QDM, or virtual GTV, channels.
int ViewSourceVirtualQdmCount(const TQVSessionItem& session);
int ViewSourceVirtualGtvCount(const TQVSessionItem& session);

bool ViewQdmTextModeAvailable(const TQDM_DataManagement& store, TTextModeQDM mode);
bool ViewGtvTextModeAvailable(const TGTV_DataManagement& store, TTextModeGTV mode);
// Empty when the Allan mode has values in the current report mode, else the reason.
std::string ViewAllanModeHint(const TQDM_DataManagement& store, TAllanMode mode);

// The report interval of the counter store, else of the session, else 1 s.
int ViewSourceIntervalMs(const TQVSessionItem& session);

}  // namespace zyn
