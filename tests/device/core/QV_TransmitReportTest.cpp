/*
 * Checks TQV_TransmitReport, a view over one framed transmit report: a 16-byte header followed by
 * whole 8-byte values. The header holds the magic, type, value count, FPGA field, flags, last word
 * and checksum byte. IsValidStart and WholeLength judge a stream prefix, and FromBytes builds a
 * view only over a complete, valid report. The view supplies header fields, a checksum check, a
 * low-level log line, and ToBinaryReport. ToBinaryReport turns each report type into a two-byte
 * code plus payload, and its TQV_TransmitKind says where the result goes. BuildMessage writes
 * message reports that the same view reads back.
 */
#include "device/core/QV_TransmitReport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/LogUnit.h"
#include "support/TempFolder.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// A transmit report with a correct checksum; `values` is padded to whole 8-byte values.
std::string MakeReport(std::uint8_t type, std::uint16_t fpga, std::uint32_t flags,
                       std::uint32_t lastWord, std::string values) {
  return test::EspTransmitReport(type, fpga, flags, lastWord, std::move(values));
}

// Records a test failure when FromBytes rejects the bytes, so a bad built report shows up at its
// source rather than in a later field check.
TQV_TransmitReport ViewOf(const std::string& bytes) {
  const auto report = TQV_TransmitReport::FromBytes(bytes);
  EXPECT_TRUE(report);
  return *report;
}

// Places scrambler 2 in bits 19..18 of the last word, where Scrambler() reads it. With PointerWord
// as the source, a measurement's second code byte becomes 0x20, scrambler in bits 5..4.
constexpr std::uint32_t kScrambler2 = 2u << 18;
// ESP flags: scrambler 1 in bits 1..0, filter 3 in bits 3..2.
constexpr std::uint32_t kEspFlags = 0x0D;
// One full value with distinct bytes, so byte order shows in the output. The dump
// "44332211;88776655" prints each four-byte half as a little-endian word.
const std::string kEightValueBytes = Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});

struct ConversionCase {
  const char* Name;
  std::string Report;
  TQV_ScramblerSource Source;
  TQV_TransmitKind Kind;
  std::string Expected;
};

class QV_TransmitConversionTest : public testing::TestWithParam<ConversionCase> {};

// Output starts as "stale", so every case shows that ToBinaryReport replaces the output rather
// than appending to it.
TEST_P(QV_TransmitConversionTest, BecomesItsBinaryReport) {
  const ConversionCase& c = GetParam();
  std::string out = "stale";
  EXPECT_EQ(ViewOf(c.Report).ToBinaryReport(c.Source, out), c.Kind);
  EXPECT_EQ(out, c.Expected);
}

using Source = TQV_ScramblerSource;
using Kind = TQV_TransmitKind;

INSTANTIATE_TEST_SUITE_P(
    Types, QV_TransmitConversionTest,
    testing::Values(
        ConversionCase{"Measurement",
                       MakeReport(0x1A, 500, kEspFlags, kScrambler2, kEightValueBytes),
                       Source::PointerWord, Kind::Report, Bytes({0x1A, 0x20}) + kEightValueBytes},
        ConversionCase{"MeasurementEsp",
                       MakeReport(0x1A, 500, kEspFlags, kScrambler2, kEightValueBytes),
                       Source::EspFlags, Kind::Report, Bytes({0x1A, 0xD0}) + kEightValueBytes},
        ConversionCase{"MeasurementNoValues", MakeReport(0x69, 0, 0, 0, ""), Source::PointerWord,
                       Kind::Report, Bytes({0x69, 0x00})},
        ConversionCase{"Message", MakeReport('p', 0x7040, 0, 0, "\x05Hello"), Source::PointerWord,
                       Kind::Report, "\x70\x40Hello"},
        // A length byte beyond the values is clamped to the bytes present.
        ConversionCase{"MessageLengthClamped", MakeReport('p', 0x7040, 0, 0, "\x14Hello12"),
                       Source::PointerWord, Kind::Report, "\x70\x40Hello12"},
        ConversionCase{"MessageNoValues", MakeReport('p', 0x7FF8, 0, 0, ""), Source::PointerWord,
                       Kind::Report, "\x7F\xF8"},
        ConversionCase{"ToolsData",
                       MakeReport('q', 0, 0, 0,
                                  "\x03"
                                  "abcdef"),
                       Source::PointerWord, Kind::ToolsData, "abc"},
        ConversionCase{"ToolsRaw", MakeReport('v', 0, 0, 0, kEightValueBytes), Source::PointerWord,
                       Kind::ToolsData, kEightValueBytes},
        ConversionCase{"Timestamp", MakeReport('r', 0, 0x01020304, 0, ""), Source::PointerWord,
                       Kind::Report, Bytes({0x70, 0x16, 1, 2, 3, 4})},
        // The status is the high byte of the new data header.
        ConversionCase{"StatusHeader", MakeReport('s', 0x1A, kEspFlags, kScrambler2, ""),
                       Source::PointerWord, Kind::Report, Bytes({0x70, 0x20, 0x1A, 0x20})},
        ConversionCase{"StatusHeaderEsp", MakeReport('s', 0xEF, kEspFlags, kScrambler2, ""),
                       Source::EspFlags, Kind::Report, Bytes({0x70, 0x20, 0xEF, 0x10})},
        ConversionCase{"Status253", MakeReport('s', 253, 0, 0, ""), Source::PointerWord,
                       Kind::Report, Bytes({0x7E, 0xFE})},
        ConversionCase{"Status254", MakeReport('s', 254, 0, 0, ""), Source::PointerWord,
                       Kind::Report, "\x7F\xFA  Too many users"},
        ConversionCase{"Status255", MakeReport('s', 255, 0, 0, ""), Source::PointerWord,
                       Kind::Report, Bytes({0x70, 0x22})},
        ConversionCase{"StatusUnknown", MakeReport('s', 245, 0, 0x00012345, ""),
                       Source::PointerWord, Kind::Report,
                       "\x7F\x20"
                       "7300F500000000004523011B"},
        ConversionCase{"RawWords", MakeReport('t', 0, 0, 0, kEightValueBytes + kEightValueBytes),
                       Source::PointerWord, Kind::Report,
                       Bytes({0x71, 0x00}) + " 44332211 44332211"},
        ConversionCase{"GtvData", MakeReport('w', 0, 0, 0, kEightValueBytes), Source::PointerWord,
                       Kind::Report, Bytes({0x79, 0x00}) + kEightValueBytes},
        ConversionCase{"NvsCalibration", MakeReport('x', 'b', 0, 0, kEightValueBytes),
                       Source::PointerWord, Kind::Report, Bytes({0x79, 0x01}) + kEightValueBytes},
        ConversionCase{"NvsWbrBlock", MakeReport('x', 0x0400 | 'b', 0, 0, kEightValueBytes),
                       Source::PointerWord, Kind::Report, Bytes({0x79, 0x02}) + kEightValueBytes},
        ConversionCase{"NvsFeatures", MakeReport('x', 0x0500 | 'i', 0, 0, kEightValueBytes),
                       Source::PointerWord, Kind::Report, Bytes({0x70, 0x19}) + kEightValueBytes},
        ConversionCase{"NvsUnknown", MakeReport('x', 0x0500 | 'b', 0, 0, ""), Source::PointerWord,
                       Kind::Report,
                       "\x7F\x20"
                       "78006205000000000000000D"},
        ConversionCase{"StatusDump", MakeReport('}', 0, 0, 0, kEightValueBytes),
                       Source::PointerWord, Kind::Report, "\x7E\xFF;44332211;88776655"},
        ConversionCase{"Debug", MakeReport('~', 0, 0, 0, "dbg text"), Source::PointerWord,
                       Kind::LogOnly, "dbg text"},
        ConversionCase{"Empty", MakeReport(0xFF, 0, 0, 0, ""), Source::PointerWord, Kind::Empty,
                       ""},
        ConversionCase{"Unknown", MakeReport(0x7A, 0x0102, 0, 0, "\x01"), Source::PointerWord,
                       Kind::Report,
                       "\x7F\x20"
                       "7A010201000000000000006D01000000"
                       "00000000"}),
    [](const testing::TestParamInfo<ConversionCase>& param) { return param.param.Name; });

// A report with 24 values is 16 + 192 bytes. IsValidStart needs only the 16 header bytes, while
// FromBytes needs the whole length.
TEST(QV_TransmitReportTest, ValidStartAndWholeLength) {
  const std::string report = MakeReport(0x05, 0, 0, 0, std::string(24 * 8, 'v'));
  EXPECT_TRUE(TQV_TransmitReport::IsValidStart(report));
  EXPECT_EQ(TQV_TransmitReport::WholeLength(report), 16u + 24 * 8);
  EXPECT_TRUE(TQV_TransmitReport::FromBytes(report));
  EXPECT_FALSE(TQV_TransmitReport::FromBytes(report.substr(0, report.size() - 1)));
  EXPECT_FALSE(TQV_TransmitReport::IsValidStart(report.substr(0, 15)));
  EXPECT_TRUE(TQV_TransmitReport::IsValidStart(report.substr(0, 16)));

  std::string tooMany = report + std::string(64, 'v');
  // Byte 5 holds the value count. 25 is past the 24-value limit, so the start is invalid and
  // WholeLength reports 0.
  tooMany[5] = 25;
  EXPECT_FALSE(TQV_TransmitReport::IsValidStart(tooMany));
  EXPECT_EQ(TQV_TransmitReport::WholeLength(tooMany), 0u);
  EXPECT_FALSE(TQV_TransmitReport::FromBytes(tooMany));

  std::string wrongMagic = report;
  // Byte 3 belongs to the magic, so changing it rejects the start.
  wrongMagic[3] = '3';
  EXPECT_FALSE(TQV_TransmitReport::IsValidStart(wrongMagic));
}

// The last word 0x7FFFFF splits into user index 7 (bits from 20 up), scrambler 3 (bits 19..18) and
// pointer 0x3FFFF (bits 17..0). For this one-value report, NextBufferPointer gives 0x40005, six
// past the pointer. The serial mask wraps that to 5; the USB mask keeps bit 18.
TEST(QV_TransmitReportTest, HeaderFields) {
  const std::string bytes =
      MakeReport(0x05, 0x1234, 0xA1B2C3D4, (0x7u << 20) | (3u << 18) | 0x3FFFF, "12345678");
  const TQV_TransmitReport report = ViewOf(bytes);
  EXPECT_EQ(report.Type(), 0x05);
  EXPECT_EQ(report.Count(), 1u);
  EXPECT_EQ(report.FpgaField(), 0x1234);
  EXPECT_EQ(report.Flags(), 0xA1B2C3D4u);
  EXPECT_EQ(report.UserIndex(), 7);
  EXPECT_EQ(report.Scrambler(), 3);
  EXPECT_EQ(report.BufferPointer(), 0x3FFFFu);
  EXPECT_EQ(report.Values(), "12345678");
  EXPECT_EQ(report.NextBufferPointer(TQV_TransmitReport::kSerialPointerMask), 0x5u);
  EXPECT_EQ(report.NextBufferPointer(TQV_TransmitReport::kUsbPointerMask), 0x40005u);
}

TEST(QV_TransmitReportTest, ChecksumMismatchIsLogged) {
  test::TempFolder folder;
  const int logId = LoggerNew();
  LoggerSetFile(logId, folder.File("low.log"), false);
  std::string bytes = MakeReport(0x05, 0, 0, 0, "12345678");
  EXPECT_TRUE(ViewOf(bytes).CheckChecksum(logId));
  const std::uint8_t checksum = static_cast<std::uint8_t>(bytes[15]);
  // A correct report's ByteSum is 0. Raising one value byte by one makes it 1, and the log line
  // names the stored checksum byte and that sum.
  bytes[16] = static_cast<char>(bytes[16] + 1);
  EXPECT_EQ(ViewOf(bytes).ByteSum(), 1);
  EXPECT_FALSE(ViewOf(bytes).CheckChecksum(logId));
  LoggerSetFile(logId, "", false);
  char expected[32];
  std::snprintf(expected, sizeof expected, "CheckSum: %02X Sum: 01", checksum);
  EXPECT_NE(test::ReadFileBytes(folder.File("low.log")).find(expected), std::string::npos);
}

// A built message carries magic "QDM2", type 'p' and one value. The code goes little-endian into
// the FPGA field, with zeros in the rest of the header. The value holds a length byte, the text
// and zero padding.
TEST(QV_TransmitReportTest, BuiltMessageReadsBack) {
  std::string bytes;
  TQV_TransmitReport::BuildMessage(TQV_TransmitReport::kCodeConnectedUsers, "ab", bytes);
  EXPECT_EQ(bytes, std::string("QDM2p\x01\x30\x70", 8) + std::string(8, '\0') +
                       std::string("\x02"
                                   "ab\0\0\0\0\0",
                                   8));
  std::string out;
  EXPECT_EQ(ViewOf(bytes).ToBinaryReport(TQV_ScramblerSource::EspFlags, out), Kind::Report);
  EXPECT_EQ(out,
            "\x70\x30"
            "ab");

  // The length byte takes one of the value bytes, so 7 characters fit one value and 8 need a
  // second.
  TQV_TransmitReport::BuildMessage(0x7F21, std::string(7, 'x'), bytes);
  EXPECT_EQ(bytes.size(), 16u + 8);
  TQV_TransmitReport::BuildMessage(0x7F21, std::string(8, 'x'), bytes);
  EXPECT_EQ(bytes.size(), 16u + 16);
}

// The text is cut so that the report stays within 24 values and its length byte.
TEST(QV_TransmitReportTest, LongMessageTextIsCut) {
  std::string bytes;
  std::string out;
  // 300 characters fill the report to kMaxBytes, and the read-back text stops at kMaxMessageText.
  TQV_TransmitReport::BuildMessage(0x7F21, std::string(300, 'e'), bytes);
  EXPECT_EQ(bytes.size(), TQV_TransmitReport::kMaxBytes);
  ViewOf(bytes).ToBinaryReport(TQV_ScramblerSource::EspFlags, out);
  EXPECT_EQ(out, "\x7F\x21" + std::string(TQV_TransmitReport::kMaxMessageText, 'e'));

  // Two-byte characters straddling the limit are dropped whole.
  TQV_TransmitReport::BuildMessage(0x7F21, std::string(190, 'e') + "\xC3\xA9\xC3\xA9", bytes);
  ViewOf(bytes).ToBinaryReport(TQV_ScramblerSource::EspFlags, out);
  EXPECT_EQ(out, "\x7F\x21" + std::string(190, 'e'));
}

struct LogLineCase {
  const char* Name;
  std::string Report;
  std::string Line;
};

class QV_TransmitLogLineTest : public testing::TestWithParam<LogLineCase> {};

TEST_P(QV_TransmitLogLineTest, ColumnsUnderTheTitle) {
  std::string line;
  ViewOf(GetParam().Report).AppendLowLevelLogLine(line);
  EXPECT_EQ(line, GetParam().Line);
}

// 0.25 with flag bits 5..2 in its top byte: a phase report restores the exponent first.
const std::string kFlaggedQuarter = Bytes({0, 0, 0, 0, 0, 0, 0xD0, 0x17});
// 2.0 as a little-endian IEEE double; the frequency line prints it back as "2".
const std::string kTwo = Bytes({0, 0, 0, 0, 0, 0, 0, 0x40});
// Shows up in the log columns as user 1, scrambler 2 and pointer 12345.
constexpr std::uint32_t kLastWord = (1u << 20) | (2u << 18) | 0x12345;

// Columns: the magic as 51444D32, type, count, then the FPGA field. That field is right-aligned
// decimal for measurements, "x" plus hex for messages and status, and the low byte as a character
// followed by the high byte for NVS. Next come flags, checksum, U, S and pointer, then each value
// as 16 hex digits in stored byte order. Phase and frequency append decoded numbers; the status
// dump prints little-endian words.
INSTANTIATE_TEST_SUITE_P(
    Types, QV_TransmitLogLineTest,
    testing::Values(LogLineCase{"Phase", MakeReport(0x05, 1234, 1, kLastWord, kFlaggedQuarter),
                                "51444D32 05 01  1234 00000001 A7 1 2 12345 000000000000D017 0.25"},
                    LogLineCase{"Frequency", MakeReport(0x25, 7, 0, kLastWord, kTwo + kTwo),
                                "51444D32 25 02     7 00000000 BD 1 2 12345 0000000000000040 "
                                "0000000000000040 2 2"},
                    LogLineCase{"RawData", MakeReport(0x65, 0, 0, kLastWord, kTwo),
                                "51444D32 65 01     0 00000000 C5 1 2 12345 0000000000000040"},
                    LogLineCase{"Message",
                                MakeReport('p', 0x7040, 0, 0,
                                           "\x01"
                                           "A"),
                                "51444D32 70 01 x7040 00000000 89 0 0 00000 0141000000000000"},
                    LogLineCase{"Status", MakeReport('s', 0x1A, 0, 0, ""),
                                "51444D32 73 00   x1A 00000000 5F 0 0 00000"},
                    LogLineCase{"Nvs", MakeReport('x', 0x0300 | 'b', 0, 0, ""),
                                "51444D32 78 00   b 3 00000000 0F 0 0 00000"},
                    LogLineCase{"StatusDump", MakeReport('}', 0, 0, 0, kEightValueBytes),
                                "51444D32 7D 01     0 00000000 0A 0 0 00000 44332211 88776655"}),
    [](const testing::TestParamInfo<LogLineCase>& param) { return param.param.Name; });

// The title's columns sit above the fields of each log line above.
TEST(QV_TransmitReportTest, LogLineTitle) {
  EXPECT_EQ(TQV_TransmitReport::kLowLevelLogTitle,
            "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values");
}

}  // namespace
}  // namespace zyn
