#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/QV_Event.h"

namespace zyn {

// The receive buffer of a sensor device: whole reports (the values of channels 1..n), at most
// kCapacity of them. The worker pushes, the report thread takes; a full queue drops the newest
// report and counts it, so what was already measured is kept in order.
class TSensorReportQueue {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kMaxValues = 24;

  // `receiveEvent` is set after every stored report; it may be null.
  explicit TSensorReportQueue(std::shared_ptr<TQV_Event> receiveEvent = nullptr);

  // Values beyond kMaxValues are cut off. False when the queue was full and the report is lost.
  bool Push(std::span<const double> values);
  // Moves the oldest report into `values` (its storage is reused); false when empty.
  bool Pop(std::vector<double>& values);
  std::size_t Size() const;
  // Reports dropped since the queue was created or cleared.
  std::uint64_t LostCount() const;
  void Clear();

 private:
  struct TRecord {
    std::size_t Count = 0;
    std::array<double, kMaxValues> Values{};
  };

  const std::shared_ptr<TQV_Event> FReceiveEvent;
  mutable std::mutex FLock;
  std::vector<TRecord> FRecords;
  std::size_t FHead = 0;
  std::size_t FSize = 0;
  std::uint64_t FLost = 0;
};

}  // namespace zyn
