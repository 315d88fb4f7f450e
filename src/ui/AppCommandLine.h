#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zyn {

// The command line of the desktop program.
struct TAppCommandLine {
  std::string Home;
  bool Demo = false;
  std::string ScreenshotFile;
  int ScreenshotSeconds = 0;
  bool Version = false;
  bool Help = false;
  bool Expert = false;
};

// The access code that switches expert mode on when given as a parameter.
inline constexpr std::string_view kExpertAccessCode = "zyn-expert";

// The parsed arguments (argv[0] is the program path); an error text instead when they are not
// understood.
struct TAppCommandLineResult {
  std::optional<TAppCommandLine> Line;
  std::string Error;
};
TAppCommandLineResult ParseAppCommandLine(const std::vector<std::string>& args);

std::string AppUsageText();

}  // namespace zyn
