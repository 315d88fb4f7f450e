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
using zyn::test::FuzzClock;
using zyn::test::FuzzDevice;
using zyn::test::Require;

constexpr std::uint8_t kLogOn = 0x01;
constexpr std::uint8_t kPieceMask = 0x3F;
constexpr std::uint8_t kQueueCommand = 0x40;
constexpr std::uint8_t kLoseBytes = 0x80;
constexpr int kCallsPerPiece = 4;

class TcpRun {
 public:
  explicit TcpRun(bool logOn)
      : FDevice(std::make_shared<FuzzDevice>(QV_TCP_Device, ptColdfire, FClock,
                                             logOn ? zyn::test::MemoryLogId() : -1)),
        FExtractor(FDevice, FClock) {}

  void Piece(std::uint8_t control, std::string_view bytes) {
    FDevice->Push(bytes);
    FFed += bytes;
    if ((control & kQueueCommand) != 0) {
      zyn::test::QueueCommand(FExtractor, *FDevice, FuzzDevice::kCommand);
      ++FQueued;
    }
    if ((control & kLoseBytes) != 0) FDevice->SetError(QV_Err_ReceiveBufferOverflow, "lost");
    for (int call = 0; call < kCallsPerPiece; ++call) Call();
  }

  // A read and a command turn for each command at most.
  void Drain() {
    for (int call = 0; call < 2 * FQueued + 2; ++call) Call();
    Require(FDevice->commandWrites == FQueued && FExtractor.GetPendingCmdsCount() == 0);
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

  FuzzClock FClock;
  std::shared_ptr<FuzzDevice> FDevice;
  TQV_ReportDevice FExtractor;
  std::string FFed;
  std::size_t FReportBytes = 0;
  int FQueued = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  TcpRun run((data[0] & kLogOn) != 0);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  zyn::test::ForEachPiece(bytes, kPieceMask, [&run](std::uint8_t control, std::string_view piece) {
    run.Piece(control, piece);
  });
  run.Drain();
  return 0;
}
