#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zyn {

// Upper-case hexadecimal, zero-padded to at least `digits` digits ("0A", "7F22", "0000FFFF").
std::string IntToHex(std::uint64_t value, int digits);
void AppendHex(std::string& out, std::uint64_t value, int digits);
// Exactly `digits` upper-case digits of the low bits of `value` into out[0..digits): for fixed
// fields that must not allocate.
void WriteHex(char* out, std::uint64_t value, int digits);

// Two upper-case digits per byte, no separators.
std::string HexDump(std::string_view bytes);
void AppendHexDump(std::string& out, std::string_view bytes);

// The inverse of HexDump; either letter case. Nothing for an odd length or a non-hex digit.
std::optional<std::string> HexToBytes(std::string_view hex);

}  // namespace zyn
