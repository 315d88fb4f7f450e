#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "logging/App_LogDefinition.h"
#include "logging/CounterLogLayout.h"
#include "logging/LogOptions.h"
#include "logging/SamplerSessionInfo.h"

namespace zyn {

// What the header of one file is made of: per part its session (null when missing) and the
// layout its lines follow.
struct THeaderPart {
  const TSimpleLogDefinition* Part;
  const TSamplerSessionInfo* Session;
  const TPartLayout* Layout;
};

// The header lines of a counter log file: file name, reason, time source, eight lines per part,
// then the caption line and the channel line over the columns of the data lines.
std::vector<std::string> CounterLogHeader(const TLogDefinition& logDef, std::string_view resetText,
                                          const TLogOptions& options,
                                          const std::vector<THeaderPart>& parts);

// The channel's label in the channel line, before it is aligned to the column width.
std::string ChannelLabel(int type, int channel, int width, const TSamplerSessionInfo& session,
                         TSamplerChannelKind kind);

}  // namespace zyn
