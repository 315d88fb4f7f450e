/*
 * Table-driven tests for ParseHidReportSizes, where each case pairs a raw HID report descriptor
 * with the THidReportSizes it should yield, or with nullopt where parsing must fail.
 */
#include "platform/HidPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace zyn {
namespace {

// One parameter row: Name becomes the test-name suffix, and an empty Sizes means the descriptor
// must be rejected.
struct DescriptorCase {
  const char* Name;
  std::vector<std::uint8_t> Descriptor;
  std::optional<THidReportSizes> Sizes;
};

// A vendor page with 64-byte input and output reports, as the counters declare them.
const std::vector<std::uint8_t> kUnnumbered = {
    0x06, 0x00, 0xFF,        // usage page (vendor)
    0x09, 0x01,              // usage
    0xA1, 0x01,              // collection (application)
    0x75, 0x08,              // report size 8
    0x95, 0x40,              // report count 64
    0x09, 0x01, 0x81, 0x02,  // input
    0x09, 0x01, 0x91, 0x02,  // output
    0xC0,                    // end collection
};

class HidDescriptorTest : public testing::TestWithParam<DescriptorCase> {};

// Compares the whole optional, so a case expecting nullopt fails if sizes come back, and a case
// expecting sizes fails on nullopt.
TEST_P(HidDescriptorTest, ReportSizesCountTheReportIdByte) {
  EXPECT_EQ(ParseHidReportSizes(GetParam().Descriptor), GetParam().Sizes);
}

// The expected sizes include one byte beyond each report's data. For example, kUnnumbered, whose
// input and output reports are 64 bytes each, expects 65 in both of the first two fields, while an
// empty descriptor yields zeros rather than failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, HidDescriptorTest,
    testing::Values(
        DescriptorCase{"Unnumbered", kUnnumbered, THidReportSizes{65, 65, false}},
        DescriptorCase{"NumberedLongestWins",
                       {0x85, 0x01, 0x75, 0x08, 0x95, 0x10, 0x81, 0x02, 0x85, 0x02, 0x95, 0x20,
                        0x81, 0x02, 0x95, 0x08, 0x91, 0x02},
                       THidReportSizes{33, 9, true}},
        DescriptorCase{
            "BitsRoundUp", {0x75, 0x01, 0x95, 0x0C, 0x81, 0x02}, THidReportSizes{3, 0, false}},
        DescriptorCase{"PushPop",
                       {0x75, 0x08, 0x95, 0x04, 0xA4, 0x95, 0x10, 0x81, 0x02, 0xB4, 0x91, 0x02},
                       THidReportSizes{17, 5, false}},
        DescriptorCase{"LongItemSkipped",
                       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02},
                       THidReportSizes{3, 0, false}},
        DescriptorCase{"CutInsideAnItem", {0x75, 0x08, 0x96, 0x40}, std::nullopt},
        DescriptorCase{"PopWithoutPush", {0xB4}, std::nullopt},
        DescriptorCase{
            "HugeReport", {0x77, 0xFF, 0xFF, 0x00, 0x00, 0x95, 0x10, 0x81, 0x02}, std::nullopt},
        DescriptorCase{"Empty", {}, THidReportSizes{0, 0, false}}),
    [](const auto& tested) { return std::string(tested.param.Name); });

}  // namespace
}  // namespace zyn
