#include "logging/LogTimeFormatRules.h"

#include "base/Text.h"
#include "base/ZYNSettings.h"
#include "logging/LogOptions.h"

namespace zyn {

// A blank format gives a time column without a time; with the log separator "." a comma in
// the time would make the engine take every line for a comma line and drop it.
std::string LogTimeFormatError(const TLogTimeFormatForm& form, char logDecimalSeparator) {
  if (TrimBlanksAndControls(form.TimeFormat).empty()) return kLogTimeFormatMissingText;
  if (logDecimalSeparator == '.' && form.TimeFormat.find(',') != std::string::npos) {
    return kLogTimeFormatCommaText;
  }
  return {};
}

int LogTimeFormatChangeBits(const TLogTimeFormatForm& before, const TLogTimeFormatForm& after) {
  int bits = 0;
  if (before.TimeFormat != after.TimeFormat) bits |= kLogOptionTimeFormat;
  if (before.TimeSourceQDM != after.TimeSourceQDM) bits |= kLogOptionTimeSource;
  if (before.TimeZoneUTC != after.TimeZoneUTC) bits |= kLogOptionTimeZone;
  return bits;
}

TLogTimeFormatForm LogTimeFormatFormFromSettings(TZYNSettings& settings) {
  TLogTimeFormatForm form;
  form.TimeFormat = settings.LogTimeFormat();
  form.TimeZoneUTC = settings.LogTimeZoneSystem();
  form.TimeSourceQDM = settings.LogTimeSourceQDM();
  return form;
}

int StoreLogTimeFormatForm(TZYNSettings& settings, const TLogTimeFormatForm& form) {
  const int bits = LogTimeFormatChangeBits(LogTimeFormatFormFromSettings(settings), form);
  if (bits == 0) return 0;
  settings.SetLogTimeFormat(form.TimeFormat);
  settings.SetLogTimeSourceQDM(form.TimeSourceQDM);
  settings.SetLogTimeZoneSystem(form.TimeZoneUTC);
  return bits;
}

}  // namespace zyn
