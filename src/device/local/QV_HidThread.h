#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/HidPort.h"

namespace zyn {

class TQV_UsbDevice;

enum class TQV_HidAssembly : std::uint8_t {
  Complete,      // the payload is whole
  NeedMore,      // the length byte asks for bytes of further reports
  BadByteCount,  // the report is too short or its length byte too small: dropped
};

// One input report of an older HID counter with the continuation reports it needs: byte 0 the
// report id, byte 1 L = payload length + 8, then the payload followed by the device's write and
// read pointers (4 bytes each, big-endian); the last byte of a report is not used. Continuation
// reports add their bytes after the id.
struct TQV_HidReport {
  TQV_HidAssembly Status = TQV_HidAssembly::NeedMore;
  // NeedMore: bytes still missing.
  std::size_t Missing = 0;
  std::uint32_t WritePointer = 0;
  std::uint32_t ReadPointer = 0;
  // The first report is filled exactly and its payload is all zero: the peer cleared its
  // buffer.
  bool Cleared = false;
};

// Reassembles the payload of `reports` (the first report, then its continuations, each with its
// id byte) into `payload`.
TQV_HidReport QV_ReassembleHidReport(std::span<const std::string_view> reports,
                                     std::string& payload);

// The output reports of a command: id 0, then chunks of `chunkBytes` of the length byte and the
// command, the last chunk padded with zero bytes.
std::string QV_HidCommandChunks(std::string_view cmd, std::size_t chunkBytes);

// The reader of an older HID counter: writes the pending command chunks as output reports and
// copies the payload of every input report into the owner's receive buffer. A failed read
// suspends it until the next command. The owner starts and stops it (stop, wake, join).
class THIDThread {
 public:
  // `port` must be open and outlive the thread.
  THIDThread(TQV_UsbDevice& owner, THidPort& port);
  ~THIDThread();
  THIDThread(const THIDThread&) = delete;
  THIDThread& operator=(const THIDThread&) = delete;

  void Start();
  // Ends the loop; one pending chunk still goes out (the stop command) before it ends.
  void Stop();
  bool Running() const { return FStarted && !FEnded; }
  bool Suspended() const { return FSuspended; }

  // Appends the command as whole chunks and resumes a suspended thread.
  void WriteCommand(std::string_view cmd);
  int GetPendingCmdsCount() const;
  void DeleteCommands();
  // Read and cleared.
  bool GetBufferOverflow() { return FBufferOverflow.exchange(false); }
  // Room for the command bytes behind the length byte.
  std::size_t GetMaxCommandLength() const { return FChunkBytes - 1; }

 private:
  void Run(const std::stop_token& stop);
  bool WriteNextChunk(std::string_view logText);
  bool ReadOneReport();
  void TakePayload(const std::string& payload, bool cleared);
  void Suspend(const std::stop_token& stop);

  TQV_UsbDevice& FOwner;
  THidPort& FPort;
  const std::size_t FChunkBytes;
  const std::size_t FInputBytes;
  mutable std::mutex FLock;
  std::condition_variable_any FResume;
  std::string FWriteBuffer;
  bool FIgnoreDataUntilStreamInterrupted = false;
  std::uint16_t FSavedPointer = 0xFFFF;
  std::atomic<bool> FBufferOverflow{false};
  std::atomic<bool> FSuspended{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FEnded{false};
  std::jthread FWorker;
  // Reused per report.
  std::string FPayload;
};

}  // namespace zyn
