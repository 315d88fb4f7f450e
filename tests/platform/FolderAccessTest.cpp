/*
 * Checks that FolderTakesFiles accepts an existing folder without leaving files in it, and rejects
 * a path that is a regular file or does not exist.
 */
#include "platform/FolderAccess.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempFolder.h"

namespace zyn {
namespace {

TEST(FolderAccessTest, OnlyAnExistingFolderTakesFilesAndTheTestLeavesNothingBehind) {
  test::TempFolder folder;
  const std::string path = folder.Path().string() + "/";
  EXPECT_TRUE(FolderTakesFiles(path));
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
  test::WriteFileBytes(folder.Path() / "file", "x");
  EXPECT_FALSE(FolderTakesFiles(folder.File("file") + "/"));
  EXPECT_FALSE(FolderTakesFiles(folder.File("missing") + "/"));
}

}  // namespace
}  // namespace zyn
