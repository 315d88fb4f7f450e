/*
 * Fakes an FTDI driver. Several drivers can share one FakeFtdiBus through a shared pointer. The
 * test sets the device list and per-call failures, and feeds byte pieces. WaitForData moves one
 * piece into Queued, which GetQueueStatus and Read then consume. Every access to the bus takes its
 * Lock. Status() takes the lock itself, so callers look up their status before locking.
 */
#include "support/FakeFtdiDriver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zyn::test {

void FakeFtdiBus::Feed(std::string bytes) {
  std::lock_guard lock(Lock);
  Pieces.push_back(std::move(bytes));
  Fed.notify_all();
}

void FakeFtdiBus::Fail(const std::string& call, std::uint32_t status) {
  std::lock_guard lock(Lock);
  Failures[call] = status;
}

bool FakeFtdiBus::AllTaken() {
  std::lock_guard lock(Lock);
  // True only when no fed piece is waiting and no queued byte is left unread.
  return Pieces.empty() && Queued.empty();
}

TFtdiDeviceInfo Fake232H(const std::string& serial) {
  TFtdiDeviceInfo info;
  info.Type = kFtDevice232H;
  info.Flags = kFtFlagHighSpeed;
  info.ID = 0x04036014;
  info.SerialNumber = serial;
  info.Description = "QDM2 board";
  return info;
}

std::uint32_t FakeFtdiDriver::Status(const std::string& call) {
  std::lock_guard lock(FBus->Lock);
  const auto found = FBus->Failures.find(call);
  // A call not listed in Failures succeeds. Keys must match the call name exactly.
  return found == FBus->Failures.end() ? kFtOk : found->second;
}

std::uint32_t FakeFtdiDriver::CreateDeviceInfoList(std::uint32_t& count) {
  std::lock_guard lock(FBus->Lock);
  // The count is set even when ListStatus reports a failure.
  count = static_cast<std::uint32_t>(FBus->Devices.size());
  return FBus->ListStatus;
}

std::uint32_t FakeFtdiDriver::GetDeviceInfoDetail(std::uint32_t index, TFtdiDeviceInfo& info) {
  std::lock_guard lock(FBus->Lock);
  // An index past the list leaves info untouched.
  if (index >= FBus->Devices.size()) return kFtDeviceNotFound;
  info = FBus->Devices[index];
  return kFtOk;
}

std::uint32_t FakeFtdiDriver::Open(std::uint32_t) {
  const std::uint32_t status = Status("Open");
  // A scripted failure leaves the open flags and the Opens counter unchanged.
  if (status != kFtOk) return status;
  std::lock_guard lock(FBus->Lock);
  FOpen = true;
  FBus->Opened = true;
  ++FBus->Opens;
  return kFtOk;
}

std::uint32_t FakeFtdiDriver::Close() {
  std::lock_guard lock(FBus->Lock);
  // Only a driver that opened the bus clears Opened. Closing a driver that never opened it does
  // not change the bus's state.
  if (FOpen) FBus->Opened = false;
  FOpen = false;
  return kFtOk;
}

std::uint32_t FakeFtdiDriver::GetLatencyTimer(std::uint8_t& ms) {
  const std::uint32_t status = Status("GetLatencyTimer");
  std::lock_guard lock(FBus->Lock);
  // The current latency is handed out even when a failure status is returned.
  ms = FBus->Latency;
  return status;
}

std::uint32_t FakeFtdiDriver::SetLatencyTimer(std::uint8_t ms) {
  const std::uint32_t status = Status("SetLatencyTimer");
  std::lock_guard lock(FBus->Lock);
  // The latency is stored only on success.
  if (status == kFtOk) FBus->Latency = ms;
  return status;
}

std::uint32_t FakeFtdiDriver::SetDataCharacteristics(std::uint8_t, std::uint8_t, std::uint8_t) {
  return Status("SetDataCharacteristics");
}

std::uint32_t FakeFtdiDriver::SetBaudRate(std::uint32_t) {
  return Status("SetBaudRate");
}

std::uint32_t FakeFtdiDriver::SetEventNotification(std::uint32_t) {
  return Status("SetEventNotification");
}

std::uint32_t FakeFtdiDriver::GetQueueStatus(std::uint32_t& bytes) {
  const std::uint32_t status = Status("GetQueueStatus");
  std::lock_guard lock(FBus->Lock);
  bytes = static_cast<std::uint32_t>(FBus->Queued.size());
  return status;
}

std::uint32_t FakeFtdiDriver::Read(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) {
  const std::uint32_t status = Status("Read");
  if (status != kFtOk) return status;
  std::lock_guard lock(FBus->Lock);
  // For example, with 10 bytes queued and size 4, got is 4 and 6 bytes stay queued for the next
  // read.
  got = static_cast<std::uint32_t>(std::min<std::size_t>(size, FBus->Queued.size()));
  std::memcpy(buffer, FBus->Queued.data(), got);
  FBus->Queued.erase(0, got);
  return kFtOk;
}

bool FakeFtdiDriver::WaitForData(std::int64_t ms) {
  std::unique_lock lock(FBus->Lock);
  // A new piece is taken only once Queued is empty, so one wait hands out at most one piece.
  if (FBus->Queued.empty()) {
    FBus->Fed.wait_for(lock, std::chrono::milliseconds(ms),
                       [this] { return !FBus->Pieces.empty(); });
    // Timing out with nothing fed returns false.
    if (FBus->Pieces.empty()) return false;
    FBus->Queued = std::move(FBus->Pieces.front());
    FBus->Pieces.pop_front();
  }
  // A fed empty string is consumed but still makes this return false.
  return !FBus->Queued.empty();
}

}  // namespace zyn::test
