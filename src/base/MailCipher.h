#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zyn {

// The key text compiled into the program; zero-padded to 16 bytes it is the AES-128 key.
inline constexpr std::string_view kMailCipherKeyText = "ZynMail7";

// AES-128-CFB8 with a zero IV; the cipher text as upper-case hex (two digits per byte of the
// clear text). Empty when the cipher library fails.
std::string EncipherMailPassword(std::string_view clear);

// The inverse; nothing when `hex` is no hex text or the cipher library fails.
std::optional<std::string> DecipherMailPassword(std::string_view hex);

}  // namespace zyn
