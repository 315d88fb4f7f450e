// Pieces the fuzz targets of the report extractor share: a transport whose received bytes come
// from the fuzz input, a clock that moves only when told, a message log kept in memory (so that
// the texts of log lines are built as well) and the checks every target makes on an answer.
// Header-only: every target and its replay program build from one source file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/LogUnit.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_DeviceTypes.h"
#include "device/core/QV_Report.h"
#include "device/core/QV_Result.h"

namespace zyn::test {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

class FuzzClock final : public Clock {
 public:
  std::int64_t MonotonicMs() const override { return FMs; }
  TDateTime LocalNow() const override { return kStartDay + FMs / kMsPerDay; }
  TDateTime UtcNow() const override { return LocalNow(); }
  void Advance(std::int64_t ms) { FMs += ms; }

 private:
  static constexpr double kStartDay = 46000.0;
  static constexpr double kMsPerDay = 86400000.0;
  std::int64_t FMs = 1000;
};

// A log that keeps its lines in its memory ring and writes no file, and the byte-stream log at
// the next id; created once per process. -1 (nothing logged) when the registry is full.
inline int MemoryLogId() {
  static const int id = [] {
    const int main = LoggerNew();
    const int bytes = LoggerNew();
    if (main < 0 || bytes != main + 1) return -1;
    LoggerSetSaveEnabled(main, true);
    LoggerSetSaveEnabled(bytes, true);
    return main;
  }();
  return id;
}

// The transport: received bytes are pushed by the target, writes are counted. With echo on, every
// written byte that is no handshake byte comes back at once, as a serial counter echoes a
// command.
class FuzzDevice final : public TQV_BaseDevice {
 public:
  // The command the targets queue; no version command, so that no routine may drop it.
  static constexpr std::string_view kCommand = "\x21";

  FuzzDevice(TQV_DeviceType type, TQV_PeerType peer, const Clock& clock, int logId = -1)
      : TQV_BaseDevice(logId, 0, std::make_shared<TQV_Event>(), true, clock) {
    SetDevType(type);
    AssignPeerType(peer);
  }

  // A transport learns its type when it opens; the targets change it to force a routine.
  void UseType(TQV_DeviceType type) { SetDevType(type); }
  void Push(std::string_view bytes) { Require(ReceiveBuffer().WriteAnsiString(bytes)); }
  std::uint32_t Buffered() { return ReceiveBuffer().Amount(); }
  void SetEcho(bool on) { FEcho = on; }

  void CheckDeviceClosed() override {}
  bool ClosePort() override { return true; }
  bool OpenPort(std::string& ErrorMsg) override {
    ErrorMsg.clear();
    return true;
  }
  bool DeviceWrite(std::string_view Data) override {
    SetLastCommand(Data);
    ++writes;
    if (Data == kCommand) ++commandWrites;
    if (FEcho) EchoCommandBytes(Data);
    return true;
  }

  int writes = 0;
  int commandWrites = 0;

 private:
  // Acknowledgements, wake-up, and 0xFE: the acknowledgement before the first frame.
  static bool IsHandshakeByte(std::uint8_t byte) {
    return (byte >= 0xBC && byte <= 0xBF) || byte == 0xFE;
  }

  void EchoCommandBytes(std::string_view data) {
    for (const char c : data) {
      if (!IsHandshakeByte(static_cast<std::uint8_t>(c))) Push(std::string_view(&c, 1));
    }
  }

  bool FEcho = false;
};

// Queues the command: while an answer is awaited no routine may send it at once.
inline void QueueCommand(TQV_ReportDevice& extractor, FuzzDevice& device,
                         std::string_view command) {
  const TCmdResponseType awaited = device.CmdResponse();
  device.SetCmdResponse(crt_interval);
  Require(extractor.SendCommand(command) == QV_No_Err);
  device.SetCmdResponse(awaited);
}

// The stream inputs: after the option byte, pieces of a control byte (its bits under
// `pieceMask` give the length, the others are the target's own) and that many bytes, each handed
// to `run.Piece`.
template <typename Run>
void FeedPieces(Run& run, const std::uint8_t* data, std::size_t size, std::uint8_t pieceMask) {
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto control = static_cast<std::uint8_t>(bytes[pos++]);
    const std::size_t piece = std::min<std::size_t>(control & pieceMask, bytes.size() - pos);
    run.Piece(control, bytes.substr(pos, piece));
    pos += piece;
  }
}

// What the piece-by-piece targets share: a transport of one type with its extractor, on a clock
// that moves only when told, and the count of commands queued.
class PieceStreamRun {
 protected:
  PieceStreamRun(TQV_DeviceType type, TQV_PeerType peer, bool logOn)
      : FDevice(std::make_shared<FuzzDevice>(type, peer, FClock, logOn ? MemoryLogId() : -1)),
        FExtractor(FDevice, FClock) {}

  // The piece arrives; then a command is queued (when one is given) and lost bytes reported.
  void Feed(std::string_view bytes, std::string_view command, bool loseBytes) {
    FDevice->Push(bytes);
    if (!command.empty()) {
      QueueCommand(FExtractor, *FDevice, command);
      ++FQueued;
    }
    if (loseBytes) FDevice->SetError(QV_Err_ReceiveBufferOverflow, "lost");
  }

  // Every queued command has been written exactly once.
  void RequireCommandsWritten() {
    Require(FDevice->commandWrites == FQueued && FExtractor.GetPendingCmdsCount() == 0);
  }

  FuzzClock FClock;
  std::shared_ptr<FuzzDevice> FDevice;
  TQV_ReportDevice FExtractor;
  int FQueued = 0;
};

// An answer is one of the results the routine may give; an exception caught inside the extractor
// is always a fault.
inline void RequireResult(TQV_Result result, std::initializer_list<TQV_Result> allowed) {
  bool known = false;
  for (const TQV_Result each : allowed) known = known || each == result;
  Require(known && result != QV_Err_Exception);
}

inline void RequireRecord(const TQV_ReportStruct& record,
                          std::initializer_list<TQV_Result> allowedErrors) {
  const TQV_ReportStructBase& raw = record.Intern();
  Require(raw.Len >= 0 && static_cast<std::size_t>(raw.Len) <= kReportContentSize);
  if (record.GetReportType() == rt_Error) RequireResult(record.GetErrorCode(), allowedErrors);
}

// ----- ESP streams -----
// Feeds arbitrary bytes as the stream of an ESP peer through the report extractor, piece by
// piece, on the text or the structured path, with the clock moving between calls and commands
// queued. Whatever the bytes, every call ends with a known result, records are well formed, the
// stream is used up in a bounded number of calls and every queued command is written once.
//
// Input: option byte, piece-length byte, clock-step byte, then the stream. Option bit 0: serial
// transport instead of USB; bit 1: recorded binary file; bit 2: the device holds a recovery
// result at the start; bit 3: the ring of held-back records is filled beyond its size first;
// bit 4: log on; bit 5: a command is queued after every piece.
class EspStreamRun {
 public:
  static constexpr std::size_t kHeaderBytes = 3;

  EspStreamRun(std::uint8_t options, bool structured)
      : FDevice(std::make_shared<FuzzDevice>((options & kSerial) != 0 ? QV_Serial : QV_CDC, ptESP,
                                             FClock, (options & kLogOn) != 0 ? MemoryLogId() : -1)),
        FExtractor(FDevice, FClock),
        FStructured(structured),
        FQueueCommands((options & kCommands) != 0) {
    // The routines are wired for the transport; a recording read by the ESP routine differs
    // only in its type.
    if ((options & kFile) != 0) FDevice->UseType(QV_BinFile);
    if ((options & kRecovered) != 0) FDevice->SetError(QV_No_Err_Recovered, "resumed");
    if ((options & kFillRing) != 0) FillRing();
  }

  void Run(std::string_view stream, std::size_t pieceLength, std::int64_t clockStep) {
    FLimit = 8 * stream.size() + 64;
    while (!stream.empty()) {
      const std::string_view piece = stream.substr(0, pieceLength);
      stream.remove_prefix(piece.size());
      FDevice->Push(piece);
      if (FQueueCommands) {
        QueueCommand(FExtractor, *FDevice, FuzzDevice::kCommand);
        ++FQueued;
      }
      while (CallOnce()) FClock.Advance(clockStep);
      FClock.Advance(clockStep);
    }
    // A read and a command turn for each command at most.
    for (int call = 0; call < 2 * FQueued + 2; ++call) CallOnce();
    Require(FDevice->commandWrites == FQueued && FExtractor.GetPendingCmdsCount() == 0);
  }

 private:
  static constexpr std::uint8_t kSerial = 0x01;
  static constexpr std::uint8_t kFile = 0x02;
  static constexpr std::uint8_t kRecovered = 0x04;
  static constexpr std::uint8_t kFillRing = 0x08;
  static constexpr std::uint8_t kLogOn = 0x10;
  static constexpr std::uint8_t kCommands = 0x20;

  void FillRing() {
    TQV_ReportStruct record;
    record.SetMessage(0x7100, "held");
    for (std::size_t i = 0; i < TQV_ESPExtraction::kHeldBackCount; ++i) {
      Require(FExtractor.SetSavedReport(record));
    }
    Require(!FExtractor.SetSavedReport(record));
  }

  // One call; false when it neither delivered anything, used up bytes nor sent a command.
  bool CallOnce() {
    Require(++FCalls <= FLimit + 2 * static_cast<std::size_t>(FQueued));
    const bool commandTurn = FExtractor.RxMode() == rxCommand;
    const std::uint32_t before = FDevice->Buffered();
    bool delivered = false;
    if (FStructured) {
      const TQV_ReportStruct record = FExtractor.GetReportStruct();
      RequireRecord(record, {QV_No_Err_Recovered, QV_Err_BadFormat});
      delivered = record.GetReportType() != rt_None;
    } else {
      std::string data;
      const TQV_Result result = FExtractor.GetReport(data);
      RequireResult(result, {QV_No_Err, QV_No_Err_ASCII, QV_No_Err_Recovered, QV_Err_BadFormat});
      if (result == QV_No_Err && !data.empty()) Require(data.size() >= 2);
      delivered = result != QV_No_Err || !data.empty();
    }
    return delivered || commandTurn || FDevice->Buffered() != before;
  }

  FuzzClock FClock;
  std::shared_ptr<FuzzDevice> FDevice;
  TQV_ReportDevice FExtractor;
  const bool FStructured;
  const bool FQueueCommands;
  std::size_t FLimit = 0;
  std::size_t FCalls = 0;
  int FQueued = 0;
};

inline void FuzzEspStream(const std::uint8_t* data, std::size_t size, bool structured) {
  if (size < EspStreamRun::kHeaderBytes) return;
  EspStreamRun run(data[0], structured);
  const std::size_t pieceLength = 1 + data[1] % 64;
  const std::int64_t clockStep = std::int64_t{data[2]} * 40;
  run.Run(std::string_view(reinterpret_cast<const char*>(data) + EspStreamRun::kHeaderBytes,
                           size - EspStreamRun::kHeaderBytes),
          pieceLength, clockStep);
}

}  // namespace zyn::test
