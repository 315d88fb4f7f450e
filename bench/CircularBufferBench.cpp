// Bytes per second through the receive ring buffer: the benchmark thread writes chunks the way a
// transport's receive thread does, while a second thread reads everything that arrives, sleeping
// on the receive event when the buffer is empty.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/QV_Event.h"
#include "device/core/CircularBuffer.h"

namespace {

void ReadEverything(std::stop_token stop, zyn::TCircularBuffer& buffer, zyn::TQV_Event& event) {
  std::vector<std::uint8_t> data(65536);
  while (!stop.stop_requested()) {
    const std::size_t len = std::min<std::size_t>(buffer.Amount(), data.size());
    if (len == 0 || !buffer.Read(std::span(data.data(), len))) {
      event.Wait(10);
      continue;
    }
    benchmark::DoNotOptimize(data.data());
  }
}

void BM_CircularBufferWriteWithConcurrentReader(benchmark::State& state) {
  const auto chunkSize = static_cast<std::size_t>(state.range(0));
  const auto event = std::make_shared<zyn::TQV_Event>(zyn::TQV_Event::ResetMode::Auto);
  zyn::TCircularBuffer buffer(-1, event);
  const std::vector<std::uint8_t> chunk(chunkSize, 0x5A);
  std::int64_t refused = 0;
  {
    std::jthread reader(
        [&](std::stop_token stop) { ReadEverything(std::move(stop), buffer, *event); });
    for (auto _ : state) {
      while (!buffer.Write(chunk)) {
        ++refused;
        std::this_thread::yield();
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunkSize));
  state.SetItemsProcessed(state.iterations());
  state.counters["full"] = benchmark::Counter(static_cast<double>(refused));
}
BENCHMARK(BM_CircularBufferWriteWithConcurrentReader)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace
