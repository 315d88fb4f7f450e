/*
 * Tests the ring of strings: insertion order across wrap-around, dropping from the oldest end,
 * overwriting when full, a ring much larger than its contents, storage swapped back to the caller,
 * and clearing.
 */
#include "logging/CircularStringBuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

// Add takes a non-const reference and empties its argument, so the helper passes a copy to keep
// the caller's text.
void AddText(TCircularStringBuffer& buffer, const std::string& text) {
  std::string value = text;
  buffer.Add(value);
}

// After s0..s3 and dropping three, s3 remains; s4..s7 wrap the ring of five, filling it with
// s3..s7. Indices -1 and 5 read "".
TEST(CircularStringBufferTest, KeepsOrderAcrossWrapAndDropsFromTheOldestEnd) {
  TCircularStringBuffer buffer(5);
  for (int i = 0; i < 4; ++i) AddText(buffer, "s" + std::to_string(i));
  buffer.ClearOldest(3);
  for (int i = 4; i < 8; ++i) AddText(buffer, "s" + std::to_string(i));
  ASSERT_EQ(buffer.Count(), 5u);
  EXPECT_EQ(buffer.AvailableSpace(), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer.GetValue(i), "s" + std::to_string(i + 3));
  EXPECT_EQ(buffer.GetValue(-1), "");
  EXPECT_EQ(buffer.GetValue(5), "");

  // Dropping more than are held empties the ring without failing.
  buffer.ClearOldest(99);
  EXPECT_EQ(buffer.Count(), 0u);
  EXPECT_EQ(buffer.GetValue(0), "");
}

// A ring of three after five adds holds 2, 3 and 4.
TEST(CircularStringBufferTest, AFullRingOverwritesItsOldestString) {
  TCircularStringBuffer buffer(3);
  for (int i = 0; i < 5; ++i) AddText(buffer, std::to_string(i));
  ASSERT_EQ(buffer.Count(), 3u);
  EXPECT_EQ(buffer.GetValue(0), "2");
  EXPECT_EQ(buffer.GetValue(2), "4");
}

TEST(CircularStringBufferTest, GrowsPastItsFirstStorageWithoutLosingOrder) {
  TCircularStringBuffer buffer(20000);
  for (int i = 0; i < 3000; ++i) AddText(buffer, std::to_string(i));
  buffer.ClearOldest(2500);
  // 3000 − 2500 + 9000 leaves 9500 strings, and the capacity stays 20000.
  for (int i = 3000; i < 12000; ++i) AddText(buffer, std::to_string(i));
  ASSERT_EQ(buffer.Count(), 9500u);
  for (int i = 0; i < 9500; i += 499) EXPECT_EQ(buffer.GetValue(i), std::to_string(i + 2500));
  EXPECT_EQ(buffer.Size(), 20000u);
}

TEST(CircularStringBufferTest, SwapsStorageSoAWarmCallerAllocatesNothing) {
  TCircularStringBuffer buffer(40);
  std::string value;
  const std::string text(200, 'x');
  const auto addAndRelease = [&] {
    value.assign(text);
    buffer.Add(value);
    EXPECT_TRUE(value.empty());
    buffer.ClearOldest(1);
  };
  // Once every slot has held a string, each swap hands back storage that fits.
  for (int i = 0; i < 41; ++i) addAndRelease();
  // Counted after warm-up, so the 400 rounds must reuse the storage swapped back by Add.
  const std::size_t before = test::ThreadAllocations();
  for (int i = 0; i < 400; ++i) addAndRelease();
  EXPECT_EQ(test::ThreadAllocations(), before);
}

TEST(CircularStringBufferTest, ClearForgetsEverythingAndTheRingServesAgain) {
  TCircularStringBuffer buffer(4);
  for (int i = 0; i < 6; ++i) AddText(buffer, std::to_string(i));
  buffer.Clear();
  EXPECT_EQ(buffer.Count(), 0u);
  AddText(buffer, "again");
  EXPECT_EQ(buffer.GetValue(0), "again");
}

}  // namespace
}  // namespace zyn
