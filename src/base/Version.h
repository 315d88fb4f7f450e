#pragma once

#include <string_view>

namespace zyn {

// The program version, "major.minor.patch", set by the build.
std::string_view ProgramVersion();

}  // namespace zyn
