/*
 * Turns the byte stream of one counter connection into reports and sends the caller's commands
 * over the same connection. WireRoutines picks a read routine and a command routine by device type
 * from a table, and a routine can later switch to another one once the stream turns out to be ESP,
 * simulator, USB or serial data. GetReport and GetReportStruct alternate between reading and
 * commands: after a read call that finds commands queued, FRxMode becomes rxCommand, and the next
 * call runs the command routine, which sends at most one command and hands the turn back. FCmdLock
 * guards the queue, FRxMode, FVersionReceived and FCommandsByHandshake, and FFactsLock guards the
 * version facts. On serial Coldfire links a command goes out byte by byte in place of a frame's
 * acknowledgement, each byte sent after the echo of the one before.
 */
#include "device/core/QV_Report.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "device/core/QV_DeviceTypes.h"
#include "device/core/QV_Header.h"
#include "device/core/QV_ReportCodes.h"
#include "device/core/QV_ReportText.h"
#include "device/core/QV_TransmitReport.h"

namespace zyn {

namespace {
// Clears bit 15 of the big-endian code word, so a report with the lost flag set gives the same
// code as one without.
constexpr std::uint16_t kCodeMask = 0x7FFF;
// Put in front of logged reports so they stand apart from the routine messages that begin with the
// tag.
constexpr std::string_view kLogReportIndent = "               ";
// A text recording line that starts with this is read as a version text; every other line is read
// as a code line for the device time.
constexpr std::string_view kTextVersionPrefix = "7001VERSION";

// The counter clears its buffer on commands with bit 7 set, except on the peer prefix.
constexpr std::uint8_t kPeerPrefix = 0x85;
// A command whose first byte has this bit makes EchoComplete set FSerialBufferCleared.
constexpr std::uint8_t kClearBufferBit = 0x80;

// A TCP record is this byte, decimal length digits, kTCPReportStart, then that many report bytes.
constexpr char kTCPRecordStart = 0x01;
constexpr char kTCPReportStart = 0x02;
// Peeking at most 8 bytes leaves room for at most 6 length digits between the two start bytes.
constexpr std::size_t kTCPPeek = 8;
// The largest count DeviceRead accepts for one text read, passed as an 8-bit value.
constexpr std::size_t kReadPiece = 255;

// A simulator record has 4 id bytes, a 2-byte code and a count byte (7 header bytes), then count
// text bytes for a message or count values of 8 bytes each.
constexpr std::uint8_t kDemoIdByte = 0xFB;
constexpr std::uint8_t kDemoMessageIdByte = 0xFC;
constexpr std::size_t kDemoIdBytes = 4;
constexpr std::size_t kDemoHeaderBytes = 7;
constexpr std::size_t kDemoValueBytes = 8;
// Leading characters dropped from the WBR text before it goes into a structured record.
constexpr std::size_t kDemoWBRTextSkip = 6;
// Feature bits given to the simulator; DemoVersion adds kGTVFeature when the version text contains
// "GTV".
constexpr std::uint16_t kDemoHardFeature = 0x4001;
constexpr std::uint16_t kGTVFeature = 0x0002;
constexpr std::uint16_t kQDMFeature = 0x0001;
constexpr std::size_t kCalibrationValues = 24;

// Reads a char as an unsigned byte, so comparisons with values above 0x7F hold whatever the
// signedness of char.
constexpr std::uint8_t At(std::string_view bytes, std::size_t index) {
  return static_cast<std::uint8_t>(bytes[index]);
}

// The report code without the lost flag; 0xFFFF for a report too short to carry one.
std::uint16_t ReportCode(std::string_view report) {
  if (report.size() < 2) return 0xFFFF;
  return static_cast<std::uint16_t>(ReadBigEndian16(report) & kCodeMask);
}

// Views the bytes as chars without copying; the view is valid only while the span's storage is.
std::string_view AsChars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Either of the two frame end values ends a frame.
bool IsTerminator(std::uint8_t byte) {
  return byte == kQV_FrameEnd || byte == kQV_FrameEndAlt;
}

// The two version command bytes differ only in bit 7, the bit kClearBufferBit tests.
bool IsVersionCommandByte(std::uint8_t byte) {
  return byte == 0x01 || byte == 0x81;
}

// An empty text is not all digits, so a TCP head without length digits never parses.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The unescaped first byte of a serial frame as received.
std::uint8_t FirstFrameValue(std::string_view raw) {
  // An escaped first byte is the byte after the escape minus the shift, as the serial decoder
  // reads it; used only to log the claimed length.
  if (raw.empty()) return 0;
  if (At(raw, 0) == kQV_FrameEscape && raw.size() > 1) {
    return static_cast<std::uint8_t>(At(raw, 1) - kQV_FrameEscapeShift);
  }
  return At(raw, 0);
}

// A simulator record id: FB FB FB FC, or the last four bytes of a run of FB that a code follows.
bool IsDemoIdAt(std::string_view bytes, std::size_t p) {
  if (p + kDemoIdBytes > bytes.size()) return false;
  for (std::size_t i = p; i < p + 3; ++i) {
    if (At(bytes, i) != kDemoIdByte) return false;
  }
  const std::uint8_t last = At(bytes, p + 3);
  if (last == kDemoMessageIdByte) return true;
  return last == kDemoIdByte && p + kDemoIdBytes < bytes.size() &&
         At(bytes, p + kDemoIdBytes) != kDemoIdByte;
}

// One table row: the device type, its read routine, its command routine, whether an ESP peer
// replaces the routines, and whether the first format error after opening is ignored.
struct RoutineRow {
  TQV_DeviceType Type;
  TQV_ReportDevice::TQV_GetReport Get;
  TQV_ReportDevice::TQV_ProcessCommand Process;
  bool EspCapable;
  bool IgnoreFirstFormatError;
};

}  // namespace

// -------------------------------------------------------------------------------------------
// Creation and routine wiring

TQV_ReportDevice::TQV_ReportDevice(std::shared_ptr<TQV_BaseDevice> aDevice, const Clock& clock)
    : FDevice(std::move(aDevice)),
      FClock(clock),
      FLogId(FDevice ? FDevice->LogId() : -1),
      FDbgTag("TQV_ReportDevice[" + std::to_string(FDevice ? FDevice->MultiId() : -1) + "]") {
  // The serial silence timer counts from construction until the first byte arrives.
  FRxDTime = FClock.MonotonicMs();
  // Up to kSerialMaxFrame counted bytes may each be preceded by a stored escape byte, and the
  // terminator is appended at the end.
  FReceivedString.reserve(2 * kSerialMaxFrame + 1);
  // One more than a frame, for the terminator DecodeUSBFrame appends before decoding.
  FFrameBytes.reserve(kQV_FrameMaxBytes + 1);
  TQV_ESPExtractionHost& host = *this;
  // The extractor gets this object as its host and calls back into VersionReceived,
  // CheckDeviceError and the other host methods; without a device FESP stays empty.
  if (FDevice) FESP = std::make_unique<TQV_ESPExtraction>(host, *FDevice, FDbgTag, FClock);
  WireRoutines();
}

TQV_ReportDevice::~TQV_ReportDevice() {
  if (FDevice) FDevice->ForgetWBRSender(this);
}

void TQV_ReportDevice::WireRoutines() {
  using R = TQV_ReportDevice;
  // Example: QV_HID with an ESP peer gets ESPGetReport and ESPGetReportStruct but keeps
  // BaseProcessCommand; QV_Serial with an ESP peer also keeps BaseProcessCommand, so its commands
  // are not sent by handshake.
  static constexpr std::array<RoutineRow, 11> kRoutines = {{
      {QV_Serial, &R::SerialGetReport, &R::ProcessCommandSerial, true, false},
      {QV_HID, &R::USBGetReport, &R::BaseProcessCommand, true, true},
      {QV_CDC, &R::USBGetReport, &R::BaseProcessCommand, true, true},
      {QV_Remote, &R::USBGetReport, &R::BaseProcessCommand, true, true},
      {QV_BinFile, &R::FileGetBinReport, &R::FileProcessCommand, false, false},
      // Raw recordings hold the stream of any transport: they find their kind as binary ones.
      {QV_RawFile, &R::FileGetBinReport, &R::FileProcessCommand, false, false},
      {QV_TxtFile, &R::FileGetTextReport, &R::FileProcessCommand, false, false},
      {QV_CAN_Menlo, &R::CANGetReport, &R::CANProcessCommand, false, false},
      {QV_TCP_Device, &R::TCPGetReport, &R::BaseProcessCommand, false, false},
      {QV_TCP_Archive, &R::TCPArchiveGetReport, &R::BaseProcessCommand, false, false},
      {QV_Simul, &R::DemoGetReport, &R::DemoProcessCommand, false, false},
  }};
  // Types without a row (FPGA boards) have extractions of their own; given to this extractor
  // after all, their bytes are read as Coldfire frames.
  FGetReport = &R::USBGetReport;
  // Defaults for a missing device and for types without a row.
  FGetReportStruct = &R::UnknownGetReportStruct;
  FProcessCommandStruct = &R::BaseProcessCommandStruct;
  SetProcessCommand(&R::BaseProcessCommand);
  if (!FDevice) return;

  const TQV_DeviceType type = FDevice->DevType();
  const auto row = std::find_if(kRoutines.begin(), kRoutines.end(),
                                [type](const RoutineRow& entry) { return entry.Type == type; });
  // No row: the defaults stay, including FIgnoreNextFormatError.
  if (row == kRoutines.end()) return;
  FIgnoreNextFormatError = row->IgnoreFirstFormatError;
  // An ESP peer replaces only the read routines; the default BaseProcessCommand stays the command
  // routine.
  if (row->EspCapable && FDevice->PeerType() == ptESP) {
    FGetReport = &R::ESPGetReport;
    FGetReportStruct = &R::ESPGetReportStruct;
    return;
  }
  FGetReport = row->Get;
  SetProcessCommand(row->Process);
  // Only the simulator has structured routines of its own besides ESP.
  if (type == QV_Simul) {
    FGetReportStruct = &R::DemoGetReportStruct;
    FProcessCommandStruct = &R::DemoProcessCommandStruct;
  }
}

// FCommandsByHandshake follows the routine: only ProcessCommandSerial sends commands in place of
// acknowledgements; it is set under FCmdLock because SendCommand and AcknowledgeOrSendCommand read
// it there.
void TQV_ReportDevice::SetProcessCommand(TQV_ProcessCommand routine) {
  FProcessCommand = routine;
  Lock lock(FCmdLock);
  FCommandsByHandshake = routine == &TQV_ReportDevice::ProcessCommandSerial;
}

// Logs only on a real change, since routines such as DemoGetReport call this on every report.
void TQV_ReportDevice::SwitchGetReport(TQV_GetReport routine, std::string_view logText) {
  if (FGetReport == routine) return;
  FGetReport = routine;
  Log(logText);
}

// ESP peers take commands directly, so a serial handshake routine is replaced by
// BaseProcessCommand.
void TQV_ReportDevice::SwitchToESP() {
  FGetReportStruct = &TQV_ReportDevice::ESPGetReportStruct;
  if (FProcessCommand == &TQV_ReportDevice::ProcessCommandSerial) {
    SetProcessCommand(&TQV_ReportDevice::BaseProcessCommand);
  }
  SwitchGetReport(&TQV_ReportDevice::ESPGetReport, ".GetReport: switched to ESP reports");
}

bool TQV_ReportDevice::CommandTurn() const {
  Lock lock(FCmdLock);
  return FRxMode == rxCommand;
}

// -------------------------------------------------------------------------------------------
// Public calls

TQV_Result TQV_ReportDevice::GetReport(std::string& data) {
  // A routine that returns without output leaves the caller an empty report.
  data.clear();
  if (!FDevice) return ExceptionResult(".GetReport Self.FDevice=nil", nullptr, data);
  try {
    // Taken before the call: a call that ran a command does not re-enter command mode, and after a
    // read call queued commands get the next call, so reads and commands alternate.
    const bool readTurn = !CommandTurn();
    const TQV_Result result = (this->*FGetReport)(data);
    if (readTurn) SwitchToCommandsWhenQueued();
    if (FLogReport) LogExtractedReport(result, data);
    return result;
  } catch (const std::exception& error) {
    return ExceptionResult(FStep, &error, data);
  } catch (...) {
    return ExceptionResult(std::string(FStep) + " failed: unknown exception", nullptr, data);
  }
}

TQV_ReportStruct TQV_ReportDevice::GetReportStruct() {
  if (!FDevice) return ExceptionRecord(".GetReportStruct Self.FDevice=nil", nullptr);
  try {
    // Same turn handling as GetReport, for the structured records.
    const bool readTurn = !CommandTurn();
    TQV_ReportStruct report = (this->*FGetReportStruct)();
    if (readTurn) SwitchToCommandsWhenQueued();
    if (FLogReport && report.GetReportType() != rt_None && LogOn()) {
      Log(std::string(kLogReportIndent) + report.ToDbgString());
    }
    return report;
  } catch (const std::exception& error) {
    return ExceptionRecord(FStep, &error);
  } catch (...) {
    return ExceptionRecord(std::string(FStep) + " failed: unknown exception", nullptr);
  }
}

TQV_Result TQV_ReportDevice::SendCommand(std::string_view Value) {
  std::string ignored;
  return SendCommand(Value, ignored);
}

// Decides whether the command is queued or written at once, under FCmdLock, so no command turn can
// start in between.
TQV_Result TQV_ReportDevice::SendCommand(std::string_view Value, std::string& ErrorMsg) {
  ErrorMsg.clear();
  if (!FDevice) return ExceptionResult(".SendCommand Self.FDevice=nil", nullptr, ErrorMsg);
  if (Value.empty()) {
    ErrorMsg = "SendCommand: empty command";
    Log(".SendCommand: empty command ignored");
    return QV_CmdIgnored;
  }
  try {
    Lock lock(FCmdLock);
    std::uint32_t delay = FDevice->GetDelayNextCmdMs();
    const TCmdResponseType awaited = FDevice->CmdResponse();
    // An ESP peer answers every command at once; only a running delay holds it back.
    if (FDevice->PeerType() == ptESP && delay == 1 && awaited == crt_none) delay = 0;

    std::string reason;
    bool queue = true;
    // The checks go in order: a running delay, a command turn in progress, an awaited response,
    // then any command already queued here or in the device or a handshake link; only when none
    // holds is it written at once. On a serial Coldfire link FCommandsByHandshake is true, so
    // every command is queued and goes out after the next frame.
    if (delay != 0) {
      if (LogOn()) reason = ".SendCommand: delay cmd for " + std::to_string(delay) + " ->";
    } else if (FRxMode == rxCommand) {
      if (LogOn()) reason = ".SendCommand: Command is running ->";
    } else if (awaited != crt_none) {
      if (LogOn())
        reason = ".SendCommand: Wait CmdResponse " + CmdResponseTypeName(awaited) + " ->";
    } else if (FDevice->HasCommandList() || !FCmdList.empty() || FCommandsByHandshake) {
      if (LogOn()) reason = ".SendCommand:";
    } else {
      queue = false;
    }

    TQV_Result result = QV_No_Err;
    if (queue) {
      FCmdList.emplace_back(Value);
      if (LogOn()) Log(reason + " add to CmdList=" + HexDump(Value));
    } else {
      result = WriteCommandNow(Value, ErrorMsg);
    }
    // A version command, queued or written, makes the next version report count as new instead of
    // being ignored as a repeat in TakeCFVersionReport.
    if (result == QV_No_Err && IsVersionCommand(Value)) {
      FVersionReceived = false;
      Log(".SendCommand: version command");
    }
    return result;
  } catch (const std::exception& error) {
    return ExceptionResult(".SendCommand", &error, ErrorMsg);
  } catch (...) {
    return ExceptionResult(".SendCommand failed: unknown exception", nullptr, ErrorMsg);
  }
}

// Counts the commands queued here and those the device holds.
int TQV_ReportDevice::GetPendingCmdsCount() {
  std::size_t queued = 0;
  {
    Lock lock(FCmdLock);
    queued = FCmdList.size();
  }
  return static_cast<int>(queued) + (FDevice ? FDevice->GetPendingCmdsCount() : 0);
}

// Sets the device time to zero instead of -1, so measurements keep advancing it; FDeviceMsCount
// stays, so the next measurement adds its gate time.
void TQV_ReportDevice::ReSync() {
  Log(".ReSync");
  FDeviceMs = 0;
  FDevice100ms = 0;
}

// ESP peers report major and minor, Coldfire peers one version number.
std::string TQV_ReportDevice::GetFWVersionNumberString() const {
  Lock lock(FFactsLock);
  if (FDevice && FDevice->PeerType() == ptESP) {
    return std::to_string(FFacts.Major) + "." + std::to_string(FFacts.Minor);
  }
  return std::to_string(FFacts.Version);
}

bool TQV_ReportDevice::GetIsGTVonly() const {
  Lock lock(FFactsLock);
  // Both bits are tested: the simulator's features 0x4001 carry kQDMFeature (0x4001 & 0x0001 = 1),
  // so a simulator is never GTV-only even with the GTV bit.
  return (FFacts.HardFeature & kGTVFeature) != 0 && (FFacts.HardFeature & kQDMFeature) == 0;
}

bool TQV_ReportDevice::GetSerialBufferCleared() {
  // Reading clears the flag, so each buffer clearing is reported to one caller once.
  return FSerialBufferCleared.exchange(false);
}

bool TQV_ReportDevice::SetSavedReport(const TQV_ReportStruct& report) {
  // False when there is no ESP extractor.
  return FESP && FESP->SetSavedReport(report);
}

void TQV_ReportDevice::ResetLastFPGA() {
  if (FESP) FESP->ResetLastFPGA();
}

TQV_VersionFacts TQV_ReportDevice::VersionFacts() const {
  Lock lock(FFactsLock);
  return FFacts;
}

TReadModes TQV_ReportDevice::RxMode() const {
  Lock lock(FCmdLock);
  return FRxMode;
}

void TQV_ReportDevice::SetDeviceInfoHandler(std::function<void(const TQV_DeviceInfo&)> handler) {
  FDeviceInfoHandler = std::move(handler);
}

void TQV_ReportDevice::SetFileTimestampHandler(std::function<void()> handler) {
  FFileTimestampHandler = std::move(handler);
}

// -------------------------------------------------------------------------------------------
// ESP host

bool TQV_ReportDevice::VersionReceived() const {
  Lock lock(FCmdLock);
  return FVersionReceived;
}

void TQV_ReportDevice::SetVersionReceived(bool value) {
  Lock lock(FCmdLock);
  FVersionReceived = value;
}

// Only a version command at the head of the queue is removed.
bool TQV_ReportDevice::RemoveQueuedVersionCommand() {
  Lock lock(FCmdLock);
  if (FCmdList.empty() || !IsVersionCommand(FCmdList.front())) return false;
  FCmdList.pop_front();
  return true;
}

// The cheap ErrorCode check first avoids taking an error when none is set.
TQV_Result TQV_ReportDevice::CheckDeviceError(std::string& text) {
  try {
    if (FDevice->ErrorCode() == QV_No_Err) return QV_No_Err;
    // Code and message in one step: an error the receive thread sets meanwhile stays for the
    // next call.
    const TQV_Result code = FDevice->TakeError(text);
    // Another caller may have taken the error between the two calls.
    if (code == QV_No_Err) return QV_No_Err;
    // The next format error is an artefact of the lost bytes.
    if (code == QV_Err_ReceiveBufferOverflow || code == QV_Err_Reconnected) {
      FIgnoreNextFormatError = true;
    }
    return code;
  } catch (const std::exception& error) {
    text = FailedExceptionText("check device error", &error);
    LogError(text);
    return QV_Err_Exception;
  }
}

// Copies the whole facts under FFactsLock so VersionFacts never sees a half-written set.
void TQV_ReportDevice::StoreVersionFacts(const TQV_VersionFacts& facts) {
  Lock lock(FFactsLock);
  FFacts = facts;
}

void TQV_ReportDevice::RegisterDeviceInfo(const TQV_DeviceInfo& info) {
  if (FDeviceInfoHandler) FDeviceInfoHandler(info);
}

void TQV_ReportDevice::FileTimestampReceived() {
  if (FFileTimestampHandler) FFileTimestampHandler();
}

// -------------------------------------------------------------------------------------------
// Commands

TQV_Result TQV_ReportDevice::WriteCommandNow(std::string_view cmd, std::string& ErrorMsg) {
  // Writes without queuing; SendCommand holds FCmdLock throughout.
  if (LogOn()) Log(".SendCommand: " + HexDump(cmd));
  if (FDevice->DeviceWrite(cmd)) return QV_No_Err;
  return WriteFailure("SendCommand: write failed " + HexDump(cmd), ErrorMsg);
}

// A device error is returned as it stands; only when the device reports none, or a success code,
// is the given text used.
TQV_Result TQV_ReportDevice::WriteFailure(std::string_view text, std::string& ErrorMsg) {
  const TQV_Result code = CheckDeviceError(ErrorMsg);
  if (code != QV_No_Err && !IsSuccess(code)) return code;
  // A write that failed without telling why must not look like a success.
  ErrorMsg = text;
  return QV_WriteError;
}

// Moves the head command out under FCmdLock; false on an empty queue.
bool TQV_ReportDevice::PopCommand(std::string& cmd) {
  Lock lock(FCmdLock);
  if (FCmdList.empty()) return false;
  cmd = std::move(FCmdList.front());
  FCmdList.pop_front();
  return true;
}

// Puts a command back at the head, so it goes before commands queued later.
void TQV_ReportDevice::PushCommandFront(std::string cmd) {
  Lock lock(FCmdLock);
  FCmdList.push_front(std::move(cmd));
}

void TQV_ReportDevice::EndCommandTurn() {
  Lock lock(FCmdLock);
  FRxMode = rxData;
}

// Entered only from rxData, so a running command turn is not restarted.
void TQV_ReportDevice::SwitchToCommandsWhenQueued() {
  Lock lock(FCmdLock);
  // Serial Coldfire links take their commands in place of an acknowledgement instead.
  if (FCommandsByHandshake || FRxMode != rxData || FCmdList.empty()) return;
  FRxMode = rxCommand;
}

bool TQV_ReportDevice::HasQueuedCommands() const {
  Lock lock(FCmdLock);
  return !FCmdList.empty();
}

bool TQV_ReportDevice::IsVersionCommand(std::string_view cmd) {
  return cmd.size() == 1 && IsVersionCommandByte(At(cmd, 0));
}

// The delay is checked before the awaited response; either keeps the command queued, and each is
// logged with the routine's name.
bool TQV_ReportDevice::CommandHeldBack(std::string_view routine) {
  const std::uint32_t delay = FDevice->GetDelayNextCmdMs();
  if (delay != 0) {
    if (LogOn()) Log(std::string(routine) + ": delay cmd for " + std::to_string(delay));
    return true;
  }
  const TCmdResponseType awaited = FDevice->CmdResponse();
  if (awaited == crt_none) return false;
  if (LogOn()) Log(std::string(routine) + ": Wait CmdResponse " + CmdResponseTypeName(awaited));
  return true;
}

// Sends at most one command per turn. A held-back command stays queued and the turn ends, so reads
// continue; the next read call with the queue still full starts a new command turn.
TQV_Result TQV_ReportDevice::BaseProcessCommand(std::string& ErrorMsg) {
  FStep = ".BaseProcessCommand";
  std::string cmd;
  if (CommandHeldBack(".BaseProcessCommand") || !PopCommand(cmd)) {
    EndCommandTurn();
    return QV_No_Err;
  }
  if (LogOn()) Log(".BaseProcessCommand: cmd=" + HexDump(cmd));
  TQV_Result result = QV_No_Err;
  if (FDevice->DeviceWrite(cmd)) {
    const TQV_DeviceType type = FDevice->DevType();
    // For these types no byte line with the command is written here.
    const bool transportLogsIt = type == QV_CDC || type == QV_Remote || type == QV_CAN_Menlo ||
                                 type == QV_Simul ||
                                 (type == QV_Serial && FDevice->PeerType() == ptESP);
    if (!transportLogsIt && LogOn()) LogBytes("{" + HexDump(cmd) + "}");
  } else {
    // The command is already out of the queue, so a failed write drops it and reports the error.
    result = WriteFailure("BaseProcessCommand: write failed", ErrorMsg);
    if (LogOn()) {
      LogError(".BaseProcessCommand: " + HexDump(cmd) + " failed(" +
               std::string(QV_ResultName(result)) + ")=" + ErrorMsg);
    }
  }
  EndCommandTurn();
  return result;
}

// A command that went out gives an empty record; only a failure fills it.
TQV_ReportStruct TQV_ReportDevice::BaseProcessCommandStruct() {
  std::string message;
  const TQV_Result result = BaseProcessCommand(message);
  TQV_ReportStruct report;
  if (result != QV_No_Err) report.SetError(result, message);
  return report;
}

TQV_Result TQV_ReportDevice::CANProcessCommand(std::string& ErrorMsg) {
  return BaseProcessCommand(ErrorMsg);
}

// A recording cannot take commands: one queued command is dropped per turn and the turn ends.
TQV_Result TQV_ReportDevice::FileProcessCommand(std::string& ErrorMsg) {
  ErrorMsg.clear();
  std::string cmd;
  if (PopCommand(cmd) && LogOn()) Log(".FileProcessCommand: ignore " + HexDump(cmd));
  EndCommandTurn();
  return QV_No_Err;
}

TQV_Result TQV_ReportDevice::DemoProcessCommand(std::string& ErrorMsg) {
  // Only a simulator device sends commands; for any other type a queued command is dropped and
  // reported as unsupported.
  if (FDevice->DevType() == QV_Simul) return BaseProcessCommand(ErrorMsg);
  std::string cmd;
  const bool had = PopCommand(cmd);
  EndCommandTurn();
  if (!had) return QV_No_Err;
  ErrorMsg = "Commands not supported";
  return QV_DLL_internalError;
}

TQV_ReportStruct TQV_ReportDevice::DemoProcessCommandStruct() {
  std::string message;
  const TQV_Result result = DemoProcessCommand(message);
  TQV_ReportStruct report;
  if (result != QV_No_Err) report.SetError(result, message);
  return report;
}

// -------------------------------------------------------------------------------------------
// Reports of Coldfire peers: version, command pacing, device time

bool TQV_ReportDevice::TakeColdfireReport(std::string_view report, std::string_view routine) {
  // Returns false only for a version report that is a repeat; callers then clear the report so it
  // is not delivered.
  const std::uint16_t code = ReportCode(report);
  if (code == kCodeVersion && !TakeCFVersionReport(report, routine)) return false;
  // The answer the command delay waited for.
  if (code == kCodeCalibration) FDevice->SetDelayNextCmdMs(0);
  UpdateDeviceTime(report);
  return true;
}

// The user id is passed on even from a repeated version report; the test and setting of
// FVersionReceived happen under one lock, so only one report counts as the first.
bool TQV_ReportDevice::TakeCFVersionReport(std::string_view report, std::string_view routine) {
  int userID = TQV_VersionFacts::kNoUser;
  const bool hasUser = ExtractUserID(report, userID);
  if (hasUser) FDevice->SetCFUserID(static_cast<std::uint8_t>(userID));
  {
    Lock lock(FCmdLock);
    if (FVersionReceived) {
      if (LogOn()) {
        // The report after its 2-byte code is the version text.
        Log(std::string(routine) +
            " Ignore multiple version string: " + std::string(report.substr(2)));
      }
      return false;
    }
    FVersionReceived = true;
  }
  TQV_VersionFacts facts;
  const bool known = ExtractCFVersionBinary(report, facts);
  // A user id from the report overrides the one the version extraction gave.
  if (hasUser) facts.VersionUser = userID;
  if (LogOn()) {
    Log(known ? ".GetReport: VERSION" + facts.VersionString
              : ".ExtractFirmware: unknown version string=" + facts.VersionString);
  }
  StoreVersionFacts(facts);
  // An unknown version text is stored for display but not applied to the device.
  if (known) ApplyCFVersionToDevice(facts);
  return true;
}

// An empty FPGA version or a missing serial number leaves the device's value as it was.
void TQV_ReportDevice::ApplyCFVersionToDevice(const TQV_VersionFacts& facts) {
  FDevice->SetHardFeature(facts.HardFeature);
  FDevice->SetFirmwareVersionNumber(facts.Version);
  if (!facts.FPGAVersion.empty()) FDevice->SetFFPGAVersion(facts.FPGAVersion);
  if (facts.VersionSerialNumber != TQV_VersionFacts::kNoSerialNumber) {
    FDevice->SetSerialNumberValue(static_cast<std::uint32_t>(facts.VersionSerialNumber));
  }
}

// Time codes set the time from the 4 bytes after the code: tenths directly, seconds times 10.
// Example: a seconds value of 12 gives 120 tenths and FDeviceMs 12000.
void TQV_ReportDevice::UpdateDeviceTime(std::string_view report) {
  const std::uint16_t code = ReportCode(report);
  if (code == kCodeTenths || code == kCodeSeconds) {
    if (report.size() < 3) return;
    const std::int64_t value = ReadBigEndian(report.substr(2, 4));
    SetTimestamp(code == kCodeTenths ? value : value * 10);
    return;
  }
  // Reports of other codes may advance the time by a measurement's gate time.
  if (report.size() >= 2) AdvanceDeviceTime(code);
}

// Text lines carry the code as four hex digits and a decimal value from the sixth character on;
// lines too short or not hex change nothing.
void TQV_ReportDevice::UpdateDeviceTimeFromLine(std::string_view line) {
  if (line.size() < 4) return;
  const std::optional<std::string> codeBytes = HexToBytes(line.substr(0, 4));
  if (!codeBytes) return;
  const auto code = static_cast<std::uint16_t>(ReadBigEndian16(*codeBytes) & kCodeMask);
  if (code == kCodeTenths || code == kCodeSeconds) {
    const std::optional<std::int64_t> value =
        line.size() > 5 ? ParseInt(TrimBlanksAndControls(line.substr(5))) : std::nullopt;
    if (value) SetTimestamp(code == kCodeTenths ? *value : *value * 10);
    return;
  }
  AdvanceDeviceTime(code);
}

// Resetting the count makes the next measurement carry this time rather than advance it.
void TQV_ReportDevice::SetTimestamp(std::int64_t tenths) {
  FDevice100ms = tenths;
  FDeviceMs = tenths * 100;
  FDeviceMsCount = 0;
  // Binary recordings tell their owner each time a timestamp is read.
  if (IsBinaryRecording(FDevice->DevType())) FileTimestampReceived();
}

void TQV_ReportDevice::AdvanceDeviceTime(std::uint16_t code) {
  // FDeviceMs is -1 after a stream reset and stays there until a timestamp arrives.
  if (!IsMeasurementCode(code) || FDeviceMs < 0) return;
  const TQVHeader header(code);
  if (!header.IntervalIndexValid()) {
    if (LogOn()) Log(".DeviceTime: invalid interval in header " + IntToHex(code, 4));
    return;
  }
  // The first measurement after a timestamp carries the timestamp's time.
  if (FDeviceMsCount > 0) {
    FDeviceMs += header.GateTime();
    FDevice100ms = FDeviceMs / 100;
  }
  ++FDeviceMsCount;
}

// Text results and text recordings are logged as text, everything else as hex.
void TQV_ReportDevice::LogExtractedReport(TQV_Result result, std::string_view data) {
  if (data.empty() || !IsSuccess(result) || !LogOn()) return;
  const bool text = result == QV_No_Err_ASCII || FDevice->DevType() == QV_TxtFile;
  Log(std::string(kLogReportIndent) + (text ? std::string(data) : HexDump(data)));
}

// -------------------------------------------------------------------------------------------
// USB and CDC frames

TQV_Result TQV_ReportDevice::USBGetReport(std::string& data) {
  // The order matters: demo data and ESP peers switch routine before anything is read, a command
  // turn comes next, then the terminator states a previous frame left, then the next frame.
  FStep = ".USBGetReport";
  if (FDevice->DemoData()) {
    SwitchGetReport(&TQV_ReportDevice::DemoGetReport, ".USBGetReport umschalten auf Demodaten");
    return DemoGetReport(data);
  }
  if (FDevice->PeerType() == ptESP) {
    SwitchToESP();
    return ESPGetReport(data);
  }
  if (CommandTurn()) return (this->*FProcessCommand)(data);
  // Both flags come from the previous frame; while the byte needed is missing, only a device error
  // is returned.
  if (FignoreNextBF && !SkipIgnoredTerminator()) return CheckDeviceError(data);
  if (FmissingBF && !SkipToTerminator()) return CheckDeviceError(data);
  return DecodeUSBFrame(data);
}

// Returns false only when no byte is buffered; a byte that is not a terminator is left for the
// next frame.
bool TQV_ReportDevice::SkipIgnoredTerminator() {
  FStep = ".USBGetReport.ignoreNextBF";
  std::uint8_t byte = 0;
  if (!FDevice->PeekChar(byte)) return false;
  FignoreNextBF = false;
  if (IsTerminator(byte)) {
    FDevice->ConfirmPeekedData(1);
  } else if (LogOn()) {
    Log(".USBGetReport.ignoreNextBF: NICHT überlesen=" + IntToHex(byte, 2));
  }
  return true;
}

// Consumes bytes up to and including the next terminator; the skipped bytes are kept only for the
// log.
bool TQV_ReportDevice::SkipToTerminator() {
  FStep = ".USBGetReport.missingBF";
  FSkipped.clear();
  std::size_t count = 0;
  bool found = false;
  std::uint8_t byte = 0;
  while (FDevice->PeekChar(byte)) {
    FDevice->ConfirmPeekedData(1);
    if (IsTerminator(byte)) {
      found = true;
      break;
    }
    ++count;
    if (LogOn()) FSkipped.push_back(static_cast<char>(byte));
  }
  if (count > 0 && LogOn()) {
    Log(".USBGetReport.missingBF überlesen (" + std::to_string(count) + "): " + HexDump(FSkipped));
  }
  if (found) FmissingBF = false;
  return found;
}

// The head holds the escape count and the length byte. Example: 2 escapes and length 10 give 2 + 2
// + 10 - 1 = 13 bytes; a length byte of 2 stands for 258 and gives 2 + 0 + 258 - 1 = 259 bytes.
TQV_Result TQV_ReportDevice::DecodeUSBFrame(std::string& data) {
  FStep = ".USBGetReport.ESC and Len";
  std::array<std::uint8_t, 2> headBytes{};
  if (!FDevice->PeekInto(headBytes)) return CheckDeviceError(data);
  const std::string_view head(reinterpret_cast<const char*>(headBytes.data()), headBytes.size());
  const std::size_t lengthByte = At(head, 1);
  // Escape count, length byte, the report and checksum with their escapes; the terminator
  // follows.
  const std::size_t frameBytes =
      2 + At(head, 0) + (lengthByte <= 3 ? lengthByte + 256 : lengthByte) - 1;

  FStep = ".USBGetReport.ReadReport";
  if (!FDevice->PeekBytes(frameBytes, FFrameBytes)) return CheckDeviceError(data);
  // Bytes that differ from the first peek mean the buffer changed in between; nothing is consumed
  // and the next call starts over.
  if (FFrameBytes.compare(0, 2, head) != 0) {
    if (LogOn()) {
      Log(".USBGetReport.escLenStr(" + HexDump(head) +
          ") stimmt nicht mehr. Wurde Puffer gelöscht? s=" + HexDump(FFrameBytes));
    }
    return QV_No_Err;
  }

  FStep = ".USBGetReport.checkReport";
  // The decoder wants a terminator; the real one is checked on its own below.
  FFrameBytes.push_back(static_cast<char>(kQV_FrameEnd));
  const TQV_FrameDecode decode = QV_DecodeFrame(FFrameBytes, TQV_FrameForm::UsbCdc, FFrameReport);
  // The decoder must use exactly the frame plus the appended terminator; a shorter or longer use
  // is a format error.
  if (!decode.IsComplete() || decode.Used != frameBytes + 1) {
    return USBFormatError(decode, frameBytes, data);
  }

  FStep = "USBGetReport.finishReport";
  // Only the frame is consumed; the real terminator after it is handled by ConsumeUSBTerminator.
  FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(frameBytes));
  data.assign(decode.Report);
  ConsumeUSBTerminator();
  if (!TakeColdfireReport(data, ".USBGetReport")) data.clear();
  // A good frame ends the window in which one format error is ignored.
  FIgnoreNextFormatError = false;
  return QV_No_Err;
}

// Example: with 13 frame bytes, a decoder stop after 5 with a terminator as fifth byte consumes 5
// and clears FmissingBF; a stop at 0 consumes all 13 and sets FmissingBF, so the next call skips
// to the next terminator.
TQV_Result TQV_ReportDevice::USBFormatError(const TQV_FrameDecode& decode, std::size_t frameBytes,
                                            std::string& data) {
  const bool faultInside = decode.Used > 0 && decode.Used <= frameBytes;
  const std::size_t consumed = faultInside ? decode.Used : frameBytes;
  // A terminator that ended the frame early is consumed with it; otherwise the rest of the
  // frame is skipped up to its terminator.
  const bool terminatorConsumed = faultInside && IsTerminator(At(FFrameBytes, consumed - 1));
  FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(consumed));
  FmissingBF = !terminatorConsumed;
  const std::string_view text = decode.ErrorText;
  if (LogOn()) {
    Log(".USBGetReport " + std::string(text) + " s=" + HexDump(FFrameBytes.substr(0, consumed)));
  }
  // exchange lets exactly one format error pass after a reconnection or overflow.
  if (FIgnoreNextFormatError.exchange(false)) {
    Log(".USBGetReport format error ignored");
    return QV_No_Err;
  }
  data.assign(text);
  return QV_Err_BadFormat;
}

// A terminator not yet received is left to SkipIgnoredTerminator on the next call.
void TQV_ReportDevice::ConsumeUSBTerminator() {
  std::uint8_t byte = 0;
  if (!FDevice->PeekChar(byte)) {
    FignoreNextBF = true;
    return;
  }
  if (IsTerminator(byte)) {
    FDevice->ConfirmPeekedData(1);
  } else if (LogOn()) {
    Log(".USBGetReport nächstes Zeichen kein BF: " + IntToHex(byte, 2));
  }
}

// Reads CAN frames like USB ones and adds the serial number of a version text.
TQV_Result TQV_ReportDevice::CANGetReport(std::string& data) {
  const TQV_Result result = USBGetReport(data);
  std::uint32_t serialNumber = 0;
  // Only a version text carries the serial number; measurement bytes could look like one.
  if (IsSuccess(result) && ReportCode(data) == kCodeVersion &&
      ExtractSerialNumber(data, serialNumber)) {
    FDevice->SetSerialNumberValue(serialNumber);
  }
  return result;
}

// -------------------------------------------------------------------------------------------
// Serial Coldfire link

TQV_Result TQV_ReportDevice::SerialGetReport(std::string& data) {
  FStep = ".SerialGetReport";
  if (FDevice->PeerType() == ptESP) {
    SwitchToESP();
    return ESPGetReport(data);
  }
  // A command turn runs before any byte is read, so the handshake command gets its echoes.
  if (CommandTurn()) return (this->*FProcessCommand)(data);
  // Reads one byte at a time until a frame ends with a result or no byte is left.
  while (true) {
    std::uint8_t byte = 0;
    if (!FDevice->ReadInto(std::span(&byte, 1))) return SerialSilence(data);
    FRxDTime = FClock.MonotonicMs();
    // This byte is never part of a frame; the bytes gathered so far stay for the next call.
    if (byte == kQV_FrameIllegal) {
      data = "SerialGetReport: received illegal $BE";
      Log(".SerialGetReport received illegal $BE");
      return QV_Err_BadFormat;
    }
    if (!IsTerminator(byte)) {
      AddSerialByte(byte);
      continue;
    }
    bool done = false;
    const TQV_Result result = SerialFrameEnd(byte, data, done);
    if (done) return result;
  }
}

// An escape byte is stored but neither counted nor added to the checksum; the byte after it is
// counted with the shift taken off. Past kSerialMaxFrame bytes are counted but not stored, so the
// frame fails at its end.
void TQV_ReportDevice::AddSerialByte(std::uint8_t byte) {
  const bool fits = FRecIndex < static_cast<int>(kSerialMaxFrame);
  if (byte == kQV_FrameEscape) {
    if (fits) FReceivedString.push_back(static_cast<char>(byte));
    FOffset = -kQV_FrameEscapeShift;
    return;
  }
  if (fits) {
    FReceivedString.push_back(static_cast<char>(byte));
    FCheckSum = static_cast<std::uint8_t>(FCheckSum + byte + FOffset);
  } else if (FRecIndex == static_cast<int>(kSerialMaxFrame) && LogOn()) {
    // Logged once per frame: a stream without terminators would flood the log.
    Log(".SerialGetReport too many bytes received: " + std::to_string(FRecIndex + 1) +
        ", maximal length: " + std::to_string(kSerialMaxFrame));
  }
  ++FRecIndex;
  FOffset = 0;
  FLastChar = byte;
}

TQV_Result TQV_ReportDevice::SerialFrameEnd(std::uint8_t terminator, std::string& data,
                                            bool& done) {
  // A terminator without bytes is no frame: it is answered, and reading goes on unless the answer
  // could not be written.
  if (FRecIndex == 0) {
    ResetSerialFrame();
    done = !SerialEmptyFrameEnd(terminator);
    return done ? SerialWriteFailure(".SerialGetReport lA", data) : QV_No_Err;
  }
  done = true;
  FLastEOL = terminator;
  TQV_FrameDecode decode;
  // FRecIndex up to kSerialMaxFrame means every counted byte was stored.
  const bool fits = FRecIndex <= static_cast<int>(kSerialMaxFrame);
  if (fits) {
    FReceivedString.push_back(static_cast<char>(terminator));
    decode = QV_DecodeFrame(FReceivedString, TQV_FrameForm::Serial, FFrameReport);
  }
  if (!fits || !decode.IsComplete() || decode.Used != FReceivedString.size()) {
    if (LogOn()) {
      const std::size_t claimed = FirstFrameValue(FReceivedString);
      Log(".SerialGetReport LEN or CHK error: LenFound=" + std::to_string(FRecIndex) +
          " LenClaimed=" + std::to_string(claimed <= 3 ? claimed + 256 : claimed) +
          " ChkFound=" + std::to_string(FCheckSum) + " ChkClaimed=" + std::to_string(FLastChar));
    }
    ResetSerialFrame();
    // A bad frame is answered with its terminator with bit 0 cleared, and reading stops for this
    // call.
    const auto negative = static_cast<std::uint8_t>(terminator & 0xFE);
    if (!WriteSerialByte(negative, "{LA")) {
      return SerialWriteFailure(".SerialGetReport LA", data);
    }
    return QV_No_Err;
  }
  // Kept so a repeated frame end and a finished command can send this acknowledgement again.
  FLastAckn = terminator;
  data.assign(decode.Report);
  ResetSerialFrame();
  if (!TakeColdfireReport(data, ".SerialGetReport")) data.clear();
  FDevice->IncReportCounter();
  // The acknowledgement or the first byte of a command goes out only after the report is taken.
  AcknowledgeOrSendCommand(terminator);
  return QV_No_Err;
}

// A repeated frame end gets the last acknowledgement again; any other empty frame end gets its
// terminator with bit 0 cleared.
bool TQV_ReportDevice::SerialEmptyFrameEnd(std::uint8_t terminator) {
  // The counter repeats its last frame end when our acknowledgement got lost.
  if (terminator == FLastEOL) return WriteSerialByte(FLastAckn, "{lA");
  return WriteSerialByte(static_cast<std::uint8_t>(terminator & 0xFE), "{of");
}

// On a handshake link the first byte of a queued command replaces the acknowledgement; the
// acknowledgement goes out only after the whole command has echoed. The unlocked check is repeated
// under FCmdLock before the command is taken.
void TQV_ReportDevice::AcknowledgeOrSendCommand(std::uint8_t terminator) {
  std::string cmd;
  if (HasQueuedCommands() && FDevice->GetDelayNextCmdMs() == 0) {
    Lock lock(FCmdLock);
    if (FCommandsByHandshake && !FCmdList.empty()) {
      cmd = std::move(FCmdList.front());
      FCmdList.pop_front();
      FRxMode = rxCommand;
    }
  }
  if (cmd.empty()) {
    // A failed write leaves its error in the device for the next call.
    if (!WriteSerialByte(terminator, "{La")) LogError(".SerialGetReport acknowledge failed");
    return;
  }
  // FCmdCharCount 1: the first byte is on its way; ProcessCommandSerial waits for its echo.
  FCmdStringSerial = std::move(cmd);
  FCMDEcho.clear();
  FCmdCharCount = 1;
  FEchoMismatches = 0;
  if (!WriteSerialByte(At(FCmdStringSerial, 0), "{Cs")) {
    // The command did not go: it stays first in the queue.
    if (LogOn()) LogError(".SerialGetReport command start failed " + HexDump(FCmdStringSerial));
    PushCommandFront(std::move(FCmdStringSerial));
    FCmdStringSerial.clear();
    EndCommandTurn();
  }
}

// Without bytes a device error is returned first; after more than kSerialSilenceMs of silence the
// wake-up byte goes out.
TQV_Result TQV_ReportDevice::SerialSilence(std::string& data) {
  const TQV_Result error = CheckDeviceError(data);
  if (error != QV_No_Err) return error;
  const std::int64_t now = FClock.MonotonicMs();
  if (now - FRxDTime <= kSerialSilenceMs) return QV_No_Err;
  // Ask for a resend, but only once per period of silence.
  FRxDTime = now;
  ResetSerialFrame();
  if (!WriteSerialByte(kSerialWakeUp, "")) return SerialWriteFailure(".SerialGetReport BC", data);
  return QV_No_Err;
}

// Drops a partial frame with its checksum and escape state.
void TQV_ReportDevice::ResetSerialFrame() {
  FReceivedString.clear();
  FRecIndex = 0;
  FCheckSum = 0;
  FOffset = 0;
}

bool TQV_ReportDevice::WriteSerialByte(std::uint8_t byte, std::string_view mark) {
  // Written to the byte log at FLogId + 1 even when the main log is off.
  if (LogOn() || (FLogId >= 0 && LoggerActive(FLogId + 1))) {
    LogBytes(mark.empty() ? "<" + IntToHex(byte, 2) + ">"
                          : std::string(mark) + IntToHex(byte, 2) + "}");
  }
  const char value = static_cast<char>(byte);
  return FDevice->DeviceWrite(std::string_view(&value, 1));
}

// Keeps an interrupted transfer apart from other write errors, so callers can tell them apart.
TQV_Result TQV_ReportDevice::SerialWriteFailure(std::string_view text, std::string& out) const {
  out = text;
  LogError(text);
  return FDevice->ErrorCode() == QV_Err_DataTransferInterrupted ? QV_Err_DataTransferInterrupted
                                                                : QV_WriteError;
}

// Each echoed byte brings out the next command byte; once the echo is as long as the command it is
// compared with it as a whole.
TQV_Result TQV_ReportDevice::ProcessCommandSerial(std::string& ErrorMsg) {
  FStep = "ProcessCommandSerial";
  if (FCmdStringSerial.empty()) {
    EndCommandTurn();
    return QV_No_Err;
  }
  while (true) {
    std::uint8_t byte = 0;
    if (!FDevice->ReadInto(std::span(&byte, 1))) {
      const TQV_Result error = CheckDeviceError(ErrorMsg);
      if (error != QV_No_Err) return error;
      // A counter that never echoes must not hold the link for ever.
      if (FClock.MonotonicMs() - FRxDTime > kSerialSilenceMs) {
        return RestartSerialCommand(" EchoTimeout->{", ErrorMsg);
      }
      return QV_No_Err;
    }
    FRxDTime = FClock.MonotonicMs();
    // A repeated frame end from the counter is not an echo and is skipped.
    if (byte == FLastEOL) {
      if (LogOn()) Log("ProcessCommandSerial Ignore LastEOL [" + IntToHex(byte, 2) + "]");
      continue;
    }
    FCMDEcho.push_back(static_cast<char>(byte));
    TQV_Result result = QV_No_Err;
    if (FCMDEcho.size() < FCmdStringSerial.size()) {
      result = SendNextCommandByte(ErrorMsg);
    } else if (FCMDEcho != FCmdStringSerial) {
      result = RestartSerialCommand(" EchoErr->{", ErrorMsg);
    } else {
      return EchoComplete(ErrorMsg);
    }
    // Goes on reading while bytes are buffered and the command is still running.
    if (result != QV_No_Err || FCmdStringSerial.empty()) return result;
  }
}

// The next byte is the one at the echo's length. Example: a 3-byte command after one echo sends
// byte 1 and sets FCmdCharCount to 2.
TQV_Result TQV_ReportDevice::SendNextCommandByte(std::string& ErrorMsg) {
  FCmdCharCount = static_cast<int>(FCMDEcho.size()) + 1;
  if (WriteSerialByte(At(FCmdStringSerial, FCMDEcho.size()), "{cs")) return QV_No_Err;
  const std::string text = "ProcessCommandSerial CharCount=" + std::to_string(FCmdCharCount) + " " +
                           HexDump(FCmdStringSerial);
  FCmdStringSerial.clear();
  EndCommandTurn();
  return SerialWriteFailure(text, ErrorMsg);
}

// Sends the command again from its first byte until kSerialEchoAttempts mismatches or timeouts are
// counted; then the command is dropped and the held-back acknowledgement goes out.
TQV_Result TQV_ReportDevice::RestartSerialCommand(std::string_view why, std::string& ErrorMsg) {
  FCMDEcho.clear();
  FRxDTime = FClock.MonotonicMs();
  ++FEchoMismatches;
  if (LogOn()) LogError(std::string(why) + HexDump(FCmdStringSerial) + "}");
  if (FEchoMismatches < kSerialEchoAttempts) {
    FCmdCharCount = 1;
    if (WriteSerialByte(At(FCmdStringSerial, 0), "{cs")) return QV_No_Err;
    const std::string text = "ProcessCommandSerial CharCount=1 " + HexDump(FCmdStringSerial);
    FCmdStringSerial.clear();
    EndCommandTurn();
    return SerialWriteFailure(text, ErrorMsg);
  }
  // Given up: the counter still waits for the acknowledgement of its last frame.
  const std::string text = "ProcessCommandSerial: command dropped after " +
                           std::to_string(kSerialEchoAttempts) +
                           " echo errors: " + HexDump(FCmdStringSerial);
  LogError(text);
  FCmdStringSerial.clear();
  EndCommandTurn();
  std::string ignored;
  if (SendPendingAcknowledge(ignored) != QV_No_Err) LogError("ProcessCommandSerial LastAckn");
  ErrorMsg = text;
  return QV_WriteError;
}

// The turn ends before the acknowledgement, so the next read call reads again. The version command
// 0x81 sets FSerialBufferCleared; 0x85 does not.
TQV_Result TQV_ReportDevice::EchoComplete(std::string& ErrorMsg) {
  EndCommandTurn();
  const std::uint8_t first = At(FCmdStringSerial, 0);
  if ((first & kClearBufferBit) != 0 && first != kPeerPrefix) FSerialBufferCleared = true;
  FCmdStringSerial.clear();
  FCMDEcho.clear();
  return SendPendingAcknowledge(ErrorMsg);
}

// Sends the acknowledgement held back for the command's duration.
TQV_Result TQV_ReportDevice::SendPendingAcknowledge(std::string& ErrorMsg) {
  if (WriteSerialByte(FLastAckn, "{la")) return QV_No_Err;
  return SerialWriteFailure("ProcessCommandSerial LastAckn=" + IntToHex(FLastAckn, 2), ErrorMsg);
}

// -------------------------------------------------------------------------------------------
// TCP device and archive streams

// A record is taken only when it is in the buffer whole: TCP delivers records in pieces, and a
// piece that has not arrived yet is no error.
TQV_Result TQV_ReportDevice::TCPGetReport(std::string& data) {
  FStep = ".TCPGetReport";
  if (CommandTurn()) return (this->*FProcessCommand)(data);
  if (FmissingBF && !SkipToRecordStart()) return CheckDeviceError(data);
  std::array<std::uint8_t, kTCPPeek> headBytes{};
  const std::size_t buffered = FDevice->GetBufferAmount();
  // Peeks no more than is buffered, and at least one byte even on an empty buffer.
  const std::size_t headSize = std::clamp<std::size_t>(buffered, 1, kTCPPeek);
  if (!FDevice->PeekInto(std::span(headBytes).first(headSize))) return CheckDeviceError(data);
  const std::string_view head = AsChars(std::span(headBytes).first(headSize));
  // The search starts after the record start byte.
  const std::size_t reportStart = head.find(kTCPReportStart, 1);
  const std::string_view lengthText =
      head.substr(1, reportStart == std::string_view::npos ? head.npos : reportStart - 1);
  // Too few digits are no error: a 2-byte head of record start and "4" waits for more bytes; any
  // other character is a format error.
  if (head[0] != kTCPRecordStart || (!lengthText.empty() && !AllDigits(lengthText))) {
    return TCPFormatError("GetReport: Format error, no TCP string: " + HexDump(head), data);
  }
  if (reportStart == std::string_view::npos) {
    if (headSize < kTCPPeek) return CheckDeviceError(data);
    return TCPFormatError("GetReport: Format error, no TCP string: " + HexDump(head), data);
  }
  const std::optional<std::int64_t> length =
      AllDigits(lengthText) ? ParseInt(lengthText) : std::nullopt;
  // A length over kTCPMaxReport, or digits that do not parse, is a format error.
  if (!length || *length > static_cast<std::int64_t>(kTCPMaxReport)) {
    if (LogOn()) Log(".TCPGetReport.FormatError sub(len)=" + std::string(lengthText));
    return TCPFormatError("GetReport: Format error, no TCP string: " + HexDump(head), data);
  }

  FStep = ".TCPGetReport.ReadReport";
  // Example: record start, "12", report start gives reportStart 3 and 3 + 1 + 12 = 16 bytes, of
  // which the last 12 are the report.
  const std::size_t total = reportStart + 1 + static_cast<std::size_t>(*length);
  if (!FDevice->PeekBytes(total, FFrameBytes)) return CheckDeviceError(data);
  ConfirmBytes(total);
  data.assign(FFrameBytes, reportStart + 1);
  UpdateDeviceTime(data);
  FIgnoreNextFormatError = false;
  return QV_No_Err;
}

// ConfirmPeekedData takes at most 65535 bytes at a time.
void TQV_ReportDevice::ConfirmBytes(std::size_t count) {
  // Example: 70000 bytes go as 65535 and then 4465.
  constexpr std::size_t kMaxConfirm = 0xFFFF;
  while (count > 0) {
    const std::size_t piece = std::min(count, kMaxConfirm);
    FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(piece));
    count -= piece;
  }
}

// Unlike SkipToTerminator this leaves the record start byte in the buffer, so the next read begins
// with it.
bool TQV_ReportDevice::SkipToRecordStart() {
  FStep = ".TCPGetReport.missingBF";
  FSkipped.clear();
  std::size_t count = 0;
  std::uint8_t byte = 0;
  bool found = false;
  while (FDevice->PeekChar(byte)) {
    if (byte == kTCPRecordStart) {
      found = true;
      break;
    }
    FDevice->ConfirmPeekedData(1);
    ++count;
    if (LogOn()) FSkipped.push_back(static_cast<char>(byte));
  }
  if (count > 0 && LogOn()) {
    Log(".TCPGetReport.missingBF überlesen (" + std::to_string(count) + "): " + HexDump(FSkipped));
  }
  if (found) FmissingBF = false;
  return found;
}

TQV_Result TQV_ReportDevice::TCPFormatError(std::string_view text, std::string& data) {
  // The byte at which the record failed goes, so that the search finds the next record.
  FDevice->ConfirmPeekedData(1);
  FmissingBF = true;
  data = text;
  LogError(text);
  return QV_Err_BadFormat;
}

// The first byte is the record length. Example: 20 gives 21 bytes consumed and the last 20
// delivered.
TQV_Result TQV_ReportDevice::TCPArchiveGetReport(std::string& data) {
  FStep = ".TCPArchiveGetReport";
  if (CommandTurn()) return (this->*FProcessCommand)(data);
  std::uint8_t length = 0;
  if (!FDevice->PeekChar(length)) return CheckDeviceError(data);
  // Archive records arrive in pieces: an incomplete one waits.
  if (!FDevice->PeekBytes(length + 1u, FFrameBytes)) return CheckDeviceError(data);
  FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(length + 1u));
  data.assign(FFrameBytes, 1);
  UpdateDeviceTime(data);
  return QV_No_Err;
}

// -------------------------------------------------------------------------------------------
// Recorded files

TQV_Result TQV_ReportDevice::FileGetBinReport(std::string& data) {
  FStep = ".FileGetBinReport";
  if (CommandTurn()) return (this->*FProcessCommand)(data);
  TQV_Result result = QV_No_Err;
  if (LooksLikeESPRecording() &&
      TryRoutineTwice(&TQV_ReportDevice::ESPGetReport, false, data, result)) {
    FDevice->SetPeerType(ptESP);
    FGetReportStruct = &TQV_ReportDevice::ESPGetReportStruct;
    SwitchGetReport(&TQV_ReportDevice::ESPGetReport,
                    ".FileGetBinReport: Umschalten auf ESP-Binärdaten");
    return result;
  }
  RewindRecording();
  FDevice->SetPeerType(ptColdfire);
  // USB probing needs a report with bytes, since USBGetReport also succeeds with empty data when a
  // frame is incomplete.
  if (TryRoutineTwice(&TQV_ReportDevice::USBGetReport, true, data, result)) {
    SwitchGetReport(&TQV_ReportDevice::USBGetReport,
                    ".FileGetBinReport: Umschalten auf USB-Binärdaten");
    return result;
  }
  RewindRecording();
  SwitchGetReport(&TQV_ReportDevice::SerialGetReport,
                  ".FileGetBinReport: Umschalten auf serielle Binärdaten");
  data.clear();
  return SerialGetReport(data);
}

bool TQV_ReportDevice::LooksLikeESPRecording() {
  std::array<std::uint8_t, TQV_TransmitReport::kHeaderBytes> header{};
  return FDevice->PeekInto(header) && TQV_TransmitReport::IsValidStart(AsChars(header));
}

// Each attempt starts with empty data; the result of the last attempt is left in result.
bool TQV_ReportDevice::TryRoutineTwice(TQV_GetReport routine, bool needData, std::string& data,
                                       TQV_Result& result) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    data.clear();
    result = (this->*routine)(data);
    if (IsSuccess(result) && (!needData || !data.empty())) return true;
    // The end of the recording closed the file: a second try would find no error and pass.
    if (result == QV_Err_EndOfFile) return false;
  }
  return false;
}

void TQV_ReportDevice::RewindRecording() {
  FDevice->ResetDevice();
  ResetStreamState();
}

// Forgets all partial frames, terminator states and version facts, so a rewound recording is read
// like a new stream.
void TQV_ReportDevice::ResetStreamState() {
  FmissingBF = false;
  FignoreNextBF = false;
  FMissingKennung = false;
  ResetSerialFrame();
  FDeviceMs = -1;
  FDevice100ms = 0;
  FDeviceMsCount = 0;
  SetVersionReceived(false);
  StoreVersionFacts(TQV_VersionFacts{});
}

TQV_Result TQV_ReportDevice::FileGetTextReport(std::string& data) {
  FStep = ".FileGetTextReport";
  if (CommandTurn()) return (this->*FProcessCommand)(data);
  // One read of at most 255 bytes is taken as one line.
  data = FDevice->DeviceRead(static_cast<std::uint8_t>(kReadPiece));
  if (data.empty()) {
    const TQV_Result error = CheckDeviceError(data);
    if (error != QV_No_Err && LogOn()) {
      Log(".FileGetTextReport.DeviceError(" + std::string(QV_ResultName(error)) + ")=" + data);
    }
    return error;
  }
  // A recording's line ends only at CR LF; a lone CR or LF inside must not break the line.
  ReplaceLineBreaks(data);
  if (!data.starts_with(kTextVersionPrefix)) {
    UpdateDeviceTimeFromLine(data);
    return QV_No_Err;
  }
  TQV_VersionFacts facts;
  const bool known = ExtractCFVersionText(data, facts);
  std::uint32_t serialNumber = 0;
  // The serial number is taken from the version text whether or not the version is known.
  if (ExtractSerialNumber(facts.VersionString, serialNumber)) {
    facts.VersionSerialNumber = serialNumber;
  }
  StoreVersionFacts(facts);
  // A replayed source must know what the recorded device could do, as the live one did.
  if (known) {
    ApplyCFVersionToDevice(facts);
  } else if (facts.VersionSerialNumber != TQV_VersionFacts::kNoSerialNumber) {
    FDevice->SetSerialNumberValue(serialNumber);
  }
  return QV_No_Err;
}

// -------------------------------------------------------------------------------------------
// Simulator stream

TQV_Result TQV_ReportDevice::DemoGetReport(std::string& data) {
  FStep = ".DemoGetReport";
  // Fixes this routine as the read routine, so later calls come here directly while demo data
  // lasts.
  FGetReport = &TQV_ReportDevice::DemoGetReport;
  // When the demo data stops, reading goes back to USB frames on the next call.
  if (!FDevice->DemoData()) {
    SwitchGetReport(&TQV_ReportDevice::USBGetReport, ".DemoGetReport umschalten auf CDC-Daten");
    return QV_No_Err;
  }
  if (CommandTurn()) return (this->*FProcessCommand)(data);
  // After a bad id the stream is searched for the next one before any record is read.
  if (FMissingKennung && !DemoResync()) return CheckDeviceError(data);
  std::uint16_t code = 0;
  bool message = false;
  TQV_Result result = QV_No_Err;
  // False with an error for a bad id and with QV_No_Err or a device error for an incomplete
  // record.
  if (!PeekDemoRecord(code, FDemoRecord, message, result, data)) return result;
  // The record's code moves next to its content: bytes 5.. are the binary report.
  const std::string_view report = std::string_view(FDemoRecord).substr(kDemoHeaderBytes - 2);
  // The message content follows the 2-byte code.
  if (message) return DemoMessageText(code, report.substr(2), data);
  data.assign(report);
  UpdateDeviceTime(report);
  return QV_No_Err;
}

TQV_ReportStruct TQV_ReportDevice::DemoGetReportStruct() {
  // Like DemoGetReport, this routine fixes itself and, when demo data stops, hands over to ESP or
  // to UnknownGetReportStruct.
  FStep = ".DemoGetReportStruct";
  FGetReportStruct = &TQV_ReportDevice::DemoGetReportStruct;
  TQV_ReportStruct out;
  if (!FDevice->DemoData()) {
    FGetReportStruct = FDevice->PeerType() == ptESP ? &TQV_ReportDevice::ESPGetReportStruct
                                                    : &TQV_ReportDevice::UnknownGetReportStruct;
    return out;
  }
  if (CommandTurn()) return (this->*FProcessCommandStruct)();
  std::string text;
  if (FMissingKennung && !DemoResync()) {
    const TQV_Result error = CheckDeviceError(text);
    if (error != QV_No_Err) out.SetError(error, text);
    return out;
  }
  std::uint16_t code = 0;
  bool message = false;
  TQV_Result result = QV_No_Err;
  if (!PeekDemoRecord(code, FDemoRecord, message, result, text)) {
    if (result != QV_No_Err) out.SetError(result, text);
    return out;
  }
  const std::string_view report = std::string_view(FDemoRecord).substr(kDemoHeaderBytes - 2);
  if (message) {
    DemoMessageStruct(code, report.substr(2), out);
  } else {
    out.SetDoubles(code, report.substr(2));
    UpdateDeviceTime(report);
  }
  // Only records with content carry the device time.
  if (out.GetReportType() != rt_None) out.SetDeviceMs(FDeviceMs);
  return out;
}

// Example: 3 values need 7 + 3 * 8 = 31 bytes, a message with count 3 needs 10; an incomplete
// record is left in the buffer.
bool TQV_ReportDevice::PeekDemoRecord(std::uint16_t& code, std::string& record, bool& message,
                                      TQV_Result& result, std::string& text) {
  result = QV_No_Err;
  std::array<std::uint8_t, kDemoHeaderBytes> headBytes{};
  if (!FDevice->PeekInto(headBytes)) {
    result = CheckDeviceError(text);
    return false;
  }
  const std::string_view head = AsChars(headBytes);
  const bool idBytes = At(head, 0) == kDemoIdByte && At(head, 1) == kDemoIdByte &&
                       At(head, 2) == kDemoIdByte &&
                       (At(head, 3) == kDemoIdByte || At(head, 3) == kDemoMessageIdByte);
  if (!idBytes) {
    if (LogOn()) Log(".DemoGetReport falsche Kennung: " + HexDump(head.substr(0, kDemoIdBytes)));
    // The next call searches for the next id with DemoResync.
    FMissingKennung = true;
    text = "missing demo ID";
    result = QV_Err_BadFormat;
    return false;
  }
  message = At(head, 3) == kDemoMessageIdByte;
  code = static_cast<std::uint16_t>(ReadBigEndian16(head, 4));
  const std::size_t count = At(head, 6);
  const std::size_t total = kDemoHeaderBytes + (message ? count : kDemoValueBytes * count);
  if (!FDevice->PeekBytes(total, record)) {
    result = CheckDeviceError(text);
    return false;
  }
  FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(total));
  // The code bytes are copied over record bytes 5 and 6, so the record from byte 5 on reads as
  // code followed by content, as a binary report does.
  record[5] = head[4];
  record[6] = head[5];
  return true;
}

// Skips bytes before the next record id within one buffered window; false until an id is found.
bool TQV_ReportDevice::DemoResync() {
  FStep = ".DemoGetReport.missingKennung";
  const std::size_t window = std::min<std::size_t>(kDemoResyncWindow, FDevice->GetBufferAmount());
  if (window == 0) return false;
  std::array<std::uint8_t, kDemoResyncWindow> peeked{};
  const std::span<std::uint8_t> peekedWindow = std::span(peeked).first(window);
  if (!FDevice->PeekInto(peekedWindow)) return false;
  const std::string_view bytes = AsChars(peekedWindow);
  std::size_t start = 0;
  while (start < bytes.size() && !IsDemoIdAt(bytes, start)) ++start;
  const bool found = start < bytes.size();
  if (!found) {
    // Id bytes at the end of the window may begin the next record; an id has four bytes, so no
    // more are kept (a window of nothing but id bytes must still move on).
    for (std::size_t kept = 0; kept < 4 && start > 0 && At(bytes, start - 1) == kDemoIdByte;
         ++kept) {
      --start;
    }
  }
  if (start > 0) {
    FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(start));
    if (LogOn()) {
      Log(".DemoGetReport missingKennung überlesen (" + std::to_string(start) +
          "): " + HexDump(std::string_view(bytes).substr(0, start)));
    }
  }
  if (found) FMissingKennung = false;
  return found;
}

TQV_Result TQV_ReportDevice::DemoMessageText(std::uint16_t code, std::string_view content,
                                             std::string& data) {
  // The WBR text goes through the device's check; only a non-empty answer is delivered, as text.
  if (code == kCodeWBR) {
    data = FDevice->Check7902Report(content);
    return data.empty() ? QV_No_Err : QV_No_Err_ASCII;
  }
  if (code == kCodeVersion) DemoVersion(content);
  // Other messages are delivered with their code, as binary reports are.
  data.assign(std::string_view(FDemoRecord).substr(kDemoHeaderBytes - 2));
  UpdateDeviceTime(data);
  return QV_No_Err;
}

void TQV_ReportDevice::DemoMessageStruct(std::uint16_t code, std::string_view content,
                                         TQV_ReportStruct& out) {
  if (code == kCodeWBR) {
    const std::string text = FDevice->Check7902Report(content);
    if (!text.empty()) {
      out.SetMessage(kCodeWBR,
                     std::string_view(text).substr(std::min(kDemoWBRTextSkip, text.size())));
    }
    return;
  }
  if (code == kCodeCalibration) {
    DemoCalibrationStruct(content, out);
    return;
  }
  if (code == kCodeVersion) DemoVersion(content);
  // The record from byte 5 on starts with the code, which UpdateDeviceTime reads.
  UpdateDeviceTime(std::string_view(FDemoRecord).substr(kDemoHeaderBytes - 2));
  out.SetMessage(code, content);
}

// Up to 24 big-endian 32-bit values, each divided by the device's factor; -1 reads as 0. Example:
// 2500 with a factor of 1000 gives 2.5.
void TQV_ReportDevice::DemoCalibrationStruct(std::string_view content,
                                             TQV_ReportStruct& out) const {
  TQV_Doubles values{};
  const auto all = [content](std::uint8_t value) {
    return std::all_of(content.begin(), content.end(),
                       [value](char c) { return static_cast<std::uint8_t>(c) == value; });
  };
  // An empty calibration block reads as zeros.
  if (!all(0x00) && !all(0xFF)) {
    const double factor = FDevice->CalibFactorFloatToInt();
    for (std::size_t i = 0; i < kCalibrationValues && 4 * i + 4 <= content.size(); ++i) {
      const auto raw = static_cast<std::int32_t>(ReadBigEndian32(content, 4 * i));
      values[i] = raw == -1 ? 0.0 : raw / factor;
    }
  }
  out.SetDoubles(kCodeCalibration, static_cast<int>(kCalibrationValues), values);
}

// The device and the stored facts get the same feature bits.
void TQV_ReportDevice::DemoVersion(std::string_view content) {
  const bool gtv = content.find("GTV") != std::string_view::npos;
  const auto features = static_cast<std::uint16_t>(kDemoHardFeature | (gtv ? kGTVFeature : 0));
  FDevice->SetHardFeature(features);
  Lock lock(FFactsLock);
  FFacts.HardFeature = features;
}

// -------------------------------------------------------------------------------------------
// ESP peers and the structured path

TQV_Result TQV_ReportDevice::ESPGetReport(std::string& data) {
  FStep = ".ESPGetReport";
  if (CommandTurn()) return (this->*FProcessCommand)(data);
  // FESP exists whenever a device does, and GetReport returns before this without one.
  return FESP->GetReport(data);
}

TQV_ReportStruct TQV_ReportDevice::ESPGetReportStruct() {
  FStep = ".ESPGetReportStruct";
  if (CommandTurn()) return (this->*FProcessCommandStruct)();
  return FESP->GetReportStruct();
}

TQV_ReportStruct TQV_ReportDevice::UnknownGetReportStruct() {
  FStep = ".UnknownGetReportStruct";
  // Records come from ESP peers and the simulator; until the stream is one of them there is
  // nothing to deliver, but commands still go out.
  if (FDevice->DemoData()) return DemoGetReportStruct();
  if (FDevice->PeerType() == ptESP) {
    FGetReportStruct = &TQV_ReportDevice::ESPGetReportStruct;
    return ESPGetReportStruct();
  }
  if (CommandTurn()) return (this->*FProcessCommandStruct)();
  TQV_ReportStruct out;
  std::string text;
  const TQV_Result error = CheckDeviceError(text);
  if (error != QV_No_Err) out.SetError(error, text);
  return out;
}

// -------------------------------------------------------------------------------------------
// Logging and failures

bool TQV_ReportDevice::LogOn() const {
  return LoggerActive(FLogId);
}

void TQV_ReportDevice::Log(std::string_view text) const {
  if (!LogOn()) return;
  std::string line;
  line.reserve(FDbgTag.size() + text.size());
  line += FDbgTag;
  line += text;
  LoggerLogIt(FLogId, line);
}

void TQV_ReportDevice::LogError(std::string_view text) const {
  if (!LogOn()) return;
  std::string line;
  line.reserve(FDbgTag.size() + text.size());
  line += FDbgTag;
  line += text;
  LoggerError(FLogId, line);
}

// The byte log at FLogId + 1 gets the text without the tag.
void TQV_ReportDevice::LogBytes(std::string_view text) const {
  Log(text);
  if (FLogId >= 0) LoggerLogIt(FLogId + 1, text);
}

// Logged as an error even when logging is off, so exceptions always reach the log.
TQV_Result TQV_ReportDevice::ExceptionResult(std::string_view where, const std::exception* error,
                                             std::string& text) const {
  text = error != nullptr ? FailedExceptionText(where, error) : std::string(where);
  LoggerError(FLogId, FDbgTag + text);
  return QV_Err_Exception;
}

// Turns an exception into a record that carries only the error.
TQV_ReportStruct TQV_ReportDevice::ExceptionRecord(std::string_view where,
                                                   const std::exception* error) const {
  std::string text;
  ExceptionResult(where, error, text);
  TQV_ReportStruct report;
  report.SetError(QV_Err_Exception, text);
  return report;
}

}  // namespace zyn
