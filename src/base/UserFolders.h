#pragma once

#include <string>
#include <string_view>

namespace zyn {

// `path` with a "/" at its end; an empty path stays empty.
std::string WithTrailingSlash(std::string path);

// The program folder when none is given: $ZYN_HOME, else $XDG_CONFIG_HOME/zyn, else
// ~/.config/zyn, else ".".
std::string DefaultProgramFolder();

// The user's documents folder with a trailing "/": $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR
// entry of the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, ~/.config when unset), else
// $HOME/Documents; "./" when there is no home at all.
std::string DocumentsFolder();

// The documents entry of a user-dirs file's text ("$HOME/Documents", quoted, "$HOME" expanded
// to `home`; a relative path is taken relative to `home`); empty when the text has none.
std::string DocumentsEntry(std::string_view userDirsText, const std::string& home);

}  // namespace zyn
