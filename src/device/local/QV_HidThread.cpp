/*
 * Runs the worker thread of an older HID counter. It prefixes each pending command chunk with
 * report id 0 and writes it. It then reads input reports until one payload is whole, via
 * QV_ReassembleHidReport, and moves that payload into the owner's receive buffer. FLock guards the
 * pending chunks, the ignore flag and the buffer handoff. A command whose first byte has the
 * clear-buffer bit set makes incoming payloads count as ignored until a report arrives whose
 * payload is all zero. A failed read parks the thread in Suspend until WriteCommand adds a chunk
 * or Stop is requested.
 */
#include "device/local/QV_HidThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "device/core/QV_CommandBytes.h"
#include "device/local/QV_UsbDevice.h"

namespace zyn {

namespace {

constexpr std::size_t kPointerBytes = 8;
// Report id, length byte and the unused last byte.
constexpr std::size_t kReportFrameBytes = 3;
constexpr std::size_t kMinReportBytes = 9;
constexpr std::uint32_t kReadWaitMs = 100;
constexpr std::uint32_t kWriteMsPerByte = 20;

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

}  // namespace

TQV_HidReport QV_ReassembleHidReport(std::span<const std::string_view> reports,
                                     std::string& payload) {
  TQV_HidReport result;
  payload.clear();
  if (reports.empty()) return result;
  const std::string_view first = reports[0];
  if (first.size() < kMinReportBytes) {
    result.Status = TQV_HidAssembly::BadByteCount;
    return result;
  }
  // The length byte counts the payload plus the 8 pointer bytes, so 8 is the smallest valid value.
  const std::size_t length = static_cast<std::uint8_t>(first[1]);
  if (length < kPointerBytes) {
    result.Status = TQV_HidAssembly::BadByteCount;
    return result;
  }
  // A report that holds its bytes alone leaves its last byte unused; one that needs
  // continuations is filled up to its end.
  if (length <= first.size() - kReportFrameBytes) {
    payload.assign(first.substr(2, length));
  } else {
    // Example: a 9-byte first report with length 20 gives 7 bytes. Each 9-byte continuation adds
    // 8, giving 15 and then 23, and the resize below trims that to 20.
    payload.assign(first.substr(2));
    for (std::size_t i = 1; i < reports.size() && payload.size() < length; ++i) {
      payload.append(reports[i].substr(std::min<std::size_t>(1, reports[i].size())));
    }
    // Status stays NeedMore, and the caller is expected to add the next report and reassemble from
    // the start.
    if (payload.size() < length) {
      result.Missing = length - payload.size();
      payload.clear();
      return result;
    }
    payload.resize(length);
  }
  // The pointers are the last 8 of the L bytes: the write pointer first, then the read pointer.
  const std::string_view pointers = std::string_view(payload).substr(length - kPointerBytes);
  result.WritePointer = ReadBigEndian32(pointers, 0);
  result.ReadPointer = ReadBigEndian32(pointers, 4);
  payload.resize(length - kPointerBytes);
  result.Status = TQV_HidAssembly::Complete;
  // Example: length 9 in a 12-byte report leaves one payload byte, and Cleared is true when that
  // byte is zero. Length 8 leaves no payload, so it never counts as cleared.
  result.Cleared =
      first.size() == length + kReportFrameBytes && !payload.empty() && AllZero(payload);
  return result;
}

std::string QV_HidCommandChunks(std::string_view cmd, std::size_t chunkBytes) {
  // The length byte is a single byte, so a command longer than 255 bytes does not fit it.
  std::string bytes(1, static_cast<char>(cmd.size()));
  bytes.append(cmd);
  // Example: a 5-byte command with chunkBytes 7 gives 6 bytes, padded to 7, which is one chunk.
  if (chunkBytes > 0) bytes.resize((bytes.size() + chunkBytes - 1) / chunkBytes * chunkBytes, '\0');
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Thread

THIDThread::THIDThread(TQV_UsbDevice& owner, THidPort& port)
    : FOwner(owner),
      FPort(port),
      FChunkBytes(std::max<std::size_t>(port.ReportSizes().OutputBytes, 2) - 1),
      FInputBytes(std::max<std::size_t>(port.ReportSizes().InputBytes, kMinReportBytes)) {
  FPayload.reserve(FInputBytes);
}

THIDThread::~THIDThread() {
  Stop();
}

void THIDThread::Start() {
  FStarted = true;
  FWorker = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void THIDThread::Stop() {
  if (!FWorker.joinable()) return;
  // The stop is requested first, then a read blocked in the port and a wait in Suspend are both
  // woken, so that join cannot hang on either.
  FWorker.request_stop();
  FPort.Wake();
  FResume.notify_all();
  FWorker.join();
}

void THIDThread::WriteCommand(std::string_view cmd) {
  {
    std::lock_guard lock(FLock);
    FWriteBuffer += QV_HidCommandChunks(cmd, FChunkBytes);
  }
  FResume.notify_all();
}

int THIDThread::GetPendingCmdsCount() const {
  std::lock_guard lock(FLock);
  // The buffer only ever grows and shrinks by whole chunks, so this counts chunks, not commands.
  return static_cast<int>(FWriteBuffer.size() / FChunkBytes);
}

void THIDThread::DeleteCommands() {
  std::lock_guard lock(FLock);
  if (LoggerActive(FOwner.LogId())) {
    LoggerLogIt(FOwner.LogId(), "THIDThread.DeleteCommands " + HexDump(FWriteBuffer));
  }
  FWriteBuffer.clear();
}

void THIDThread::Run(const std::stop_token& stop) {
  const int logId = FOwner.LogId();
  try {
    // Each pass writes at most one chunk and then reads one report. A command therefore goes out
    // chunk by chunk between reads.
    while (!stop.stop_requested()) {
      WriteNextChunk("### HIDThread: zuerst Kommando senden ###");
      if (!ReadOneReport() && !stop.stop_requested()) Suspend(stop);
    }
    WriteNextChunk("HIDThread Abschluss-Kdo");
  } catch (const std::exception& error) {
    if (LoggerActive(logId)) LoggerError(logId, std::string("HIDThread failed: ") + error.what());
  }
  // This is set after an exception too, so Running turns false however the loop ended.
  FEnded = true;
}

void THIDThread::Suspend(const std::stop_token& stop) {
  const int logId = FOwner.LogId();
  if (LoggerActive(logId)) {
    LoggerError(logId, "################### HIDThread.Suspend ####################");
  }
  FSuspended = true;
  std::unique_lock lock(FLock);
  // Returns when a chunk is pending or a stop is requested.
  FResume.wait(lock, stop, [this] { return !FWriteBuffer.empty(); });
  FSuspended = false;
}

// One pending chunk; a command that makes the peer clear its buffer also ends the data of the
// stream before it.
bool THIDThread::WriteNextChunk(std::string_view logText) {
  std::string report(1, '\0');
  {
    std::lock_guard lock(FLock);
    if (FWriteBuffer.size() < FChunkBytes) return false;
    report.append(FWriteBuffer, 0, FChunkBytes);
    FWriteBuffer.erase(0, FChunkBytes);
    // report[0] is the id and report[1] the length byte, so report[2] is the first command byte.
    // It is only meaningful for the first chunk of a command.
    const auto first = static_cast<std::uint8_t>(report.size() > 2 ? report[2] : 0);
    if ((first & kCmdClearBufferBit) != 0 && first != kCmdPeerPrefix) {
      FIgnoreDataUntilStreamInterrupted = true;
      FOwner.ReceiveBuffer().Clear();
      if (LoggerActive(FOwner.LogId())) {
        LoggerLogIt(FOwner.LogId(), "### HIDThread: IgnoreDataUntilStreamInterrupted ###");
      }
    }
  }
  const int logId = FOwner.LogId();
  if (LoggerActive(logId)) LoggerLogIt(logId, logText);
  const TPortIo io =
      FPort.WriteReport(report, kWriteMsPerByte * static_cast<std::uint32_t>(report.size()));
  if (io.Failed()) {
    if (LoggerActive(logId)) LoggerError(logId, "#### HIDWrite failed: " + HexDump(report));
    return false;
  }
  if (LoggerActive(logId)) LoggerLogIt(logId, "{" + HexDump(report) + "}");
  return true;
}

// False when the read failed.
bool THIDThread::ReadOneReport() {
  std::vector<std::string> reports;
  std::vector<std::string_view> views;
  TQV_HidReport report;
  do {
    std::string buffer(FInputBytes, '\0');
    const TPortIo io = FPort.ReadReport(
        std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()), kReadWaitMs);
    if (io.Failed()) {
      // A stop is not a failure: Run checks the stop token rather than suspending.
      if (io.Meaning() == TOsErrorMeaning::Stopped) return true;
      FOwner.SetSystemError(io.Error, "HIDReadOneReport: ReadFile failed",
                            SystemErrorText(io.Error));
      if (io.Meaning() == TOsErrorMeaning::DeviceGone) {
        FOwner.SetError(QV_DeviceNotConnected, FOwner.ErrorMessage());
      }
      return false;
    }
    // An empty read gives nothing to take and does not suspend the thread.
    if (io.Bytes == 0) return true;
    buffer.resize(io.Bytes);
    reports.push_back(std::move(buffer));
    // The views are rebuilt on each pass because the push_back may move the strings they point
    // into.
    views.assign(reports.begin(), reports.end());
    report = QV_ReassembleHidReport(views, FPayload);
  } while (report.Status == TQV_HidAssembly::NeedMore);
  const int logId = FOwner.LogId();
  if (report.Status == TQV_HidAssembly::BadByteCount) {
    if (LoggerActive(logId)) {
      LoggerError(logId, "################### unexpected byte count, expected=" +
                             std::to_string(kMinReportBytes) + " read=" + HexDump(reports[0]));
    }
    return true;
  }
  // The read pointer should advance by the payload size, modulo 65536. A mismatch is only logged.
  // The start value 0xFFFF skips the check, as does a stored pointer that happens to be 0xFFFF.
  const auto expected = static_cast<std::uint16_t>(FSavedPointer + FPayload.size());
  if (FSavedPointer != 0xFFFF && (report.ReadPointer & 0xFFFF) != expected &&
      FOwner.LowLevelLog() && LoggerActive(logId)) {
    LoggerLogIt(logId, "################### unexpected counter! old=" + IntToHex(FSavedPointer, 4) +
                           " neu=" + IntToHex(report.ReadPointer, 8) + " #####################");
  }
  FSavedPointer = static_cast<std::uint16_t>(report.ReadPointer & 0xFFFF);
  TakePayload(FPayload, report.Cleared);
  return true;
}

void THIDThread::TakePayload(const std::string& payload, bool cleared) {
  const int logId = FOwner.LogId();
  std::lock_guard lock(FLock);
  if (cleared) {
    FOwner.ReceiveBuffer().Clear();
    FIgnoreDataUntilStreamInterrupted = false;
    if (LoggerActive(logId)) {
      LoggerLogIt(logId, "Null-String empfangen -> Empfangspuffer gelöscht");
    }
    return;
  }
  if (FIgnoreDataUntilStreamInterrupted) {
    FOwner.ReceiveBuffer().SetReceivedDataIgnored();
    return;
  }
  // On overflow the old bytes are dropped so that the newest payload is kept.
  if (!FOwner.ReceiveBuffer().WriteAnsiString(payload)) {
    FBufferOverflow = true;
    FOwner.ReceiveBuffer().Clear();
    FOwner.ReceiveBuffer().WriteAnsiString(payload);
    if (LoggerActive(logId)) {
      LoggerError(logId, "################### HIDThread: Buffer overflow -> Buffer cleared");
    }
  }
  FOwner.SaveBinaryData(payload);
}

}  // namespace zyn
