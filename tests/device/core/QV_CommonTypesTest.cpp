/*
 * Tests TQV_ReportStruct, the 520-byte record that each setter fills either with content or, when
 * a limit is broken, with an error record whose text says why. Getters copy at most the caller's
 * fixed arrays and zero-fill beyond the content, and the debug text follows every change of the
 * bytes. Further tests cover the field offsets, the FPGA report's byte forms, the four-flag debug
 * settings text and ParsePhaseText. Records are often edited through EditIntern to reach lengths
 * and types no setter produces.
 */
#include "device/core/QV_CommonTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace zyn {
namespace {

// Builds a string byte by byte from small ints, so values such as 0xFE and 0 stay exact where a
// string literal would stop at a zero.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

template <typename Array>
std::string RawBytes(const Array& values, std::size_t count) {
  return std::string(reinterpret_cast<const char*>(values.data()), count);
}

// ---- setters and their limits ----------------------------------------------------------------

struct SetterCase {
  // One setter call and the record state it must leave: type, error code, stored length and error
  // text.
  const char* Name;
  std::function<void(TQV_ReportStruct&)> Apply;
  TQV_ReportType Type;
  TQV_Result Error;
  std::int32_t Len;
  std::string ErrorText;
};

std::ostream& operator<<(std::ostream& os, const SetterCase& c) {
  return os << c.Name;
}

class ReportSetterTest : public ::testing::TestWithParam<SetterCase> {};

TEST_P(ReportSetterTest, StoresTheContentOrGivesAnErrorRecord) {
  const SetterCase& c = GetParam();
  TQV_ReportStruct record;
  // DeviceMs is set first and checked last, so no setter, not even one that turns the record into
  // an error, may touch it.
  record.SetDeviceMs(42);
  c.Apply(record);
  EXPECT_EQ(record.GetReportType(), c.Type);
  EXPECT_EQ(record.GetErrorCode(), c.Error);
  EXPECT_EQ(record.Intern().Len, c.Len);
  EXPECT_EQ(record.GetErrorText(), c.ErrorText);
  EXPECT_EQ(record.GetDeviceMs(), 42);
}

const TQV_ReportPhases kPhases{};
const TQV_Doubles kDoubles{};
const TQV_Int32 kInts{};

// Content holds 496 bytes, and an error record's Len is its text length, 22 for "Message too long
// (497)". Doubles given as bytes pass at 496 but fail at 12 and 504. Counted setters take at most
// 24 channels, eight bytes each for doubles and Int32 and sixteen for phases, so 25 doubles make
// 200 bytes and fail although 200 would fit. A negative count is reported as count times element
// size: -1 phase gives -16.
INSTANTIATE_TEST_SUITE_P(
    Limits, ReportSetterTest,
    ::testing::Values(
        SetterCase{"message496", [](auto& r) { r.SetMessage(0x7040, std::string(496, 'a')); },
                   rt_Message, QV_No_Err, 496, ""},
        SetterCase{"message497", [](auto& r) { r.SetMessage(0x7040, std::string(497, 'a')); },
                   rt_Error, QV_Err_BadFormat, 22, "Message too long (497)"},
        SetterCase{"emptyMessage", [](auto& r) { r.SetMessage(0x7003, 0, nullptr); }, rt_Message,
                   QV_No_Err, 0, ""},
        SetterCase{"error496", [](auto& r) { r.SetError(QV_HardwareFault, std::string(496, 'e')); },
                   rt_Error, QV_HardwareFault, 496, std::string(496, 'e')},
        SetterCase{"error497", [](auto& r) { r.SetError(QV_HardwareFault, std::string(497, 'e')); },
                   rt_Error, QV_Err_BadFormat, 25, "Error text too long (497)"},
        SetterCase{"doubleBytes12", [](auto& r) { r.SetDoubles(0x1000, std::string(12, 'd')); },
                   rt_Error, QV_Err_BadFormat, 19, "Invalid data len 12"},
        SetterCase{"doubleBytes504", [](auto& r) { r.SetDoubles(0x1000, std::string(504, 'd')); },
                   rt_Error, QV_Err_BadFormat, 20, "Invalid data len 504"},
        SetterCase{"doubleBytes496", [](auto& r) { r.SetDoubles(0x1000, std::string(496, 'd')); },
                   rt_Double, QV_No_Err, 496, ""},
        SetterCase{"doubles24", [](auto& r) { r.SetDoubles(0x1000, 24, kDoubles); }, rt_Double,
                   QV_No_Err, 192, ""},
        SetterCase{"doubles25", [](auto& r) { r.SetDoubles(0x1000, 25, kDoubles); }, rt_Error,
                   QV_Err_BadFormat, 20, "Invalid data len 200"},
        SetterCase{"phases24", [](auto& r) { r.SetPhases(0x1000, 24, kPhases); }, rt_Phase,
                   QV_No_Err, 384, ""},
        // 25 phases would still fit into the content, but not into the caller's array.
        SetterCase{"phases25", [](auto& r) { r.SetPhases(0x1000, 25, kPhases); }, rt_Error,
                   QV_Err_BadFormat, 20, "Invalid data len 400"},
        SetterCase{"phases40", [](auto& r) { r.SetPhases(0x1000, 40, kPhases); }, rt_Error,
                   QV_Err_BadFormat, 20, "Invalid data len 640"},
        SetterCase{"phasesNegative", [](auto& r) { r.SetPhases(0x1000, -1, kPhases); }, rt_Error,
                   QV_Err_BadFormat, 20, "Invalid data len -16"},
        SetterCase{"int32x24", [](auto& r) { r.SetInt32(0x1000, 24, kInts); }, rt_Int32, QV_No_Err,
                   192, ""},
        SetterCase{"int32x25", [](auto& r) { r.SetInt32(0x1000, 25, kInts); }, rt_Error,
                   QV_Err_BadFormat, 20, "Invalid data len 200"}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// The caller's arrays live on the heap so that AddressSanitizer sees any read past them.
TEST(ReportStructTest, ChannelArraysAreNeverReadOrWrittenPastTheirEnd) {
  // The phases array has 24 entries, so the refused counts 25 and 40 must not read a single entry
  // past it.
  const auto phases = std::make_unique<TQV_ReportPhases>();
  TQV_ReportStruct record;
  record.SetPhases(0x1000, 25, *phases);
  record.SetPhases(0x1000, 40, *phases);
  EXPECT_EQ(record.GetReportType(), rt_Error);

  // 496 bytes of 0x01 fill the whole content, yet each getter returns only its array's size: 192
  // bytes for doubles and Int32 values, 384 for phases.
  record.SetDoubles(0x1000, std::string(496, '\x01'));
  const auto doubles = std::make_unique<TQV_Doubles>(record.GetDoubles());
  EXPECT_EQ(RawBytes(*doubles, sizeof(TQV_Doubles)), std::string(192, '\x01'));
  const auto ints = std::make_unique<TQV_Int32>(record.GetInts32());
  EXPECT_EQ(RawBytes(*ints, sizeof(TQV_Int32)), std::string(192, '\x01'));
  const auto read = std::make_unique<TQV_ReportPhases>(record.GetPhases());
  EXPECT_EQ(RawBytes(*read, sizeof(TQV_ReportPhases)), std::string(384, '\x01'));

  // A record filled through its bytes may carry any length.
  record.EditIntern().Len = 100000;
  // With Len raised to 100000 the content is still cut at 496 bytes and reads stay inside the
  // record; a negative Len reads as no content at all.
  EXPECT_EQ(record.GetContent().size(), 496u);
  EXPECT_EQ(record.GetDoubles()[23], doubles->at(23));
  record.EditIntern().Len = -5;
  EXPECT_EQ(record.GetContent(), "");
  EXPECT_EQ(record.GetDoubles()[0], 0.0);
}

TEST(ReportStructTest, GettersZeroFillBeyondTheContent) {
  TQV_Doubles values{};
  values[0] = 1.5;
  values[1] = -2.0;
  values[2] = 99.0;
  TQV_ReportStruct record;
  // Only the first two doubles are stored, so the 99.0 in slot 2 is never taken and that slot
  // comes back as zero.
  record.SetDoubles(0x1000, 2, values);
  const TQV_Doubles read = record.GetDoubles();
  EXPECT_EQ(read[0], 1.5);
  EXPECT_EQ(read[1], -2.0);
  EXPECT_EQ(read[2], 0.0);

  TQV_ReportPhases phases{};
  phases[0] = Phase{7, 0.25};
  phases[1] = Phase{-1, -0.5};
  record.SetPhases(0x2000, 1, phases);
  EXPECT_EQ(record.GetPhases()[0].High, 7);
  // IsCleared marks the entry the record did not carry, because only one phase was set.
  EXPECT_TRUE(record.GetPhases()[1].IsCleared());

  TQV_Int32 ints{};
  ints[0] = 0xAABBCCDD;
  ints[1] = 1;
  ints[2] = 2;
  // SetInt32 with count 1 copies eight bytes, both ints[0] and ints[1], and leaves ints[2] as
  // zero.
  record.SetInt32(0x7EFF, 1, ints);
  EXPECT_EQ(record.GetInts32()[1], 1u);
  EXPECT_EQ(record.GetInts32()[2], 0u);
}

// ---- content readers -------------------------------------------------------------------------

TEST(ReportStructTest, ContentWordAndCardinalNeedEnoughBytes) {
  struct Case {
    std::string Content;
    std::uint16_t Word;
    std::uint32_t Cardinal;
  };
  // Words and cardinals are read big-endian from the start of the content: fewer than two bytes
  // give 0xFFFF, fewer than four give 0xFFFFFFFF, and a fifth byte is ignored.
  const Case cases[] = {{"", 0xFFFF, 0xFFFFFFFF},
                        {Bytes({0x12}), 0xFFFF, 0xFFFFFFFF},
                        {Bytes({0x12, 0x34}), 0x1234, 0xFFFFFFFF},
                        {Bytes({0x12, 0x34, 0x56}), 0x1234, 0xFFFFFFFF},
                        {Bytes({0xFE, 0x34, 0x56, 0x78, 0x9A}), 0xFE34, 0xFE345678}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Content.size());
    TQV_ReportStruct record;
    record.SetMessage(0x7002, c.Content);
    EXPECT_EQ(record.GetContentWord(), c.Word);
    EXPECT_EQ(record.GetContentCardinal(), c.Cardinal);
  }
}

TEST(ReportStructTest, ChannelCountNeedsAWholeNumberOfElements) {
  struct Case {
    TQV_ReportType Type;
    std::int32_t Len;
    int Count;
  };
  // Len is divided by the element size, 16 for phases, 8 for doubles and 4 for Int32, and any
  // remainder gives 0: 48 phase bytes are 3 channels, 40 are 0. Len is clipped to the 496-byte
  // content first, so 100000 gives 496 / 16 = 31; a message or a negative Len gives 0.
  const Case cases[] = {{rt_Phase, 40, 0},  {rt_Phase, 48, 3},   {rt_Double, 40, 5},
                        {rt_Int32, 40, 10}, {rt_Message, 40, 0}, {rt_Phase, 100000, 31},
                        {rt_Double, -8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << ReportTypeName(c.Type) << " " << c.Len);
    TQV_ReportStruct record;
    record.EditIntern().ReportType = c.Type;
    record.EditIntern().Len = c.Len;
    EXPECT_EQ(record.GetChannelCount(), c.Count);
  }
}

TEST(ReportStructTest, HeaderOnlyForMessageAndValueRecords) {
  TQV_ReportStruct record;
  // A fresh record reports -1, and so does an error record, whose stored header stays as the
  // previous setter left it.
  EXPECT_EQ(record.GetHeader(), -1);
  record.SetMessage(0x7001, "VERSION");
  EXPECT_EQ(record.GetHeader(), 0x7001);
  record.SetError(QV_WriteError, "write failed");
  EXPECT_EQ(record.Intern().Header, 0x7001) << "an error keeps the old code in its bytes";
  EXPECT_EQ(record.GetHeader(), -1);
  EXPECT_EQ(record.GetErrorCode(), QV_WriteError);
  // A value setter clears the error code and text left by SetError.
  record.SetPhases(0x1234, 0, kPhases);
  EXPECT_EQ(record.GetHeader(), 0x1234);
  EXPECT_EQ(record.GetErrorCode(), QV_No_Err);
  EXPECT_EQ(record.GetErrorText(), "");
}

TEST(ReportStructTest, TimeStamps) {
  TQV_ReportStruct record;
  // SetTimestamp writes the value big-endian under header 0x7016; GetTimeStamp also reads a
  // four-byte 0x7015 message, and gives -1 for shorter content or another header.
  record.SetTimestamp(0x01020304);
  EXPECT_EQ(record.GetHeader(), 0x7016);
  EXPECT_EQ(record.GetContent(), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(record.GetTimeStamp(), 0x01020304);
  record.SetMessage(0x7015, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(record.GetTimeStamp(), 0xFFFFFFFF);
  record.SetMessage(0x7015, Bytes({0, 1}));
  EXPECT_EQ(record.GetTimeStamp(), -1);
  record.SetMessage(0x7002, Bytes({0, 0, 0, 1}));
  EXPECT_EQ(record.GetTimeStamp(), -1);
}

// ---- the 520-byte record ---------------------------------------------------------------------

TEST(ReportStructTest, FieldsSitAtTheirOffsetsAndFillBytesStayZero) {
  TQV_ReportStruct record;
  // The fill bytes are dirtied first, so Clear is shown to zero every byte of the buffer and not
  // only the fields.
  record.EditIntern().Fill1.fill(0xEE);
  record.Clear();
  for (const std::uint8_t byte : record.Intern().Buffer()) ASSERT_EQ(byte, 0);

  record.SetDeviceMs(0x0102030405060708);
  record.SetError(QV_Err_ServerDown, "x");
  record.SetPhases(0x1000, 24, kPhases);
  record.SetMessage(0x7ADC, Bytes({0xAB, 0xCD}));
  // ErrorCode is written straight into the bytes after SetMessage so that a nonzero value sits at
  // offset 16.
  record.EditIntern().ErrorCode = QV_Err_ServerDown;
  const auto buffer = record.Intern().Buffer();
  // Layout as checked: type at 0, DeviceMs from 8, error code at 16, the header at 18 with its low
  // byte first, Len from 20 and content from 24; 24 + 496 makes the 520 bytes. The check of byte 8
  // expects a little-endian host.
  EXPECT_EQ(buffer[0], rt_Message);
  for (const int fill : {1, 2, 3, 4, 5, 6, 7, 17}) EXPECT_EQ(buffer[fill], 0) << fill;
  EXPECT_EQ(buffer[8], 0x08) << "DeviceMs in host order";
  EXPECT_EQ(buffer[16], QV_Err_ServerDown);
  EXPECT_EQ(buffer[18], 0xDC);
  EXPECT_EQ(buffer[19], 0x7A);
  EXPECT_EQ(buffer[20], 2);
  EXPECT_EQ(buffer[24], 0xAB);

  TQV_ReportStruct copy;
  // A raw copy of the bytes gives the same debug text, so that text depends only on the buffer.
  std::memcpy(copy.EditIntern().Buffer().data(), buffer.data(), buffer.size());
  EXPECT_EQ(copy.ToDbgString(), record.ToDbgString());
}

// ---- texts -----------------------------------------------------------------------------------

struct DbgCase {
  const char* Name;
  std::function<void(TQV_ReportStruct&)> Apply;
  std::string Expected;
};

std::ostream& operator<<(std::ostream& os, const DbgCase& c) {
  return os << c.Name;
}

class ReportDbgStringTest : public ::testing::TestWithParam<DbgCase> {};

TEST_P(ReportDbgStringTest, DescribesEachKind) {
  TQV_ReportStruct record;
  record.SetDeviceMs(1234567);
  GetParam().Apply(record);
  EXPECT_EQ(record.ToDbgString(), GetParam().Expected);
}

TQV_Doubles TwoDoubles() {
  TQV_Doubles values{};
  values[0] = 1.5;
  values[1] = -2e-7;
  return values;
}

TQV_ReportPhases TwoPhases() {
  TQV_ReportPhases values{};
  values[0] = Phase{1, 0.5};
  values[1] = Phase{-2, -0.25};
  return values;
}

TQV_Int32 OneInt32Channel() {
  TQV_Int32 values{};
  values[0] = 0xABCD;
  values[1] = 1;
  return values;
}

// Message content prints as a 0x-word for two bytes, a 0x-cardinal for four and a plain hex dump
// otherwise, while headers 0x7001, 0x7F40 and 0x7FF9 print their content as text. Milliseconds get
// dots between thousands, and Int32 lists two eight-digit hex values for its one channel.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReportDbgStringTest,
    ::testing::Values(DbgCase{"none", [](auto&) {}, ""},
                      DbgCase{"error",
                              [](auto& r) { r.SetError(QV_Err_RequestTimeout, "no answer"); },
                              "Error QV_Err_RequestTimeout: no answer"},
                      DbgCase{"word",
                              [](auto& r) {
                                r.SetMessage(0x7002, Bytes({0x12, 0x3A}));
                              },
                              "Message ms=1.234.567 header=0x7002 len=2 0x123A"},
                      DbgCase{"cardinal",
                              [](auto& r) {
                                r.SetMessage(0x7055, Bytes({0, 0, 0xAB, 0xCD}));
                              },
                              "Message ms=1.234.567 header=0x7055 len=4 0x0000ABCD"},
                      DbgCase{"hexDump",
                              [](auto& r) {
                                r.SetMessage(0x7055, Bytes({0x01, 0xAB, 0xFF}));
                              },
                              "Message ms=1.234.567 header=0x7055 len=3 01ABFF"},
                      DbgCase{"versionText", [](auto& r) { r.SetMessage(0x7001, "VERSION 3"); },
                              "Message ms=1.234.567 header=0x7001 len=9 VERSION 3"},
                      DbgCase{"clientText", [](auto& r) { r.SetMessage(0x7F40, "GET X"); },
                              "Message ms=1.234.567 header=0x7F40 len=5 GET X"},
                      DbgCase{"statusText", [](auto& r) { r.SetMessage(0x7FF9, "Ref error"); },
                              "Message ms=1.234.567 header=0x7FF9 len=9 Ref error"},
                      DbgCase{"phases", [](auto& r) { r.SetPhases(0x1234, 2, TwoPhases()); },
                              "Phase ms=1.234.567 header=0x1234 len=32 Phases:  1 0.5 -2 -0.25"},
                      DbgCase{"doubles", [](auto& r) { r.SetDoubles(0x3100, 2, TwoDoubles()); },
                              "Double ms=1.234.567 header=0x3100 len=16 Doubles: 1.5 -2E-7"},
                      DbgCase{"int32", [](auto& r) { r.SetInt32(0x7EFF, 1, OneInt32Channel()); },
                              "Int32 ms=1.234.567 header=0x7EFF len=8 Int32:   0000ABCD 00000001"}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST(ReportStructTest, EveryChangeRebuildsTheDebugText) {
  TQV_ReportStruct record;
  record.SetMessage(0x7002, Bytes({0, 1}));
  EXPECT_EQ(record.ToDbgString(), "Message ms=0 header=0x7002 len=2 0x0001");
  record.SetDeviceMs(1000);
  EXPECT_EQ(record.ToDbgString(), "Message ms=1.000 header=0x7002 len=2 0x0001");
  // The text follows a direct edit of the bytes, not only setter calls.
  record.EditIntern().Header = 0x7020;
  EXPECT_EQ(record.ToDbgString(), "Message ms=1.000 header=0x7020 len=2 0x0001");
  // SetTimestamp keeps the DeviceMs of 1000 and replaces header and content.
  record.SetTimestamp(10);
  EXPECT_EQ(record.ToDbgString(), "Message ms=1.000 header=0x7016 len=4 0x0000000A");
  record.Clear();
  EXPECT_EQ(record.ToDbgString(), "");
}

TEST(ReportStructTest, DoubleStringUsesTheGivenSeparator) {
  TQV_ReportStruct record;
  record.SetDoubles(0x3100, 2, TwoDoubles());
  // Each double prints right-aligned in fourteen characters with three decimals and a trailing
  // semicolon, -2e-7 rounds to -0.000, and the argument replaces the decimal point. A message
  // record gives an empty string.
  EXPECT_EQ(record.ToDoubleString(), "         1.500;        -0.000;");
  EXPECT_EQ(record.ToDoubleString(','), "         1,500;        -0,000;");
  record.SetMessage(0x7002, Bytes({0, 1}));
  EXPECT_EQ(record.ToDoubleString(), "");
}

TEST(ReportTypeTest, DisplayNames) {
  EXPECT_EQ(ReportTypeName(rt_None), "None");
  EXPECT_EQ(ReportTypeName(rt_Error), "Error");
  EXPECT_EQ(ReportTypeName(rt_Message), "Message");
  EXPECT_EQ(ReportTypeName(rt_Phase), "Phase");
  EXPECT_EQ(ReportTypeName(rt_Double), "Double");
  EXPECT_EQ(ReportTypeName(rt_Int32), "Int32");
  // A value past rt_Int32 has no name and maps to the empty string.
  EXPECT_EQ(ReportTypeName(static_cast<TQV_ReportType>(6)), "");
}

TEST(ResultNameTest, LooksAtTheLowSevenBits) {
  // Only the low seven bits choose the name, so 128 reads as 0; 1 also maps to QV_No_Err, and 47,
  // one past QV_Err_WatchErrorMsg at 46, gives the fallback text.
  const std::pair<unsigned, const char*> cases[] = {{0, "QV_No_Err"},
                                                    {1, "QV_No_Err"},
                                                    {46, "QV_Err_WatchErrorMsg"},
                                                    {47, "kein QV_Result"},
                                                    {128, "QV_No_Err"}};
  for (const auto& [value, name] : cases) EXPECT_EQ(QV_ResultName(value), name) << value;
}

// ---- FPGA report -----------------------------------------------------------------------------

TEST(FpgaReportTest, FromAnsiReadsOnlyTheBytesPresent) {
  struct Case {
    std::string Input;
    std::uint16_t Len;
    std::uint16_t Header;
    std::string Content;
  };
  // The first two bytes are Len, big-endian, counting the two header bytes; the next two are the
  // header, and the content is Len - 2 bytes cut to what is present: Len 5 takes 3 of 4 bytes, and
  // Len 16 takes the single byte there. A field that is not fully present reads as zero, and in
  // each case the old content is replaced.
  const Case cases[] = {{Bytes({0x00, 0x05, 0x12, 0x34, 0xAA, 0xBB, 0xCC, 0xDD}), 5, 0x1234,
                         Bytes({0xAA, 0xBB, 0xCC})},
                        {Bytes({0x00, 0x10, 0x12, 0x34, 0xAA}), 16, 0x1234, Bytes({0xAA})},
                        {Bytes({0x00, 0x02, 0x12, 0x34, 0xAA}), 2, 0x1234, ""},
                        {Bytes({0x00, 0x05, 0x12}), 5, 0, ""},
                        {Bytes({0x07}), 0, 0, ""},
                        {"", 0, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Input.size());
    TQV_FpgaReport report;
    report.Content = "old";
    report.FromAnsi(c.Input);
    EXPECT_EQ(report.Len, c.Len);
    EXPECT_EQ(report.Header, c.Header);
    EXPECT_EQ(report.Content, c.Content);
  }
}

TEST(FpgaReportTest, WritesItsForms) {
  TQV_FpgaReport report;
  EXPECT_EQ(report.ToAnsi(), "");
  report.FromAnsi(Bytes({0x00, 0x09, 0x12, 0x34, 0xAA, 0xBB}));
  // SetLostBit sets the header's top bit, turning 0x1234 into 0x9234.
  report.SetLostBit();
  // ToDbgStr shows the Len that was read in, 9, while ToAnsi recomputes it from the content as 2 +
  // 2 = 4 and stores that in Len.
  EXPECT_EQ(report.ToDbgStr(), "9 9234 AABB");
  EXPECT_EQ(report.ToAnsi(), Bytes({0x00, 0x04, 0x92, 0x34, 0xAA, 0xBB}));
  EXPECT_EQ(report.Len, 4);
  const std::string ansi = report.ToAnsi();
  EXPECT_EQ(report.ToBytes(), std::vector<std::uint8_t>(ansi.begin(), ansi.end()));
  EXPECT_EQ(report.ToReportAnsi(), Bytes({0x92, 0x34, 0xAA, 0xBB}));
  report.Clear();
  EXPECT_EQ(report.ToBytes(), std::vector<std::uint8_t>({0x00, 0x02, 0x00, 0x00}));
}

// ---- debug settings --------------------------------------------------------------------------

TEST(DebugSettingsTest, TextRoundTrip) {
  TDebugSettings settings;
  // FromString reads the first four characters, '1' as set and anything else as clear, and ignores
  // a text shorter than four.
  settings.FromString("1011 and more");
  EXPECT_EQ(settings.ToString(), "1011");
  settings.FromString("011");
  EXPECT_EQ(settings.ToString(), "1011") << "a short text changes nothing";
  settings.FromString("x1y1");
  EXPECT_EQ(settings.ToString(), "0101");
  settings.SetAll(true);
  EXPECT_EQ(settings.ToString(), "1111");
  settings.Clear();
  EXPECT_EQ(settings.ToString(), "0000");
}

TEST(ParsePhaseTextTest, ReadsWholePartFractionAndDecimals) {
  struct Case {
    const char* Text;
    char Separator;
    std::int64_t High;
    double Low;
    int Decimals;
  };
  // Leading spaces are skipped, '.' and ',' are both accepted whatever separator is given, the
  // sign applies to both parts, and the decimals count the digits after the separator:
  // "-5,2500000" gives -5, -0.25 and 7.
  const Case cases[] = {
      {"   12345678901234.12345678901", '.', 12345678901234, 0.12345678901, 11},
      {"-5,2500000", '.', -5, -0.25, 7},
      {"-0.5", ',', 0, -0.5, 1},
      {"42", '.', 42, 0.0, 0},
  };
  for (const Case& c : cases) {
    Phase phase;
    const std::optional<int> decimals = ParsePhaseText(c.Text, c.Separator, phase);
    ASSERT_TRUE(decimals.has_value()) << c.Text;
    EXPECT_EQ(*decimals, c.Decimals) << c.Text;
    EXPECT_EQ(phase.High, c.High) << c.Text;
    EXPECT_DOUBLE_EQ(phase.Low, c.Low) << c.Text;
  }
  // Each bad text is refused and leaves the phase as it was.
  for (const char* bad : {"", "-", "1.2x", "abc", "1.-5", "  "}) {
    Phase phase{7, 0.5};
    EXPECT_FALSE(ParsePhaseText(bad, '.', phase).has_value()) << bad;
    EXPECT_EQ(phase.High, 7) << bad;
  }
}

}  // namespace
}  // namespace zyn
