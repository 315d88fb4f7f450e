/*
 * Tests for TExclusiveFileLock. A lock file left with stale contents is taken over by the first
 * Acquire, which writes its holder text. A second lock is refused and told who holds it. Release
 * removes the file so the second lock can take it. A path under a regular file fails with ENOTDIR.
 */
#include "platform/ExclusiveFileLock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempFolder.h"

namespace zyn {
namespace {

using TState = TExclusiveFileLock::TState;

TEST(ExclusiveFileLockTest, OneHolderAtATimeAndLeftOverFilesAreTakenOver) {
  test::TempFolder folder;
  const std::string path = folder.File("lock");
  test::WriteFileBytes(path, "a program that crashed");
  TExclusiveFileLock first;
  ASSERT_EQ(first.Acquire(path, "first").State, TState::Acquired);
  EXPECT_EQ(test::ReadFileBytes(path), "first");
  TExclusiveFileLock second;
  const TExclusiveFileLock::TResult refused = second.Acquire(path, "second");
  EXPECT_EQ(refused.State, TState::HeldByOther);
  EXPECT_EQ(refused.Holder, "first");
  first.Release();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(second.Acquire(path, "second").State, TState::Acquired);
  EXPECT_TRUE(second.Held());
}

TEST(ExclusiveFileLockTest, AFolderThatTakesNoFileFails) {
  test::TempFolder folder;
  test::WriteFileBytes(folder.File("plain"), "x");
  TExclusiveFileLock lock;
  const TExclusiveFileLock::TResult result = lock.Acquire(folder.File("plain/lock"), "me");
  EXPECT_EQ(result.State, TState::Failed);
  EXPECT_EQ(result.Error, ENOTDIR);
  // ProcessIdentity must end with the current process id in the form " (process N)".
  EXPECT_TRUE(ProcessIdentity().ends_with(" (process " + std::to_string(getpid()) + ")"));
}

}  // namespace
}  // namespace zyn
