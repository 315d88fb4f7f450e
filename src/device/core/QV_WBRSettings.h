#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/NumberFormat.h"

namespace zyn {

// The wide-band-receiver setting of one channel.
struct TWBRSetting {
  double NomFreq = 0.0;
  double LOFreq = 0.0;
  // 1e7 / (NomFreq - LOFreq) when both are non-zero and differ, else 1.
  long double Factor = 1.0L;
  bool enabled = false;

  void UpdateFactor();
};

// The WBR settings of all 24 channels, with their text form (used by windows and settings) and
// their binary form (four 128-byte blocks, used towards the device).
class TWBRSettings {
 public:
  static constexpr int kChannelCount = 24;
  static constexpr int kBlockCount = 4;
  static constexpr std::size_t kBlockBytes = 128;
  static constexpr std::size_t kRecordBytes = 17;
  static constexpr int kRecordsPerBlock = 6;

  // Channels 1..24; outside, a cleared setting is answered and a write is refused (false).
  TWBRSetting WBRChannels(int channel) const;
  bool SetWBRChannel(int channel, const TWBRSetting& setting);
  // Number of enabled channels, as of the last Update.
  int WBRChannelCount() const { return FWBRChannelCount; }

  // Recomputes every factor and the enabled count.
  void Update();
  // All channels cleared, factors 1, count 0, ErrorStr empty.
  void Clear();

  // "NomFreq;LOFreq;1/..." for the 24 channels, with the decimal separator of FormatSettings.
  std::string ToText() const;
  // Reads the text form (either decimal separator). On success the settings are exactly those
  // of the text (channels without a part cleared), Update has run and ErrorStr is empty. On
  // failure ErrorStr tells why and the settings are unchanged.
  bool FromText(std::string_view text);

  // Block 1..4 of the binary form (128 bytes); empty for another block number.
  std::string ToBlock(int block) const;
  // Reads channel records from a block or a 0x7902 WBR slice: byte 0 the number n (1..4), then
  // up to six 17-byte records for channels 6*(n-1)+1 onward; an incomplete record is ignored.
  // Other channels, factors and the count stay as they are (call Update when all are read).
  // False when the number is not 1..4.
  bool ReadBlock(std::string_view block);

  std::string ErrorStr;
  TFormatSettings FormatSettings;
  bool WriteNeeded = false;

 private:
  std::array<TWBRSetting, kChannelCount> FChannels{};
  int FWBRChannelCount = 0;
};

}  // namespace zyn
