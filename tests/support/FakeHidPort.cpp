/*
 * Fakes a HID port. Each FakeHidPort made by Factory shares one FakeHidLine, whose FLock guards
 * the reports, writes and open state. The test pushes input reports or a read error. ReadReport
 * waits on FChanged for them, a Wake, or a timeout capped at kMaxWaitMs.
 */
#include "support/FakeHidPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace zyn::test {

namespace {
// A read waits at most this long, even when the caller asks for a longer timeout.
constexpr std::uint32_t kMaxWaitMs = 50;
}  // namespace

void FakeHidLine::PushReport(std::string report) {
  {
    std::lock_guard lock(FLock);
    FReports.push_back(std::move(report));
  }
  FChanged.notify_all();
}

void FakeHidLine::FailNextRead(int error) {
  {
    std::lock_guard lock(FLock);
    FReadError = error;
  }
  FChanged.notify_all();
}

std::vector<std::string> FakeHidLine::Writes() const {
  std::lock_guard lock(FLock);
  return FWrites;
}

bool FakeHidLine::IsOpen() const {
  std::lock_guard lock(FLock);
  return FOpen;
}

int FakeHidLine::OpenCount() const {
  std::lock_guard lock(FLock);
  return FOpenCount;
}

THidPortFactory FakeHidPort::Factory(std::shared_ptr<FakeHidLine> line) {
  // Each call makes a new port on the same line, so reopening shows up in OpenCount.
  return [line] { return std::make_unique<FakeHidPort>(line); };
}

TPortIo FakeHidPort::Open(const std::string&) {
  std::lock_guard lock(FLine->FLock);
  FLine->FOpen = true;
  // Open clears the wake flag, so a Wake from before the reopen does not cancel reads on the new
  // session.
  FLine->FWoken = false;
  ++FLine->FOpenCount;
  return {};
}

bool FakeHidPort::IsOpen() const {
  std::lock_guard lock(FLine->FLock);
  return FLine->FOpen;
}

void FakeHidPort::Close() {
  std::lock_guard lock(FLine->FLock);
  FLine->FOpen = false;
}

TPortIo FakeHidPort::ReadReport(std::span<std::uint8_t> out, std::uint32_t timeoutMs) {
  std::unique_lock lock(FLine->FLock);
  // Reading a closed line fails at once with EBADF.
  if (!FLine->FOpen) return {0, EBADF};
  FLine->FChanged.wait_for(lock, std::chrono::milliseconds(std::min(timeoutMs, kMaxWaitMs)), [&] {
    return !FLine->FReports.empty() || FLine->FWoken || FLine->FReadError != 0;
  });
  // While woken, every read returns ECANCELED, even with reports queued, until the next Open.
  if (FLine->FWoken) return {0, ECANCELED};
  if (FLine->FReports.empty()) {
    // The error is returned once and then cleared. With no error, a timeout returns {0, 0}.
    return {0, std::exchange(FLine->FReadError, 0)};
  }
  const std::string report = std::move(FLine->FReports.front());
  FLine->FReports.pop_front();
  // A report longer than out is cut short. For example, a 65-byte report into a 64-byte span
  // copies 64 bytes.
  const std::size_t count = std::min(out.size(), report.size());
  std::memcpy(out.data(), report.data(), count);
  return {count, 0};
}

TPortIo FakeHidPort::WriteReport(std::string_view report, std::uint32_t) {
  std::lock_guard lock(FLine->FLock);
  if (!FLine->FOpen) return {0, EBADF};
  // The whole report is recorded and counted as written. The timeout is ignored.
  FLine->FWrites.emplace_back(report);
  return {report.size(), 0};
}

// Sets the line-wide wake flag, which cancels reads on every port sharing the line.
void FakeHidPort::Wake() {
  {
    std::lock_guard lock(FLine->FLock);
    FLine->FWoken = true;
  }
  FLine->FChanged.notify_all();
}

}  // namespace zyn::test
