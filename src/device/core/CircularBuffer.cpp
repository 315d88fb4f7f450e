/*
 * Implements the locked byte ring. Every public method takes the buffer mutex and passes its work
 * to a *Locked helper, so the helpers can call each other without locking again. Writes go through
 * WriteChunkLocked, which either stores the chunk directly or first splices in the report held in
 * FToBeInsertedData. CommitWriteLocked then advances the write index, raises the amount and
 * high-water mark, stamps the receive time and signals the event. Reads pair PeekLocked, which
 * checks the cleared flag and the stored amount, with ConfirmLocked, which advances the read
 * index. Positions wrap through kMask, which works because kSize is a power of two.
 */
#include "device/core/CircularBuffer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "base/LogUnit.h"

namespace zyn {

namespace {

// PeekLocked logs one of these texts when it refuses because the buffer-cleared flag is still set;
// the Read forms reuse the text of their peek counterpart.
constexpr std::string_view kPeekCharCleared =
    "CircularBuffer.PeekChar nichts liefern, BufferCleared";
constexpr std::string_view kPeekDataCleared =
    "CircularBuffer.PeekData nichts liefern, BufferCleared";
constexpr std::string_view kPeekAnsiStringCleared =
    "CircularBuffer.PeekAnsiString nichts liefern, BufferCleared";

// These are the frame terminator bytes that insertions split at; matching either one marks a
// boundary.
bool IsTerminator(std::uint8_t byte) {
  return byte == 0xBD || byte == 0xBF;
}

// Views the text as raw bytes without copying, so string writes and span writes share one path.
const std::uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

// The ring is allocated once at full size and left uninitialised; only positions a write has
// filled are ever copied out. The clock is held by reference, so it must outlive the buffer.
TCircularBuffer::TCircularBuffer(int logID, std::shared_ptr<TQV_Event> receiveEvent,
                                 const Clock& clock)
    : FLogId(logID),
      FReceiveEvent(std::move(receiveEvent)),
      FClock(clock),
      FBuffer(std::make_unique_for_overwrite<std::uint8_t[]>(kSize)) {}

std::uint32_t TCircularBuffer::Amount() const {
  Lock lock(FLockObj);
  return FAmount;
}

std::uint32_t TCircularBuffer::HighAmount() const {
  Lock lock(FLockObj);
  return FHighAmount;
}

std::uint32_t TCircularBuffer::AvailableSpace() const {
  Lock lock(FLockObj);
  return kSize - FAmount;
}

void TCircularBuffer::GetAmounts(std::uint32_t& amount, std::uint32_t& highAmount) const {
  Lock lock(FLockObj);
  amount = FAmount;
  highAmount = FHighAmount;
}

// Test and clear happen in one locked step, so a reader sees each drop exactly once; PeekLocked
// keeps refusing until this call.
bool TCircularBuffer::BufferCleared() {
  Lock lock(FLockObj);
  return std::exchange(FBufferCleared, false);
}

bool TCircularBuffer::DoResetEvent() const {
  Lock lock(FLockObj);
  return FDoResetEvent;
}

void TCircularBuffer::SetDoResetEvent(bool value) {
  Lock lock(FLockObj);
  FDoResetEvent = value;
}

TDateTime TCircularBuffer::ReceivedTime() const {
  Lock lock(FLockObj);
  return FReceivedTime;
}

bool TCircularBuffer::Write(std::span<const std::uint8_t> content) {
  Lock lock(FLockObj);
  return WriteChunkLocked(content.data(), content.size());
}

bool TCircularBuffer::WriteAnsiString(std::string_view content) {
  Lock lock(FLockObj);
  return WriteChunkLocked(Bytes(content), content.size());
}

// Offset counts from 1, so offset 0 is refused. The second check keeps offset-1+len inside the
// text without overflow: for 10 bytes at offset 3, len 8 is accepted (indices 2..9) and len 9 is
// refused.
bool TCircularBuffer::WriteAnsiString(std::string_view content, std::size_t offset,
                                      std::size_t len) {
  if (offset == 0 || len == 0) return false;
  if (offset > content.size() || len > content.size() - (offset - 1)) return false;
  Lock lock(FLockObj);
  return WriteChunkLocked(Bytes(content) + (offset - 1), len);
}

bool TCircularBuffer::InsertAnsiString(std::string_view content) {
  Lock lock(FLockObj);
  try {
    return InsertLocked(Bytes(content), content.size());
  } catch (const std::exception& exception) {
    // Only keeping the report pending allocates.
    LoggerException(FLogId, "TCircularBuffer.InsertAnsiString failed", exception);
    return false;
  }
}

bool TCircularBuffer::PeekChar(std::uint8_t& Zeichen) {
  Lock lock(FLockObj);
  // A null target makes PeekLocked only check; the single byte is then read at the read index.
  if (!PeekLocked(nullptr, 1, kPeekCharCleared)) return false;
  Zeichen = FBuffer[FReadIndex];
  return true;
}

bool TCircularBuffer::PeekData(std::size_t len, std::vector<std::uint8_t>& data) {
  Lock lock(FLockObj);
  // On refusal the vector is emptied, so the caller never sees bytes left from an earlier peek.
  if (!PeekLocked(nullptr, len, kPeekDataCleared)) {
    data.clear();
    return false;
  }
  data.resize(len);
  CopyOut(FReadIndex, data.data(), len);
  return true;
}

bool TCircularBuffer::PeekData(std::span<std::uint8_t> data) {
  Lock lock(FLockObj);
  // Copies straight into the caller's span, with no intermediate vector.
  return PeekLocked(data.data(), data.size(), kPeekDataCleared);
}

std::string TCircularBuffer::PeekAnsiString(std::size_t len) {
  Lock lock(FLockObj);
  std::string result;
  if (!PeekLocked(nullptr, len, kPeekAnsiStringCleared)) return result;
  result.resize(len);
  CopyOut(FReadIndex, reinterpret_cast<std::uint8_t*>(result.data()), len);
  return result;
}

bool TCircularBuffer::ConfirmPeekedData(std::size_t len) {
  Lock lock(FLockObj);
  return ConfirmLocked(len);
}

bool TCircularBuffer::Read(std::size_t len, std::vector<std::uint8_t>& data) {
  Lock lock(FLockObj);
  if (!PeekLocked(nullptr, len, kPeekDataCleared)) {
    data.clear();
    return false;
  }
  data.resize(len);
  // ConfirmLocked cannot fail here, because PeekLocked has already checked that len bytes are
  // stored.
  CopyOut(FReadIndex, data.data(), len);
  return ConfirmLocked(len);
}

bool TCircularBuffer::Read(std::span<std::uint8_t> data) {
  Lock lock(FLockObj);
  // The && skips the confirm when the peek is refused, so nothing is consumed.
  return PeekLocked(data.data(), data.size(), kPeekDataCleared) && ConfirmLocked(data.size());
}

std::string TCircularBuffer::ReadAnsiString(std::size_t len) {
  Lock lock(FLockObj);
  std::string result;
  if (!PeekLocked(nullptr, len, kPeekAnsiStringCleared)) return result;
  result.resize(len);
  CopyOut(FReadIndex, reinterpret_cast<std::uint8_t*>(result.data()), len);
  // The result is ignored because the peek has already shown that len bytes are stored.
  ConfirmLocked(len);
  return result;
}

void TCircularBuffer::Clear() {
  Lock lock(FLockObj);
  // Both indices return to 0 because the ring is now empty. A pending report in FToBeInsertedData
  // survives and is placed by the next write.
  FReadIndex = 0;
  FWriteIndex = 0;
  // The flag is set only when bytes were really dropped, so clearing an empty buffer does not
  // block the reader.
  if (FAmount > 0) {
    FBufferCleared = true;
    LoggerLogIt(FLogId, "CircularBuffer.Clear: set BufferCleared");
  } else if (!FBufferCleared) {
    LoggerLogIt(FLogId, "CircularBuffer.Clear: without set BufferCleared");
  }
  FAmount = 0;
  FHighAmount = 0;
  // With the event reset, a waiting reader does not wake for data that is gone.
  if (FDoResetEvent) ResetEventLocked();
}

void TCircularBuffer::SetReceivedDataIgnored() {
  Lock lock(FLockObj);
  // If the flag is already set there is nothing new to log; it stays set until BufferCleared reads
  // it.
  if (FBufferCleared) return;
  FBufferCleared = true;
  LoggerLogIt(FLogId, "CircularBuffer.SetReceivedDataIgnored: set BufferCleared");
}

void TCircularBuffer::SetNoEOL() {
  Lock lock(FLockObj);
  LoggerLogIt(FLogId, "CircularBuffer.SetNoEOL");
  FNoEOL = true;
}

// A copy that runs past the ring's end is split in two: position kSize-3 with len 5 copies 3 bytes
// to the end and 2 to the start. The caller must ensure len is at most kSize.
void TCircularBuffer::CopyIn(std::uint32_t position, const std::uint8_t* source, std::size_t len) {
  if (len == 0) return;
  const std::size_t first = std::min<std::size_t>(len, kSize - position);
  std::memcpy(FBuffer.get() + position, source, first);
  if (first < len) std::memcpy(FBuffer.get(), source + first, len - first);
}

void TCircularBuffer::CopyOut(std::uint32_t position, std::uint8_t* target, std::size_t len) const {
  if (len == 0) return;
  const std::size_t first = std::min<std::size_t>(len, kSize - position);
  std::memcpy(target, FBuffer.get() + position, first);
  if (first < len) std::memcpy(target + first, FBuffer.get(), len - first);
}

// Called under the buffer lock, so that a write cannot slip in between the failed peek and the
// reset and leave the reader asleep with data in the buffer.
void TCircularBuffer::ResetEventLocked() {
  if (FReceiveEvent) FReceiveEvent->Reset();
}

// Fits refuses before anything is copied, so a partial chunk is never stored.
bool TCircularBuffer::WriteLocked(const std::uint8_t* content, std::size_t len) {
  if (!Fits(len)) return false;
  CopyIn(FWriteIndex, content, len);
  CommitWriteLocked(len);
  return true;
}

void TCircularBuffer::CommitWriteLocked(std::size_t len) {
  // Masking wraps the index: write index kSize-2 plus len 5 gives 3. FHighAmount keeps the peak
  // until ConfirmLocked empties the ring.
  FWriteIndex = static_cast<std::uint32_t>((FWriteIndex + len) & kMask);
  FAmount += static_cast<std::uint32_t>(len);
  FHighAmount = std::max(FHighAmount, FAmount);
  FReceivedTime = FClock.LocalNow();
  if (FReceiveEvent) FReceiveEvent->Set();
}

bool TCircularBuffer::WriteChunkLocked(const std::uint8_t* content, std::size_t len) {
  if (FToBeInsertedData.empty()) return WriteLocked(content, len);
  return WriteChunkWithPendingLocked(content, len);
}

// A pending report goes in at the first frame boundary: in front of the chunk when the buffer is
// empty, otherwise behind the first terminator of the chunk. Pending report and chunk are stored
// together or not at all, so that a refused write (which the transport answers with Clear) cannot
// lose the report.
bool TCircularBuffer::WriteChunkWithPendingLocked(const std::uint8_t* content, std::size_t len) {
  const auto* pending = Bytes(FToBeInsertedData);
  const std::size_t pendingLen = FToBeInsertedData.size();
  // In an empty ring no frame can be torn, so the pending report goes first; the joint Fits check
  // guarantees that both writes below succeed.
  if (FAmount == 0) {
    if (!Fits(pendingLen + len)) return false;
    WriteLocked(pending, pendingLen);
    FToBeInsertedData.clear();
    return WriteLocked(content, len);
  }
  // Otherwise the report waits for the end of the frame being received, which is the first
  // terminator in this chunk.
  const auto* terminator = std::find_if(content, content + len, IsTerminator);
  // With no terminator in the chunk, the chunk is stored alone and the report keeps waiting.
  if (terminator == content + len) return WriteLocked(content, len);
  if (!Fits(pendingLen + len)) return false;
  // head includes the terminator itself. For a 10-byte chunk with the terminator at index 3, head
  // is 4: those 4 bytes, then the report, then the remaining 6 bytes.
  const auto head = static_cast<std::size_t>(terminator - content) + 1;
  WriteLocked(content, head);
  WriteLocked(pending, pendingLen);
  FToBeInsertedData.clear();
  return WriteLocked(content + head, len - head);
}

bool TCircularBuffer::InsertLocked(const std::uint8_t* content, std::size_t len) {
  // The report must fit the free space now, even when it is only queued.
  if (!Fits(len)) return false;
  if (!FToBeInsertedData.empty()) {
    // Behind the report that waits already, so that injected reports keep their order; the
    // pending data must always fit an empty ring.
    if (len > kSize - FToBeInsertedData.size()) return false;
    FToBeInsertedData.append(reinterpret_cast<const char*>(content), len);
    return true;
  }
  // In an empty ring, or a stream without terminators, there is no frame to tear, so the report is
  // appended at once.
  if (FAmount == 0 || FNoEOL) return WriteLocked(content, len);
  const std::uint32_t distance = FindLastTerminatorLocked();
  // 0 means no terminator is stored, so every stored byte belongs to an unfinished frame;
  // WriteChunkWithPendingLocked places the report at the next terminator that arrives.
  if (distance == 0) {
    FToBeInsertedData.assign(reinterpret_cast<const char*>(content), len);
    return true;
  }
  // distance - 1 is the number of bytes after the terminator; distance 1 means the terminator is
  // the newest byte and nothing has to move.
  InsertBehindTerminatorLocked(distance - 1, content, len);
  return true;
}

// Distance of the last stored terminator from the write index (1 = the last stored byte), 0 when
// none is stored.
std::uint32_t TCircularBuffer::FindLastTerminatorLocked() const {
  // Scans backwards from the newest byte; the unsigned subtraction wraps and kMask brings the
  // position back into the ring. The cost grows with the stored amount when no terminator is near
  // the end.
  for (std::uint32_t distance = 1; distance <= FAmount; ++distance) {
    const std::uint32_t position = (FWriteIndex - distance) & kMask;
    if (IsTerminator(FBuffer[position])) return distance;
  }
  return 0;
}

// The incomplete frame behind the terminator (if any) moves up by `len` inside the ring and the
// report fills the gap; the caller has checked that both fit.
void TCircularBuffer::InsertBehindTerminatorLocked(std::uint32_t tailLen,
                                                   const std::uint8_t* content, std::size_t len) {
  const std::uint32_t tailStart = (FWriteIndex - tailLen) & kMask;
  // Copies from the last byte downwards, so a tail that moves by less than its own length is never
  // overwritten before it is read. With tailLen 3 and len 2, offsets 2, 1, 0 move to 4, 3, 2.
  for (std::uint32_t k = tailLen; k-- > 0;) {
    FBuffer[(tailStart + len + k) & kMask] = FBuffer[(tailStart + k) & kMask];
  }
  CopyIn(tailStart, content, len);
  // Advances the write index by len past the moved tail and signals the reader.
  CommitWriteLocked(len);
}

// With `target` null only the checks run; the caller copies. A reader sees nothing while the
// buffer-cleared flag is set, until it has read the flag.
bool TCircularBuffer::PeekLocked(std::uint8_t* target, std::size_t len, std::string_view logText) {
  // A zero-length peek always succeeds, even while the cleared flag is set.
  if (len == 0) return true;
  if (FBufferCleared || FAmount < len) {
    if (FBufferCleared) LoggerLogIt(FLogId, logText);
    // The event is reset under the lock, so the reader blocks until the next write sets it again.
    if (FDoResetEvent) ResetEventLocked();
    return false;
  }
  if (target != nullptr) CopyOut(FReadIndex, target, len);
  return true;
}

bool TCircularBuffer::ConfirmLocked(std::size_t len) {
  // Consuming more than is stored is refused, and nothing changes.
  if (len > FAmount) return false;
  FReadIndex = static_cast<std::uint32_t>((FReadIndex + len) & kMask);
  FAmount -= static_cast<std::uint32_t>(len);
  // The high-water mark restarts, so HighAmount reports the peak since the ring was last empty.
  if (FAmount == 0) FHighAmount = 0;
  return true;
}

}  // namespace zyn
