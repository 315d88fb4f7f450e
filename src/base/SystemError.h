#pragma once

#include <string>

namespace zyn {

// The C library's text for a system error number (errno), safe from any thread.
std::string SystemErrorText(int error);

}  // namespace zyn
