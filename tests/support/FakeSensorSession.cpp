/*
 * Implements a test sensor session. Channel descriptions and per-channel ranges live under one
 * mutex, while reports and the alarm definition go to an embedded alarm check that runs on the
 * test's fake clock. Channels are numbered from 1, so channel k maps to array slot k-1.
 * Out-of-range numbers are ignored on writes and give a default-constructed value on reads. Ranges
 * set through the session interface and changes to the alarm definition are recorded, while
 * PresetRange leaves no record.
 */
#include "support/FakeSensorSession.h"

#include <utility>

namespace zyn::test {

namespace {

// Valid numbers run from 1 to kChannels, the size of the fixed range array; channel descriptions
// use their own bound, the size of FChannels.
bool FakeSensorChannelValid(int k) {
  return k >= 1 && k <= FakeSensorSession::kChannels;
}

}  // namespace

FakeSensorSession::FakeSensorSession(char letter, TColor color) : FLetter(letter), FColor(color) {}

void FakeSensorSession::SetChannels(std::vector<TSensorChannelInfo> channels) {
  std::lock_guard lock(FLock);
  // Extra channels are dropped so that every described channel has a range slot; for example, if
  // kChannels were 4, six entries would keep the first four.
  if (channels.size() > static_cast<std::size_t>(kChannels)) channels.resize(kChannels);
  FChannels = std::move(channels);
}

void FakeSensorSession::PresetRange(int k, const TSensorRangeInfo& info) {
  std::lock_guard lock(FLock);
  if (FakeSensorChannelValid(k)) FRanges[static_cast<std::size_t>(k - 1)] = info;
}

std::string FakeSensorSession::Report(std::span<const double> values) {
  // The ranges are copied under the lock and the check runs outside it, so a running check does
  // not block range writes or reads from another thread.
  std::array<TSensorRangeInfo, kChannels> ranges;
  {
    std::lock_guard lock(FLock);
    ranges = FRanges;
  }
  std::string text;
  FCheck.CheckAlarm(values, ranges, text);
  return text;
}

std::vector<int> FakeSensorSession::RangesSet() const {
  std::lock_guard lock(FLock);
  return FRangesSet;
}

int FakeSensorSession::SensorAlarmSets() const {
  std::lock_guard lock(FLock);
  return FSensorAlarmSets;
}

int FakeSensorSession::SensorChannelCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FChannels.size());
}

TSensorChannelInfo FakeSensorSession::SensorChannelInfo(int k) const {
  std::lock_guard lock(FLock);
  // This is bounded by the delivered channels, not by kChannels: with three channels set, k = 4
  // gives an empty description.
  if (k < 1 || k > static_cast<int>(FChannels.size())) return {};
  return FChannels[static_cast<std::size_t>(k - 1)];
}

TSensorRangeInfo FakeSensorSession::GetRangeInfo(int k) const {
  std::lock_guard lock(FLock);
  return FakeSensorChannelValid(k) ? FRanges[static_cast<std::size_t>(k - 1)] : TSensorRangeInfo{};
}

void FakeSensorSession::SetRangeInfo(int k, const TSensorRangeInfo& info) {
  std::lock_guard lock(FLock);
  if (!FakeSensorChannelValid(k)) return;
  FRanges[static_cast<std::size_t>(k - 1)] = info;
  // Only this path records k, so RangesSet lists interface writes in call order, duplicates
  // included.
  FRangesSet.push_back(k);
}

void FakeSensorSession::SetSensorAlarm(const TSensorAlarm& alarm) {
  // The alarm check is called without holding FLock, which guards only the counter here.
  FCheck.SetSensorAlarm(alarm);
  std::lock_guard lock(FLock);
  ++FSensorAlarmSets;
}

}  // namespace zyn::test
