// Reports per second through the report extractor: 24-channel Coldfire frames of a USB
// connection and 24-channel ESP transmit reports (as binary reports and as records). The
// receive buffer is refilled in batches while the clock is stopped; "allocs_per_report" counts
// what the report thread allocates (the goal is none).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_Report.h"
#include "device/core/QV_TransmitReport.h"
#include "support/alloc/AllocationCounter.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn {
namespace {

constexpr int kChannels = 24;
constexpr int kBatchReports = 1000;
constexpr int kWarmUpReports = 10;
constexpr int kFPGAModulo = 20000;

// A connected transport whose receive thread is the benchmark.
class BenchDevice final : public TQV_BaseDevice {
 public:
  explicit BenchDevice(TQV_PeerType peer) : TQV_BaseDevice(-1, 1, std::make_shared<TQV_Event>()) {
    SetDevType(QV_CDC);
    AssignPeerType(peer);
    SetPortIsOpened(true);
  }
  void CheckDeviceClosed() override {}
  bool ClosePort() override { return true; }
  bool OpenPort(std::string& ErrorMsg) override {
    ErrorMsg.clear();
    return true;
  }
  bool DeviceWrite(std::string_view) override { return true; }
};

std::string UsbFrame(std::string_view report) {
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
  return frame;
}

// Mode 1 at 1 ms, 24 values of 7 bytes.
std::string ColdfireMeasurement(std::mt19937& random) {
  std::string report = "\x10\x21";
  for (int byte = 0; byte < kChannels * 7; ++byte) {
    report.push_back(static_cast<char>(random() & 0xFF));
  }
  return report;
}

// A measurement at 1 ms with 24 values, checksum correct.
std::string EspMeasurement(int fpga, std::mt19937& random) {
  std::string values;
  for (std::size_t byte = 0; byte < kChannels * TQV_TransmitReport::kValueBytes; ++byte) {
    values.push_back(static_cast<char>(random() & 0xFF));
  }
  return test::EspTransmitReport(0x00, static_cast<std::uint16_t>(fpga), 0, 0, values);
}

std::vector<std::string> ColdfireBatches() {
  std::mt19937 random(24);
  std::string batch;
  for (int i = 0; i < kBatchReports; ++i) batch += UsbFrame(ColdfireMeasurement(random));
  return {batch};
}

// The FPGA time runs on across the batches and wraps where the first batch begins again.
std::vector<std::string> EspBatches() {
  std::mt19937 random(24);
  std::vector<std::string> batches(kFPGAModulo / kBatchReports);
  int fpga = 0;
  for (std::string& batch : batches) {
    for (int i = 0; i < kBatchReports; ++i) batch += EspMeasurement(fpga++, random);
  }
  return batches;
}

// The connection as the report thread finds it after the start: an ESP peer has told its
// version, a Coldfire peer its time.
std::string StartOfStream(TQV_PeerType peer) {
  if (peer == ptColdfire) return UsbFrame(std::string("\x70\x16\x00\x00\x00\x01", 6));
  std::string version;
  TQV_TransmitReport::BuildMessage(
      0x7001, "QDM-ESP / 1A2B3C4D 2 / FW: ESP32-1.20 2023-05-01 / HW: 230101.01 / IP: 0A01A8C0",
      version);
  return version;
}

enum class TPath { Text, Record };

bool DeliverOne(TQV_ReportDevice& extractor, TPath path, std::string& data) {
  if (path == TPath::Record) return extractor.GetReportStruct().GetReportType() == rt_Double;
  return extractor.GetReport(data) == QV_No_Err && !data.empty();
}

void ExtractReports(benchmark::State& state, TQV_PeerType peer, TPath path) {
  const std::vector<std::string> batches = peer == ptESP ? EspBatches() : ColdfireBatches();
  const auto device = std::make_shared<BenchDevice>(peer);
  TQV_ReportDevice extractor(device);
  std::string data;
  // The start of the stream and a few reports, so that every reused buffer has its size.
  device->ReceiveBuffer().WriteAnsiString(StartOfStream(peer));
  device->ReceiveBuffer().WriteAnsiString(batches[0]);
  DeliverOne(extractor, path, data);
  int left = kBatchReports;
  for (; left > kBatchReports - kWarmUpReports; --left) DeliverOne(extractor, path, data);

  std::size_t nextBatch = 1 % batches.size();
  std::size_t allocations = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      device->ReceiveBuffer().WriteAnsiString(batches[nextBatch]);
      nextBatch = (nextBatch + 1) % batches.size();
      left = kBatchReports;
      state.ResumeTiming();
    }
    const std::size_t before = zyn::test::ThreadAllocations();
    const bool delivered = DeliverOne(extractor, path, data);
    allocations += zyn::test::ThreadAllocations() - before;
    --left;
    if (!delivered) {
      state.SkipWithError("no measurement delivered");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_report"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_UsbFrames24Channels(benchmark::State& state) {
  ExtractReports(state, ptColdfire, TPath::Text);
}
BENCHMARK(BM_UsbFrames24Channels);

void BM_EspTransmitReports24ChannelsText(benchmark::State& state) {
  ExtractReports(state, ptESP, TPath::Text);
}
BENCHMARK(BM_EspTransmitReports24ChannelsText);

void BM_EspTransmitReports24ChannelsRecord(benchmark::State& state) {
  ExtractReports(state, ptESP, TPath::Record);
}
BENCHMARK(BM_EspTransmitReports24ChannelsRecord);

}  // namespace
}  // namespace zyn
