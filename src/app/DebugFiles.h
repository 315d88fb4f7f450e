#pragma once

#include "app/DebugSelectionModel.h"

namespace zyn {

class TAppCore;

// "Ok" of the debug files dialog: stores the debug root folder and the app log choice, reloads
// "ZYN_DebugConf.ini", gives the logging engine and every session and copy the main log or
// none as the configuration says, re-applies the main log file, then moves every session's
// debug files to the folder and switches them as chosen. Failures become messages (61 for a
// folder or the main log file, 85 for a session debug log); nothing stops the flow.
void DebugFilesExecute(TAppCore& core, const TDebugSelectionResult& result);

}  // namespace zyn
