/*
 * Tests ParseAppCommandLine, whose result holds either a parsed line or an error text.
 */
#include "ui/AppCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyn {
namespace {

TEST(AppCommandLineTest, ExpertModeComesFromTheAccessCodeOrTheProgramName) {
  const struct {
    std::vector<std::string> Args;
    bool Expert;
  } cases[] = {{{"/usr/bin/zyn-app"}, false},
               {{"/usr/bin/zyn-app", "zyn-expert"}, true},
               {{"/usr/bin/zyn-app", "zyn-expert2"}, false},
               {{"/opt/zyn-app-expert"}, true},
               {{"/opt/expert/zyn-app"}, false},
               {{"/usr/bin/zyn-app", "--home", "zyn-expert"}, false}};
  for (const auto& row : cases) {
    const TAppCommandLineResult result = ParseAppCommandLine(row.Args);
    ASSERT_TRUE(result.Line) << result.Error;
    EXPECT_EQ(result.Line->Expert, row.Expert) << row.Args.back();
  }
}

TEST(AppCommandLineTest, TheScreenshotTakesItsTimeAndAFileIsNeeded) {
  const auto ok =
      ParseAppCommandLine({"zyn-app", "--demo", "--screenshot", "a.png", "--seconds", "8"});
  ASSERT_TRUE(ok.Line);
  EXPECT_TRUE(ok.Line->Demo);
  EXPECT_EQ(ok.Line->ScreenshotFile, "a.png");
  EXPECT_EQ(ok.Line->ScreenshotSeconds, 8);
  // Refused: seconds without a screenshot, seconds of -1 or 3601, and "--screenshot" with no file
  // after it.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"zyn-app", "--seconds", "8"},
        {"zyn-app", "--screenshot", "a.png", "--seconds", "-1"},
        {"zyn-app", "--screenshot", "a.png", "--seconds", "3601"},
        {"zyn-app", "--screenshot"}}) {
    EXPECT_FALSE(ParseAppCommandLine(bad).Line) << bad.back();
  }
}

}  // namespace
}  // namespace zyn
