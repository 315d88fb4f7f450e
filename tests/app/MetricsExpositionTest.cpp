/*
 * Checks the text exposition writer: a fixed state must give a golden file byte for byte, promtool
 * must accept it with a source name full of special bytes and also an empty state, and the label
 * and sample value writers must escape and format as the tables show. Exposition appends to an
 * empty string, so each result holds one state only.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "app/MetricsExposition.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

namespace zyn {
namespace {

// NaN marks values a channel or tau has not got yet.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two sources: one delivering, with a name that needs escaping and a channel, an Allan value
// and a tau without values (NaN); one down that has not reported yet.
TMetricsState FixedState() {
  TMetricsState state;
  state.Version = "1.2.3";
  TMetricsSource maser;
  maser.Letter = 'A';
  maser.Name = "Maser \"H1\"\nlab \\ 2";
  maser.Up = true;
  maser.Reports = 1200;
  maser.ReportErrors = 2;
  maser.LastReportAgeSeconds = 0.25;
  maser.Channels = {{1, 10000000.5, 1.25e-9, -3.5e-12}, {2, kNaN, kNaN, kNaN}};
  maser.Allan = {{1, 1.0, "Freq", 2.5e-12}, {1, 2.0, "Freq", kNaN}, {1, 0.2, "PhaseDiff", 4e-11}};
  maser.ActiveAlarms = {"pll_error"};
  TMetricsSource gps;
  gps.Letter = 'B';
  gps.Name = "GPS";
  // Source B has no report age yet, given as NaN.
  gps.LastReportAgeSeconds = kNaN;
  state.Sources = {maser, gps};
  state.LogFiles = {{"PhaseFreq_A", true, 1234}, {"Env", false, 0}};
  state.Messages = {3, 1, 7};
  state.Process = {12345678.0, 1.5, 1.7e9};
  return state;
}

std::string Exposition(const TMetricsState& state) {
  std::string text;
  AppendExposition(state, text);
  return text;
}

TEST(MetricsExpositionTest, AFixedStateGivesTheGoldenExpositionByteForByte) {
  const std::string golden = test::ReadFileBytes(std::filesystem::path(__FILE__).parent_path() /
                                                 "golden" / "metrics_exposition.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(Exposition(FixedState()), golden);
}

TEST(MetricsExpositionTest, PromtoolAcceptsTheExposition) {
  // Skips rather than fails when promtool is not on the PATH.
  if (test::RunCommand("command -v promtool").Status != 0) {
    GTEST_SKIP()
        << "promtool not installed (Debian package prometheus): run scripts/install-deps.sh";
  }
  test::TempFolder folder;
  TMetricsState state = FixedState();
  // Every byte a friendly name may bring, and an empty state.
  state.Sources[1].Name = std::string("tab\there \\\" \xC3\xA4 \n\n end\\");
  // The changed state and a default one are each written to a file and checked; the path is quoted
  // for the shell.
  for (const TMetricsState& checked : {state, TMetricsState{}}) {
    test::WriteFileBytes(folder.File("metrics.txt"), Exposition(checked));
    const test::TToolRun run =
        test::RunCommand("promtool check metrics < '" + folder.File("metrics.txt") + "'");
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  }
}

TEST(MetricsExpositionTest, LabelValuesAndSampleValuesAreWrittenInTheTextFormat) {
  const struct {
    std::string In;
    std::string Out;
  } labels[] = {
      {"plain", "plain"}, {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},  {"\\n", "\\\\n"},   {"\xC3\xA4", "\xC3\xA4"},
  };
  // Only backslash, double quote and newline are escaped; a literal backslash-n gets its backslash
  // doubled, and UTF-8 passes unchanged.
  for (const auto& row : labels) {
    std::string out;
    AppendEscapedLabelValue(out, row.In);
    EXPECT_EQ(out, row.Out) << row.In;
  }
  const struct {
    double In;
    std::string Out;
  } values[] = {
      {0.0, "0"},
      {-3.5e-12, "-3.5e-12"},
      {1e15, "1e+15"},
      {kNaN, "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  // Zero prints as 0, very small and large values in exponent form, and NaN and the infinities use
  // the text format's spellings.
  for (const auto& row : values) {
    std::string out;
    AppendSampleValue(out, row.In);
    EXPECT_EQ(out, row.Out) << row.In;
  }
}

}  // namespace
}  // namespace zyn
