#include "device/local/QV_FileDevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <utility>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/Text.h"

namespace zyn {

namespace {

struct FileKind {
  std::string_view NamePart;
  TQV_DeviceType Type;
};

// Any other name is a binary recording.
constexpr std::array<FileKind, 2> kFileKinds{{
    {"QV_ReportData.txt", QV_TxtFile},
    {"QV_RawData.bin", QV_RawFile},
}};

constexpr std::string_view kReadWaitLogText = "FileDevice.DeviceRead BlockingIO wait [ms] ";

std::atomic<std::uint32_t> gLastFileSerialNumber{TQV_FileDeviceItem::kFirstSerialNumberValue};

// Empty when the open file is a regular file; else why it cannot serve as a recording.
std::string RecordingFileProblem(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return SystemErrorText(errno);
  if (S_ISDIR(status.st_mode)) return SystemErrorText(EISDIR);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  return {};
}

}  // namespace

TQV_FileDeviceItem::TQV_FileDeviceItem(int aLogId, std::string AFileName, int aMultiId,
                                       std::shared_ptr<TQV_Event> aReceiveEvent, bool aDoResetEvent,
                                       const Clock& clock)
    : TQV_BaseDevice(aLogId, aMultiId, std::move(aReceiveEvent), aDoResetEvent, clock),
      FFilename(std::move(AFileName)) {
  if (LogActive()) LoggerLogIt(aLogId, "TQV_FileDeviceItem.Create filename=" + FFilename);
  SetDevType(DeviceTypeOfFileName(FFilename));
  SetDevicePath(FFilename);
  SetHasCommandList(true);
  const std::uint32_t serialNumber = ++gLastFileSerialNumber;
  SetSerialNumberValue(serialNumber);
  if (LogActive()) {
    LoggerLogIt(aLogId, "TQV_FileDeviceItem.Create SerialNumberValue=" + IntToHex(serialNumber, 8));
  }
  std::lock_guard lock(FStreamLock);
  FOpenFailed = !OpenStreamLocked();
}

TQV_FileDeviceItem::~TQV_FileDeviceItem() {
  std::lock_guard lock(FStreamLock);
  if (FDataStream >= 0) ::close(FDataStream);
}

TQV_DeviceType TQV_FileDeviceItem::DeviceTypeOfFileName(std::string_view fileName) {
  for (const FileKind& kind : kFileKinds) {
    if (ContainsNoCase(fileName, kind.NamePart)) return kind.Type;
  }
  return QV_BinFile;
}

// ---------------------------------------------------------------------------------------------
// Stream

bool TQV_FileDeviceItem::OpenStreamLocked() {
  // Non-blocking, so that a FIFO under the name cannot hang the open.
  const int fd = ::open(FFilename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  std::string problem = fd < 0 ? SystemErrorText(errno) : RecordingFileProblem(fd);
  if (problem.empty()) {
    FDataStream = fd;
    return true;
  }
  if (fd >= 0) ::close(fd);
  const std::string message = "Cannot open file \"" + FFilename + "\": " + problem;
  SetError(QV_DeviceNotFound, message);
  if (LogActive()) LoggerLogIt(LogId(), "FileDeviceItem: " + message);
  return false;
}

void TQV_FileDeviceItem::CloseStreamLocked() {
  ::close(FDataStream);
  FDataStream = -1;
  FWakeUp.notify_all();
}

void TQV_FileDeviceItem::SetFileSystemError(std::string_view what) {
  const int error = errno;
  SetSystemError(error, std::string(what) + FFilename, SystemErrorText(error));
}

bool TQV_FileDeviceItem::RewindLocked() {
  if (::lseek(FDataStream, 0, SEEK_SET) == 0) return true;
  SetFileSystemError("FileDevice.Rewind ");
  return false;
}

std::int64_t TQV_FileDeviceItem::BytesLeftLocked() const {
  struct stat status {};
  const off_t position = ::lseek(FDataStream, 0, SEEK_CUR);
  if (position < 0 || ::fstat(FDataStream, &status) != 0) return -1;
  return std::max<std::int64_t>(0, status.st_size - position);
}

// Throws the buffered bytes and the partial text line away without raising "buffer cleared":
// the reader is to see a clean start, not a loss.
void TQV_FileDeviceItem::DiscardPendingLocked() {
  FRawLine.clear();
  TCircularBuffer& buffer = ReceiveBuffer();
  while (const std::uint32_t amount = buffer.Amount()) buffer.ConfirmPeekedData(amount);
}

// ---------------------------------------------------------------------------------------------
// Refill

bool TQV_FileDeviceItem::RefillLocked() {
  if (FDataStream < 0) return false;
  std::int64_t left = BytesLeftLocked();
  if (left == 0 && LoopForEver) {
    if (!RewindLocked()) return false;
    left = BytesLeftLocked();
  }
  if (left < 0) {
    SetFileSystemError("FileDevice.ReadFileIntoBuffer ");
    return false;
  }
  // An empty file ends here even when it loops: there is nothing to start again with.
  if (left == 0) {
    if (LogActive()) LoggerLogIt(LogId(), "FileDevice.ReadFileIntoBuffer: EOF");
    MarkEndOfFileLocked();
    return false;
  }
  const std::size_t amount =
      static_cast<std::size_t>(std::min<std::int64_t>(left, ReceiveBuffer().AvailableSpace()));
  if (LogActive()) {
    LoggerLogIt(LogId(), "FileDevice.ReadFileIntoBuffer: " + std::to_string(amount) +
                             " Bytes aus Datei lesen");
  }
  for (std::size_t done = 0; done < amount;) {
    const std::size_t asked = std::min(kReadPieceBytes, amount - done);
    std::size_t got = 0;
    if (!ReadPieceLocked(asked, got)) return false;
    // The file shrank since its size was taken: the next refill finds its end.
    if (got == 0) break;
    done += got;
  }
  return true;
}

bool TQV_FileDeviceItem::ReadPieceLocked(std::size_t asked, std::size_t& got) {
  ssize_t count;
  do {
    count = ::read(FDataStream, FPiece.data(), asked);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    SetFileSystemError("FileDevice.ReadFileIntoBuffer.Read ");
    return false;
  }
  got = static_cast<std::size_t>(count);
  if (got < asked && LogActive()) {
    LoggerLogIt(LogId(), "FileDevice.ReadFileIntoBuffer.Read: soll=" + std::to_string(asked) +
                             ", ist=" + std::to_string(got));
  }
  if (got == 0 || ReceiveBuffer().Write(std::span(FPiece.data(), got))) return true;
  // The piece goes back to the file, so that a later refill reads it again.
  ::lseek(FDataStream, -static_cast<off_t>(got), SEEK_CUR);
  const std::string message =
      "FileDevice.ReadFileIntoBuffer.Write failed: anz=" + std::to_string(got) +
      ", Available=" + std::to_string(ReceiveBuffer().AvailableSpace());
  SetError(QV_Err_ReceiveBufferOverflow, message);
  if (LogActive()) LoggerLogIt(LogId(), message);
  return false;
}

void TQV_FileDeviceItem::MarkEndOfFileLocked() {
  if (FDataStream < 0) {
    SetError(QV_Err_EndOfFile, "File " + FFilename + " already closed");
    return;
  }
  SetError(QV_Err_EndOfFile, "File " + FFilename + " EOF reached");
  if (LogActive()) {
    LoggerLogIt(LogId(), "FileDeviceItem.SetEOF " + ErrorMessage() +
                             ", Bytes left=" + std::to_string(ReceiveBuffer().Amount()));
  }
}

// ---------------------------------------------------------------------------------------------
// Port

bool TQV_FileDeviceItem::OpenPort(std::string& ErrorMsg) {
  std::lock_guard lock(FStreamLock);
  return OpenPortLocked(ErrorMsg);
}

bool TQV_FileDeviceItem::OpenPortLocked(std::string& ErrorMsg) {
  ErrorMsg.clear();
  if (FPortOpen) return true;
  if (FOpenFailed) {
    ErrorMsg = ErrorMessage();
    return false;
  }
  FRawLine.clear();
  // A stream closed before starts again at the first byte, with nothing of the old run left.
  if (FDataStream < 0) {
    if (!OpenStreamLocked()) {
      ErrorMsg = ErrorMessage();
      return false;
    }
    DiscardPendingLocked();
  }
  if (LogActive()) LoggerLogIt(LogId(), "### Open FileDevice " + FFilename + " ###");
  if (!RefillLocked()) {
    if (LogActive()) LoggerLogIt(LogId(), "### Failed Open FileDevice " + FFilename + " ###");
    ErrorMsg = ErrorMessage();
    CloseStreamLocked();
    return false;
  }
  QuitError();
  FPortOpen = true;
  SetPortIsOpened(true);
  if (LogActive()) LoggerLogIt(LogId(), "### Opened FileDevice " + FFilename + " ###");
  return true;
}

bool TQV_FileDeviceItem::ClosePort() {
  std::lock_guard lock(FStreamLock);
  ClosePortLocked();
  return true;
}

void TQV_FileDeviceItem::ClosePortLocked() {
  if (FDataStream >= 0) {
    if (LogActive()) LoggerLogIt(LogId(), "### Close FileDevice " + FFilename + " ###");
    CloseStreamLocked();
  } else if (LogActive()) {
    LoggerLogIt(LogId(), "FileDevice.ClosePort already closed");
  }
  FPortOpen = false;
  SetPortIsOpened(false);
}

void TQV_FileDeviceItem::CheckDeviceClosed() {
  if (LogActive()) LoggerLogIt(LogId(), "FileDevice.CheckDeviceClosed");
  std::lock_guard lock(FStreamLock);
  if (!FPortOpen) return;
  const bool ended = IsTextFile() ? ErrorCode() == QV_Err_EndOfFile : !RefillLocked();
  if (ended) ClosePortLocked();
}

void TQV_FileDeviceItem::ResetDevice() {
  std::lock_guard lock(FStreamLock);
  if (FOpenFailed) return;
  if (LogActive()) LoggerLogIt(LogId(), "TQV_FileDeviceItem.ResetDevice");
  // A file that ended and was closed starts again as well.
  if (FDataStream >= 0 ? !RewindLocked() : !OpenStreamLocked()) return;
  DiscardPendingLocked();
  FPortOpen = false;
  SetPortIsOpened(false);
  std::string error;
  OpenPortLocked(error);
}

// ---------------------------------------------------------------------------------------------
// Pacing

void TQV_FileDeviceItem::SetWaitMs(std::uint32_t ms) {
  {
    std::lock_guard lock(FStreamLock);
    FWaitMs = ms;
    FLastRead = DeviceClock().MonotonicMs();
  }
  if (LogActive()) LoggerLogIt(LogId(), "FileDevice.SetWaitMs " + std::to_string(ms));
}

void TQV_FileDeviceItem::SetTimestampReceived(bool value) {
  if (!value || FTimestampReceived.exchange(true)) return;
  if (LogActive()) LoggerLogIt(LogId(), "FileDevice.SetTimestampReceived");
}

std::uint32_t TQV_FileDeviceItem::RemainingWaitLocked() {
  if (FWaitMs == 0) return 0;
  const std::int64_t elapsed = DeviceClock().MonotonicMs() - FLastRead;
  if (elapsed >= FWaitMs) {
    FWaitMs = 0;
    return 0;
  }
  return static_cast<std::uint32_t>(FWaitMs - std::max<std::int64_t>(elapsed, 0));
}

// False when the read is to give nothing now. A blocking read waits the rest of the wait
// instead; closing the port ends that wait at once.
bool TQV_FileDeviceItem::PaceLocked(UniqueLock& lock, std::string_view blockingLogText,
                                    bool logRemainingWait) {
  const std::uint32_t remaining = RemainingWaitLocked();
  if (remaining == 0) return true;
  if (!BlockingIO()) {
    if (logRemainingWait && LogActive()) {
      LoggerLogIt(LogId(),
                  "FileDevice.DeviceRead remaining wait [ms] " + std::to_string(remaining));
    }
    return false;
  }
  if (LogActive()) LoggerLogIt(LogId(), std::string(blockingLogText) + std::to_string(remaining));
  FWakeUp.wait_for(lock, std::chrono::milliseconds(remaining), [this] { return FDataStream < 0; });
  FWaitMs = 0;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::string TQV_FileDeviceItem::DeviceRead(std::uint8_t len) {
  // Binary reads are paced in ReadInto.
  if (!IsTextFile()) return TQV_BaseDevice::DeviceRead(len);
  UniqueLock lock(FStreamLock);
  if (!PaceLocked(lock, kReadWaitLogText, true)) return {};
  std::string line = ReadRawLineLocked();
  lock.unlock();
  if (line.empty()) {
    CheckDeviceClosed();
  } else if (line.find("7016") != std::string::npos || line.find("7015") != std::string::npos) {
    SetTimestampReceived(true);
  }
  return line;
}

bool TQV_FileDeviceItem::ReadInto(std::span<std::uint8_t> out) {
  UniqueLock lock(FStreamLock);
  if (!PaceLocked(lock, kReadWaitLogText, true)) return false;
  if (!IsTextFile()) {
    lock.unlock();
    return TQV_BaseDevice::ReadInto(out);
  }
  if (!CopyTextLocked(out, "FileDevice.DeviceRead")) return false;
  FRawLine.erase(0, out.size());
  return true;
}

bool TQV_FileDeviceItem::DeviceWrite(std::string_view) {
  return true;
}

bool TQV_FileDeviceItem::PeekChar(std::uint8_t& Zeichen) {
  UniqueLock lock(FStreamLock);
  if (!PaceLocked(lock, "FileDevice.PeekChar BlockingIO wait [ms] ", false)) return false;
  if (!IsTextFile()) {
    lock.unlock();
    return TQV_BaseDevice::PeekChar(Zeichen);
  }
  if (FillRawLineLocked(1)) {
    Zeichen = static_cast<std::uint8_t>(FRawLine.front());
    return true;
  }
  MarkEndOfTextLocked();
  if (LogActive()) LoggerLogIt(LogId(), "FileDevice.PeekChar: " + ErrorMessage());
  return false;
}

bool TQV_FileDeviceItem::PeekInto(std::span<std::uint8_t> out) {
  UniqueLock lock(FStreamLock);
  if (!PaceLocked(lock, "FileDevice.PeekData BlockingIO wait [ms] ", false)) return false;
  if (!IsTextFile()) {
    lock.unlock();
    return TQV_BaseDevice::PeekInto(out);
  }
  return CopyTextLocked(out, "FileDevice.PeekData");
}

bool TQV_FileDeviceItem::CopyTextLocked(std::span<std::uint8_t> out, std::string_view logName) {
  if (FillRawLineLocked(out.size())) {
    std::copy_n(FRawLine.begin(), out.size(), out.begin());
    return true;
  }
  if (!FRawLine.empty() && LogActive()) {
    LoggerLogIt(LogId(), std::string(logName) + ": len=" + std::to_string(out.size()) +
                             ", amount=" + std::to_string(FRawLine.size()));
  }
  MarkEndOfTextLocked();
  return false;
}

// A confirm only consumes what a peek already delivered, so it is not paced.
bool TQV_FileDeviceItem::ConfirmPeekedData(std::uint16_t len) {
  UniqueLock lock(FStreamLock);
  if (!IsTextFile()) {
    lock.unlock();
    return TQV_BaseDevice::ConfirmPeekedData(len);
  }
  if (FillRawLineLocked(len)) {
    FRawLine.erase(0, len);
    return true;
  }
  if (LogActive()) {
    LoggerLogIt(LogId(), "FileDevice.ConfirmPeekedData: len=" + std::to_string(len) +
                             ", amount=" + std::to_string(FRawLine.size()));
  }
  MarkEndOfTextLocked();
  return false;
}

// A text read that ran out keeps the reason a refill already gave.
void TQV_FileDeviceItem::MarkEndOfTextLocked() {
  if (ErrorCode() == QV_No_Err) MarkEndOfFileLocked();
}

// Moves up to kLineChunkBytes buffered bytes to the pending text, refilling the empty buffer
// first. With `stopAtFileEnd` a pending text at the end of the file is not continued with the
// start of a looping file: the end of the file ends the line.
bool TQV_FileDeviceItem::TakeBufferedLocked(bool stopAtFileEnd) {
  TCircularBuffer& buffer = ReceiveBuffer();
  if (buffer.Amount() == 0) {
    if (stopAtFileEnd && !FRawLine.empty() && FDataStream >= 0 && BytesLeftLocked() == 0) {
      return false;
    }
    if (LogActive()) LoggerLogIt(LogId(), "FileDeviceItem.ReadRawLine GetBufferAmount=0");
    if (!FPortOpen || !RefillLocked()) {
      if (LogActive()) LoggerLogIt(LogId(), "FileDeviceItem.ReadRawLine failed: EOF");
      return false;
    }
  }
  const std::size_t count = std::min<std::size_t>(kLineChunkBytes, buffer.Amount());
  if (count == 0 || !buffer.Read(std::span(FPiece.data(), count))) return false;
  FRawLine.append(reinterpret_cast<const char*>(FPiece.data()), count);
  return true;
}

bool TQV_FileDeviceItem::FillRawLineLocked(std::size_t len) {
  if (len > kMaxLineBytes) return false;
  while (FRawLine.size() < len) {
    if (!TakeBufferedLocked(false)) return false;
  }
  return true;
}

// A line is complete only at CR LF; the refills go on while the file has bytes, so that a
// line (or its CR LF) may span any number of refills. Only the end of the file ends a line
// without CR LF.
std::string TQV_FileDeviceItem::ReadRawLineLocked() {
  std::size_t searchFrom = 0;
  std::size_t end;
  while ((end = FRawLine.find("\r\n", searchFrom)) == std::string::npos) {
    if (FRawLine.size() >= kMaxLineBytes) {
      if (LogActive()) {
        LoggerLogIt(LogId(), "FileDeviceItem.ReadRawLine no CR LF within " +
                                 std::to_string(kMaxLineBytes) + " bytes, handed out as a line");
      }
      break;
    }
    // The CR of a pair may be the last pending byte.
    searchFrom = FRawLine.empty() ? 0 : FRawLine.size() - 1;
    if (!TakeBufferedLocked(true)) break;
  }
  if (end == std::string::npos) return std::exchange(FRawLine, std::string());
  std::string line = FRawLine.substr(0, end);
  FRawLine.erase(0, end + 2);
  return line;
}

std::string TQV_FileDeviceItem::ToString() const {
  return "QV_File: Filename=" + FFilename;
}

}  // namespace zyn
