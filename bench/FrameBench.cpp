// Frames decoded (and built) per second for a 24-channel measurement: a report of the 2-byte
// code and 24 values of 7 bytes, with the few escapes random values bring.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "device/core/QV_Frame.h"

namespace {

std::string TwentyFourChannelReport() {
  // A fixed seed gives every run the same report, so the escapes it brings, and with them the
  // frame size, stay the same across runs.
  std::mt19937 random(24);
  std::string report = "\x1A\x21";
  for (int byte = 0; byte < 24 * 7; ++byte) report.push_back(static_cast<char>(random() & 0xFF));
  return report;
}

// The frame is built once, outside the timed loop; each iteration decodes that same frame into one
// reused report buffer, so only the decode is timed.
void DecodeFrames(benchmark::State& state, zyn::TQV_FrameForm form) {
  std::string frame;
  zyn::QV_BuildFrame(TwentyFourChannelReport(), form, frame);
  zyn::TQV_FrameReportBuffer report;
  for (auto _ : state) {
    const zyn::TQV_FrameDecode decoded = zyn::QV_DecodeFrame(frame, form, report);
    benchmark::DoNotOptimize(decoded);
    if (!decoded.IsComplete()) state.SkipWithError("frame did not decode");
  }
  state.SetItemsProcessed(state.iterations());
  // Bytes are counted from the built frame, escapes included, not from the 170-byte report.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

void BM_DecodeFrame24ChannelsUsb(benchmark::State& state) {
  DecodeFrames(state, zyn::TQV_FrameForm::UsbCdc);
}
BENCHMARK(BM_DecodeFrame24ChannelsUsb);

void BM_DecodeFrame24ChannelsSerial(benchmark::State& state) {
  DecodeFrames(state, zyn::TQV_FrameForm::Serial);
}
BENCHMARK(BM_DecodeFrame24ChannelsSerial);

void BM_BuildFrame24Channels(benchmark::State& state) {
  const std::string report = TwentyFourChannelReport();
  std::string frame;
  // The same output string is reused each iteration; passing both the result and the frame's data
  // to DoNotOptimize keeps the build from being dropped.
  for (auto _ : state) {
    benchmark::DoNotOptimize(zyn::QV_BuildFrame(report, zyn::TQV_FrameForm::UsbCdc, frame));
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildFrame24Channels);

}  // namespace
