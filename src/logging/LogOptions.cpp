/*
 * Copies the log options from the settings store into a TLogOptions value, which the engine then
 * uses instead of reading the settings.
 */
#include "logging/LogOptions.h"

#include "base/ZYNSettings.h"

namespace zyn {

TLogOptions LogOptionsFromSettings(TZYNSettings& settings) {
  TLogOptions options;
  options.TimeFormat = settings.LogTimeFormat();
  options.TimeSourceQDM = settings.LogTimeSourceQDM();
  options.TimeZoneUTC = settings.LogTimeZoneSystem();
  options.DecimalSeparator = settings.FormatSettingsLog().DecimalSeparator;
  options.ProgramFolder = settings.ExePath();
  options.LogRootFolder = settings.LogRootFolder();
  return options;
}

}  // namespace zyn
