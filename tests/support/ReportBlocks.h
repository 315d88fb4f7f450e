#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "logging/SamplerSink.h"

namespace zyn::test {

// Builders of the ten-string blocks that stores hand to the logging engine, in the layout of the
// block contract (logging/SamplerSink.h). They put texts together and never format numbers, so
// a test states its expected fields as text.

// Each text right-aligned in a field of `width` characters, channel 1 first.
std::string Fields(std::initializer_list<std::string_view> texts, int width);
// `count` fields of `width` blanks.
std::string BlankFields(int count, int width);

// A counter's standard or special block.
struct TCounterBlock {
  std::string Sync = "0";
  std::string Phases;
  std::string Frequencies;
  std::string PhaseDiffs;
  std::string Raw;
  std::string FDI;
  std::string Predecessors;
  std::string Residuals;
  std::string Time;
};
TReportStrings CounterBlock(const TCounterBlock& block);

// A counter's virtual block.
struct TVirtualBlock {
  std::string Sync = "0";
  std::string Residuals;
  std::string Frequencies;
  std::string Relatives;
  std::string PhaseDiffs;
  std::string Predecessors;
  std::string Time;
};
TReportStrings VirtualBlock(const TVirtualBlock& block);

// A GTV block (values, differences) and a virtual GTV block (values only).
TReportStrings GTVBlock(std::string values, std::string differences, std::string time);
TReportStrings GTVVirtualBlock(std::string values, std::string time);

}  // namespace zyn::test
