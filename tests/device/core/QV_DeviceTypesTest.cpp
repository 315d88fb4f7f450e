/*
 * Checks the text names of the device enumerations and the decoding of 16- and 32-bit hardware
 * feature words into comma-separated feature names.
 */
#include "device/core/QV_DeviceTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zyn {
namespace {

TEST(QV_DeviceTypesTest, DeviceTypeNamesAreTheIdentifiersAndUnknownValuesTheirNumber) {
  EXPECT_EQ(DeviceTypeName(QV_Serial), "QV_Serial");
  EXPECT_EQ(DeviceTypeName(QV_CDC), "QV_CDC");
  EXPECT_EQ(DeviceTypeName(QV_CAN_Menlo), "QV_CAN_Menlo");
  EXPECT_EQ(DeviceTypeName(QV_FPGANet), "QV_FPGANet");
  // A device type with no name prints as its decimal number.
  EXPECT_EQ(DeviceTypeName(static_cast<TQV_DeviceType>(13)), "13");
  EXPECT_EQ(DeviceTypeName(static_cast<TQV_DeviceType>(255)), "255");
}

TEST(QV_DeviceTypesTest, SmallEnumerationNames) {
  EXPECT_EQ(PeerTypeName(ptUnknown), "unknown");
  EXPECT_EQ(PeerTypeName(ptColdfire), "Coldfire");
  EXPECT_EQ(PeerTypeName(ptESP), "ESP");
  // An out-of-range peer type falls back to "unknown" rather than its number.
  EXPECT_EQ(PeerTypeName(static_cast<TQV_PeerType>(9)), "unknown");
  EXPECT_EQ(DeviceStartStateName(ds_unknown), "unknown");
  EXPECT_EQ(DeviceStartStateName(ds_ColdStart), "ColdStart");
  EXPECT_EQ(DeviceStartStateName(ds_WarmStart), "WarmStart");
  EXPECT_EQ(FPGATypeName(ft_unknown), "unknown");
  EXPECT_EQ(FPGATypeName(ft_Altera), "Altera");
  EXPECT_EQ(FPGATypeName(ft_MicroSemi), "MicroSemi");
}

TEST(QV_DeviceTypesTest, CmdResponseNames) {
  const char* const expected[] = {"none",    "interval",   "mode",  "scrambler",
                                  "channel", "PhaseReset", "Login", "readNVS"};
  for (int value = 0; value < 8; ++value) {
    EXPECT_EQ(CmdResponseTypeName(static_cast<TCmdResponseType>(value)), expected[value]);
  }
  // The first value past the named range prints as "unknown " followed by the number.
  EXPECT_EQ(CmdResponseTypeName(static_cast<TCmdResponseType>(8)), "unknown 8");
}

struct FeatureCase {
  std::uint32_t Word;
  const char* Text;
};

// The 16-bit word names one model only, ranked QDM over RL70 over GTV, and other bits add letters
// or "BitN". 0xFFFF is "unknown" and zero is empty. For example, 0x000A sets bits 3 and 1: RL70
// outranks GTV, and bit 1 still adds "U".
TEST(QV_DeviceTypesTest, HardFeatureText) {
  const FeatureCase cases[] = {
      {0xFFFF, "unknown"},
      {0x0000, ""},
      {0x0001, "QDM"},
      {0x0009, "QDM"},  // the model bits rank QDM, RL70, GTV
      {0x0008, "RL70"},
      {0x000A, "RL70, U"},
      {0x0002, "GTV, U"},
      {0x4005, "QDM, S, F"},
      {0x00F1, "QDM, Bit4, Bit5, Bit6, Bit7"},
      {0x2001, "QDM"},  // bit 13 has no text
  };
  for (const FeatureCase& c : cases) {
    EXPECT_EQ(HardFeatureText(static_cast<std::uint16_t>(c.Word)), c.Text) << std::hex << c.Word;
  }
}

// Here 0xFFFF has no special meaning, and bits above 7 add no text.
TEST(QV_DeviceTypesTest, HardFeature32Text) {
  const FeatureCase cases[] = {
      {0x00000001, "QDM"},
      {0x00000003, "QDM, GTV"},
      {0x00000002, "GTV, GTV"},
      {0x00000025, "QDM, SWC, CAN"},
      {0x000000FF, "QDM, SWC, GTV, serial, analog, CAN, static IP, Bit7"},
      {0xFFFF0001, "QDM"},  // high bits have no text; 0xFFFF is a 16-bit rule only
  };
  for (const FeatureCase& c : cases) {
    EXPECT_EQ(HardFeature32Text(c.Word), c.Text) << std::hex << c.Word;
  }
}

}  // namespace
}  // namespace zyn
