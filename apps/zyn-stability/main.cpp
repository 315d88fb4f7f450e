/*
 * Command-line tool that reads one column of numbers from a file or standard input, turns it into
 * a phase series and writes a stability report to standard output. main parses the options; help
 * and version end the run early, and usage errors exit with 2. Run then goes ReadValues,
 * MakePhaseSeries, NoteUnreachableTaus, AnalyseStability and FormatStabilityReport, stopping at
 * the first failure. Each failure after parsing is printed to stderr with the "zyn-stability:"
 * prefix and gives exit code 1.
 */
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "StabilityOptions.h"
#include "base/NumberFormat.h"
#include "base/SystemError.h"
#include "base/Version.h"
#include "stability/ColumnReader.h"
#include "stability/StabilityAnalysis.h"
#include "stability/StabilityReport.h"

namespace {

using namespace zyn::stability;

// Zero is also returned for --help and --version; 1 covers any input, analysis or output failure;
// 2 is only for option-parsing errors.
constexpr int kExitNormal = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;

// Gives messages a source name, e.g. Input "-" gives "stdin" and "data.txt" stays "data.txt".
std::string InputName(const TStabilityOptions& options) {
  return options.Input == "-" ? "stdin" : options.Input;
}

// Returns the exit code so Run can end with one statement; ReadValues ignores the result and
// returns nullopt itself.
int Unreadable(const std::string& text) {
  std::fprintf(stderr, "zyn-stability: %s\n", text.c_str());
  return kExitUnreadable;
}

// The column of the input file or standard input; nothing (after the message) when it cannot be
// read.
std::optional<std::vector<double>> ReadValues(const TStabilityOptions& options) {
  const std::string name = InputName(options);
  std::ifstream file;
  if (options.Input != "-") {
    std::error_code ignored;
    // A folder gets its own message before any open is tried; a failed check leaves `ignored` set
    // and falls through to the open.
    if (std::filesystem::is_directory(options.Input, ignored)) {
      Unreadable(name + ": is a folder");
      return std::nullopt;
    }
    file.open(options.Input, std::ios::binary);
    if (!file) {
      Unreadable(name + ": cannot open: " + zyn::SystemErrorText(errno));
      return std::nullopt;
    }
  }
  // The file object stays unopened when reading standard input.
  std::istream& in = options.Input == "-" ? std::cin : file;
  TColumnValues column = ReadColumn(in, options.Columns);
  if (column.Error) {
    // E.g. "data.txt:12: <reason> in column 3: 'abc'", with the line and text taken from the
    // reader's error.
    Unreadable(name + ":" + std::to_string(column.Error->Line) + ": " + column.Error->Reason +
               " in column " + std::to_string(options.Columns.Column) + ": '" + column.Error->Text +
               "'");
    return std::nullopt;
  }
  // A stream failure is reported separately from a parse error, which is already handled above.
  if (in.bad()) {
    Unreadable(name + ": read error");
    return std::nullopt;
  }
  return std::move(column.Values);
}

// Listed taus that an estimator cannot reach are left out; say so, since the user asked for them.
void NoteUnreachableTaus(const TStabilityOptions& options, std::size_t points) {
  // Only an explicit list of taus is checked; other ladders produce no note.
  if (options.Taus.Ladder != TTauLadder::Listed) return;
  for (const TDeviation deviation : options.Deviations) {
    const std::int64_t limit = MaxAveragingFactor(deviation, points);
    for (const std::int64_t m : options.Taus.Listed) {
      // m is an averaging factor, and the printed tau is m * Tau0, e.g. m = 100 with Tau0 = 0.5
      // prints "tau 50 s".
      if (m <= limit) continue;
      std::fprintf(stderr, "zyn-stability: tau %s s is beyond what %.*s can reach here; left out\n",
                   zyn::FormatGeneral(static_cast<double>(m) * options.Tau0).c_str(),
                   static_cast<int>(DeviationName(deviation).size()),
                   DeviationName(deviation).data());
    }
  }
}

int Run(const TStabilityOptions& options) {
  const std::optional<std::vector<double>> values = ReadValues(options);
  if (!values) return kExitUnreadable;
  const TSeriesResult series = MakePhaseSeries(options.Kind, *values, options.Tau0);
  if (!series.Series) return Unreadable(InputName(options) + ": " + series.Error);
  // The limit uses the size of the converted series, not the raw value count.
  NoteUnreachableTaus(options, series.Series->Size());
  const TStabilityRequest request{options.Deviations, options.Taus, options.Confidence};
  const TStabilityAnalysis analysis = AnalyseStability(*series.Series, request);
  if (!analysis.Error.empty()) return Unreadable(InputName(options) + ": " + analysis.Error);
  const TReportInput input{options.Kind, options.Tau0, series.Series->Samples(),
                           series.Series->UsableSamples(), options.Confidence};
  const std::string report = FormatStabilityReport(input, analysis.Rows, options.Format);
  std::fwrite(report.data(), 1, report.size(), stdout);
  // A failed flush, such as a full disk, turns a finished report into exit code 1.
  return std::fflush(stdout) == 0 ? kExitNormal : kExitUnreadable;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard input is read only through std::cin, output only through stdio.
  std::ios::sync_with_stdio(false);
  std::string error;
  const std::optional<TStabilityOptions> options = ParseStabilityOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "zyn-stability: %s\nTry 'zyn-stability --help'.\n", error.c_str());
    return kExitUsage;
  }
  // Help is tested before version, so when both are given only the help text is printed.
  if (options->Help) {
    std::fputs(StabilityUsage(), stdout);
    return kExitNormal;
  }
  if (options->Version) {
    std::printf("zyn-stability %.*s\n", static_cast<int>(zyn::ProgramVersion().size()),
                zyn::ProgramVersion().data());
    return kExitNormal;
  }
  return Run(*options);
}
