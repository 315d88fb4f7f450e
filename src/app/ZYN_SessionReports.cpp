// The counter session's report evaluation: reading one report through the Multi_ door, turning
// read errors into messages, keeping the device time, applying data headers and handing status
// reports, measurements, digital inputs, GTV data and time stamps to the stores and the logging
// engine. Runs in the report thread; windows learn about changes through sync items only.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "app/ZYN_Sessions.h"
#include "base/DateTime.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "logging/SamplerSink.h"

namespace zyn {

namespace {

// Top bit of a report header. Codes are compared with it masked off, so a raw header 0xF005 is
// handled as 0x7005; only NoteOverflowFlag looks at the bit itself.
constexpr std::uint16_t kOverflowFlag = 0x8000;
// Masked codes below this value are data reports (see IsDataCode); the value itself is rcEmpty,
// which Dispatch drops.
constexpr std::uint16_t kFirstMessage = 0x7000;
// Data codes from here up to below kFirstMessage go to raw extraction in DataReport; ApplyInterval
// builds the raw application header from this base.
constexpr std::uint16_t kFirstRawData = 0x6000;
// Masked codes from here upward that Dispatch handles neither by table nor by case are raised as
// device errors; codes below are infos.
constexpr std::uint16_t kFirstDeviceError = 0x7F00;
// FDeviceStartState holds this value until the Multi_ door reports a start state; Evaluate asks
// again on every report until then.
constexpr int kNoDeviceStartState = 0;
// Converts device milliseconds to and from day fractions of the double date-time values.
constexpr double kMsPerDayD = 86400000.0;
// A pending WBR read counts as timed out once more than this many milliseconds have passed since
// FWaitWBRTicks.
constexpr std::int64_t kWBRTimeoutMs = 1000;
// CheckWBRTimeout re-requests after each timeout and gives up at this count: the first and second
// timeouts re-request, the third raises error 102.
constexpr int kWBRTimeouts = 3;
// DataReport clears a PLL error only after more accepted reports than these seconds hold. At a 100
// ms interval that is 4 * (1000 / 100) = 40, so the 41st accepted report clears it.
constexpr int kPLLRecoverySeconds = 4;
// Searched for in error texts: it sets FDeviceInterruptedError, and it is dropped silently during
// a reference clock error.
constexpr std::string_view kInterrupted = "Data transfer interrupted";

// Report codes the evaluation acts on.
enum TReportCode : std::uint16_t {
  rcEmpty = 0x7000,
  rcVersion = 0x7001,
  rcValue24 = 0x7005,
  // Payload is a decimal second count; TakeTimeStamp multiplies it by 10 so that it shares the
  // tenths unit of rcTenths.
  rcSeconds = 0x7015,
  rcTenths = 0x7016,
  rcHardFeatures = 0x7019,
  rcHeaderChanged = 0x7020,
  rcChannelSelection = 0x7021,
  rcBufferCleared = 0x7022,
  rcConnectedUsers = 0x7030,
  // Taken only from text lines; structured records of this code are skipped in Dispatch.
  rcDigitalInputs = 0x7100,
  rcGTV = 0x7900,
  rcCalibration = 0x7901,
  rcWBR = 0x7902,
  rcHeartbeat = 0x7EFF,
  rcUsbReadError = 0x7F21,
  rcDataCheck = 0x7F22,
  rcOverflowCleared = 0x7F23,
  rcAppData = 0x7F40,
  rcReSync = 0x7F51,
  rcQDMError = 0x7FF1,
  rcScramblerOrOverrun = 0x7FF2,
  rcDeviceError = 0x7FF3,
  rcReferenceClockOk = 0x7FF8,
  rcReferenceClockError = 0x7FF9,
  rcPLLUnlocked = 0x7FFF,
};

// Result numbers of Multi_GetReportEx.
enum TReadResult : int {
  // Also stands for structured errors other than write error and server down, so
  // ThreadEvent_GetReportError never tries a reopen for them.
  rrOtherError = 0,
  rrReport = 1,
  rrWriteError = 3,
  rrServerDown = 4,
  // Handled like rrReport after a log line; the text that did arrive is still evaluated.
  rrTextCut = 6,
  rrNotConnected = 7,
  // Returns false without a message.
  rrBufferOverflow = 8,
  rrHardwareFault = 9,
  rrCmdIgnored = 11,
  rrReconnected = 13,
  rrRecovered = 14,
  rrException = 15,
};

// Codes that go on to ThreadEvent_Report unchanged.
constexpr std::array<std::uint16_t, 9> kThreadEventCodes = {
    rcVersion, rcValue24,  rcHardFeatures,       rcCalibration, rcWBR,
    rcAppData, rcQDMError, rcScramblerOrOverrun, rcDeviceError};

// One entry of a sub-number table: a text fragment and the number added to the error code when it
// is found.
struct TSubCodeText {
  int SubCode;
  std::string_view Text;
};

// Device errors refined by their text: the first text found gives the sub-number.
constexpr std::array<TSubCodeText, 2> kQDMErrorTexts = {
    {{1, "QDM: T2 underflow"}, {2, "QDM: T2 d4>=2"}}};
// The order counts: SubCodeOf returns the first entry whose text occurs in the report.
constexpr std::array<TSubCodeText, 4> kOverrunTexts = {{{1, "Input Data Overrun Error"},
                                                        {2, "Raw Data Reception Error"},
                                                        {3, "Scrambler in use"},
                                                        {4, "Transmit Buffer Overflow"}}};

// Linear search of the table; 0 when no fragment occurs. A 0x7FF2 report containing "Scrambler in
// use" gives 3, so ThreadEvent_Report raises 0x7FF2 * 16 + 3.
template <std::size_t N>
int SubCodeOf(std::string_view text, const std::array<TSubCodeText, N>& table) {
  for (const TSubCodeText& entry : table) {
    if (text.find(entry.Text) != std::string_view::npos) return entry.SubCode;
  }
  return 0;
}

// Indexed by the header's scrambler index; ApplyScrambler shows any index of 4 or more as its
// number.
constexpr std::array<std::string_view, 4> kScramblerTexts = {"off", "Auto", "Trim", "used"};

// What a structured error record does: the message code, and whether the source closes.
struct TStructErrorAction {
  TQV_Result Error;
  int Code;
  bool Close;
};

// Looked up by HandleStructError after its own special cases. An error missing from the table gets
// code 21 and leaves the device open.
constexpr std::array<TStructErrorAction, 8> kStructErrorActions = {{
    {QV_WriteError, 22, true},
    {QV_Err_ServerDown, 22, true},
    {QV_HardwareFault, 22, true},
    {QV_Err_Disconnected, 22, true},
    {QV_CmdIgnored, 76, false},
    {QV_DeviceNotConnected, 21, false},
    {QV_Err_Exception, 21, false},
    {QV_Err_EndOfFile, 71, true},
}};

// Status reports whose structured record is rendered as "HHHH; " + content.
constexpr std::array<std::uint16_t, 6> kContentTextCodes = {
    rcWBR, rcAppData, rcReSync, rcQDMError, rcScramblerOrOverrun, rcDeviceError};

// Accepts an optional leading '$' and then 1 to 8 hex digits, all of which must be consumed.
// "$0003" gives 3; "", "$", "12G" and nine digits give nullopt.
std::optional<std::uint32_t> ParseHexNumber(std::string_view text) {
  if (text.starts_with('$')) text.remove_prefix(1);
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Signed base 10 over the whole text; empty text, a leading '+', blanks or trailing characters
// give nullopt.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The payload: the text after the fifth character, trimmed; the version text follows the code
// directly.
std::string_view PayloadOf(std::string_view line, std::uint16_t code) {
  // Text reports read "HHHH; value" or "HHHH: value", so the payload starts after five characters:
  // "7015; 123" gives "123". The version text starts right after the four code digits. A line of
  // five characters or fewer gives an empty payload.
  const std::size_t from = code == rcVersion ? 4 : 5;
  if (line.size() <= from) return {};
  return TrimBlanksAndControls(line.substr(from));
}

// Expects the code with the overflow flag already masked off.
bool IsDataCode(std::uint16_t code) {
  return code < kFirstMessage;
}

// Rounds a day count to whole seconds: 500 ms and more go up.
double RoundToSecond(double dayCount) {
  const auto ms = static_cast<std::int64_t>(std::llround(dayCount * kMsPerDayD));
  // 90061499 ms keeps 90061000 and 90061500 goes up to 90062000; for -1 ms the remainder becomes
  // 999 and the result is 0.
  std::int64_t part = ms % 1000;
  if (part < 0) part += 1000;
  const std::int64_t whole = ms - part + (part > 499 ? 1000 : 0);
  return static_cast<double>(whole) / kMsPerDayD;
}

}  // namespace

// ----- reading -----

const Clock& TQVSessionItem::SessionClock() const {
  // Uses the environment's clock when one is set, otherwise the system clock.
  return FEnv.SessionClock != nullptr ? *FEnv.SessionClock : SystemClock();
}

// Returns true when a report was evaluated or the connection recovered or reconnected. Exceptions
// are logged with the session tag and rethrown to the caller.
bool TQVSessionItem::GetReport() {
  // A copy shares the stores of its original, which reads for both.
  if (IsCopy() || !DeviceOpened()) return false;
  try {
    // Structured reading is used only in expert mode while FReportStruct is set; otherwise the
    // text interface is read.
    if (FEnv.ExpertMode && FReportStruct.load()) return ReadReportStruct();
    return ReadReport();
  } catch (const std::exception& error) {
    LoggerException(LogId(), DbgTag() + ".ReportAuswerten failed", error);
    throw;
  }
}

bool TQVSessionItem::ReadReport() {
  // -1 means the read brought no device time; TakeDeviceTime then keeps the last one.
  std::int64_t deviceMs = -1;
  const int result = FEnv.Multi->GetReportEx(FMultiId, FReportText, deviceMs);
  // A missing device time is logged only for text reports that brought text.
  TakeDeviceTime(deviceMs, !FReportText.empty() && (result == rrReport || result == rrTextCut));
  return HandleReadResult(result, FReportText);
}

bool TQVSessionItem::ReadReportStruct() {
  FEnv.Multi->GetReportStruct(FReportRecord, FMultiId);
  const TQV_ReportType type = FReportRecord.GetReportType();
  // rt_None means nothing is waiting, which counts as no report.
  if (type == rt_None) return false;
  if (type == rt_Error) {
    return HandleStructError(FReportRecord.GetErrorCode(), FReportRecord.GetErrorText());
  }
  // Structured records never log a missing device time.
  TakeDeviceTime(FReportRecord.GetDeviceMs(), false);
  ReportAuswertenStruct(FReportRecord);
  return true;
}

// Keeps the last known device time and turns it into FQDMDateTime. With an interval above 1 ms the
// time is cut down to it: 12345 ms at 100 ms becomes 12300, and that value is stored back. Until
// TakeStartTime sets a start, no date time is produced.
void TQVSessionItem::TakeDeviceTime(std::int64_t deviceMs, bool textReport) {
  if (deviceMs != -1) FDeviceMs.store(deviceMs);
  std::int64_t ms = FDeviceMs.load();
  if (ms == -1) {
    if (textReport) Log(".ReadReport FDeviceMs = -1");
    return;
  }
  const double start = FQDMDateTimeStart.load();
  if (std::isnan(start)) return;
  const int interval = GetIntervalMs();
  if (interval > 1) {
    ms -= ms % interval;
    FDeviceMs.store(ms);
  }
  FQDMDateTime.store(start + static_cast<double>(ms) / kMsPerDayD);
  // The check waits for a start time, so it runs on the first report after the start is known.
  if (FQDMtimeCheckNeeded.load()) QDMtimePlausibilityCheck();
}

// Returns true only for an evaluated report, a recovered connection and a reconnect. Every other
// result is turned into a message, a closed device, or both.
bool TQVSessionItem::HandleReadResult(int result, const std::string& text) {
  switch (result) {
    case rrTextCut:
      Log(".GetReport: report text cut");
      [[fallthrough]];
    case rrReport:
      // An empty text counts as no report even when the read succeeded.
      if (text.empty()) return false;
      ReportAuswerten(text);
      return true;
    case rrRecovered:
      if (LogActive()) Log(".GetReport: interrupted connection recovered " + text);
      // Code 23 becomes an info rather than an error in ThreadEvent_GetReportError.
      ThreadEvent_GetReportError(23, result, text);
      return true;
    case rrWriteError:
    case rrServerDown:
    case rrHardwareFault:
      // For write errors and server down, ThreadEvent_GetReportError first tries one reopen and
      // lowers the code to 21 when that works; CloseDevice follows in both cases.
      ThreadEvent_GetReportError(22, result, text);
      CloseDevice(false);
      return false;
    case rrNotConnected:
      // File devices close with an info and network devices close with an error; other connections
      // stay open and only get error 21.
      if (ConnectionType() == ctFile || FEnv.Multi->IsFileDevice(FMultiId)) {
        AddInfo(71, 0, text);
        Log(".GetReport: FileDevice closed -> CloseDevice");
        CloseDevice(false);
      } else if (ConnectionType() == ctNetwork) {
        ThreadEvent_GetReportError(22, result, text);
        Log(".GetReport: NetworkDevice closed -> CloseDevice");
        CloseDevice(false);
      } else {
        ThreadEvent_GetReportError(21, result, text);
      }
      return false;
    case rrCmdIgnored:
      ThreadEvent_GetReportError(76, result, text);
      return false;
    case rrReconnected:
      ThreadEvent_GetReportError(31, result, text);
      // The sampler is told of the data loss, and the reconnect clears the reference clock error
      // state.
      if (FEnv.Sampler) FEnv.Sampler->UpdateSession(Index(), IsCopy(), evLossOfData, text);
      FReferenceClockError.store(false);
      return true;
    case rrException:
      if (LogActive()) Log(".GetReport Exception: " + text);
      ThreadEvent_GetReportError(21, result, text);
      return false;
    case rrBufferOverflow:
      // The loss shows in the reports' overflow flag.
      return false;
    default:
      // While a reference clock error is set, interruption texts are dropped without a message.
      if (FReferenceClockError.load() && text.find(kInterrupted) != std::string::npos) {
        if (LogActive()) Log(".GetReport: State ReferenceClockError -> ignore " + text);
        return false;
      }
      ThreadEvent_GetReportError(21, result, text);
      return false;
  }
}

// Recovered and reconnected reuse the text handling; a receive buffer overflow is silent like
// rrBufferOverflow; everything else goes through kStructErrorActions. The result is always false
// except through the two reused text paths.
bool TQVSessionItem::HandleStructError(TQV_Result error, const std::string& text) {
  switch (error) {
    case QV_No_Err_Recovered:
      return HandleReadResult(rrRecovered, text);
    case QV_Err_Reconnected:
      return HandleReadResult(rrReconnected, text);
    case QV_Err_ReceiveBufferOverflow:
      return false;
    default:
      break;
  }
  const auto found = std::find_if(kStructErrorActions.begin(), kStructErrorActions.end(),
                                  [error](const auto& action) { return action.Error == error; });
  // Unlisted errors default to code 21 and leave the device open.
  const int code = found != kStructErrorActions.end() ? found->Code : 21;
  const bool close = found != kStructErrorActions.end() && found->Close;
  // Only the end-of-file entry carries code 71, which becomes an info, as for a closed file
  // device.
  if (code == 71) {
    AddInfo(71, 0, text);
  } else {
    // Maps the error to the text result number, so that only write errors and server down can
    // trigger the reopen in ThreadEvent_GetReportError.
    const int result = error == QV_WriteError       ? rrWriteError
                       : error == QV_Err_ServerDown ? rrServerDown
                                                    : rrOtherError;
    ThreadEvent_GetReportError(code, result, text);
  }
  if (close) CloseDevice(false);
  return false;
}

void TQVSessionItem::ThreadEvent_GetReportError(int code, int result, const std::string& text) {
  // The short-circuit means ReopenAfterWriteError runs only for code 22 with those two results; a
  // reopen that succeeds lowers the message to code 21.
  if (code == 22 && (result == rrWriteError || result == rrServerDown) && ReopenAfterWriteError()) {
    code = 21;
  }
  if (code == 23) {
    AddInfo(23, 0, text);
  } else if (!text.empty()) {
    AddError(code, 0, text);
  }
  // Set whatever the code, so the interrupted state is kept even when no message was added.
  if (text.find(kInterrupted) != std::string::npos) {
    FDeviceInterruptedError.store(true);
    Log(".ThreadEvent_GetReportError Data transfer interrupted");
  }
}

// The connection is tried once more: when it comes back, the failure was a passing one.
bool TQVSessionItem::ReopenAfterWriteError() {
  // FConnectionLock is held across building the connection, closing it and opening it again, so
  // the three steps run as one.
  const std::lock_guard<std::mutex> guard(FConnectionLock);
  if (!DeviceOpened()) return false;
  std::string connection = BuildConnection(true).Connection;
  FEnv.Multi->CloseConnection(FMultiId);
  const bool reopened =
      FEnv.Multi->OpenConnectionEx(FMultiId, connection, false, false) == kMultiOk;
  if (LogActive()) {
    // The connection text is logged only when the reopen failed.
    Log(std::string(".ThreadEvent_GetReportError reopen ") + (reopened ? "ok" : "failed: ") +
        (reopened ? std::string() : connection));
  }
  return reopened;
}

// ----- evaluation -----

void TQVSessionItem::ReportAuswerten(std::string_view line) {
  // Text reports pass a null record; later steps use the null to tell a text line from a
  // structured one.
  Evaluate(line, nullptr);
}

// Status reports become their text lines; measurements keep their record.
void TQVSessionItem::ReportAuswertenStruct(const TQV_ReportStruct& report) {
  const auto header = static_cast<std::uint16_t>(report.GetHeader());
  const std::uint16_t code = header & ~kOverflowFlag;
  std::string& line = FLineBuffer;
  line.clear();
  // The line starts with the raw header in four hex digits, flag included, so Evaluate parses the
  // code exactly as it would from a text report.
  AppendHex(line, header, 4);
  // Data records are evaluated by code alone; their values come from the record itself.
  if (IsDataCode(code)) {
    Evaluate(line, &report);
    return;
  }
  const std::int64_t stamp = report.GetTimeStamp();
  // A stamp of 42 under 0x7015 gives "7015; 42", whose payload is "42".
  if (code == rcSeconds || code == rcTenths) {
    line.append("; ");
    line.append(std::to_string(stamp));
    if (code == rcTenths && LogActive()) Log(".ReportAuswerten: 100ms: " + std::to_string(stamp));
  } else if (code == rcVersion) {
    // The content follows the code directly, matching the four-character payload offset used for
    // the version.
    line.append(report.GetContentView());
  } else if (code == rcHardFeatures) {
    // Gives "7019; $" followed by eight hex digits, a form TakeHardFeatureReport accepts.
    line.append("; $");
    AppendHex(line, report.GetContentCardinal(), 8);
  } else if (code == rcHeaderChanged) {
    line.append("; $");
    AppendHex(line, report.GetContentWord(), 4);
  } else if (code == rcCalibration) {
    line.append("; ");
    report.AppendDoubleString(line, FDecSep.load());
  } else if (std::find(kContentTextCodes.begin(), kContentTextCodes.end(), code) !=
             kContentTextCodes.end()) {
    line.append("; ");
    line.append(report.GetContentView());
  } else {
    // Any other status report gets ": " and its trimmed content; the payload offset of five skips
    // the separator here as well.
    line.append(": ");
    line.append(TrimBlanksAndControls(report.GetContentView()));
  }
  Evaluate(line, &report);
}

// The steps run in a fixed order: parse the code, store the raw header, cut the payload, fetch the
// start state, apply the start-up waits, note the overflow flag, store the masked header, set the
// start time, then dispatch. An ignored report stops after the waits.
void TQVSessionItem::Evaluate(std::string_view line, const TQV_ReportStruct* record) {
  // A line shorter than four characters, or one without a hex code at its start, is only logged.
  const auto parsed = line.size() >= 4 ? ParseHexNumber(line.substr(0, 4)) : std::nullopt;
  if (!parsed) {
    if (LogActive()) Log(".ReportAuswerten: no report code: " + std::string(line));
    return;
  }
  const auto rawCode = static_cast<std::uint16_t>(*parsed);
  const std::uint16_t code = rawCode & ~kOverflowFlag;
  FHeader.store(rawCode);
  const std::string_view payload = PayloadOf(line, code);
  if (FDeviceStartState.load() == kNoDeviceStartState) {
    FDeviceStartState.store(FEnv.Multi->GetDeviceStartState(FMultiId));
  }
  // An ignored report skips overflow counting and the start time as well as dispatch.
  if (IgnoredWhileWaiting(code, line, payload)) return;
  if (DebugReport() && code != rcEmpty && LogActive()) {
    Log(".ReportAuswerten: ms=" + std::to_string(FDeviceMs.load()) + ", Data=" + std::string(line));
  }
  NoteOverflowFlag(rawCode);
  FHeader.store(code);
  TakeStartTime(code);
  Dispatch(code, line, payload, record);
}

// Returns true when the report is dropped. While either wait is set, data and time-stamp reports
// are dropped; GTV reports are dropped only during the buffer wait. A dropped seconds stamp is
// kept in FIgnoredTimestamp for DataReport to replay, while a dropped data report clears it.
// Header changes are still applied, so mode and interval follow the device.
bool TQVSessionItem::IgnoredWhileWaiting(std::uint16_t code, std::string_view line,
                                         std::string_view payload) {
  const bool bufferWait = FWaitBufferCleared.load();
  const bool wbrWait = FWaitWBRData.load();
  const bool timed = IsDataCode(code) || code == rcSeconds || code == rcTenths;
  if (!((bufferWait || wbrWait) && timed) && !(bufferWait && code == rcGTV)) return false;
  if (code == rcSeconds) {
    FIgnoredTimestamp.assign(payload);
  } else if (IsDataCode(code)) {
    FIgnoredTimestamp.clear();
    // Applied without change messages, because no header is reported as a change during the wait.
    if (code != FDataHeader.load()) {
      SetDataHeader(code, false, false);
      // A header in mode 6 makes raw data wait until a time stamp falls on the interval; see
      // CheckRawTimestamp.
      if (TQVHeader(code).Mode() == 6) FWaitRawTimestamp.store(true);
    }
  }
  if (LogActive()) {
    // The four waits: buffer cleared, expected header, WBR data, re-sync.
    std::string flags = {bufferWait ? '1' : '0', '0', wbrWait ? '1' : '0', '0'};
    Log(".ReportAuswerten: ignore(" + flags + ") Data=" + std::string(line) +
        " FDeviceMs=" + std::to_string(FDeviceMs.load()));
  }
  // The WBR timeout is only checked when a report has been dropped for that wait.
  if (wbrWait) CheckWBRTimeout();
  return true;
}

// A negative start tick means no WBR read is pending. With the start at 5000 ms and now at 6001 ms
// the timeout is reached: the count goes from 0 to 1, which is below 3, so the read is requested
// again and the timer restarts at 6001.
void TQVSessionItem::CheckWBRTimeout() {
  const std::int64_t started = FWaitWBRTicks.load();
  const std::int64_t now = SessionClock().MonotonicMs();
  if (started < 0 || now - started <= kWBRTimeoutMs) return;
  // fetch_add returns the old count, so the third timeout gives 2 + 1 = 3 and raises the error.
  if (FWaitWBRCount.fetch_add(1) + 1 >= kWBRTimeouts) {
    AddError(102, 0, "Failed to read WBR data from device with timeout");
    ResetWaitWBRData();
    return;
  }
  FEnv.Multi->ReadWBRData(FMultiId);
  FWaitWBRTicks.store(now);
}

// The first flagged report of a series raises one error and counts one loss; the rest of the
// series is only logged. The first report without the flag ends the series and logs its length.
void TQVSessionItem::NoteOverflowFlag(std::uint16_t rawCode) {
  if ((rawCode & kOverflowFlag) != 0) {
    if (FOverflowCounter.fetch_add(1) == 0) {
      AddError(31, 0, "Device reports transmit buffer overflow. Data lost!");
      FQDM->IncLost();
    } else if (LogActive()) {
      Log(".ReportAuswerten: Ignore Overflow Header=" + IntToHex(rawCode, 4));
    }
    return;
  }
  const int series = FOverflowCounter.exchange(0);
  if (series > 0 && LogActive()) {
    Log(".ReportAuswerten: Overflow series ended, OverflowCounter=" + std::to_string(series));
  }
}

// Sets the start once, on the first data or time-stamp report that carries a device time; a ReSync
// resets it to NaN, which starts it again. The start is the clock time minus the device time,
// rounded to the second: at 10:00:05.700 with 5200 ms it is 10:00:00.500, which rounds up to
// 10:00:01, and FQDMDateTime becomes 10:00:06.200.
void TQVSessionItem::TakeStartTime(std::uint16_t code) {
  const std::int64_t ms = FDeviceMs.load();
  if (!std::isnan(FQDMDateTimeStart.load()) || ms == -1) return;
  if (!IsDataCode(code) && code != rcSeconds && code != rcTenths) return;
  // UTC is used only when LogTimeZoneSystem is set and returns true; otherwise local time.
  const bool utc = FEnv.LogTimeZoneSystem && FEnv.LogTimeZoneSystem();
  const double now = utc ? SessionClock().UtcNow() : SessionClock().LocalNow();
  const double start = RoundToSecond(now - static_cast<double>(ms) / kMsPerDayD);
  FQDMDateTimeStart.store(start);
  FQDMDateTime.store(start + static_cast<double>(ms) / kMsPerDayD);
  if (LogActive()) {
    Log(".ReportAuswerten QDMDateTimeStart=" + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", start) +
        " QDMDateTime=" + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", FQDMDateTime.load()));
  }
  if (FQDMtimeCheckNeeded.load()) QDMtimePlausibilityCheck();
}

void TQVSessionItem::Dispatch(std::uint16_t code, std::string_view line, std::string_view payload,
                              const TQV_ReportStruct* record) {
  if (IsDataCode(code)) {
    DataReport(code, line, record);
    return;
  }
  // The table is searched before the switch, so these codes never reach the generic device error
  // branch: 0x7FF1, for one, goes to ThreadEvent_Report with its sub-number.
  if (std::find(kThreadEventCodes.begin(), kThreadEventCodes.end(), code) !=
      kThreadEventCodes.end()) {
    ThreadEvent_Report(code, line);
    return;
  }
  switch (code) {
    case rcEmpty:
      return;
    case rcSeconds:
    case rcTenths:
      TakeTimeStamp(code, payload);
      return;
    case rcHeaderChanged:
      TakeHeaderChange(line, payload);
      return;
    case rcChannelSelection:
      AddInfo(rcChannelSelection, 0, std::string(line));
      return;
    case rcBufferCleared:
      ResetWaitBufferCleared();
      FQDM->BufferCleared(rcBufferCleared);
      FGTV->BufferCleared(rcBufferCleared);
      return;
    case rcConnectedUsers:
      TakeConnectedUsers(payload);
      AddInfo(rcConnectedUsers, 0, std::string(line));
      return;
    case rcDigitalInputs:
      // Digital inputs and GTV data are taken only from text lines; heartbeats are taken from
      // either form.
      if (record == nullptr) FQDM->AddFDI(line);
      return;
    case rcGTV:
      if (record != nullptr) return;
      FGTV->AddGTV(line);
      // ThreadEvent_Report has no case for GTV, so for RTC sessions this only logs the line and
      // keeps it in FBufNo7000.
      if (FIsRTC.load()) ThreadEvent_Report(code, line);
      return;
    case rcHeartbeat:
      if (record != nullptr) {
        FQDM->AddHeartbeat(*record);
      } else {
        FQDM->AddHeartbeat(line, FDeviceMs.load());
      }
      return;
    case rcUsbReadError:
      AddError(31, 0, std::string(payload));
      return;
    case rcDataCheck:
      AddWarning(rcDataCheck, 0, std::string(line));
      return;
    case rcOverflowCleared:
      FQDM->BufferCleared(rcOverflowCleared);
      FGTV->BufferCleared(rcOverflowCleared);
      AddError(31, 0, std::string(payload));
      return;
    case rcReSync:
      // Clearing the start and the device time makes the next timed report that brings a device
      // time set a new start in TakeStartTime.
      FQDM->ReSync(std::string(payload));
      FQDMDateTime.store(std::numeric_limits<double>::quiet_NaN());
      FQDMDateTimeStart.store(std::numeric_limits<double>::quiet_NaN());
      FDeviceMs.store(-1);
      if (FEnv.LogTimeSourceQDM && FEnv.LogTimeSourceQDM()) {
        AddWarning(45, 0, "Re sync, QDM time resetted");
      }
      ThreadEvent_Report(code, line);
      return;
    case rcReferenceClockOk:
      FReferenceClockError.store(false);
      FPLLError.store(false);
      FQDM->SetPLLError(false);
      FQDM->Reset();
      AddInfo(rcReferenceClockOk, 0, std::string(line));
      return;
    case rcReferenceClockError:
      // While this flag is set, TakeTimeStamp ignores seconds stamps and DataReport drops data
      // unless FReportDataDuringReferenceClockError is set.
      FReferenceClockError.store(true);
      FPLLError.store(false);
      FQDM->SetPLLError(false);
      if (FEnv.Sampler) {
        FEnv.Sampler->UpdateSession(Index(), IsCopy(), evReferenceClockError, std::string(payload));
      }
      AddError(rcReferenceClockError, 0, std::string(line));
      return;
    default:
      break;
  }
  // Unlisted codes from 0x7F00 upward are device errors. PLL unlocked also resets the count that
  // DataReport uses to clear the error again.
  if (code >= kFirstDeviceError) {
    if (LogActive()) Log(".ReportAuswerten: device error " + std::string(line));
    TellSampler(evDeviceError);
    if (code == rcPLLUnlocked) {
      FPLLError.store(true);
      FQDM->SetPLLError(true);
      FPLLokCount.store(0);
    }
    AddError(code, 0, std::string(line));
    return;
  }
  AddInfo(code, 0, std::string(line));
}

// Time stamps are handed on in tenths: a seconds payload of 12 becomes 120, and a tenths payload
// passes as it is. Payloads that are not plain decimals are logged and dropped.
void TQVSessionItem::TakeTimeStamp(std::uint16_t code, std::string_view payload) {
  if (code == rcSeconds && FReferenceClockError.load()) {
    if (LogActive()) {
      Log(".ReportAuswerten during ReferenceClockError ignore Seconds: " + std::string(payload));
    }
    return;
  }
  const auto value = ParseDecimal(payload);
  if (!value) {
    if (LogActive()) Log(".ReportAuswerten: invalid time stamp: " + std::string(payload));
    return;
  }
  if (code == rcSeconds) {
    const std::lock_guard<std::mutex> guard(FLock);
    // Kept under FLock because BufNo7015 reads it from other threads.
    FBufNo7015.assign(payload);
  }
  const int tenths = static_cast<int>(code == rcSeconds ? *value * 10 : *value);
  if (FEnv.Sampler) FEnv.Sampler->AddTimeStamp(Index(), IsCopy(), tenths);
  FQDM->AddTimeStamp(tenths);
  CheckRawTimestamp();
}

// The raw-data wait ends on the first time stamp whose device time falls on the interval: at 1000
// ms, 3000 ends it while 3100 or a missing time (-1) keeps it.
void TQVSessionItem::CheckRawTimestamp() {
  if (!FWaitRawTimestamp.load()) return;
  const std::int64_t ms = FDeviceMs.load();
  const int interval = std::max(1, GetIntervalMs());
  if (ms >= 0 && ms % interval == 0) {
    FWaitRawTimestamp.store(false);
    Log(".ReportAuswerten WaitRawTimestamp -> passt");
  } else {
    Log(".ReportAuswerten WaitRawTimestamp -> passt NICHT");
  }
}

// The payload must be a hex number of at most 0xFFFF. Changes are reported only when an earlier
// header is known, and the remaining time is set to two intervals.
void TQVSessionItem::TakeHeaderChange(std::string_view line, std::string_view payload) {
  const auto header = ParseHexNumber(payload);
  if (!header || *header > 0xFFFF) {
    if (LogActive()) Log(".ReportAuswerten: invalid data header: " + std::string(line));
    return;
  }
  FHeader.store(static_cast<int>(*header));
  SetDataHeader(static_cast<int>(*header), FOldHeader.load() != kNoHeader, true);
  if (TQVHeader(static_cast<std::uint16_t>(*header)).Mode() == 6) FWaitRawTimestamp.store(true);
  FRemainTime.store(2.0 * GetIntervalMs() / 1000.0);
  ThreadEvent_Report(rcHeaderChanged, line);
}

// Data is dropped during a reference clock error unless allowed. A seconds stamp dropped while
// waiting is first replayed to the sampler and FBufNo7015, and is then forgotten even when it does
// not parse.
void TQVSessionItem::DataReport(std::uint16_t code, std::string_view line,
                                const TQV_ReportStruct* record) {
  if (FReferenceClockError.load() && !FReportDataDuringReferenceClockError.load()) return;
  if (!FIgnoredTimestamp.empty()) {
    if (LogActive()) Log(".ReportAuswerten: repeat ignored time stamp " + FIgnoredTimestamp);
    if (const auto seconds = ParseDecimal(FIgnoredTimestamp)) {
      if (FEnv.Sampler)
        FEnv.Sampler->AddTimeStamp(Index(), IsCopy(), static_cast<int>(*seconds * 10));
      const std::lock_guard<std::mutex> guard(FLock);
      FBufNo7015.assign(FIgnoredTimestamp);
    }
    FIgnoredTimestamp.clear();
    Log(".ReportAuswerten: repeat ignored time stamp END");
  }
  // A new code is applied as the data header, with change messages once an earlier header exists.
  // An unchanged code with PPI index 1 and a sent PPI command syncs the PPI instead; that command
  // flag is then cleared either way.
  if (code != FOldHeader.load()) {
    SetDataHeader(code, FOldHeader.load() != kNoHeader, false);
    FRemainTime.store(GetIntervalMs() / 1000.0);
  } else if (FPPIindex.load() == 1 && FPPIcmdSent.load()) {
    Sync(skPPI, 1);
  }
  FPPIcmdSent.store(false);
  PublishDeviceTimeText();
  bool accepted = false;
  // Raw data is taken only from text lines, and not while the raw time-stamp wait is set.
  if (code >= kFirstRawData) {
    if (record != nullptr) return;
    if (FWaitRawTimestamp.load()) {
      Log(".ReportAuswerten ignore (WaitTimestamp)");
      return;
    }
    accepted = FQDM->ExtractRawData(line, FDeviceMs.load());
  } else if (record != nullptr) {
    accepted = FQDM->ExtractReport(*record);
  } else {
    accepted = FQDM->ExtractData(line, FDeviceMs.load());
  }
  // A rejected report restarts the PLL recovery count; an accepted one adds to it only while the
  // PLL error is set.
  if (!accepted) {
    FPLLokCount.store(0);
  } else if (FPLLError.load()) {
    FPLLokCount.fetch_add(1);
  }
  FRemainTime.store(GetIntervalMs() / 1000.0);
  if (!FPLLError.load()) return;
  // std::max keeps a zero interval from dividing by zero; see kPLLRecoverySeconds for the numbers.
  const int needed = kPLLRecoverySeconds * (1000 / std::max(1, GetIntervalMs()));
  if (FPLLokCount.load() > needed) {
    FPLLError.store(false);
    FQDM->SetPLLError(false);
    if (LogActive()) {
      Log(".ReportAuswerten: clear PLL error, okCount=" + std::to_string(FPLLokCount.load()));
    }
  }
}

// The device time of the report as the stores' time text; empty with the PC as time source.
void TQVSessionItem::PublishDeviceTimeText() {
  // Without a device date time, the stores keep their previous time text.
  const double dateTime = FQDMDateTime.load();
  if (std::isnan(dateTime)) return;
  FTimeText.clear();
  // The text stays empty unless the device is the log time source, so the stores then get an empty
  // string.
  if (FEnv.LogTimeSourceQDM && FEnv.LogTimeSourceQDM()) {
    FormatLogTime(FTimeText, FTimeFormat, dateTime);
  }
  FQDM->SetQDMtimeString(FTimeText);
  FGTV->SetQDMtimeString(FTimeText);
}

// `format` is the caller's buffer for a copy of the log time format.
void TQVSessionItem::FormatLogTime(std::string& out, std::string& format, double value) const {
  {
    // Only the copy is made under FLock; the formatting runs outside it, into the caller's
    // buffers.
    const std::lock_guard<std::mutex> guard(FLock);
    format.assign(FLogTimeFormat);
  }
  AppendDateTime(out, format, DecodeDateTime(value));
}

// ----- status reports -----

void TQVSessionItem::ThreadEvent_Report(int code, std::string_view text) {
  if (LogActive()) Log(".ThreadEvent_Report: " + std::string(text));
  const auto status = static_cast<std::uint16_t>(code);
  const std::string_view payload = PayloadOf(text, status);
  // Every status text above 0x7000 except seconds stamps is kept under FLock for BufNo7000.
  if (code > kFirstMessage && code != rcSeconds) {
    const std::lock_guard<std::mutex> guard(FLock);
    FBufNo7000.assign(text);
  }
  switch (status) {
    case rcVersion:
      TakeVersion(text);
      return;
    case rcHardFeatures:
      if (FEnv.ExpertMode) AddInfo(rcHardFeatures, 0, std::string(text));
      TakeHardFeatureReport(payload);
      return;
    case rcCalibration:
      if (FEnv.ExpertMode) AddInfo(rcCalibration, 0, std::string(text));
      TakeDeviceCalibration(text);
      return;
    case rcWBR:
      if (FEnv.ExpertMode) AddInfo(rcWBR, 0, std::string(text));
      AddDeviceWBRData(text);
      return;
    case rcAppData:
      if (LogActive()) Log(".ThreadEvent_Report: TCP-AppData received: " + std::string(text));
      AddInfo(FHeader.load(), 0, std::string(text));
      return;
    case rcReSync:
      if (LogActive()) Log(".ThreadEvent_Report Re-Sync: " + std::string(text));
      AddInfo(rcReSync, 0, std::string(text));
      Sync(skReSync);
      return;
    case rcQDMError:
      // "QDM: T2 underflow" gives 0x7FF1 * 16 + 1; a text without a known fragment gives 0x7FF1 *
      // 16.
      AddError(rcQDMError * 16 + SubCodeOf(text, kQDMErrorTexts), 0, std::string(text));
      return;
    case rcScramblerOrOverrun:
      AddError(rcScramblerOrOverrun * 16 + SubCodeOf(text, kOverrunTexts), 0, std::string(text));
      return;
    case rcDeviceError:
      AddError(rcDeviceError, 0, std::string(text));
      // The previous data header is applied again with change messages, so mode, interval, PPI and
      // scrambler are synced again.
      if (FOldHeader.load() != kNoHeader) SetDataHeader(FOldHeader.load(), true, false);
      return;
    default:
      return;
  }
}

// Stores the text after the four code digits under FLock. The device counts as ESP when the text
// contains "VERSION QDM2", and as having PPI when it is also ESP at firmware 114 or later. The
// version then sets the hard features, may read the calibration, and requests WBR data.
void TQVSessionItem::TakeVersion(std::string_view text) {
  AddInfo(rcVersion, 0, std::string(text));
  const std::string_view version = text.size() > 4 ? text.substr(4) : std::string_view();
  {
    const std::lock_guard<std::mutex> guard(FLock);
    FVersionString.assign(version);
  }
  const bool simulator = text.find("Simulator") != std::string_view::npos;
  const bool esp = text.find("VERSION QDM2") != std::string_view::npos;
  const int firmware = FEnv.Multi->GetFirmwareVersion(FMultiId);
  FIsESP.store(esp);
  FHasPPI.store(esp && firmware >= 114);
  // For an ESP device the buffer wait ends as soon as the version arrives.
  if (esp && FWaitBufferCleared.load()) ResetWaitBufferCleared();
  Sync(skPeer, esp ? 1 : 0);
  const std::uint16_t features = FEnv.Multi->GetHardFeature(FMultiId);
  TakeHardFeature(features, false);
  // The calibration is read only while none is set, and only for a simulator, an ESP device, or
  // firmware above 61 with the GTV bit set.
  if (!FGTV->DeviceCalibrationSet() &&
      (simulator || esp || (firmware > 61 && (features & 2) != 0))) {
    ReadDeviceCalibration();
  }
  RequestWBRData(firmware, features, simulator);
  Sync(skDevices);
}

// The session never opens in tools context, so a WBR read is always allowed.
void TQVSessionItem::RequestWBRData(int firmware, std::uint16_t features, bool simulator) {
  // Readable for a simulator, an ESP device, or firmware above 66 with the counter bit set.
  const bool readable = simulator || IsESP() || (firmware > 66 && (features & 1) != 0);
  if (FQDM->DeviceWBRSet() || !readable) {
    // Nothing will answer: a wait kept here would hold back every measurement.
    ResetWaitWBRData();
    return;
  }
  const int result = FEnv.Multi->ReadWBRData(FMultiId);
  if (result != kMultiOk) {
    Log(".ThreadEvent_Report: ReadWBRData failed: " + std::to_string(result));
    ResetWaitWBRData();
  } else if (FWaitWBRData.load()) {
    // The timer starts only while the wait is still set; CheckWBRTimeout measures from this tick.
    FWaitWBRTicks.store(SessionClock().MonotonicMs());
  }
}

// Bit 0: counter part present, bit 1: GTV part present.
void TQVSessionItem::TakeHardFeature(std::uint16_t features, bool viaReport) {
  // Stored, then passed to a linked session when there is one. With both bits set neither
  // only-flag is set; the flags are only ever set here, never cleared.
  FHardFeature.store(features);
  if (const auto linked = LinkedSession()) linked->SetHardFeature(features);
  const bool qdm = (features & 1) != 0;
  const bool gtv = (features & 2) != 0;
  if (gtv && !qdm) {
    FGTVonly.store(true);
    Sync(skGTVOnly);
  } else if (qdm && !gtv) {
    FQDMonly.store(true);
    Sync(skQDMOnly);
  } else if (!qdm && !gtv) {
    if (LogActive()) {
      Log(std::string(viaReport ? ".ThreadEvent_Report 7019" : ".ThreadEvent_Report 7001") +
          " unknown HardFeature=" + IntToHex(features, 4));
    }
  }
}

// Hexadecimal with or without "$", 4 or 8 digits.
void TQVSessionItem::TakeHardFeatureReport(std::string_view payload) {
  // "$00000003" gives 3, meaning both parts; the upper 16 bits are dropped.
  const auto value = ParseHexNumber(payload);
  if (!value) {
    if (LogActive()) Log(".ThreadEvent_Report 7019 invalid value: " + std::string(payload));
    return;
  }
  const auto features = static_cast<std::uint16_t>(*value & 0xFFFF);
  // Features equal to the stored ones are skipped.
  if (features != FHardFeature.load()) TakeHardFeature(features, true);
}

void TQVSessionItem::TakeDeviceCalibration(std::string_view text) {
  // Read before AddCalibration, so that a first calibration is applied even when AddCalibration
  // reports no change.
  const bool wasSet = FGTVCalibrationSet.load();
  const bool changed = FGTV->AddCalibration(text);
  if ((changed || !wasSet) && FUseDeviceCalibration.load()) {
    SetCalibrationData(FGTV->GetDeviceCalibration());
    FGTV->SetAddLogStrings(true);
  }
}

void TQVSessionItem::AddDeviceWBRData(std::string_view line) {
  TWBRSettings settings;
  settings.FormatSettings.DecimalSeparator = FDecSep.load();
  // Skips the "HHHH; " prefix. Text that fails to parse ends the WBR wait, so that measurements
  // are not held back.
  const std::string_view text = line.size() > 6 ? line.substr(6) : std::string_view();
  if (!settings.FromText(text)) {
    if (LogActive()) Log(".AddDeviceWBRData: failed " + settings.ErrorStr);
    ResetWaitWBRData();
    return;
  }
  settings.Update();
  TWBRChannels channels{};
  // Channels 1 to kMaxChannels go to array slots 0 to kMaxChannels - 1.
  for (int k = 1; k <= kMaxChannels; ++k) {
    const TWBRSetting setting = settings.WBRChannels(k);
    channels[static_cast<std::size_t>(k - 1)] = {setting.enabled, setting.Factor, setting.NomFreq};
  }
  const bool changed = FQDM->AddWBRData(channels);
  {
    const std::lock_guard<std::mutex> guard(FLock);
    FWBRSettings = settings;
  }
  // The wait ends whether the data changed or not.
  ResetWaitWBRData();
  for (int k = 1; k <= kMaxChannels; ++k) {
    const double nominal = FQDM->GetNomFreq(k);
    // Only channels with a non-zero nominal frequency update their clock alarm definition.
    if (nominal == 0.0) continue;
    TClockAlarmItem item = FClockAlarm->GetDefinition(k);
    item.FFrequence = nominal;
    FClockAlarm->SetDefinition(k, item);
  }
  if (changed) {
    UpdateNominalFrequencies();
    Sync(skWBRData);
    if (FQDM->AddLogStrings()) TellSampler(evWBRChanged);
    // The info appears only for changes after the first WBR data.
    if (FWBRSettingsSet.load()) AddInfo(101, 0, "WBR Data changed");
  }
  FWBRSettingsSet.store(true);
}

// "1: name 2: name ..." up to four entries; a missing entry is "unknown".
void TQVSessionItem::TakeConnectedUsers(std::string_view payload) {
  // "1: A 2: B" gives "A", "B", "unknown", "unknown". Each name ends where the next number's
  // marker starts; the fourth runs to the end of the payload.
  std::array<std::string, 4> users;
  for (int n = 1; n <= 4; ++n) {
    const std::string marker = std::to_string(n) + ": ";
    const std::string next = std::to_string(n + 1) + ": ";
    const auto start = payload.find(marker);
    auto& user = users[static_cast<std::size_t>(n - 1)];
    if (start == std::string_view::npos) {
      user = "unknown";
      continue;
    }
    const auto from = start + marker.size();
    const auto end = n < 4 ? payload.find(next, from) : std::string_view::npos;
    user = TrimBlanksAndControls(
        payload.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
  }
  const std::uint32_t serial = GetSerialNumber();
  // A network-module counter on USB keeps its users in the second table.
  const bool second = IsESP() && ConnectionType() == ctUSB;
  // With an unknown serial number the device info is not touched, and that case logs the same line
  // as a failed ModifyDeviceInfo.
  const bool stored = serial != TSessionItem::kUnknownSerialNumber &&
                      FEnv.Multi->ModifyDeviceInfo(serial, [&users, second](TQV_DeviceInfo& info) {
                        for (int n = 1; n <= 4; ++n) {
                          const std::string& user = users[static_cast<std::size_t>(n - 1)];
                          if (second) {
                            info.SetConnectedUserU2(n, user);
                          } else {
                            info.SetConnectedUser(n, user);
                          }
                        }
                      });
  if (!stored) Log(".ThreadEvent_Report 7030: no device info for the users");
  Sync(skDevices);
}

// ----- data header -----

void TQVSessionItem::SetDataHeader(int header, bool reportChanges, bool from7020) {
  // Invalid mode or interval parts raise error 12 each and are skipped. The phase difference reset
  // applies only to 0x7020 headers. FQDM gets a new application header only when both parts are
  // valid and it differs; otherwise a switch into raw mode tells the sampler. FOldHeader is
  // updated last, so every step still sees the previous header.
  const TQVHeader value(static_cast<std::uint16_t>(header));
  FDataHeader.store(value.Header());
  const bool modeValid = value.ModeValid();
  const bool intervalValid = value.IntervalIndexValid();
  if (!modeValid) AddError(12, 0, "Device reports invalid mode");
  if (!intervalValid) AddError(12, 0, "Device reports invalid interval");
  bool rawSwitched = false;
  if (modeValid) ApplyMode(value, reportChanges, rawSwitched);
  std::uint16_t appHeader = value.Header();
  if (intervalValid) appHeader = ApplyInterval(value, reportChanges, from7020);
  ApplyPPI(value, reportChanges);
  ApplyScrambler(value, reportChanges);
  if (from7020 && FPhaDiffReset.exchange(false)) {
    FQDM->PhaseDiffResetted();
    if (reportChanges) {
      AddInfo(16, 0, "Phase difference resetted");
    } else {
      Log(".SetDataHeader Phase difference resetted");
    }
    Sync(skPhaseDiffReset);
  }
  if (modeValid && intervalValid && appHeader != FQDM->ValueHeader().Header()) {
    FQDM->SetNewHeader(appHeader);
  } else if (rawSwitched) {
    Log(".SetDataHeader RawMode changed -> re-open logfiles");
    TellSampler(evMeasurementChanged);
  }
  FOldHeader.store(value.Header());
}

void TQVSessionItem::ApplyMode(const TQVHeader& header, bool reportChanges, bool& rawSwitched) {
  const bool raw = header.Mode() == 6;
  // Raw mode is stored as 7 when raw averaging is on, otherwise as 6; other modes keep the
  // header's number.
  const auto mode = static_cast<std::uint8_t>(raw ? (FRawAvg.load() ? 7 : 6) : header.Mode());
  // exchange returns the previous mode, so a change is seen in the same step that stores the new
  // one.
  const bool changed = FMode.exchange(mode) != mode;
  if (raw && changed) {
    FQDM->SetRawMode(GetIntervalMs(), FRawAvg.load());
    rawSwitched = true;
  }
  if (LogActive()) Log(".SetDataHeader SetMode: " + std::to_string(mode));
  Sync(skMode, mode);
  if (reportChanges && changed) {
    AddInfo(13, 0,
            "Mode setting changed to " +
                (mode == 7 ? std::string("Raw Data Avg.") : std::string(header.ModeText())));
  }
}

// The application's header: in raw mode the device's header carries no usable interval.
std::uint16_t TQVSessionItem::ApplyInterval(const TQVHeader& header, bool reportChanges,
                                            bool from7020) {
  // In raw mode the first header (index -1) takes its index from FRawIntervalIndex when set,
  // otherwise from the header. The application header is then the raw base plus index * 256, so
  // index 3 gives 0x6300, with the index clamped to 0 to 13 of kQV_MeasIntervalsMs.
  const int oldIndex = FIntervalIndex.load();
  std::uint16_t appHeader = header.Header();
  if (header.Mode() == 6) {
    if (oldIndex == -1) {
      const int rawIndex = FRawIntervalIndex.load();
      const int index = rawIndex != -1 ? rawIndex : header.IntervalIndex();
      FIntervalIndex.store(index);
      SetIntervalMs(kQV_MeasIntervalsMs[static_cast<std::size_t>(std::clamp(index, 0, 13))]);
      FQDM->SetRawMode(GetIntervalMs(), FRawAvg.load());
    }
    const int index = std::clamp(FIntervalIndex.load(), 0, 13);
    appHeader = static_cast<std::uint16_t>(kFirstRawData + index * 256);
    // A raw header with interval index 0 restores the interval from the stored index.
    if (header.IntervalIndex() == 0) {
      const int ms = kQV_MeasIntervalsMs[static_cast<std::size_t>(index)];
      if (ms != GetIntervalMs()) {
        SetIntervalMs(ms);
        FQDM->SetRawMode(ms, FRawAvg.load());
      }
    }
    if (from7020) FQDM->SetRawMode(GetIntervalMs(), FRawAvg.load());
    if (LogActive()) {
      Log(".SetDataHeader RawMode Header Device=" + IntToHex(header.Header(), 4) +
          " App=" + IntToHex(appHeader, 4));
    }
  } else {
    // Outside raw mode the index and the gate time come straight from the header.
    FIntervalIndex.store(header.IntervalIndex());
    SetIntervalMs(static_cast<int>(header.GateTime()));
    if (LogActive()) Log(".SetDataHeader SetRateIndex: " + std::to_string(header.IntervalIndex()));
  }
  Sync(skRateIndex, FIntervalIndex.load(), GetIntervalMs());
  // The message appears only when the index differs from the one before the call.
  if (reportChanges && FIntervalIndex.load() != oldIndex) {
    AddInfo(13, 0, "Interval setting changed to " + std::string(header.IntervalText()));
  }
  return appHeader;
}

void TQVSessionItem::ApplyPPI(const TQVHeader& header, bool reportChanges) {
  const int index = header.PPIindex();
  // exchange gives the previous index; the text is kept under FLock for PPIText.
  const bool changed = FPPIindex.exchange(index) != index;
  {
    const std::lock_guard<std::mutex> guard(FLock);
    FPPItext.assign(header.PPIText());
  }
  if (LogActive()) Log(".SetDataHeader SetPPI: " + std::to_string(index));
  Sync(skPPI, index);
  if (reportChanges && changed) {
    AddInfo(15, 0, "PPI setting changed to " + std::string(header.PPIText()));
  }
}

void TQVSessionItem::ApplyScrambler(const TQVHeader& header, bool reportChanges) {
  const auto index = static_cast<std::uint8_t>(header.ScramblerIndex());
  const bool changed = FScrambler.exchange(index) != index;
  // Indexes outside kScramblerTexts are shown as their number; the text is kept under FLock for
  // ScramblerName.
  const std::string text =
      index < kScramblerTexts.size() ? std::string(kScramblerTexts[index]) : std::to_string(index);
  {
    const std::lock_guard<std::mutex> guard(FLock);
    FScramblerText = text;
  }
  if (LogActive()) Log(".SetDataHeader SetScrambler: " + text);
  Sync(skScrambler, index);
  if (reportChanges && changed) AddInfo(14, 0, "Scrambler setting changed to " + text);
}

// ----- start-up waits and the start time -----

void TQVSessionItem::ResetWaitBufferCleared() {
  // Both wait resets end in EnableLogStringsWhenReady, which switches log strings on only once
  // neither wait is left.
  FWaitBufferCleared.store(false);
  EnableLogStringsWhenReady(".ResetWaitBufferCleared -> enable QDM.AddLogStrings");
}

void TQVSessionItem::ResetWaitWBRData() {
  FWaitWBRData.store(false);
  // -1 tells CheckWBRTimeout that no read is pending.
  FWaitWBRTicks.store(-1);
  EnableLogStringsWhenReady(".ResetWaitWBRData -> enable QDM.AddLogStrings");
}

void TQVSessionItem::EnableLogStringsWhenReady(std::string_view logText) {
  // Nothing happens while either wait is set or when log strings are already on.
  if (FWaitBufferCleared.load() || FWaitWBRData.load()) return;
  if (FQDM->AddLogStrings()) return;
  Log(logText);
  FQDM->SetAddLogStrings(true);
}

// Compares the stored start time and the current start as texts in the log time format, so they
// match at that format's resolution. The need flag is cleared before the comparison, so the check
// runs once per request.
void TQVSessionItem::QDMtimePlausibilityCheck() {
  const double start = FQDMDateTimeStart.load();
  if (std::isnan(start)) return;
  FQDMtimeCheckNeeded.store(false);
  std::string format;
  std::string stored;
  std::string now;
  FormatLogTime(stored, format, FIniDateTime.load());
  FormatLogTime(now, format, start);
  if (stored == now) {
    Log(".QDMtimePlausibilityCheck: ok");
    return;
  }
  if (LogActive()) {
    Log(".QDMtimePlausibilityCheck failed DateTimeStart: INI=" + stored + " jetzt=" + now);
  }
  if (FEnv.LogTimeSourceQDM && FEnv.LogTimeSourceQDM()) {
    Log(".QDMtimePlausibilityCheck Warning QDM time recalculated");
    AddWarning(45, 0, "QDM Time recalculated, plausibility check failed");
  }
}

// ----- readers of texts the report thread writes -----

std::string TQVSessionItem::PPIText() const {
  // Each reader returns a copy made under FLock, because the report thread writes these texts.
  const std::lock_guard<std::mutex> guard(FLock);
  return FPPItext;
}

std::string TQVSessionItem::ScramblerName() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FScramblerText;
}

std::string TQVSessionItem::VersionString() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FVersionString;
}

std::string TQVSessionItem::BufNo7015() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FBufNo7015;
}

std::string TQVSessionItem::BufNo7000() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FBufNo7000;
}

}  // namespace zyn
