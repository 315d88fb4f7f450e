// Feeds arbitrary bytes to the report extractor of a serial Coldfire link, piece by piece, with
// commands queued, silences and lost bytes in between. Every call ends with a known result, a
// delivered frame is always answered (acknowledgement or command), and no command is lost: each
// one queued is sent and echoed in full or dropped with a write error. Afterwards clean frames
// with an echoing counter must bring the link back and send every command still queued.
//
// Input: option byte (bit 0: log on, bit 1: the counter echoes during the stream), then pieces,
// each a control byte and up to 31 bytes: control bits 4..0 the piece length, bit 5 queue a
// command, bit 6 a silence of 1.5 s before the calls, bit 7 report lost bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzDevice.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_Report.h"

namespace {

using namespace zyn;
using zyn::test::Require;

constexpr std::uint8_t kLogOn = 0x01;
constexpr std::uint8_t kEchoOn = 0x02;
constexpr std::uint8_t kPieceMask = 0x1F;
constexpr std::uint8_t kQueueCommand = 0x20;
constexpr std::uint8_t kSilence = 0x40;
constexpr std::uint8_t kLoseBytes = 0x80;
constexpr int kCallsPerPiece = 4;
constexpr std::int64_t kCallStepMs = 10;
constexpr std::int64_t kSilenceMs = 1500;

// Commands of one to three bytes, none of them a handshake byte; 0x81 makes the counter clear
// its buffer.
constexpr std::array<std::string_view, 4> kCommands = {"\x21", "\x22\x23", "\x81", "\x24\x25\x26"};

class SerialRun : public zyn::test::PieceStreamRun {
 public:
  SerialRun(bool logOn, bool echo) : PieceStreamRun(QV_Serial, ptColdfire, logOn) {
    FDevice->SetEcho(echo);
  }

  void Piece(std::uint8_t control, std::string_view bytes) {
    // The commands take turns.
    const std::string_view command =
        (control & kQueueCommand) != 0 ? kCommands[FQueued % kCommands.size()] : std::string_view();
    Feed(bytes, command, (control & kLoseBytes) != 0);
    if ((control & kSilence) != 0) FClock.Advance(kSilenceMs);
    for (int call = 0; call < kCallsPerPiece; ++call) Call();
    CheckCommandsAccounted();
  }

  // Clean frames from an echoing counter: the link recovers and every queued command goes out.
  void Drain() {
    FDevice->SetEcho(true);
    FDevice->QuitError();
    // Each byte left costs a call at most (one error for each illegal byte); each command a
    // frame, its echo and a few resends.
    const std::size_t budget = FDevice->Buffered() + 64 * (static_cast<std::size_t>(FQueued) + 4);
    std::size_t calls = 0;
    for (int round = 0; !Settled(); ++round) {
      const std::string report = Tenths(round);
      std::string frame;
      Require(QV_BuildFrame(report, TQV_FrameForm::Serial, frame) == QV_No_Err);
      FDevice->Push(frame);
      while (FDevice->Buffered() > 0 || FExtractor.RxMode() == rxCommand) {
        Require(++calls <= budget);
        const std::uint32_t before = FDevice->Buffered();
        const int writesBefore = FDevice->writes;
        if (Call() == report) FRecovered = true;
        // A command whose echo never came is sent again after a silence.
        if (FDevice->Buffered() == before && FDevice->writes == writesBefore) {
          FClock.Advance(kSilenceMs);
        }
      }
    }
  }

  void CheckCommandsAccounted() {
    const int inFlight = FExtractor.RxMode() == rxCommand ? 1 : 0;
    Require(FExtractor.GetPendingCmdsCount() + FStarted == FQueued);
    Require(FCompleted + FDropped + inFlight == FStarted);
  }

 private:
  static std::string Tenths(int value) {
    return std::string("\x70\x16\x00\x00\x00", 5) + static_cast<char>(value);
  }

  bool Settled() {
    return FRecovered && FExtractor.GetPendingCmdsCount() == 0 && FExtractor.RxMode() == rxData;
  }

  // One call; returns the report it delivered.
  std::string Call() {
    const bool commandTurn = FExtractor.RxMode() == rxCommand;
    const int writesBefore = FDevice->writes;
    std::string report;
    const TQV_Result result = FExtractor.GetReport(report);
    FClock.Advance(kCallStepMs);
    const bool commandTurnAfter = FExtractor.RxMode() == rxCommand;
    if (commandTurn) {
      zyn::test::RequireResult(result, {QV_No_Err, QV_WriteError, QV_Err_ReceiveBufferOverflow});
      if (result == QV_No_Err) Require(report.empty());
      if (!commandTurnAfter && result == QV_No_Err) ++FCompleted;
      if (!commandTurnAfter && result == QV_WriteError) ++FDropped;
      return {};
    }
    zyn::test::RequireResult(result, {QV_No_Err, QV_Err_BadFormat, QV_Err_ReceiveBufferOverflow});
    if (commandTurnAfter) {
      Require(result == QV_No_Err);
      ++FStarted;
    }
    if (result != QV_No_Err || report.empty()) return {};
    Require(report.size() >= kQV_FrameMinReport && report.size() <= kQV_FrameMaxReport);
    // A frame is answered at once, or the counter resends it.
    Require(FDevice->writes > writesBefore);
    return report;
  }

  int FStarted = 0;
  int FCompleted = 0;
  int FDropped = 0;
  bool FRecovered = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  SerialRun run((data[0] & kLogOn) != 0, (data[0] & kEchoOn) != 0);
  zyn::test::FeedPieces(run, data, size, kPieceMask);
  run.Drain();
  run.CheckCommandsAccounted();
  return 0;
}
