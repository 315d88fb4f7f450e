/*
 * Checks the hex helpers of base/Hex.h: IntToHex against a table of value, width and expected
 * text; HexDump on raw bytes; and HexToBytes, both as the inverse of HexDump and on malformed
 * text.
 */
#include "base/Hex.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zyn {
namespace {

struct HexCase {
  std::uint64_t Value;
  int Digits;
  const char* Expected;
};

// Printing only the expected text lets gtest name a failing parameter by the string it should have
// produced.
std::ostream& operator<<(std::ostream& os, const HexCase& c) {
  return os << c.Expected;
}

class IntToHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(IntToHexTest, PadsToDigitsInUpperCase) {
  EXPECT_EQ(IntToHex(GetParam().Value, GetParam().Digits), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Widths, IntToHexTest,
                         ::testing::Values(HexCase{0x0A, 2, "0A"}, HexCase{0, 2, "00"},
                                           HexCase{0x7F22, 4, "7F22"}, HexCase{0x1A, 4, "001A"},
                                           HexCase{0xABCDEF, 6, "ABCDEF"},
                                           HexCase{0xFFFF, 8, "0000FFFF"},
                                           HexCase{0xFFFFFFFF, 8, "FFFFFFFF"},
                                           // A value wider than asked is never cut.
                                           HexCase{0x12345, 4, "12345"}));

TEST(HexDumpTest, TwoDigitsPerByteWithoutSeparators) {
  // The explicit length of 5 keeps the leading zero byte, which would otherwise end the C string
  // before any byte was read.
  EXPECT_EQ(HexDump(std::string("\x00\x7f\x80\xff\x1a", 5)), "007F80FF1A");
  EXPECT_EQ(HexDump(""), "");
}

TEST(HexToBytesTest, RoundTripsAndRefusesMalformedText) {
  const std::string bytes("\x00\x01\xfe\xff", 4);
  EXPECT_EQ(HexToBytes(HexDump(bytes)), bytes);
  EXPECT_EQ(HexToBytes("abCD"), std::string("\xab\xcd"));
  // An odd number of digits and a non-hex character each give an empty optional rather than a
  // partial result.
  EXPECT_FALSE(HexToBytes("ABC").has_value());
  EXPECT_FALSE(HexToBytes("0G").has_value());
}

}  // namespace
}  // namespace zyn
