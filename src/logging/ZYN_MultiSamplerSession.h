#pragma once

#include <string>
#include <string_view>

#include "logging/LogTypes.h"
#include "logging/MultiSamplerSession.h"

namespace zyn {

// The counter engine's view of a session: it keeps the session's sync time and dates files by
// the device clock of a counter.
class TZYN_MultiSamplerSession : public TMultiSamplerSession {
 public:
  using TMultiSamplerSession::TMultiSamplerSession;

  // A counter's device date and time while known, else the computer clock in the log time zone.
  TDateTime GetDateTime(const TLogOptions& options, const Clock& clock) const override;

  // Right-aligned in 12 characters; a longer text keeps its first 12.
  void SetSyncTime(std::string_view syncTime);
  const std::string& SyncTime() const { return FSyncTime; }

 private:
  std::string FSyncTime = std::string(kSyncTimeWidth, ' ');
};

}  // namespace zyn
