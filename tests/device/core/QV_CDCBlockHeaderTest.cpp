/*
 * Checks TQV_CDCBlockHeader, a 32-byte header of eight big-endian words, in LogLine order Magic,
 * Size, ByteCount, Offset, Flags, WritePtr, ReadPtr and Reserved. It also checks QV_CutCDCBlock,
 * which splits a stream into a header plus a Size-byte body and hands back the payload inside it.
 * Headers are built in memory and turned into bytes by test::CdcHeaderBytes. The checks cover
 * validity rules, decoding, text forms, the user id and backlog derived from the pointers, restart
 * detection and cutting.
 */
#include "device/core/QV_CDCBlockHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/wire/CdcBlockBuilder.h"

namespace zyn {
namespace {

// Builds a header with the right magic and the given words; Flags and the pointers keep their
// defaults.
TQV_CDCBlockHeader Header(std::uint32_t size, std::uint32_t byteCount, std::uint32_t offset) {
  TQV_CDCBlockHeader header;
  header.Magic = TQV_CDCBlockHeader::kMagic;
  header.Size = size;
  header.ByteCount = byteCount;
  header.Offset = offset;
  return header;
}

struct ValidityCase {
  const char* Name;
  std::uint32_t Magic;
  std::uint32_t Size;
  std::uint32_t ByteCount;
  std::uint32_t Offset;
  bool Valid;
};

class QV_CDCValidityTest : public testing::TestWithParam<ValidityCase> {};

TEST_P(QV_CDCValidityTest, IsValid) {
  const ValidityCase& c = GetParam();
  TQV_CDCBlockHeader header = Header(c.Size, c.ByteCount, c.Offset);
  header.Magic = c.Magic;
  EXPECT_EQ(header.IsValid(), c.Valid);
}

constexpr std::uint32_t kMagic = TQV_CDCBlockHeader::kMagic;

// A payload must fit in the body when it starts at Offset masked by Size - 1. Worked: Proper has
// 5000 & 4095 = 904 and 904 + 3000 = 3904 <= 4096. PayloadRunsPastBody has 904 + 3200 = 4104 >
// 4096. PayloadFillsBody has 8192 & 4095 = 0 and 0 + 4096 = 4096. Size must also be a nonzero
// power of two of at most 1 MiB, and ByteCount may not exceed Size.
INSTANTIATE_TEST_SUITE_P(
    Headers, QV_CDCValidityTest,
    testing::Values(ValidityCase{"Proper", kMagic, 4096, 3000, 5000, true},
                    ValidityCase{"PayloadFillsBody", kMagic, 4096, 4096, 8192, true},
                    ValidityCase{"EmptyPayload", kMagic, 512, 0, 0, true},
                    ValidityCase{"LargestBody", kMagic, 1u << 20, 1u << 20, 0, true},
                    ValidityCase{"WrongMagic", 0xBFBFBFBE, 4096, 3000, 5000, false},
                    ValidityCase{"SizeZero", kMagic, 0, 0, 0, false},
                    // Would wrap around in 32 bits: Size - 1 masks the offset to almost anything.
                    ValidityCase{"SizeNearlyFourGiB", kMagic, 0xFFFFFFE0, 16, 0, false},
                    ValidityCase{"SizeNotPowerOfTwo", kMagic, 3000, 16, 0, false},
                    ValidityCase{"SizeAboveOneMiB", kMagic, 1u << 21, 16, 0, false},
                    ValidityCase{"ByteCountHuge", kMagic, 4096, 0xFFFFFFFF, 1, false},
                    ValidityCase{"ByteCountAboveSize", kMagic, 4096, 4097, 0, false},
                    ValidityCase{"PayloadRunsPastBody", kMagic, 4096, 3200, 5000, false}),
    [](const testing::TestParamInfo<ValidityCase>& param) { return param.param.Name; });

TEST(QV_CDCBlockHeaderTest, ReadsBigEndianWords) {
  std::string bytes = test::CdcHeaderBytes(Header(4096, 3000, 5000));
  bytes[16] = 0x12;  // Flags 0x12000000
  const auto header = TQV_CDCBlockHeader::FromBytes(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Magic, kMagic);
  EXPECT_EQ(header->Size, 4096u);
  EXPECT_EQ(header->ByteCount, 3000u);
  EXPECT_EQ(header->Offset, 5000u);
  EXPECT_EQ(header->Flags, 0x12000000u);
  // 31 bytes, one short of the header, yield no header.
  EXPECT_FALSE(TQV_CDCBlockHeader::FromBytes(bytes.substr(0, 31)));
}

TEST(QV_CDCBlockHeaderTest, LogAndDescriptionLines) {
  TQV_CDCBlockHeader header = Header(4096, 3000, 5000);
  header.Flags = 0xABCDEF03;
  header.WritePtr = 0x70012345;
  header.ReadPtr = 1;
  header.Reserved = 0xFFFFFFFF;
  EXPECT_EQ(header.LogLine(),
            "BFBFBFBF, 00001000, 00000BB8, 00001388, ABCDEF03, 70012345, 00000001, FFFFFFFF");
  // Description shows Flags as its upper 24 bits, a dot and the low byte. ToolsData is added for
  // 0xABCDEF03 but not for 0x100.
  EXPECT_EQ(header.Description(), "CDC ByteCount=3000, Offset=5000, Flags=ABCDEF.03 ToolsData");
  header.Flags = 0x100;
  EXPECT_EQ(header.Description(), "CDC ByteCount=3000, Offset=5000, Flags=000001.00");
}

TEST(QV_CDCBlockHeaderTest, UserIdFromTheWritePointer) {
  TQV_CDCBlockHeader header;
  // A default header gives kNoUser. In the cases below, the expected id is the pointer field plus
  // one.
  EXPECT_EQ(header.UserId(), TQV_CDCBlockHeader::kNoUser);
  header.ReadPtr = 4;
  EXPECT_EQ(header.UserId(), 1);
  header.WritePtr = 0x00040000;  // bits 18..17 = 2
  EXPECT_EQ(header.UserId(), 3);
  header.WritePtr = 0x70180000;  // bits 20..19 = 3
  EXPECT_EQ(header.UserId(), 4);
}

TEST(QV_CDCBlockHeaderTest, DeviceBacklogWrapsAroundTheDeviceBuffer) {
  TQV_CDCBlockHeader header;
  header.WritePtr = 0x00000100;
  header.ReadPtr = 0x00000040;
  // Backlog is WritePtr minus ReadPtr across the wrap. 0x100 - 0x40 = 0xC0. The second case gives
  // 0x10 + 0x20000 - 0x1FFF0 = 0x20, and the third, with high bits 0x70000000, gives 0x10 +
  // 0x80000 - 0x7FFF0 = 0x20.
  EXPECT_EQ(header.DeviceBacklog(), 0xC0u);
  header.WritePtr = 0x00000010;
  header.ReadPtr = 0x0001FFF0;
  EXPECT_EQ(header.DeviceBacklog(), 0x20u);
  header.WritePtr = 0x70000010;
  header.ReadPtr = 0x7007FFF0;
  EXPECT_EQ(header.DeviceBacklog(), 0x20u);
}

TEST(QV_CDCBlockHeaderTest, DeviceRestartedWhenReadPointerFollowsThePayload) {
  TQV_CDCBlockHeader header = Header(4096, 3000, 5000);  // payload start 904
  // A restart is detected when ReadPtr equals the payload end, 904 + 3000 = 3904, and also with
  // 0x10000 added, but not one byte further.
  header.ReadPtr = 904 + 3000;
  EXPECT_TRUE(header.DeviceRestarted());
  header.ReadPtr = 0x10000 + 904 + 3000;
  EXPECT_TRUE(header.DeviceRestarted());
  header.ReadPtr = 904 + 3001;
  EXPECT_FALSE(header.DeviceRestarted());
}

TEST(QV_CDCBlockHeaderTest, CutsBlocksOutOfAStream) {
  // The block is 32 header bytes plus a 4096-byte body of 904 + 3000 + 192 bytes.
  const std::string body = std::string(904, 'x') + std::string(3000, 'p') + std::string(192, 'y');
  const std::string block = test::CdcHeaderBytes(Header(4096, 3000, 5000)) + body;
  const std::string stream = block + test::CdcHeaderBytes(Header(64, 1, 0)) + "n";

  // Every prefix shorter than the whole block needs more data.
  for (const std::size_t length : {std::size_t{0}, std::size_t{31}, block.size() - 1}) {
    EXPECT_EQ(QV_CutCDCBlock(std::string_view(stream).substr(0, length)).Status,
              TQV_CDCCutStatus::NeedMore)
        << length;
  }
  const TQV_CDCBlockCut cut = QV_CutCDCBlock(stream);
  ASSERT_EQ(cut.Status, TQV_CDCCutStatus::Complete);
  EXPECT_EQ(cut.Used, block.size());
  EXPECT_EQ(cut.Payload, std::string(3000, 'p'));
  // The second header announces a 64-byte body but only one byte follows it, so the remainder
  // needs more too.
  EXPECT_EQ(QV_CutCDCBlock(std::string_view(stream).substr(cut.Used)).Status,
            TQV_CDCCutStatus::NeedMore);
}

// A corrupt header must not make the reader wait for a body of gigabytes.
TEST(QV_CDCBlockHeaderTest, InvalidHeaderIsReportedAtOnce) {
  // Invalid is reported from the 32 header bytes alone, with Used at 0 and the decoded header kept
  // so it can be reported.
  const TQV_CDCBlockCut cut = QV_CutCDCBlock(test::CdcHeaderBytes(Header(0xFFFFFFE0, 16, 0)));
  EXPECT_EQ(cut.Status, TQV_CDCCutStatus::Invalid);
  EXPECT_EQ(cut.Used, 0u);
  EXPECT_EQ(cut.Header.Size, 0xFFFFFFE0u);
}

}  // namespace
}  // namespace zyn
