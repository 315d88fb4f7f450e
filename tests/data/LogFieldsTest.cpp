// Golden strings of every log field, in both decimal separators: a shifted column corrupts every
// following column of a log line, so widths, signs and cuts are pinned here by hand.

#include "data/LogFields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zyn {
namespace {

// One golden case: a label shown on failure, an appender that takes the decimal separator, and the
// expected text for '.' and for ','.
struct FieldCase {
  const char* Name;
  std::function<void(std::string&, char)> Append;
  const char* Dot;
  const char* Comma;
};

Phase MakePhase(std::int64_t high, double low) {
  Phase p;
  p.High = high;
  p.Low = low;
  return p;
}

// The cases are built once on first call and kept for the run. Their widths can be read off the
// expected strings: phases, residuals and GTV averages take 26 characters, frequencies and
// relative frequencies 22, and GTV values 15.
const std::vector<FieldCase>& FieldCases() {
  static const std::vector<FieldCase> cases = {
      {"phase 11 decimals, 14-digit whole part: blank in front, cut at the right",
       [](std::string& out, char sep) {
         // Eleven decimals are asked for, but with 14 whole digits and the leading blank only ten
         // fit in the 26-character field, so the last digit is cut.
         AppendPhaseField(out, MakePhase(12345678901234, 0.12345678901), 11, sep);
       },
       " 12345678901234.1234567890", " 12345678901234,1234567890"},
      {"phase 7 decimals, negative fraction",
       [](std::string& out, char sep) { AppendPhaseField(out, MakePhase(-5, -0.25), 7, sep); },
       "                -5.2500000", "                -5,2500000"},
      {"phase 7 decimals, negative fraction below one period",
       [](std::string& out, char sep) { AppendPhaseField(out, MakePhase(0, -0.5), 7, sep); },
       "                -0.5000000", "                -0,5000000"},
      {"frequency", [](std::string& out, char sep) { AppendFrequencyField(out, 10000000.5, sep); },
       "  10000000.50000000000", "  10000000,50000000000"},
      {"over-wide WBR frequency",
       [](std::string& out, char sep) { AppendFrequencyField(out, 123456789012.5, sep); },
       " 123456789012.50000000", " 123456789012,50000000"},
      {"phase residual",
       [](std::string& out, char sep) { AppendResidualField(out, -0.03125, sep); },
       "                  -0.03125", "                  -0,03125"},
      {"relative frequency",
       [](std::string& out, char sep) { AppendRelativeField(out, 1.2345678e-9, sep); },
       "        +1.2345678E-09", "        +1,2345678E-09"},
      {"negative relative frequency",
       [](std::string& out, char sep) { AppendRelativeField(out, -2.5e-11, sep); },
       "        -2.5000000E-11", "        -2,5000000E-11"},
      {"GTV value", [](std::string& out, char sep) { AppendGTVField(out, 123.456, sep); },
       "         123.46", "         123,46"},
      {"GTV invalid marker", [](std::string& out, char sep) { AppendGTVField(out, -9.99, sep); },
       "          -9.99", "          -9,99"},
      {"GTV average", [](std::string& out, char sep) { AppendGTVAverageField(out, 5.0, sep); },
       "                     5.000", "                     5,000"},
      {"sync time", [](std::string& out, char sep) { AppendSyncTime(out, 3723400, sep); }, "3723.4",
       "3723,4"},
      {"sync time at the start", [](std::string& out, char sep) { AppendSyncTime(out, 0, sep); },
       "0.0", "0,0"},
  };
  return cases;
}

TEST(LogFieldsTest, GoldenFieldsInBothSeparators) {
  for (const FieldCase& c : FieldCases()) {
    std::string dot = "x";
    // The dot case appends to "x" to show that existing text is kept in front. The comma case
    // starts from an empty string.
    c.Append(dot, '.');
    EXPECT_EQ(dot, std::string("x") + c.Dot) << c.Name;
    std::string comma;
    c.Append(comma, ',');
    EXPECT_EQ(comma, c.Comma) << c.Name;
  }
}

TEST(LogFieldsTest, FieldRuleAlignsPrefixesAndCuts) {
  struct Case {
    const char* Text;
    int Width;
    const char* Expected;
  };
  // At most width - 1 characters are kept, right-aligned behind at least one blank. So "12345" and
  // "123456" in 5 both become " 1234", and "" in 3 becomes three blanks.
  const Case cases[] = {
      {"12", 5, "   12"},     {" 12", 5, "   12"}, {"12345", 5, " 1234"},
      {"123456", 5, " 1234"}, {"", 3, "   "},      {"-----", 8, "   -----"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendField(out, c.Text, c.Width);
    EXPECT_EQ(out, c.Expected) << c.Text;
  }
}

TEST(LogFieldsTest, FDIDashesKeepTheCardBlocks) {
  // Each ';' becomes a blank and each eight-digit card becomes eight dashes, so every block keeps
  // its column position.
  std::string fdi = ";0000000F;00000010";
  FillFDIDashes(fdi);
  EXPECT_EQ(fdi, " -------- --------");
}

TEST(LogFieldsTest, HeartbeatTextGroupsMillisecondsAndHexWords) {
  const std::uint32_t words[] = {1, 0x1F4, 0xDEADBEEF};
  std::string text;
  // The millisecond column is 9 wide with '.' between thousands, so 1234567 gives "1.234.567", and
  // -1 leaves it blank. Each word follows as ';' plus eight upper-case hex digits.
  AppendHeartbeatText(text, 1234567, words);
  EXPECT_EQ(text, "1.234.567;00000001;000001F4;DEADBEEF");
  text.clear();
  AppendHeartbeatText(text, -1, std::span<const std::uint32_t>(words, 1));
  EXPECT_EQ(text, "         ;00000001");
  text.clear();
  AppendHeartbeatText(text, 5, {});
  EXPECT_EQ(text, "        5");
}

}  // namespace
}  // namespace zyn
