/*
 * Tests TQVHeader, which splits a 16-bit report header word into a lost flag, a mode, an interval
 * index with its text and gate time, and further fields shown as texts. One test runs all 65536
 * words against ReferenceHeader, an independent decoding by division and remainder. Fixed words
 * then check the texts, decimal-text construction, SetHeader re-decoding and the interval lookups.
 */
#include "device/core/QV_Header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zyn {
namespace {

// Reference values written independently of the decoder: arithmetic instead of masks, the
// valid interval range stated per case, the gate time read back from the interval text.
struct ReferenceHeader {
  // Worked example, 0x9A21 = 39457. It is lost (at least 0x8000). Its mode is 39457 / 4096 = 9,
  // and 9 % 8 = 1. Its raw field is 39457 / 256 = 154, and 154 % 16 = 10. Its extended bit is
  // 39457 / 2 = 19728, even, so false. Index 10 is "2s", as LostPhaseAverageWithFpgaBit expects.
  explicit ReferenceHeader(unsigned word)
      : Lost(word >= 0x8000),
        Mode(static_cast<int>(word / 4096 % 8)),
        Raw(static_cast<int>(word / 256 % 16)),
        Extended(word / 2 % 2 == 1) {}

  // Mode 7 is the only value of the 3-bit field that is invalid.
  bool ModeValid() const { return Mode < 7; }
  // Plain headers allow raw 0 to 13. Extended headers allow only raw 1 to 6.
  bool IntervalValid() const { return Extended ? Raw >= 1 && Raw <= 6 : Raw <= 13; }
  // Extended raw 1 to 6 continues the plain table at index 14 to 19. For example, 0x0102 gives
  // index 14 (50s) and 0x0602 gives index 19 (2000s).
  int FinalIndex() const { return Extended ? Raw + 13 : Raw; }

  bool Lost;
  int Mode;
  int Raw;
  bool Extended;
};

// stoll reads only the leading number. A text without "ms" counts as seconds, so "2s" gives 2000
// and "50s" gives 50000.
std::int64_t GateTimeFromText(const std::string& text) {
  const bool seconds = text.find("ms") == std::string::npos;
  return std::stoll(text) * (seconds ? 1000 : 1);
}

TEST(QV_HeaderTest, EveryWordAgreesWithTheReference) {
  // An unsigned counter lets the loop reach 0xFFFF and stop; a 16-bit counter would wrap and never
  // end.
  for (unsigned word = 0; word <= 0xFFFF; ++word) {
    const TQVHeader header(static_cast<std::uint16_t>(word));
    const ReferenceHeader expected(word);
    SCOPED_TRACE(word);
    ASSERT_EQ(header.Lost(), expected.Lost);
    // Header() is the word without the lost bit.
    ASSERT_EQ(header.Header(), word % 0x8000);
    ASSERT_EQ(header.Mode(), expected.Mode);
    ASSERT_EQ(header.ModeValid(), expected.ModeValid());
    ASSERT_EQ(header.IntervalIndexValid(), expected.IntervalValid());
    // Data headers are those below 0x7000 once the lost bit is dropped.
    ASSERT_EQ(header.IsQDMData(), word % 0x8000 < 0x7000);
    if (expected.IntervalValid()) {
      ASSERT_EQ(header.IntervalIndex(), expected.FinalIndex());
      // The gate time must agree with the header's own text, so the two cannot drift apart.
      ASSERT_EQ(header.GateTime(), GateTimeFromText(std::string(header.IntervalText())));
    } else {
      // Invalid intervals have an empty text and gate time 0.
      ASSERT_TRUE(header.IntervalText().empty());
      ASSERT_EQ(header.GateTime(), 0);
    }
  }
}

TEST(QV_HeaderTest, LostPhaseAverageWithFpgaBit) {
  const TQVHeader header(0x9A21);
  EXPECT_TRUE(header.Lost());
  EXPECT_EQ(header.Header(), 0x1A21);
  EXPECT_EQ(header.Mode(), 1);
  EXPECT_EQ(header.ModeText(), "Phase Average");
  EXPECT_EQ(header.IntervalIndex(), 10);
  EXPECT_EQ(header.IntervalText(), "2s");
  EXPECT_TRUE(header.FpgaBit());
  EXPECT_EQ(header.Multiplier(), 100000.0);
  EXPECT_EQ(header.MultiplierText(), "1E+5");
  EXPECT_EQ(header.MeasFrequenceText(), "5000000");
  EXPECT_EQ(header.ScramblerText(), "Trim");
}

TEST(QV_HeaderTest, ExtendedIntervals) {
  const TQVHeader fiftySeconds(0x0102);
  EXPECT_EQ(fiftySeconds.IntervalIndex(), 14);
  EXPECT_EQ(fiftySeconds.IntervalText(), "50s");
  EXPECT_EQ(fiftySeconds.GateTime(), 50000);
  EXPECT_EQ(TQVHeader(0x0602).IntervalText(), "2000s");
  EXPECT_EQ(TQVHeader(0x0602).GateTime(), 2000000);
  // Extended raw 0 and raw 7 fall outside 1 to 6.
  EXPECT_FALSE(TQVHeader(0x0002).IntervalIndexValid());
  EXPECT_FALSE(TQVHeader(0x0702).IntervalIndexValid());
  EXPECT_FALSE(TQVHeader(0xFFFF).ModeValid());
  EXPECT_FALSE(TQVHeader(0xFFFF).IntervalIndexValid());
}

struct FieldTextCase {
  std::uint16_t Word;
  const char* Mode;
  const char* PPI;
  int Filter;
  const char* Scrambler;
  const char* Scrambling;
  const char* Dithering;
  const char* Band;
  const char* BandText;
  const char* Frequence;
  const char* Multiplier;
};

class QV_HeaderFieldTest : public testing::TestWithParam<FieldTextCase> {};

TEST_P(QV_HeaderFieldTest, Texts) {
  const FieldTextCase& c = GetParam();
  const TQVHeader header(c.Word);
  EXPECT_EQ(header.ModeText(), c.Mode);
  EXPECT_EQ(header.PPIText(), c.PPI);
  EXPECT_EQ(header.FilterIndex(), c.Filter);
  EXPECT_EQ(header.ScramblerText(), c.Scrambler);
  EXPECT_EQ(header.ScramblingText(), c.Scrambling);
  EXPECT_EQ(header.DitheringText(), c.Dithering);
  EXPECT_EQ(header.Band(), c.Band);
  EXPECT_EQ(header.BandText(), c.BandText);
  EXPECT_EQ(header.MeasFrequenceText(), c.Frequence);
  EXPECT_EQ(header.MultiplierText(), c.Multiplier);
}

// The mode is the three bits below the lost bit: 0x2058 is 2 "Frequency", 0x30A5 is 3 "Frequency
// Avg.", and 0x6000 is 6 "Raw Data".
INSTANTIATE_TEST_SUITE_P(
    Words, QV_HeaderFieldTest,
    testing::Values(FieldTextCase{0x0000, "Phase", "default", 0, "off", "OFF", "OFF", "NB",
                                  "Narrowband", "10000000", "1E+3"},
                    FieldTextCase{0x2058, "Frequency", "control PPI", 1, "Auto", "ON", "ON", "NB",
                                  "Narrowband", "10000000", "1E+3"},
                    // Broadband forces filter and reference frequency to 0 and the multiplier to 1.
                    FieldTextCase{0x30A5, "Frequency Avg.", "----", 0, "Trim", "OFF", "OFF", "BB",
                                  "Broadband", "0", "1E+0"},
                    FieldTextCase{0x40F1, "Phase Difference", "used", 3, "used", "ON", "OFF", "NB",
                                  "Narrowband", "5000000", "1E+5"},
                    FieldTextCase{0x5000, "Phase Avg Diff.", "default", 0, "off", "OFF", "OFF",
                                  "NB", "Narrowband", "10000000", "1E+3"},
                    FieldTextCase{0x6000, "Raw Data", "default", 0, "off", "OFF", "OFF", "NB",
                                  "Narrowband", "10000000", "1E+3"}),
    [](const testing::TestParamInfo<FieldTextCase>& param) {
      // Case names use the decimal word, since test names take only letters, digits and
      // underscores.
      return "Word" + std::to_string(param.param.Word);
    });

TEST(QV_HeaderTest, FromDecimalText) {
  // The decimal text " 39457 " is 0x9A21, and surrounding spaces are accepted.
  EXPECT_EQ(TQVHeader(" 39457 ").Header(), 0x1A21);
  EXPECT_TRUE(TQVHeader(" 39457 ").Lost());
  EXPECT_EQ(TQVHeader("0").Header(), 0);
  // Empty, non-numeric, out-of-range (65536, -1) and trailing-garbage texts all leave mode and
  // interval invalid.
  for (const char* broken : {"", "abc", "65536", "-1", "12x"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(TQVHeader(broken).ModeValid());
    EXPECT_FALSE(TQVHeader(broken).IntervalIndexValid());
  }
}

TEST(QV_HeaderTest, SettingHeaderDecodesAgain) {
  TQVHeader header(0x9A21);
  // SetHeader decodes the new word in full, so the lost and FPGA flags of 0x9A21 are gone.
  header.SetHeader(0x0102);
  EXPECT_FALSE(header.Lost());
  EXPECT_FALSE(header.FpgaBit());
  EXPECT_EQ(header.IntervalIndex(), 14);
}

TEST(QV_HeaderTest, IntervalMsToIndex) {
  // In these cases 1, 2 and 5 times a power of ten give 0, 1 and 2. Zero, negatives, other digits,
  // and 50000 or above give -1.
  const std::pair<std::int64_t, int> cases[] = {
      {1, 0},    {10, 0}, {10000, 0}, {2, 1},  {200, 1},    {20000, 1},   {5, 2},
      {5000, 2}, {0, -1}, {-1, -1},   {3, -1}, {50000, -1}, {100000, -1}, {25, -1}};
  for (const auto& [ms, index] : cases) EXPECT_EQ(TQVHeader::IntervalMsToIndex(ms), index) << ms;
}

TEST(QV_HeaderTest, IntervalTableFollowsTheOneTwoFiveRule) {
  for (std::size_t index = 0; index < kQV_MeasIntervalsMs.size(); ++index) {
    // Index i goes into the raw field (bits 8 to 11) of a plain header, so table entry i must
    // equal that header's gate time.
    EXPECT_EQ(kQV_MeasIntervalsMs[index],
              TQVHeader(static_cast<std::uint16_t>(index << 8)).GateTime());
  }
}

}  // namespace
}  // namespace zyn
