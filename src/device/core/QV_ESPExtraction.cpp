/*
 * Turns the transmit reports read from an ESP-type device either into binary text reports
 * (GetReport) or into report records (GetReportStruct). Each call first drains the queue of
 * results left over from earlier calls, then demo data, then reads one transmit report: it peeks
 * at the header, reads the whole length and resynchronises at the next magic after a bad start.
 * PlanReport splits the report into up to kMaxItems items (converted report, message, timestamp)
 * and updates the timing state on the way: FPGA-time continuity, the tenth-second counter, the
 * no-data heartbeat and the version facts. The first rendered item is the answer; the rest wait in
 * FSaveData or, under FSavedLock, in FSavedReports.
 */
#include "device/core/QV_ESPExtraction.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/Text.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_Header.h"
#include "device/core/QV_ReportCodes.h"

namespace zyn {

namespace {

using Report = TQV_TransmitReport;

// Report types below this are measurements; PlanReport and RenderConvertedStruct both dispatch on
// this bound.
constexpr std::uint8_t kFirstMessageType = 0x70;
// Its FPGA time is one millisecond late.
constexpr std::uint8_t kLateFPGAType = 0x60;
// Status FPGA fields from here up are special codes such as 254 and 255. Below it, a status
// restarts the FPGA check and, with the newer flag layout, gets filter bits in
// RenderConvertedText.
constexpr std::uint16_t kLowestSpecialStatus = 240;
constexpr std::uint16_t kStatusTooManyUsers = 254;
constexpr std::uint16_t kStatusStopped = 255;
constexpr int kMsPerTenth = 100;
// With older firmware, measurement intervals up to this many milliseconds get tenth-second
// timestamps generated from the FPGA time.
constexpr int kMaxTimestampInterval = 100;
constexpr std::size_t kCalibrationValues = 24;
constexpr std::size_t kMaxVersionDigits = 6;
// The length of the text prefix that RenderNvsBlock strips before storing a WBR block message.
constexpr std::size_t k7902Prefix = 6;  // "7902; "
// The user id meaning "none"; a parsed user id must be below it to be taken.
constexpr int kNoUser = 255;

// Messages that tell of a break in the measurement stream.

constexpr std::string_view kVersionSeparator = " / ";
constexpr std::string_view kFirmwarePrefix = "FW: ";
constexpr std::string_view kFPGAPrefix = "HW:";
constexpr std::string_view kIPPrefix = "IP: ";
constexpr std::string_view kTooManyUsersText = "Too many users";
constexpr std::string_view kInvalidVersionText = "Invalid version text: ";
constexpr std::string_view kOverflowText = "Buffer cleared after buffer overflow";
constexpr std::string_view kNoReportText = "GetReport: Format error, no transmit report: ";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Accepts both upper- and lower-case hex letters; any other character gives no value.
std::optional<int> HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// Plain decimal digits, at most `maxDigits` of them.
std::optional<int> ParseDecimal(std::string_view text, std::size_t maxDigits) {
  // An empty text or one longer than maxDigits fails. The digit limit also keeps the int from
  // overflowing: six digits reach at most 999999. With maxDigits 3, "255" gives 255 and "1000"
  // fails.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::uint32_t> ParseHex32(std::string_view text) {
  // At most 8 digits, so the 32-bit value cannot overflow: "1A2B" gives 0x1A2B, a ninth digit
  // fails.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const std::optional<int> digit = HexDigit(c);
    if (!digit) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(*digit);
  }
  return value;
}

// Splits on the exact text " / ". The result always has at least one part, the whole text when
// there is no separator, and two separators in a row give an empty part. Example: "a / b / c"
// gives {"a", "b", "c"}.
std::vector<std::string_view> SplitVersion(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(kVersionSeparator, start)) != std::string_view::npos;
       start = end + kVersionSeparator.size()) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The address byte 0 is the least significant byte of the number.
std::string IPAddressText(std::uint32_t value) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    if (shift > 0) text += '.';
    text += std::to_string((value >> shift) & 0xFF);
  }
  return text;
}

// Writes the code high byte first. CodeOf reads it back the same way, and needs at least two bytes
// there.
void PutCode(std::string& out, std::uint16_t code) {
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
}

std::uint16_t CodeOf(std::string_view binaryReport) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(binaryReport[0]) << 8) |
                                    static_cast<std::uint8_t>(binaryReport[1]));
}

// Little-endian read of four bytes at `at`: bytes 01 02 03 04 give 0x04030201. The caller checks
// that four bytes remain.
std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i > 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i - 1]);
  return value;
}

// Replaces the output with the unknown-type code followed by a hex dump of the report bytes after
// its first four.
void UnknownTypeText(const Report& report, std::string& out) {
  out.clear();
  PutCode(out, kCodeUnknownType);
  AppendHexDump(out, report.Bytes().substr(4));
}

}  // namespace

// Keeps references to the host, the device and the clock, so these must outlive the extraction.
// The reserves size the header and report buffers for the largest report up front.
TQV_ESPExtraction::TQV_ESPExtraction(TQV_ESPExtractionHost& host, TQV_BaseDevice& device,
                                     std::string dbgTag, const Clock& clock)
    : FHost(host),
      FDevice(device),
      FClock(clock),
      FLogId(device.LogId()),
      FDbgTag(std::move(dbgTag)) {
  FHeader.reserve(Report::kHeaderBytes);
  FReportBytes.reserve(Report::kMaxBytes);
}

// ---------------------------------------------------------------------------------------------
// Public calls: every failure becomes a value here.

TQV_Result TQV_ESPExtraction::GetReport(std::string& data) {
  // An exception anywhere in reading, planning or rendering becomes QV_Err_Exception, with "where:
  // what" left in data.
  try {
    return GetReportUnguarded(data);
  } catch (const std::exception& error) {
    return Failed("ESPGetReport.finishReport", &error, data);
  } catch (...) {
    return Failed("ESPGetReport.finishReport", nullptr, data);
  }
}

TQV_ReportStruct TQV_ESPExtraction::GetReportStruct() {
  // Builds the error record. If even building the message throws, the type and error code are set
  // directly so that the caller still gets an error record.
  const auto failed = [this](const std::exception* error) {
    TQV_ReportStruct record;
    try {
      std::string text;
      const TQV_Result code = Failed("ESPGetReportStruct.finishReport", error, text);
      record.SetError(code, text);
    } catch (...) {
      record.EditIntern().ReportType = rt_Error;
      record.EditIntern().ErrorCode = QV_Err_Exception;
    }
    return record;
  };
  try {
    return GetReportStructUnguarded();
  } catch (const std::exception& error) {
    return failed(&error);
  } catch (...) {
    return failed(nullptr);
  }
}

bool TQV_ESPExtraction::SetSavedReport(const TQV_ReportStruct& report) {
  try {
    // Push fails when the ring is full: the report is then dropped and false returned. An
    // exception is logged and also gives false.
    std::lock_guard lock(FSavedLock);
    if (FSavedReports.Push(report)) return true;
    if (LogOn()) Log(".SetSavedReport ring full, report dropped: " + report.ToDbgString());
  } catch (const std::exception& error) {
    std::string ignored;
    Failed(".SetSavedReport", &error, ignored);
  }
  return false;
}

void TQV_ESPExtraction::ResetLastFPGA() {
  // The exchange to -1 makes the next measurement be checked against its interval boundary instead
  // of against the previous FPGA time (the `last < 0` branch of CheckContinuity).
  const int old = FLastFPGA.exchange(-1);
  try {
    if (LogOn()) Log(".ResetLastFPGA " + std::to_string(old) + " -> -1");
  } catch (...) {
    // A log line that cannot be built is no reason to fail the reset.
  }
}

// Always returns QV_Err_Exception. It logs only when logging is on, but fills the text in any
// case. If building that text throws, the text is left empty.
TQV_Result TQV_ESPExtraction::Failed(std::string_view where, const std::exception* error,
                                     std::string& text) const {
  try {
    if (LogOn()) {
      const std::string line = FDbgTag + std::string(where);
      if (error != nullptr) {
        LoggerException(FLogId, line, *error);
      } else {
        LoggerError(FLogId, line + " unknown exception");
      }
    }
    text.assign(where);
    text += ": ";
    text += error != nullptr ? error->what() : "unknown exception";
  } catch (...) {
    text.clear();
  }
  return QV_Err_Exception;
}

// ---------------------------------------------------------------------------------------------
// The two paths

TQV_Result TQV_ESPExtraction::GetReportUnguarded(std::string& data) {
  // Order of sources: text reports queued by an earlier transmit report come first, then demo
  // data, and only then the device.
  data.clear();
  if (FSaveData.Pop(data)) {
    if (LogOn()) Log(".ESPGetReport saved data=" + HexDump(data));
    return QV_No_Err;
  }
  if (FDevice.DemoData()) return FHost.DemoGetReport(data);
  TQV_Result result = QV_No_Err;
  // A read without a report returns its result as it stands: QV_No_Err when nothing arrived, the
  // device or format error otherwise.
  if (ReadTransmitReport(result, data) != TReadOutcome::Report) return result;
  // Dereferencing is sound because ReadTransmitReport returns Report only after FromBytes
  // succeeded on these same bytes.
  const Report report = *Report::FromBytes(FReportBytes);
  PlanReport(report);
  // A version error set by PlanInvalidVersion turns this read into QV_Err_BadFormat carrying its
  // text. An invalid version report plans no items, so nothing is lost.
  if (TakeVersionError(data)) return QV_Err_BadFormat;
  return DeliverText(report, data);
}

TQV_ReportStruct TQV_ESPExtraction::GetReportStructUnguarded() {
  {
    // The lock covers only the pop. It is released before logging, and the record is returned as a
    // copy of FRecord.
    std::unique_lock lock(FSavedLock);
    if (FSavedReports.Pop(FRecord)) {
      lock.unlock();
      if (LogOn()) Log(".ESPGetReportStruct saved report=" + FRecord.ToDbgString());
      return FRecord;
    }
  }
  if (FDevice.DemoData()) return FHost.DemoGetReportStruct();
  TQV_Result result = QV_No_Err;
  // Without a report the caller gets an empty record, or an error record with the device time when
  // the read failed.
  if (ReadTransmitReport(result, FText) != TReadOutcome::Report) {
    TQV_ReportStruct record;
    if (result != QV_No_Err) {
      record.SetError(result, FText);
      record.SetDeviceMs(FHost.DeviceMs());
    }
    return record;
  }
  const Report report = *Report::FromBytes(FReportBytes);
  PlanReport(report);
  if (TakeVersionError(FText)) {
    TQV_ReportStruct record;
    record.SetError(QV_Err_BadFormat, FText);
    record.SetDeviceMs(FHost.DeviceMs());
    return record;
  }
  return DeliverStruct(report);
}

// Hands the error text over once through the swap. Later calls answer false until
// PlanInvalidVersion sets a new text.
bool TQV_ESPExtraction::TakeVersionError(std::string& text) {
  if (FVersionError.empty()) return false;
  text.swap(FVersionError);
  FVersionError.clear();
  return true;
}

// A device that resumed an interrupted stream reports that first; what was built waits.
TQV_Result TQV_ESPExtraction::TakeRecovery(std::string& text) {
  // Applies only when this transmit report planned something and the device reports
  // QV_No_Err_Recovered. CheckDeviceError supplies the result and its text.
  if (FItemCount == 0 || FDevice.ErrorCode() != QV_No_Err_Recovered) return QV_No_Err;
  return FHost.CheckDeviceError(text);
}

// Without recovery, item 0 goes to data and items 1 and up are queued: with 3 items, one is
// returned and two wait. With recovery, every item is queued and data gets the recovery text and
// result, so the resumption is seen before the data.
TQV_Result TQV_ESPExtraction::DeliverText(const Report& report, std::string& data) {
  data.clear();
  if (FItemCount == 0) return QV_No_Err;
  std::string recoveryText;
  const TQV_Result result = TakeRecovery(recoveryText);
  const bool recovered = result != QV_No_Err;
  std::size_t first = 0;
  if (recovered) {
    Log(".ESPGetReport QV_No_Err_Recovered vorziehen");
  } else {
    RenderText(report, FItems[0], data);
    first = 1;
  }
  for (std::size_t i = first; i < FItemCount; ++i) {
    RenderText(report, FItems[i], FOut);
    // A full queue drops the rendered item; the drop is only logged.
    if (!FSaveData.Push(FOut) && LogOn()) {
      Log(".ESPGetReport saved data full, report dropped: " + HexDump(FOut));
    }
  }
  if (recovered) data = std::move(recoveryText);
  return result;
}

// Same order as DeliverText, for records. Items that render to rt_None are skipped. When nothing
// renders and there is no recovery, the default record is returned.
TQV_ReportStruct TQV_ESPExtraction::DeliverStruct(const Report& report) {
  TQV_ReportStruct result;
  bool haveResult = false;
  std::string recoveryText;
  if (const TQV_Result recovery = TakeRecovery(recoveryText); recovery != QV_No_Err) {
    result.SetError(recovery, recoveryText);
    result.SetDeviceMs(FHost.DeviceMs());
    haveResult = true;
    Log(".ESPGetReportStruct QV_No_Err_Recovered vorziehen");
  }
  for (std::size_t i = 0; i < FItemCount; ++i) {
    RenderStruct(report, FItems[i], FRecord);
    if (FRecord.GetReportType() == rt_None) continue;
    if (!haveResult) {
      result = FRecord;
      haveResult = true;
      continue;
    }
    // The lock is taken per push because GetReportStructUnguarded and SetSavedReport use the same
    // ring under it.
    std::lock_guard lock(FSavedLock);
    if (!FSavedReports.Push(FRecord) && LogOn()) {
      Log(".ESPGetReportStruct saved reports full, report dropped: " + FRecord.ToDbgString());
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Reading one transmit report

TQV_ESPExtraction::TReadOutcome TQV_ESPExtraction::ReadTransmitReport(TQV_Result& result,
                                                                      std::string& text) {
  // The header is peeked without consuming it, so that a bad start can be skipped byte-exactly;
  // the whole report is then read at the length the header gives.
  result = QV_No_Err;
  text.clear();
  bool complete = false;
  try {
    complete = FDevice.PeekBytes(Report::kHeaderBytes, FHeader);
  } catch (const std::exception& error) {
    result = Failed(".ReadTransmitReport Header failed", &error, text);
    return TReadOutcome::Failed;
  }
  // No full header is available yet. The device's error state decides whether this is silence or a
  // failure.
  if (!complete) return CollectDeviceError(true, result, text);
  const std::size_t length = Report::WholeLength(FHeader);
  // A length of 0 means the header is not a valid report start.
  if (length == 0) return SkipToNextReport(result, text);
  try {
    complete = FDevice.ReadBytes(length, FReportBytes);
  } catch (const std::exception& error) {
    result = Failed(".ReadTransmitReport total failed", &error, text);
    return TReadOutcome::Failed;
  }
  if (!complete) {
    if (LogOn()) Log(".ReadTransmitReport Header=" + HexDump(FHeader));
    return CollectDeviceError(false, result, text);
  }
  // The buffer may have been cleared between the peek and the read.
  const std::optional<Report> report = Report::FromBytes(FReportBytes);
  // The size check also catches a report whose own length differs from the bytes read.
  if (!report || report->Bytes().size() != FReportBytes.size()) {
    result = QV_Err_BadFormat;
    text.assign(kNoReportText);
    AppendHexDump(text, std::string_view(FReportBytes).substr(0, Report::kHeaderBytes));
    if (LogOn()) Log(".ReadTransmitReport " + text);
    return TReadOutcome::Failed;
  }
  // Set once, at the first report; the heartbeat uses it while no timestamp or measurement has
  // been seen. ClearTicks resets it.
  if (FFirstReceiveTicks == 0) FFirstReceiveTicks = Ticks();
  if (IsFileDevice()) LogLowLevel(*report);
  return TReadOutcome::Report;
}

TQV_ESPExtraction::TReadOutcome TQV_ESPExtraction::CollectDeviceError(bool headerMissing,
                                                                      TQV_Result& result,
                                                                      std::string& text) {
  // The outcome is always Nothing, so callers go by `result`: QV_No_Err is silence, anything else
  // is the device error with its text.
  result = FHost.CheckDeviceError(text);
  switch (result) {
    case QV_No_Err:
      return TReadOutcome::Nothing;
    case QV_Err_ReceiveBufferOverflow:
      RestartFPGACheck();
      // Only when the header was missing is the device's text replaced by the overflow text.
      if (headerMissing) text.assign(kOverflowText);
      break;
    case QV_DeviceNotConnected:
      RestartFPGACheck();
      ClearTicks();
      break;
    // The end of a recording is logged as a plain line, not as an error.
    case QV_Err_EndOfFile:
      if (LogOn()) Log(".ReadTransmitReport " + text);
      return TReadOutcome::Nothing;
    default:
      break;
  }
  if (LogOn()) {
    LoggerError(FLogId, FDbgTag + ".ReadTransmitReport DeviceError(" +
                            std::string(QV_ResultName(result)) + ")=" + text);
  }
  return TReadOutcome::Nothing;
}

// The transports hand over whole reports only; should the stream lose its report start all the
// same, it is taken up again at the next magic, one error for the bytes dropped.
TQV_ESPExtraction::TReadOutcome TQV_ESPExtraction::SkipToNextReport(TQV_Result& result,
                                                                    std::string& text) {
  // Always ends as a format error describing the first bad header. The magic is searched from
  // offset 1, so a match on the bad start itself is skipped: a magic at 5 drops 5 bytes. Without
  // any magic, the last magic-length-minus-one bytes are kept. The loop goes on while the newly
  // peeked header is still invalid, up to kResyncLimit bytes, or until a confirm or peek fails.
  result = QV_Err_BadFormat;
  text.assign(kNoReportText);
  AppendHexDump(text, FHeader);
  std::size_t skipped = 0;
  while (skipped < kResyncLimit) {
    const std::size_t next = FHeader.find(Report::kMagic, 1);
    // Without a magic the last bytes may still be the start of one.
    const std::size_t skip =
        next != std::string::npos ? next : FHeader.size() - (Report::kMagic.size() - 1);
    if (!FDevice.ConfirmPeekedData(static_cast<std::uint16_t>(skip))) break;
    skipped += skip;
    if (!FDevice.PeekBytes(Report::kHeaderBytes, FHeader) || Report::WholeLength(FHeader) != 0) {
      break;
    }
  }
  if (LogOn()) Log(".ReadTransmitReport skipped " + std::to_string(skipped) + ": " + text);
  return TReadOutcome::Failed;
}

void TQV_ESPExtraction::LogLowLevel(const Report& report) {
  // The byte-stream log is the log id after this device's own.
  const int byteStreamLog = FLogId + 1;
  if (FLogId < 0 || !LoggerActive(byteStreamLog)) return;
  FText.clear();
  report.AppendLowLevelLogLine(FText);
  LoggerLogIt(byteStreamLog, FText);
}

// ---------------------------------------------------------------------------------------------
// Planning: the reports one transmit report becomes, in delivery order

void TQV_ESPExtraction::PlanReport(const Report& report) {
  // Each transmit report plans from an empty list; the items of the previous report were already
  // delivered or queued.
  FItemCount = 0;
  const std::uint8_t type = report.Type();
  if (type < kFirstMessageType) return PlanMeasurement(report);
  switch (type) {
    case Report::kTypeEmpty:
      return;
    case Report::kTypeMessage:
      return PlanMessage(report);
    case Report::kTypeTimestamp:
      return PlanTimestamp(report);
    case Report::kTypeStatus:
      // An ordinary status (below 240) or the stopped status (255) restarts the FPGA check; the
      // other special codes leave it running.
      if (report.FpgaField() < kLowestSpecialStatus || report.FpgaField() == kStatusStopped) {
        RestartFPGACheck();
      }
      return AddConverted();
    case Report::kTypeStatusDump:
      PlanHeartbeat();
      return AddConverted();
    default:
      return AddConverted();
  }
}

void TQV_ESPExtraction::PlanMeasurement(const Report& report) {
  const bool file = IsFileDevice();
  // On a live device nothing is taken before the version text arrives, since the firmware version
  // and the interval-end timing are not known yet. Recordings go on and deduce them instead.
  if (!file && FFacts.Version < 0) {
    Log(".ESPGetReport no version string -> ignore measurement");
    return;
  }
  FReceiveTicksMeasuremnt = Ticks();
  FRefClockErrorSend = false;
  const std::uint8_t type = report.Type();
  // A new measurement type means a new interval, so the continuity check starts over at the next
  // boundary.
  if (type != FLastMeasMode) {
    if (LogOn()) {
      Log(".ESPGetReport ModeRate changed old=" + IntToHex(FLastMeasMode, 2) +
          " new=" + IntToHex(type, 2));
    }
    RestartFPGACheck();
    FLastMeasMode = type;
  }
  // The low nibble indexes the interval table.
  const std::size_t intervalIndex = type & 0x0F;
  if (intervalIndex >= kQV_MeasIntervalsMs.size()) {
    // No interval to check against or to count time with: passed on as it came.
    if (LogOn()) Log(".ESPGetReport invalid measurement interval, type=" + IntToHex(type, 2));
    return AddConverted();
  }
  const int interval = kQV_MeasIntervalsMs[intervalIndex];
  int fpga = report.FpgaField();
  // One millisecond earlier, wrapping at the modulus: 0 becomes kFPGAModulo - 1.
  if (type == kLateFPGAType) fpga = fpga == 0 ? kFPGAModulo - 1 : fpga - 1;
  if (file && FFacts.Version < 0) DeduceFileTiming(fpga, interval);
  const bool olderFirmware = FFacts.Version < kTimestampFirmware;
  // Older firmware with interval-end timing carries the tenth-second counter in the flags.
  if (olderFirmware && FQDMMeasIntervalEnd) FHost.SetDevice100ms(report.Flags());
  CheckContinuity(fpga, interval);
  // Older firmware at intervals up to 100 ms gets its timestamps generated; everything else is
  // planned as a single measurement.
  if (olderFirmware && interval <= kMaxTimestampInterval) {
    GenerateTimestampsAround(fpga);
  } else {
    AddMeasurement(fpga);
  }
}

// A recording without its version text shows its timing in the first measurement.
void TQV_ESPExtraction::DeduceFileTiming(int fpga, int interval) {
  // Example at a 1000 ms interval: FPGA 999 gives interval-end timing, 1000 gives interval-start
  // timing, 500 decides nothing and leaves the version unset, so the next measurement tries again.
  if ((fpga + 1) % interval == 0) {
    FQDMMeasIntervalEnd = true;
    FFacts.Version = kTimestampFirmware;
  } else if (fpga % interval == 0) {
    FQDMMeasIntervalEnd = false;
    FFacts.Version = kIntervalStartFirmware;
  } else {
    return;
  }
  if (LogOn()) {
    Log(".ESPGetReport FileData FVersion=" + std::to_string(FFacts.Version) +
        " FQDMMeasIntervalEnd=" + std::string(BoolText(FQDMMeasIntervalEnd)));
  }
  FHost.StoreVersionFacts(FFacts);
}

void TQV_ESPExtraction::CheckContinuity(int fpga, int interval) {
  // The exchange stores this time as the reference for the next measurement.
  const int last = FLastFPGA.exchange(fpga);
  int expected = 0;
  bool continuous = false;
  if (last < 0) {
    // The boundary at or below: the last or the first millisecond of an interval. With
    // interval-end timing that is f - (f + 1) mod a: 1000 at a 1000 ms interval expects 999.
    // Taking f - f mod a there would name the found time itself ("expected=1000 found=1000").
    const int offBoundary = FQDMMeasIntervalEnd ? (fpga + 1) % interval : fpga % interval;
    continuous = offBoundary == 0;
    expected = (fpga - offBoundary + kFPGAModulo) % kFPGAModulo;
  } else {
    // Example: last 900 at a 100 ms interval expects 1000, wrapping at kFPGAModulo.
    expected = (last + interval) % kFPGAModulo;
    continuous = fpga == expected;
  }
  if (continuous) return;
  FText =
      "FPGA time Error, expected=" + std::to_string(expected) + " found=" + std::to_string(fpga);
  if (LogOn()) Log(".ESPGetReport " + FText);
  // The break message is planned before the measurement's own item, so it is delivered first.
  AddMessage(kCodeFPGATimeError, FText);
}

// Older firmware sends no tenth-second timestamps: they are made from the FPGA time.
void TQV_ESPExtraction::GenerateTimestampsAround(int fpga) {
  // Interval-end timing: the measurement comes first, and at the last millisecond of a tenth the
  // next tenth follows. Example: FPGA 199 adds a timestamp of Device100ms() + 1.
  if (FQDMMeasIntervalEnd) {
    AddMeasurement(fpga);
    if ((fpga + 1) % kMsPerTenth == 0) AddTimestamp(FHost.Device100ms() + 1);
    return;
  }
  // The time since the last tenth boundary, wrapped at the modulus, advances the tenth counter.
  // Example: offset 100 and FPGA 300 give passed 200 and two more tenths. The offset becomes 300,
  // and the timestamp is emitted because 300 is aligned.
  std::int64_t passed = fpga - FOffsetFPGA;
  if (passed < 0) passed += kFPGAModulo;
  const std::int64_t tenths = FHost.Device100ms() + passed / kMsPerTenth;
  FHost.SetDevice100ms(tenths);
  FOffsetFPGA = fpga - fpga % kMsPerTenth;
  if (fpga % kMsPerTenth == 0) AddTimestamp(tenths);
  AddMeasurement(fpga);
}

void TQV_ESPExtraction::AddMeasurement(int fpga) {
  // The device time is updated only once it is non-negative. Example: FPGA 1234 with Device100ms
  // 50 gives 34 + 5000 = 5034.
  if (FHost.DeviceMs() >= 0) {
    FHost.SetDeviceMs(fpga % kMsPerTenth + FHost.Device100ms() * kMsPerTenth);
  }
  AddConverted();
}

void TQV_ESPExtraction::PlanTimestamp(const Report& report) {
  const int fpga = report.FpgaField();
  // The timestamp report carries the tenth count in its flags.
  const std::int64_t tenths = report.Flags();
  FHost.SetDevice100ms(tenths);
  FHost.SetDeviceMs(fpga % kMsPerTenth + tenths * kMsPerTenth);
  FOffsetFPGA = fpga - fpga % kMsPerTenth;
  // An unaligned timestamp restarts the FPGA check and plans no item.
  if (fpga % kMsPerTenth != 0) {
    // The first timestamp after a start is not aligned.
    if (LogOn()) Log(".ESPGetReport timestamp not aligned, FPGA=" + std::to_string(fpga));
    RestartFPGACheck();
    return;
  }
  // A first timestamp at tenth 0 records no receive tick and marks the power-up case; the
  // heartbeat then picks the repower text.
  if (FReceiveTicksTimestamp == 0 && FHost.DeviceMs() == 0) {
    FPowerUpNoReference = true;
  } else {
    FReceiveTicksTimestamp = Ticks();
    FRefClockErrorSend = false;
  }
  // For recordings the host is told of each aligned timestamp.
  if (IsFileDevice()) FHost.FileTimestampReceived();
  AddConverted();
}

void TQV_ESPExtraction::PlanMessage(const Report& report) {
  switch (report.FpgaField()) {
    case kCodeVersion:
      return PlanVersion(report);
    case kCodeReSync:
    case kCodeScramblerOrOverrun:
      RestartFPGACheck();
      break;
    case kCodeReferenceClockOk:
      RestartFPGACheck();
      FRefClockError = false;
      break;
    case kCodeReferenceClockError:
      RestartFPGACheck();
      FRefClockError = true;
      break;
    default:
      break;
  }
  AddConverted();
}

void TQV_ESPExtraction::PlanHeartbeat() {
  // Only one no-data message is sent until a measurement or timestamp clears FRefClockErrorSend,
  // and none at all while the reference clock is in error.
  if (FRefClockErrorSend || FRefClockError) return;
  const std::int64_t now = Ticks();
  bool due = false;
  // Due when both the last timestamp and the last measurement are older than the alarm time; a
  // tick field still at 0 counts as long past. Before either has arrived, the first receive tick
  // is measured instead.
  if (FReceiveTicksTimestamp != 0 || FReceiveTicksMeasuremnt != 0) {
    due = now - FReceiveTicksTimestamp > kNoDataAlarmMs &&
          now - FReceiveTicksMeasuremnt > kNoDataAlarmMs;
  } else {
    due = FFirstReceiveTicks != 0 && now - FFirstReceiveTicks > kNoDataAlarmMs;
  }
  if (!due) return;
  AddMessage(kCodeNoMeasurementData, FPowerUpNoReference ? kNoDataRepowerText : kNoDataText);
  FRefClockErrorSend = true;
  // The ticks are cleared after the alarm; the next report sets the first receive tick again.
  ClearTicks();
  Log(".ESPGetReport.Heartbeat: no measurement/timestamp received -> 7FF7");
}

// ---------------------------------------------------------------------------------------------
// Version text

void TQV_ESPExtraction::PlanVersion(const Report& report) {
  // A version report cancels a queued version command even when the report itself is ignored.
  if (FHost.RemoveQueuedVersionCommand()) {
    Log(".ESPGetReport version received -> delete version cmd");
  }
  // Only the first valid version per connection is taken; ApplyVersion sets the flag.
  if (FHost.VersionReceived()) {
    Log(".ESPGetReport version already received -> ignore");
    return;
  }
  report.ToBinaryReport(ScramblerSource(), FOut);
  TQV_VersionFacts facts;
  // The first two bytes of the binary report are its code; the version text follows.
  if (!ParseVersion(std::string_view(FOut).substr(2), facts)) {
    return PlanInvalidVersion(facts.VersionString);
  }
  ApplyVersion(facts);
  BuildVersionContent(facts, FText);
  AddMessage(kCodeVersion, FText);
}

void TQV_ESPExtraction::PlanInvalidVersion(std::string_view text) {
  // The version command is resent at most once per kVersionCommandPauseMs. The error text is
  // raised only when the failure count equals kVersionFailuresReported, so exactly once per
  // series; ApplyVersion resets the count.
  ++FVersionFailures;
  const std::int64_t now = Ticks();
  if (FVersionCommandTicks == 0 || now - FVersionCommandTicks >= kVersionCommandPauseMs) {
    Log(".ESPGetReport invalid version string -> send cmd");
    FVersionCommandTicks = now;
    const char command = static_cast<char>(kCmdSendVersion);
    if (!FDevice.DeviceWrite(std::string_view(&command, 1)) && LogOn()) {
      LoggerError(FLogId, FDbgTag + ".ESPGetReport version cmd failed: " + FDevice.ErrorMessage());
    }
  } else {
    Log(".ESPGetReport invalid version string -> version cmd sent just now");
  }
  // A device error of this read, not a data-check message: the application would take the
  // data-check code for counting failures and raise their warnings.
  if (FVersionFailures == kVersionFailuresReported) {
    FVersionError.assign(kInvalidVersionText);
    FVersionError += text;
    if (LogOn()) LoggerError(FLogId, FDbgTag + ".ESPGetReport " + FVersionError);
  }
}

// "<features> / <serial hex> <user> / FW: <name>-<major>.<minor> <date> / HW: <fpga> / IP: <hex>"
bool TQV_ESPExtraction::ParseVersion(std::string_view message, TQV_VersionFacts& facts) {
  // Example firmware part "FW: QV-2.15 x": the dash leads to "2.15 x", major "2", minor "15",
  // Version 215 and date "x". Serial and user come from the second part, "1A2B 3" giving 0x1A2B
  // and user 3.
  facts.Reset();
  const std::string_view text = TrimBlanksAndControls(message);
  facts.VersionString = std::string(text);
  if (text.empty()) {
    Log(".ESPExtractFirmware: empty VersionString");
    return false;
  }
  const std::vector<std::string_view> parts = SplitVersion(text);
  facts.HardFeatureString = std::string(parts[0]);
  // The hardware feature word is taken from the device; the first part is kept only as text.
  facts.HardFeature = FDevice.HardFeature();
  if (parts.size() > 1) {
    const std::string_view idPart = TrimBlanksAndControls(parts[1]);
    const std::size_t blank = idPart.find(' ');
    const std::string_view serialText = idPart.substr(0, blank);
    const std::string_view userText = blank == std::string_view::npos
                                          ? std::string_view{}
                                          : TrimBlanksAndControls(idPart.substr(blank));
    if (const std::optional<std::uint32_t> serial = ParseHex32(serialText)) {
      facts.VersionSerialNumber = *serial;
    } else if (LogOn()) {
      Log(".ESPExtractFirmware: invalid serial number " + std::string(serialText));
    }
    const std::optional<int> user = ParseDecimal(userText, 3);
    // A user id of 255 or more, or one that is not a number, keeps the "none" value set by Reset.
    if (user && *user < kNoUser) {
      facts.VersionUser = *user;
    } else if (LogOn()) {
      Log(".ESPExtractFirmware: invalid user id " + std::string(userText));
    }
  }
  // Without a firmware part the parse fails, and what was parsed so far is not applied; the caller
  // uses only VersionString.
  if (parts.size() < 3 || !parts[2].starts_with(kFirmwarePrefix)) {
    Log(".ESPExtractFirmware: no firmware part");
    return false;
  }
  const std::string_view firmware = parts[2].substr(kFirmwarePrefix.size());
  facts.FWVersionString = std::string(firmware);
  const std::size_t dash = firmware.find('-');
  const std::string_view number =
      dash == std::string_view::npos ? std::string_view{} : firmware.substr(dash + 1);
  const std::size_t dot = number.find('.');
  const std::string_view majorText = number.substr(0, dot);
  const std::string_view afterDot =
      dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
  const std::string_view minorText = afterDot.substr(
      0, std::find_if_not(afterDot.begin(), afterDot.end(), IsDigit) - afterDot.begin());
  const std::optional<int> major = ParseDecimal(majorText, kMaxVersionDigits);
  const std::optional<int> minor = ParseDecimal(minorText, kMaxVersionDigits);
  if (!major || !minor) {
    if (LogOn()) Log(".ESPExtractFirmware: invalid firmware version " + std::string(firmware));
    return false;
  }
  facts.Major = *major;
  facts.Minor = *minor;
  facts.Version = *major * 100 + *minor;
  // The minor part is kept as written, so "2.05" stays "2.05" in the text while Version is 205.
  facts.MajorMinorStr = std::to_string(*major) + "." + std::string(minorText);
  const std::size_t dateStart = minorText.size() + 1;
  if (dateStart < afterDot.size())
    facts.FirmwareDate = TrimBlanksAndControls(afterDot.substr(dateStart));
  if (parts.size() > 3) {
    if (parts[3].starts_with(kFPGAPrefix)) {
      facts.FPGAVersion = TrimBlanksAndControls(parts[3].substr(kFPGAPrefix.size()));
    } else if (LogOn()) {
      Log(".ESPExtractFirmware: invalid FPGA part " + std::string(parts[3]));
    }
  }
  if (parts.size() > 4) {
    // The IP part is hex after "IP: ", turned into dotted text by IPAddressText.
    const std::optional<std::uint32_t> ip =
        parts[4].starts_with(kIPPrefix)
            ? ParseHex32(TrimBlanksAndControls(parts[4].substr(kIPPrefix.size())))
            : std::nullopt;
    if (ip) {
      facts.VersionIP = IPAddressText(*ip);
    } else if (LogOn()) {
      Log(".ESPExtractFirmware: invalid IP part " + std::string(parts[4]));
    }
  }
  return true;
}

void TQV_ESPExtraction::ApplyVersion(const TQV_VersionFacts& facts) {
  if (facts.VersionUser != kNoUser) {
    FDevice.SetCFUserID(static_cast<std::uint8_t>(facts.VersionUser));
  }
  FDevice.SetESPFirmwareVersion(facts.Major, facts.Minor);
  FDevice.SetFirmwareVersionNumber(facts.Version);
  // Firmware newer than kIntervalStartFirmware stamps each measurement at the end of its interval.
  FQDMMeasIntervalEnd = facts.Version > kIntervalStartFirmware;
  if (!facts.FPGAVersion.empty()) FDevice.SetFFPGAVersion(facts.FPGAVersion);
  // The device info is registered only when the version named a serial number; it is marked as an
  // ESP peer, with the reported address if there is one.
  if (facts.VersionSerialNumber != TQV_VersionFacts::kNoSerialNumber) {
    const auto serial = static_cast<std::uint32_t>(facts.VersionSerialNumber);
    FDevice.SetSerialNumberValue(serial);
    TQV_DeviceInfo info = FDevice.GetDeviceInfo();
    info.FSerialNumber = serial;
    info.FPeerType = ptESP;
    if (!facts.VersionIP.empty()) info.FIPAddress = facts.VersionIP;
    FHost.RegisterDeviceInfo(info);
  }
  // With FFacts.Version now set, PlanMeasurement stops ignoring live measurements.
  FFacts = facts;
  FVersionFailures = 0;
  FHost.StoreVersionFacts(FFacts);
  FHost.SetVersionReceived(true);
  if (LogOn()) Log(".ESPGetReport VERSION " + FFacts.VersionString);
}

void TQV_ESPExtraction::BuildVersionContent(const TQV_VersionFacts& facts, std::string& out) const {
  // The content is rebuilt in a fixed layout: the serial as 8 hex digits and the user as a decimal
  // number.
  out = "VERSION ";
  out += facts.HardFeatureString;
  out += " / # ";
  AppendHex(out, static_cast<std::uint32_t>(facts.VersionSerialNumber), 8);
  out += " User ";
  out += std::to_string(facts.VersionUser);
  out += " / ";
  out += facts.FWVersionString;
  out += " / HW: ";
  out += facts.FPGAVersion;
  out += " / IP: ";
  out += facts.VersionIP;
}

// ---------------------------------------------------------------------------------------------
// Plan items

TQV_ESPExtraction::TItem& TQV_ESPExtraction::AddItem(TItemKind kind) {
  // The throw is caught by the public wrappers and reported as QV_Err_Exception.
  if (FItemCount == kMaxItems) throw EQV_Exception("too many reports from one transmit report");
  TItem& item = FItems[FItemCount++];
  item.Kind = kind;
  item.Code = 0;
  item.Tenths = 0;
  // Each item keeps the device time current when it was planned, since later planning steps go on
  // changing it.
  item.DeviceMs = FHost.DeviceMs();
  item.Text.clear();
  return item;
}

void TQV_ESPExtraction::AddConverted() {
  AddItem(TItemKind::Converted);
}

void TQV_ESPExtraction::AddMessage(std::uint16_t code, std::string_view text) {
  TItem& item = AddItem(TItemKind::Message);
  item.Code = code;
  item.Text.assign(text);
}

void TQV_ESPExtraction::AddTimestamp(std::int64_t tenths) {
  // The device time is set to the timestamp's tenth before AddItem takes its copy, so the item
  // carries tenths * 100.
  FHost.SetDeviceMs(tenths * kMsPerTenth);
  AddItem(TItemKind::Timestamp).Tenths = static_cast<std::uint32_t>(tenths);
}

void TQV_ESPExtraction::ClearTicks() {
  FFirstReceiveTicks = 0;
  FReceiveTicksTimestamp = 0;
  FReceiveTicksMeasuremnt = 0;
}

// 0 means "none" in the tick fields, so a clock standing at 0 counts as 1.
std::int64_t TQV_ESPExtraction::Ticks() const {
  return std::max<std::int64_t>(1, FClock.MonotonicMs());
}

TQV_ScramblerSource TQV_ESPExtraction::ScramblerSource() const {
  // Flag version 1 selects the ESP flag layout for descrambling; any other value uses the pointer
  // word.
  return FDevice.FlagVersion() == 1 ? TQV_ScramblerSource::EspFlags
                                    : TQV_ScramblerSource::PointerWord;
}

// The answer to a read-NVS-block command: a WBR block 1..4 or, with no block asked for, the
// calibration; 0 for a block number nothing answers with.
std::uint16_t TQV_ESPExtraction::NvsBlockCode() const {
  // Blocks 1..kCmdMaxWbrBlock are WBR blocks; 0 and "no block asked for" mean calibration.
  const std::uint8_t block = FDevice.BlobNumber();
  if (block >= 1 && block <= kCmdMaxWbrBlock) return kCodeWBR;
  if (block == 0 || block == TQV_BaseDevice::kNoBlobNumber) return kCodeCalibration;
  return 0;
}

bool TQV_ESPExtraction::IsFileDevice() const {
  return IsBinaryRecording(FDevice.DevType());
}

bool TQV_ESPExtraction::LogOn() const {
  return LoggerActive(FLogId);
}

void TQV_ESPExtraction::Log(std::string_view text) const {
  // Checked first so that no line is built while logging is off.
  if (!LogOn()) return;
  std::string line = FDbgTag;
  line += text;
  LoggerLogIt(FLogId, line);
}

// ---------------------------------------------------------------------------------------------
// Rendering: binary reports

void TQV_ESPExtraction::RenderText(const Report& report, const TItem& item, std::string& out) {
  // A timestamp renders as its code followed by four big-endian bytes: 1234 gives 00 00 04 D2.
  out.clear();
  switch (item.Kind) {
    case TItemKind::Converted:
      return RenderConvertedText(report, out);
    case TItemKind::Message:
      PutCode(out, item.Code);
      out += item.Text;
      return;
    case TItemKind::Timestamp:
      PutCode(out, kCodeTenths);
      for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(item.Tenths >> shift));
      return;
  }
}

void TQV_ESPExtraction::RenderConvertedText(const Report& report, std::string& out) {
  const TQV_ScramblerSource source = ScramblerSource();
  const TQV_TransmitKind kind = report.ToBinaryReport(source, out);
  switch (report.Type()) {
    case Report::kTypeToolsData: {
      // A four-byte result is the hardware-feature answer; anything else is an NVS block. A code
      // of 0 is rendered as an unknown type.
      const std::uint16_t code = out.size() == 4 ? kCodeHardFeatures : NvsBlockCode();
      if (code == 0) return UnknownTypeText(report, out);
      // The code is put in front of the converted bytes.
      out.insert(0, 2, '\0');
      out[0] = static_cast<char>(code >> 8);
      out[1] = static_cast<char>(code & 0xFF);
      return;
    }
    case Report::kTypeStatus:
      // The second byte is the low byte of the new data header: with the newer flag layout it
      // carries the filter bits as a measurement header does.
      if (source == TQV_ScramblerSource::EspFlags && report.FpgaField() < kLowestSpecialStatus &&
          out.size() == 4) {
        // Flag bits 2..3 are added as multiples of 64 to byte 3: flags 0x0C add 3 * 64 = 192.
        out[3] = static_cast<char>(out[3] + ((report.Flags() >> 2) & 3) * 64);
      }
      return;
    default:
      // Other types keep their conversion only when it produced a report; otherwise the output is
      // replaced by the unknown-type text.
      if (kind != TQV_TransmitKind::Report) UnknownTypeText(report, out);
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Rendering: report records

void TQV_ESPExtraction::RenderStruct(const Report& report, const TItem& item,
                                     TQV_ReportStruct& out) {
  out.Clear();
  switch (item.Kind) {
    case TItemKind::Converted:
      RenderConvertedStruct(report, out);
      break;
    case TItemKind::Message:
      out.SetMessage(item.Code, item.Text);
      break;
    case TItemKind::Timestamp:
      out.SetTimestamp(item.Tenths);
      break;
  }
  // Only records that got a type receive the planned device time; rt_None records stay empty and
  // are skipped by DeliverStruct.
  if (out.GetReportType() != rt_None) out.SetDeviceMs(item.DeviceMs);
}

void TQV_ESPExtraction::RenderConvertedStruct(const Report& report, TQV_ReportStruct& out) {
  const std::uint8_t type = report.Type();
  // Measurements and GTV data become double records built from the binary report bytes after its
  // code.
  if (type < kFirstMessageType || type == Report::kTypeGtvData) {
    report.ToBinaryReport(ScramblerSource(), FOut);
    out.SetDoubles(CodeOf(FOut), std::string_view(FOut).substr(2));
    return;
  }
  switch (type) {
    case Report::kTypeToolsData: {
      report.ToBinaryReport(ScramblerSource(), FOut);
      const std::uint16_t code = FOut.size() == 4 ? kCodeHardFeatures : NvsBlockCode();
      if (code == kCodeCalibration) return RenderCalibration(FOut, out);
      if (code == kCodeWBR) return RenderNvsBlock(FOut, out);
      if (code == kCodeHardFeatures) return out.SetMessage(code, FOut);
      break;
    }
    case Report::kTypeNvsAnswer: {
      // The FPGA field carries the block letter in its low byte and the block index in its high
      // byte.
      const char letter = static_cast<char>(report.FpgaField() & 0xFF);
      const int index = report.FpgaField() >> 8;
      if (letter == 'b' && index == 0) return RenderCalibration(report.Values(), out);
      if (letter == 'b' && index >= 1 && index <= kCmdMaxWbrBlock) {
        return RenderNvsBlock(report.Values(), out);
      }
      break;
    }
    case Report::kTypeStatus:
      if (report.FpgaField() == kStatusTooManyUsers) {
        return out.SetMessage(kCodeTooManyUsers, kTooManyUsersText);
      }
      break;
    case Report::kTypeStatusDump: {
      TQV_Int32 words{};
      const std::string_view values = report.Values();
      // Words are filled only while four whole bytes remain; the rest stay 0.
      for (std::size_t i = 0; i < words.size() && 4 * i + 4 <= values.size(); ++i) {
        words[i] = LittleEndian32(values, 4 * i);
      }
      return out.SetInt32(kCodeStatusDump, static_cast<int>(report.Count()), words);
    }
    default:
      break;
  }
  // Any type not handled above becomes a message record holding the binary text after its code.
  RenderConvertedText(report, FOut);
  out.SetMessage(CodeOf(FOut), std::string_view(FOut).substr(2));
}

// 24 factors, big-endian signed 32-bit scaled by the device's factor; -1 marks an unset one.
void TQV_ESPExtraction::RenderCalibration(std::string_view bytes, TQV_ReportStruct& out) const {
  // The factor is at least 1, so a zero or negative device factor cannot divide by zero.
  const double factor = std::max<std::int32_t>(1, FDevice.CalibFactorFloatToInt());
  TQV_Doubles values{};
  for (std::size_t i = 0; i < kCalibrationValues && 4 * i + 4 <= bytes.size(); ++i) {
    const auto raw = static_cast<std::int32_t>(ReadBigEndian32(bytes, 4 * i));
    // -1 marks an unset factor and gives 0.0. Example: raw 2500 with factor 1000 gives 2.5.
    values[i] = raw == -1 ? 0.0 : raw / factor;
  }
  out.SetDoubles(kCodeCalibration, static_cast<int>(kCalibrationValues), values);
}

// The device keeps the WBR read going; the record carries its text without "7902; ".
void TQV_ESPExtraction::RenderNvsBlock(std::string_view bytes, TQV_ReportStruct& out) {
  const std::string text = FDevice.Check7902Report(bytes);
  // A text no longer than the prefix sets no message, so the record stays rt_None and is skipped.
  if (text.size() <= k7902Prefix) return;
  out.SetMessage(kCodeWBR, std::string_view(text).substr(k7902Prefix));
}

}  // namespace zyn
