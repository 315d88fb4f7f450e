/*
 * Finds the user's folders from environment variables and the XDG user-dirs file, trying one
 * fallback after another. DocumentsEntry works on text alone, while DocumentsFolder reads the file
 * and passes its contents in. A missing variable or an unreadable file reads as an empty string,
 * which sends the lookup on to its next fallback.
 */
#include "base/UserFolders.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kDocumentsKey = "XDG_DOCUMENTS_DIR=";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string ReadText(const std::string& fileName) {
  std::ifstream file(fileName);
  // A file that cannot be opened gives an empty string rather than an error.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::string WithTrailingSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string DocumentsEntry(std::string_view userDirsText, const std::string& home) {
  std::istringstream lines{std::string(userDirsText)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view entry = TrimBlanksAndControls(line);
    // The first matching line wins; lines with other keys, and comment lines, are skipped.
    if (!entry.starts_with(kDocumentsKey)) continue;
    entry.remove_prefix(kDocumentsKey.size());
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    // Only a leading "$HOME" is expanded: "$HOME/Docs" with home "/u" gives "/u/Docs".
    if (entry.starts_with("$HOME")) return home + std::string(entry.substr(5));
    // A relative entry such as "Docs" becomes "/u/Docs". An empty entry falls through to the
    // return below and gives empty text.
    if (!entry.empty() && entry.front() != '/') return WithTrailingSlash(home) + std::string(entry);
    return std::string(entry);
  }
  return {};
}

std::string DocumentsFolder() {
  if (std::string folder = Environment("XDG_DOCUMENTS_DIR"); !folder.empty()) {
    return WithTrailingSlash(std::move(folder));
  }
  const std::string home = Environment("HOME");
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (!config.empty()) {
    std::string folder = DocumentsEntry(ReadText(config + "/user-dirs.dirs"), home);
    if (!folder.empty()) return WithTrailingSlash(std::move(folder));
  }
  return home.empty() ? "./" : home + "/Documents/";
}

std::string DefaultProgramFolder() {
  // $ZYN_HOME is used as given, with no slash added; an empty variable counts as unset.
  if (const char* home = std::getenv("ZYN_HOME"); home != nullptr && *home != 0) return home;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != 0) {
    return WithTrailingSlash(config) + "zyn";
  }
  if (const char* user = std::getenv("HOME"); user != nullptr && *user != 0) {
    return WithTrailingSlash(user) + ".config/zyn";
  }
  return ".";
}

}  // namespace zyn
