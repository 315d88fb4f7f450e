/*
 * Parses the desktop program's argument list into a TAppCommandLine, or into an error text at the
 * first argument it cannot take. Expert mode comes from the program's file name or from the
 * access-code parameter. An option that takes a value consumes the next argument. The --seconds
 * value is range-checked and is accepted only together with --screenshot. AppUsageText is the
 * matching help text.
 */
#include "ui/AppCommandLine.h"

#include <charconv>
#include <filesystem>

namespace zyn {

namespace {

constexpr int kMaxScreenshotSeconds = 3600;

// The whole text must be a decimal int in 0..3600: "90" gives 90, but "90s", " 5", "+5" and "3601"
// give nothing, and so does "-1" after parsing.
std::optional<int> Seconds(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  // Empty text, a parse or range failure of from_chars, or trailing characters all give nothing.
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  if (value < 0 || value > kMaxScreenshotSeconds) return std::nullopt;
  return value;
}

// Expert mode by the program's file name: a copy or link named with "expert".
bool ExpertByName(const std::string& programPath) {
  // Only the file name counts, so a folder named "expert" does not switch the mode on. The match
  // is case-sensitive.
  return std::filesystem::path(programPath).filename().string().find("expert") != std::string::npos;
}

}  // namespace

TAppCommandLineResult ParseAppCommandLine(const std::vector<std::string>& args) {
  TAppCommandLine line;
  // args[0] is the program path. An empty list leaves expert mode off.
  if (!args.empty()) line.Expert = ExpertByName(args[0]);
  bool secondsGiven = false;
  // The scan starts at 1 to skip the program path.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help") {
      line.Help = true;
    } else if (arg == "--version") {
      line.Version = true;
    } else if (arg == "--demo") {
      line.Demo = true;
    } else if (arg == "--home" || arg == "--screenshot" || arg == "--seconds") {
      // A value option as the last argument is an error. Otherwise the next argument is taken as
      // given, so "--home --demo" sets Home to "--demo".
      if (!hasValue) return {std::nullopt, arg + " needs a value"};
      const std::string& value = args[++i];
      if (arg == "--home") {
        line.Home = value;
      } else if (arg == "--screenshot") {
        line.ScreenshotFile = value;
      } else {
        const auto seconds = Seconds(value);
        if (!seconds) return {std::nullopt, "invalid --seconds " + value + ": 0..3600"};
        line.ScreenshotSeconds = *seconds;
        secondsGiven = true;
      }
    } else if (arg == kExpertAccessCode) {
      line.Expert = true;
    } else if (arg.starts_with("-")) {
      return {std::nullopt, "unknown option " + arg};
    } else {
      // Any other parameter is an access code that does not match: ignored, as a wrong one is.
    }
  }
  // The check runs after the loop, so the options may come in either order: "--seconds 5
  // --screenshot a.png" is accepted.
  if (secondsGiven && line.ScreenshotFile.empty()) {
    return {std::nullopt, "--seconds needs --screenshot"};
  }
  // On success the error text is empty.
  return {line, {}};
}

std::string AppUsageText() {
  return "usage: zyn-app [--home DIR] [--demo] [--screenshot FILE --seconds S] [--version]\n"
         "               [--help] [ACCESS-CODE]\n"
         "The desktop program: the sources, windows, log files and notifications of the\n"
         "settings file in the program folder.\n"
         "  --home DIR         program folder (default $ZYN_HOME, else $XDG_CONFIG_HOME/zyn)\n"
         "  --demo             a first start opens the simulated counter \"DemoData\" without\n"
         "                     asking, with a graphic, an Allan and a text window\n"
         "  --screenshot FILE  write a picture of the main window into FILE after S seconds\n"
         "                     (--seconds, default 0), then close normally\n"
         "  --version          print the program version and exit\n"
         "  --help             print this text and exit\n"
         "Exit status: 0 normal end, 1 start-up failed, 2 usage error.\n";
}

}  // namespace zyn
