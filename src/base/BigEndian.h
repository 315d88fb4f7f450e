#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Device words travel with the most significant byte first.

namespace zyn {

// The bytes as one number, most significant first; at most the last four bytes count.
std::uint32_t ReadBigEndian(std::string_view bytes);
std::uint32_t ReadBigEndian(std::span<const std::uint8_t> bytes);
// Two or four bytes at `at`; bytes past the end read as zero.
std::uint16_t ReadBigEndian16(std::string_view bytes, std::size_t at = 0);
std::uint32_t ReadBigEndian32(std::string_view bytes, std::size_t at = 0);

void AppendBigEndian16(std::string& out, std::uint16_t value);
void AppendBigEndian32(std::string& out, std::uint32_t value);
std::string BigEndianBytes16(std::uint16_t value);
std::string BigEndianBytes32(std::uint32_t value);

}  // namespace zyn
