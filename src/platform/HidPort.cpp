/*
 * Reads HID reports through a Linux hidraw node. ParseHidReportSizes walks the report descriptor
 * item by item. It tracks the global Report Size, Report Count and Report ID, which Push and Pop
 * save and restore, and sums the bits of each Input and Output item per report id; the largest sum
 * in bytes, plus an id byte, is each direction's report length. THidrawPort opens the node under
 * an exclusive lock, parses its descriptor and keeps those sizes for ReadReport, which puts a zero
 * id byte in front of unnumbered reports. Reads and writes are non-blocking and wait through the
 * TPortWaker, so Wake from another thread can end them.
 */
#include "platform/HidPort.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/PortWaker.h"

namespace zyn {

namespace {

// Item prefixes with their size bits cleared.
constexpr std::uint8_t kItemInput = 0x80;
constexpr std::uint8_t kItemOutput = 0x90;
constexpr std::uint8_t kItemReportSize = 0x74;
constexpr std::uint8_t kItemReportId = 0x84;
constexpr std::uint8_t kItemReportCount = 0x94;
constexpr std::uint8_t kItemPush = 0xA4;
constexpr std::uint8_t kItemPop = 0xB4;
constexpr std::uint8_t kLongItem = 0xFE;
constexpr std::size_t kMaxPushDepth = 16;
// The report limit in bits: 4096 bytes give 32768.
constexpr std::uint64_t kMaxReportBits = kMaxHidReportBytes * 8;

// The global item values a main item uses; Push and Pop copy them as a whole.
struct TGlobalItems {
  std::uint64_t ReportSize = 0;
  std::uint64_t ReportCount = 0;
  std::uint8_t ReportId = 0;
};

// Summed field bits per report id, indexed by the id byte; a descriptor without Report ID items
// puts every field under id 0.
struct TReportBits {
  std::array<std::uint64_t, 256> Input{};
  std::array<std::uint64_t, 256> Output{};
};

// Bytes of the largest report plus one for the id byte, numbered or not: 12 bits round up to 2
// bytes, giving 3, while no fields at all give 0.
std::size_t LongestReport(const std::array<std::uint64_t, 256>& bits) {
  const std::uint64_t longest = *std::max_element(bits.begin(), bits.end());
  return longest == 0 ? 0 : static_cast<std::size_t>((longest + 7) / 8 + 1);
}

// Adds one main item's fields; false when the report grows beyond the limit.
bool AddFields(std::array<std::uint64_t, 256>& bits, const TGlobalItems& global) {
  // Each factor is capped first so that the product, at most 2^30, cannot overflow before the
  // running total is compared with the limit.
  if (global.ReportSize > kMaxReportBits || global.ReportCount > kMaxReportBits) return false;
  std::uint64_t& total = bits[global.ReportId];
  total += global.ReportSize * global.ReportCount;
  return total <= kMaxReportBits;
}

}  // namespace

std::optional<THidReportSizes> ParseHidReportSizes(std::span<const std::uint8_t> descriptor) {
  TReportBits bits;
  TGlobalItems global;
  std::vector<TGlobalItems> stack;
  bool numbered = false;
  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at];
    // A long item holds its data length in the next byte and a tag byte after that, so three
    // header bytes plus that length are skipped unparsed.
    if (prefix == kLongItem) {
      if (at + 2 >= descriptor.size()) return std::nullopt;
      at += 3 + descriptor[at + 1];
      if (at > descriptor.size()) return std::nullopt;
      continue;
    }
    // The low two bits code the data length as 0, 1, 2 or 4 bytes, the code 3 standing for 4.
    const std::size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
    if (at + 1 + size > descriptor.size()) return std::nullopt;
    std::uint64_t value = 0;
    // Item data is little-endian, so bytes are folded in from the last one: 0x34 then 0x12 give
    // 0x1234.
    for (std::size_t i = size; i > 0; --i) value = (value << 8) | descriptor[at + i];
    at += 1 + size;
    // Masking the size bits leaves tag and type, so a one-byte Report Size prefix 0x75 matches
    // kItemReportSize; local and other items fall to default.
    switch (prefix & 0xFC) {
      case kItemReportSize:
        global.ReportSize = value;
        break;
      case kItemReportCount:
        global.ReportCount = value;
        break;
      case kItemReportId:
        global.ReportId = static_cast<std::uint8_t>(value);
        numbered = true;
        break;
      case kItemPush:
        // The depth cap keeps a descriptor of repeated Push items from growing the stack without
        // bound.
        if (stack.size() == kMaxPushDepth) return std::nullopt;
        stack.push_back(global);
        break;
      case kItemPop:
        if (stack.empty()) return std::nullopt;
        global = stack.back();
        stack.pop_back();
        break;
      case kItemInput:
        if (!AddFields(bits.Input, global)) return std::nullopt;
        break;
      case kItemOutput:
        if (!AddFields(bits.Output, global)) return std::nullopt;
        break;
      default:
        break;
    }
  }
  return THidReportSizes{LongestReport(bits.Input), LongestReport(bits.Output), numbered};
}

namespace {

// A HID device that went away answers ENODEV; to the device layer that is an unplugged device.
int DeviceError(int error) {
  return error == ENODEV || error == EPIPE ? EIO : error;
}

class THidrawPort final : public THidPort {
 public:
  ~THidrawPort() override { Close(); }

  TPortIo Open(const std::string& path) override {
    // Reset clears a Wake from the previous session, which would otherwise end every read of this
    // one.
    Close();
    FWaker.Reset();
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {0, errno};
    hidraw_devinfo info{};
    int size = 0;
    // The non-blocking exclusive flock makes a second opener fail at once instead of sharing the
    // reports; each failure here closes the node through FailOpen.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, HIDIOCGRAWINFO, &info) != 0 ||
        ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0) {
      return FailOpen(fd, errno);
    }
    hidraw_report_descriptor descriptor{};
    // The ioctl buffer holds at most HID_MAX_DESCRIPTOR_SIZE bytes, so a larger or negative size
    // is clamped into that range.
    descriptor.size = static_cast<__u32>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) != 0) return FailOpen(fd, errno);
    const std::optional<THidReportSizes> sizes =
        ParseHidReportSizes(std::span(descriptor.value, descriptor.size));
    if (!sizes) return FailOpen(fd, EINVAL);
    FSizes = *sizes;
    // The descriptor is stored only after the sizes, so IsOpen turns true once ReportSizes is
    // valid.
    FFd = fd;
    return {};
  }

  bool IsOpen() const override { return FFd >= 0; }

  void Close() override {
    // exchange hands the descriptor to one caller only, so a second Close does nothing.
    const int fd = FFd.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

  THidReportSizes ReportSizes() const override { return FSizes; }

  TPortIo ReadReport(std::span<std::uint8_t> out, std::uint32_t timeoutMs) override {
    const int fd = FFd;
    if (fd < 0) return {0, EBADF};
    if (out.empty()) return {0, EINVAL};
    // Unnumbered reports arrive without their id byte: it is put in front here.
    const std::span<std::uint8_t> target = FSizes.Numbered ? out : out.subspan(1);
    const auto deadline = TPortWaker::DeadlineIn(timeoutMs);
    while (true) {
      const ssize_t n = ::read(fd, target.data(), target.size());
      if (n > 0) {
        // For an unnumbered 8-byte report the read fills out[1] to out[8], out[0] becomes 0 and 9
        // bytes are reported.
        if (!FSizes.Numbered) out[0] = 0;
        return {static_cast<std::size_t>(n) + (FSizes.Numbered ? 0 : 1), 0};
      }
      // A read of zero bytes is taken as a device that went away.
      if (n == 0) return {0, EIO};
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {0, DeviceError(errno)};
      const int wait = PortWaitError(FWaker.Wait(fd, POLLIN, deadline));
      // ETIME means the deadline passed and counts as no report, not as an error; any other wait
      // result, such as a Wake, is returned as the error.
      if (wait != 0) return {0, wait == ETIME ? 0 : wait};
    }
  }

  TPortIo WriteReport(std::string_view report, std::uint32_t timeoutMs) override {
    const int fd = FFd;
    if (fd < 0) return {0, EBADF};
    const auto deadline = TPortWaker::DeadlineIn(timeoutMs);
    while (true) {
      const ssize_t n = ::write(fd, report.data(), report.size());
      if (n >= 0) {
        const auto sent = static_cast<std::size_t>(n);
        // A short write returns the bytes sent together with EIO, since a report must go out
        // whole.
        return {sent, sent == report.size() ? 0 : EIO};
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {0, DeviceError(errno)};
      const int wait = PortWaitError(FWaker.Wait(fd, POLLOUT, deadline));
      // Unlike ReadReport, a time-out here is passed on as an error.
      if (wait != 0) return {0, wait};
    }
  }

  void Wake() override { FWaker.Wake(); }

 private:
  // Closes the node of a half-finished Open and passes the error on.
  static TPortIo FailOpen(int fd, int error) {
    ::close(fd);
    return {0, error};
  }

  // Kept atomic so the I/O methods and IsOpen can load it on other threads while Close swaps it;
  // -1 means closed.
  std::atomic<int> FFd{-1};
  THidReportSizes FSizes;
  TPortWaker FWaker;
};

}  // namespace

// Each call gives a separate port, closed until Open.
std::unique_ptr<THidPort> NewHidPort() {
  return std::make_unique<THidrawPort>();
}

}  // namespace zyn
