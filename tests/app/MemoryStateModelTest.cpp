/*
 * Checks the memory state table: MemoryByteCountText formats a byte count, and TMemoryStateModel
 * holds rows for heap, mapped and their sum. Each row tracks allocated and reserved bytes as a
 * current value with minimum and maximum. Each Refresh takes one sample and colours the cells by
 * the change since the previous sample and by whether a bound was reached.
 */
#include "app/MemoryStateModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace zyn {
namespace {

using Color = TMemoryCellColor;

struct ByteTextCase {
  std::uint64_t Bytes;
  const char* Text;
};

class MemoryByteCountTextTest : public ::testing::TestWithParam<ByteTextCase> {};

// The count is grouped with dots, then shown in Bytes up to 1024, in KB up to 1048576 and in MB
// above that, with two decimals. For example, 1536 / 1024 gives 1.50 KB and 123456789 / 1048576
// rounds to 117.74 MB.
TEST_P(MemoryByteCountTextTest, GroupsTheCountAndNamesTheUnitByItsBounds) {
  EXPECT_EQ(MemoryByteCountText(GetParam().Bytes), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(UnitBounds, MemoryByteCountTextTest,
                         ::testing::Values(ByteTextCase{0, "0 = 0 Bytes"},
                                           ByteTextCase{999, "999 = 999 Bytes"},
                                           ByteTextCase{1024, "1.024 = 1024 Bytes"},
                                           ByteTextCase{1025, "1.025 = 1.00 KB"},
                                           ByteTextCase{1536, "1.536 = 1.50 KB"},
                                           ByteTextCase{1048576, "1.048.576 = 1024.00 KB"},
                                           ByteTextCase{1048577, "1.048.577 = 1.00 MB"},
                                           ByteTextCase{123456789, "123.456.789 = 117.74 MB"},
                                           ByteTextCase{5368709120, "5.368.709.120 = 5120.00 MB"}));

TEST(MemoryStateModelTest, RowsSplitHeapAndMappedAndAddThemUp) {
  TMemoryStateModel model;
  EXPECT_FALSE(model.HasSample());
  model.Refresh({.HeapAllocated = 1000, .HeapReserved = 4000, .Mapped = 300});
  ASSERT_TRUE(model.HasSample());

  struct Expected {
    const char* Caption;
    std::uint64_t Allocated;
    std::uint64_t Reserved;
  };
  // Mapped memory has a single figure that fills both its allocated and reserved cells. The All
  // row adds Heap and Mapped: 1000 + 300 = 1300 and 4000 + 300 = 4300.
  const Expected expected[] = {{"Heap", 1000, 4000}, {"Mapped", 300, 300}, {"All", 1300, 4300}};
  for (std::size_t row = 0; row < 3; ++row) {
    const TMemoryStateRow& shown = model.Rows()[row];
    EXPECT_EQ(shown.Caption, expected[row].Caption);
    for (const auto& [figure, bytes] : {std::pair{shown.Allocated, expected[row].Allocated},
                                        std::pair{shown.Reserved, expected[row].Reserved}}) {
      EXPECT_EQ(figure.Current.Bytes, bytes) << shown.Caption;
      EXPECT_EQ(figure.Minimum.Bytes, bytes) << shown.Caption;
      EXPECT_EQ(figure.Maximum.Bytes, bytes) << shown.Caption;
      // The first refresh has nothing to compare with.
      EXPECT_EQ(figure.Current.Color, Color::Normal);
      EXPECT_EQ(figure.Minimum.Color, Color::Normal);
      EXPECT_EQ(figure.Maximum.Color, Color::Normal);
    }
  }
}

struct RefreshStep {
  std::uint64_t Bytes;
  Color Current;
  std::uint64_t Minimum;
  Color MinimumColor;
  std::uint64_t Maximum;
  Color MaximumColor;
};

TEST(MemoryStateModelTest, ColoursFollowTheChangeSinceThePreviousRefreshAndTheBoundsReached) {
  // The current cell turns Red on a rise, Green on a fall and Normal when unchanged. A bound cell
  // turns Red whenever the current value reaches that bound, new or again, and is Normal
  // otherwise.
  const std::vector<RefreshStep> steps = {
      {100, Color::Normal, 100, Color::Normal, 100, Color::Normal},
      {150, Color::Red, 100, Color::Normal, 150, Color::Red},        // new maximum
      {150, Color::Normal, 100, Color::Normal, 150, Color::Normal},  // unchanged marks nothing
      {120, Color::Green, 100, Color::Normal, 150, Color::Normal},
      {80, Color::Green, 80, Color::Red, 150, Color::Normal},  // new minimum
      {150, Color::Red, 80, Color::Normal, 150, Color::Red},   // back at the maximum
      {80, Color::Green, 80, Color::Red, 150, Color::Normal},  // back at the minimum
      {90, Color::Red, 80, Color::Normal, 150, Color::Normal},
  };
  TMemoryStateModel model;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const RefreshStep& step = steps[i];
    // The heap's reserved bytes stay put: its cells must not change colour.
    model.Refresh({.HeapAllocated = step.Bytes, .HeapReserved = 1000, .Mapped = 0});
    const TMemoryTrackedFigure& allocated = model.Rows()[TMemoryStateModel::kHeapRow].Allocated;
    EXPECT_EQ(allocated.Current.Bytes, step.Bytes) << "step " << i;
    EXPECT_EQ(allocated.Current.Color, step.Current) << "step " << i;
    EXPECT_EQ(allocated.Minimum.Bytes, step.Minimum) << "step " << i;
    EXPECT_EQ(allocated.Minimum.Color, step.MinimumColor) << "step " << i;
    EXPECT_EQ(allocated.Maximum.Bytes, step.Maximum) << "step " << i;
    EXPECT_EQ(allocated.Maximum.Color, step.MaximumColor) << "step " << i;

    const TMemoryTrackedFigure& reserved = model.Rows()[TMemoryStateModel::kHeapRow].Reserved;
    EXPECT_EQ(reserved.Current.Color, Color::Normal) << "step " << i;
    EXPECT_EQ(reserved.Minimum.Color, Color::Normal) << "step " << i;
    EXPECT_EQ(reserved.Maximum.Color, Color::Normal) << "step " << i;
  }
}

TEST(MemoryStateModelTest, TheSumRowTracksItsOwnBounds) {
  TMemoryStateModel model;
  // Heap falls while the mapped bytes rise more: the sum rises to a new maximum.
  model.Refresh({.HeapAllocated = 500, .HeapReserved = 800, .Mapped = 100});
  model.Refresh({.HeapAllocated = 400, .HeapReserved = 800, .Mapped = 300});
  const TMemoryStateRow& heap = model.Rows()[TMemoryStateModel::kHeapRow];
  const TMemoryStateRow& all = model.Rows()[TMemoryStateModel::kAllRow];
  EXPECT_EQ(heap.Allocated.Current.Color, Color::Green);
  // 400 is a new heap minimum, so the minimum cell turns Red while the current cell shows the fall
  // in Green.
  EXPECT_EQ(heap.Allocated.Minimum.Color, Color::Red);
  EXPECT_EQ(all.Allocated.Current.Bytes, 700u);
  EXPECT_EQ(all.Allocated.Current.Color, Color::Red);
  // The first sample's sum of 600 stays the All row's minimum, while 700 is its new maximum.
  EXPECT_EQ(all.Allocated.Minimum.Bytes, 600u);
  EXPECT_EQ(all.Allocated.Maximum.Color, Color::Red);
  EXPECT_EQ(all.Reserved.Current.Bytes, 1100u);
}

}  // namespace
}  // namespace zyn
