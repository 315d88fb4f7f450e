/*
 * Supplies the counter engine's session timestamp and its fixed-width sync time; a counter's
 * device clock wins over the computer clock.
 */
#include "logging/ZYN_MultiSamplerSession.h"

#include <cmath>

namespace zyn {

TDateTime TZYN_MultiSamplerSession::GetDateTime(const TLogOptions& options,
                                                const Clock& clock) const {
  if (Session().IsCounter()) {
    const TDateTime device = Session().DeviceDateTime();
    if (!std::isnan(device)) return device;
  }
  return options.TimeZoneUTC ? clock.UtcNow() : clock.LocalNow();
}

void TZYN_MultiSamplerSession::SetSyncTime(std::string_view syncTime) {
  const std::string_view kept = syncTime.substr(0, kSyncTimeWidth);
  // Pads on the left: a 5-character text gets kSyncTimeWidth - 5 leading spaces, and a longer text
  // is cut first, so it gets none.
  FSyncTime.assign(kSyncTimeWidth - kept.size(), ' ');
  FSyncTime.append(kept);
}

}  // namespace zyn
