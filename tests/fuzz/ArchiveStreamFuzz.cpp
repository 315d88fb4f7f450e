// Feeds arbitrary bytes to the report extractor of a TCP archive stream, piece by piece, with
// commands queued and lost bytes reported in between. The stream is read alongside by a model
// of its records (a length byte n, then n report bytes): on a read turn a complete record is
// delivered exactly and consumes n + 1 bytes, an incomplete one waits without consuming, and
// once the bytes are used up every queued command has been written exactly once.
//
// Input: option byte (bit 0: log on), then pieces, each a control byte and up to 63 bytes:
// control bits 5..0 the piece length, bit 6 queue a command, bit 7 report lost bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzDevice.h"
#include "device/core/QV_Report.h"

namespace {

using namespace zyn;
using zyn::test::FuzzDevice;
using zyn::test::Require;

constexpr std::uint8_t kLogOn = 0x01;
constexpr std::uint8_t kPieceMask = 0x3F;
constexpr std::uint8_t kQueueCommand = 0x40;
constexpr std::uint8_t kLoseBytes = 0x80;
constexpr int kCallsPerPiece = 4;

class ArchiveRun : public zyn::test::PieceStreamRun {
 public:
  explicit ArchiveRun(bool logOn) : PieceStreamRun(QV_TCP_Archive, ptColdfire, logOn) {}

  void Piece(std::uint8_t control, std::string_view bytes) {
    FFed += bytes;
    Feed(bytes, (control & kQueueCommand) != 0 ? FuzzDevice::kCommand : std::string_view(),
         (control & kLoseBytes) != 0);
    for (int call = 0; call < kCallsPerPiece; ++call) Call();
  }

  // A read and a command turn for each command at most, and one read for each record left.
  void Drain() {
    const std::size_t calls = 2 * static_cast<std::size_t>(FQueued) + FFed.size() - FTaken + 2;
    for (std::size_t call = 0; call < calls; ++call) Call();
    RequireCommandsWritten();
    Require(!CompleteRecordWaits());
  }

 private:
  bool CompleteRecordWaits() const {
    if (FTaken >= FFed.size()) return false;
    const std::size_t length = static_cast<std::uint8_t>(FFed[FTaken]);
    return FFed.size() - FTaken >= length + 1;
  }

  void Call() {
    const bool readTurn = FExtractor.RxMode() == rxData;
    const bool complete = CompleteRecordWaits();
    const std::uint32_t before = FDevice->Buffered();
    std::string report;
    const TQV_Result result = FExtractor.GetReport(report);
    const std::uint32_t consumed = before - FDevice->Buffered();
    if (!readTurn || !complete) {
      zyn::test::RequireResult(result, {QV_No_Err, QV_Err_ReceiveBufferOverflow});
      Require(consumed == 0);
      if (result == QV_No_Err) Require(report.empty());
      return;
    }
    const std::size_t length = static_cast<std::uint8_t>(FFed[FTaken]);
    Require(result == QV_No_Err && consumed == length + 1);
    Require(report == std::string_view(FFed).substr(FTaken + 1, length));
    FTaken += length + 1;
  }

  std::string FFed;
  std::size_t FTaken = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ArchiveRun run((data[0] & kLogOn) != 0);
  zyn::test::FeedPieces(run, data, size, kPieceMask);
  run.Drain();
  return 0;
}
