#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zyn {

// The log types of a source part: bit n of a part's mask means type n is logged.
enum TLogType : int {
  ltPhase = 0,
  ltFrequency = 1,
  ltPhaseDiff = 2,
  ltRawData = 3,
  ltGTV = 4,
  ltGTVDiff = 5,
  ltPhasePredecessor = 6,
  ltADEV = 7,
  ltAvgShort = 8,
  ltAvgLong = 9,
  ltVirtualPhaseResidual = 10,
  ltVirtualFreqAbs = 11,
  ltVirtualFreqRel = 12,
  ltVirtualADEV = 13,
  ltVirtualGTV = 14,
  ltPhaseResidual = 15,
  ltVirtualPhaseDiff = 16,
  ltVirtualPhasePredecessor = 17,
};

inline constexpr int kLogTypeCount = 18;
inline constexpr std::uint32_t kCounterLogTypes = 0x80CF;
inline constexpr std::uint32_t kVirtualCounterLogTypes = 0x33C00;
inline constexpr std::uint32_t kGTVLogTypes = 0x30;

// Which dialog group offers a type.
enum class TLogTypeGroup : std::uint8_t {
  Counter,
  CounterExpert,
  CounterHidden,
  GTV,
  Average,
  QDMVirtual,
  QDMVirtualHidden,
  GTVVirtual,
};

// Which channel list a type's columns run over; `Own` is the part's session's channels (the
// GTV channels for a GTV session).
enum class TLogChannelKind : std::uint8_t { Own, Virtual, VirtualGTV };

struct TLogTypeRow {
  std::string_view DialogCaption;
  TLogTypeGroup Group;
  std::string_view NameToken;
  // Token of a GTV part where it differs (the averages).
  std::string_view GTVNameToken;
  std::string_view ColumnCaption;
  // 0: the type has no column (ADEV).
  int ColumnWidth;
  // Position in the ten-string report block.
  int Slot;
  TLogChannelKind Channels;
};

// The one table of log types: dialog, file name tokens, column captions, widths and slots.
inline constexpr std::array<TLogTypeRow, kLogTypeCount> kLogTypes = {{
    {"Phase", TLogTypeGroup::Counter, "Phase", "", "Phase [Pd]", 26, 0, TLogChannelKind::Own},
    {"Frequency", TLogTypeGroup::Counter, "Freq", "", "Frequency [Hz]", 22, 1,
     TLogChannelKind::Own},
    {"Phase Difference ( \xCE\x94 Chan. 1)", TLogTypeGroup::Counter, "PhaseDiff", "",
     "Phase Difference", 26, 2, TLogChannelKind::Own},
    {"Raw Data 1ms", TLogTypeGroup::CounterExpert, "Raw1ms", "", "RawData 1ms", 16, 3,
     TLogChannelKind::Own},
    {"Time Interval", TLogTypeGroup::GTV, "GTV", "", "GTV", 15, 0, TLogChannelKind::Own},
    {"Interval Difference", TLogTypeGroup::GTV, "GTVdiff", "", "GTVDiff", 15, 1,
     TLogChannelKind::Own},
    {"Phase Difference ( \xCE\x94 Chan. n-1)", TLogTypeGroup::Counter, "PhaseDiff", "",
     "Phase Difference", 26, 6, TLogChannelKind::Own},
    {"ADEV", TLogTypeGroup::CounterHidden, "ADEV", "", "", 0, 7, TLogChannelKind::Own},
    {"", TLogTypeGroup::Average, "AvgShort", "GTVAvgShort", "Short avg", 26, 0,
     TLogChannelKind::Own},
    {"", TLogTypeGroup::Average, "AvgLong", "GTVAvgLong", "Long avg", 26, 0, TLogChannelKind::Own},
    {"Phase Residual", TLogTypeGroup::QDMVirtual, "PhaseResV", "", "V Phase Residual [ns]", 26, 0,
     TLogChannelKind::Virtual},
    {"Frequency", TLogTypeGroup::QDMVirtual, "FreqAbsV", "", "V FreqAbs", 22, 1,
     TLogChannelKind::Virtual},
    {"Relative Frequency", TLogTypeGroup::QDMVirtual, "FreqRelV", "", "V FreqRel", 22, 2,
     TLogChannelKind::Virtual},
    {"ADEV", TLogTypeGroup::QDMVirtualHidden, "ADEVV", "", "", 0, 3, TLogChannelKind::Virtual},
    {"Time Interval", TLogTypeGroup::GTVVirtual, "GTVV", "", "V GTV", 15, 0,
     TLogChannelKind::VirtualGTV},
    {"Phase Residual", TLogTypeGroup::Counter, "PhaseRes", "", "Phase Residual [ns]", 26, 8,
     TLogChannelKind::Own},
    {"Phase Difference ( \xCE\x94 Chan. 1)", TLogTypeGroup::QDMVirtual, "PhaseDiffV", "",
     "V Phase Difference", 26, 4, TLogChannelKind::Virtual},
    {"Phase Difference ( \xCE\x94 Chan. n-1)", TLogTypeGroup::QDMVirtual, "PhaseDiffV", "",
     "V Phase Difference", 26, 5, TLogChannelKind::Virtual},
}};

// A sensor part has the single type 0, shown and logged as "Sensor".
inline constexpr std::string_view kSensorLogCaption = "Sensor";
inline constexpr int kSensorColumnWidth = 26;
// The averages of a GTV session are as wide as its interval values.
inline constexpr int kGTVAverageColumnWidth = 15;
// One FDI card as the stores write it: a separator and eight hexadecimal digits.
inline constexpr int kFDIColumnWidth = 9;
// A session's sync time, right-aligned.
inline constexpr int kSyncTimeWidth = 12;

// Nothing for a bit outside the table.
constexpr const TLogTypeRow* FindLogType(int type) {
  return type >= 0 && type < kLogTypeCount ? &kLogTypes[static_cast<std::size_t>(type)] : nullptr;
}

// The width of one channel's field; 0 for a type without columns or outside the table.
constexpr int LogColumnWidth(int type, bool gtvSession = false) {
  if (gtvSession && (type == ltAvgShort || type == ltAvgLong)) return kGTVAverageColumnWidth;
  const TLogTypeRow* row = FindLogType(type);
  return row == nullptr ? 0 : row->ColumnWidth;
}

constexpr std::string_view LogColumnCaption(int type) {
  const TLogTypeRow* row = FindLogType(type);
  return row == nullptr ? std::string_view() : row->ColumnCaption;
}

constexpr std::string_view LogNameToken(int type, bool gtvPart = false) {
  const TLogTypeRow* row = FindLogType(type);
  if (row == nullptr) return {};
  return gtvPart && !row->GTVNameToken.empty() ? row->GTVNameToken : row->NameToken;
}

}  // namespace zyn
