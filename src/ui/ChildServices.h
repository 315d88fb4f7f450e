#pragma once

#include <functional>
#include <string>

#include "base/NumberFormat.h"

namespace zyn {

class Clock;
class IUiFeedback;
class TMDIChild;

// What the main window lends its child windows: boxes and beeps, the clock, the user's number
// format, the log root folder, the expert mode and the way back to the main window's dialogs.
// Tests fill it with scripted parts.
struct TChildServices {
  IUiFeedback* Feedback = nullptr;
  const Clock* TheClock = nullptr;
  // The folder proposed for saved images and tables.
  std::function<std::string()> LogRootFolder;
  // The user's number format in windows (its decimal separator replaces the stores' ".").
  std::function<TFormatSettings()> WindowFormat;
  // The user's number format in log files and saved tables.
  std::function<TFormatSettings()> LogFormat;
  std::function<bool()> ExpertMode;
  // Opens the main window's view selection for this window ("Change Window Settings...").
  std::function<void(TMDIChild&)> ChangeSettings;
};

}  // namespace zyn
