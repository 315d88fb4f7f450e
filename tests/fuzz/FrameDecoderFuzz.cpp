// Feeds arbitrary bytes to the frame decoder as a stream: the first byte picks the form, the
// rest is decoded frame after frame. A decoded report must build and decode back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "device/core/QV_Frame.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckRoundTrip(std::string_view report, zyn::TQV_FrameForm form) {
  std::string frame;
  Require(zyn::QV_BuildFrame(report, form, frame) == zyn::QV_No_Err);
  Require(frame.size() <= zyn::kQV_FrameMaxBytes);
  zyn::TQV_FrameReportBuffer buffer;
  const zyn::TQV_FrameDecode again = zyn::QV_DecodeFrame(frame, form, buffer);
  Require(again.IsComplete() && again.Used == frame.size() && again.Report == report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto form = data[0] % 2 == 0 ? zyn::TQV_FrameForm::UsbCdc : zyn::TQV_FrameForm::Serial;
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  zyn::TQV_FrameReportBuffer report;
  while (!stream.empty()) {
    const zyn::TQV_FrameDecode decoded = zyn::QV_DecodeFrame(stream, form, report);
    if (decoded.NeedsMore()) {
      Require(decoded.Used == 0);
      break;
    }
    Require(decoded.Used > 0 && decoded.Used <= stream.size());
    if (decoded.IsComplete()) {
      Require(decoded.Report.size() >= zyn::kQV_FrameMinReport &&
              decoded.Report.size() <= zyn::kQV_FrameMaxReport);
      CheckRoundTrip(decoded.Report, form);
    } else {
      Require(decoded.Result == zyn::QV_Err_BadFormat && !decoded.ErrorText.empty());
    }
    stream = stream.subspan(decoded.Used);
  }
  return 0;
}
