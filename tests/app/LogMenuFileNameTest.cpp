/*
 * Checks LogMenuFileName, which shortens a log file path for a menu entry. A path inside the
 * program folder is shown relative to it, and anything else is shown by its bare file name.
 */
#include "app/LogMenuFileName.h"

#include <gtest/gtest.h>

namespace zyn {
namespace {

struct NameCase {
  const char* ProgramFolder;
  const char* FileName;
  const char* Shown;
};

class LogMenuFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LogMenuFileNameTest, ShowsThePathBelowTheProgramFolderOrTheBareName) {
  const NameCase& c = GetParam();
  EXPECT_EQ(LogMenuFileName(c.ProgramFolder, c.FileName), c.Shown)
      << c.ProgramFolder << " + " << c.FileName;
}

// The program folder may or may not end in a slash. "." and doubled slashes are normalised before
// comparing, and a relative name that stays inside is shown as given. A path that leaves the
// folder through "..", lies elsewhere, or is compared with an empty program folder falls back to
// "run.txt".
INSTANTIATE_TEST_SUITE_P(
    Paths, LogMenuFileNameTest,
    ::testing::Values(NameCase{"/home/zyn/", "/home/zyn/Logs/run.txt", "Logs/run.txt"},
                      NameCase{"/home/zyn", "/home/zyn/Logs/run.txt", "Logs/run.txt"},
                      NameCase{"/home/zyn/", "/home/zyn/./Logs//run.txt", "Logs/run.txt"},
                      NameCase{"/home/zyn/", "/home/zyn/run.txt", "run.txt"},
                      NameCase{"/home/zyn/", "Logs/run.txt", "Logs/run.txt"},
                      NameCase{"/home/zyn/", "/data/Logs/run.txt", "run.txt"},
                      // A folder that merely starts with the program folder's name is outside.
                      NameCase{"/home/zyn", "/home/zyn2/run.txt", "run.txt"},
                      NameCase{"/home/zyn/", "/home/zyn/../other/run.txt", "run.txt"},
                      NameCase{"/home/zyn/", "../run.txt", "run.txt"},
                      NameCase{"", "/data/Logs/run.txt", "run.txt"}));

}  // namespace
}  // namespace zyn
