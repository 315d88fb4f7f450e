/*
 * Tests whether a folder accepts new files by creating, then removing, a probe file with a unique
 * name.
 */
#include "platform/FolderAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>

#include "base/Hex.h"

namespace zyn {

namespace {

constexpr int kWriteTestAttempts = 8;

}  // namespace

bool FolderTakesFiles(const std::string& folder) {
  static std::atomic<std::uint32_t> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < kWriteTestAttempts; ++attempt) {
    // The process id, a counter shared by all calls in the process and a random hex word keep
    // probe names apart. A name already taken (EEXIST) is retried with a new one, up to eight
    // times; any other error means no.
    const std::string name = folder + ".zyn-write-test-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" + IntToHex(random(), 8);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    ::unlink(name.c_str());
    return true;
  }
  return false;
}

}  // namespace zyn
