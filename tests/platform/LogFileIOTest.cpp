/*
 * Checks MountPointOf, which picks the mount that holds a path, and MountPoints, which lists the
 * mounts of the running system.
 */
#include "platform/LogFileIO.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zyn {
namespace {

TEST(LogFileIOTest, APathBelongsToTheLongestMountPointThatHoldsIt) {
  const std::vector<std::string> mounts = {"/", "/data", "/data/logs", "/mnt/usb stick"};
  // A mount holds a path only up to a whole component: /data/logsbook falls to /data. A path with
  // .. reaches /mnt/usb stick, so .. is resolved before the match.
  const struct {
    std::string Path;
    std::string Expected;
  } cases[] = {{"/data/logs/run.txt", "/data/logs"},
               {"/data/logsbook/run.txt", "/data"},
               {"/data2/run.txt", "/"},
               {"/data", "/data"},
               {"/data/../mnt/usb stick/a", "/mnt/usb stick"}};
  for (const auto& c : cases) EXPECT_EQ(MountPointOf(c.Path, mounts), c.Expected) << c.Path;
}

TEST(LogFileIOTest, TheSystemListsItsRootMount) {
  const std::vector<std::string> mounts = MountPoints();
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), "/"), mounts.end());
}

}  // namespace
}  // namespace zyn
