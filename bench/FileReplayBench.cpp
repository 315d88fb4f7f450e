// Replay speed of a binary recording with pacing off: the reader empties the receive buffer and
// the device refills it from the file, which loops so that the run never ends.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "device/core/CircularBuffer.h"
#include "device/local/QV_FileDevices.h"

namespace zyn {
namespace {

constexpr std::size_t kRecordingBytes = 8 * 1024 * 1024;

// A recording in the temporary folder, removed at the end.
class Recording {
 public:
  Recording()
      : FPath(std::filesystem::temp_directory_path() /
              ("zyn-replay-bench-" + std::to_string(::getpid()) + ".bin")) {
    std::string content(kRecordingBytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
    std::ofstream(FPath, std::ios::binary) << content;
  }
  ~Recording() { std::filesystem::remove(FPath); }
  std::string Path() const { return FPath.string(); }

 private:
  std::filesystem::path FPath;
};

std::unique_ptr<TQV_FileDeviceItem> OpenedDevice(benchmark::State& state,
                                                 const Recording& recording) {
  auto device =
      std::make_unique<TQV_FileDeviceItem>(-1, recording.Path(), 1, std::make_shared<TQV_Event>());
  device->LoopForEver = true;
  std::string error;
  if (!device->OpenPort(error)) state.SkipWithError(error.c_str());
  return device;
}

// Large reads straight from the receive buffer: the cost of the refill itself.
void BM_ReplayBulkRead(benchmark::State& state) {
  const Recording recording;
  auto device = OpenedDevice(state, recording);
  TCircularBuffer& buffer = device->ReceiveBuffer();
  std::array<std::uint8_t, 65536> chunk{};
  std::int64_t bytes = 0;
  for (auto _ : state) {
    while (const std::uint32_t amount = buffer.Amount()) {
      const std::size_t count = std::min<std::size_t>(amount, chunk.size());
      buffer.Read(std::span(chunk.data(), count));
      bytes += static_cast<std::int64_t>(count);
    }
    benchmark::DoNotOptimize(chunk.data());
    device->CheckDeviceClosed();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReplayBulkRead)->Unit(benchmark::kMillisecond);

// Reads of at most 255 bytes through DeviceRead, as the report extractor reads: an empty
// buffer makes the device refill.
void BM_ReplayDeviceRead255(benchmark::State& state) {
  const Recording recording;
  auto device = OpenedDevice(state, recording);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::uint32_t amount = device->GetBufferAmount();
    const auto len = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(amount, 1, 255));
    const std::string piece = device->DeviceRead(len);
    bytes += static_cast<std::int64_t>(piece.size());
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReplayDeviceRead255);

}  // namespace
}  // namespace zyn
