// Feeds arbitrary bytes to the report extractor of a USB device, piece by piece, with commands
// queued and device errors raised in between. Every call must end with a known result and a
// report of a possible size, and once the bytes are used up every queued command must go out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/QV_Event.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_Report.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

class StreamDevice final : public zyn::TQV_BaseDevice {
 public:
  StreamDevice() : TQV_BaseDevice(-1, 0, std::make_shared<zyn::TQV_Event>()) {
    SetDevType(zyn::QV_CDC);
  }
  void CheckDeviceClosed() override {}
  bool ClosePort() override { return true; }
  bool OpenPort(std::string& ErrorMsg) override {
    ErrorMsg.clear();
    return true;
  }
  bool DeviceWrite(std::string_view) override {
    ++writes;
    return true;
  }

  int writes = 0;
};

// The control byte before each piece: bits 5..0 the piece length, bit 6 queue a command,
// bit 7 report lost bytes.
constexpr std::uint8_t kPieceMask = 0x3F;
constexpr std::uint8_t kQueueCommand = 0x40;
constexpr std::uint8_t kLoseBytes = 0x80;
constexpr int kCallsPerPiece = 4;

void CheckAnswer(zyn::TQV_Result result, const std::string& report) {
  Require(result == zyn::QV_No_Err || result == zyn::QV_Err_BadFormat ||
          result == zyn::QV_Err_ReceiveBufferOverflow);
  if (result == zyn::QV_No_Err && !report.empty()) {
    Require(report.size() >= zyn::kQV_FrameMinReport && report.size() <= zyn::kQV_FrameMaxReport);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto device = std::make_shared<StreamDevice>();
  zyn::TQV_ReportDevice extractor(device);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int commands = 0;
  std::string report;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto control = static_cast<std::uint8_t>(bytes[pos++]);
    const std::size_t piece = std::min<std::size_t>(control & kPieceMask, bytes.size() - pos);
    device->ReceiveBuffer().WriteAnsiString(bytes.substr(pos, piece));
    pos += piece;
    if ((control & kQueueCommand) != 0) {
      // An awaited answer makes the command wait in the queue.
      device->SetCmdResponse(zyn::crt_interval);
      Require(extractor.SendCommand("\x21") == zyn::QV_No_Err);
      device->SetCmdResponse(zyn::crt_none);
      ++commands;
    }
    if ((control & kLoseBytes) != 0) device->SetError(zyn::QV_Err_ReceiveBufferOverflow, "lost");
    for (int call = 0; call < kCallsPerPiece; ++call) {
      CheckAnswer(extractor.GetReport(report), report);
    }
  }
  // A read and a command turn for each command at most.
  for (int call = 0; call < 2 * commands + 2; ++call) {
    CheckAnswer(extractor.GetReport(report), report);
  }
  Require(device->writes == commands && extractor.GetPendingCmdsCount() == 0);
  return 0;
}
