#pragma once

#include <string>
#include <string_view>

namespace zyn {

// The name a log configuration's file shows in the logging menu: its path below the program
// folder ("Logs/run.txt") when it lies there, otherwise its bare file name ("run.txt"). A
// relative `fileName` counts as relative to the program folder; folders are separated by "/".
std::string LogMenuFileName(std::string_view programFolder, std::string_view fileName);

}  // namespace zyn
