/*
 * Converts between unsigned integers and byte strings that put the most significant byte first.
 * The readers fold each byte into the result by shifting it left eight bits per byte. The
 * fixed-width readers build 32 bits from two 16-bit reads, and the writers split 32 bits into two
 * 16-bit halves, high half first, and append them to a string.
 */
#include "base/BigEndian.h"

namespace zyn {

namespace {

// A position past the end reads as zero, so a 16-bit read at the last byte yields that byte times
// 256.
std::uint32_t ByteOrZero(std::string_view bytes, std::size_t at) {
  return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0;
}

}  // namespace

std::uint32_t ReadBigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  // Bytes 0x01 then 0x02 give (1 << 8) | 2 = 258; an empty input gives 0.
  for (const char byte : bytes) value = (value << 8) | static_cast<std::uint8_t>(byte);
  return value;
}

std::uint32_t ReadBigEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

std::uint16_t ReadBigEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((ByteOrZero(bytes, at) << 8) | ByteOrZero(bytes, at + 1));
}

std::uint32_t ReadBigEndian32(std::string_view bytes, std::size_t at) {
  // The high half comes from `at` and the low half from `at + 2`, so each half zero-fills on its
  // own.
  return (std::uint32_t{ReadBigEndian16(bytes, at)} << 16) | ReadBigEndian16(bytes, at + 2);
}

void AppendBigEndian16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

void AppendBigEndian32(std::string& out, std::uint32_t value) {
  AppendBigEndian16(out, static_cast<std::uint16_t>(value >> 16));
  AppendBigEndian16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

std::string BigEndianBytes16(std::uint16_t value) {
  std::string out;
  AppendBigEndian16(out, value);
  return out;
}

std::string BigEndianBytes32(std::uint32_t value) {
  std::string out;
  AppendBigEndian32(out, value);
  return out;
}

}  // namespace zyn
