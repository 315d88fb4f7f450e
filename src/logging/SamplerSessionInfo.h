#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/DateTime.h"

namespace zyn {

// The channel lists of a session.
enum class TSamplerChannelKind : std::uint8_t { Real, Virtual, GTV, VirtualGTV };

// What the logging engine reads from a session. Sessions implement it; every call may come
// from any thread, so an implementation answers from atomics or copies under its own lock.
class TSamplerSessionInfo {
 public:
  static constexpr std::uint32_t kUnknownSerialNumber = 0xFFFFFFFF;
  static constexpr int kGTVCalibrationCount = 24;

  virtual ~TSamplerSessionInfo() = default;

  virtual int Index() const = 0;
  virtual bool IsCopy() const = 0;
  // 0 counter, above 0 a sensor module.
  virtual int SessionType() const = 0;
  // A copy that shows the GTV part of a counter, or a counter with GTV channels only.
  virtual bool IsGTVSession() const = 0;
  // Report interval in milliseconds.
  virtual int IntervalMs() const = 0;
  virtual std::uint32_t SerialNumber() const = 0;
  // The device date and time of the last report; NaN when unknown.
  virtual TDateTime DeviceDateTime() const = 0;
  virtual int ChannelCount(TSamplerChannelKind kind) const = 0;
  // Channel 1 .. count of the kind.
  virtual std::string ChannelName(TSamplerChannelKind kind, int channel) const = 0;
  virtual int FDICount() const = 0;
  virtual std::string FriendlyName() const = 0;
  virtual std::string ConnectionString() const = 0;
  // The measurement header's mode text, or "Raw Data Avg." when the session averages raw data.
  virtual std::string ModeText() const = 0;
  virtual std::string IntervalText() const = 0;
  virtual std::string ScramblerText() const = 0;
  virtual std::array<double, kGTVCalibrationCount> GTVCalibration() const = 0;
  // The log types the session's store must format for the engine.
  virtual void AddSamplerLogTypes(std::uint32_t value) = 0;
  virtual void ResetSamplerLogTypes() = 0;

  bool IsSensor() const { return SessionType() > 0; }
  bool IsCounter() const { return SessionType() == 0; }
};

// The letter that names a session to the user: "A" for index 0.
inline char SessionLetter(int sIndex) {
  return static_cast<char>('A' + sIndex);
}

}  // namespace zyn
