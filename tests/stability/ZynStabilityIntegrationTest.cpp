/*
 * Runs the built zyn-stability tool as a shell command and checks its output, exit status and
 * messages. The NBS reference set is given either as the shipped data file or as phase rebuilt on
 * standard input. Both must reproduce the published table within 1e-6 relative error for all seven
 * deviations at tau 1, 10 and 100 s. Bad input exits with 1 and bad options with 2, and in every
 * such case standard output stays empty. Inputs are written through Write into the fixture's
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stability/ColumnReader.h"
#include "stability/SampleSeries.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

namespace zyn::stability {
namespace {

// The NBS set as the repository ships it for the README example.
const std::filesystem::path kNbsFile =
    std::filesystem::path(__FILE__).parent_path() / "data" / "nbs1000-frequency.txt";

using test::TToolRun;

// Splits at every comma with no quoting. An empty field between two commas is kept, but a trailing
// empty field is not, because getline extracts nothing at the end.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
  return fields;
}

class ZynStabilityIntegrationTest : public testing::Test {
 protected:
  // Runs the tool with `arguments` (a shell command line tail, redirections allowed).
  static TToolRun Run(const std::string& arguments) {
    // The command goes through a shell, so callers quote paths that could hold spaces, as the NBS
    // tests do with single quotes.
    return test::RunCommand(test::BuiltToolPath("zyn-stability") + " " + arguments);
  }

  std::string Write(const std::string& name, const std::string& text) {
    test::WriteFileBytes(FFolder.Path() / name, text);
    return FFolder.File(name);
  }

  // CSV rows by deviation name and tau: the value.
  static void ExpectNbsTable(const std::string& csv, std::size_t deviations) {
    // Every row must have ten fields. Rows whose deviation and tau match a reference entry must
    // lie within 1e-6 of it and strictly between their lower and upper bounds. The count of
    // matched rows must equal deviations times taus, so a missing matched row fails.
    std::istringstream lines(csv);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "deviation,tau,m,n,value,lower,upper,edf,alpha,noise");
    std::size_t rows = 0;
    while (std::getline(lines, line)) {
      const std::vector<std::string> fields = SplitCsv(line);
      ASSERT_EQ(fields.size(), 10u) << line;
      for (const test::TNbsReference& reference : test::kNbsTable) {
        if (fields[0] != DeviationName(reference.Deviation)) continue;
        for (std::size_t i = 0; i < test::kNbsTaus.size(); ++i) {
          // The tau column must parse to exactly 1, 10 or 100.
          if (std::stod(fields[1]) != static_cast<double>(test::kNbsTaus[i])) continue;
          EXPECT_LT(test::RelativeError(std::stod(fields[4]), reference.Values[i]), 1e-6) << line;
          EXPECT_LT(std::stod(fields[5]), std::stod(fields[4])) << line;
          EXPECT_GT(std::stod(fields[6]), std::stod(fields[4])) << line;
          ++rows;
        }
      }
    }
    EXPECT_EQ(rows, deviations * test::kNbsTaus.size());
  }

  test::TempFolder FFolder;
};

TEST_F(ZynStabilityIntegrationTest, ShippedNbsFileGivesThePublishedTable) {
  const TToolRun run =
      Run("--freq --taus 1,10,100 --dev adev,oadev,mdev,tdev,hdev,ohdev,totdev "
          "--format csv '" +
          kNbsFile.string() + "'");
  // On failure the tool's standard error is printed.
  EXPECT_EQ(run.Status, 0) << run.Err;
  ExpectNbsTable(run.Out, test::kNbsTable.size());
}

// The README example reads this file: it must stay the generated set, digit for digit.
TEST_F(ZynStabilityIntegrationTest, ShippedNbsFileIsTheGeneratedSet) {
  std::ifstream in(kNbsFile);
  // ReadColumn with default options must give the same doubles as the generated set, compared
  // exactly.
  EXPECT_EQ(ReadColumn(in, {}).Values, test::NbsFrequencies());
}

TEST_F(ZynStabilityIntegrationTest, PhaseFromStandardInputGivesTheSame) {
  std::string text = "phase/s\n";
  char line[64];
  for (const double x : test::IntegratedPhase(test::NbsFrequencies())) {
    // %.17g prints each double with enough digits to read back as the same value, so the tool sees
    // exactly the integrated frequencies.
    std::snprintf(line, sizeof line, "%.17g\n", x);
    text += line;
  }
  const std::string file = Write("phase.txt", text);
  const TToolRun run =
      Run("--phase --taus 1,10,100 --dev adev,oadev,mdev,tdev,hdev,ohdev,totdev --format csv - <" +
          file);
  EXPECT_EQ(run.Status, 0) << run.Err;
  ExpectNbsTable(run.Out, test::kNbsTable.size());
}

TEST_F(ZynStabilityIntegrationTest, BadInputGetsItsExitCodeAndMessage) {
  const struct {
    const char* Name;
    const char* Arguments;
    const char* Input;
    int Status;
    std::vector<std::string> Messages;
  } cases[] = {
      {"unparsable value",
       "--freq",
       "1e-11\n2e-11\nabc\n3e-11\n",
       1,
       {"in.txt:3: not a number in column 1: 'abc'"}},
      {"infinite value", "--freq", "1e-11\n2e-11\n-INF\n", 1, {"in.txt:3: infinite value"}},
      {"missing column", "--column 2", "1 2\n3 4\n5\n", 1, {"in.txt:3: no column 2"}},
      {"too few values", "--freq", "1e-11\nNAN\n2e-11\n", 1, {"fewer than 3 usable values (2)"}},
      {"only a header", "", "time;freq\n", 1, {"fewer than 3 usable values (0)"}},
      {"zero tau0", "--tau0 0", "1\n2\n3\n", 2, {"--tau0 must be a positive number"}},
      {"negative tau0", "--tau0 -1", "1\n2\n3\n", 2, {"--tau0 must be a positive number"}},
      {"unknown option",
       "--no-such-option",
       "1\n2\n3\n",
       2,
       {"unknown option --no-such-option", "--help"}},
      {"unknown deviation", "--dev oadev,avar", "1\n2\n3\n", 2, {"unknown deviation 'avar'"}},
      {"tau off the grid",
       "--tau0 0.1 --taus 0.15",
       "1\n2\n3\n",
       2,
       {"tau 0.15 is not a whole multiple of tau0 0.1"}},
      {"confidence", "--ci 0", "1\n2\n3\n", 2, {"--ci must lie between"}},
      {"format", "--format xml", "1\n2\n3\n", 2, {"--format is table, csv or json"}},
      {"column zero", "--column 0", "1\n2\n3\n", 2, {"--column must be 1 or more"}},
      {"both kinds", "--phase --freq", "1\n2\n3\n", 2, {"exclude each other"}},
      {"value missing", "--taus", "1\n2\n3\n", 2, {"--taus needs a value"}},
  };
  // Messages are matched as substrings of standard error, so a case lists only the part it checks,
  // such as "--ci must lie between".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case rewrites in.txt in the same folder.
    const std::string input = Write("in.txt", c.Input);
    // The option under test comes after the file, so a value-taking option lacks its value.
    const TToolRun run = Run(input + " " + c.Arguments);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    // A failure must leave standard output empty.
    EXPECT_TRUE(run.Out.empty()) << run.Out;
    for (const std::string& message : c.Messages) {
      EXPECT_NE(run.Err.find(message), std::string::npos) << run.Err;
    }
  }
}

TEST_F(ZynStabilityIntegrationTest, FilesThatCannotBeOpened) {
  const TToolRun missing = Run(FFolder.File("none.txt"));
  EXPECT_EQ(missing.Status, 1);
  // The expected text includes the system's message for a missing file after "cannot open: ".
  EXPECT_NE(missing.Err.find("none.txt: cannot open: No such file or directory"), std::string::npos)
      << missing.Err;
  const TToolRun folder = Run(FFolder.Path().string());
  EXPECT_EQ(folder.Status, 1);
  EXPECT_NE(folder.Err.find("is a folder"), std::string::npos) << folder.Err;
  const TToolRun twoInputs = Run(FFolder.File("a") + " " + FFolder.File("b"));
  // Two inputs are a usage error with status 2, although neither file exists.
  EXPECT_EQ(twoInputs.Status, 2);
}

// One missing step among six frequency values: the two OADEV terms across it are left out.
TEST_F(ZynStabilityIntegrationTest, GapsAreLeftOut) {
  // NAN is the second value. Six frequency values give seven phase points, and OADEV at m = 1 has
  // five terms without a gap. So n = 3 means the two terms touching the missing step were dropped.
  const std::string input = Write("gap.txt", "1e-11\nNAN\n2e-11\n1.5e-11\n3e-11\n2.5e-11\n");
  const TToolRun run = Run("--freq --taus 1 --dev oadev --format csv " + input);
  EXPECT_EQ(run.Status, 0) << run.Err;
  std::istringstream lines(run.Out);
  std::string line;
  // Skips the header line.
  std::getline(lines, line);
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(SplitCsv(line).at(3), "3");
}

TEST_F(ZynStabilityIntegrationTest, TableJsonHelpAndNotes) {
  const std::string nbs = "'" + kNbsFile.string() + "'";
  const TToolRun table = Run("--freq " + nbs);
  EXPECT_EQ(table.Status, 0);
  // Shows the defaults: table format, tau0 1 s and confidence 68.3 %.
  EXPECT_TRUE(
      table.Out.starts_with("# 1000 frequency values (1000 usable), tau0 1 s, confidence 68.3 %\n"))
      << table.Out;
  const TToolRun json = Run("--freq --dev oadev,mtie --taus 10 --format json " + nbs);
  EXPECT_EQ(json.Status, 0);
  EXPECT_TRUE(json.Out.starts_with("{\"input\":{\"kind\":\"frequency\",\"tau0\":1,\"values\":1000"))
      << json.Out;
  // MTIE at m = 10 over 1000 frequency values uses 1001 phase points and 991 windows.
  EXPECT_NE(json.Out.find("{\"deviation\":\"mtie\",\"tau\":10,\"m\":10,\"n\":991,"),
            std::string::npos)
      << json.Out;
  // The MTIE row has no bounds or edf.
  EXPECT_NE(json.Out.find("\"lower\":null,\"upper\":null,\"edf\":null"), std::string::npos);
  const TToolRun far = Run("--freq --taus 1,600 --dev oadev,mtie --format csv " + nbs);
  EXPECT_EQ(far.Status, 0);
  // A tau out of reach for oadev is dropped with a note on standard error. Mtie still reports it,
  // and the run still succeeds.
  EXPECT_NE(far.Err.find("tau 600 s is beyond what oadev can reach here; left out"),
            std::string::npos)
      << far.Err;
  EXPECT_NE(far.Out.find("mtie,600,"), std::string::npos);
  const TToolRun help = Run("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("Example:"), std::string::npos);
}

}  // namespace
}  // namespace zyn::stability
