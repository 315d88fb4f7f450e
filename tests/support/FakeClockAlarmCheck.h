#pragma once

#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "data/DataStoreOutputs.h"

namespace zyn::test {

// A clock warning check that answers with scripted texts and records the frequencies it was
// given. Safe from any thread.
class FakeClockAlarmCheck final : public TClockAlarmCheck {
 public:
  // The texts every following check answers with.
  void SetTexts(std::string alarmText, std::string alarmOkText);
  void SetLogAlarm(bool value);
  // Channels whose CheckFrequency answers true.
  void SetAlarmChannels(std::set<int> channels);

  void CheckFrequencies(std::span<const double> frequencies, std::string& alarmText,
                        std::string& alarmOkText) override;
  bool CheckFrequency(int kanal, double frequency) const override;
  bool LogAlarm() const override;

  // The frequencies of every check, in order.
  std::vector<std::vector<double>> Checks() const;

 private:
  mutable std::mutex FLock;
  std::string FAlarmText;
  std::string FAlarmOkText;
  bool FLogAlarm = true;
  std::set<int> FAlarmChannels;
  std::vector<std::vector<double>> FChecks;
};

}  // namespace zyn::test
