#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/core/QV_DeviceTypes.h"

// Which commands a source passes on to its device. A refused command never reaches the counter:
// a wrong length or an unsupported command could leave it in a state the user did not ask for.

namespace zyn {

inline constexpr int kQV_UnknownChannelCount = 25;

// What the check needs to know about the attached device.
struct TQV_CommandDeviceFacts {
  TQV_PeerType PeerType = ptUnknown;
  TQV_DeviceType DevType = QV_CDC;
  std::uint16_t HardFeature = 0;
  // 0 or below: unknown, no firmware minimum applies.
  int FirmwareVersion = 0;
  bool OptRawData = false;
  // The channel count last seen in the data; 25 while none is known.
  int ChannelCount = kQV_UnknownChannelCount;
};

struct TQV_CommandCheck {
  bool Valid = false;
  // The bytes to send: an ESP peer gets a plain command above 0x80 without its top bit.
  std::string Command;
  // The top bit was taken off; the caller logs ".SendCommand QDM2: omit MSB from " + hex.
  bool MsbOmitted = false;
  // Why the command was refused; empty when valid.
  std::string Reason;
  // The serial-rate refusal is shown alone, without the command.
  bool ReasonStandsAlone = false;
};

// Checks a command (first byte the opcode, 0x85 for an extended command) against the command
// tables, the peer, the hardware features, the firmware and, on a serial line, the data rate.
TQV_CommandCheck ValidateCommand(std::string_view cmd, const TQV_CommandDeviceFacts& facts);

// The text that replaces a refused command: reason + ": " + the command in hex, or the reason
// alone where it stands alone.
std::string CommandRefusalText(const TQV_CommandCheck& check);

}  // namespace zyn
