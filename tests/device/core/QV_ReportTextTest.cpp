/*
 * Checks how device message codes become text lines. Each row of kLines pairs a code, its content
 * and a context Setting with the line AppendMessageTextLine must append, or with nullptr when the
 * call must return false and add nothing. MakeContext turns the Setting into the
 * TQV_MessageTextContext the call reads, so one table covers the version suffix, tenths
 * forwarding, ESP peers, a known user id and the optional user-list appender. The catalogue tests
 * require each catalogue row to have a case and to be found by FindMessageCode. They also pin
 * which route CodeRoute picks for measurement and 7xxx codes.
 */
#include "device/core/QV_ReportText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>

#include "base/Hex.h"

namespace zyn {
namespace {

// Builds the string one int at a time, so zero bytes and bytes above 0x7F can sit anywhere; a
// string literal would end at its first zero.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Counting(3) gives bytes 01 02 03. It is used where only the length and order of the content
// matter.
std::string Counting(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out.push_back(static_cast<char>(i));
  return out;
}

enum class Setting { Default, ForwardTenths, Esp, UserId3, NoUserList };

// Each setting keeps library version "2.5.1", which 0x7001 lines append after " / ". NoUserList
// leaves AppendUserList unset, so a 0x7030 line stops at "Connected users:" instead of adding this
// appender's bracketed hex dump.
TQV_MessageTextContext MakeContext(Setting setting) {
  TQV_MessageTextContext context;
  context.LibraryVersion = "2.5.1";
  context.ForwardTenths = setting == Setting::ForwardTenths;
  context.PeerIsESP = setting == Setting::Esp;
  if (setting == Setting::UserId3) context.DeviceUserId = 3;
  if (setting != Setting::NoUserList) {
    context.AppendUserList = [](std::string& out, std::string_view table) {
      out += " [";
      AppendHexDump(out, table);
      out += "]";
    };
  }
  return context;
}

struct LineCase {
  std::uint16_t Code;
  std::string Content;
  Setting With;
  const char* Expected;  // nullptr: the code has no text line of its own
};

// Gives gtest a readable label for a failing parameter: the code as four hex digits, then the
// expected line or "(refused)".
std::ostream& operator<<(std::ostream& os, const LineCase& c) {
  return os << IntToHex(c.Code, 4) << " " << (c.Expected != nullptr ? c.Expected : "(refused)");
}

// Worked rows: 0x7015 reads four bytes big-endian, so 00 00 30 39 is 12345. A 0x7016 value of
// 12340 (0x3034) becomes a 7015 line of 1234. 12345 yields the bare "7000;" unless ForwardTenths
// keeps it as 7016. In 0x7055, the first byte of Counting(15) stands alone and the rest print as
// pairs. The 0xFF bytes in 0x7E1A and 0x7E1B do not appear in their lines.
const LineCase kLines[] = {
    {0x7000, "", Setting::Default, "7000;"},
    // Other peers send bytes after the character that follows "User".
    {0x7001, "VERSION QV4 User3\x01\x02", Setting::Default, "7001VERSION QV4 User3 / 2.5.1"},
    {0x7001, "VERSION ESP User 3 ok", Setting::Esp, "7001VERSION ESP User 3 ok / 2.5.1"},
    {0x7001, "VERSION QV4", Setting::Default, "7001VERSION QV4 / 2.5.1"},
    {0x7001, "VERSION QV4 User", Setting::Default, "7001VERSION QV4 User / 2.5.1"},
    {0x7002, Bytes({0x12, 0xAB}), Setting::Default, "7002; $12AB"},
    {0x7003, "", Setting::Default, "7003; Block done"},
    {0x7004, Bytes({0x00, 0x01, 0xFF, 0xFE}), Setting::Default, "7004; $0001, $FFFE"},
    {0x7005, Bytes({0x01, 0x02, 0x03}), Setting::Default, "7005; $010203"},
    {0x7015, Bytes({0x00, 0x00, 0x30, 0x39}), Setting::Default, "7015; 12345"},
    {0x7015, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Setting::Default, "7015; 4294967295"},
    {0x7016, Bytes({0x00, 0x00, 0x30, 0x34}), Setting::Default, "7015; 1234"},
    {0x7016, Bytes({0x00, 0x00, 0x30, 0x39}), Setting::Default, "7000;"},
    {0x7016, Bytes({0x00, 0x00, 0x30, 0x39}), Setting::ForwardTenths, "7016; 12345"},
    {0x7019, Bytes({0x01, 'A', 'B', 0x02}), Setting::Default, "7019: AB"},
    {0x7020, Bytes({0x40, 0xF1}), Setting::Default, "7020; $40F1"},
    {0x7021, Bytes({1, 2, 3}), Setting::Default, nullptr},
    {0x7022, "cleared by reader", Setting::Default, "7022; Buffer cleared"},
    {0x7030, Bytes({0x01, 0x02}), Setting::Default, "7030; Connected users: [0102]"},
    {0x7030, Bytes({0x01, 0x02}), Setting::NoUserList, "7030; Connected users:"},
    {0x7040, " Hello ", Setting::Default, "7040;  Hello "},
    {0x7055, Counting(15), Setting::Default,
     "7055; $01; $0203; $0405; $0607; $0809; $0A0B; $0C0D; $0E0F"},
    {0x7100, " 0000ABCD 00000001\r\n", Setting::Default, "7100: 0000ABCD 00000001"},
    {0x7114, Bytes({0, 0, 0, 5}), Setting::Default, nullptr},
    {0x7115, Bytes({0, 0, 0, 5}), Setting::Default, nullptr},
    {0x7900, Counting(7), Setting::Default, nullptr},
    {0x7901, Counting(8), Setting::Default, nullptr},
    {0x7902, Counting(8), Setting::Default, nullptr},
    {0x79A0, Bytes({0x05, 0x12, 0x34, 0x00, 0x00, 0x00, 0x2A, 0x01, 0x02, 0x03, 0x04}),
     // At least four digits, never padded to eight.
     Setting::Default, "79A0; $05; $1234; $002A; $1020304"},
    {0x7ADC, Bytes({0x00, 0xFF, 0x1A}), Setting::Default, "7ADC 00 FF 1A"},
    {0x7ADD, Counting(16), Setting::Default, "7ADD 01020304 0506 0708 090A 0B0C 0D0E 0F10"},
    {0x7D1A, Bytes({0xBE, 0xEF}), Setting::Default, "7D1A; $BEEF"},
    {0x7E1A, Bytes({0xA1, 0xFF, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}),
     Setting::Default, "7E1A; $A1=$02: $1234; $5678; $9ABC; $DEF0"},
    {0x7E1B, Bytes({0xB1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xDE, 0xF0}), Setting::Default,
     "7E1B; $B1; $1234; $5678; $9ABC; $DEF0"},
    {0x7EFE, "", Setting::Default, "7EFE: "},
    {0x7EFF, ";0000000100000002", Setting::Default, "7EFF: ;0000000100000002"},
    {0x7F20, "7201AB", Setting::Default, "7F20: 7201AB"},
    {0x7F21, "Read error on USB. USB frames lost", Setting::Default,
     "7F21: Read error on USB. USB frames lost"},
    {0x7F22, "checksum", Setting::Default, "7F22: checksum"},
    {0x7F23, "", Setting::Default, "7F23; Buffer cleared after buffer overflow"},
    {0x7F40, "GET X", Setting::Default, "7F40; GET X"},
    // Bytes above 127 (UTF-8) are text, not blanks.
    {0x7F51, " resync \xC3\xA4\n", Setting::Default, "7F51: resync \xC3\xA4"},
    {0x7F90, "", Setting::Default, "7F90: Sync Error with GTV data"},
    {0x7FF0, "", Setting::Default, "7FF0; unsupported mode"},
    {0x7FF2, "Scrambler in use!", Setting::Default, "7FF2: Scrambler in use!"},
    {0x7FF4, "FPGA time Error, expected=100 found=200", Setting::Default,
     "7FF4: FPGA time Error, expected=100 found=200"},
    {0x7FF7, "no data", Setting::Default, "7FF7: no data"},
    {0x7FF8, "Ref OK", Setting::Default, "7FF8: Ref OK"},
    {0x7FF9, "Ref error", Setting::Default, "7FF9: Ref error"},
    {0x7FFA, "too many users\r", Setting::UserId3, "7FFA: UserID 3 already in use"},
    {0x7FFA, " too many users\r", Setting::Default, "7FFA: too many users"},
    // Codes not listed and binary contents too short for their form read as generic lines.
    {0x7ABC, "\tnew text ", Setting::Default, "7ABC: new text"},
    {0x7055, "ABC", Setting::Default, "7055: ABC"},
    {0x7016, "12", Setting::Default, "7016: 12"},
    {0x1234, Counting(16), Setting::Default, nullptr},
    {0x9234, Counting(16), Setting::Default, nullptr},
};

class MessageTextLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(MessageTextLineTest, AppendsTheLineWithoutReallocating) {
  const LineCase& c = GetParam();
  std::string out = "> ";
  out.reserve(512);
  // The call must write inside the 512 reserved bytes without reallocating; any reallocation would
  // move the buffer and fail the pointer check below. A refused code must also leave the "> "
  // prefix untouched.
  const char* storage = out.data();
  const bool written = AppendMessageTextLine(out, c.Code, c.Content, MakeContext(c.With));
  EXPECT_EQ(written, c.Expected != nullptr);
  EXPECT_EQ(out, std::string("> ") + (c.Expected != nullptr ? c.Expected : ""));
  EXPECT_EQ(out.data(), storage);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, MessageTextLineTest, ::testing::ValuesIn(kLines));

// Each catalogue row needs at least one kLines case. FindMessageCode must return the address of
// that same row. 0x7ABC has a line case but no row, so the lookup yields nullptr.
TEST(MessageCodeCatalogueTest, EveryRowHasALineCase) {
  std::set<std::uint16_t> tested;
  for (const LineCase& c : kLines) tested.insert(c.Code);
  for (const TQV_MessageCode& row : MessageCodeCatalogue()) {
    EXPECT_TRUE(tested.contains(row.Code)) << IntToHex(row.Code, 4);
    EXPECT_EQ(FindMessageCode(row.Code), &row);
  }
  EXPECT_EQ(FindMessageCode(0x7ABC), nullptr);
}

// Codes outside 7xxx convert as values. 7021, 7114 and 7115 are not forwarded, and 7900 to 7902
// convert as values; all of these are refused as text lines above. 0x7ABC takes the text route
// without a catalogue row.
TEST(MessageCodeCatalogueTest, RoutesOfMeasurementAndSpecialCodes) {
  const std::pair<std::uint16_t, TQV_CodeRoute> cases[] = {
      {0x0000, TQV_CodeRoute::ValueConversion}, {0x6FFF, TQV_CodeRoute::ValueConversion},
      {0x8123, TQV_CodeRoute::ValueConversion}, {0xEFFF, TQV_CodeRoute::ValueConversion},
      {0x7000, TQV_CodeRoute::TextLine},        {0x7ABC, TQV_CodeRoute::TextLine},
      {0x7021, TQV_CodeRoute::NotForwarded},    {0x7114, TQV_CodeRoute::NotForwarded},
      {0x7115, TQV_CodeRoute::NotForwarded},    {0x7900, TQV_CodeRoute::ValueConversion},
      {0x7901, TQV_CodeRoute::ValueConversion}, {0x7902, TQV_CodeRoute::ValueConversion}};
  for (const auto& [code, route] : cases) {
    EXPECT_EQ(CodeRoute(code), route) << IntToHex(code, 4);
  }
  // The measurement range starts exactly at 0x8000.
  EXPECT_TRUE(IsMeasurementCode(0x8000));
  EXPECT_FALSE(IsMeasurementCode(0x7FFF));
}

}  // namespace
}  // namespace zyn
