#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_ReportText.h"

namespace zyn {

class TQV_BaseDevice;

// Bytes of one channel value: Coldfire peers send 7, ESP peers (and the simulator) 8.
inline constexpr std::size_t kQV_ColdfireValueSize = 7;
inline constexpr std::size_t kQV_EspValueSize = 8;
// FHeader / FDataHeader before any report was seen.
inline constexpr std::uint32_t kQV_NoHeader = 0x10000;

// What the conversions of one source read and keep: its options, the state of the report being
// handed out, and the per-channel state that lets successive reports continue each other (phase
// unwrapping). The source item embeds one; channel n sits at array index n - 1.
struct TQV_ConversionState {
  // ----- Options of the source -----
  char DecimalSeparator = '.';
  // Raw mode 6 data is shown instead of being refused.
  bool OptRawData = false;
  // Form of 0x7900 data: 0 by length, 1 the old six-byte form, 2 seven-byte groups.
  int GTV = 0;
  std::int32_t CalibFactorFloatToInt = 1000;
  // Put in front of every log line ("TSourceItem[3]").
  std::string DbgTag;
  // Marks this connection in the connected-users list.
  std::string ServerIPAndPort;
  // The parts of message lines that depend on the device and the settings.
  TQV_MessageTextContext MessageContext;

  // ----- State of the report being handed out -----
  // Code of the last report, bit 15 included.
  std::uint32_t FHeader = kQV_NoHeader;
  // Code of the last measurement without bit 15.
  std::uint32_t FDataHeader = kQV_NoHeader;
  bool FdasSindMessdaten = false;
  bool FdasSindGepackteDaten = false;
  bool FGTVReceived = false;
  // The pieces of a packed block, PackLen bytes each; PackCount of them are still to come.
  std::string PackedString;
  std::int32_t PackCount = 0;
  std::int32_t PackLen = 0;

  // ----- Per-channel state -----
  // Whole periods added by unwrapping (Coldfire: kept modulo 2^62).
  std::array<std::int64_t, kMaxChannels> High{};
  // Last Coldfire phase value.
  std::array<double, kMaxChannels> Low{};
  // Exponent (1..16) of the last Coldfire value; selects the decimals of record lines.
  std::array<std::int32_t, kMaxChannels> ExpoAlt{};
  // Coldfire phase: low 4 bits of the last first byte. Phase difference: the whole signed
  // mantissa, so that its sign is right for any magnitude.
  std::array<std::int64_t, kMaxChannels> NumAlt{};
  std::array<double, kMaxChannels> PhaseDoubleOld{};
  std::array<double, kMaxChannels> GTVDoubles{};

  // Forgets the unwrapping state of every channel and the last measurement code.
  void ResetPhaseData();
};

// A report with its code taken off.
struct TQV_ReportHead {
  bool Valid = false;
  std::uint16_t Code = 0;
  // The content (for a packed block its first piece); a view into the input or PackedString.
  std::string_view Content;
  // A measurement flagged with bit 15: the caller resets its data and timestamp checks.
  bool LostData = false;
};

// ----- Taking reports apart -----

// Takes the code off a binary report and opens packed blocks (first byte 0xF0..0xFF: that many
// reports + 1 of one code, the first handed out at once, the rest through TakePackedPiece).
// Values are 8 bytes wide when `isEspOrFlag`, else 7; a measurement of more than 24 channels
// is cut to 24. Sets FHeader, FDataHeader, FdasSindMessdaten and FdasSindGepackteDaten.
TQV_ReportHead CheckHeader(TQV_ConversionState& state, std::string_view data, bool isEspOrFlag,
                           int logId);
// The next piece of an open packed block (FHeader loses bit 15); false when none is left. The
// view stays valid until the next CheckHeader.
bool TakePackedPiece(TQV_ConversionState& state, std::string_view& piece);
// A text line of a text source: code from its first four (hex) characters, content from the rest
// without a leading ";", trimmed. Sets FHeader, FdasSindMessdaten and FDataHeader.
TQV_ReportHead ProcessTxtReport(TQV_ConversionState& state, std::string_view line, int logId);

// ----- Binary report -> text line (appended to `line`; false when the report gives none) -----

// Content of a report of a Coldfire, serial, USB or CAN peer, its code in FHeader.
bool ProcessBinData(TQV_ConversionState& state, std::string_view content, std::string& line,
                    int logId, TQV_BaseDevice* device);
// The same for an ESP peer.
bool ProcessESPBinData(TQV_ConversionState& state, std::string_view content, std::string& line,
                       int logId, TQV_BaseDevice* device);

// ----- Records -----

// Binary report of a Coldfire peer (code in FHeader) -> record, by kind of code.
void ConvertBinReport(TQV_ConversionState& state, std::string_view content,
                      TQV_ReportStruct& report, int logId, TQV_BaseDevice* device);
// Measurement: phases (rt_Phase), frequencies x 1000 and signed phase differences (rt_Double).
void ConvertBinMeasurementReport(TQV_ConversionState& state, std::string_view content,
                                 TQV_ReportStruct& report, int logId);
// 0x7900: rt_Double of the GTV values; a sync error becomes the message 0x7F90 once GTV data
// has been received, before that an empty record.
void ConvertBinGTVReport(TQV_ConversionState& state, std::string_view content,
                         TQV_ReportStruct& report, int logId, TQV_BaseDevice* device);
// Other codes: 0x7901 calibration factors, 0x7902 through the device, 0x7030 the user list,
// everything else the message as it is.
void ConvertBinMessageReport(TQV_ConversionState& state, std::string_view content,
                             TQV_ReportStruct& report, int logId, TQV_BaseDevice* device);

// An ESP measurement record (the device's doubles) converted in place: phases unwrapped into
// rt_Phase, frequencies / 1000; phase differences stay as they are.
void ProcessESPreport(TQV_ConversionState& state, TQV_ReportStruct& report, int logId);
// An ESP 0x7900 record: keeps the values and tells the device that data flows.
void ProcessESP_GTVreport(TQV_ConversionState& state, const TQV_ReportStruct& report,
                          TQV_BaseDevice* device);
// An ESP 0x7030 record: the binary user table becomes the user list text.
void ProcessESPConnectedUsers(const TQV_ConversionState& state, TQV_ReportStruct& report,
                              TQV_BaseDevice* device);

// Text content (after ProcessTxtReport) -> record; the code is FHeader.
void ConvertAsciiQDMMeasurmentReport(TQV_ConversionState& state, std::string_view content,
                                     TQV_ReportStruct& report, int logId);
void ConvertAsciiGTVMeasurmentReport(TQV_ConversionState& state, std::string_view content,
                                     TQV_ReportStruct& report);
void ConvertAsciiMessageReport(TQV_ConversionState& state, std::string_view content,
                               TQV_ReportStruct& report, int logId);

// Record -> text line, appended to `line`; false for empty and error records.
bool AppendReportText(const TQV_ConversionState& state, const TQV_ReportStruct& report,
                      std::string& line);

// ----- Binary output for binary consumers -----

// The report as code + content, a packed block's first piece instead of the block; false for a
// report too short to carry a code. `out` is overwritten.
bool ProcessBinReportBinOutput(TQV_ConversionState& state, std::string_view data, bool isEspOrFlag,
                               std::string& out, int logId);
// The next piece of an open packed block as code + content; false when none is left.
bool ProcessPackedReportBinOutput(TQV_ConversionState& state, std::string& out);

}  // namespace zyn
