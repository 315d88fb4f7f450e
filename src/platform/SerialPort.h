#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/OsError.h"

// A serial port: the terminal device behind a counter's RS-232 line or its USB CDC link.

namespace zyn {

class TSerialPort {
 public:
  virtual ~TSerialPort() = default;

  // Opens `path` for this process alone, raw 8N1 at `baud` without flow control, with the
  // input queue flushed and DTR and RTS cleared. A line setting the device does not have (a
  // pseudo terminal has no modem lines) is not a failure: `note` says what was skipped.
  virtual TPortIo Open(const std::string& path, std::uint32_t baud, std::string& note) = 0;
  virtual bool IsOpen() const = 0;
  // A read or write of another thread must have ended first (Wake, then join).
  virtual void Close() = 0;
  // Fills `out` until it is full or `timeoutMs` have passed; with 0 it takes at once what is
  // there. A short read without error only follows a passed deadline. A vanished device fails
  // with EIO, Wake with ECANCELED, a closed port with EBADF.
  virtual TPortIo Read(std::span<std::uint8_t> out, std::uint32_t timeoutMs) = 0;
  // Writes all of `bytes` within `timeoutMs`; a write cut by the deadline fails with ETIME and
  // `Bytes` tells how many went.
  virtual TPortIo Write(std::string_view bytes, std::uint32_t timeoutMs) = 0;
  // Sets or clears the RTS line (pseudo terminals: nothing, no failure).
  virtual TPortIo SetRts(bool on) = 0;
  // Ends the waiting read or write of another thread, and every later one until the next Open.
  virtual void Wake() = 0;
};

using TSerialPortFactory = std::function<std::unique_ptr<TSerialPort>()>;

// The terminal device implementation.
std::unique_ptr<TSerialPort> NewSerialPort();

// True when `path` (or the file a symbolic link names) is a terminal device.
bool IsTerminalDevice(const std::string& path);

}  // namespace zyn
