#pragma once

#include <optional>
#include <string>
#include <vector>

#include "stability/ColumnReader.h"
#include "stability/ConfidenceInterval.h"
#include "stability/Deviation.h"
#include "stability/PhaseSeries.h"
#include "stability/StabilityReport.h"
#include "stability/TauList.h"

namespace zyn::stability {

// The command line of zyn-stability.
struct TStabilityOptions {
  TDataKind Kind = TDataKind::Phase;
  double Tau0 = 1.0;
  TColumnOptions Columns;
  TTauChoice Taus;
  std::vector<TDeviation> Deviations = {TDeviation::Oadev};
  double Confidence = kOneSigmaConfidence;
  TReportFormat Format = TReportFormat::Table;
  // "-" for standard input.
  std::string Input = "-";
  bool Help = false;
  bool Version = false;
};

// Nothing on a usage error, with the reason in `error`.
std::optional<TStabilityOptions> ParseStabilityOptions(int argc, const char* const* argv,
                                                       std::string& error);

// The --help text.
const char* StabilityUsage();

}  // namespace zyn::stability
