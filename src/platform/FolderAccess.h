#pragma once

#include <string>

namespace zyn {

// True when `folder` (ending in "/") takes new files: a file of a name nobody else uses is
// created there exclusively and removed again.
bool FolderTakesFiles(const std::string& folder);

}  // namespace zyn
