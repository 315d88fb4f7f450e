/*
 * Connects a counter source to another program's data server through a TQV_TcpReceiver. The
 * constructor builds the receiver with ReceiverCallBack as its data callback. Opening, closing and
 * supervision are delegated to the receiver, and its error code and message are copied into the
 * device. ReceiverCallBack runs on the receiver's data thread and fills the receive buffer,
 * framing each live line and passing archive bytes through unchanged. For archives,
 * LearnValueWidth reads the raw stream until one measurement shows whether values are 8 or 7 bytes
 * wide, then assigns the peer type.
 */
#include "device/remote/QV_TcpDevice.h"

#include <array>
#include <atomic>
#include <charconv>
#include <utility>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "device/core/QV_ProcessReport.h"
#include "device/core/QV_Report.h"
#include "device/core/QV_ReportText.h"

namespace zyn {

namespace {

constexpr char kRecordStart = 0x01;
constexpr char kReportStart = 0x02;
constexpr std::uint16_t kPackedCodes = 0xF000;

// A function-local atomic shared by every live device; the first call returns 1. Archive devices
// built by CreateArchive never call it.
std::uint32_t NextTcpSerialNumber() {
  static std::atomic<std::uint32_t> counter{0};
  return ++counter;
}

}  // namespace

TQV_TcpDevice::TQV_TcpDevice(int aLogId, std::uint16_t serverPort, std::string serverAddress,
                             bool aDoResetEvent, std::shared_ptr<TQV_Event> aReceiveEvent,
                             int aMultiId, const Clock& clock)
    : TQV_TcpDevice(aLogId, nullptr, serverPort, std::move(serverAddress), aDoResetEvent,
                    std::move(aReceiveEvent), aMultiId, clock) {
  SetSerialNumberValue(NextTcpSerialNumber());
}

std::shared_ptr<TQV_TcpDevice> TQV_TcpDevice::CreateArchive(
    int aLogId, TDateTime endTime, TDateTime startTime, std::uint16_t serverPort,
    std::string serverAddress, bool aDoResetEvent, std::shared_ptr<TQV_Event> aReceiveEvent,
    int aMultiId, const Clock& clock) {
  // The range lives only in this stack frame; the private constructor copies both times before it
  // returns. new is used because make_shared cannot reach the private constructor.
  const TArchiveRange range{startTime, endTime};
  return std::shared_ptr<TQV_TcpDevice>(
      new TQV_TcpDevice(aLogId, &range, serverPort, std::move(serverAddress), aDoResetEvent,
                        std::move(aReceiveEvent), aMultiId, clock));
}

TQV_TcpDevice::TQV_TcpDevice(int aLogId, const TArchiveRange* archive, std::uint16_t serverPort,
                             std::string serverAddress, bool aDoResetEvent,
                             std::shared_ptr<TQV_Event> aReceiveEvent, int aMultiId,
                             const Clock& clock)
    : TQV_BaseDevice(aLogId, aMultiId, std::move(aReceiveEvent), aDoResetEvent, clock),
      FIsArchive(archive != nullptr),
      FStartTime(archive != nullptr ? archive->StartTime : 0),
      FEndTime(archive != nullptr ? archive->EndTime : 0) {
  SetDevType(FIsArchive ? QV_TCP_Archive : QV_TCP_Device);
  SetDevicePath(serverAddress + ":" + std::to_string(serverPort));
  // Archive data are reports with their length, no lines.
  if (FIsArchive) ReceiveBuffer().SetNoEOL();
  // The callback captures this, so the receiver must not outlive the device; the destructor
  // releases it first.
  FReceiver = std::make_unique<TQV_TcpReceiver>(
      aLogId, [this](std::string_view data) { ReceiverCallBack(data); }, serverPort,
      std::move(serverAddress), clock);
}

TQV_TcpDevice::~TQV_TcpDevice() {
  FReceiver.reset();
}

void TQV_TcpDevice::LogLine(std::string_view text, bool error) const {
  if (!LoggerActive(LogId())) return;
  if (error) {
    LoggerError(LogId(), text);
  } else {
    LoggerLogIt(LogId(), text);
  }
}

void TQV_TcpDevice::TakeReceiverError() {
  SetError(FReceiver->ErrorCode(), FReceiver->ErrorMessage());
}

bool TQV_TcpDevice::OpenPort(std::string& ErrorMsg) {
  // What the last connection left behind does not belong to this one.
  SetCFUserID(kNoUserId);
  QuitError();
  FReceiver->SetFormatSettings(FormatSettings());
  // The receiver's OpenArchive takes the end time before the start time. A live open passes empty
  // defaults.
  const bool opened = FIsArchive ? FReceiver->OpenArchive(this, FEndTime, FStartTime)
                                 : FReceiver->OpenPort({}, false, {});
  if (!opened) {
    TakeReceiverError();
    // On failure the receiver's error becomes the device's error, so ErrorMsg matches what
    // ErrorMessage() reports afterwards.
    ErrorMsg = ErrorMessage();
    return false;
  }
  SetPortIsOpened(true);
  return true;
}

bool TQV_TcpDevice::ClosePort() {
  const bool closed = FReceiver->ClosePort();
  // The port counts as closed even when the receiver's close fails; only in that case is the
  // receiver's error copied.
  SetPortIsOpened(false);
  if (!closed) TakeReceiverError();
  return closed;
}

void TQV_TcpDevice::CheckDeviceClosed() {
  if (!FReceiver->PortIsOpened() || !FReceiver->CheckDataTransferInterrupted()) return;
  LogLine("TQV_TcpDevice.CheckDeviceClosed: close connection", false);
  // Code and message are saved before ClosePort, which may replace the device error with a close
  // error. This keeps the interruption's error as the one left set.
  const TQV_Result code = FReceiver->ErrorCode();
  const std::string message = FReceiver->ErrorMessage();
  ClosePort();
  SetError(code, message);
}

bool TQV_TcpDevice::DeviceWrite(std::string_view Data) {
  const std::string text = "TcpDevice do not send cmd to TCP server: " + HexDump(Data);
  LogLine(text, false);
  SetError(QV_CmdIgnored, text);
  return false;
}

std::string TQV_TcpDevice::ToString() const {
  return DeviceTypeName(DevType()) + ": Receiver=" + FReceiver->ToString();
}

void TQV_TcpDevice::SetLowLevelLog(bool value) {
  TQV_BaseDevice::SetLowLevelLog(value);
  FReceiver->SetLowLevelLog(value);
}

TQV_Result TQV_TcpDevice::SendAppData(std::string& text) {
  return FReceiver->SendAppData(text);
}

std::uint16_t TQV_TcpDevice::DataPort() const {
  return FReceiver->DataPort();
}

std::string TQV_TcpDevice::GetDataServerIPAndPort() const {
  return FReceiver->GetDataServerIPAndPort();
}

// An archive holds raw reports without saying what sent them. Measurements of the simulator and
// of ESP peers carry 8-byte values, those of other peers 7-byte values: the first measurement
// whose length fits only one of them tells the source how to read the values.
void TQV_TcpDevice::LearnValueWidth(std::string_view data) {
  // The parse position is kept in fields, so a report split across callbacks resumes where the
  // last chunk stopped. Each report is a length byte followed by that many bytes, and the first
  // two of those bytes are the code, high byte first.
  for (const char c : data) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (FReportLeft == 0) {
      FReportLength = byte;
      FReportLeft = byte;
      FCodeBytes = 0;
      FCode = 0;
      continue;
    }
    --FReportLeft;
    // Bytes after the code are skipped until the report's length runs out.
    if (FCodeBytes == 2) continue;
    FCode = static_cast<std::uint16_t>(FCode << 8 | byte);
    if (++FCodeBytes < 2 || FCode >= kPackedCodes || !IsMeasurementCode(FCode)) continue;
    const std::size_t values = FReportLength - 2u;
    const bool eight = values % kQV_EspValueSize == 0;
    const bool seven = values % kQV_ColdfireValueSize == 0;
    // Example: length 18 leaves 16 value bytes, a multiple of 8 only, so values are 8 bytes wide.
    // Length 16 leaves 14, so values are 7 bytes wide. Length 58 leaves 56, which fits both, so
    // the width stays unknown until another report.
    if (values == 0 || eight == seven) continue;
    FValueWidthKnown = true;
    AssignPeerType(eight ? ptESP : ptColdfire);
    LogLine("TcpDevice: archive values are " + std::to_string(eight ? 8 : 7) + " bytes wide",
            false);
    // Once the width is known, the rest of this chunk and all later chunks skip learning.
    return;
  }
}

// The receiver's data thread.
void TQV_TcpDevice::ReceiverCallBack(std::string_view data) {
  // Empty data is the receiver's error signal. With no error it is ignored; otherwise the error is
  // copied and the receive event is set so the waiting reader sees it.
  if (data.empty()) {
    const TQV_Result code = FReceiver->ErrorCode();
    if (code == QV_No_Err) return;
    LogLine("TcpDevice.ReceiverCallBack (" + std::string(QV_ResultName(code)) +
                "): " + FReceiver->ErrorMessage(),
            true);
    TakeReceiverError();
    ReceiveEvent()->Set();
    return;
  }
  if (FIsArchive) {
    if (!FValueWidthKnown) LearnValueWidth(data);
    // The receiver reads no more than the buffer takes: a record is never cut.
    if (!ReceiveBuffer().WriteAnsiString(data)) {
      LogLine("TcpDevice: archive data of " + std::to_string(data.size()) +
                  " bytes do not fit the receive buffer",
              true);
    }
    return;
  }
  // Lines longer than kTCPMaxReport are dropped whole rather than split.
  if (data.size() > TQV_ReportDevice::kTCPMaxReport) {
    LogLine("TcpDevice: line of " + std::to_string(data.size()) + " bytes dropped", true);
    return;
  }
  std::array<char, 8> digits{};
  const auto [end, error] =
      std::to_chars(digits.data(), digits.data() + digits.size(), data.size());
  // Example: the 5-byte line hello is framed as 0x01, '5', 0x02, hello, 8 bytes in all.
  FFrame.clear();
  FFrame += kRecordStart;
  FFrame.append(digits.data(), end);
  FFrame += kReportStart;
  FFrame += data;
  if (ReceiveBuffer().WriteAnsiString(FFrame)) return;
  // On overflow the older buffered data are discarded so the newest line still gets in, and the
  // overflow is reported as an error.
  ReceiveBuffer().Clear();
  ReceiveBuffer().WriteAnsiString(FFrame);
  SetError(QV_Err_ReceiveBufferOverflow, "TcpDevice: Receive buffer overflow, buffer cleared");
  LogLine("TcpDevice: Receive buffer overflow, buffer cleared", true);
}

}  // namespace zyn
