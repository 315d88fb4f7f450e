#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ESP transmit reports as a counter sends them, for tests and benchmarks.

namespace zyn::test {

// The last header word's low 24 bits: user id (1..4) - 1, scrambler and buffer pointer.
constexpr std::uint32_t EspLastWord(int userId, std::uint32_t pointer, int scrambler = 0) {
  return (static_cast<std::uint32_t>(userId - 1) & 0xF) << 20 |
         (static_cast<std::uint32_t>(scrambler) & 3) << 18 | (pointer & 0x3FFFF);
}

// A transmit report with a correct checksum; `values` is padded with zeros to whole 8-byte
// values. Only the low 24 bits of `lastWord` are taken (the checksum fills the top byte).
std::string EspTransmitReport(std::uint8_t type, std::uint16_t fpga, std::uint32_t flags = 0,
                              std::uint32_t lastWord = 0, std::string values = {});

// The same report with its checksum byte off by one.
std::string WithBadChecksum(std::string report);

// A message (type 'p') with a length-prefixed text, as the device layer builds it, with the
// user id and pointer of `lastWord`.
std::string EspMessage(std::uint16_t code, std::string_view text, std::uint32_t lastWord = 0);

// The text of a version message 0x7001 of ESP firmware 1.`minor`, sent to user `userId`.
std::string EspVersionText(int minor = 20, int userId = 2);

// A status report (type 's'): 255 buffer cleared, 254 too many users, below 240 a new header.
std::string EspStatus(std::uint16_t status, std::uint32_t lastWord = 0);

// A measurement of `channels` values (type `type`, FPGA time `fpga`), each value the channel
// number with the fraction `fraction`.
std::string EspMeasurement(std::uint8_t type, std::uint16_t fpga, int channels,
                           std::uint32_t lastWord = 0, double fraction = 0.25);

// The next buffer pointer after a report of `channels` values.
constexpr std::uint32_t EspNextPointer(std::uint32_t pointer, int channels, std::uint32_t mask) {
  return (pointer + 2 * static_cast<std::uint32_t>(channels) + 4) & mask;
}

}  // namespace zyn::test
