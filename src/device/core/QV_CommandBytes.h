#pragma once

#include <array>
#include <cstdint>

// The command bytes the counters, the simulator and the peer modules understand, and the pauses
// the device layer keeps between commands.

namespace zyn {

// Single-byte commands. Bit 7 set additionally asks the receiver to clear its buffer, except on
// the peer prefix 0x85.
inline constexpr std::uint8_t kCmdClearBufferBit = 0x80;
inline constexpr std::uint8_t kCmdNoOperation = 0x00;
inline constexpr std::uint8_t kCmdNoOperation2 = 0x05;
inline constexpr std::uint8_t kCmdSendVersion = 0x01;
inline constexpr std::uint8_t kCmdSendCalibration = 0x02;
// Followed by the block number 1..4.
inline constexpr std::uint8_t kCmdSendWbrBlock = 0x03;
inline constexpr std::uint8_t kCmdResetPhaseDifference = 0x0A;
inline constexpr std::uint8_t kCmdResynchronise = 0x0F;
// Followed by the 24-bit DAC value, big-endian.
inline constexpr std::uint8_t kCmdSetDac = 0x10;
inline constexpr std::uint8_t kCmdIntervalBase = 0x20;
inline constexpr std::uint8_t kCmdChannels24 = 0x30;
inline constexpr std::uint8_t kCmdChannelsBase = 0x30;
inline constexpr int kCmdMaxShortChannels = 11;
// Followed by the channel count 12..23.
inline constexpr std::uint8_t kCmdChannelsExtended = 0x3F;
inline constexpr int kCmdMinExtendedChannels = 12;
inline constexpr int kCmdMaxExtendedChannels = 23;
inline constexpr std::uint8_t kCmdModeBase = 0x40;
inline constexpr int kCmdMaxMode = 6;
inline constexpr std::uint8_t kCmdScramblerOff = 0x50;
inline constexpr std::uint8_t kCmdScrambler1 = 0x5E;
inline constexpr std::uint8_t kCmdScrambler2 = 0x5F;
inline constexpr int kCmdMaxWbrBlock = 4;

// Interval index 0..13 of the measurement interval table.
constexpr std::uint8_t IntervalCommand(int index) {
  return static_cast<std::uint8_t>(kCmdIntervalBase + index);
}
// Mode 0..6.
constexpr std::uint8_t ModeCommand(int mode) {
  return static_cast<std::uint8_t>(kCmdModeBase + mode);
}
// 1..11 channels, and 24 (0x30).
constexpr std::uint8_t ChannelsCommand(int channels) {
  return static_cast<std::uint8_t>(kCmdChannelsBase + (channels == 24 ? 0 : channels));
}

// Commands to the peer module: the prefix, then the operation byte.
inline constexpr std::uint8_t kCmdPeerPrefix = 0x85;
inline constexpr std::uint8_t kPeerOpen = 0x10;
inline constexpr std::uint8_t kPeerStopPreamble = 0x11;
inline constexpr std::uint8_t kPeerWriteFram = 0x23;
inline constexpr std::uint8_t kPeerNvsAccess = 0x25;
inline constexpr std::uint8_t kPeerUserBase = 0x27;
inline constexpr std::uint8_t kPeerTimeoutExpected = 0x30;
inline constexpr std::uint8_t kPeerSwitchPartition = 0x32;
inline constexpr std::uint8_t kPeerFirstTools = 0x38;
inline constexpr std::uint8_t kPeerLastTools = 0x3E;
inline constexpr std::uint8_t kPeerReadFlash = 0x40;
inline constexpr std::uint8_t kPeerReadUsers = 0x42;
inline constexpr std::uint8_t kPeerReadUsersTable = 0x01;
inline constexpr std::uint8_t kPeerFramAccess = 0x43;
inline constexpr std::uint8_t kPeerTools44 = 0x44;
inline constexpr std::uint8_t kPeerNvsRead = 0x45;
inline constexpr std::uint8_t kPeerReset = 0x50;
inline constexpr std::uint8_t kPeerReset2 = 0x51;
inline constexpr std::uint8_t kPeerStopStream = 0x60;
inline constexpr std::uint8_t kPeerResumeTimestamp = 0x72;
inline constexpr std::uint8_t kPeerResumeAddress = 0x73;
inline constexpr std::uint8_t kPeerResumeUserBase = 0x73;
// Second bytes of the NVS operations.
inline constexpr std::uint8_t kNvsBlock = 0x62;
inline constexpr std::uint8_t kNvsFeatures = 0x69;
inline constexpr std::uint8_t kNvsFeaturesIndex = 0x05;
inline constexpr int kPeerUsersTableBytes = 16;

// Switches a shared USB link to user 1..4.
constexpr std::uint8_t PeerUserCommand(int userId) {
  return static_cast<std::uint8_t>(kPeerUserBase + userId);
}
// Resumes the stream of user 1..4 at an address (0x74..0x77).
constexpr std::uint8_t PeerResumeUserCommand(int userId) {
  return static_cast<std::uint8_t>(kPeerResumeUserBase + userId);
}
// Operations whose answer comes as tools data.
constexpr bool IsPeerToolsOperation(std::uint8_t operation) {
  return (operation >= kPeerFirstTools && operation <= kPeerLastTools) ||
         (operation >= kPeerReadFlash && operation <= kPeerReadUsers) || operation == kPeerTools44;
}

// Remote login of a network link: 0x85 0x12, then the password masked with kLoginMask and its
// bytes interleaved with those of a random number, so that no two logins look alike.
inline constexpr std::uint8_t kPeerLogin = 0x12;
inline constexpr std::uint32_t kLoginMask = 0x5A17C3E9;
inline constexpr int kRemoteLoginCommandBytes = 10;

constexpr std::array<std::uint8_t, kRemoteLoginCommandBytes> RemoteLoginCommand(
    std::uint32_t password, std::uint32_t random) {
  const std::uint32_t masked = password ^ kLoginMask;
  const auto byte = [](std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFF);
  };
  return {kCmdPeerPrefix,  kPeerLogin,      byte(random, 24), byte(masked, 16), byte(masked, 8),
          byte(random, 8), byte(masked, 0), byte(random, 0),  byte(masked, 24), byte(random, 16)};
}

// FRAM writes: 0x85 0x23, a 4-byte big-endian address, 128 data bytes.
inline constexpr std::uint32_t kFramFirstAddress = 0x7E000;
inline constexpr std::uint32_t kFramLastAddress = 0x7E200;
inline constexpr int kFramBlockBytes = 128;
inline constexpr int kFramWriteCommandBytes = 2 + 4 + kFramBlockBytes;

// Login, optionally followed by the requested user id - 1.
inline constexpr std::uint8_t kCmdLogin = 0xBE;
// The ESP repeat-address command: these two bytes, then the 4-byte address big-endian.
inline constexpr std::uint8_t kCmdRepeatAddress = 0x04;
inline constexpr std::uint8_t kCmdRepeatAddressSecond = 0x73;
inline constexpr int kRepeatAddressCommandBytes = 6;

// Pauses before the next command, in ms. FRAM access (and on USB links the plain requests
// 0x02 and 0x03) waits 20 ms, NVS access 30 ms, a partition switch 50 ms, any other ESP command
// 5 ms.
inline constexpr int kPacingFramMs = 20;
inline constexpr int kPacingNvsMs = 30;
inline constexpr int kPacingPartitionMs = 50;
inline constexpr int kPacingEspOtherMs = 5;

// The pause after a peer operation on an ESP link.
constexpr int EspPeerPacingMs(std::uint8_t operation) {
  switch (operation) {
    case kPeerWriteFram:
    case kPeerFramAccess:
      return kPacingFramMs;
    case kPeerNvsAccess:
      return kPacingNvsMs;
    case kPeerSwitchPartition:
      return kPacingPartitionMs;
    default:
      return kPacingEspOtherMs;
  }
}

}  // namespace zyn
