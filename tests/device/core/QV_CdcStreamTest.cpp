/*
 * Checks that TQV_CdcStream, fed through Append, cuts its bytes into blocks on repeated Next
 * calls, drops a rejected header up to the next magic, and reports how many bytes it still needs.
 * Blocks come from the CdcBlock builder with only the payload set, and Steps renders every step so
 * each case compares one string. The expected counts imply a 32-byte header and a 96-byte block
 * for a three-byte payload: 20 cut bytes miss 12 and 40 miss 56.
 */
#include "device/core/QV_CdcStream.h"

#include <gtest/gtest.h>

#include <string>

#include "support/wire/CdcBlockBuilder.h"

namespace zyn {
namespace {

std::string Block(std::string payload) {
  test::TCdcBlockLayout layout;
  layout.Payload = std::move(payload);
  return test::CdcBlock(layout);
}

// What the stream made of its bytes: "B<payload>" per block, "X<dropped>" per bad header, and
// "N<missing>" at the end.
std::string Steps(TQV_CdcStream& stream) {
  // Next is called until it reports NeedMore, which ends the run; each step before that is either
  // a block or a dropped run.
  std::string out;
  while (true) {
    const TQV_CdcStep step = stream.Next();
    if (!out.empty()) out += ' ';
    if (step.Kind == TQV_CdcStepKind::NeedMore) return out + "N" + std::to_string(step.Missing);
    if (step.Kind == TQV_CdcStepKind::Block) {
      out += "B" + std::string(step.Cut.Payload);
    } else {
      out += "X" + std::to_string(step.Dropped.size());
    }
  }
}

struct CdcCase {
  const char* Name;
  std::string Bytes;
  std::string Steps;
};

class CdcStreamTest : public testing::TestWithParam<CdcCase> {};

TEST_P(CdcStreamTest, CutsBlocksAndSkipsBadHeadersToTheNextMagic) {
  TQV_CdcStream stream;
  stream.Append(GetParam().Bytes);
  EXPECT_EQ(Steps(stream), GetParam().Steps);
}

std::string BadSize(std::string block) {
  // Puts 0x7F into byte 7 of a built block so the stream rejects its header; in BadHeaderThenBlock
  // all 96 bytes of that block are dropped before the good block.
  block[7] = '\x7F';
  return block;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdcStreamTest,
    testing::Values(CdcCase{"TwoBlocks", Block("one") + Block("two"), "Bone Btwo N32"},
                    CdcCase{"HeaderCut", Block("one").substr(0, 20), "N12"},
                    CdcCase{"BodyCut", Block("one").substr(0, 40), "N56"},
                    CdcCase{"BadHeaderThenBlock", BadSize(Block("bad")) + Block("ok"),
                            "X96 Bok N32"},
                    CdcCase{"BadHeaderWithoutMagicKeepsCutMagic",
                            BadSize(Block("bad")).substr(0, 40) + "\xBF\xBF", "X40 N30"}),
    [](const auto& tested) { return std::string(tested.param.Name); });

TEST(CdcStreamShortReadTest, ABrokenReadDropsToTheNextMagicButKeepsAnIncompleteOne) {
  TQV_CdcStream stream;
  stream.Append(Block("one").substr(0, 40));
  // With no later magic in the 40 cut bytes, all of them are dropped; the two bytes appended next
  // are not dropped but stay in the buffer, as Kept shows.
  EXPECT_EQ(stream.DropToNextMagic().size(), 40u);
  stream.Append("\xBF\xBF");
  EXPECT_TRUE(stream.DropToNextMagic().empty());
  EXPECT_EQ(stream.Kept(), "\xBF\xBF");
}

}  // namespace
}  // namespace zyn
