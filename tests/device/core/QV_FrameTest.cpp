/*
 * Tests the frame layer that wraps a binary report for USB CDC and serial links. A frame is an
 * escape-count byte (USB CDC only), a length byte, the escaped report, a checksum and a
 * terminator. QV_BuildFrame writes that layout into an output string. QV_DecodeFrame reads one
 * frame from the front of a byte view and reports its status, error text, bytes used and report.
 * Bytes 0xBC to 0xBF never appear raw in the body: each is sent as the escape byte followed by a
 * byte in 0xC0 to 0xC3. Decoding is repeated on the rest of a stream to read frames one after
 * another.
 */
#include "device/core/QV_Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace zyn {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// A build failure is recorded as a non-fatal failure, and the (possibly empty) frame is still
// returned.
std::string BuildOrFail(std::string_view report, TQV_FrameForm form) {
  std::string frame;
  EXPECT_EQ(QV_BuildFrame(report, form, frame), QV_No_Err);
  return frame;
}

TQV_FrameDecode Decode(std::string_view bytes, TQV_FrameForm form) {
  // The buffer is static, so every call of this helper decodes into the same buffer.
  static TQV_FrameReportBuffer buffer;
  return QV_DecodeFrame(bytes, form, buffer);
}

// Half of the bytes are the four that need escaping.
std::string RandomReport(std::mt19937& random) {
  // Lengths span the whole range the builder accepts, from kQV_FrameMinReport to
  // kQV_FrameMaxReport.
  std::uniform_int_distribution<std::size_t> length(kQV_FrameMinReport, kQV_FrameMaxReport);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> special(0xBC, 0xBF);
  std::string report(length(random), '\0');
  // The coin flip picks a special byte half the time, so escaping is exercised in nearly every
  // round.
  for (char& c : report) c = static_cast<char>(random() % 2 == 0 ? special(random) : byte(random));
  return report;
}

bool IsSpecial(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  return byte >= 0xBC && byte <= 0xBF;
}

class QV_FrameFormTest : public testing::TestWithParam<TQV_FrameForm> {};

TEST_P(QV_FrameFormTest, RandomReportsRoundTrip) {
  const TQV_FrameForm form = GetParam();
  // USB CDC frames carry the escape count in front of the length byte, so their body starts one
  // byte later.
  const std::size_t bodyStart = form == TQV_FrameForm::UsbCdc ? 2 : 1;
  // A fixed seed makes each round the same on every run, so a failing round number can be
  // replayed.
  std::mt19937 random(20240611);
  std::string frame;
  TQV_FrameReportBuffer buffer;
  for (int round = 0; round < 10000; ++round) {
    const std::string report = RandomReport(random);
    ASSERT_EQ(QV_BuildFrame(report, form, frame), QV_No_Err);
    // Only escape bytes may stand for the special values inside the body.
    std::size_t escapes = 0;
    // The scan stops before the terminator but covers the checksum, so a checksum in 0xBC to 0xBF
    // must come out escaped as well.
    for (std::size_t i = bodyStart; i + 1 < frame.size(); ++i) {
      if (static_cast<std::uint8_t>(frame[i]) == kQV_FrameEscape) {
        ++escapes;
        // Skips the escaped byte, which must be one of 0xC0 to 0xC3.
        ++i;
        ASSERT_GE(static_cast<std::uint8_t>(frame[i]), 0xC0);
        ASSERT_LE(static_cast<std::uint8_t>(frame[i]), 0xC3);
      } else {
        ASSERT_FALSE(IsSpecial(frame[i])) << "round " << round << " at " << i;
      }
    }
    if (form == TQV_FrameForm::UsbCdc) {
      // The count byte is the number of escapes modulo 256.
      ASSERT_EQ(static_cast<std::uint8_t>(frame[0]), escapes % 256);
    }
    ASSERT_EQ(static_cast<std::uint8_t>(frame.back()), kQV_FrameEnd);
    // A stream reader sees the next frame's first bytes behind this one.
    const std::string stream = frame + frame.substr(0, 3);
    const TQV_FrameDecode decoded = QV_DecodeFrame(stream, form, buffer);
    ASSERT_TRUE(decoded.IsComplete()) << decoded.ErrorText << " round " << round;
    // Used covers the whole frame and nothing of the bytes behind it.
    ASSERT_EQ(decoded.Used, frame.size());
    ASSERT_EQ(decoded.Report, report) << "round " << round;
  }
}

TEST_P(QV_FrameFormTest, EveryShortPrefixNeedsMoreBytes) {
  // The report holds all four special bytes, so some prefixes end between an escape and its byte.
  const std::string frame =
      BuildOrFail(Bytes({0x70, 0x40, 0xBC, 0xBD, 0xBE, 0xBF, 0x41}), GetParam());
  // Lengths 0 to size-1 cover every cut, including the empty view and the frame without its
  // terminator.
  for (std::size_t length = 0; length < frame.size(); ++length) {
    const TQV_FrameDecode decoded = Decode(std::string_view(frame).substr(0, length), GetParam());
    EXPECT_TRUE(decoded.NeedsMore()) << length;
    EXPECT_EQ(decoded.ErrorText, kQV_FrameNeedMoreText);
    EXPECT_EQ(decoded.Used, 0u);
  }
}

TEST_P(QV_FrameFormTest, ReportLengthsOutsideTheLengthByteAreRefused) {
  // The output starts non-empty to show that a refused build clears it.
  std::string frame = "old";
  // Length byte = report size + 2, so 258 and 300 bytes do not fit unambiguously, and 0 and 1 are
  // below the minimum.
  for (const std::size_t length : {0, 1, 258, 300}) {
    EXPECT_EQ(QV_BuildFrame(std::string(length, 'a'), GetParam(), frame), QV_Err_BadFormat);
    EXPECT_TRUE(frame.empty());
  }
}

// With every byte escaped the count no longer fits its byte; it wraps like the length byte.
TEST_P(QV_FrameFormTest, ReportOfOnlyEscapedBytes) {
  // Every byte is 0xBF, so every byte is escaped and the escape count equals the report length.
  const std::string report(kQV_FrameMaxReport, static_cast<char>(0xBF));
  const std::string frame = BuildOrFail(report, GetParam());
  const TQV_FrameDecode decoded = Decode(frame, GetParam());
  ASSERT_TRUE(decoded.IsComplete()) << decoded.ErrorText;
  EXPECT_EQ(decoded.Report, report);
}

INSTANTIATE_TEST_SUITE_P(Forms, QV_FrameFormTest,
                         testing::Values(TQV_FrameForm::UsbCdc, TQV_FrameForm::Serial),
                         [](const testing::TestParamInfo<TQV_FrameForm>& param) {
                           return param.param == TQV_FrameForm::UsbCdc ? "UsbCdc" : "Serial";
                         });

// 256 + 2 = 258, which the length byte holds as 258 mod 256 = 2.
TEST(QV_FrameTest, LengthByteTwoCarriesA256ByteReport) {
  std::string report(256, '\0');
  for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<char>(i);
  const std::string frame = BuildOrFail(report, TQV_FrameForm::Serial);
  EXPECT_EQ(frame[0], 2);
  const TQV_FrameDecode decoded = Decode(frame, TQV_FrameForm::Serial);
  ASSERT_TRUE(decoded.IsComplete()) << decoded.ErrorText;
  EXPECT_EQ(decoded.Report, report);
}

TEST(QV_FrameTest, KnownFrames) {
  // Length 4, report 70 BE, checksum -(4 + 0x70 + 0xBE) = 0xCE, terminator.
  EXPECT_EQ(BuildOrFail(Bytes({0x70, 0xBE}), TQV_FrameForm::UsbCdc),
            Bytes({1, 4, 0x70, 0xBC, 0xC2, 0xCE, 0xBF}));
  EXPECT_EQ(BuildOrFail(Bytes({0x70, 0xBE}), TQV_FrameForm::Serial),
            Bytes({4, 0x70, 0xBC, 0xC2, 0xCE, 0xBF}));
  // The frame ends in 0xBD rather than 0xBF. The decoder accepts it and reports the alternative
  // terminator.
  const TQV_FrameDecode decoded =
      Decode(Bytes({4, 0x70, 0xBC, 0xC2, 0xCE, 0xBD}), TQV_FrameForm::Serial);
  ASSERT_TRUE(decoded.IsComplete());
  EXPECT_EQ(decoded.Report, Bytes({0x70, 0xBE}));
  EXPECT_EQ(decoded.Terminator, kQV_FrameEndAlt);
  EXPECT_EQ(decoded.Result, QV_No_Err);
}

// The lost flag may be set after the device summed the frame: only the low 7 bits count then.
TEST(QV_FrameTest, FirstByteWithBit7ComparesSevenBits) {
  // None of 0x1A 0x21 0x05 needs escaping, so the serial frame is length, three report bytes,
  // checksum and terminator at indexes 0 to 5.
  const std::string frame = BuildOrFail(Bytes({0x1A, 0x21, 0x05}), TQV_FrameForm::Serial);
  std::string lost = frame;
  // Setting bit 7 of the first report byte turns 0x1A into 0x9A without recomputing the checksum.
  lost[1] = static_cast<char>(0x9A);
  const TQV_FrameDecode decoded = Decode(lost, TQV_FrameForm::Serial);
  ASSERT_TRUE(decoded.IsComplete()) << decoded.ErrorText;
  EXPECT_EQ(decoded.Report, Bytes({0x9A, 0x21, 0x05}));
  // Changing the last report byte from 0x05 to 0x06 touches the 7-bit comparison's other input,
  // and the checksum now fails.
  lost[3] = 0x06;
  EXPECT_EQ(Decode(lost, TQV_FrameForm::Serial).ErrorText, kQV_FrameCheckSumText);
}

// Used is how many bytes the decoder consumed before it gave up, so a reader knows where to
// resume.
struct BrokenFrameCase {
  const char* Name;
  TQV_FrameForm Form;
  std::string Bytes;
  std::string_view Text;
  std::size_t Used;
};

class QV_FrameBrokenTest : public testing::TestWithParam<BrokenFrameCase> {};

TEST_P(QV_FrameBrokenTest, ErrorTextAndUsedBytes) {
  const BrokenFrameCase& c = GetParam();
  const TQV_FrameDecode decoded = Decode(c.Bytes, c.Form);
  EXPECT_EQ(decoded.Status, TQV_FrameStatus::Broken);
  EXPECT_EQ(decoded.Result, QV_Err_BadFormat);
  EXPECT_EQ(decoded.ErrorText, c.Text);
  EXPECT_EQ(decoded.Used, c.Used);
  EXPECT_TRUE(decoded.Report.empty());
}

// Used runs through the byte that broke the frame. In EndInsideBody the early 0xBF sits at index
// 2, giving Used 3. In IllegalBE the raw 0xBE sits at index 1, giving 2. A checksum, terminator or
// escape-count fault is only known at the end, so those cases use the whole frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, QV_FrameBrokenTest,
    testing::Values(
        BrokenFrameCase{"EndInsideBody", TQV_FrameForm::Serial, Bytes({4, 0x70, 0xBF, 0, 0xBF}),
                        kQV_FrameUnexpectedEndText, 3},
        BrokenFrameCase{"AltEndInsideBody", TQV_FrameForm::UsbCdc,
                        Bytes({0, 4, 0x70, 0xBD, 0, 0xBF}), kQV_FrameUnexpectedEndText, 4},
        BrokenFrameCase{"EndAfterEscape", TQV_FrameForm::Serial,
                        Bytes({4, 0x70, 0xBC, 0xBF, 0, 0xBF}), kQV_FrameUnexpectedEndText, 4},
        BrokenFrameCase{"IllegalBE", TQV_FrameForm::Serial, Bytes({4, 0xBE, 0x70, 0, 0xBF}),
                        kQV_FrameIllegalBEText, 2},
        BrokenFrameCase{"IllegalBEAfterEscape", TQV_FrameForm::UsbCdc,
                        Bytes({1, 4, 0x70, 0xBC, 0xBE, 0, 0xBF}), kQV_FrameIllegalBEText, 5},
        BrokenFrameCase{"CheckSum", TQV_FrameForm::Serial, Bytes({4, 0x70, 0xBC, 0xC2, 0xCF, 0xBF}),
                        kQV_FrameCheckSumText, 6},
        BrokenFrameCase{"NoTerminator", TQV_FrameForm::Serial,
                        Bytes({4, 0x70, 0xBC, 0xC2, 0xCE, 0x00}), kQV_FrameNoEndText, 6},
        BrokenFrameCase{"EscapeCount", TQV_FrameForm::UsbCdc,
                        Bytes({2, 4, 0x70, 0xBC, 0xC2, 0xCE, 0xBF}), kQV_FrameEscapeCountText, 7}),
    [](const testing::TestParamInfo<BrokenFrameCase>& param) { return param.param.Name; });

TEST(QV_FrameTest, DecodesFramesOneAfterAnotherFromAStream) {
  // The second report ends in 0xBC, so its frame escapes the last report byte.
  const std::string first = BuildOrFail(Bytes({0x70, 0x01, 'V'}), TQV_FrameForm::UsbCdc);
  const std::string second = BuildOrFail(Bytes({0x12, 0x00, 0xBC}), TQV_FrameForm::UsbCdc);
  const std::string stream = first + second;
  TQV_FrameReportBuffer buffer;
  const TQV_FrameDecode one = QV_DecodeFrame(stream, TQV_FrameForm::UsbCdc, buffer);
  ASSERT_TRUE(one.IsComplete());
  EXPECT_EQ(one.Report, Bytes({0x70, 0x01, 'V'}));
  const TQV_FrameDecode two =
      QV_DecodeFrame(std::string_view(stream).substr(one.Used), TQV_FrameForm::UsbCdc, buffer);
  ASSERT_TRUE(two.IsComplete());
  EXPECT_EQ(two.Report, Bytes({0x12, 0x00, 0xBC}));
  EXPECT_EQ(one.Used + two.Used, stream.size());
}

}  // namespace
}  // namespace zyn
