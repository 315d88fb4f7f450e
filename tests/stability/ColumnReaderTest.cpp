/*
 * Checks ReadColumn and ParseColumnSeparator on small texts held in memory. A table of cases
 * drives one parameterised test that reads a 1-based column and compares each value, using a
 * sentinel where NaN is expected. A second test checks the line number, line text and reason that
 * a failed read reports. A third checks that a separator passed in overrides splitting by guess,
 * and how separator names parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "stability/ColumnReader.h"

namespace zyn::stability {
namespace {

// One input text, the 1-based column to read and the values expected in order; Name becomes the
// test name.
struct TReadCase {
  const char* Name;
  const char* Text;
  std::size_t Column;
  std::vector<double> Values;
};

// NaN compares unequal; -1 stands for it in the expectations.
constexpr double kGap = -1.0;

// A non-numeric first line ("Frequency, NBS set", "t,y") is left out, and a comma counts as a
// decimal mark where it is not the field separator: "1,5" in column 1 gives 1.5. After values have
// started, a non-numeric line is an error (see the error test).
const TReadCase kReadCases[] = {
    {"plain column after a header",
     "Frequency, NBS set\n# comment\n\n1.5\n2.5e-3\n-7\n",
     1,
     {1.5, 2.5e-3, -7}},
    {"carriage returns", "1\r\n2\r\n", 1, {1, 2}},
    {"comma separated", "t,y\n0,1.5\n1,2.5\n", 2, {1.5, 2.5}},
    {"semicolons and decimal commas", "t;y\n1;2,5\n2;3,5\n", 2, {2.5, 3.5}},
    {"tabs", "1\t2.5\t9\n2\t3.5\t9\n", 2, {2.5, 3.5}},
    {"single decimal comma", "1,5\n2,25\n", 1, {1.5, 2.25}},
    {"blank separated decimal commas", " 1,5   2,5\n3,5 4,5\n", 2, {2.5, 4.5}},
    {"gaps", "1\nNAN\nnan\n4\n", 1, {1, kGap, kGap, 4}},
    {"comments and empty lines between values", "1\n\n# pause\n2\n", 1, {1, 2}},
    {"nothing", "", 1, {}},
};

class ColumnReaderTest : public testing::TestWithParam<TReadCase> {};

TEST_P(ColumnReaderTest, ReadsTheColumn) {
  std::istringstream in(GetParam().Text);
  const TColumnValues read = ReadColumn(in, {GetParam().Column, {}});
  // gtest evaluates the streamed message only when the assertion fails, so Error is engaged
  // whenever Reason is read.
  ASSERT_FALSE(read.Error) << read.Error->Reason;
  // Asserting the sizes first lets the loop index both vectors with the same i.
  ASSERT_EQ(read.Values.size(), GetParam().Values.size());
  for (std::size_t i = 0; i < read.Values.size(); ++i) {
    // Any expectation equal to -1 is read as a gap, so a real value of -1 cannot be expected in
    // this table.
    if (GetParam().Values[i] == kGap) {
      EXPECT_TRUE(std::isnan(read.Values[i])) << i;
    } else {
      EXPECT_DOUBLE_EQ(read.Values[i], GetParam().Values[i]) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ColumnReaderTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<TReadCase>& param) {
                           std::string name = param.param.Name;
                           // Test names may not contain spaces; every case name here uses only
                           // letters and spaces.
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

// Lines count from 1 and include the header: in "x y\n1 2\n3\n" the third line has one field, so
// column 2 fails there. Text is the whole line, "1;2;x", not just the bad field.
TEST(ColumnReaderErrorTest, NamesTheLineAndItsText) {
  const struct {
    const char* Text;
    std::size_t Column;
    std::size_t Line;
    const char* LineText;
    const char* Reason;
  } cases[] = {
      {"1e-11\n2e-11\nabc\n3e-11\n", 1, 3, "abc", "not a number"},
      {"x y\n1 2\n3\n", 2, 3, "3", "no column 2"},
      {"1\nINF\n", 1, 2, "INF", "infinite value"},
      {"1;2;3\n1;2;x\n", 3, 2, "1;2;x", "not a number"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.Text);
    const TColumnValues read = ReadColumn(in, {c.Column, {}});
    ASSERT_TRUE(read.Error) << c.Text;
    EXPECT_EQ(read.Error->Line, c.Line);
    EXPECT_EQ(read.Error->Text, c.LineText);
    EXPECT_EQ(read.Error->Reason, c.Reason);
  }
}

TEST(ColumnReaderSeparatorTest, AGivenSeparatorHolds) {
  std::istringstream in("1,5;7\n2,5;8\n");
  // With "," given, "1,5;7" splits at the comma, so column 1 is 1 and not 1.5.
  const TColumnValues read = ReadColumn(in, {1, *ParseColumnSeparator(",")});
  EXPECT_EQ(read.Values, (std::vector<double>{1, 2}));
  const struct {
    const char* Text;
    TColumnSeparator::TKind Kind;
    char Character;
  } names[] = {{"auto", TColumnSeparator::TKind::Automatic, ','},
               {"blank", TColumnSeparator::TKind::Blanks, ' '},
               {" ", TColumnSeparator::TKind::Blanks, ' '},
               {"TAB", TColumnSeparator::TKind::Character, '\t'},
               {";", TColumnSeparator::TKind::Character, ';'}};
  for (const auto& name : names) {
    const std::optional<TColumnSeparator> separator = ParseColumnSeparator(name.Text);
    ASSERT_TRUE(separator) << name.Text;
    EXPECT_EQ(separator->Kind, name.Kind);
    EXPECT_EQ(separator->Character, name.Character);
  }
  // An empty name and a two-character name are refused.
  EXPECT_FALSE(ParseColumnSeparator(""));
  EXPECT_FALSE(ParseColumnSeparator(";;"));
}

}  // namespace
}  // namespace zyn::stability
