#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What an operating-system error means to a transport. The device layer's rules and texts name
// errors by the numbers of the counters' original platform (a lost device is 1167, a passed
// deadline 1460, ...); they branch on the meaning, and the number is kept for texts and logs
// that users compare with older installations.

namespace zyn {

enum class TOsErrorMeaning : std::uint8_t {
  None,
  // The device went away (unplugged, hang-up, I/O error).
  DeviceGone,
  // A deadline passed.
  TimedOut,
  // Another process holds the device.
  InUse,
  AccessDenied,
  // No such device or file.
  NotFound,
  // Our own stop ended the operation.
  Stopped,
  // The port is not open.
  InvalidHandle,
  ConnectionReset,
  ConnectionRefused,
  ConnectTimedOut,
  NetworkUnreachable,
  Other,
};

// The meaning of an errno value.
TOsErrorMeaning MeaningOfErrno(int error);

// The original platform's number of a meaning (1167, 1460, 5, 2, 995, 6, 10054, 10061, 10060,
// 10065); `error` itself for Other, 0 for None.
int LegacyErrorNumber(TOsErrorMeaning meaning, int error = 0);

// "(" + errno + ") " + the C library's text.
std::string OsErrorText(int error);

// What one operation on a port did: the bytes it moved and, when it failed, the errno.
struct TPortIo {
  std::size_t Bytes = 0;
  int Error = 0;

  bool Failed() const { return Error != 0; }
  TOsErrorMeaning Meaning() const { return MeaningOfErrno(Error); }
};

}  // namespace zyn
