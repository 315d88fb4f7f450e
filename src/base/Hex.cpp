/*
 * Turns integers and byte strings into upper-case hexadecimal text and parses such text back into
 * bytes; the string-returning forms wrap the appending ones.
 */
#include "base/Hex.h"

namespace zyn {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Maps one digit of either case to 0-15 and anything else to -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void AppendHex(std::string& out, std::uint64_t value, int digits) {
  char buffer[16];
  int count = 0;
  // Digits come out lowest first, so zero still gives "0"; 0xA with digits 2 pads one "0" to "0A",
  // and wider values are never cut.
  do {
    buffer[count++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int pad = count; pad < digits; ++pad) out.push_back('0');
  while (count > 0) out.push_back(buffer[--count]);
}

void WriteHex(char* out, std::uint64_t value, int digits) {
  // Fills from the right and drops higher digits: 0x1234 with 2 digits writes "34".
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
}

std::string IntToHex(std::uint64_t value, int digits) {
  std::string out;
  AppendHex(out, value, digits);
  return out;
}

void AppendHexDump(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + 2 * bytes.size());
  for (unsigned char byte : bytes) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xF]);
  }
}

std::string HexDump(std::string_view bytes) {
  std::string out;
  AppendHexDump(out, bytes);
  return out;
}

std::optional<std::string> HexToBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "7f" gives 7 * 16 + 15 = 127.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

}  // namespace zyn
