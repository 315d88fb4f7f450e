/*
 * Gives tests a pseudo-terminal in place of a counter's serial port. The test side works the
 * master end, while the device opens the slave through a symbolic link in a private temporary
 * folder. Unplug closes both ends, and Replug opens a fresh pair behind the same link. The slave
 * stays open in raw mode, so LineSpeed can read back the speed the device set. Clog fills the
 * buffers so the device's writes to the slave find no room.
 */
#include "support/wire/PtyPair.h"

// The kernel's termios2 reads back any line speed; it cannot be mixed with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace zyn::test {

namespace {

void MakeRaw(int fd) {
  termios2 settings{};
  // A descriptor that refuses the settings is left as it is.
  if (ioctl(fd, TCGETS2, &settings) != 0) return;
  settings.c_iflag = 0;
  settings.c_oflag = 0;
  settings.c_lflag = 0;
  settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8 | CREAD;
  // VMIN and VTIME of zero make a read return at once with whatever is there.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  ioctl(fd, TCSETS2, &settings);
}

}  // namespace

PtyPair::PtyPair() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zyn-pty-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FFolder = pattern;
  FLink = (FFolder / "counter").string();
  Open();
}

PtyPair::~PtyPair() {
  Unplug();
  std::error_code ignored;
  std::filesystem::remove_all(FFolder, ignored);
}

void PtyPair::Open() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // grantpt and unlockpt must succeed before the slave can be opened.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("posix_openpt failed");
  }
  std::array<char, 128> name{};
  if (ptsname_r(master, name.data(), name.size()) != 0) throw std::runtime_error("ptsname_r");
  FSlavePath = name.data();
  FSlave = ::open(FSlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (FSlave < 0) throw std::runtime_error("cannot open " + FSlavePath);
  MakeRaw(FSlave);
  FMaster = master;
  // Re-pointed in one step: the device never finds the link missing.
  const std::string fresh = FLink + ".new";
  std::filesystem::remove(fresh);
  std::filesystem::create_symlink(FSlavePath, fresh);
  // create_symlink fails on an existing path, so the .new name is cleared first. rename then swaps
  // the link over the old one.
  std::filesystem::rename(fresh, FLink);
}

void PtyPair::Unplug() {
  if (FMaster >= 0) ::close(FMaster);
  if (FSlave >= 0) ::close(FSlave);
  FMaster = -1;
  FSlave = -1;
}

void PtyPair::Replug() {
  Unplug();
  Open();
}

bool PtyPair::Write(std::string_view bytes, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!bytes.empty()) {
    if (FMaster < 0) return false;
    const ssize_t n = ::write(FMaster, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // EAGAIN (the pty is full) or EINTR waits below for room; any other error gives up.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd out{FMaster, POLLOUT, 0};
    // Waits at most 50 ms per round, and never past the deadline, before trying the write again.
    poll(&out, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  return true;
}

// The kernel moves written bytes on to the master in the background: filled until several
// rounds in a row take nothing.
void PtyPair::Clog() {
  const std::string block(4096, 'c');
  for (int idle = 0; FSlave >= 0 && idle < 5;) {
    ssize_t written = 0;
    for (ssize_t n; (n = ::write(FSlave, block.data(), block.size())) > 0;) written += n;
    // Single bytes after the blocks fill the last gap that is smaller than 4096.
    for (ssize_t n; (n = ::write(FSlave, block.data(), 1)) > 0;) written += n;
    idle = written > 0 ? 0 : idle + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string PtyPair::Read(std::size_t max, int timeoutMs) {
  std::string bytes(max, '\0');
  if (FMaster < 0) return {};
  pollfd in{FMaster, POLLIN, 0};
  // Nothing readable within the timeout, or a poll error, gives an empty string.
  if (poll(&in, 1, timeoutMs) <= 0) return {};
  const ssize_t n = ::read(FMaster, bytes.data(), bytes.size());
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

std::uint32_t PtyPair::LineSpeed() const {
  termios2 settings{};
  if (FSlave < 0 || ioctl(FSlave, TCGETS2, &settings) != 0) return 0;
  // termios2 holds the exact speed as a number, not only a baud constant.
  return settings.c_ospeed;
}

}  // namespace zyn::test
