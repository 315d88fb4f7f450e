#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "data/DataStoreOutputs.h"

namespace zyn {

class TAppSettings;

// The warning definition and state of one counter channel.
struct TClockAlarmItem {
  static constexpr double kDefaultFrequence = 10000000.0;
  static constexpr double kDefaultEpsilon = 0.001;

  int FChannel = 0;
  std::string FChannelName;
  std::uint32_t FChannelColor = 0;
  double FFrequence = kDefaultFrequence;  // nominal frequency, Hz
  double FEpsilon = kDefaultEpsilon;      // margin, Hz
  bool FAlarm = false;                    // warn for this channel
  bool FRefAlarm = false;                 // a channel of the reference clock
  bool Fenabled = false;                  // FAlarm or FRefAlarm: only these are checked

  int FFreqBadCount = 0;                       // consecutive reports outside
  int FFreqGoodCount = 0;                      // consecutive reports inside while in warning
  std::optional<std::int64_t> FLastAlarmTick;  // monotonic ms of the last warning
  bool FisBad = false;                         // warned and not yet cleared
  bool FisGood = true;

  // Channel, name, colour, nominal, margin and both flags.
  bool SameDefinition(const TClockAlarmItem& other) const;
};

// The clock warnings of one counter session: 24 channels, a repeat count, an idle time and the
// reference-clock check. One lock guards everything, so the report thread's checks, a window's
// colour question and the dialog's copy never race.
class TClockAlarmDefs final : public TClockAlarmCheck {
 public:
  static constexpr int kChannels = 24;
  static constexpr int kDefaultRepeatCount = 5;
  static constexpr int kDefaultIdleMinutes = 5;

  explicit TClockAlarmDefs(const Clock& clock = SystemClock());
  TClockAlarmDefs(const TClockAlarmDefs&) = delete;
  TClockAlarmDefs& operator=(const TClockAlarmDefs&) = delete;

  void CheckFrequencies(std::span<const double> frequencies, std::string& alarmText,
                        std::string& alarmOkText) override;
  bool CheckFrequency(int kanal, double frequency) const override;
  bool LogAlarm() const override;

  // Copies the definitions into `dest` and resets its state; true when they differed.
  bool CopyTo(TClockAlarmDefs& dest) const;
  // Repeat count, idle time, log flag and every channel's definition.
  bool operator==(const TClockAlarmDefs& other) const;

  void ReadSettings(TAppSettings& settings, std::string_view prefix);
  void SaveSettings(TAppSettings& settings, std::string_view prefix) const;

  // Channels 1..24; another channel gives an empty item and is not stored.
  TClockAlarmItem GetDefinition(int kanal) const;
  // Takes nominal, margin and both flags; the channel's state starts anew.
  void SetDefinition(int kanal, const TClockAlarmItem& definition);
  void SetChannelInfo(int kanal, const std::string& name, std::uint32_t color);

  int RepeatCount() const;
  // Below 1 is taken as 1: a count of 0 would clear every warning on the next report.
  void SetRepeatCount(int count);
  int IdleTime() const;
  // Minutes; below 0 is taken as 0.
  void SetIdleTime(int minutes);
  void SetLogAlarm(bool on);
  int RefAlarmCount() const;

 private:
  struct TReferenceState {
    int FRefBadCount = 0;
    int FRefGoodCount = 0;
    std::optional<std::int64_t> FRefLastAlarmTick;
    bool FRefIsBad = false;
    bool FRefIsGood = true;
  };
  // What one report showed of the reference channels.
  struct TReferenceView {
    int Delivered = 0;
    int Outside = 0;
    int Low = 0;
    int High = 0;
  };

  void CheckChannel(TClockAlarmItem& item, double frequency, std::int64_t now,
                    std::string& alarmText, std::string& alarmOkText, TReferenceView& reference);
  void CheckReference(const TReferenceView& reference, std::int64_t now, std::string& alarmText,
                      std::string& alarmOkText);
  bool IdleTimeOver(const std::optional<std::int64_t>& lastTick, std::int64_t now) const;
  TClockAlarmItem* ItemOf(int kanal);
  const TClockAlarmItem* ItemOf(int kanal) const;
  // Enables the items by their flags, clears every state and counts the reference channels.
  void ResetStateLocked();
  bool SameDefinitionsLocked(const TClockAlarmDefs& other) const;
  int CountReferenceChannelsLocked() const;

  const Clock& FClock;
  mutable std::mutex FLock;
  std::array<TClockAlarmItem, kChannels> FDefinitions;
  int FRepeatCount = kDefaultRepeatCount;
  int FIdleTime = kDefaultIdleMinutes;
  bool FLogAlarm = false;
  int FRefAlarmCount = 0;
  TReferenceState FReference;
};

}  // namespace zyn
