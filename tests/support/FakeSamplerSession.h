#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/SamplerSessionInfo.h"
#include "logging/SamplerSink.h"

namespace zyn::test {

// A session as the logging engine sees it, every fact set by the test. Safe from any thread.
class FakeSamplerSession final : public TSamplerSessionInfo {
 public:
  // A counter session (type 0) unless told otherwise; channels are named as sessions name them
  // ("Channel_A1", "VChannel_A1", "GTV_A1", "VGTV_A1").
  explicit FakeSamplerSession(int index, bool copy = false, int sessionType = 0);

  void SetGTVSession(bool value) { FGTVSession = value; }
  void SetIntervalMs(int value) { FIntervalMs = value; }
  void SetSerialNumber(std::uint32_t value) { FSerialNumber = value; }
  void SetDeviceDateTime(TDateTime value) { FDeviceDateTime = value; }
  void SetChannelCount(TSamplerChannelKind kind, int count);
  void SetChannelName(TSamplerChannelKind kind, int channel, std::string name);
  void SetFDICount(int value) { FFDICount = value; }
  void SetFriendlyName(std::string value);
  void SetConnectionString(std::string value);
  void SetHeaderTexts(std::string mode, std::string interval, std::string scrambler);
  void SetGTVCalibration(const std::array<double, kGTVCalibrationCount>& values);
  std::uint32_t SamplerLogTypes() const { return FSamplerLogTypes; }

  int Index() const override { return FIndex; }
  bool IsCopy() const override { return FCopy; }
  int SessionType() const override { return FSessionType; }
  bool IsGTVSession() const override { return FGTVSession; }
  int IntervalMs() const override { return FIntervalMs; }
  std::uint32_t SerialNumber() const override { return FSerialNumber; }
  TDateTime DeviceDateTime() const override { return FDeviceDateTime; }
  int ChannelCount(TSamplerChannelKind kind) const override;
  std::string ChannelName(TSamplerChannelKind kind, int channel) const override;
  int FDICount() const override { return FFDICount; }
  std::string FriendlyName() const override;
  std::string ConnectionString() const override;
  std::string ModeText() const override;
  std::string IntervalText() const override;
  std::string ScramblerText() const override;
  std::array<double, kGTVCalibrationCount> GTVCalibration() const override;
  void AddSamplerLogTypes(std::uint32_t value) override { FSamplerLogTypes |= value; }
  void ResetSamplerLogTypes() override { FSamplerLogTypes = 0; }

 private:
  template <class T>
  T Copy(const T& field) const {
    std::lock_guard lock(FLock);
    return field;
  }

  const int FIndex;
  const bool FCopy;
  const int FSessionType;
  std::atomic<bool> FGTVSession{false};
  std::atomic<int> FIntervalMs{1000};
  std::atomic<std::uint32_t> FSerialNumber{kUnknownSerialNumber};
  std::atomic<double> FDeviceDateTime;
  std::atomic<int> FFDICount{0};
  std::atomic<std::uint32_t> FSamplerLogTypes{0};
  std::array<std::atomic<int>, 4> FChannelCounts{};
  mutable std::mutex FLock;
  std::map<std::pair<TSamplerChannelKind, int>, std::string> FNames;
  std::string FFriendlyName;
  std::string FConnectionString = "DemoData";
  std::string FModeText = "Phase";
  std::string FIntervalText = "1 s";
  std::string FScramblerText = "Scrambler off";
  std::array<double, kGTVCalibrationCount> FGTVCalibration{};
};

// A value slot as the stores write it: each text right-aligned in `width`, channel 1 first.
std::string ValueFields(int width, const std::vector<std::string>& texts);

// A counter store's standard block: sync character + phases (26), frequencies (22), FDI cards
// (a blank and 8 hex digits each) and the device time text; the other slots empty.
TReportStrings CounterBlock(char sync, const std::vector<std::string>& phases,
                            const std::vector<std::string>& frequencies,
                            const std::vector<std::string>& fdiCards = {},
                            std::string_view deviceTime = {});

}  // namespace zyn::test
