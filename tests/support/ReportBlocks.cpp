/*
 * Assembles TReportStrings blocks by putting caller text into fixed slots, and pads fields with
 * leading blanks.
 */
#include "support/ReportBlocks.h"

#include <utility>

namespace zyn::test {

// Pads on the left only: with width 5, "12" becomes "   12". A text of width or more characters is
// appended whole, so that field grows past width.
std::string Fields(std::initializer_list<std::string_view> texts, int width) {
  std::string out;
  for (const std::string_view text : texts) {
    if (static_cast<int>(text.size()) < width) {
      out.append(static_cast<std::size_t>(width) - text.size(), ' ');
    }
    out.append(text);
  }
  return out;
}

std::string BlankFields(int count, int width) {
  return std::string(static_cast<std::size_t>(count * width), ' ');
}

// Slot 0 joins Sync and Phases with no separator, and slots 4 and 7 are not assigned.
TReportStrings CounterBlock(const TCounterBlock& block) {
  TReportStrings out;
  out[0] = block.Sync + block.Phases;
  out[1] = block.Frequencies;
  out[2] = block.PhaseDiffs;
  out[3] = block.Raw;
  out[5] = block.FDI;
  out[6] = block.Predecessors;
  out[8] = block.Residuals;
  out[9] = block.Time;
  return out;
}

// Here slot 0 is Sync followed by Residuals; slots 3, 6, 7 and 8 are not assigned.
TReportStrings VirtualBlock(const TVirtualBlock& block) {
  TReportStrings out;
  out[0] = block.Sync + block.Residuals;
  out[1] = block.Frequencies;
  out[2] = block.Relatives;
  out[4] = block.PhaseDiffs;
  out[5] = block.Predecessors;
  out[9] = block.Time;
  return out;
}

TReportStrings GTVBlock(std::string values, std::string differences, std::string time) {
  TReportStrings out;
  out[0] = std::move(values);
  out[1] = std::move(differences);
  out[9] = std::move(time);
  return out;
}

TReportStrings GTVVirtualBlock(std::string values, std::string time) {
  TReportStrings out;
  out[0] = std::move(values);
  out[9] = std::move(time);
  return out;
}

}  // namespace zyn::test
