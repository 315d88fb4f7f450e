#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/OsError.h"

// A HID device through the kernel's raw HID interface (hidraw).

namespace zyn {

// The longest report of each direction as the device exchanges it, counting the leading
// report-id byte that every report carries here (0 for a device without numbered reports).
struct THidReportSizes {
  std::size_t InputBytes = 0;
  std::size_t OutputBytes = 0;
  // The descriptor names report ids.
  bool Numbered = false;

  bool operator==(const THidReportSizes&) const = default;
};

// The report sizes a report descriptor declares; nothing for a descriptor that breaks off inside
// an item, pops more than it pushed or declares a report beyond kMaxHidReportBytes.
std::optional<THidReportSizes> ParseHidReportSizes(std::span<const std::uint8_t> descriptor);

inline constexpr std::size_t kMaxHidReportBytes = 4096;

class THidPort {
 public:
  virtual ~THidPort() = default;

  // Opens the hidraw node for this process alone and reads its report sizes.
  virtual TPortIo Open(const std::string& path) = 0;
  virtual bool IsOpen() const = 0;
  // A read or write of another thread must have ended first (Wake, then join).
  virtual void Close() = 0;
  virtual THidReportSizes ReportSizes() const = 0;
  // One input report, report-id byte first, into `out` (InputBytes long); waits up to
  // `timeoutMs`: `Bytes` 0 without error when none came. A vanished device fails with EIO,
  // Wake with ECANCELED.
  virtual TPortIo ReadReport(std::span<std::uint8_t> out, std::uint32_t timeoutMs) = 0;
  // One output report, report-id byte first.
  virtual TPortIo WriteReport(std::string_view report, std::uint32_t timeoutMs) = 0;
  // Ends the waiting read of another thread, and every later one until the next Open.
  virtual void Wake() = 0;
};

using THidPortFactory = std::function<std::unique_ptr<THidPort>()>;

// The hidraw implementation.
std::unique_ptr<THidPort> NewHidPort();

}  // namespace zyn
