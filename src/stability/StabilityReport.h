#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "stability/PhaseSeries.h"
#include "stability/StabilityAnalysis.h"

namespace zyn::stability {

// Table: aligned columns for people, with '#' header lines. Csv: one header line, numbers in
// their shortest exact form. Json: one object with the input and a list of results.
enum class TReportFormat { Table, Csv, Json };

// "table", "csv", "json"; nothing for anything else.
std::optional<TReportFormat> ReportFormatFromName(std::string_view name);

// What the results were computed from.
struct TReportInput {
  TDataKind Kind = TDataKind::Phase;
  double Tau0 = 1.0;
  std::size_t Samples = 0;
  std::size_t UsableSamples = 0;
  double Confidence = kOneSigmaConfidence;
};

// Per row: deviation, tau (s), averaging factor, N (terms), value, lower and upper bound,
// equivalent degrees of freedom, alpha and name of the noise type. Missing numbers are left
// empty (csv), null (json) or "-" (table).
std::string FormatStabilityReport(const TReportInput& input, std::span<const TStabilityRow> rows,
                                  TReportFormat format);

}  // namespace zyn::stability
