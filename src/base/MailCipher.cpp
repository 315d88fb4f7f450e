/*
 * Enciphers mail passwords with AES-128 in CFB8 mode under a key built from a compiled-in text,
 * and returns the cipher text as upper-case hex; deciphering parses the hex back into bytes and
 * runs the same cipher in reverse. Both directions share one routine that sets up an OpenSSL
 * cipher context, so an empty result or nullopt reports a library failure.
 */
#include "base/MailCipher.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/Hex.h"

namespace zyn {

namespace {

constexpr std::size_t kKeyBytes = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Copies the key text into a zero-filled 16-byte array; the assertion stops a longer text at
// compile time.
std::array<unsigned char, kKeyBytes> KeyBytes() {
  static_assert(kMailCipherKeyText.size() <= kKeyBytes);
  std::array<unsigned char, kKeyBytes> key{};
  for (std::size_t i = 0; i < kMailCipherKeyText.size(); ++i) {
    key[i] = static_cast<unsigned char>(kMailCipherKeyText[i]);
  }
  return key;
}

// CFB8 is a stream mode: the output has exactly as many bytes as the input.
std::optional<std::string> RunCipher(std::string_view input, bool encrypt) {
  const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  const auto key = KeyBytes();
  const std::array<unsigned char, kKeyBytes> iv{};
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cfb8(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // The extra 16 bytes give room for anything the final step might add; the resize below keeps
  // only the bytes actually written.
  std::string output(input.size() + kKeyBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  int written = 0;
  if (EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(input.size())) != 1) {
    return std::nullopt;
  }
  int finalWritten = 0;
  if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1) return std::nullopt;
  output.resize(static_cast<std::size_t>(written + finalWritten));
  return output;
}

}  // namespace

std::string EncipherMailPassword(std::string_view clear) {
  const auto cipher = RunCipher(clear, true);
  return cipher ? HexDump(*cipher) : std::string();
}

std::optional<std::string> DecipherMailPassword(std::string_view hex) {
  const auto cipher = HexToBytes(hex);
  if (!cipher) return std::nullopt;
  return RunCipher(*cipher, false);
}

}  // namespace zyn
