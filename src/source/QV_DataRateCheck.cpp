/*
 * Counts the measurements and timestamps of one source item's reports and checks, at each
 * timestamp, whether the measurements of the window it closes match the interval in the last data
 * header. CountReport is the single entry: it classifies each code as a measurement or, through
 * the role table, as a timestamp, counter reset, re-synchronisation, overrun or ignore-window
 * report, and fills an action for the caller. The counters are shared between these paths, and
 * ResetTimestampDataCounter makes the next check a silent first one. StartConnection,
 * ResetPhaseData and ReceiveBufferCleared are called from outside to clear state at connection and
 * buffer events.
 */
#include "source/QV_DataRateCheck.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "device/core/QV_Header.h"
#include "device/core/QV_ReportCodes.h"

namespace zyn {

namespace {

constexpr std::uint32_t kLostBit = 0x8000;
constexpr std::uint32_t kFirstMessageCode = 0x7000;
constexpr std::string_view kMessagePrefix = "7F22: ";
constexpr std::string_view kScramblerText = "Scrambler in use!";

enum class TCodeRole : std::uint8_t { Tick, Seconds, Tenths, Reset, ReSync, Overrun, IgnoreWindow };

struct TCodeRoleRow {
  std::uint16_t Code;
  TCodeRole Role;
  std::string_view Reason = {};
};

// What each message code does to the counters; codes not listed leave them alone.
constexpr std::array<TCodeRoleRow, 10> kCodeRoles = {{
    {0x7000, TCodeRole::Tick},
    {kCodeSeconds, TCodeRole::Seconds},
    {kCodeTenths, TCodeRole::Tenths},
    {0x7020, TCodeRole::Reset, "7020 header changed"},
    {0x7022, TCodeRole::Reset, "7022 receive buffer cleared"},
    {0x7114, TCodeRole::IgnoreWindow},
    {0x7115, TCodeRole::IgnoreWindow},
    {0x7F23, TCodeRole::Reset, "7F23 buffer cleared after overflow"},
    {0x7F51, TCodeRole::ReSync, "7F51 re-synchronise"},
    {0x7FF2, TCodeRole::Overrun, "7FF2 input data overrun"},
}};

// A lost-data bit does not hide a timestamp.
const TCodeRoleRow* FindCodeRole(std::uint32_t code) {
  // A code with bit 15 set finds the same row as the code without it.
  const std::uint32_t bare = code & ~kLostBit;
  const auto row = std::find_if(kCodeRoles.begin(), kCodeRoles.end(),
                                [bare](const TCodeRoleRow& r) { return r.Code == bare; });
  return row == kCodeRoles.end() ? nullptr : &*row;
}

// Bits 14..12 not all set; bit 15 only flags data lost before it.
bool IsMeasurement(std::uint32_t code) {
  // kNoHeader and larger are excluded; a code below 0x10000 whose bits 14..12 are all set is a
  // message code, not a measurement.
  return code < TSourceDataRateCheck::kNoHeader && (code & 0x7000) != 0x7000;
}

// Indexed by bits 14..12 of a report code in HeaderIsAverage.
constexpr std::array<bool, 8> kAverageModes = {false, true, false, true, false, true, false, false};

void AppendSecondsTime(std::string& out, std::int64_t timestamps) {
  out += std::to_string(timestamps);
  out += 's';
}

void AppendTenthsTime(std::string& out, std::int64_t timestamps) {
  // Below one second the count is shown in milliseconds: 7 tenths gives "700ms"; 25 tenths passes
  // 2.5 to AppendGeneral, then 's'.
  if (timestamps < 10) {
    out += std::to_string(timestamps * 100);
    out += "ms";
    return;
  }
  AppendGeneral(out, static_cast<double>(timestamps) / 10.0);
  out += 's';
}

// The expected counts per interval index 0..19. Up to LastFrequentIndex they are measurements
// between two timestamps, above it timestamps per measurement.
struct TTimestampRule {
  std::array<std::int64_t, TQVHeader::kIntervalCount> Expected;
  int LastFrequentIndex;
  std::string_view FoundAfter;
  void (*AppendTime)(std::string& out, std::int64_t timestamps);
};

// Seconds rule: index 3 expects 100 measurements per timestamp; index 12, above LastFrequentIndex
// 9, expects one measurement every 10 timestamps.
constexpr TTimestampRule kSecondsRule = {
    {1000, 500, 200, 100, 50, 20, 10, 5, 2, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000},
    9,
    " measurements found after ",
    AppendSecondsTime};

constexpr TTimestampRule kTenthsRule = {
    {100, 50, 20, 10, 5, 2, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000},
    6,
    " measurements, found after ",
    AppendTenthsTime};

// With 100 expected, found 98 reports "Measurement missing: expected 100, found 98" and found 101
// reports "Timestamp missing"; an exact match gives an empty string.
std::string CheckFrequentTimestamps(const TTimestampRule& rule, int index, std::int64_t found) {
  const std::int64_t expected = rule.Expected[index];
  if (found == expected) return {};
  std::string message(kMessagePrefix);
  message += found > expected ? "Timestamp" : "Measurement";
  message += " missing: expected ";
  message += std::to_string(expected);
  message += ", found ";
  message += std::to_string(found);
  return message;
}

// `timestamps` counts from the timestamp that closed the last measurement window.
std::string CheckSparseTimestamps(const TTimestampRule& rule, int index, std::int64_t found,
                                  std::int64_t& timestamps) {
  const std::int64_t expected = rule.Expected[index];
  std::string message;
  // Seconds rule index 12 (10 expected): 4 timestamps with 1 measurement reports a missing
  // timestamp and resets; 10 timestamps with none reports "Measurement missing ... after 10s" and
  // resets; 5 timestamps with none is silent and counting goes on.
  if (timestamps < expected) {
    if (found > 0) {
      message = kMessagePrefix;
      message += "Timestamp missing: ";
      message += std::to_string(found);
      message += rule.FoundAfter;
      rule.AppendTime(message, timestamps);
    }
  } else if (found != 1) {
    message = kMessagePrefix;
    message += "Measurement missing: expected 1, found ";
    message += std::to_string(found);
    message += " after ";
    rule.AppendTime(message, timestamps);
  }
  // The next measurement is due a full interval after this window, also after one that held
  // too many: counting on would report the next regular measurement as a fault, too.
  if (found > 0 || timestamps >= expected) timestamps = 0;
  return message;
}

}  // namespace

TSourceDataRateCheck::TSourceDataRateCheck(int logId, int multiId)
    : FLogId(logId), FDbgTag("TSourceItem[" + std::to_string(multiId) + "]") {}

TSourceDataRateAction TSourceDataRateCheck::CountReport(const TSourceDataRateInput& report) {
  TSourceDataRateAction action;
  // The lost-data bit belongs to the string that opened a packed block, not to its pieces.
  FHeader = report.PackedPiece ? report.Code & ~kLostBit : report.Code;
  if (IsMeasurement(report.Code)) {
    CountMeasurement(report, action);
    return action;
  }
  const TCodeRoleRow* row = FindCodeRole(report.Code);
  if (row == nullptr) return action;
  switch (row->Role) {
    case TCodeRole::Tick:
    case TCodeRole::Tenths:
      // The tick line is counted as a tenth-second timestamp, like 0x7016.
      CountTimestamp(report, true, action);
      break;
    case TCodeRole::Seconds:
      CountTimestamp(report, false, action);
      break;
    case TCodeRole::Reset:
      ResetByReport(row->Reason, action);
      break;
    case TCodeRole::ReSync:
      ResetByReport(row->Reason, action);
      action.ReSync = true;
      break;
    case TCodeRole::Overrun:
      // A scrambler notice under the overrun code is only logged; the counters stay as they are.
      if (TrimBlanksAndControls(report.Text) == kScramblerText) {
        if (LogActive()) LoggerLogIt(FLogId, FDbgTag + ".7FF2: " + std::string(kScramblerText));
      } else {
        ResetByReport(row->Reason, action);
      }
      break;
    case TCodeRole::IgnoreWindow:
      OpenIgnoreWindow(report, action);
      break;
  }
  return action;
}

void TSourceDataRateCheck::CountMeasurement(const TSourceDataRateInput& report,
                                            TSourceDataRateAction& action) {
  // The data header is taken even from a measurement that is then dropped, so the next check uses
  // the latest interval.
  FDataHeader = report.Code & ~kLostBit;
  FLastQdmHeader = FDataHeader;
  if (ignoreDataPerSecondCounter > 0) {
    action.Drop = true;
    // The window ends when its count reaches zero; further measurements are counted again.
    if (--ignoreDataPerSecondCounter == 0 && LogActive()) {
      LoggerLogIt(FLogId, FDbgTag + ".IgnoreDataPerSecond: window ended" +
                              (report.PackedPiece ? " inside a packed block" : ""));
    }
    return;
  }
  FFirstDataReceived = true;
  // Measurements before the first timestamp belong to no whole window, so they are not counted.
  if (FFirstTimestampReceived) ++dataPerSecondCounter;
}

void TSourceDataRateCheck::CountTimestamp(const TSourceDataRateInput& report, bool tenths,
                                          TSourceDataRateAction& action) {
  // Sticky: once a tenth-second timestamp was seen, all later checks use the tenths rule, also at
  // full-second timestamps.
  FTenthsTimestamps = FTenthsTimestamps || tenths;
  IncTimestampCounter();
  if (!FFirstTimestampReceived) {
    FFirstTimestampReceived = true;
    if (LogActive()) {
      LoggerLogIt(FLogId, FDbgTag + ".FirstTimestampReceived: " + IntToHex(report.Code, 4));
    }
  }
  const std::int64_t seconds = tenths ? report.Value / 10 : report.Value;
  // A tick carries -1 and sets no ReceivedSec; value 425 tenths gives 42 seconds.
  if (report.Value >= 0 && seconds <= std::numeric_limits<std::uint32_t>::max()) {
    action.SetReceivedSec = true;
    action.ReceivedSec = static_cast<std::uint32_t>(seconds);
  }
  // The closed window's count is kept for the check, and counting for the next window starts at
  // zero.
  dataPerSecondCounter_copy = dataPerSecondCounter;
  dataPerSecondCounter = 0;
  action.Message = CheckDataPerSecondCounter(FTenthsTimestamps, report.LoopForEver);
  // FLastQdmHeader is set after the check, so FinishFirstCheck still sees the report before this
  // timestamp. A tick (-1) or 425 tenths records kCodeTenths; 430 tenths or any seconds report
  // records kCodeSeconds.
  const bool fullSecond = !tenths || (report.Value >= 0 && report.Value % 10 == 0);
  FLastQdmHeader = fullSecond ? kCodeSeconds : kCodeTenths;
}

void TSourceDataRateCheck::OpenIgnoreWindow(const TSourceDataRateInput& report,
                                            TSourceDataRateAction& action) {
  action.Drop = true;
  FLastQdmHeader = report.Code & ~kLostBit;
  // Only a report for the device's current second opens a window; otherwise it is dropped with
  // nothing else ignored.
  if (report.Value < 0 || report.Value != report.ReceivedSec) {
    if (LogActive()) {
      LoggerLogIt(FLogId, FDbgTag + ".IgnoreDataPerSecond: " + IntToHex(report.Code, 4) +
                              " second " + std::to_string(report.Value) + ", ReceivedSec " +
                              std::to_string(report.ReceivedSec) + ": nothing ignored");
    }
    return;
  }
  // When nothing was counted since the receive buffer was cleared, the count saved then is used:
  // second 42, ReceivedSec 42, counter 0 and saved 37 makes CountMeasurement drop the next 37
  // measurements.
  if (dataPerSecondCounter == 0) dataPerSecondCounter = dataPerSecondCounterReset;
  ignoreDataPerSecondCounter = dataPerSecondCounter;
  if (LogActive()) {
    LoggerLogIt(FLogId, FDbgTag + ".IgnoreDataPerSecond: " + IntToHex(report.Code, 4) + " second " +
                            std::to_string(report.Value) + ": ignore " +
                            std::to_string(ignoreDataPerSecondCounter) + " measurements");
  }
}

void TSourceDataRateCheck::ResetByReport(std::string_view reason, TSourceDataRateAction& action) {
  ResetTimestampDataCounter(reason);
  action.CountersReset = true;
}

void TSourceDataRateCheck::IncTimestampCounter() {
  if (FFirstDataReceived) ++FTimestampCounter;
}

std::string TSourceDataRateCheck::CheckDataPerSecondCounter(bool tenths, bool loopForEver) {
  // The skip reasons are tested in this order, and only the first that applies is logged.
  if (!FFirstDataReceived) {
    SkipCheck(TSkipReason::NoData);
    return {};
  }
  if (FDataHeader == kNoHeader) {
    SkipCheck(TSkipReason::NoHeader);
    return {};
  }
  const TQVHeader header(static_cast<std::uint16_t>(FDataHeader));
  if (!header.IntervalIndexValid()) {
    SkipCheck(TSkipReason::InvalidInterval);
    return {};
  }
  // Clearing the last skip lets a later skip of the same reason be logged again.
  FLastSkip = TSkipReason::None;
  const TTimestampRule& rule = tenths ? kTenthsRule : kSecondsRule;
  const int index = header.IntervalIndex();
  std::string message;
  if (index <= rule.LastFrequentIndex) {
    message = CheckFrequentTimestamps(rule, index, dataPerSecondCounter_copy);
    // Frequent intervals judge each window alone, so no timestamps carry over.
    FTimestampCounter = 0;
  } else {
    message = CheckSparseTimestamps(rule, index, dataPerSecondCounter_copy, FTimestampCounter);
  }
  // The first check yields no message to the caller even when it found a fault.
  if (FFirstCheckDataPerSecondCounter) {
    FinishFirstCheck(message, loopForEver);
    return {};
  }
  if (!message.empty() && LogActive()) {
    LoggerError(FLogId, FDbgTag + ".CheckDataPerSecondCounter: " + message);
  }
  return message;
}

// The first check after a reset starts in the middle of a window: its result is only logged.
// It ends at the first timestamp that follows a measurement, which aligns the windows; a file
// that loops jumps back at its end, so its checks stay first checks.
void TSourceDataRateCheck::FinishFirstCheck(const std::string& message, bool loopForEver) {
  if (!message.empty() && LogActive()) {
    LoggerLogIt(FLogId, FDbgTag + ".CheckDataPerSecondCounter first check: " + message);
  }
  // FLastQdmHeader still holds the report before this timestamp; at or above the first message
  // code no measurement came directly before, so the windows are not aligned yet and the next
  // check is again a first one.
  if (FLastQdmHeader >= kFirstMessageCode) return;
  FTimestampCounter = 0;
  dataPerSecondCounter_copy = 0;
  if (!loopForEver) FFirstCheckDataPerSecondCounter = false;
}

// Each reason is logged once, not at every timestamp of a device that sends no measurements.
void TSourceDataRateCheck::SkipCheck(TSkipReason reason) {
  // None is never logged: it returns at the switch below.
  if (reason == FLastSkip) return;
  FLastSkip = reason;
  if (!LogActive()) return;
  std::string text = FDbgTag + ".CheckDataPerSecondCounter skipped: ";
  switch (reason) {
    case TSkipReason::NoData:
      text += "no measurement received yet";
      break;
    case TSkipReason::NoHeader:
      text += "no measurement header known yet";
      break;
    case TSkipReason::InvalidInterval:
      text += "invalid interval index in header " + IntToHex(FDataHeader, 4);
      break;
    case TSkipReason::None:
      return;
  }
  LoggerLogIt(FLogId, text);
}

void TSourceDataRateCheck::StartConnection() {
  // Clears, besides the phase data, the state that ResetPhaseData keeps: last report code, tenths
  // mode, saved counts and the ignore window.
  FHeader = kNoHeader;
  FTenthsTimestamps = false;
  dataPerSecondCounter_copy = 0;
  dataPerSecondCounterReset = 0;
  ignoreDataPerSecondCounter = 0;
  ResetPhaseData();
}

void TSourceDataRateCheck::ResetPhaseData() {
  FDataHeader = kNoHeader;
  FLastQdmHeader = kNoHeader;
  ResetTimestampDataCounter("ResetPhaseData");
}

void TSourceDataRateCheck::ResetTimestampDataCounter(std::string_view reason) {
  FFirstTimestampReceived = false;
  FTimestampCounter = 0;
  FFirstDataReceived = false;
  dataPerSecondCounter = 0;
  // The ignore window and the saved buffer-clear count are left as they are.
  FFirstCheckDataPerSecondCounter = true;
  FLastSkip = TSkipReason::None;
  if (LogActive()) {
    LoggerLogIt(FLogId, FDbgTag + ".ResetTimestampDataCounter: " + std::string(reason));
  }
}

void TSourceDataRateCheck::ReceiveBufferCleared() {
  // Saved for OpenIgnoreWindow, which uses it when no measurement was counted after the clear.
  dataPerSecondCounterReset = dataPerSecondCounter;
  dataPerSecondCounter = 0;
  ignoreDataPerSecondCounter = 0;
  if (LogActive()) {
    LoggerLogIt(FLogId, FDbgTag +
                            ".ReceiveBufferCleared: " + std::to_string(dataPerSecondCounterReset) +
                            " measurements of the current second kept");
  }
}

std::int64_t TSourceDataRateCheck::GetHeaderMs() const {
  if (FDataHeader == kNoHeader) return 0;
  // The gate time comes from TQVHeader for the last measurement's code.
  return TQVHeader(static_cast<std::uint16_t>(FDataHeader)).GateTime();
}

bool TSourceDataRateCheck::HeaderIsAverage() const {
  // kNoHeader is excluded explicitly; a packed piece's code reaches this without bit 15, which the
  // mask ignores anyway.
  return FHeader != kNoHeader && kAverageModes[(FHeader >> 12) & 7];
}

bool TSourceDataRateCheck::HeaderIsTimestampOrQDM() const {
  if (IsMeasurement(FHeader)) return true;
  const TCodeRoleRow* row = FindCodeRole(FHeader);
  // A tick report (role Tick) does not count here; seconds, tenths and ignore-window reports do.
  return row != nullptr && (row->Role == TCodeRole::Seconds || row->Role == TCodeRole::Tenths ||
                            row->Role == TCodeRole::IgnoreWindow);
}

bool TSourceDataRateCheck::LogActive() const {
  return LoggerActive(FLogId);
}

}  // namespace zyn
