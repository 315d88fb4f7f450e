/*
 * Implements a fake serial line shared between a test and the ports built from it. The line holds
 * pushed input, recorded writes, armed errors and open state under one mutex, and each port keeps
 * its own open and woken flags under that same mutex. A test pushes bytes or arms failures on the
 * line, and the device's port reads, writes and sets RTS against it. A condition variable wakes
 * blocked reads when input arrives, a read error is armed or Wake is called. The line's maximum
 * wait caps every read.
 */
#include "support/FakeSerialPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace zyn::test {

void FakeSerialLine::Push(std::string_view bytes) {
  {
    std::lock_guard lock(FLock);
    FInput.append(bytes);
  }
  // The notify comes after the lock is released, so a waiting Read can take the lock and re-check
  // its condition at once.
  FChanged.notify_all();
}

std::vector<std::string> FakeSerialLine::Writes() const {
  std::lock_guard lock(FLock);
  return FWrites;
}

std::string FakeSerialLine::Written() const {
  std::lock_guard lock(FLock);
  std::string all;
  // Writes are joined in order; for example, writes "AB" and "C" give "ABC".
  for (const std::string& write : FWrites) all += write;
  return all;
}

void FakeSerialLine::ClearWrites() {
  std::lock_guard lock(FLock);
  FWrites.clear();
}

void FakeSerialLine::FailOpens(int error) {
  std::lock_guard lock(FLock);
  FOpenError = error;
}

void FakeSerialLine::FailNextRead(int error) {
  {
    std::lock_guard lock(FLock);
    FReadError = error;
  }
  FChanged.notify_all();
}

void FakeSerialLine::FailWrites(int error, std::size_t accepted) {
  std::lock_guard lock(FLock);
  FWriteError = error;
  FWriteAccepted = accepted;
}

void FakeSerialLine::SetMaxWaitMs(std::uint32_t ms) {
  std::lock_guard lock(FLock);
  FMaxWaitMs = ms;
}

bool FakeSerialLine::IsOpen() const {
  std::lock_guard lock(FLock);
  return FOpenPorts > 0;
}

int FakeSerialLine::OpenCount() const {
  std::lock_guard lock(FLock);
  return FOpenCount;
}

std::string FakeSerialLine::OpenedPath() const {
  std::lock_guard lock(FLock);
  return FPath;
}

std::uint32_t FakeSerialLine::OpenedBaud() const {
  std::lock_guard lock(FLock);
  return FBaud;
}

bool FakeSerialLine::Rts() const {
  std::lock_guard lock(FLock);
  return FRts;
}

TSerialPortFactory FakeSerialPort::Factory(std::shared_ptr<FakeSerialLine> line) {
  // The lambda captures the shared line, so every port this factory makes works against the same
  // line.
  return [line] { return std::make_unique<FakeSerialPort>(line); };
}

TPortIo FakeSerialPort::Open(const std::string& path, std::uint32_t baud, std::string& note) {
  note.clear();
  std::lock_guard lock(FLine->FLock);
  // An armed open error returns before anything changes, leaving the port closed and every counter
  // untouched.
  if (FLine->FOpenError != 0) return {0, FLine->FOpenError};
  // FOpenPorts counts distinct open ports, so reopening an already open port does not count twice,
  // while FOpenCount counts every successful call.
  if (!FOpen) ++FLine->FOpenPorts;
  FOpen = true;
  // A fresh open clears an earlier Wake so that the port can block again, and it drops RTS to its
  // after-open level.
  FWoken = false;
  FLine->FRts = false;
  ++FLine->FOpenCount;
  FLine->FPath = path;
  FLine->FBaud = baud;
  return {};
}

bool FakeSerialPort::IsOpen() const {
  std::lock_guard lock(FLine->FLock);
  return FOpen;
}

void FakeSerialPort::Close() {
  std::lock_guard lock(FLine->FLock);
  if (FOpen) --FLine->FOpenPorts;
  FOpen = false;
}

TPortIo FakeSerialPort::Read(std::span<std::uint8_t> out, std::uint32_t timeoutMs) {
  std::unique_lock lock(FLine->FLock);
  if (!FOpen) return {0, EBADF};
  // The wait is the smaller of the caller's time-out and the line's cap; for example, 1000 ms
  // requested with the default cap of 50 ms waits at most 50 ms.
  const auto wait = std::chrono::milliseconds(std::min(timeoutMs, FLine->FMaxWaitMs));
  FLine->FChanged.wait_for(lock, wait, [&] {
    // The wait ends early once the whole buffer can be filled, the port was woken or a read error
    // is armed; otherwise it returns after the wait with whatever bytes arrived.
    return FLine->FInput.size() >= out.size() || FWoken || FLine->FReadError != 0;
  });
  const std::size_t count = std::min(out.size(), FLine->FInput.size());
  std::memcpy(out.data(), FLine->FInput.data(), count);
  FLine->FInput.erase(0, count);
  // A short read reports why it was short, and cancellation comes before an armed error. The error
  // is consumed only by a short read, so a read that fills its buffer leaves the error armed. For
  // example, with 3 bytes pushed, 8 requested and EIO armed, the read returns {3, EIO} and clears
  // the error.
  if (count < out.size() && FWoken) return {count, ECANCELED};
  if (count < out.size() && FLine->FReadError != 0) {
    return {count, std::exchange(FLine->FReadError, 0)};
  }
  return {count, 0};
}

TPortIo FakeSerialPort::Write(std::string_view bytes, std::uint32_t) {
  std::lock_guard lock(FLine->FLock);
  if (!FOpen) return {0, EBADF};
  // A woken port refuses writes until it is opened again.
  if (FWoken) return {0, ECANCELED};
  if (FLine->FWriteError != 0) {
    // A failing write records only the accepted prefix; for example, accepted 2 on "ABCD" records
    // "AB" and returns {2, error}, and accepted 0 records nothing.
    const std::size_t accepted = std::min(FLine->FWriteAccepted, bytes.size());
    if (accepted > 0) FLine->FWrites.emplace_back(bytes.substr(0, accepted));
    return {accepted, FLine->FWriteError};
  }
  FLine->FWrites.emplace_back(bytes);
  return {bytes.size(), 0};
}

TPortIo FakeSerialPort::SetRts(bool on) {
  std::lock_guard lock(FLine->FLock);
  if (!FOpen) return {0, EBADF};
  FLine->FRts = on;
  return {};
}

void FakeSerialPort::Wake() {
  {
    std::lock_guard lock(FLine->FLock);
    // Only this port's flag is set, but notify_all wakes every Read blocked on the line; the
    // others re-check their own conditions and keep waiting.
    FWoken = true;
  }
  FLine->FChanged.notify_all();
}

}  // namespace zyn::test
