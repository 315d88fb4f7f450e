/*
 * Checks the parsing of device version reports into TQV_VersionFacts. ExtractCFVersionBinary reads
 * code 0x7001 followed by the text, and ExtractCFVersionText reads the "7001VERSION" text line.
 * Both reset the facts and return whether a firmware number was found. ExtractUserID and
 * ExtractSerialNumber each pick one field from the version text.
 */
#include "device/core/QV_VersionText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zyn {
namespace {

// The binary version report: code 0x7001, the text, and the line end the counter appends.
std::string BinaryVersion(const std::string& text) {
  return std::string("\x70\x01", 2) + "VERSION " + text + "\r\n";
}

struct VersionCase {
  const char* Name;
  const char* Text;
  bool Known;
  int Version;
  std::uint16_t HardFeature;
  const char* FirmwareDate;
  const char* FPGAVersion;
  std::int64_t SerialNumber;
  const char* IP;
};

class CFVersionBinaryTest : public testing::TestWithParam<VersionCase> {};

// The preset VersionUser must come back as kNoUser, which proves the facts are reset before
// parsing.
TEST_P(CFVersionBinaryTest, ExtractsTheFacts) {
  const VersionCase& c = GetParam();
  TQV_VersionFacts facts;
  facts.VersionUser = 3;  // forgotten by the reset
  EXPECT_EQ(ExtractCFVersionBinary(BinaryVersion(c.Text), facts), c.Known);
  EXPECT_EQ(facts.VersionString, c.Text);
  EXPECT_EQ(facts.Version, c.Version);
  EXPECT_EQ(facts.HardFeature, c.HardFeature);
  EXPECT_EQ(facts.FirmwareDate, c.FirmwareDate);
  EXPECT_EQ(facts.FPGAVersion, c.FPGAVersion);
  EXPECT_EQ(facts.VersionSerialNumber, c.SerialNumber);
  EXPECT_EQ(facts.VersionIP, c.IP);
  EXPECT_EQ(facts.VersionUser, TQV_VersionFacts::kNoUser);
}

// HardFeature comes from the model and letters: QDM with "US" gives 0x0007 and with "U" gives
// 0x0003, while an unknown model gives 0x8000. Slash parts give the date, FPGA version, serial and
// address. Firmware 35 ignores "12", and three parts leave the serial at -1.
INSTANTIATE_TEST_SUITE_P(
    Texts, CFVersionBinaryTest,
    testing::Values(
        VersionCase{"FullQDM", "QDM: 55 US CF 2015-03-02 / 150302.1A / 0012AB34 / 10.0.0.5 / User1",
                    true, 55, 0x0007, "2015-03-02", "150302.1A", 0x12AB34, "10.0.0.5"},
        // Serial numbers came with firmware 40, addresses with 50.
        VersionCase{"OldFirmwareHasNoSerial", "RL70: 35 CF 2010 / 0A0B / 12 / 13", true, 35, 0x0008,
                    "2010", "0A0B", -1, ""},
        VersionCase{"SerialFromFirstHexPart", "RawQDM: 41 CF x / a / zz / 1F", true, 41, 0x0001,
                    "x", "a", 0x1F, ""},
        VersionCase{"ThreePartsHaveNoSerial", "GTV: 60 F CF d1 / x / 1234", true, 60, 0x4002, "d1",
                    "x", -1, ""},
        VersionCase{"RJW", "RJW: 70 CF 2020", true, 70, 0x2001, "2020", "", -1, ""},
        VersionCase{"UnknownModel", "ABC: 12 CF x", true, 12, 0x8000, "x", "", -1, ""},
        VersionCase{"NoFirmwareNumber", "QDM: x12 CF y", false, -1, 0x8000, "", "", -1, ""}),
    [](const testing::TestParamInfo<VersionCase>& tested) { return tested.param.Name; });

// A text that does not parse still lands in VersionString, without its line end. The "VERSION "
// prefix stays when no colon follows the model, and empty input is refused.
TEST(CFVersionText, NotAVersionReportKeepsTheText) {
  TQV_VersionFacts facts;
  EXPECT_FALSE(ExtractCFVersionBinary(std::string("\x70\x01", 2) + "garbage\r", facts));
  EXPECT_EQ(facts.VersionString, "garbage");
  EXPECT_EQ(facts.HardFeature, TQV_VersionFacts::kUnknownHardFeature);
  EXPECT_FALSE(ExtractCFVersionBinary(BinaryVersion("QDM 12 CF x"), facts));
  EXPECT_EQ(facts.VersionString, "VERSION QDM 12 CF x");
  EXPECT_EQ(facts.Version, -1);
  EXPECT_FALSE(ExtractCFVersionBinary("", facts));
}

// The text form leaves FPGAVersion and the serial unset even when slash parts are present. It
// refuses lines of other codes.
TEST(CFVersionText, TextFormTakesNoSlashParts) {
  TQV_VersionFacts facts;
  ASSERT_TRUE(
      ExtractCFVersionText("7001VERSION QDM: 55 U CF 2015 / 150302.1A / 0012AB34 \r\n", facts));
  EXPECT_EQ(facts.VersionString, "QDM: 55 U CF 2015 / 150302.1A / 0012AB34");
  EXPECT_EQ(facts.Version, 55);
  EXPECT_EQ(facts.HardFeature, 0x0003);
  EXPECT_EQ(facts.FPGAVersion, "");
  EXPECT_EQ(facts.VersionSerialNumber, TQV_VersionFacts::kNoSerialNumber);
  EXPECT_FALSE(ExtractCFVersionText("7016;50", facts));
}

// Only a digit directly after "User" counts. A bare "User", a letter after it, or no "User" at all
// is refused.
TEST(CFVersionText, UserIdIsTheDigitAfterUser) {
  int user = -1;
  EXPECT_TRUE(ExtractUserID("QDM: 55 / x / User3 / y", user));
  EXPECT_EQ(user, 3);
  for (const char* text : {"QDM: 55 / User", "QDM: 55 / Userx", "QDM: 55"}) {
    EXPECT_FALSE(ExtractUserID(text, user)) << text;
  }
}

// Parts must be split by " / ". The third part must be hex and fit in 32 bits; nine digits or "zz"
// fail.
TEST(CFVersionText, SerialNumberIsTheThirdPartInHex) {
  std::uint32_t serial = 0;
  EXPECT_TRUE(ExtractSerialNumber("a / b / 1A2B / c", serial));
  EXPECT_EQ(serial, 0x1A2Bu);
  for (const char* text : {"a / b", "a / b / zz", "a/b/1A2B", "a / b / 123456789"}) {
    EXPECT_FALSE(ExtractSerialNumber(text, serial)) << text;
  }
}

}  // namespace
}  // namespace zyn
