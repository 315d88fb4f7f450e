/*
 * Holds reports in a fixed ring of kCapacity records that are allocated up front, with one mutex
 * guarding all state. Push writes at the tail and then sets the receive event. Pop copies out the
 * record at the head. Clear empties the ring and zeroes the lost count.
 */
#include "sensors/SensorReportQueue.h"

#include <algorithm>
#include <utility>

namespace zyn {

TSensorReportQueue::TSensorReportQueue(std::shared_ptr<TQV_Event> receiveEvent)
    : FReceiveEvent(std::move(receiveEvent)), FRecords(kCapacity) {}

bool TSensorReportQueue::Push(std::span<const double> values) {
  {
    std::lock_guard lock(FLock);
    if (FSize == kCapacity) {
      ++FLost;
      return false;
    }
    // The tail slot wraps around the ring: with head 1020 and 10 reports stored, the new report
    // goes to slot 6.
    TRecord& record = FRecords[(FHead + FSize) % kCapacity];
    record.Count = std::min(values.size(), kMaxValues);
    std::copy_n(values.begin(), record.Count, record.Values.begin());
    ++FSize;
  }
  // The event is set after the lock is released, so a reader it wakes does not have to wait on
  // FLock at once.
  if (FReceiveEvent) FReceiveEvent->Set();
  return true;
}

bool TSensorReportQueue::Pop(std::vector<double>& values) {
  std::lock_guard lock(FLock);
  if (FSize == 0) return false;
  const TRecord& record = FRecords[FHead];
  values.assign(record.Values.begin(), record.Values.begin() + record.Count);
  FHead = (FHead + 1) % kCapacity;
  --FSize;
  return true;
}

std::size_t TSensorReportQueue::Size() const {
  std::lock_guard lock(FLock);
  return FSize;
}

std::uint64_t TSensorReportQueue::LostCount() const {
  std::lock_guard lock(FLock);
  return FLost;
}

void TSensorReportQueue::Clear() {
  std::lock_guard lock(FLock);
  FHead = 0;
  FSize = 0;
  FLost = 0;
}

}  // namespace zyn
