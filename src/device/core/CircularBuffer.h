#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/QV_Event.h"

namespace zyn {

// The byte queue between a transport's receive thread and the report extractor. The reader peeks,
// decides whether a whole report is there and then confirms what it consumed. Writes are
// all-or-nothing; a device can place a complete report of its own at the last frame boundary
// (0xBD / 0xBF) without tearing a received frame apart.
//
// Every buffer has its own lock and every operation holds it for its whole duration: an
// uncontended lock costs far less than the block copy it guards, and a buffer that one writer and
// one reader share must never run unlocked by mistake.
class TCircularBuffer {
 public:
  static constexpr std::uint32_t kSize = 0x100000;
  static constexpr std::uint32_t kMask = kSize - 1;

  // `receiveEvent` may be null; it is signalled on every successful write.
  TCircularBuffer(int logID, std::shared_ptr<TQV_Event> receiveEvent,
                  const Clock& clock = SystemClock());
  TCircularBuffer(const TCircularBuffer&) = delete;
  TCircularBuffer& operator=(const TCircularBuffer&) = delete;

  std::uint32_t Amount() const;
  // The largest amount since the buffer was last empty.
  std::uint32_t HighAmount() const;
  std::uint32_t AvailableSpace() const;
  void GetAmounts(std::uint32_t& amount, std::uint32_t& highAmount) const;
  // True when data was thrown away since the last call; reading resets the flag.
  bool BufferCleared();
  bool DoResetEvent() const;
  void SetDoResetEvent(bool value);
  // Local time of the last successful write.
  TDateTime ReceivedTime() const;
  const std::shared_ptr<TQV_Event>& ReceiveEvent() const { return FReceiveEvent; }

  // All write forms store everything or nothing; false when nothing was written.
  bool Write(std::span<const std::uint8_t> content);
  bool WriteAnsiString(std::string_view content);
  // Bytes offset..offset+len-1 of `content`, the offset counted from 1.
  bool WriteAnsiString(std::string_view content, std::size_t offset, std::size_t len);
  // Places a complete report behind the last stored frame terminator; without one it waits for
  // the next terminator that arrives. False when it does not fit.
  bool InsertAnsiString(std::string_view content);

  // Peeks copy without consuming and deliver nothing (false / empty) while fewer bytes are
  // stored or the buffer-cleared flag is set.
  bool PeekChar(std::uint8_t& Zeichen);
  bool PeekData(std::size_t len, std::vector<std::uint8_t>& data);
  // Fills the whole of `data`; allocates nothing.
  bool PeekData(std::span<std::uint8_t> data);
  std::string PeekAnsiString(std::size_t len);
  // Consumes `len` bytes; false and no change when fewer are stored.
  bool ConfirmPeekedData(std::size_t len);

  // Peek and confirm in one step.
  bool Read(std::size_t len, std::vector<std::uint8_t>& data);
  bool Read(std::span<std::uint8_t> data);
  std::string ReadAnsiString(std::size_t len);

  // Drops the stored bytes (not a pending insertion) and sets the buffer-cleared flag when there
  // were any.
  void Clear();
  // Tells the reader that incoming data was dropped, without touching the stored bytes.
  void SetReceivedDataIgnored();
  // The stream has no frame terminators: insertions are appended at once.
  void SetNoEOL();

 private:
  using Lock = std::lock_guard<std::mutex>;

  bool Fits(std::size_t len) const { return len <= kSize - FAmount; }
  void CopyIn(std::uint32_t position, const std::uint8_t* source, std::size_t len);
  void CopyOut(std::uint32_t position, std::uint8_t* target, std::size_t len) const;
  void ResetEventLocked();
  bool WriteLocked(const std::uint8_t* content, std::size_t len);
  void CommitWriteLocked(std::size_t len);
  bool WriteChunkLocked(const std::uint8_t* content, std::size_t len);
  bool WriteChunkWithPendingLocked(const std::uint8_t* content, std::size_t len);
  bool InsertLocked(const std::uint8_t* content, std::size_t len);
  void InsertBehindTerminatorLocked(std::uint32_t tailLen, const std::uint8_t* content,
                                    std::size_t len);
  std::uint32_t FindLastTerminatorLocked() const;
  bool PeekLocked(std::uint8_t* target, std::size_t len, std::string_view logText);
  bool ConfirmLocked(std::size_t len);

  const int FLogId;
  const std::shared_ptr<TQV_Event> FReceiveEvent;
  const Clock& FClock;
  mutable std::mutex FLockObj;
  const std::unique_ptr<std::uint8_t[]> FBuffer;
  std::uint32_t FReadIndex = 0;
  std::uint32_t FWriteIndex = 0;
  std::uint32_t FAmount = 0;
  std::uint32_t FHighAmount = 0;
  bool FBufferCleared = false;
  bool FNoEOL = false;
  bool FDoResetEvent = true;
  std::string FToBeInsertedData;
  TDateTime FReceivedTime = 0.0;
};

}  // namespace zyn
