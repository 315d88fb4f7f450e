#pragma once

#include <vector>

#include "logging/CounterLogLayout.h"
#include "logging/MultiSamplerDefinition.h"

namespace zyn {

// A configuration of the counter engine: its lines start with the log number format's decimal
// separator and follow the column layout fixed when their file opened.
class TZYN_MultiSamplerDefinition : public TMultiSamplerDefinition {
 public:
  using TMultiSamplerDefinition::TMultiSamplerDefinition;

  // One per part, in part order.
  std::vector<TPartLayout> FLayouts;
};

}  // namespace zyn
