/*
 * Turns zyn-stability's arguments into TStabilityOptions. ParseArgument first looks the name up in
 * kValueOptions and hands the next argument to that option's setter. It then handles the data kind
 * and the help and version flags, and takes anything else as the single input. Values collect in
 * TGivenOptions. The tau list stays text until every argument is read, because ParseTauChoice
 * needs the final Tau0, which may come after --taus. Any failure writes error and ends the parse
 * with nothing returned.
 */
#include "StabilityOptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/NumberFormat.h"
#include "base/Text.h"

namespace zyn::stability {

namespace {

// The options as given, before the tau list is turned into factors of tau0.
struct TGivenOptions {
  TStabilityOptions Options;
  // Used when --taus is absent; a later --taus replaces an earlier one.
  std::string TauText = "octave";
  // Tells an explicit --phase or --freq apart from the default kind, so the opposite flag can be
  // refused while a repeat of the same flag is accepted.
  bool KindGiven = false;
};

using TSetter = bool (*)(TGivenOptions& given, std::string_view value, std::string& error);

struct TValueOption {
  std::string_view Name;
  TSetter Set;
};

// Lets a setter store its message and return false in one statement.
bool Fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

bool SetTau0(TGivenOptions& given, std::string_view value, std::string& error) {
  const std::optional<double> tau0 = ParseDouble(value);
  // Rejects text that is not a number, NaN, infinities, zero and negatives: "0.5" is taken, while
  // "0", "-1" and "inf" fail.
  if (!tau0 || !std::isfinite(*tau0) || *tau0 <= 0.0) {
    return Fail(error,
                "--tau0 must be a positive number of seconds, not '" + std::string(value) + "'");
  }
  given.Options.Tau0 = *tau0;
  return true;
}

bool SetColumn(TGivenOptions& given, std::string_view value, std::string& error) {
  const std::optional<std::int64_t> column = ParseInt(value);
  // Columns count from 1: "3" selects the third, and 0 or negatives fail; there is no upper bound
  // here.
  if (!column || *column < 1)
    return Fail(error, "--column must be 1 or more, not '" + std::string(value) + "'");
  given.Options.Columns.Column = static_cast<std::size_t>(*column);
  return true;
}

bool SetSeparator(TGivenOptions& given, std::string_view value, std::string& error) {
  const std::optional<TColumnSeparator> separator = ParseColumnSeparator(value);
  if (!separator) return Fail(error, "--separator takes one character, 'tab' or 'blank'");
  given.Options.Columns.Separator = *separator;
  return true;
}

// Never fails: the text is checked later, against tau0, in ParseTauChoice.
bool SetTaus(TGivenOptions& given, std::string_view value, std::string&) {
  given.TauText = std::string(value);
  return true;
}

bool SetDeviations(TGivenOptions& given, std::string_view value, std::string& error) {
  std::vector<TDeviation> deviations;
  std::size_t start = 0;
  // The test uses <= so that a trailing comma, or an empty value, still yields one last empty
  // item, which is looked up like any other. Traced for "adev, oadev,adev": the items are "adev",
  // "oadev" after trimming and "adev" again, giving [adev, oadev].
  while (start <= value.size()) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    const std::string_view name = TrimBlanksAndControls(value.substr(start, comma - start));
    const std::optional<TDeviation> deviation = DeviationFromName(name);
    if (!deviation) return Fail(error, "unknown deviation '" + std::string(name) + "'");
    // A repeated name is dropped, and the first occurrence keeps its place.
    if (std::find(deviations.begin(), deviations.end(), *deviation) == deviations.end()) {
      deviations.push_back(*deviation);
    }
    start = comma + 1;
  }
  // The whole list is replaced, so a later --dev overrides an earlier one.
  given.Options.Deviations = std::move(deviations);
  return true;
}

// A share (0.95) or a percentage (95).
bool SetConfidence(TGivenOptions& given, std::string_view value, std::string& error) {
  const std::optional<double> level = ParseDouble(value);
  // A share is taken as given and a percentage is divided by 100: 0.95 and 95 both give 0.95.
  // Exactly 0, 1 and 100, and anything beyond, fail.
  if (level && *level > 0.0 && *level < 1.0) {
    given.Options.Confidence = *level;
    return true;
  }
  if (level && *level > 1.0 && *level < 100.0) {
    given.Options.Confidence = *level / 100.0;
    return true;
  }
  return Fail(error, "--ci must lie between 0 and 1 or 1 and 100 (percent), not '" +
                         std::string(value) + "'");
}

bool SetFormat(TGivenOptions& given, std::string_view value, std::string& error) {
  const std::optional<TReportFormat> format = ReportFormatFromName(value);
  if (!format)
    return Fail(error, "--format is table, csv or json, not '" + std::string(value) + "'");
  given.Options.Format = *format;
  return true;
}

// The array size must match the number of entries. The names are distinct, so their order does not
// matter.
constexpr std::array<TValueOption, 7> kValueOptions = {{
    {"--tau0", SetTau0},
    {"--column", SetColumn},
    {"--separator", SetSeparator},
    {"--taus", SetTaus},
    {"--dev", SetDeviations},
    {"--ci", SetConfidence},
    {"--format", SetFormat},
}};

bool SetKind(TGivenOptions& given, TDataKind kind, std::string& error) {
  if (given.KindGiven && given.Options.Kind != kind) {
    return Fail(error, "--phase and --freq exclude each other");
  }
  given.KindGiven = true;
  given.Options.Kind = kind;
  return true;
}

bool ParseArgument(TGivenOptions& given, int argc, const char* const* argv, int& i, bool& haveInput,
                   std::string& error) {
  const std::string_view arg = argv[i];
  for (const TValueOption& option : kValueOptions) {
    if (arg != option.Name) continue;
    // The next argument is always taken as the value, even if it looks like an option; "--dev
    // --phase" hands "--phase" to SetDeviations.
    if (i + 1 >= argc) return Fail(error, std::string(arg) + " needs a value");
    return option.Set(given, argv[++i], error);
  }
  if (arg == "--phase") return SetKind(given, TDataKind::Phase, error);
  if (arg == "--freq") return SetKind(given, TDataKind::Frequency, error);
  if (arg == "--help" || arg == "--version") {
    (arg == "--help" ? given.Options.Help : given.Options.Version) = true;
    return true;
  }
  // The size test keeps a lone "-" as the input, which the usage text names as standard input.
  if (arg.size() > 1 && arg.front() == '-')
    return Fail(error, "unknown option " + std::string(arg));
  // A second positional argument is refused.
  if (haveInput) return Fail(error, "only one input: " + std::string(arg));
  haveInput = true;
  given.Options.Input = std::string(arg);
  return true;
}

}  // namespace

std::optional<TStabilityOptions> ParseStabilityOptions(int argc, const char* const* argv,
                                                       std::string& error) {
  TGivenOptions given;
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    // i is passed by reference, so a value consumed by a setter is skipped here.
    if (!ParseArgument(given, argc, argv, i, haveInput, error)) return std::nullopt;
  }
  // The final Tau0 is used, so "--taus 2,4 --tau0 2" and "--tau0 2 --taus 2,4" give the same
  // result.
  const std::optional<TTauChoice> taus = ParseTauChoice(given.TauText, given.Options.Tau0, error);
  if (!taus) return std::nullopt;
  given.Options.Taus = *taus;
  // Help and Version are returned as flags. The tau list is resolved before that, so an invalid
  // --taus fails even together with --help.
  return given.Options;
}

const char* StabilityUsage() {
  return "usage: zyn-stability [--phase | --freq] [--tau0 S] [--column N] [--separator C]\n"
         "                     [--taus octave|decade|all|LIST] [--dev LIST] [--ci LEVEL]\n"
         "                     [--format table|csv|json] [FILE|-]\n"
         "Frequency-stability analysis of one column of phase or frequency values read from\n"
         "FILE (a column file or CSV) or, for '-' or no FILE, from standard input.\n"
         "  --phase          the values are phase (time error) in seconds (the default)\n"
         "  --freq           the values are fractional frequency; they are integrated to phase\n"
         "  --tau0 S         seconds between two values (default 1)\n"
         "  --column N       take column N, counted from 1 (default 1)\n"
         "  --separator C    the column separator: one character, 'tab' or 'blank'; by default\n"
         "                   ';', a tab, blanks or ',' as the first value line shows (a single\n"
         "                   ',' in a line without '.' is read as a decimal comma)\n"
         "  --taus T         octave (1, 2, 4, ... tau0), decade (1, 2, 5, 10, ... tau0), all, or\n"
         "                   taus in seconds separated by ',' (whole multiples of tau0);\n"
         "                   taus beyond an estimator's limit are left out (default octave)\n"
         "  --dev LIST       estimators separated by ',': adev, oadev, mdev, tdev, hdev, ohdev,\n"
         "                   totdev, tie (TIE rms), mtie (default oadev)\n"
         "  --ci LEVEL       confidence level as a share or percentage (default 0.683, 1 sigma)\n"
         "  --format F       table (default), csv or json\n"
         "  --version        print the program version and exit\n"
         "  --help           print this text and exit\n"
         "Lines at the top without a number in the column are skipped, as are empty lines and\n"
         "lines starting with '#'; '.' and ',' both serve as decimal mark; NaN or NAN marks a\n"
         "missing value (a gap: the terms that touch it are left out and N counts the rest).\n"
         "Each result row gives the estimator, tau in seconds, N (terms), the deviation, the\n"
         "lower and upper bound of the confidence interval (chi-squared with the equivalent\n"
         "degrees of freedom of Greenhall and Riley), the equivalent degrees of freedom and\n"
         "the noise type found at that tau (alpha 2 WPM, 1 FPM, 0 WFM, -1 FFM, -2 RWFM).\n"
         "TDEV, TIE rms and MTIE are in seconds, the other deviations without unit.\n"
         "Example:\n"
         "  zyn-stability --freq --taus decade --dev adev,oadev,mdev --format csv freq.txt\n"
         "Exit status: 0 done, 1 the input cannot be read (file, line and text are named),\n"
         "2 usage error.\n";
}

}  // namespace zyn::stability
