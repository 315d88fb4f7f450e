/*
 * Works lexically through std::filesystem, so nothing is read from disk; an absolute fileName
 * replaces the folder in the join.
 */
#include "app/LogMenuFileName.h"

#include <filesystem>

namespace zyn {

std::string LogMenuFileName(std::string_view programFolder, std::string_view fileName) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(programFolder).lexically_normal();
  const fs::path file = (folder / fs::path(fileName)).lexically_normal();
  const std::string bareName = file.filename().generic_string();
  if (folder.empty() || bareName.empty()) return bareName;
  const fs::path below = file.lexically_relative(folder);
  // An empty result (unrelated roots), "." (the folder itself) or a leading ".." (outside the
  // folder) all give the bare name.
  if (below.empty() || below == "." || *below.begin() == "..") return bareName;
  return below.generic_string();
}

}  // namespace zyn
