#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/core/QV_CommonTypes.h"
#include "logging/LogTypes.h"

namespace zyn {

// The fixed-width fields that the data stores write for the log files, the TCP data server and
// the text windows. Every field is right-aligned; a value text that does not start with a blank
// gets one in front, and a text wider than its field is cut at its right end, so that the
// columns of a file never shift.

inline constexpr int kPhaseFieldWidth = kLogTypes[ltPhase].ColumnWidth;
inline constexpr int kFrequencyFieldWidth = kLogTypes[ltFrequency].ColumnWidth;
inline constexpr int kResidualFieldWidth = kLogTypes[ltPhaseResidual].ColumnWidth;
inline constexpr int kRelativeFieldWidth = kLogTypes[ltVirtualFreqRel].ColumnWidth;
inline constexpr int kRawFieldWidth = kLogTypes[ltRawData].ColumnWidth;
inline constexpr int kGTVFieldWidth = kLogTypes[ltGTV].ColumnWidth;
inline constexpr int kGTVAverageFieldWidth = 26;
inline constexpr int kFDIFieldWidth = kFDIColumnWidth;
inline constexpr int kHeartbeatMsWidth = 9;
// What a window shows for a value that does not exist.
inline constexpr std::string_view kNoValueText = "-----";

// `text` as one field of `width` characters.
void AppendField(std::string& out, std::string_view text, int width);
// Turns everything appended to `out` since `start` into one field of `width` characters.
void FinishField(std::string& out, std::size_t start, int width);
void AppendBlankField(std::string& out, int width);

// A phase with `decimals` decimals in a 26-character field.
void AppendPhaseField(std::string& out, const Phase& value, int decimals, char separator);
// A frequency in Hz, "%22.11f".
void AppendFrequencyField(std::string& out, double hz, char separator);
// A phase residual in ns, fixed with 5 decimals in 26 characters.
void AppendResidualField(std::string& out, double ns, char separator);
// A relative frequency offset: "%.7E" with "+" in front unless negative ("+1.2345678E-09").
void AppendRelativeText(std::string& out, double relative, char separator);
void AppendRelativeField(std::string& out, double relative, char separator);
// A time interval in ns, fixed with 2 decimals in 15 characters.
void AppendGTVField(std::string& out, double ns, char separator);
// An average of time intervals, fixed with 3 decimals in 26 characters.
void AppendGTVAverageField(std::string& out, double ns, char separator);

// The FDI text after a report: every character "-" but the first of each 9-character card
// block, which is a blank.
void FillFDIDashes(std::string& fdiHex);
// The device milliseconds grouped by "." and right-aligned in 9 characters (9 blanks for -1),
// then ";" and 8 hexadecimal digits per heartbeat word.
void AppendHeartbeatText(std::string& out, std::int64_t deviceMs,
                         std::span<const std::uint32_t> words);
// Device milliseconds as seconds with one decimal ("3723.4").
void AppendSyncTime(std::string& out, std::int64_t deviceMs, char separator);

}  // namespace zyn
