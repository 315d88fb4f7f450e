/*
 * Checks the mail password cipher of base/MailCipher.h against the openssl command line using
 * AES-128 in CFB8 mode. It also checks that each result is upper-case hex of twice the input
 * length that deciphers back, and that malformed hex deciphers to nothing.
 */
#include "base/MailCipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/Hex.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

// What the openssl command line makes of `clear` with the program's key and a zero IV.
std::string OpenSslCipherHex(const test::TempFolder& folder, const std::string& clear) {
  const std::string input = folder.File("clear.bin");
  test::WriteFileBytes(input, clear);
  std::string key(kMailCipherKeyText);
  // resize cuts the key text, or pads it with zero bytes, to the 16 bytes of an AES-128 key.
  key.resize(16, '\0');
  const std::string command = "openssl enc -aes-128-cfb8 -K " + HexDump(key) +
                              " -iv 00000000000000000000000000000000 -in " + input;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[256];
  for (std::size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, count);
  }
  // A failed popen or a nonzero exit returns a message containing spaces, which never equals hex
  // output, so the comparison fails and shows that message.
  if (pclose(pipe) != 0) return "openssl failed";
  return HexDump(output);
}

const char* const kClearTexts[] = {"", "a", "zyn-9Pass", "secret",
                                   "a longer password with \xC3\xA4 and more than 32 bytes"};

TEST(MailCipherTest, EqualsTheOpenSslCommandLine) {
  test::TempFolder folder;
  for (const std::string clear : kClearTexts) {
    EXPECT_EQ(EncipherMailPassword(clear), OpenSslCipherHex(folder, clear)) << clear;
  }
}

TEST(MailCipherTest, RoundTripsAsUpperCaseHexOfTheSameLength) {
  for (const std::string clear : kClearTexts) {
    const std::string hex = EncipherMailPassword(clear);
    // CFB8 is a stream mode, so the cipher text has as many bytes as the clear text, and each byte
    // becomes two hex digits.
    EXPECT_EQ(hex.size(), 2 * clear.size());
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    EXPECT_EQ(DecipherMailPassword(hex), clear);
  }
}

TEST(MailCipherTest, BadHexDeciphersToNothing) {
  EXPECT_FALSE(DecipherMailPassword("ABC"));
  EXPECT_FALSE(DecipherMailPassword("ZZ"));
}

}  // namespace
}  // namespace zyn
