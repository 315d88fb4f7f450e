/*
 * Implements a lock file held with flock, plus helpers that name this process and flush a file to
 * disk. Acquire opens or creates the path and tries the lock without waiting. It then checks that
 * the locked file is still the one the path names and writes the holder text. Release unlinks the
 * file before closing it.
 */
#include "platform/ExclusiveFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace zyn {

namespace {

constexpr int kAcquireAttempts = 8;
constexpr std::size_t kHolderMaxBytes = 4096;

// Reads at most 4096 bytes from the start; an empty or failed read gives empty text.
std::string ReadHolder(int fd) {
  std::array<char, kHolderMaxBytes> text{};
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  return got > 0 ? std::string(text.data(), static_cast<std::size_t>(got)) : std::string();
}

// The lock belongs to the file that the path names now, not to one removed meanwhile.
bool StillNamedBy(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

TExclusiveFileLock::~TExclusiveFileLock() {
  Release();
}

TExclusiveFileLock::TResult TExclusiveFileLock::Acquire(const std::string& path,
                                                        std::string_view holder) {
  Release();
  TResult result;
  // Retries when the previous holder unlinked the file between this open and the flock; after
  // kAcquireAttempts such races, fails with EAGAIN.
  for (int attempt = 0; attempt < kAcquireAttempts; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      result.Error = errno;
      return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        result.State = TState::HeldByOther;
        result.Holder = ReadHolder(fd);
      } else {
        result.Error = error;
      }
      ::close(fd);
      return result;
    }
    // A holder releasing meanwhile unlinks the file, so this lock would guard a file nobody else
    // opens; reopen by path instead.
    if (!StillNamedBy(fd, path)) {
      ::close(fd);
      continue;
    }
    // Truncating first drops any longer text left by a previous holder.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
      result.Error = errno;
      ::close(fd);
      return result;
    }
    FFd = fd;
    FPath = path;
    result.State = TState::Acquired;
    return result;
  }
  result.Error = EAGAIN;
  return result;
}

void TExclusiveFileLock::Release() {
  if (FFd < 0) return;
  // Removed while still held, so that nobody takes over a file that is about to go.
  ::unlink(FPath.c_str());
  ::close(FFd);
  FFd = -1;
  FPath.clear();
}

std::string ProcessIdentity() {
  std::array<char, 4096> path{};
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  const std::string program =
      length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : "unknown";
  return program + " (process " + std::to_string(::getpid()) + ")";
}

int SyncFileToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace zyn
