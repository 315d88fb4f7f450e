/*
 * Renders analysis rows as text in one of three formats, and maps format names to formats. The
 * table starts with a '#' summary of the input and a column header, then prints fixed-width rows.
 * CSV prints one header line and the rows, with numbers in shortest form and no input summary.
 * JSON wraps an input object and a results array in one object, and it alone carries the noise
 * method. Each format writes missing or non-finite numbers its own way.
 */
#include "stability/StabilityReport.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "base/NumberFormat.h"
#include "stability/NameTable.h"

namespace zyn::stability {

namespace {

// ReportFormatFromName matches against these names only; anything else gives no format.
constexpr std::array<TNamed<TReportFormat>, 3> kFormatNames = {{
    {"table", TReportFormat::Table},
    {"csv", TReportFormat::Csv},
    {"json", TReportFormat::Json},
}};

std::string_view KindName(TDataKind kind) {
  return kind == TDataKind::Phase ? "phase" : "frequency";
}

// Seven significant digits for the table; "-" where there is no number.
std::string TableNumber(double value) {
  if (std::isnan(value)) return "-";
  char buffer[32];
  // %.6e prints one digit before the point and six after, for seven significant digits:
  // 1.23456789e-11 becomes "1.234568e-11".
  std::snprintf(buffer, sizeof buffer, "%.6e", value);
  return buffer;
}

std::string Percent(double level) {
  char buffer[32];
  // The level is a fraction, so 0.95 prints as "95.0".
  std::snprintf(buffer, sizeof buffer, "%.1f", 100.0 * level);
  return buffer;
}

std::string JsonNumber(double value) {
  // JSON has no literal for NaN or infinity, so every non-finite number becomes null.
  return std::isfinite(value) ? FormatShortest(value) : "null";
}

std::string FormatTable(const TReportInput& input, std::span<const TStabilityRow> rows) {
  std::string out = "# " + std::to_string(input.Samples) + " " + std::string(KindName(input.Kind)) +
                    " values (" + std::to_string(input.UsableSamples) + " usable), tau0 " +
                    FormatGeneral(input.Tau0) + " s, confidence " + Percent(input.Confidence) +
                    " %\n";
  char line[256];
  // The header uses the same widths as the rows below, with "# " taking the place of the rows' two
  // leading spaces so the columns line up.
  std::snprintf(line, sizeof line, "# %-6s %14s %12s %14s %14s %14s %10s %5s %s\n", "dev", "tau/s",
                "N", "value", "lower", "upper", "edf", "alpha", "noise");
  out += line;
  for (const TStabilityRow& row : rows) {
    const std::string_view name = DeviationName(row.Point.Deviation);
    const std::string_view noise = NoiseName(row.Noise.Alpha);
    // TIE rms and MTIE rows carry a NaN edf; this prints as "-" like the other missing numbers.
    const std::string edf = std::isnan(row.Edf) ? "-" : FormatFixed(row.Edf, 0, 1);
    // The string_views are printed with %.*s and an explicit length because they need not be
    // null-terminated. An alpha outside -2..2 has an empty noise name, so its noise column is
    // blank.
    std::snprintf(line, sizeof line, "  %-6.*s %14s %12lld %14s %14s %14s %10s %5d %.*s\n",
                  static_cast<int>(name.size()), name.data(), FormatGeneral(row.Point.Tau).c_str(),
                  static_cast<long long>(row.Point.Terms), TableNumber(row.Point.Value).c_str(),
                  TableNumber(row.Bounds.Lower).c_str(), TableNumber(row.Bounds.Upper).c_str(),
                  edf.c_str(), row.Noise.Alpha, static_cast<int>(noise.size()), noise.data());
    out += line;
  }
  return out;
}

std::string FormatCsv(std::span<const TStabilityRow> rows) {
  // Unlike the table, CSV carries the averaging factor m and has no summary of the input.
  std::string out = "deviation,tau,m,n,value,lower,upper,edf,alpha,noise\n";
  for (const TStabilityRow& row : rows) {
    out += std::string(DeviationName(row.Point.Deviation)) + ',' + FormatShortest(row.Point.Tau) +
           ',' + std::to_string(row.Point.M) + ',' + std::to_string(row.Point.Terms) + ',' +
           FormatShortest(row.Point.Value) + ',' + FormatShortest(row.Bounds.Lower) + ',' +
           FormatShortest(row.Bounds.Upper) + ',' + FormatShortest(row.Edf) + ',' +
           std::to_string(row.Noise.Alpha) + ',' + std::string(NoiseName(row.Noise.Alpha)) + '\n';
  }
  return out;
}

std::string FormatJson(const TReportInput& input, std::span<const TStabilityRow> rows) {
  std::string out = "{\"input\":{\"kind\":\"" + std::string(KindName(input.Kind)) +
                    "\",\"tau0\":" + JsonNumber(input.Tau0) +
                    ",\"values\":" + std::to_string(input.Samples) +
                    ",\"usable\":" + std::to_string(input.UsableSamples) +
                    ",\"confidence\":" + JsonNumber(input.Confidence) + "},\"results\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TStabilityRow& row = rows[i];
    // Every row after the first is preceded by a comma, and each row gets its own line. No rows
    // gives "[\n]".
    out += i == 0 ? "\n" : ",\n";
    out += "{\"deviation\":\"" + std::string(DeviationName(row.Point.Deviation)) +
           "\",\"tau\":" + JsonNumber(row.Point.Tau) + ",\"m\":" + std::to_string(row.Point.M) +
           ",\"n\":" + std::to_string(row.Point.Terms) +
           ",\"value\":" + JsonNumber(row.Point.Value) +
           ",\"lower\":" + JsonNumber(row.Bounds.Lower) +
           ",\"upper\":" + JsonNumber(row.Bounds.Upper) + ",\"edf\":" + JsonNumber(row.Edf) +
           ",\"alpha\":" + std::to_string(row.Noise.Alpha) + ",\"noise\":\"" +
           std::string(NoiseName(row.Noise.Alpha)) + "\",\"noise_method\":\"" +
           std::string(NoiseMethodName(row.Noise.Method)) + "\"}";
  }
  out += "\n]}\n";
  return out;
}

}  // namespace

std::optional<TReportFormat> ReportFormatFromName(std::string_view name) {
  const auto* entry = FindByName(kFormatNames, name);
  if (entry == nullptr) return std::nullopt;
  return entry->Value;
}

std::string FormatStabilityReport(const TReportInput& input, std::span<const TStabilityRow> rows,
                                  TReportFormat format) {
  switch (format) {
    case TReportFormat::Csv:
      return FormatCsv(rows);
    case TReportFormat::Json:
      return FormatJson(input, rows);
    // Table is also used for any value that is not Csv or Json.
    default:
      return FormatTable(input, rows);
  }
}

}  // namespace zyn::stability
