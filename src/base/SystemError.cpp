#include "base/SystemError.h"

#include <array>
#include <cstring>

namespace zyn {

namespace {

// strerror_r comes in a GNU and an XSI form; whichever the C library gives is used.
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* ErrorTextOf(const char* result, const char*) {
  return result;
}

}  // namespace

std::string SystemErrorText(int error) {
  std::array<char, 256> buffer{};
  return ErrorTextOf(strerror_r(error, buffer.data(), buffer.size()), buffer.data());
}

}  // namespace zyn
