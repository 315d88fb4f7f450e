/*
 * Checks folder choosing: ChooseFolder creates the folder if needed and probes that files can be
 * written there. It then accepts the folder with one trailing delimiter, or refuses it with a
 * beep, keeps the old folder and gives a prefixed reason that is also logged. Ok repeats the probe
 * on the current folder.
 */
#include "app/FolderSelectionModel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/CapturingDebugConf.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

TEST(FolderSelectionModelTest, ChosenFolderGetsOneDelimiter) {
  EXPECT_EQ(FolderSelectionWithDelimiter("/data/logs"), "/data/logs/");
  EXPECT_EQ(FolderSelectionWithDelimiter("/data/logs/"), "/data/logs/");
  // An empty choice stays empty instead of becoming a bare delimiter.
  EXPECT_EQ(FolderSelectionWithDelimiter(""), "");
}

TEST(FolderSelectionModelTest, NewNestedFolderIsCreatedAndTaken) {
  test::TempFolder temp;
  TFolderSelectionModel model;
  model.SetFolder(temp.Path().string());
  // Three levels that do not exist yet; all of them get created.
  const std::string nested = temp.File("a/b/c");
  const auto result = model.ChooseFolder(nested);
  EXPECT_TRUE(result.Accepted);
  EXPECT_FALSE(result.Beep);
  EXPECT_EQ(model.GetFolder(), nested + "/");
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(model.Reason().empty());
  EXPECT_TRUE(model.Ok().Accepted);
  // The probe leaves nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(nested));
}

TEST(FolderSelectionModelTest, UnusableFolderBeepsKeepsOldOneAndGivesReason) {
  // Captures the debug log so the logged refusal line can be checked.
  test::CapturingDebugConf debug;
  test::TempFolder temp;
  test::WriteFileBytes(temp.Path() / "plain", "x");
  struct Case {
    std::string Folder;
    std::string_view Prefix;
  };
  // The path below a plain file, the plain file itself, a new folder under /proc and the empty
  // path cannot be created; /proc itself exists but takes no files.
  const Case cases[] = {
      {temp.File("plain/sub"), TFolderSelectionModel::kNotCreatedPrefix},
      {temp.File("plain"), TFolderSelectionModel::kNotCreatedPrefix},
      {"/proc/zyn-logs", TFolderSelectionModel::kNotCreatedPrefix},
      {"/proc/", TFolderSelectionModel::kNoWriteAccessPrefix},
      {"", TFolderSelectionModel::kNotCreatedPrefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Folder);
    TFolderSelectionModel model;
    model.SetFolder(temp.Path().string());
    const std::string old = model.GetFolder();
    const auto result = model.ChooseFolder(c.Folder);
    EXPECT_FALSE(result.Accepted);
    EXPECT_TRUE(result.Beep);
    EXPECT_EQ(model.GetFolder(), old);
    // rfind from position 0 checks that the reason starts with the expected prefix.
    EXPECT_EQ(result.Reason.rfind(c.Prefix, 0), 0U) << result.Reason;
    EXPECT_EQ(model.Reason(), result.Reason);
    EXPECT_TRUE(
        debug.Log().HasLine(std::string(TFolderSelectionModel::kRefusedLogPrefix) + result.Reason));
  }
}

TEST(FolderSelectionModelTest, UsersTestTxtSurvivesTheProbe) {
  test::TempFolder temp;
  // A test.txt already in the folder must keep the user's content after the probe.
  test::WriteFileBytes(temp.Path() / "test.txt", "user data");
  TFolderSelectionModel model;
  EXPECT_TRUE(model.ChooseFolder(temp.Path().string()).Accepted);
  EXPECT_TRUE(model.Ok().Accepted);
  EXPECT_EQ(test::ReadFileBytes(temp.Path() / "test.txt"), "user data");
}

TEST(FolderSelectionModelTest, OkProbesAgainAndRefusesAFolderThatTakesNoFiles) {
  test::TempFolder temp;
  test::WriteFileBytes(temp.Path() / "plain", "x");
  TFolderSelectionModel model;
  // SetFolder stores the plain file's path with a delimiter; Ok then probes it and refuses.
  model.SetFolder(temp.File("plain"));
  const auto result = model.Ok();
  EXPECT_FALSE(result.Accepted);
  EXPECT_TRUE(result.Beep);
  EXPECT_EQ(model.GetFolder(), temp.File("plain") + "/");
}

}  // namespace
}  // namespace zyn
