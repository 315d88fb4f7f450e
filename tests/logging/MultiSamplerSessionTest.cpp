/*
 * Tests TMultiProtocolItem and TMultiSamplerSession on their own, with blocks of ten strings. Each
 * configuration has an item per string class that holds its position in the session's buffer.
 * SetLogDone moves that position on, and the buffer drops a block only once every item has moved
 * past it.
 */
#include "logging/MultiSamplerSession.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/FakeSamplerSession.h"

namespace zyn {
namespace {

constexpr auto kStandard = TSamplerStringClass::sscStandard;

TEST(MultiProtocolItemTest, APositionFallsOnABlockStartRoundingUpOnlyPastNineTenths) {
  // With ten strings per block, 9.5 is past nine tenths of the first block and goes to 10, while
  // 19 is exactly nine tenths into the second block and stays at 10; -1 stays -1.
  const struct {
    double Position;
    double Expected;
  } cases[] = {{-1, -1}, {0, 0}, {9, 0}, {9.5, 10}, {19, 10}, {19.01, 20}, {25, 20}, {39.5, 40}};
  TMultiProtocolItem item(0, kStandard);
  for (const auto& c : cases) {
    item.FNextDataIndex = c.Position;
    EXPECT_EQ(item.GetNextDataIndex(), c.Expected) << c.Position;
  }
}

class SessionBuffersTest : public ::testing::Test {
 protected:
  SessionBuffersTest() : Session(std::make_shared<test::FakeSamplerSession>(0)) {}
  void AddBlocks(int count) {
    std::string text;
    // Each block is ten strings counting up from 0.
    for (int i = 0; i < count * 10; ++i) {
      text = std::to_string(i);
      Session.GetStrings(kStandard).Add(text);
    }
  }
  TMultiSamplerSession Session;
};

TEST_F(SessionBuffersTest, ABlockGoesWhenTheLastConfigurationIsDoneWithIt) {
  TMultiProtocolItem& first = Session.ItemFor(0, kStandard);
  TMultiProtocolItem& second = Session.ItemFor(1, kStandard);
  AddBlocks(2);
  EXPECT_EQ(Session.GetNextDataIndex(0, kStandard), 10) << "the first line takes the newest";
  Session.SetLogDone(0, kStandard, 1);
  EXPECT_EQ(Session.GetStrings(kStandard).Count(), 20u) << "the second has used nothing";
  EXPECT_EQ(Session.GetNextDataIndex(1, kStandard), 10);
  Session.SetLogDone(1, kStandard, 1);
  // Once both items are done, the first block is removed, and both positions count from the new
  // start, so each reads 10 and FDone is back at 0.
  EXPECT_EQ(Session.GetStrings(kStandard).Count(), 10u);
  EXPECT_EQ(first.FNextDataIndex, 10);
  EXPECT_EQ(second.FNextDataIndex, 10);
  EXPECT_EQ(first.FDone, 0);
  // With no item for the virtual class, its ready count is -1.
  EXPECT_EQ(Session.GetCountProtocolReady(TSamplerStringClass::sscVirtual), -1);
}

TEST_F(SessionBuffersTest, ASynchronisedItemWithoutPositionHoldsEveryBlock) {
  TMultiProtocolItem& synchronised = Session.ItemFor(0, kStandard);
  synchronised.SetTimeSynchroNeeded(true);
  synchronised.FDone = 1;
  AddBlocks(3);
  EXPECT_EQ(Session.GetCountProtocolReady(kStandard), 0)
      << "dropping part of a block would shift every block behind it";
  Session.AddTimeStamp(10);
  // The stamp marks the end of the three blocks, string 30, and keeps its value 10 as the first
  // stamp.
  EXPECT_EQ(synchronised.FTimeIndex, 30);
  EXPECT_EQ(synchronised.FTimeStampStartValue, 10);
  EXPECT_EQ(synchronised.FTimeStampCount, 1);
}

TEST_F(SessionBuffersTest, ASlowerPartKeepsItsNewestBlockHoweverLongItWaits) {
  TMultiProtocolItem& slow = Session.ItemFor(0, kStandard);
  // Advancing a tenth of a block per line, 35 lines pass 3.5 blocks, yet FKeepLastReport holds on
  // to the only block, which is also the newest.
  slow.FNeeded = 0.1;
  slow.FKeepLastReport = true;
  AddBlocks(1);
  for (int line = 0; line < 35; ++line) {
    Session.GetNextDataIndex(0, kStandard);
    Session.SetLogDone(0, kStandard, 0.1);
  }
  EXPECT_EQ(Session.GetStrings(kStandard).Count(), 10u);
}

}  // namespace
}  // namespace zyn
