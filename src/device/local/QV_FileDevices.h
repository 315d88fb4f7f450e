#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_DeviceTypes.h"

namespace zyn {

// Replays a recording as if a counter were attached: a binary recording of the device byte
// stream, a raw recording (both read through the receive buffer) or a text file of report lines
// (read line by line). Commands written to it are accepted and ignored.
//
// The report thread reads; the source layer opens, closes and paces from its own thread. The
// stream, the pending text and the pacing wait sit behind one lock; a pacing wait releases it
// and ends at once when the port is closed.
class TQV_FileDeviceItem : public TQV_BaseDevice {
 public:
  static constexpr std::uint32_t kFirstSerialNumberValue = 0x11000000;
  // Largest piece read from the file at once.
  static constexpr std::size_t kReadPieceBytes = 10240;
  // Largest amount of buffered bytes a text line read takes at once.
  static constexpr std::size_t kLineChunkBytes = 700;
  // A text "line" without CR LF that grows beyond this is handed out in pieces: a file that is
  // no report text must not fill the memory.
  static constexpr std::size_t kMaxLineBytes = 0x100000;

  // Opens the file at once. A file that cannot be opened leaves the device with
  // QV_DeviceNotFound and the system message; it never opens afterwards. The clock must
  // outlive the device.
  TQV_FileDeviceItem(int aLogId, std::string AFileName, int aMultiId,
                     std::shared_ptr<TQV_Event> aReceiveEvent = nullptr, bool aDoResetEvent = true,
                     const Clock& clock = SystemClock());
  ~TQV_FileDeviceItem() override;

  // The kind of recording a file name stands for (letter case does not matter).
  static TQV_DeviceType DeviceTypeOfFileName(std::string_view fileName);

  // ----- Overrides -----
  // Closes the port when the file has ended.
  void CheckDeviceClosed() override;
  // Starts the file again at its first byte; buffered bytes and a partial line are dropped.
  void ResetDevice() override;
  bool ClosePort() override;
  // Opens a closed stream again from the start of the file; fails for an empty file.
  bool OpenPort(std::string& ErrorMsg) override;
  // Binary and raw files: `len` bytes from the receive buffer. Text files: one line without its
  // CR LF, `len` ignored; an empty text once the file has ended.
  std::string DeviceRead(std::uint8_t len) override;
  bool DeviceWrite(std::string_view Data) override;
  bool ConfirmPeekedData(std::uint16_t len) override;
  bool PeekChar(std::uint8_t& Zeichen) override;
  // Paced like every read. Binary and raw files: the receive buffer. Text files: the bytes of
  // the text as they come, CR LF included (a read here is a peek and a confirm, not a line).
  bool ReadInto(std::span<std::uint8_t> out) override;
  bool PeekInto(std::span<std::uint8_t> out) override;
  std::string ToString() const override;

  // ----- Pacing and replay control -----
  // Reads give nothing for `ms` milliseconds from now (blocking reads wait); 0 = no wait.
  void SetWaitMs(std::uint32_t ms);
  // Only the first true counts; false never clears it.
  void SetTimestampReceived(bool value);
  bool TimestampReceived() const { return FTimestampReceived; }
  const std::string& FileName() const { return FFilename; }
  bool IsTextFile() const { return DevType() == QV_TxtFile; }

  // Restart at the end of the file instead of ending.
  std::atomic<bool> LoopForEver{false};

 private:
  using UniqueLock = std::unique_lock<std::mutex>;

  bool OpenStreamLocked();
  void CloseStreamLocked();
  bool OpenPortLocked(std::string& ErrorMsg);
  void ClosePortLocked();
  void DiscardPendingLocked();
  bool RewindLocked();
  // -1 when the file cannot tell.
  std::int64_t BytesLeftLocked() const;
  bool RefillLocked();
  bool ReadPieceLocked(std::size_t asked, std::size_t& got);
  void SetFileSystemError(std::string_view what);
  void MarkEndOfFileLocked();
  void MarkEndOfTextLocked();
  std::uint32_t RemainingWaitLocked();
  bool PaceLocked(UniqueLock& lock, std::string_view blockingLogText, bool logRemainingWait);
  bool TakeBufferedLocked(bool stopAtFileEnd);
  bool FillRawLineLocked(std::size_t len);
  // The first bytes of the text into `out`; when the file has fewer, logs `logName` with the
  // amounts and marks the end of the text.
  bool CopyTextLocked(std::span<std::uint8_t> out, std::string_view logName);
  std::string ReadRawLineLocked();

  mutable std::mutex FStreamLock;
  // Wakes a pacing wait when the port closes.
  std::condition_variable FWakeUp;
  int FDataStream = -1;
  const std::string FFilename;
  std::string FRawLine;
  // Monotonic milliseconds when the current wait began.
  std::int64_t FLastRead = 0;
  std::atomic<bool> FTimestampReceived{false};
  std::uint32_t FWaitMs = 0;
  bool FPortOpen = false;
  // The file could not be opened at creation.
  bool FOpenFailed = false;
  std::array<std::uint8_t, kReadPieceBytes> FPiece{};
};

}  // namespace zyn
