/*
 * Turns the device enumerations and hardware-feature words into display text. Each enumeration has
 * a name table indexed by its ordinal. A value past the end of its table falls back to "unknown",
 * to its bare number, or to "unknown " plus its number, depending on the function. A feature word
 * is rendered by FeatureText: the model name of the first matching model bit, then the suffix of
 * every set option bit in table order.
 */
#include "device/core/QV_DeviceTypes.h"

#include <array>
#include <cstddef>

namespace zyn {

namespace {

// The position is the TQV_DeviceType ordinal: 13 entries, QV_Serial at 0 through QV_FPGANet at 12,
// so this order must follow the enumeration.
constexpr std::array<std::string_view, 13> kDeviceTypeNames = {
    "QV_Serial",  "QV_HID",     "QV_CDC",       "QV_Remote",     "QV_BinFile",
    "QV_TxtFile", "QV_RawFile", "QV_CAN_Menlo", "QV_TCP_Device", "QV_TCP_Archive",
    "QV_Simul",   "QV_FPGAUSB", "QV_FPGANet"};

constexpr std::array<std::string_view, 3> kPeerTypeNames = {"unknown", "Coldfire", "ESP"};
constexpr std::array<std::string_view, 3> kStartStateNames = {"unknown", "ColdStart", "WarmStart"};
constexpr std::array<std::string_view, 3> kFPGATypeNames = {"unknown", "Altera", "MicroSemi"};
constexpr std::array<std::string_view, 8> kCmdResponseNames = {
    "none", "interval", "mode", "scrambler", "channel", "PhaseReset", "Login", "readNVS"};

// Returns names[value] when the value lies inside the table, else the fallback; the three
// view-returning names pass their own "unknown" entry as the fallback.
template <std::size_t N>
std::string_view NameOr(const std::array<std::string_view, N>& names, unsigned value,
                        std::string_view fallback) {
  return value < N ? names[value] : fallback;
}

struct FeatureBit {
  std::uint32_t Mask;
  std::string_view Text;
};

// The first matching entry names the counter model.
constexpr std::array<FeatureBit, 3> kHardFeatureModels = {
    {{1u << 0, "QDM"}, {1u << 3, "RL70"}, {1u << 1, "GTV"}}};
constexpr std::array<FeatureBit, 7> kHardFeatureOptions = {{{1u << 2, ", S"},
                                                            {1u << 1, ", U"},
                                                            {1u << 4, ", Bit4"},
                                                            {1u << 5, ", Bit5"},
                                                            {1u << 6, ", Bit6"},
                                                            {1u << 7, ", Bit7"},
                                                            {1u << 14, ", F"}}};

constexpr std::array<FeatureBit, 2> kHardFeature32Models = {{{1u << 0, "QDM"}, {1u << 1, "GTV"}}};
constexpr std::array<FeatureBit, 7> kHardFeature32Options = {{{1u << 2, ", SWC"},
                                                              {1u << 1, ", GTV"},
                                                              {1u << 3, ", serial"},
                                                              {1u << 4, ", analog"},
                                                              {1u << 5, ", CAN"},
                                                              {1u << 6, ", static IP"},
                                                              {1u << 7, ", Bit7"}}};

// Example with the 16-bit tables: word 0x4005 has bits 0, 2 and 14, so the model is "QDM" and the
// options add ", S" and ", F", giving "QDM, S, F". A word with no model bit starts from empty
// text, so 0 gives "".
template <std::size_t M, std::size_t O>
std::string FeatureText(std::uint32_t word, const std::array<FeatureBit, M>& models,
                        const std::array<FeatureBit, O>& options) {
  std::string text;
  for (const FeatureBit& model : models) {
    if ((word & model.Mask) != 0) {
      text = model.Text;
      break;
    }
  }
  for (const FeatureBit& option : options) {
    if ((word & option.Mask) != 0) text += option.Text;
  }
  return text;
}

}  // namespace

std::string DeviceTypeName(TQV_DeviceType type) {
  // Widened to unsigned so a value cast into the enumeration from outside its range still takes
  // the bounds check and is printed as a number, 13 as "13".
  const unsigned value = type;
  if (value < kDeviceTypeNames.size()) return std::string(kDeviceTypeNames[value]);
  return std::to_string(value);
}

std::string_view PeerTypeName(TQV_PeerType type) {
  return NameOr(kPeerTypeNames, type, kPeerTypeNames[0]);
}

std::string_view DeviceStartStateName(TQV_DeviceStartState state) {
  return NameOr(kStartStateNames, state, kStartStateNames[0]);
}

std::string_view FPGATypeName(TQV_FPGAType type) {
  return NameOr(kFPGATypeNames, type, kFPGATypeNames[0]);
}

std::string CmdResponseTypeName(TCmdResponseType type) {
  const unsigned value = type;
  if (value < kCmdResponseNames.size()) return std::string(kCmdResponseNames[value]);
  return "unknown " + std::to_string(value);
}

std::string HardFeatureText(std::uint16_t hardFeature) {
  // The all-ones word is answered before any bit test. Without this check it would match "QDM" and
  // every option bit. The 32-bit variant has no such case.
  if (hardFeature == 0xFFFF) return "unknown";
  return FeatureText(hardFeature, kHardFeatureModels, kHardFeatureOptions);
}

std::string HardFeature32Text(std::uint32_t hardFeature32) {
  return FeatureText(hardFeature32, kHardFeature32Models, kHardFeature32Options);
}

}  // namespace zyn
