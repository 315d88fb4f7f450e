/*
 * Implements the file primitives on POSIX calls, and each one turns a failure into its errno
 * value. It also finds mount points: MountPoints reads the kernel's mount list, and MountPointOf
 * picks the longest entry that holds a path.
 */
#include "platform/LogFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zyn {

namespace {

constexpr mode_t kFileMode = 0644;

bool IsOctalDigit(char c) {
  return c >= '0' && c <= '7';
}

// The kernel writes blanks, tabs and line breaks in mount points as octal escapes ("\040").
std::string UnescapeMountPoint(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash counts as an escape only when three octal digits follow: "\040" becomes
    // 0*64+4*8+0 = 32, a blank. Any other backslash is copied as it is.
    const bool escape = field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
                        IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3]);
    if (!escape) {
      path.push_back(field[i]);
      continue;
    }
    const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
    path.push_back(static_cast<char>(value));
    i += 3;
  }
  return path;
}

// A mount point holds a path when it is a prefix that ends at a separator: "/mnt/data" holds
// "/mnt/data/log" but not "/mnt/database".
bool Holds(const std::string& mountPoint, const std::string& path) {
  if (mountPoint == "/") return true;
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

TCreatedFile CreateFileExclusive(const std::string& name) {
  // O_EXCL makes the call fail with EEXIST instead of opening a file that already exists; O_APPEND
  // puts every write at the end.
  const int handle =
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, kFileMode);
  if (handle < 0) return {-1, errno};
  return {handle, 0};
}

int AppendToFile(int handle, std::string_view bytes) {
  // Retries after EINTR and continues after a partial write until no bytes are left.
  while (!bytes.empty()) {
    const ssize_t count = ::write(handle, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

int TruncateFile(int handle, std::int64_t size) {
  return ::ftruncate(handle, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int CloseFileHandle(int handle) {
  return ::close(handle) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& name) {
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

bool PathExists(const std::string& name) {
  struct stat status {};
  // lstat counts a dangling symbolic link as existing.
  return ::lstat(name.c_str(), &status) == 0;
}

int CreateFolders(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return error.value();
  // Gives ENOTDIR when something other than a folder already has that name.
  return std::filesystem::is_directory(folder, error) ? 0 : ENOTDIR;
}

std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device;
    std::string mountPoint;
    // Keeps only the second field; lines with fewer fields are skipped.
    if (fields >> device >> mountPoint) points.push_back(UnescapeMountPoint(mountPoint));
  }
  return points;
}

std::string MountPointOf(const std::string& path, const std::vector<std::string>& mountPoints) {
  std::error_code error;
  // Folds "." and ".." so the prefix test in Holds compares real path parts.
  const std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
  std::string best = "/";
  for (const std::string& point : mountPoints) {
    // A longer point wins, so the deepest mount that holds the path is chosen.
    if (point.size() > best.size() && Holds(point, absolute)) best = point;
  }
  return best;
}

}  // namespace zyn
