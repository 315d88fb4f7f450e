/*
 * Returns the version text that the build supplies as ZYN_VERSION_TEXT.
 */
#include "base/Version.h"

namespace zyn {

std::string_view ProgramVersion() {
  return ZYN_VERSION_TEXT;
}

}  // namespace zyn
