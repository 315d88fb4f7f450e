/*
 * Checks TLoginModel, the remote-login password dialog. It covers how Ok() turns the entered text
 * into a 32-bit password or an error text, the preset text, the fixed caption and prompt strings,
 * and how LoginKeyClassOf sorts keys into taken, passed on, or refused with a beep.
 */
#include "app/LoginModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zyn {
namespace {

struct TLoginOkCase {
  std::string Text;
  std::optional<std::uint32_t> Password;
  std::string Error;
};

TEST(LoginModelTest, OkParsesUpToEightHexDigitsOrNamesTheFault) {
  // One to eight hex digits in either case are accepted, from "0" to "FFFFFFFF". An empty text, a
  // "0x" prefix, a space, a sign, a ninth digit or an embedded NUL is rejected. For the NUL case,
  // the 26-character error prefix plus the four raw characters gives the length of 30.
  const std::vector<TLoginOkCase> cases = {
      {"12345678", 0x12345678u, ""},
      {"deadBEEF", 0xDEADBEEFu, ""},
      {"FFFFFFFF", 0xFFFFFFFFu, ""},
      {"0", 0u, ""},
      {"a", 0xAu, ""},
      {"", std::nullopt, "Password input missing"},
      {"12G4", std::nullopt, "Invalid hexadecimal input 12G4"},
      {"0x12", std::nullopt, "Invalid hexadecimal input 0x12"},
      {" 1234", std::nullopt, "Invalid hexadecimal input  1234"},
      {"-1", std::nullopt, "Invalid hexadecimal input -1"},
      {"123456789", std::nullopt, "Invalid hexadecimal input 123456789"},
      {std::string("12\0"
                   "4",
                   4),
       std::nullopt,
       std::string("Invalid hexadecimal input 12\0"
                   "4",
                   30)},
  };
  for (const TLoginOkCase& c : cases) {
    TLoginModel model;
    model.SetText(c.Text);
    const TLoginResult result = model.Ok();
    EXPECT_EQ(result.Password, c.Password) << c.Text;
    EXPECT_EQ(result.Error, c.Error) << c.Text;
    // Ok() leaves the entered text unchanged, whether it succeeds or fails.
    EXPECT_EQ(model.Text(), c.Text);
  }
}

TEST(LoginModelTest, StartsWithThePresetPasswordAndTheFixedTexts) {
  EXPECT_EQ(TLoginModel().Text(), "");
  // The preset text "0000abcd" parses to 0xABCD, leading zeros included.
  const TLoginModel model(TLoginFacts{"0000abcd"});
  EXPECT_EQ(model.Ok().Password, 0xABCDu);
  EXPECT_EQ(TLoginModel::kCaption, "Remote login");
  EXPECT_EQ(TLoginModel::kPromptLines[0], "Please enter password for remote login at your QV ");
  EXPECT_EQ(TLoginModel::kPromptLines[1], "device");
  EXPECT_EQ(TLoginModel::kPromptLines[2], "(8 hex digits):");
  EXPECT_EQ(TLoginModel::kMaxLength, 8);
}

// Hex digits of either case and backspace are taken into the field. Carriage return, line feed,
// escape and U+0016 are passed on. All other keys tested, including 'g', space, tab and a
// non-ASCII letter, beep.
TEST(LoginModelTest, KeyClasses) {
  const struct {
    char32_t Key;
    TLoginKeyClass Class;
  } cases[] = {
      {U'0', TLoginKeyClass::Taken},     {U'9', TLoginKeyClass::Taken},
      {U'a', TLoginKeyClass::Taken},     {U'F', TLoginKeyClass::Taken},
      {U'\b', TLoginKeyClass::Taken},    {U'\r', TLoginKeyClass::Passed},
      {U'\n', TLoginKeyClass::Passed},   {U'\x1b', TLoginKeyClass::Passed},
      {U'\x16', TLoginKeyClass::Passed}, {U'g', TLoginKeyClass::Beep},
      {U'G', TLoginKeyClass::Beep},      {U' ', TLoginKeyClass::Beep},
      {U'-', TLoginKeyClass::Beep},      {U'x', TLoginKeyClass::Beep},
      {U'\t', TLoginKeyClass::Beep},     {U'\u00e4', TLoginKeyClass::Beep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginKeyClassOf(c.Key), c.Class) << static_cast<std::uint32_t>(c.Key);
  }
}

}  // namespace
}  // namespace zyn
