/*
 * Tracks one configuration's read position and time-stamp synchronisation in one session buffer;
 * the reset methods clear the position and stamp counters when synchronisation changes, the
 * buffers empty or the file closes.
 */
#include "logging/MultiProtocolItem.h"

#include <cmath>

namespace zyn {

namespace {

constexpr double kBlockSize = 10.0;
constexpr double kRoundUpFraction = 0.9;

}  // namespace

double TMultiProtocolItem::GetNextDataIndex() const {
  if (FNextDataIndex == -1) return -1;
  const double blocks = FNextDataIndex / kBlockSize;
  const double whole = std::floor(blocks);
  // With FNextDataIndex 19.5, blocks is 1.95; its fraction 0.95 is above 0.9, so the result rounds
  // to 20. With 15, the fraction 0.5 gives 10.
  if (blocks - whole <= kRoundUpFraction) return whole * kBlockSize;
  return std::round(blocks) * kBlockSize;
}

void TMultiProtocolItem::SetTimeSynchroNeeded(bool Value) {
  FTimeSynchroNeeded = Value;
  FSynchroWait = Value;
  FTimeIndex = -1;
  FTimeStampCount = 0;
  FTimeStampStartValue = -1;
  FTimeStampLastValue = -1;
  FfirstLineDone = false;
  FNextDataIndex = -1;
  FDone = 0;
}

void TMultiProtocolItem::StringsCleared() {
  FNextDataIndex = -1;
  FDone = 0;
  FTimeIndex = -1;
  FTimeStampCount = 0;
  FTimeStampStartValue = -1;
  FTimeStampLastValue = -1;
}

void TMultiProtocolItem::FileClosed() {
  StringsCleared();
  FSynchroWait = FTimeSynchroNeeded;
  FfirstLineDone = false;
}

void TMultiProtocolItem::TimeStampArrived(int aTimeStamp, std::size_t stringCount) {
  // The first stamp sets the start value even without synchronisation; the index, count and wait
  // change only when synchronisation is needed.
  if (FTimeStampStartValue == -1) FTimeStampStartValue = aTimeStamp;
  if (!FTimeSynchroNeeded) return;
  FTimeIndex = static_cast<int>(stringCount);
  ++FTimeStampCount;
  FTimeStampLastValue = aTimeStamp;
  FSynchroWait = true;
}

}  // namespace zyn
