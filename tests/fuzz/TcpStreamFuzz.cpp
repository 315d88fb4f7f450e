// Feeds arbitrary bytes to the report extractor of a TCP device, piece by piece, with commands
// queued and lost bytes reported in between. Every call ends with a known result, every report
// is bytes that arrived right after a report start (0x02), and once the bytes are used up every
// queued command has been written exactly once.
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

class TcpRun : public zyn::test::PieceStreamRun {
 public:
  explicit TcpRun(bool logOn) : PieceStreamRun(QV_TCP_Device, ptColdfire, logOn) {}

  void Piece(std::uint8_t control, std::string_view bytes) {
    FFed += bytes;
    Feed(bytes, (control & kQueueCommand) != 0 ? FuzzDevice::kCommand : std::string_view(),
         (control & kLoseBytes) != 0);
    for (int call = 0; call < kCallsPerPiece; ++call) Call();
  }

  // A read and a command turn for each command at most.
  void Drain() {
    for (int call = 0; call < 2 * FQueued + 2; ++call) Call();
    RequireCommandsWritten();
  }

 private:
  void Call() {
    std::string report;
    const TQV_Result result = FExtractor.GetReport(report);
    zyn::test::RequireResult(result, {QV_No_Err, QV_Err_BadFormat, QV_Err_ReceiveBufferOverflow});
    if (result != QV_No_Err) return;
    Require(report.size() <= TQV_ReportDevice::kTCPMaxReport);
    FReportBytes += report.size();
    Require(FReportBytes <= FFed.size());
    if (!report.empty()) Require(FFed.find('\x02' + report) != std::string::npos);
  }

  std::string FFed;
  std::size_t FReportBytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  TcpRun run((data[0] & kLogOn) != 0);
  zyn::test::FeedPieces(run, data, size, kPieceMask);
  run.Drain();
  return 0;
}
