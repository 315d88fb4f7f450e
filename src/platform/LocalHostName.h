#pragma once

#include <string>

namespace zyn {

// The name of this computer as the system gives it; "localhost" when it gives none.
std::string LocalHostName();

}  // namespace zyn
