/*
 * Fakes a CAN bus. The test queues incoming frames into FIncoming and the program pops them with
 * Read. Write and FilterMessages record what the program sent. All shared state is guarded by
 * FLock. FChanged wakes WaitForFrames when frames arrive, a read failure is set, or Wake is
 * called.
 */
#include "support/FakeCanBackend.h"

#include <algorithm>
#include <chrono>

#include "platform/SocketCanBackend.h"

namespace zyn::test {

void FakeCanBackend::Deliver(std::uint32_t id, std::string_view payload) {
  std::lock_guard lock(FLock);
  std::size_t at = 0;
  do {
    TCanMessage message;
    message.Id = id;
    // Clamping the start keeps substr in range. Because this is a do-while loop, an empty payload
    // still produces one frame of length 0.
    const std::string_view piece = payload.substr(std::min(at, payload.size()), 8);
    message.Length = static_cast<std::uint8_t>(piece.size());
    // For example, a 20-byte payload gives frames of 8, 8 and 4 bytes, in that order.
    std::copy(piece.begin(), piece.end(), message.Data.begin());
    FIncoming.push_back(message);
    at += 8;
  } while (at < payload.size());
  // One notification after the last piece is queued, so a waiter finds the whole payload.
  FChanged.notify_all();
}

void FakeCanBackend::DeliverFrame(const TCanMessage& message) {
  std::lock_guard lock(FLock);
  FIncoming.push_back(message);
  FChanged.notify_all();
}

void FakeCanBackend::FailReadWith(std::uint32_t status) {
  std::lock_guard lock(FLock);
  FReadFailure = status;
  FChanged.notify_all();
}

std::vector<TCanMessage> FakeCanBackend::Written() const {
  std::lock_guard lock(FLock);
  return FWritten;
}

std::string FakeCanBackend::WrittenBytes(std::uint32_t id) const {
  std::string bytes;
  // Works on the copy from Written(), so the lock is not held while joining.
  for (const TCanMessage& message : Written()) {
    if (message.Id != id) continue;
    bytes.append(reinterpret_cast<const char*>(message.Data.data()), message.Length);
  }
  return bytes;
}

std::size_t FakeCanBackend::Pending() const {
  std::lock_guard lock(FLock);
  return FIncoming.size();
}

void FakeCanBackend::ClearWritten() {
  std::lock_guard lock(FLock);
  FWritten.clear();
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FakeCanBackend::Filters() const {
  std::lock_guard lock(FLock);
  return FFilters;
}

std::uint32_t FakeCanBackend::Initialize(std::uint16_t, std::uint16_t) {
  std::lock_guard lock(FLock);
  // A scripted failure leaves Initialized as it was.
  if (InitializeStatus == kCanOk) Initialized = true;
  return InitializeStatus;
}

std::uint32_t FakeCanBackend::Uninitialize(std::uint16_t) {
  std::lock_guard lock(FLock);
  Initialized = false;
  return kCanOk;
}

std::uint32_t FakeCanBackend::Reset(std::uint16_t) {
  return kCanOk;
}

std::uint32_t FakeCanBackend::GetStatus(std::uint16_t) {
  std::lock_guard lock(FLock);
  // Until a successful Initialize, the status is the scripted StatusBeforeInit.
  return Initialized ? kCanOk : StatusBeforeInit;
}

std::uint32_t FakeCanBackend::Read(std::uint16_t, TCanMessage& message) {
  std::lock_guard lock(FLock);
  // Queued frames are read before the failure shows. FReadFailure is not cleared here, so each
  // later read on an empty queue returns it again.
  if (FIncoming.empty()) return FReadFailure != kCanOk ? FReadFailure : kCanQueueEmpty;
  message = FIncoming.front();
  FIncoming.pop_front();
  return kCanOk;
}

std::uint32_t FakeCanBackend::Write(std::uint16_t, const TCanMessage& message) {
  std::lock_guard lock(FLock);
  FWritten.push_back(message);
  return kCanOk;
}

std::uint32_t FakeCanBackend::FilterMessages(std::uint16_t, std::uint32_t from, std::uint32_t to,
                                             std::uint8_t) {
  std::lock_guard lock(FLock);
  FFilters.emplace_back(from, to);
  return kCanOk;
}

std::uint32_t FakeCanBackend::GetValue(std::uint16_t, std::uint8_t parameter,
                                       std::uint32_t& value) {
  // Every other parameter reads as 1. The channel is ignored.
  value = parameter == kCanChannelCondition ? Condition : 1;
  return kCanOk;
}

std::uint32_t FakeCanBackend::SetValue(std::uint16_t, std::uint8_t parameter, std::uint32_t) {
  // Only the bus-off auto-reset parameter can fail, with AutoResetStatus. The value is ignored.
  return parameter == kCanBusOffAutoReset ? AutoResetStatus : kCanOk;
}

std::string FakeCanBackend::GetErrorText(std::uint32_t code) {
  return CanStatusText(code);
}

bool FakeCanBackend::WaitForFrames(std::int64_t ms) {
  std::unique_lock lock(FLock);
  // Returns true if frames, a wake or a read failure are present before the timeout. A pending
  // failure makes every wait return true at once.
  const bool ready = FChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] {
    return !FIncoming.empty() || FWoken || FReadFailure != kCanOk;
  });
  // Clearing the flag means one Wake ends only the waits already pending, not later ones.
  FWoken = false;
  return ready;
}

void FakeCanBackend::Wake() {
  std::lock_guard lock(FLock);
  FWoken = true;
  FChanged.notify_all();
}

}  // namespace zyn::test
