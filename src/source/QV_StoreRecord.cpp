/*
 * Encodes and decodes the 20-byte record head: the start and end times as the raw bit patterns of
 * their doubles, then the 32-bit length. Every number is stored low byte first, so the layout does
 * not depend on the machine's byte order.
 */
#include "source/QV_StoreRecord.h"

#include <bit>

namespace zyn {

namespace {

void PutLittleEndian(std::uint64_t value, std::uint8_t* out, std::size_t bytes) {
  // Example: 0x01020304 in 4 bytes becomes 04 03 02 01.
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t GetLittleEndian(const std::uint8_t* in, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

void WriteStoreRecordHead(const TStoreRecordHead& head,
                          std::span<std::uint8_t, kStoreRecordHeadBytes> out) {
  PutLittleEndian(std::bit_cast<std::uint64_t>(head.StartTime), out.data(), 8);
  PutLittleEndian(std::bit_cast<std::uint64_t>(head.EndTime), out.data() + 8, 8);
  // Only the 4 low bytes are written, at offset 16, matching the 32-bit length.
  PutLittleEndian(head.Length, out.data() + 16, 4);
}

void AppendStoreRecordHead(std::string& out, const TStoreRecordHead& head) {
  std::uint8_t bytes[kStoreRecordHeadBytes];
  WriteStoreRecordHead(head, bytes);
  out.append(reinterpret_cast<const char*>(bytes), kStoreRecordHeadBytes);
}

TStoreRecordHead ReadStoreRecordHead(std::span<const std::uint8_t, kStoreRecordHeadBytes> in) {
  TStoreRecordHead head;
  // bit_cast gives back the exact bits that were written, so the times round-trip without change.
  head.StartTime = std::bit_cast<double>(GetLittleEndian(in.data(), 8));
  head.EndTime = std::bit_cast<double>(GetLittleEndian(in.data() + 8, 8));
  head.Length = static_cast<std::uint32_t>(GetLittleEndian(in.data() + 16, 4));
  return head;
}

}  // namespace zyn
