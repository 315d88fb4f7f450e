/*
 * Runs the built zyn-app as a separate process under xvfb-run, lets it take a screenshot, and
 * checks the image's pixels for the colours the settings gave each source. ScreenshotOf writes the
 * settings into a temporary home, runs the program and loads the picture. HasColorIn scans a
 * rectangle for an exact pixel match. A third test runs the program without a display on bad and
 * informational arguments and checks the exit status and printed text.
 */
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

bool HasColorIn(const QImage& image, QColor color, const QRect& area) {
  // Clipping to the image keeps an area that reaches past its edges from reading outside it.
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      // The match is exact, with no tolerance, so a blended or anti-aliased pixel of the colour
      // does not count.
      if (image.pixelColor(x, y) == color) return true;
    }
  }
  return false;
}

bool HasColor(const QImage& image, QColor color) {
  return HasColorIn(image, color, image.rect());
}

// Runs zyn-app under a virtual display on `settings` and loads the screenshot it took.
QImage ScreenshotOf(const std::string& settings, const std::string& fileName) {
  test::TempFolder home;
  test::WriteFileBytes(home.File("ZYN_App.ini"), settings);
  const std::filesystem::path shot =
      std::filesystem::path(ZYN_BUILD_DIR) / "screenshots" / fileName;
  // Removing an earlier screenshot first keeps a stale file from passing when the run writes none.
  std::filesystem::remove(shot);
  // QT_QPA_PLATFORM is unset so the program uses xvfb's display instead of any platform set in the
  // environment; -a picks a free server number.
  const test::TToolRun run = test::RunCommand(
      "env -u QT_QPA_PLATFORM QT_NO_GLIB=1 xvfb-run -a -s '-screen 0 1280x900x24' " +
      test::BuiltToolPath("zyn-app") + " --home " + home.Path().string() + " --screenshot " +
      shot.string() + " --seconds 3");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // A failed run leaves no file, so the QImage is null, and the callers assert against that.
  return QImage(QString::fromStdString(shot.string()));
}

TEST(ZynAppIntegrationTest, AScreenshotOfTwoSourcesShowsBothColoursAndTheProgramEndsNormally) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X11 client libraries are not built with ThreadSanitizer; the window code "
                  "runs under it in the offscreen window tests";
#endif
  const QImage image = ScreenshotOf(kTwoSources, "main-window.png");
  ASSERT_FALSE(image.isNull());
  // Colours are stored red in the low byte: 16776960 is aqua, 65535 yellow.
  EXPECT_TRUE(HasColor(image, QColor(0x00, 0xFF, 0xFF))) << "source A";
  EXPECT_TRUE(HasColor(image, QColor(0xFF, 0xFF, 0x00))) << "source B";
}

// Source A keeps the default channel colours; every channel of source B is deep pink. Tiled
// side by side: a graph of both sources and the Allan deviation of source B.
constexpr const char* kGraphAndAllan =
    "INI_Version=6\r\nSessionCount=2\r\n"
    "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\nSession_0_DemoRate=0\r\n"
    "Session_1_OpenString=DemoData\r\nSession_1_ConnectionType=8\r\nSession_1_DemoRate=0\r\n"
    "Session_1_Colors=9639167, 9639167, 9639167, 9639167, 9639167, 9639167, 9639167, 9639167, "
    "9639167, 9639167, 9639167, 9639167, 9639167, 9639167, 9639167, 9639167, 9639167, 9639167, "
    "9639167, 9639167, 9639167, 9639167, 9639167, 9639167\r\n"
    "ChildCount=2\r\n"
    "View_1_Id=1\r\nView_1_Session=0\r\nView_1_SecondSession=1\r\n"
    "View_1_GraphicMode1=1\r\nView_1_GraphicMode2=1\r\n"
    "View_2_Id=2\r\nView_2_Session=1\r\nView_2_AllanMode=0\r\n";

TEST(ZynAppIntegrationTest, AScreenshotOfAGraphOfTwoSourcesAndAnAllanWindowShowsTheirCurves) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X11 client libraries are not built with ThreadSanitizer; the window code "
                  "runs under it in the offscreen window tests";
#endif
  const QImage image = ScreenshotOf(kGraphAndAllan, "views.png");
  ASSERT_FALSE(image.isNull());
  // Channel 1 of source A is 0xFFC90E (red in the low byte), every channel of B 0x9314FF.
  const QColor channelA(0x0E, 0xC9, 0xFF);
  const QColor channelB(0xFF, 0x14, 0x93);
  // The two halves together cover every column: a width of 1281 gives 640 columns on the left and
  // 641 on the right.
  const QRect left(0, 0, image.width() / 2, image.height());
  const QRect right(image.width() / 2, 0, image.width() - image.width() / 2, image.height());
  // The tiled windows can come in either order, so the half holding channel 1 of source A is taken
  // as the graph, and the other half must then be the Allan window.
  const bool graphLeft = HasColorIn(image, channelA, left);
  const QRect graph = graphLeft ? left : right;
  const QRect allan = graphLeft ? right : left;
  EXPECT_TRUE(HasColorIn(image, channelA, graph)) << "source A in the graph";
  EXPECT_TRUE(HasColorIn(image, channelB, graph)) << "source B in the graph";
  EXPECT_TRUE(HasColorIn(image, channelB, allan)) << "the Allan curve of source B";
  EXPECT_FALSE(HasColorIn(image, channelA, allan)) << "the Allan window shows source B only";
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
    // DISPLAY is unset, so these runs must end before they would need a display.
    const test::TToolRun run = test::RunCommand("env -u DISPLAY " + app + " " + row.Arguments);
    EXPECT_EQ(run.Status, row.Status) << row.Arguments;
    // Standard output and error are joined, so the text may come on either stream.
    EXPECT_THAT(run.Out + run.Err, HasSubstr(row.Text)) << row.Arguments;
  }
}

}  // namespace
}  // namespace zyn
