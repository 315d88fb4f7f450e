#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zyn {

// Kind of transport. The ordinal values are stored and logged: never renumber.
enum TQV_DeviceType : std::uint8_t {
  QV_Serial = 0,
  QV_HID = 1,
  QV_CDC = 2,
  QV_Remote = 3,  // network device
  QV_BinFile = 4,
  QV_TxtFile = 5,
  QV_RawFile = 6,
  QV_CAN_Menlo = 7,
  QV_TCP_Device = 8,
  QV_TCP_Archive = 9,
  QV_Simul = 10,
  QV_FPGAUSB = 11,
  QV_FPGANet = 12,
};

// A recorded byte stream of a counter (a binary or a raw recording), played back as a device.
constexpr bool IsBinaryRecording(TQV_DeviceType type) {
  return type == QV_BinFile || type == QV_RawFile;
}

// Firmware family of the counter at the other end of the connection.
enum TQV_PeerType : std::uint8_t { ptUnknown = 0, ptColdfire = 1, ptESP = 2 };

// Whether the counter had just been powered when the first timestamp arrived.
enum TQV_DeviceStartState : std::uint8_t { ds_unknown = 0, ds_ColdStart = 1, ds_WarmStart = 2 };

enum TQV_FPGAType : std::uint8_t { ft_unknown = 0, ft_Altera = 1, ft_MicroSemi = 2 };

// The answer awaited after the last command sent to an ESP peer.
enum TCmdResponseType : std::uint8_t {
  crt_none = 0,
  crt_interval = 1,
  crt_mode = 2,
  crt_scrambler = 3,
  crt_channel = 4,
  crt_phaseReset = 5,
  crt_login = 6,
  crt_ReadNVS = 7,
};

// The identifier ("QV_CDC"); a value outside the enumeration as its number ("13").
std::string DeviceTypeName(TQV_DeviceType type);
// "unknown", "Coldfire", "ESP"; "unknown" for a value outside the enumeration.
std::string_view PeerTypeName(TQV_PeerType type);
// "unknown", "ColdStart", "WarmStart"; "unknown" for a value outside the enumeration.
std::string_view DeviceStartStateName(TQV_DeviceStartState state);
// "unknown", "Altera", "MicroSemi"; "unknown" for a value outside the enumeration.
std::string_view FPGATypeName(TQV_FPGAType type);
// "none", "interval", ... "readNVS"; other values "unknown " + number.
std::string CmdResponseTypeName(TCmdResponseType type);

// The 16-bit hardware-feature word of a Coldfire peer as text ("QDM, S, F"); 0xFFFF "unknown".
std::string HardFeatureText(std::uint16_t hardFeature);
// The 32-bit hardware-feature word of an ESP peer as text ("QDM, SWC, CAN").
std::string HardFeature32Text(std::uint32_t hardFeature32);

}  // namespace zyn
