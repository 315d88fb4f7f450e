/*
 * Starts the windowed program. It parses the command line and answers --help and --version on the
 * console before any QApplication exists. It then builds the main form from the options that
 * FormOptions derives, shows it and runs the Qt event loop. A screenshot request adds a one-shot
 * timer that saves the window and then closes it, and a failed save makes the exit status 1
 * whatever the loop returned.
 */
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/UserFolders.h"
#include "base/Version.h"
#include "ui/AppCommandLine.h"
#include "ui/MainWindow.h"

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The home folder comes from --home or DefaultProgramFolder and gets a trailing slash, so the file
// names can be appended directly: "/x/zyn" becomes "/x/zyn/" and the settings file
// "/x/zyn/ZYN_App.ini". A failure to create the folder is ignored here.
zyn::TMainFormOptions FormOptions(const zyn::TAppCommandLine& line) {
  const std::string home =
      zyn::WithTrailingSlash(line.Home.empty() ? zyn::DefaultProgramFolder() : line.Home);
  std::error_code ignored;
  std::filesystem::create_directories(home, ignored);
  zyn::TMainFormOptions options;
  options.Core.Home = home;
  options.Core.SettingsFile = home + "ZYN_App.ini";
  options.Core.DebugConfFile = home + "ZYN_DebugConf.ini";
  options.Core.AppName = "zyn-app";
  options.Core.ExpertMode = line.Expert;
  options.Demo = line.Demo;
  return options;
}

// Grabs the main window into `file` after the given time, then closes it the normal way.
void ScheduleScreenshot(zyn::TMainForm& form, const zyn::TAppCommandLine& line, bool& failed) {
  // The lambda holds references to form, line and failed, which all live in main until
  // QApplication::exec returns. With the form as context object, the timer is dropped if the form
  // is destroyed first.
  QTimer::singleShot(line.ScreenshotSeconds * 1000, &form, [&form, &line, &failed] {
    const std::filesystem::path file(line.ScreenshotFile);
    std::error_code ignored;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
    if (!form.grab().save(QString::fromStdString(line.ScreenshotFile))) {
      std::fprintf(stderr, "zyn-app: cannot write screenshot %s\n", line.ScreenshotFile.c_str());
      failed = true;
    }
    form.close();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const zyn::TAppCommandLineResult parsed = zyn::ParseAppCommandLine(args);
  if (!parsed.Line) {
    std::fprintf(stderr, "zyn-app: %s\n%s", parsed.Error.c_str(), zyn::AppUsageText().c_str());
    return kExitUsage;
  }
  const zyn::TAppCommandLine& line = *parsed.Line;
  if (line.Help) {
    std::fputs(zyn::AppUsageText().c_str(), stdout);
    return kExitNormal;
  }
  if (line.Version) {
    std::printf("zyn-app %.*s\n", static_cast<int>(zyn::ProgramVersion().size()),
                zyn::ProgramVersion().data());
    return kExitNormal;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("ZYN");
  zyn::TMainForm form(FormOptions(line));
  // A form that cannot be created ends the program with status 1 before it is shown.
  if (!form.Create()) return kExitFailed;
  form.show();
  // When LosGehts returns false the program ends with status 0 before the event loop starts, and
  // no screenshot is scheduled.
  if (!form.LosGehts()) return kExitNormal;
  bool screenshotFailed = false;
  if (!line.ScreenshotFile.empty()) ScheduleScreenshot(form, line, screenshotFailed);
  const int status = QApplication::exec();
  // A screenshot that could not be written gives status 1 even when exec returned 0.
  if (screenshotFailed) return kExitFailed;
  return status;
}
