/*
 * Builds the byte stream of the FPGA board's 1 ms blocks for tests. Qdm2Block lays out one block
 * from per-channel T1/T2/T3 groups, and Qdm2Stream fills those groups with made-up counts for
 * consecutive block numbers and joins the blocks.
 */
#include "support/wire/Qdm2BlockWriter.h"

namespace zyn::test {

namespace {

void PutBigEndian16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

}  // namespace

std::string Qdm2Block(const std::vector<TQdm2Group>& groups) {
  std::string block = "QDM2";
  // Walks the groups backwards so the highest channel is written first; the zero word ahead of
  // each group is the 2 bytes not interpreted.
  for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
    PutBigEndian16(block, 0);
    for (const std::uint16_t word : *group) PutBigEndian16(block, word);
  }
  return block;
}

std::string Qdm2Stream(int channels, int count, int firstBlock) {
  std::string stream;
  std::vector<TQdm2Group> groups(static_cast<std::size_t>(channels));
  for (int block = firstBlock; block < firstBlock + count; ++block) {
    for (int channel = 1; channel <= channels; ++channel) {
      // Block 2, channel 3 gives 20000 + 111 = 20111 ticks; bit 16 of ticks goes into T2's lowest
      // bit and the low 16 bits into T3.
      const auto ticks = static_cast<std::uint32_t>(block) * 10000u + 37u * channel;
      const std::uint16_t flag17 = channel <= 4 ? 0x8000 : 0;
      groups[static_cast<std::size_t>(channel - 1)] = {
          static_cast<std::uint16_t>((block * 131 + channel * 17) & 0x3FF),
          static_cast<std::uint16_t>(flag17 | ((ticks >> 16) & 0x1)),
          static_cast<std::uint16_t>(ticks & 0xFFFF)};
    }
    stream += Qdm2Block(groups);
  }
  return stream;
}

}  // namespace zyn::test
