// The source item's report paths: the shared steps, text, structured and binary reports.
#include "source/QV_Source.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "base/BigEndian.h"
#include "base/DateTime.h"
#include "base/Hex.h"
#include "base/Text.h"
#include "device/core/QV_ReportCodes.h"
#include "device/core/QV_ReportText.h"
#include "device/local/QV_FileDevices.h"
#include "device/local/QV_Simulator.h"
#include "device/local/QV_UsbDevice.h"
#include "device/remote/QV_CANDevice.h"
#include "device/remote/QV_NetworkDevice.h"
#include "device/remote/QV_TcpDevice.h"
#include "platform/FolderAccess.h"
#include "source/QV_CommandValidation.h"
#include "source/QV_TcpLogReceiver.h"
#include "source/QV_TcpServer.h"

namespace zyn {

namespace {

// Report codes this file routes by hand: PostProcessStruct clears tick and channel-selection
// reports, and the two ignore-from codes carry a leading time value just like the seconds and
// tenths codes.
constexpr std::uint16_t kCodeTick = 0x7000;
constexpr std::uint16_t kCodeChannelSelection = 0x7021;
constexpr std::uint16_t kCodeIgnoreFrom = 0x7114;
constexpr std::uint16_t kCodeIgnoreFromAlt = 0x7115;
// The top bit of a 16-bit code flags a report that follows lost data. It is masked off before a
// code is compared, so 0x8000 | 0x7114 still counts as an ignore-from code.
constexpr std::uint16_t kLostBit = 0x8000;

// Appended after the two code bytes that GetReportString receives when the buffer was cleared or
// overflowed. The structured message then carries readable text.
constexpr std::string_view kBufferClearedText = "Buffer cleared";
constexpr std::string_view kOverflowText = "Buffer cleared after buffer overflow";
// The text path hands this prefix on with the data-rate message. The structured and binary paths
// strip it, because they put kCodeDataCheck in the code field instead.
constexpr std::string_view kDataCheckPrefix = "7F22: ";
// ConnectionResult puts these texts in place of the device's own error text. The caller then sees
// one fixed message for each kind of lost connection.
constexpr std::string_view kPortClosedText = "No connection to device. Port closed";
constexpr std::string_view kUsbNotConnectedText =
    "No connection to USB device. Please check connector";
constexpr std::string_view kServerDownText =
    "No connection to server. Please check if server is running";

// The codes whose content starts with a 32-bit time value the data-rate checks read.
bool CarriesTimeValue(std::uint16_t code) {
  // The lost-data bit is masked off first, so a flagged seconds report still yields its time
  // value.
  const auto bare = static_cast<std::uint16_t>(code & ~kLostBit);
  return bare == kCodeSeconds || bare == kCodeTenths || bare == kCodeIgnoreFrom ||
         bare == kCodeIgnoreFromAlt;
}

// Returns -1 when the code carries no time value or the content is shorter than four bytes.
// Otherwise it returns the first four content bytes read big-endian: 00 00 01 2C gives 300.
std::int64_t BinaryTimeValue(std::uint16_t code, std::string_view content) {
  if (!CarriesTimeValue(code) || content.size() < 4) return -1;
  return ReadBigEndian32(content);
}

// On a text source the content itself is the number. Returns -1 for codes without a time value and
// for content that does not parse as an integer.
std::int64_t TextTimeValue(std::uint16_t code, std::string_view content) {
  if (!CarriesTimeValue(code)) return -1;
  return ParseInt(content).value_or(-1);
}

// The report code a text line starts with.
std::optional<std::uint16_t> LineCode(std::string_view line) {
  // The first four characters are hex digits. "7021" becomes the bytes 0x70 0x21, read big-endian
  // as 0x7021. Lines shorter than four characters, or without hex digits there, have no code.
  if (line.size() < 4) return std::nullopt;
  const std::optional<std::string> bytes = HexToBytes(line.substr(0, 4));
  if (!bytes) return std::nullopt;
  return ReadBigEndian16(*bytes);
}

// Values of a text line written with the other decimal separator.
void NormaliseSeparator(std::string& line, char separator) {
  // Replaces the other separator with the source's own. With ',' as separator, "1.5" becomes
  // "1,5". The change starts at index 4 so the code digits are untouched. It is only called after
  // LineCode found a code, so the line has at least four characters and begin() + 4 is in range.
  const char other = separator == '.' ? ',' : '.';
  std::replace(line.begin() + 4, line.end(), other, separator);
}

// Removes the prefix once, only when the message starts with it; other messages pass through
// unchanged.
std::string_view WithoutDataCheckPrefix(std::string_view message) {
  if (message.starts_with(kDataCheckPrefix)) message.remove_prefix(kDataCheckPrefix.size());
  return message;
}

}  // namespace

// One report taken from the device on the structured path of text and binary sources.
struct TSourceItem::TReportStep {
  // Code and content of the report. Content is a view into FreceivedString or into the packed
  // block in FConv, so it is valid only until the next read or the next packed piece.
  TQV_ReportHead Head;
  // Set for a piece cut from a packed block; CheckBinaryDataRate then never resets the timestamp
  // counter for it.
  bool PackedPiece = false;
  // Set when the string was parsed as a text line. This selects CheckLineDataRate, the ASCII
  // converters, and raw forwarding of the line.
  bool Text = false;
};

// ---------------------------------------------------------------------------------------------
// Report retrieval: shared steps

// Every report call turns an exception into its own error result; the text comes back here.
template <typename Body>
std::optional<std::string> TSourceItem::CatchReportException(std::string_view what, Body&& body) {
  // The body either runs to its end, giving nullopt, or its exception becomes text. Each caller
  // chooses its own error result from that text.
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& error) {
    return FailedExceptionText(what, &error);
  } catch (...) {
    // Exceptions not derived from std::exception reach FailedExceptionText without an error
    // object.
    return FailedExceptionText(what, nullptr);
  }
}

// A message of the data-rate check comes first, then application data from the TCP data
// server's clients; only then is the device asked.
TSourceItem::TPrelude TSourceItem::RunPrelude(const TDeviceRefs& refs) {
  // A pending data-rate message goes out before anything else. The path that hands it out clears
  // FDataRateMessage, so each message is given once.
  if (!FDataRateMessage.empty()) return TPrelude::DataRateMessage;
  // Emptied before TakeAppData fills it, so the AppData branch only sends what this call took.
  FAppData.clear();
  if (refs.Server && refs.Server->TakeAppData(FAppData)) return TPrelude::AppData;
  // A device that reopens its lost connection by itself is still asked while its port is shut.
  if (!refs.Device || !refs.Extractor ||
      !(refs.Device->PortIsOpened() || refs.Device->RecoverNeeded())) {
    // No device, no extractor, or a shut port that will not recover: the caller returns an empty
    // report.
    return TPrelude::NoDevice;
  }
  // Options are copied into FConv again before each device read, so a changed option applies to
  // the very next report.
  PrepareConversion(*refs.Device);
  return TPrelude::Device;
}

// Simulator devices and ESP peers hand out ready records, so the structured path reads them
// natively.
bool TSourceItem::IsNativeStructSource(const TQV_BaseDevice& device) const {
  return device.DevType() == QV_Simul || device.PeerType() == ptESP;
}

// The same two kinds send values as 8-byte doubles. This flag picks the ESP converters and the
// header width in CheckHeader.
bool TSourceItem::ValuesAre8Bytes(const TQV_BaseDevice& device) const {
  return device.DevType() == QV_Simul || device.PeerType() == ptESP;
}

// Copies the item's conversion options into FConv. RunPrelude calls it before device reads, and
// BinReportToASCII calls it too.
void TSourceItem::PrepareConversion(TQV_BaseDevice& device) {
  FConv.DecimalSeparator = FDecimalSeparator;
  FConv.OptRawData = FOptRawData;
  FConv.GTV = FGTV;
  FConv.CalibFactorFloatToInt = FCalibFactorFloatToInt;
  FConv.MessageContext.ForwardTenths = Fsend7016;
  FConv.MessageContext.DeviceUserId = device.UserID();
  TakePeerKindFrom(device);
}

// A recording learns its peer kind from its first bytes: the text of the report read with them
// must already follow that kind.
void TSourceItem::TakePeerKindFrom(const TQV_BaseDevice& device) {
  // Called again after every read, since a recording's peer type can only be known once its first
  // bytes are read.
  FConv.MessageContext.PeerIsESP = device.PeerType() == ptESP;
}

// Reads (and so resets) both cleared flags; true when the device dropped received bytes.
bool TSourceItem::TakeBufferCleared(const TDeviceRefs& refs, std::string_view who) {
  // Both flags are read before either is tested, so neither stays set and fires again on the next
  // call.
  const bool deviceCleared = refs.Device->ReceiveBufferCleared();
  const bool serialCleared = refs.Extractor->GetSerialBufferCleared();
  if (!deviceCleared && !serialCleared) return false;
  if (LogOn()) Log(std::string(who) + ": receive buffer cleared");
  // The rate counter learns of the gap, so data missing after the clear is not judged against the
  // rate.
  FRate.ReceiveBufferCleared();
  // Only ESP peers have the extractor's ResetLastFPGA state reset after a clear.
  if (refs.Device->PeerType() == ptESP) refs.Extractor->ResetLastFPGA();
  return true;
}

// One string from the device, the kept-back string first.
TQV_Result TSourceItem::ProcessString(const TDeviceRefs& refs, std::string& s) {
  // A string held back by an earlier buffer clear is returned before anything new is read. Swap,
  // then clear, leaves the held string empty.
  if (!FProcessStringReceived.empty()) {
    s.swap(FProcessStringReceived);
    FProcessStringReceived.clear();
    return QV_No_Err;
  }
  TQV_Result result = refs.Extractor->GetReport(s);
  TakePeerKindFrom(*refs.Device);
  if (result == QV_Err_ReceiveBufferOverflow) {
    // Every overflow lost data: each one is reported, whatever its text.
    s = BigEndianBytes16(kCodeOverflow);
    return result;
  }
  if (!IsSuccess(result)) {
    // A device repeating its complaint is heard once, until a good report comes in between.
    if (s == FLastDeviceErrorMessage) {
      s.clear();
      return QV_No_Err;
    }
    FLastDeviceErrorMessage = s;
    return result;
  }
  // A non-empty good report forgets the last error, so that error is heard again if it comes back.
  if (!s.empty()) FLastDeviceErrorMessage.clear();
  // When the buffer was cleared, the string just read is kept for the next call and the cleared
  // code goes out first. Order stays: clear notice, then the report read after it.
  if (TakeBufferCleared(refs, ".ProcessString")) {
    if (!s.empty()) FProcessStringReceived = s;
    s = BigEndianBytes16(kCodeBufferCleared);
    return QV_Err_ReceiveBufferCleared;
  }
  // Only plain QV_No_Err reports reach the archive. Other success results, such as ASCII or
  // recovered, are not offered.
  if (result == QV_No_Err && !s.empty() && refs.Server) refs.Server->OfferToArchive(s);
  return result;
}

// The next received string into FreceivedString; a failure goes into `out` with its text, and a
// fatal one closes the connection. Buffer-cleared results count as success here.
TQV_Result TSourceItem::ReceiveString(const TDeviceRefs& refs, std::string& out) {
  // Reads into FreceivedString. `out` is written only on failure; on success the caller reads
  // FreceivedString.
  const TQV_Result result = ProcessString(refs, FreceivedString);
  // Cleared and overflow results become QV_No_Err. FreceivedString then holds the two code bytes
  // that ProcessString wrote.
  if (result == QV_Err_ReceiveBufferCleared || result == QV_Err_ReceiveBufferOverflow) {
    return QV_No_Err;
  }
  if (!IsSuccess(result)) {
    out = FreceivedString;
    // Only results that ConnectionResult marks Close shut the device. The text still goes to `out`
    // either way.
    if (ConnectionResult(refs, result, out) == TConnectionAction::Close) {
      CloseAfterResult(refs, result);
    }
  }
  return result;
}

// A text line of a text source: one line, values in the source's decimal separator, then its
// head.
TQV_ReportHead TSourceItem::ParseTextLine(std::string& line) {
  // Line breaks are replaced first, so the whole line counts as one line for the code check and
  // for ProcessTxtReport.
  ReplaceLineBreaks(line);
  const std::optional<std::uint16_t> code = LineCode(line);
  // Only lines routed to value conversion get their separator changed; message lines keep their
  // text as sent.
  if (code && CodeRoute(*code) == TQV_CodeRoute::ValueConversion) {
    NormaliseSeparator(line, FConv.DecimalSeparator);
  }
  // The head's content points into `line`, so the line must outlive the head.
  return ProcessTxtReport(FConv, line, FLogId);
}

// What a failed read means for the connection; `text` becomes what the caller sees.
TSourceItem::TConnectionAction TSourceItem::ConnectionResult(const TDeviceRefs& refs,
                                                             TQV_Result result, std::string& text) {
  switch (result) {
    case QV_WriteError:
    case QV_Err_Disconnected:
      // Write errors and disconnects always close, and the user sees the fixed port-closed text.
      text = kPortClosedText;
      return TConnectionAction::Close;
    case QV_DeviceNotConnected:
      // The USB layer reconnects on its own.
      if (refs.Device->IsUSBDevice()) {
        text = kUsbNotConnectedText;
        return TConnectionAction::Keep;
      }
      text = kPortClosedText;
      return TConnectionAction::Close;
    case QV_HardwareFault:
      // Hardware faults keep the device's own text, with the closing note added after it.
      text += " Connection closed";
      return TConnectionAction::Close;
    case QV_Err_ServerDown:
      text = kServerDownText;
      return TConnectionAction::Close;
    // After a reconnect the GTV must arrive again and the rate counter restarts. The text is
    // emptied so the caller hands nothing to the user.
    case QV_Err_Reconnected:
      Log(".GetReport: reconnected " + text);
      FConv.FGTVReceived = false;
      FRate.ResetTimestampDataCounter("Reconnected");
      text.clear();
      return TConnectionAction::Keep;
    // Any other failure keeps the connection and leaves the text as the device sent it.
    default:
      return TConnectionAction::Keep;
  }
}

void TSourceItem::CloseAfterResult(const TDeviceRefs& refs, TQV_Result result) {
  // Every caller runs inside a report call, so FReportLock is held when the device is closed.
  LogError(".GetReport: " + std::string(QV_ResultName(result)) + ", connection closed");
  CloseDeviceLocked(refs.Device);
}

TSourceDataRateAction TSourceItem::CheckDataRateAndPace(const TDeviceRefs& refs, std::uint16_t code,
                                                        std::int64_t value, std::string_view text,
                                                        bool packedPiece) {
  TQV_BaseDevice& device = *refs.Device;
  // Bundles what the rate counter needs: code, time value (-1 when none), content, packed flag,
  // and the device's received seconds.
  TSourceDataRateInput input;
  input.Code = code;
  input.Value = value;
  input.Text = text;
  input.PackedPiece = packedPiece;
  input.ReceivedSec = device.ReceivedSec();
  // Looping for ever only applies when the item plays a file device.
  input.LoopForEver = FileDataLoopForEver && FFileDevice != nullptr;
  TSourceDataRateAction action = FRate.CountReport(input);
  if (action.SetReceivedSec) device.SetReceivedSec(action.ReceivedSec);
  // The rate counter can ask for a resync of the extractor, done here while the report lock is
  // still held.
  if (action.ReSync) ReSyncLocked(*refs.Extractor);
  // A message from the counter is stored, and RunPrelude hands it out on the next report call.
  if (!action.Message.empty()) FDataRateMessage = action.Message;
  // Pacing runs for every report, including ones the action drops.
  PaceFile(code);
  return action;
}

TSourceDataRateAction TSourceItem::CheckBinaryDataRate(const TDeviceRefs& refs,
                                                       const TQV_ReportHead& head,
                                                       bool packedPiece) {
  // Only a report that arrived whole resets the counter on lost data. Pieces of a packed block
  // never do, whatever their flag.
  if (head.LostData && !packedPiece) FRate.ResetTimestampDataCounter("lost data");
  return CheckDataRateAndPace(refs, head.Code, BinaryTimeValue(head.Code, head.Content),
                              head.Content, packedPiece);
}

TSourceDataRateAction TSourceItem::CheckLineDataRate(const TDeviceRefs& refs,
                                                     const TQV_ReportHead& head) {
  // A text line flagged as lost data always resets the counter.
  if (head.LostData) FRate.ResetTimestampDataCounter("lost data");
  return CheckDataRateAndPace(refs, head.Code, TextTimeValue(head.Code, head.Content), head.Content,
                              false);
}

TSourceDataRateAction TSourceItem::CheckRecordDataRate(const TDeviceRefs& refs,
                                                       const TQV_ReportStruct& record) {
  const auto code = static_cast<std::uint16_t>(record.GetHeader());
  // For records the lost flag is the code's top bit, and only measurement codes count it.
  if (IsMeasurementCode(code) && (code & kLostBit) != 0) {
    FRate.ResetTimestampDataCounter("lost data");
  }
  const std::string_view content = record.GetContentView();
  return CheckDataRateAndPace(refs, code, BinaryTimeValue(code, content), content, false);
}

// Recorded files play at the pace of their measurements, or slowly until their first
// timestamp shows where they start.
void TSourceItem::PaceFile(std::uint16_t code) {
  // Only file devices are paced. A live device sets its own pace.
  if (!FFileDevice) return;
  // With FileDataWait, each measurement waits the header interval the rate counter measured, so
  // playback follows recorded time.
  if (FileDataWait) {
    if (IsMeasurementCode(code)) {
      FFileDevice->SetWaitMs(static_cast<std::uint32_t>(FRate.GetHeaderMs()));
    }
  } else if (!FFileDevice->TimestampReceived()) {
    // Without it, the file plays at the fixed start pace until a timestamp has been seen.
    FFileDevice->SetWaitMs(kFileStartPaceMs);
  }
}

// The caller must hold FReportLock; ReSync is the locking entry point.
void TSourceItem::ReSyncLocked(TQV_ReportDevice& extractor) {
  Log(".ReSync");
  extractor.ReSync();
}

void TSourceItem::ReSync() {
  std::lock_guard lock(FReportLock);
  if (FExtractor) ReSyncLocked(*FExtractor);
}

// These public entry points take FReportLock, so they never read FRate while a report call is
// updating it.
void TSourceItem::ResetTimestampDataCounter(std::string_view reason) {
  std::lock_guard lock(FReportLock);
  FRate.ResetTimestampDataCounter(reason);
}

std::int64_t TSourceItem::GetHeaderMs() const {
  std::lock_guard lock(FReportLock);
  return FRate.GetHeaderMs();
}

bool TSourceItem::HeaderIsAverage() const {
  std::lock_guard lock(FReportLock);
  return FRate.HeaderIsAverage();
}

bool TSourceItem::HeaderIsTimestampOrQDM() const {
  std::lock_guard lock(FReportLock);
  return FRate.HeaderIsTimestampOrQDM();
}

std::uint32_t TSourceItem::Header() const {
  std::lock_guard lock(FReportLock);
  return FRate.Header();
}

std::uint32_t TSourceItem::DataHeader() const {
  std::lock_guard lock(FReportLock);
  return FRate.DataHeader();
}

std::uint32_t TSourceItem::LastQdmHeader() const {
  std::lock_guard lock(FReportLock);
  return FRate.LastQdmHeader();
}

// The version text is compared and stored under FShareLock. Header lines are rewritten only when
// the text changed, after that lock is released.
void TSourceItem::ApplyVersion(const TDeviceRefs& refs, std::string_view version) {
  bool changed = false;
  {
    std::lock_guard lock(FShareLock);
    if (FDeviceVersion != version) {
      FDeviceVersion = version;
      changed = true;
    }
  }
  if (changed) WriteHeaderLines();
  // The GTV-only flag is taken from the extractor on every version report, changed or not.
  SetIsGTVonlyLocked(refs, refs.Extractor->GetIsGTVonly());
}

void TSourceItem::SetIsGTVonlyLocked(const TDeviceRefs& refs, bool value) {
  FIsGTVonly = value;
  // Only switching GTV-only on sets the shorter read timeout. Switching it off leaves the timeout
  // as it is.
  if (value) refs.Device->SetReadTimeoutMs(kGTVonlyReadTimeoutMs);
}

void TSourceItem::SetReferenceClockLocked(TQV_BaseDevice& device, bool value) {
  const bool was = device.ReferenceClockError();
  device.SetReferenceClockError(value);
  // Phase data is reset only when a set error is cleared. Setting it, or clearing it twice, does
  // not reset.
  if (was && !value) ResetPhaseDataLocked();
}

// What a report code changes in the item, on every path.
void TSourceItem::ApplyMessageCode(const TDeviceRefs& refs, std::uint16_t code) {
  // Only the GTV and reference-clock codes change state; all other codes leave the item unchanged.
  switch (code) {
    case kCodeGTV:
      FConv.FGTVReceived = true;
      break;
    case kCodeReferenceClockOk:
      SetReferenceClockLocked(*refs.Device, false);
      break;
    case kCodeReferenceClockError:
      SetReferenceClockLocked(*refs.Device, true);
      break;
    default:
      break;
  }
}

// After a measurement: Coldfire peers learn the channel count from the data (the serial-rate
// rule needs it); a CDC connection that resumes gets one interval and one read time-out more
// than the default to deliver its resume address.
void TSourceItem::TakeMeasurementFacts(const TDeviceRefs& refs, int channels) {
  // A count of 0, such as from a line without ';', leaves the Coldfire channel count unchanged.
  if (refs.Device->PeerType() == ptColdfire && channels > 0) {
    refs.Device->SetQDMChannelCount(channels);
  }
  if (refs.Device->DevType() == QV_CDC) {
    // The CDC reconnect timeout is the header interval plus the read timeout: 1000 ms and 500 ms
    // give 1500 ms.
    refs.Device->SetReconnectTimeout(
        static_cast<std::uint32_t>(FRate.GetHeaderMs() + refs.Device->ReadTimeoutMs()));
  }
}

// ---------------------------------------------------------------------------------------------
// Text reports

void TSourceItem::GetReport(TGetReportItem& order) {
  // The order shows running before the lock is taken, and done only after it is released.
  order.state = kOrderRunning;
  order.report.clear();
  order.deviceMs = 0;
  order.qvRes = QV_No_Err;
  {
    std::lock_guard lock(FReportLock);
    const TDeviceRefs refs = Refs();
    // On an exception the report is emptied. Only when a device exists does it carry the error
    // text with QV_Err_Exception; otherwise the order ends empty with QV_No_Err.
    if (const std::optional<std::string> error =
            CatchReportException("ProcessString", [&] { TextReport(refs, order); })) {
      LogError(".GetReport: " + *error);
      order.report.clear();
      if (refs.Device) {
        order.report = *error;
        order.qvRes = QV_Err_Exception;
      }
    }
  }
  order.state = kOrderDone;
}

void TSourceItem::TextReport(const TDeviceRefs& refs, TGetReportItem& order) {
  // `line` is the order's report itself, so every branch below writes straight into the order.
  std::string& line = order.report;
  switch (RunPrelude(refs)) {
    case TPrelude::DataRateMessage:
      // The stored message is moved out by swap and the member emptied, so it is handed out only
      // once.
      line.swap(FDataRateMessage);
      FDataRateMessage.clear();
      if (refs.Extractor) order.deviceMs = refs.Extractor->GetDeviceMs();
      AfterTextReport(refs, line);
      return;
    case TPrelude::AppData:
      // Application data goes out as a 7F40 line. It is written to the save file but not offered
      // back to the server it came from.
      line = "7F40; " + FAppData;
      ReplaceLineBreaks(line);
      WriteReportLine(line);
      return;
    case TPrelude::NoDevice:
      return;
    case TPrelude::Device:
      break;
  }
  // deviceMs is read from the extractor after the read, whatever the result.
  order.qvRes = TextReportFromDevice(refs, line);
  order.deviceMs = refs.Extractor->GetDeviceMs();
  // Only successful lines go to the server and save file.
  if (IsSuccess(order.qvRes)) AfterTextReport(refs, line);
}

TQV_Result TSourceItem::TextReportFromDevice(const TDeviceRefs& refs, std::string& line) {
  // A record held back by a buffer clear on the native path is converted before anything new is
  // read.
  if (FHeldRecord) {
    TQV_ReportStruct record = std::move(*FHeldRecord);
    FHeldRecord.reset();
    TQV_ReportStruct out;
    // Handed on as a text line below, not as a record.
    ProcessNativeRecord(refs, record, out, false);
    if (out.GetReportType() == rt_Error) {
      line = out.GetErrorText();
      return out.GetErrorCode();
    }
    AppendReportText(FConv, out, line);
    return QV_No_Err;
  }
  std::string_view piece;
  // Pieces of a packed block already in FConv go out before the device is asked again. Their code
  // is the block's header.
  if (FConv.PackCount > 0 && TakePackedPiece(FConv, piece)) {
    TQV_ReportHead head;
    head.Valid = true;
    head.Code = static_cast<std::uint16_t>(FConv.FHeader);
    head.Content = piece;
    TextFromBinary(refs, head, true, line);
    return QV_No_Err;
  }
  const TQV_Result result = ReceiveString(refs, line);
  if (!IsSuccess(result)) return result;
  // Success with nothing read leaves the line empty, so nothing is handed out.
  if (FreceivedString.empty()) return QV_No_Err;
  // The message of a resumed connection is a text for the user, not a report to convert.
  if (result == QV_No_Err_Recovered) {
    line = FreceivedString;
    return result;
  }
  // A line is handled as text when the extractor reported ASCII or the source is flagged as
  // sending text.
  if (result == QV_No_Err_ASCII || FdasSindASCIIdaten) {
    TextFromLine(refs, FreceivedString);
    line = FreceivedString;
  } else {
    // Binary strings are split into head and content using the value width of this device kind.
    const TQV_ReportHead head =
        CheckHeader(FConv, FreceivedString, ValuesAre8Bytes(*refs.Device), FLogId);
    if (head.Valid) TextFromBinary(refs, head, false, line);
  }
  return QV_No_Err;
}

void TSourceItem::TextFromBinary(const TDeviceRefs& refs, const TQV_ReportHead& head,
                                 bool packedPiece, std::string& line) {
  // The line is emptied first, so a dropped or failed report hands out nothing.
  line.clear();
  const TSourceDataRateAction action = CheckBinaryDataRate(refs, head, packedPiece);
  if (action.Drop) return;
  TQV_BaseDevice* device = refs.Device.get();
  const bool made = ValuesAre8Bytes(*device)
                        ? ProcessESPBinData(FConv, head.Content, line, FLogId, device)
                        : ProcessBinData(FConv, head.Content, line, FLogId, device);
  if (!made) {
    line.clear();
    return;
  }
  const auto code = static_cast<std::uint16_t>(head.Code & ~kLostBit);
  if (code == kCodeVersion) {
    // The converted line starts with the four code characters, so the version text begins at index
    // 4.
    ApplyVersion(refs, std::string_view(line).substr(4));
  } else if (IsMeasurementCode(code)) {
    // The number of ';' in the converted line is passed as the channel count: three for a line
    // with three semicolons.
    TakeMeasurementFacts(refs, static_cast<int>(std::count(line.begin(), line.end(), ';')));
  } else {
    ApplyMessageCode(refs, code);
  }
}

// A text line of a text source, in place; empty when it is not handed on.
void TSourceItem::TextFromLine(const TDeviceRefs& refs, std::string& line) {
  // Parsing rewrites `line` in place, and the head's content points into it.
  const TQV_ReportHead head = ParseTextLine(line);
  if (!head.Valid) return;
  const TSourceDataRateAction action = CheckLineDataRate(refs, head);
  // Dropped lines and codes routed as not forwarded are emptied, so TextReport hands nothing on.
  if (action.Drop || CodeRoute(head.Code) == TQV_CodeRoute::NotForwarded) {
    line.clear();
    return;
  }
  if ((head.Code & ~kLostBit) == kCodeVersion) {
    // The version content is trimmed of blanks and control characters before it is compared and
    // stored.
    ApplyVersion(refs, TrimBlanksAndControls(head.Content));
  } else {
    ApplyMessageCode(refs, head.Code);
  }
}

void TSourceItem::AfterTextReport(const TDeviceRefs& refs, std::string_view line) {
  // Empty lines go nowhere; otherwise the server takes the line first, then the save file.
  if (line.empty()) return;
  if (refs.Server) refs.Server->TakeDllData(line);
  WriteReportLine(line);
}

// ---------------------------------------------------------------------------------------------
// Structured reports

void TSourceItem::GetReportStruct(TGetReportItemStruct& order) {
  order.state = kOrderRunning;
  // The report is emptied before the lock is taken, so a caller never sees an older report in it.
  order.report.Clear();
  {
    std::lock_guard lock(FReportLock);
    const TDeviceRefs refs = Refs();
    if (const std::optional<std::string> error =
            CatchReportException("GetReportString", [&] { StructReport(refs, order.report); })) {
      LogError(".GetReportStruct: " + *error);
      order.report.Clear();
      // Without a device, an exception leaves the report empty instead of carrying an error.
      if (refs.Device) order.report.SetError(QV_Err_Exception, *error);
    }
  }
  order.state = kOrderDone;
}

void TSourceItem::StructReport(const TDeviceRefs& refs, TQV_ReportStruct& out) {
  switch (RunPrelude(refs)) {
    case TPrelude::DataRateMessage:
      // The code field names the data check, so the text prefix is removed.
      out.SetMessage(kCodeDataCheck, WithoutDataCheckPrefix(FDataRateMessage));
      FDataRateMessage.clear();
      HandOut(refs, out, true);
      return;
    case TPrelude::AppData:
      out.SetMessage(kCodeAppData, FAppData);
      HandOut(refs, out, true);
      return;
    case TPrelude::NoDevice:
      return;
    case TPrelude::Device:
      break;
  }
  // A string kept back from the text path is converted as on the text path.
  if (IsNativeStructSource(*refs.Device) && FProcessStringReceived.empty()) {
    StructFromNativePath(refs, out);
  } else {
    StructFromTextPath(refs, out);
  }
}

TQV_Result TSourceItem::GetReportString(const TDeviceRefs& refs, TReportStep& step) {
  std::string_view piece;
  // Packed pieces come first, as on the text path, with the block's header as their code.
  if (FConv.PackCount > 0 && TakePackedPiece(FConv, piece)) {
    step.Head.Valid = true;
    step.Head.Code = static_cast<std::uint16_t>(FConv.FHeader);
    step.Head.Content = piece;
    step.PackedPiece = true;
    return QV_No_Err;
  }
  TQV_Result result = ProcessString(refs, FreceivedString);
  // The two code bytes ProcessString wrote are followed by readable text, so the structured
  // message has content.
  if (result == QV_Err_ReceiveBufferCleared) {
    FreceivedString += kBufferClearedText;
    result = QV_No_Err;
  } else if (result == QV_Err_ReceiveBufferOverflow) {
    FreceivedString += kOverflowText;
    result = QV_No_Err;
  }
  if (!IsSuccess(result)) {
    // ConnectionResult rewrites FreceivedString, and StructFromTextPath hands that text out as the
    // error.
    if (ConnectionResult(refs, result, FreceivedString) == TConnectionAction::Close) {
      CloseAfterResult(refs, result);
    }
    return result;
  }
  if (FreceivedString.empty()) return QV_No_Err;
  if (result == QV_No_Err_ASCII || FdasSindASCIIdaten) {
    step.Text = true;
    // A text line is parsed in place, and the head's content points into FreceivedString.
    step.Head = ParseTextLine(FreceivedString);
  } else {
    step.Head = CheckHeader(FConv, FreceivedString, ValuesAre8Bytes(*refs.Device), FLogId);
  }
  return QV_No_Err;
}

void TSourceItem::StructFromTextPath(const TDeviceRefs& refs, TQV_ReportStruct& out) {
  TReportStep step;
  const TQV_Result result = GetReportString(refs, step);
  if (!IsSuccess(result)) {
    // The error text is FreceivedString as ConnectionResult left it.
    out.SetError(result, FreceivedString);
    HandOut(refs, out, false);
    return;
  }
  // An invalid head leaves `out` empty, so nothing is handed out.
  if (!step.Head.Valid) return;
  const TQV_ReportHead& head = step.Head;
  const TSourceDataRateAction action =
      step.Text ? CheckLineDataRate(refs, head) : CheckBinaryDataRate(refs, head, step.PackedPiece);
  if (action.Drop) return;
  TQV_BaseDevice* device = refs.Device.get();
  const auto code = static_cast<std::uint16_t>(head.Code);
  if (step.Text) {
    // The raw text line goes to the server and save file before conversion. That is why forwarding
    // is off in PostProcessStruct.
    if (refs.Server) refs.Server->TakeDllData(FreceivedString);
    WriteReportLine(FreceivedString);
    // Measurements, GTV and messages each have their own ASCII converter.
    if (IsMeasurementCode(code)) {
      ConvertAsciiQDMMeasurmentReport(FConv, head.Content, out, FLogId);
    } else if (code == kCodeGTV) {
      ConvertAsciiGTVMeasurmentReport(FConv, head.Content, out);
    } else {
      ConvertAsciiMessageReport(FConv, head.Content, out, FLogId);
    }
  } else if (ValuesAre8Bytes(*device) && (IsMeasurementCode(code) || code == kCodeGTV)) {
    // Simulator and ESP values are doubles already, as on the native path.
    out.SetDoubles(code, head.Content);
    ConvertEspRecord(refs, out);
  } else {
    // All other binary reports, including any code from simulator or ESP that is neither a
    // measurement nor GTV, go through the general binary converter.
    ConvertBinReport(FConv, head.Content, out, FLogId, device);
  }
  // A text line went to the save file and the server as it came.
  PostProcessStruct(refs, out, !step.Text, !step.Text);
}

void TSourceItem::ConvertEspRecord(const TDeviceRefs& refs, TQV_ReportStruct& record) {
  // Only ESP peers need further conversion; simulator records stay as they are.
  if (refs.Device->PeerType() != ptESP) return;
  const int header = record.GetHeader();
  // A negative header means the record has no code to convert.
  if (header < 0) return;
  const auto code = static_cast<std::uint16_t>(header);
  if (IsMeasurementCode(code)) {
    ProcessESPreport(FConv, record, FLogId);
  } else if (code == kCodeGTV) {
    ProcessESP_GTVreport(FConv, record, refs.Device.get());
  } else if (code == kCodeConnectedUsers) {
    ProcessESPConnectedUsers(FConv, record, refs.Device.get());
  }
}

void TSourceItem::StructFromNativePath(const TDeviceRefs& refs, TQV_ReportStruct& out) {
  TQV_ReportStruct record;
  // A held record goes out first, without any read.
  if (FHeldRecord) {
    record = std::move(*FHeldRecord);
    FHeldRecord.reset();
    ProcessNativeRecord(refs, record, out, true);
    return;
  }
  // Looked at before the read, so that a report read after a clear comes after its 0x7022.
  const bool cleared = TakeBufferCleared(refs, ".GetReportStruct");
  // The extractor is read whether or not a clear was seen.
  record = refs.Extractor->GetReportStruct();
  TakePeerKindFrom(*refs.Device);
  if (!cleared) {
    ProcessNativeRecord(refs, record, out, true);
    return;
  }
  // An empty read is not held, so the next call reads the device again.
  if (record.GetReportType() != rt_None) FHeldRecord = std::move(record);
  out.SetMessage(kCodeBufferCleared, kBufferClearedText);
  // The clear notice passes the rate check like any other record, and a drop leaves `out` empty.
  if (CheckRecordDataRate(refs, out).Drop) {
    out.Clear();
    return;
  }
  PostProcessStruct(refs, out, true, true);
}

void TSourceItem::ProcessNativeRecord(const TDeviceRefs& refs, TQV_ReportStruct& record,
                                      TQV_ReportStruct& out, bool forward) {
  // A record of type none produces nothing.
  const TQV_ReportType type = record.GetReportType();
  if (type == rt_None) return;
  if (type == rt_Error) {
    const TQV_Result result = record.GetErrorCode();
    // Every overflow lost data: each one is reported, whatever its text.
    if (result == QV_Err_ReceiveBufferOverflow) {
      // Overflow records become a fixed message, even when their text repeats.
      out.SetMessage(kCodeOverflow, kOverflowText);
      if (!CheckRecordDataRate(refs, out).Drop) PostProcessStruct(refs, out, true, forward);
      return;
    }
    std::string text = record.GetErrorText();
    // A repeated error text is dropped silently until a good record comes in between.
    if (text == FLastDeviceErrorMessage) return;
    FLastDeviceErrorMessage = text;
    if (ConnectionResult(refs, result, text) == TConnectionAction::Close) {
      CloseAfterResult(refs, result);
    }
    out.SetError(result, text);
    HandOut(refs, out, forward);
    return;
  }
  // A good record forgets the last error, as on the text path.
  FLastDeviceErrorMessage.clear();
  const auto code = static_cast<std::uint16_t>(record.GetHeader());
  const bool measurement = IsMeasurementCode(code);
  // FConv's header state is set as if this record came in binary: not packed, its code, and its
  // measurement data header without the lost bit.
  FConv.FdasSindGepackteDaten = false;
  FConv.FHeader = code;
  FConv.FdasSindMessdaten = measurement;
  if (measurement) FConv.FDataHeader = code & ~kLostBit;
  // A dropped record leaves `out` empty.
  if (CheckRecordDataRate(refs, record).Drop) return;
  ConvertEspRecord(refs, record);
  out = std::move(record);
  PostProcessStruct(refs, out, true, forward);
}

// The code rules every structured report passes before it is handed out.
void TSourceItem::PostProcessStruct(const TDeviceRefs& refs, TQV_ReportStruct& report,
                                    bool fromBinary, bool forward) {
  // Empty reports are neither stamped nor handed out.
  if (report.GetReportType() == rt_None) return;
  // Every report, errors included, gets the extractor's device time.
  report.SetDeviceMs(refs.Extractor->GetDeviceMs());
  if (report.GetReportType() == rt_Error) {
    HandOut(refs, report, forward);
    return;
  }
  const auto code = static_cast<std::uint16_t>(report.GetHeader());
  switch (code) {
    case kCodeVersion: {
      std::string version = report.GetContent();
      // Only binary versions are rewritten; a text line's version stays as it came.
      if (fromBinary) {
        // Coldfire peers send more after the character that follows "User".
        const std::size_t user = version.find("User");
        if (refs.Device->PeerType() == ptColdfire && user != std::string::npos) {
          // For Coldfire peers the text is cut four letters plus one past "User": "V1 User3 extra"
          // becomes "V1 User3".
          version.resize(std::min(version.size(), user + 5));
        }
        // The library version is appended, giving "<device version> / SW: <library version>".
        version += " / SW: ";
        version += kQV_DLLVersion;
        report.SetMessage(kCodeVersion, version);
      }
      ApplyVersion(refs, version);
      break;
    }
    case kCodeTick:
      // The tick line of a text source stands for a tenth-second timestamp between seconds.
      report.Clear();
      return;
    case kCodeTenths: {
      // Whole seconds become a seconds message: 120 tenths become 12 as four big-endian bytes.
      // Other values, such as 123 or a negative stamp, are kept only when Fsend7016 is set.
      const std::int64_t tenths = report.GetTimeStamp();
      if (tenths >= 0 && tenths % 10 == 0) {
        report.SetMessage(kCodeSeconds, BigEndianBytes32(static_cast<std::uint32_t>(tenths / 10)));
      } else if (!Fsend7016) {
        report.Clear();
        return;
      }
      break;
    }
    case kCodeChannelSelection:
      Log(".GetReportStruct: Do NOT report ChannelSelection data to app");
      report.Clear();
      return;
    case kCodeTooManyUsers: {
      const std::uint8_t user = refs.Device->UserID();
      // With a user ID set, the device's text is replaced by one naming that ID. Without it the
      // text stays.
      if (user != TQV_BaseDevice::kNoUserId) {
        report.SetMessage(kCodeTooManyUsers, "UserID " + std::to_string(user) + " already in use");
      }
      break;
    }
    default:
      // Only codes not handled above reach ApplyMessageCode.
      ApplyMessageCode(refs, code);
      break;
  }
  HandOut(refs, report, forward);
}

// Logs, save file and TCP data server of a structured report about to be handed out.
void TSourceItem::HandOut(const TDeviceRefs& refs, const TQV_ReportStruct& report, bool forward) {
  const TQV_ReportType type = report.GetReportType();
  if (type == rt_None) return;
  // Errors are only logged; they never reach the save file or the server.
  if (type == rt_Error) {
    LogError(".GetReportStruct failed: " + report.GetErrorText());
    return;
  }
  // The text line is built only when at least one of the log, the server or the save file needs
  // it.
  const bool lowLevel = FLowLevelLog && LogOn();
  // Application data is never sent to the server, since it came from the server's clients.
  const bool toServer = forward && refs.Server && report.GetHeader() != kCodeAppData;
  if (lowLevel || toServer || (forward && FSaveFile.IsSaving())) {
    FLine.clear();
    // When no text can be made, nothing is logged, saved or sent.
    if (AppendReportText(FConv, report, FLine)) {
      if (lowLevel) Log(" " + FLine);
      // The save file gets the line only when forwarding; the low-level log gets it either way.
      if (forward) WriteReportLine(FLine);
      if (toServer) refs.Server->TakeDllData(FLine);
    }
  }
  // Measurement facts are updated even when the report is not forwarded.
  if (refs.Device && IsMeasurementCode(static_cast<std::uint16_t>(report.GetHeader()))) {
    TakeMeasurementFacts(refs, report.GetChannelCount());
  }
}

// ---------------------------------------------------------------------------------------------
// Binary reports

TQV_Result TSourceItem::GetBinaryReport(std::string& Data) {
  // Data is emptied before the lock is taken, so a caller never sees an older report in it.
  Data.clear();
  std::lock_guard lock(FReportLock);
  const TDeviceRefs refs = Refs();
  TQV_Result result = QV_No_Err;
  const std::optional<std::string> error =
      CatchReportException("ProcessString", [&] { result = BinaryReport(refs, Data); });
  if (!error) return result;
  LogError(".GetBinaryReport: " + *error);
  // Without a device an exception gives empty data and QV_No_Err.
  if (!refs.Device) {
    Data.clear();
    return QV_No_Err;
  }
  Data = *error;
  return QV_Err_Exception;
}

TQV_Result TSourceItem::BinaryReport(const TDeviceRefs& refs, std::string& Data) {
  switch (RunPrelude(refs)) {
    case TPrelude::DataRateMessage:
      // Binary messages are the two code bytes followed by the text.
      Data = BigEndianBytes16(kCodeDataCheck);
      Data += WithoutDataCheckPrefix(FDataRateMessage);
      FDataRateMessage.clear();
      return QV_No_Err;
    case TPrelude::AppData:
      Data = BigEndianBytes16(kCodeAppData) + FAppData;
      return QV_No_Err;
    case TPrelude::NoDevice:
      return QV_No_Err;
    case TPrelude::Device:
      break;
  }
  // A packed piece is written into Data; its content begins after the two code bytes.
  if (FConv.PackCount > 0 && ProcessPackedReportBinOutput(FConv, Data)) {
    TQV_ReportHead head;
    head.Valid = true;
    head.Code = static_cast<std::uint16_t>(FConv.FHeader);
    head.Content = std::string_view(Data).substr(2);
    // A dropped piece still returns QV_No_Err, with empty data.
    if (CheckBinaryDataRate(refs, head, true).Drop) Data.clear();
    return QV_No_Err;
  }
  // On failure Data holds the text that ConnectionResult chose.
  const TQV_Result result = ReceiveString(refs, Data);
  if (!IsSuccess(result)) return result;
  if (FreceivedString.empty()) return QV_No_Err;
  // The binary path refuses text sources outright.
  if (result == QV_No_Err_ASCII || FdasSindASCIIdaten) {
    Data = "ASCII reports not supported";
    return QV_DLL_internalError;
  }
  if (!ProcessBinReportBinOutput(FConv, FreceivedString, ValuesAre8Bytes(*refs.Device), Data,
                                 FLogId)) {
    Data.clear();
    return QV_No_Err;
  }
  TQV_ReportHead head;
  head.Valid = true;
  // The code is the first two output bytes. Only measurement codes count the top bit as lost data.
  head.Code = ReadBigEndian16(Data);
  head.Content = std::string_view(Data).substr(2);
  head.LostData = IsMeasurementCode(head.Code) && (head.Code & kLostBit) != 0;
  if (CheckBinaryDataRate(refs, head, false).Drop) Data.clear();
  return QV_No_Err;
}

// Converts a block the caller passes in. It uses FConv under the report lock, so it cannot
// interleave with a report call.
std::string TSourceItem::BinReportToASCII(std::string_view Data) {
  std::string line;
  std::lock_guard lock(FReportLock);
  const TDeviceRefs refs = Refs();
  const std::optional<std::string> error = CatchReportException("BinReportToASCII", [&] {
    // Without a device the conversion runs with FConv's last options and 4-byte values.
    if (refs.Device) PrepareConversion(*refs.Device);
    const bool wide = refs.Device && ValuesAre8Bytes(*refs.Device);
    // A block handed in here must not replace the one the report calls are handing out.
    std::string packedString = FConv.PackedString;
    const std::int32_t packCount = FConv.PackCount;
    const std::int32_t packLen = FConv.PackLen;
    const TQV_ReportHead head = CheckHeader(FConv, Data, wide, FLogId);
    if (head.Valid) {
      const bool made =
          wide ? ProcessESPBinData(FConv, head.Content, line, FLogId, refs.Device.get())
               : ProcessBinData(FConv, head.Content, line, FLogId, refs.Device.get());
      if (!made) line.clear();
    }
    FConv.PackedString = std::move(packedString);
    FConv.PackCount = packCount;
    FConv.PackLen = packLen;
    // Only a non-empty converted line is offered to the server.
    if (!line.empty() && refs.Server) refs.Server->TakeDllData(line);
  });
  // An exception gives an empty string, after it is logged.
  if (!error) return line;
  LogError(".BinReportToASCII: " + *error);
  return {};
}

}  // namespace zyn
