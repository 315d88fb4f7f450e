#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The 1 ms blocks of the FPGA board, for tests and benchmarks.

namespace zyn::test {

// T1, T2 and T3 of one channel.
using TQdm2Group = std::array<std::uint16_t, 3>;

// "QDM2", then one group per channel, the highest channel first: 2 bytes not interpreted and
// T1, T2, T3 big-endian. `groups[0]` is channel 1.
std::string Qdm2Block(const std::vector<TQdm2Group>& groups);

// `count` blocks of `channels` channels whose counts advance as a 10 MHz signal would;
// channels 1..4 use 17-bit coarse counts (bit 15 of T2 set), the others 16-bit ones.
std::string Qdm2Stream(int channels, int count, int firstBlock = 0);

}  // namespace zyn::test
