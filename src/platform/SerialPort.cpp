/*
 * Implements TSerialPort on Linux terminal devices through the kernel's termios2 ioctls, so any
 * baud rate can be set. Open locks the device and sets raw 8N1 without flow control. Read and
 * Write work on the non-blocking descriptor and fall back to TPortWaker::Wait on EAGAIN, so a Wake
 * from another thread ends their wait. The descriptor sits in an atomic so that Close can swap it
 * for -1 while other threads load it. IsTerminalDevice judges a path from its device numbers and
 * sysfs without opening it.
 */
#include "platform/SerialPort.h"

// The kernel's termios2 gives any baud rate; it cannot be mixed with the C library's termios.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "platform/PortWaker.h"

namespace zyn {

namespace {

struct TStandardBaud {
  std::uint32_t Rate;
  unsigned Code;
};

// Standard rates keep their code, so that tools such as stty show them.
constexpr std::array<TStandardBaud, 24> kStandardBauds = {{
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {921600, B921600}, {1000000, B1000000}, {2000000, B2000000}, {4000000, B4000000},
}};

unsigned BaudCode(std::uint32_t baud) {
  for (const TStandardBaud& entry : kStandardBauds) {
    if (entry.Rate == baud) return entry.Code;
  }
  // A rate missing from the table, such as 250000, gets BOTHER, and the kernel takes the exact
  // rate from c_ispeed and c_ospeed.
  return BOTHER;
}

void MakeRaw8N1(termios2& settings, std::uint32_t baud) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CBAUD is cleared before the new code is OR-ed in, so bits of the old rate cannot mix with it.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD);
  settings.c_cflag |= CS8 | CREAD | CLOCAL | BaudCode(baud);
  settings.c_ispeed = baud;
  settings.c_ospeed = baud;
  // With the port non-blocking, an empty queue answers EAGAIN; 0 bytes then mean a hang-up.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

// Pseudo terminal slaves (/dev/pts/N) have no entry in sysfs.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

// Modem-line and exclusivity requests a pseudo terminal does not know.
bool IsMissingLineFeature(int error) {
  return error == ENOTTY || error == EINVAL;
}

class TTerminalPort final : public TSerialPort {
 public:
  ~TTerminalPort() override { Close(); }

  TPortIo Open(const std::string& path, std::uint32_t baud, std::string& note) override {
    Close();
    note.clear();
    // Clears a Wake left over from the previous session, so a Wake lasts only until the next Open.
    FWaker.Reset();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {0, errno};
    // With LOCK_NB a lock held by another process fails at once instead of blocking; FailOpen then
    // closes the descriptor.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return FailOpen(fd);
    // A device that refuses exclusive mode is still used; NoteSkipped reads errno right away,
    // before another call can change it.
    if (ioctl(fd, TIOCEXCL) != 0) NoteSkipped(note, "TIOCEXCL");
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return FailOpen(fd);
    MakeRaw8N1(settings, baud);
    if (ioctl(fd, TCSETS2, &settings) != 0) return FailOpen(fd);
    // Drops bytes that arrived before the new settings took effect.
    if (ioctl(fd, TCFLSH, TCIFLUSH) != 0) NoteSkipped(note, "TCFLSH");
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &lines) != 0) {
      if (!IsMissingLineFeature(errno)) return FailOpen(fd);
      NoteSkipped(note, "DTR/RTS");
    }
    // FFd is set only after every step succeeded, so IsOpen stays false after a failed Open.
    FFd = fd;
    return {};
  }

  bool IsOpen() const override { return FFd >= 0; }

  void Close() override {
    const int fd = FFd.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

  TPortIo Read(std::span<std::uint8_t> out, std::uint32_t timeoutMs) override {
    const int fd = FFd;
    if (fd < 0) return {0, EBADF};
    const auto deadline = TPortWaker::DeadlineIn(timeoutMs);
    std::size_t got = 0;
    bool readable = false;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        // Cleared after data, so a later 0-byte read counts as a hang-up only directly after a
        // wait reported the port readable.
        readable = false;
        continue;
      }
      // Nothing although the port said it was readable: the device went away.
      if (n == 0 && readable) return {got, EIO};
      if (n < 0 && errno == EINTR) continue;
      // ENODEV is reported as EIO, the same as a hang-up seen by the wait.
      if (n < 0 && errno != EAGAIN) return {got, errno == ENODEV ? EIO : errno};
      const int wait = PortWaitError(FWaker.Wait(fd, POLLIN, deadline));
      readable = wait == 0;
      if (readable) continue;
      // A passed deadline returns the bytes so far with error 0: asked for 10 bytes and given 4 in
      // time, the result is {4, 0}. Woken gives ECANCELED, a hang-up gives EIO.
      return {got, wait == ETIME ? 0 : wait};
    }
    return {got, 0};
  }

  TPortIo Write(std::string_view bytes, std::uint32_t timeoutMs) override {
    const int fd = FFd;
    if (fd < 0) return {0, EBADF};
    const auto deadline = TPortWaker::DeadlineIn(timeoutMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      // EPIPE is reported as EIO, like a vanished device in Read.
      if (errno != EAGAIN) return {sent, errno == EPIPE ? EIO : errno};
      const int wait = PortWaitError(FWaker.Wait(fd, POLLOUT, deadline));
      // A deadline that passes mid-write returns ETIME together with the count already sent.
      if (wait != 0) return {sent, wait};
    }
    return {sent, 0};
  }

  TPortIo SetRts(bool on) override {
    const int fd = FFd;
    if (fd < 0) return {0, EBADF};
    int line = TIOCM_RTS;
    // Pseudo terminals answer ENOTTY or EINVAL; this counts as success, since they have no RTS
    // line.
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0 && !IsMissingLineFeature(errno)) {
      return {0, errno};
    }
    return {};
  }

  void Wake() override { FWaker.Wake(); }

 private:
  static TPortIo FailOpen(int fd) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    return {0, error};
  }

  static void NoteSkipped(std::string& note, std::string_view what) {
    if (!note.empty()) note += ", ";
    // Must run right after the failed ioctl, since it reports the current errno.
    note += std::string(what) + " not supported (" + std::to_string(errno) + ")";
  }

  std::atomic<int> FFd{-1};
  TPortWaker FWaker;
};

}  // namespace

std::unique_ptr<TSerialPort> NewSerialPort() {
  return std::make_unique<TTerminalPort>();
}

// Decided without opening the device: opening a real port raises its modem lines.
bool IsTerminalDevice(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a terminal device is judged by its target.
  if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned major = ::major(status.st_rdev);
  // Pseudo terminal slaves are accepted by major number alone, since sysfs has no entry for them.
  if (major >= kFirstPtySlaveMajor && major <= kLastPtySlaveMajor) return true;
  const std::string subsystem = "/sys/dev/char/" + std::to_string(major) + ":" +
                                std::to_string(::minor(status.st_rdev)) + "/subsystem";
  std::array<char, 256> target{};
  // readlink does not add a terminator; the returned length bounds the view, and a link ending in
  // "/tty" marks the tty subsystem.
  const ssize_t length = readlink(subsystem.c_str(), target.data(), target.size() - 1);
  return length > 0 &&
         std::string_view(target.data(), static_cast<std::size_t>(length)).ends_with("/tty");
}

}  // namespace zyn
