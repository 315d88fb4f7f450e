// Feeds arbitrary bytes to the report extractor of the simulator as its record stream, piece by
// piece, on the text or the structured path, with commands queued, lost bytes reported and the
// simulated data switched off and on in between (the stream then goes to the counter's routine
// and back). Every call ends with a known result, and afterwards a run of clean message records
// must be read again, and every queued command must have been written exactly once.
//
// Input: option byte (bit 0: log on, bit 1: structured path, bit 2: the peer is ESP), then
// pieces, each a control byte and up to 31 bytes: control bits 4..0 the piece length, bit 5
// queue a command, bit 6 report lost bytes, bit 7 switch the simulated data off or on.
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
constexpr std::uint8_t kStructured = 0x02;
constexpr std::uint8_t kPeerESP = 0x04;
constexpr std::uint8_t kPieceMask = 0x1F;
constexpr std::uint8_t kQueueCommand = 0x20;
constexpr std::uint8_t kLoseBytes = 0x40;
constexpr std::uint8_t kToggleDemoData = 0x80;
constexpr int kCallsPerPiece = 4;
constexpr std::int64_t kCallStepMs = 10;

// A message record of the simulator and the report it becomes.
constexpr std::string_view kCleanRecord = "\xFB\xFB\xFB\xFC\x71\x23\x02ok";
constexpr std::string_view kCleanReport = "\x71\x23ok";
constexpr std::uint16_t kCleanCode = 0x7123;
// More bytes than the longest record (7 + 8 * 255) a broken header may still claim.
constexpr int kCleanRecords = 300;

class DemoRun : public zyn::test::PieceStreamRun {
 public:
  DemoRun(bool logOn, bool structured, bool peerESP)
      : PieceStreamRun(QV_Simul, peerESP ? ptESP : ptColdfire, logOn), FStructured(structured) {
    FDevice->SetDemoData(true);
  }

  void Piece(std::uint8_t control, std::string_view bytes) {
    if ((control & kToggleDemoData) != 0) SwitchDemoData(!FDevice->DemoData());
    Feed(bytes, (control & kQueueCommand) != 0 ? FuzzDevice::kCommand : std::string_view(),
         (control & kLoseBytes) != 0);
    for (int call = 0; call < kCallsPerPiece; ++call) Call();
  }

  // Clean records after whatever came before: the stream is found again.
  void Recover() {
    SwitchDemoData(true);
    FDevice->QuitError();
    for (int i = 0; i < kCleanRecords; ++i) FDevice->Push(kCleanRecord);
    const int calls = 2 * FQueued + 2 * kCleanRecords;
    bool found = false;
    for (int call = 0; call < calls && !found; ++call) found = Call();
    Require(found);
    for (int call = 0; call < 2 * FQueued + 2; ++call) Call();
    RequireCommandsWritten();
  }

 private:
  // The layer above notices the cleared buffer before it reads on.
  void SwitchDemoData(bool on) {
    FDevice->SetDemoData(on);
    FDevice->ReceiveBufferCleared();
  }

  // One call; true when it delivered the report of a clean record.
  bool Call() {
    FClock.Advance(kCallStepMs);
    if (FStructured) {
      const TQV_ReportStruct record = FExtractor.GetReportStruct();
      zyn::test::RequireRecord(record, {QV_Err_BadFormat, QV_Err_ReceiveBufferOverflow});
      return record.GetReportType() == rt_Message && record.GetHeader() == kCleanCode &&
             record.GetContentView() == kCleanReport.substr(2);
    }
    std::string report;
    const TQV_Result result = FExtractor.GetReport(report);
    zyn::test::RequireResult(
        result, {QV_No_Err, QV_No_Err_ASCII, QV_Err_BadFormat, QV_Err_ReceiveBufferOverflow});
    if (result == QV_No_Err && !report.empty()) Require(report.size() >= 2);
    return result == QV_No_Err && report == kCleanReport;
  }

  const bool FStructured;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  DemoRun run((data[0] & kLogOn) != 0, (data[0] & kStructured) != 0, (data[0] & kPeerESP) != 0);
  zyn::test::FeedPieces(run, data, size, kPieceMask);
  run.Recover();
  return 0;
}
