/*
 * Answers clock alarm checks with values the test set, and records each set of frequencies it
 * receives. Every member takes FLock, so the test can script and inspect it while program threads
 * call it.
 */
#include "support/FakeClockAlarmCheck.h"

namespace zyn::test {

void FakeClockAlarmCheck::SetTexts(std::string alarmText, std::string alarmOkText) {
  const std::lock_guard<std::mutex> guard(FLock);
  FAlarmText = std::move(alarmText);
  FAlarmOkText = std::move(alarmOkText);
}

void FakeClockAlarmCheck::SetLogAlarm(bool value) {
  const std::lock_guard<std::mutex> guard(FLock);
  FLogAlarm = value;
}

void FakeClockAlarmCheck::SetAlarmChannels(std::set<int> channels) {
  const std::lock_guard<std::mutex> guard(FLock);
  FAlarmChannels = std::move(channels);
}

void FakeClockAlarmCheck::CheckFrequencies(std::span<const double> frequencies,
                                           std::string& alarmText, std::string& alarmOkText) {
  const std::lock_guard<std::mutex> guard(FLock);
  // Each call appends a copy of the frequencies in call order. The texts returned are the last
  // ones set, or empty strings if none were set.
  FChecks.emplace_back(frequencies.begin(), frequencies.end());
  alarmText = FAlarmText;
  alarmOkText = FAlarmOkText;
}

bool FakeClockAlarmCheck::CheckFrequency(int kanal, double frequency) const {
  const std::lock_guard<std::mutex> guard(FLock);
  // A frequency of 0.0 never alarms, even on a listed channel. Any nonzero frequency alarms on a
  // listed channel.
  return frequency != 0.0 && FAlarmChannels.contains(kanal);
}

bool FakeClockAlarmCheck::LogAlarm() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FLogAlarm;
}

std::vector<std::vector<double>> FakeClockAlarmCheck::Checks() const {
  const std::lock_guard<std::mutex> guard(FLock);
  // Returns a copy, so the caller can inspect it after the lock is released.
  return FChecks;
}

}  // namespace zyn::test
