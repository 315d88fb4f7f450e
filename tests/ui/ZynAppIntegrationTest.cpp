#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>

#include "support/TempFolder.h"
#include "support/ToolRun.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;

// Two simulated counters in colours no other part of the window uses.
constexpr const char* kTwoSources =
    "INI_Version=6\r\nSessionCount=2\r\nChildCount=0\r\n"
    "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\nSession_0_Color=16776960\r\n"
    "Session_1_OpenString=DemoData\r\nSession_1_ConnectionType=8\r\nSession_1_Color=65535\r\n";

bool HasColor(const QImage& image, QColor color) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == color) return true;
    }
  }
  return false;
}

TEST(ZynAppIntegrationTest, AScreenshotOfTwoSourcesShowsBothColoursAndTheProgramEndsNormally) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X11 client libraries are not built with ThreadSanitizer; the window code "
                  "runs under it in the offscreen window tests";
#endif
  test::TempFolder home;
  test::WriteFileBytes(home.File("ZYN_App.ini"), kTwoSources);
  const std::filesystem::path shot =
      std::filesystem::path(ZYN_BUILD_DIR) / "screenshots" / "main-window.png";
  std::filesystem::remove(shot);
  const test::TToolRun run =
      test::RunCommand("env -u QT_QPA_PLATFORM QT_NO_GLIB=1 xvfb-run -a -s '-screen 0 1280x900x24' " +
                       test::BuiltToolPath("zyn-app") + " --home " + home.Path().string() +
                       " --screenshot " + shot.string() + " --seconds 3");
  ASSERT_EQ(run.Status, 0) << run.Err;
  QImage image(QString::fromStdString(shot.string()));
  ASSERT_FALSE(image.isNull());
  // Colours are stored red in the low byte: 16776960 is aqua, 65535 yellow.
  EXPECT_TRUE(HasColor(image, QColor(0x00, 0xFF, 0xFF))) << "source A";
  EXPECT_TRUE(HasColor(image, QColor(0xFF, 0xFF, 0x00))) << "source B";
}

TEST(ZynAppIntegrationTest, BadArgumentsAreAUsageErrorAndVersionAndHelpNeedNoDisplay) {
  const std::string app = test::BuiltToolPath("zyn-app");
  const struct {
    std::string Arguments;
    int Status;
    std::string Text;
  } cases[] = {{"--bogus", 2, "unknown option --bogus"},
               {"--seconds 3", 2, "--seconds needs --screenshot"},
               {"--screenshot x.png --seconds abc", 2, "invalid --seconds abc"},
               {"--home", 2, "--home needs a value"},
               {"--version", 0, "zyn-app "},
               {"--help", 0, "usage: zyn-app"}};
  for (const auto& row : cases) {
    const test::TToolRun run = test::RunCommand("env -u DISPLAY " + app + " " + row.Arguments);
    EXPECT_EQ(run.Status, row.Status) << row.Arguments;
    EXPECT_THAT(run.Out + run.Err, HasSubstr(row.Text)) << row.Arguments;
  }
}

}  // namespace
}  // namespace zyn
