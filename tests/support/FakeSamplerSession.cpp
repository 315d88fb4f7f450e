/*
 * Gives the logging engine a sampler session whose every fact the test sets. Plain numbers live in
 * atomics and are read without a lock. Strings, channel names and calibration values sit behind
 * one mutex and are handed out as copies. The file also builds report blocks padded the way the
 * stores pad them, for comparing against what a sink receives.
 */
#include "support/FakeSamplerSession.h"

#include <cmath>
#include <limits>

namespace zyn::test {

namespace {

// Real, and any value not listed, falls through to "Channel_".
std::string_view NamePrefix(TSamplerChannelKind kind) {
  switch (kind) {
    case TSamplerChannelKind::Virtual:
      return "VChannel_";
    case TSamplerChannelKind::GTV:
      return "GTV_";
    case TSamplerChannelKind::VirtualGTV:
      return "VGTV_";
    case TSamplerChannelKind::Real:
      break;
  }
  return "Channel_";
}

}  // namespace

FakeSamplerSession::FakeSamplerSession(int index, bool copy, int sessionType)
    : FIndex(index),
      FCopy(copy),
      FSessionType(sessionType),
      FDeviceDateTime(std::numeric_limits<double>::quiet_NaN()) {}

// Indexes a four-entry atomic array by the kind's value, so every kind must convert below 4; no
// lock is needed.
void FakeSamplerSession::SetChannelCount(TSamplerChannelKind kind, int count) {
  FChannelCounts[static_cast<std::size_t>(kind)] = count;
}

void FakeSamplerSession::SetChannelName(TSamplerChannelKind kind, int channel, std::string name) {
  std::lock_guard lock(FLock);
  FNames[{kind, channel}] = std::move(name);
}

int FakeSamplerSession::ChannelCount(TSamplerChannelKind kind) const {
  return FChannelCounts[static_cast<std::size_t>(kind)];
}

// A name set with SetChannelName wins; otherwise the name is prefix + ('A' + index) + channel, for
// example index 1, Virtual, channel 3 gives "VChannel_B3".
std::string FakeSamplerSession::ChannelName(TSamplerChannelKind kind, int channel) const {
  std::lock_guard lock(FLock);
  const auto found = FNames.find({kind, channel});
  if (found != FNames.end()) return found->second;
  std::string name(NamePrefix(kind));
  name += static_cast<char>('A' + FIndex);
  name += std::to_string(channel);
  return name;
}

void FakeSamplerSession::SetFriendlyName(std::string value) {
  std::lock_guard lock(FLock);
  FFriendlyName = std::move(value);
}

void FakeSamplerSession::SetConnectionString(std::string value) {
  std::lock_guard lock(FLock);
  FConnectionString = std::move(value);
}

void FakeSamplerSession::SetHeaderTexts(std::string mode, std::string interval,
                                        std::string scrambler) {
  std::lock_guard lock(FLock);
  FModeText = std::move(mode);
  FIntervalText = std::move(interval);
  FScramblerText = std::move(scrambler);
}

void FakeSamplerSession::SetGTVCalibration(const std::array<double, kGTVCalibrationCount>& values) {
  std::lock_guard lock(FLock);
  FGTVCalibration = values;
}

std::string FakeSamplerSession::FriendlyName() const {
  // Copy takes the lock, so a concurrent setter never tears the returned string.
  return Copy(FFriendlyName);
}

std::string FakeSamplerSession::ConnectionString() const {
  return Copy(FConnectionString);
}

std::string FakeSamplerSession::ModeText() const {
  return Copy(FModeText);
}

std::string FakeSamplerSession::IntervalText() const {
  return Copy(FIntervalText);
}

std::string FakeSamplerSession::ScramblerText() const {
  return Copy(FScramblerText);
}

std::array<double, TSamplerSessionInfo::kGTVCalibrationCount> FakeSamplerSession::GTVCalibration()
    const {
  return Copy(FGTVCalibration);
}

// Right-aligns each text by padding it with leading blanks; a text at or over width is appended
// whole, so the slot grows. For example, width 5 with {"12","123456"} gives "   12123456".
std::string ValueFields(int width, const std::vector<std::string>& texts) {
  std::string fields;
  for (const std::string& text : texts) {
    if (static_cast<int>(text.size()) < width) {
      fields.append(static_cast<std::size_t>(width) - text.size(), ' ');
    }
    fields += text;
  }
  return fields;
}

TReportStrings CounterBlock(char sync, const std::vector<std::string>& phases,
                            const std::vector<std::string>& frequencies,
                            const std::vector<std::string>& fdiCards, std::string_view deviceTime) {
  TReportStrings block;
  // For example, sync 'S' with phases {"1.5"} gives "S" followed by 23 blanks and "1.5".
  block[0] = std::string(1, sync) + ValueFields(26, phases);
  block[1] = ValueFields(22, frequencies);
  // Each card is prefixed with one blank, so {"0000000A","0000000B"} gives " 0000000A 0000000B".
  for (const std::string& card : fdiCards) block[5] += " " + card;
  block[9] = std::string(deviceTime);
  return block;
}

}  // namespace zyn::test
