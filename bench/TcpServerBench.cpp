// Report lines through a source's local TCP data server to ten subscribers on loopback: 650-byte
// lines handed to TakeDllData in batches of 1000, each batch drained by the subscribers before
// the next one (the steady state in which the writers keep up).
//
// items_per_second is the report thread's rate: the time of the TakeDllData calls alone.
// "delivered_lines_per_second" is the rate at which every subscriber got every line, the waits
// for the writers included. "allocations_per_line" counts the heap allocations of the report
// thread's calls. "lines_in_all_runs" adds up the lines of every run, so that an instruction
// count of the timed calls alone (callgrind --toggle-collect='*TimedTakes*') divides by it.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"
#include "source/QV_TcpServer.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

constexpr int kSubscribers = 10;
constexpr int kBatch = 1000;
constexpr std::size_t kLineBytes = 650;

// A subscriber's data port: it takes one connection and counts the bytes that arrive.
class CountingSubscriber {
 public:
  CountingSubscriber() {
    FListener.Listen("127.0.0.1", 0);
    FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  ~CountingSubscriber() {
    FThread.request_stop();
    FListener.Wake();
    if (TcpSocket* connection = FConnection.load()) connection->Interrupt();
  }
  std::uint16_t Port() const { return FListener.Port(); }
  std::uint64_t Bytes() const { return FBytes.load(std::memory_order_acquire); }

 private:
  void Run(std::stop_token stop) {
    std::unique_ptr<TcpSocket> connection;
    if (!FListener.Accept(connection, kNoDeadline).Ok()) return;
    FConnection = connection.get();
    std::array<std::uint8_t, 1 << 16> piece{};
    while (!stop.stop_requested()) {
      std::size_t got = 0;
      if (!connection->ReadSome(piece, got, kNoDeadline).Ok()) break;
      FBytes.fetch_add(got, std::memory_order_release);
    }
    FConnection = nullptr;
  }

  TcpListener FListener;
  std::atomic<TcpSocket*> FConnection{nullptr};
  std::atomic<std::uint64_t> FBytes{0};
  std::jthread FThread;
};

std::string Ask(std::uint16_t port, const std::string& line) {
  TcpSocket socket;
  std::string reply;
  if (socket.Connect("127.0.0.1", port, 5000).Ok() && socket.WriteAll(line + "\r\n", 5000).Ok()) {
    socket.ReadLine(reply, 1000, 5000);
  }
  return reply;
}

void WaitUntilDelivered(const std::vector<std::unique_ptr<CountingSubscriber>>& subscribers,
                        std::uint64_t bytes) {
  for (const auto& subscriber : subscribers) {
    while (subscriber->Bytes() < bytes) std::this_thread::yield();
  }
}

std::uint64_t gLinesInAllRuns = 0;

// The measured calls; a function of its own so that callgrind can collect it alone.
__attribute__((noinline)) void TimedTakes(TQV_TcpServer& server, const std::string& line) {
  for (int i = 0; i < kBatch; ++i) server.TakeDllData(line);
}

void TakeDllDataToTenSubscribers(benchmark::State& state) {
  TSourceTcpServerSettings settings;
  settings.BindAddress = "127.0.0.1";
  TQV_TcpServer server(settings);
  if (!server.StartServer(0)) {
    state.SkipWithError("server does not start");
    return;
  }
  std::vector<std::unique_ptr<CountingSubscriber>> subscribers;
  for (int i = 0; i < kSubscribers; ++i) {
    subscribers.push_back(std::make_unique<CountingSubscriber>());
    if (Ask(server.Port(), "CONNECT 127.0.0.1:" + std::to_string(subscribers.back()->Port())) !=
        "OK") {
      state.SkipWithError("subscription refused");
      return;
    }
  }
  const std::string line = "0900;" + std::string(kLineBytes - 5, '7');
  const std::uint64_t authBytes = 20;
  std::uint64_t expected = authBytes;
  // Warm queues: both buffers of every writer have grown to the largest backlog a batch leaves,
  // which takes the writers more than a few rounds to meet when they lag behind.
  for (int i = 0; i < 64; ++i) {
    TimedTakes(server, line);
    expected += kBatch * (kLineBytes + 2);
    WaitUntilDelivered(subscribers, expected);
  }
  std::size_t allocations = 0;
  std::int64_t lines = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::size_t before = test::ThreadAllocations();
    TimedTakes(server, line);
    allocations += test::ThreadAllocations() - before;
    lines += kBatch;
    state.PauseTiming();
    expected += kBatch * (kLineBytes + 2);
    WaitUntilDelivered(subscribers, expected);
    state.ResumeTiming();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gLinesInAllRuns += static_cast<std::uint64_t>(lines);
  state.SetItemsProcessed(lines);
  state.counters["delivered_lines_per_second"] = static_cast<double>(lines) / seconds;
  state.counters["allocations_per_line"] =
      static_cast<double>(allocations) / static_cast<double>(lines);
  state.counters["lines_in_all_runs"] = static_cast<double>(gLinesInAllRuns);
  if (server.ClientCount() != kSubscribers) state.SkipWithError("a subscriber was dropped");
}

BENCHMARK(TakeDllDataToTenSubscribers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zyn
