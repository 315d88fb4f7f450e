// The remote transports on the report path.
//
// NetworkFast: a module on loopback streams 24-channel ESP reports at 50,000 reports/s, the
// goal rate (a module streaming without pause only overflows the receive buffer, which measures
// nothing); the device and its report extractor read them. Items are reports.
// NetworkPaced: the same at 1 kHz for a few seconds; "cpu_percent" is this process's CPU time
// per wall time without the module's sender thread (its own thread CPU clock is left out),
// "allocations_per_report" the heap allocations of all threads per report.
// FpgaBlocks: the board's reader converts 24-channel blocks from a driver that always has some,
// for 4 users. Items are blocks. CanFrames: the manager's reader routes 8-byte ESP frames to 4
// counters. Items are frames.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PacedRun.h"
#include "device/core/QV_Report.h"
#include "device/core/QV_ReportCodes.h"
#include "device/remote/QV_CANDevice.h"
#include "device/remote/QV_FPGA.h"
#include "device/remote/QV_NetworkDevice.h"
#include "platform/TcpConnectionServer.h"
#include "support/alloc/AllocationCounter.h"
#include "support/wire/EspReportBuilder.h"
#include "support/wire/Qdm2BlockWriter.h"

namespace zyn {
namespace {

constexpr int kChannels = 24;
constexpr auto kPacedRun = std::chrono::seconds(4);
// The module's server listens on this loopback address, and its sender binds the data connection
// to it too.
constexpr const char* kModuleAddress = "127.0.71.1";

// One FPGA round of 24-channel measurements at 1 ms with a timestamp every 100 ms.
std::string EspRound() {
  std::string round;
  std::uint32_t pointer = 0x40;
  // A report's last word is built from the pointer before add runs, and add then advances it by
  // the report's 8-byte words after a 16-byte header; a 24-channel measurement of 16 + 24 * 8 =
  // 208 bytes moves it by 24.
  const auto add = [&](std::string report) {
    pointer = test::EspNextPointer(pointer, static_cast<int>((report.size() - 16) / 8), 0x7FFFF);
    round += report;
  };
  // The counter's version text comes first: no measurement is passed on before it.
  add(test::EspMessage(kCodeVersion, test::EspVersionText(20, 1), test::EspLastWord(1, pointer)));
  // 20,000 measurements at 1 ms make 20 s of data; fpga / 100 numbers the 200 timestamps, so
  // measurement 300 is preceded by timestamp 3.
  for (int fpga = 0; fpga < 20000; ++fpga) {
    if (fpga % 100 == 0) {
      add(test::EspTransmitReport('r', 0, static_cast<std::uint32_t>(fpga / 100),
                                  test::EspLastWord(1, pointer)));
    }
    std::string values;
    for (int channel = 0; channel < kChannels; ++channel) {
      // Channel k of measurement n carries n + k / 100, e.g. 5.03 for channel 3 of measurement 5;
      // its bytes are written low byte first whatever the host's byte order.
      const double value = fpga + channel / 100.0;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      for (int i = 0; i < 8; ++i) values.push_back(static_cast<char>(bits >> (8 * i)));
    }
    add(test::EspTransmitReport(0x00, static_cast<std::uint16_t>(fpga), 0,
                                test::EspLastWord(1, pointer), values));
  }
  return round;
}

// Every ping is reported answered, with no further data.
class AnsweringPinger final : public Pinger {
 public:
  TPingResult Ping(const std::string&, std::int64_t) override {
    return {TPingStatus::Answered, {}};
  }
};

// A module that answers every request "ok" and, on CONNECT, streams the round over its data
// connection, a number of reports every millisecond.
class LoopbackModule {
 public:
  // The round is built once per module; the server hands each accepted connection to Serve and
  // listens on port 1024 of the module address.
  explicit LoopbackModule(std::size_t reportsPerMs)
      : FReportsPerMs(reportsPerMs),
        FRound(EspRound()),
        FServer([this](TcpSocket& connection, std::stop_token stop) { Serve(connection, stop); },
                4) {
    FServer.Start(kModuleAddress, 1024);
  }
  // FStop ends the sender's loop after its current write; the sender is joined before the server
  // stops.
  ~LoopbackModule() {
    FStop = true;
    if (FSender.joinable()) FSender.join();
    FServer.Stop();
  }

  // Counts every request read on any connection; BM_NetworkFast reports it as module_requests.
  std::atomic<long> Requests{0};
  // Updated by the sender after each write, so it can lag by at most one write.
  double SenderCpuSeconds() const { return static_cast<double>(FSenderCpuNs.load()) / 1e9; }

 private:
  void Serve(TcpSocket& connection, std::stop_token stop) {
    std::array<std::uint8_t, 256> request{};
    while (!stop.stop_requested()) {
      std::size_t got = 0;
      // A failed read ends this connection's handler.
      if (!connection.ReadSome(request, got, 1000).Ok()) return;
      ++Requests;
      // A CONNECT of at least 16 bytes carries the device's IPv4 address in bytes 8 to 11 and its
      // port high byte first in bytes 12 and 13, so 0x04 0x00 is port 1024. Only the first one
      // starts a sender; later ones are just answered.
      if (got >= 16 && std::memcmp(request.data(), "CONNECT", 7) == 0 && !FSender.joinable()) {
        const std::string address = std::to_string(request[8]) + "." + std::to_string(request[9]) +
                                    "." + std::to_string(request[10]) + "." +
                                    std::to_string(request[11]);
        const auto port = static_cast<std::uint16_t>(request[12] << 8 | request[13]);
        FSender = std::thread([this, address, port] { Send(address, port); });
      }
      // Every request gets "ok", known or not.
      if (!connection.WriteAll("ok\r\n", 1000).Ok()) return;
    }
  }

  // Sends on a fixed schedule: the deadline moves 1 ms per write, so after a late write the next
  // ones go out without sleeping until the schedule is caught up. Each write holds the bytes of
  // FReportsPerMs 208-byte reports, e.g. 50 * 208 = 10,400 bytes per ms for 50,000 reports/s. A
  // write is cut short at the end of the round, so the next one starts again from the round's
  // beginning.
  void Send(const std::string& address, std::uint16_t port) {
    TcpSocket data;
    if (!data.Connect(address, port, 2000, kModuleAddress).Ok()) return;
    std::size_t at = 0;
    auto due = std::chrono::steady_clock::now();
    const std::size_t report = 16 + 8 * kChannels;
    while (!FStop) {
      const std::size_t take = std::min(FRound.size() - at, report * FReportsPerMs);
      due += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(due);
      if (!data.WriteAll(std::string_view(FRound).substr(at, take), 1000).Ok()) return;
      at = (at + take) % FRound.size();
      // Stored after each write for PeerCpuSeconds to subtract; it holds only this thread's CPU
      // time.
      FSenderCpuNs = ThreadCpuNs();
    }
  }

  // CPU nanoseconds of the calling thread, e.g. 1 s and 5 ns give 1,000,000,005.
  static std::int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  const std::size_t FReportsPerMs;
  std::atomic<std::int64_t> FSenderCpuNs{0};
  const std::string FRound;
  std::atomic<bool> FStop{false};
  std::thread FSender;
  TcpConnectionServer FServer;
};

// Connects a network device to a LoopbackModule and reads whole reports through a report extractor
// on top of it. The module is a member, so it is built and listening before the constructor body
// opens the device.
class NetworkBench {
 public:
  explicit NetworkBench(std::size_t reportsPerMs) : FModule(reportsPerMs) {
    // The device gets the event that NextReport waits on and the always-answering pinger.
    // OpenPort's result decides Opened(), and the extractor is made even if the open failed.
    FDevice = std::make_shared<TQV_NetworkDevice>(-1, "", kModuleAddress, true, FEvent, 0,
                                                  SystemClock(), FPinger);
    std::string error;
    FOpened = FDevice->OpenPort(error);
    FExtractor = std::make_unique<TQV_ReportDevice>(FDevice);
  }
  // The extractor goes first, and the device is closed before the members, the module among them,
  // are destroyed, so the module's sender is still running while the device closes.
  ~NetworkBench() {
    FExtractor.reset();
    FDevice->ForceClose();
  }
  bool Opened() const { return FOpened; }
  long ModuleRequests() const { return FModule.Requests; }
  double PeerCpuSeconds() const { return FModule.SenderCpuSeconds(); }
  // Returns only with a report: an empty read waits on the event (10 passed) and tries again.
  void NextReport(std::string& data) {
    while (true) {
      FExtractor->GetReport(data);
      if (!data.empty()) return;
      FEvent->Wait(10);
    }
  }

 private:
  AnsweringPinger FPinger;
  LoopbackModule FModule;
  std::shared_ptr<TQV_Event> FEvent = std::make_shared<TQV_Event>();
  std::shared_ptr<TQV_NetworkDevice> FDevice;
  std::unique_ptr<TQV_ReportDevice> FExtractor;
  bool FOpened = false;
};

// 50 reports per ms is the 50,000 reports/s goal rate. The first 1000 reports are read before the
// allocation count starts, so start-up allocations are left out.
void BM_NetworkFast(benchmark::State& state) {
  NetworkBench bench(50);
  if (!bench.Opened()) {
    state.SkipWithError("the network device did not open");
    return;
  }
  std::string data;
  for (int i = 0; i < 1000; ++i) bench.NextReport(data);
  const std::size_t allocationsBefore = test::ProcessAllocations();
  long reports = 0;
  for (auto _ : state) {
    bench.NextReport(data);
    ++reports;
  }
  state.SetItemsProcessed(reports);
  state.counters["module_requests"] = static_cast<double>(bench.ModuleRequests());
  // max(1, reports) keeps the division defined when the loop ran no iteration.
  state.counters["allocations_per_report"] =
      static_cast<double>(test::ProcessAllocations() - allocationsBefore) /
      static_cast<double>(std::max(1L, reports));
}

// Each iteration builds a fresh module and device at one report per ms, reads 200 reports of
// warm-up, then measures 4 s through MeasurePacedRun, which subtracts the sender's CPU time
// through PeerCpuSeconds.
void BM_NetworkPaced(benchmark::State& state) {
  for (auto _ : state) {
    NetworkBench bench(1);
    if (!bench.Opened()) {
      state.SkipWithError("the network device did not open");
      return;
    }
    bench::MeasurePacedRun(state, bench, 200, kPacedRun);
  }
}

// A driver whose queue always holds the next blocks of an endless 24-channel stream.
class EndlessFtdi final : public FtdiDriver {
 public:
  // Holds a reference, so the stream must outlive the driver; the static string in BM_FpgaBlocks
  // does.
  explicit EndlessFtdi(const std::string& stream) : FStream(stream) {}
  std::uint32_t CreateDeviceInfoList(std::uint32_t& count) override {
    count = 1;
    return kFtOk;
  }
  std::uint32_t GetDeviceInfoDetail(std::uint32_t, TFtdiDeviceInfo& info) override {
    info.Type = kFtDevice232H;
    info.SerialNumber = "BENCH";
    return kFtOk;
  }
  std::uint32_t Open(std::uint32_t) override { return kFtOk; }
  std::uint32_t Close() override { return kFtOk; }
  std::uint32_t GetLatencyTimer(std::uint8_t& ms) override {
    ms = 1;
    return kFtOk;
  }
  std::uint32_t SetLatencyTimer(std::uint8_t) override { return kFtOk; }
  std::uint32_t SetDataCharacteristics(std::uint8_t, std::uint8_t, std::uint8_t) override {
    return kFtOk;
  }
  std::uint32_t SetBaudRate(std::uint32_t) override { return kFtOk; }
  std::uint32_t SetEventNotification(std::uint32_t) override { return kFtOk; }
  std::uint32_t GetQueueStatus(std::uint32_t& bytes) override {
    // The first call reports an empty queue, and every later one reports 4096 bytes.
    bytes = FStarted ? 4096 : 0;
    FStarted = true;
    return kFtOk;
  }
  // Always fills the whole request, wrapping to the stream's start as needed: 10 bytes asked with
  // 4 left gives those 4, then 6 from the start.
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) override {
    got = 0;
    while (got < size) {
      const std::size_t take = std::min<std::size_t>(size - got, FStream.size() - FAt);
      std::memcpy(buffer + got, FStream.data() + FAt, take);
      got += static_cast<std::uint32_t>(take);
      FAt = (FAt + take) % FStream.size();
    }
    return kFtOk;
  }
  bool WaitForData(std::int64_t) override { return true; }

 private:
  const std::string& FStream;
  std::size_t FAt = 0;
  bool FStarted = false;
};

// Accepts every report and drops it, so the board's conversion alone is measured.
class BenchUser final : public TQV_FpgaUser {
 public:
  BenchUser() : TQV_FpgaUser(-1) {}
  void Close() override {}
  bool SendReport(const TQV_FpgaReport&) override { return true; }
};

void BM_FpgaBlocks(benchmark::State& state) {
  // Built once and kept for the process, since every driver made by the factory holds a reference
  // to it.
  static const std::string stream = test::Qdm2Stream(kChannels, 20000);
  TFTD2XXClass::SetDriverFactory([](std::string&) -> std::unique_ptr<FtdiDriver> {
    return std::make_unique<EndlessFtdi>(stream);
  });
  // Each iteration makes a new board with four users and lets 200 ms pass before counting, so
  // start-up is left out. It then counts the blocks of 2 s of wall time, e.g. 40,000 blocks in 2.0
  // s is 20,000 blocks/s.
  for (auto _ : state) {
    TQV_FPGA board(-1, "");
    std::array<BenchUser, 4> users;
    for (BenchUser& user : users) board.AddUser(&user);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t blocksBefore = board.BlockCount();
    const std::size_t allocationsBefore = test::ProcessAllocations();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto blocks = static_cast<double>(board.BlockCount() - blocksBefore);
    state.counters["blocks_per_second"] = blocks / wall;
    state.counters["allocations_per_block"] =
        static_cast<double>(test::ProcessAllocations() - allocationsBefore) / std::max(1.0, blocks);
    for (BenchUser& user : users) board.RemoveUser(&user);
  }
  TFTD2XXClass::SetDriverFactory({});
}

// A bus that always has the next frame of four counters' ESP streams.
class EndlessCan final : public CanBackend {
 public:
  // The same measurement report is cut into frames of 8 bytes, the last one shorter, under each of
  // the four nodes' receive ids in node order.
  EndlessCan() {
    const std::string report = test::EspMeasurement(0x10, 1, 4, test::EspLastWord(1, 0));
    for (std::uint8_t node = 0; node < 4; ++node) {
      const std::uint32_t id = TQV_CANIds::Of(0x20, node, 0).Receive;
      for (std::size_t at = 0; at < report.size(); at += 8) {
        TCanMessage message;
        message.Id = id;
        message.Length = static_cast<std::uint8_t>(std::min<std::size_t>(8, report.size() - at));
        std::memcpy(message.Data.data(), report.data() + at, message.Length);
        FFrames.push_back(message);
      }
    }
  }
  std::atomic<long> Frames{0};
  // The counters refuse a channel that has data before them: the bus starts once they joined.
  std::atomic<bool> Running{false};
  std::uint32_t Initialize(std::uint16_t, std::uint16_t) override { return kCanOk; }
  std::uint32_t Uninitialize(std::uint16_t) override { return kCanOk; }
  std::uint32_t Reset(std::uint16_t) override { return kCanOk; }
  std::uint32_t GetStatus(std::uint16_t) override { return kCanOk; }
  std::uint32_t Read(std::uint16_t, TCanMessage& message) override {
    // Every 1024 frames the queue runs empty once, as a real bus's does.
    if (!Running || (++FCount & 1023) == 0) return kCanQueueEmpty;
    message = FFrames[FAt];
    FAt = (FAt + 1) % FFrames.size();
    ++Frames;
    return kCanOk;
  }
  std::uint32_t Write(std::uint16_t, const TCanMessage&) override { return kCanOk; }
  std::uint32_t FilterMessages(std::uint16_t, std::uint32_t, std::uint32_t, std::uint8_t) override {
    return kCanOk;
  }
  std::uint32_t GetValue(std::uint16_t, std::uint8_t, std::uint32_t& value) override {
    value = 1;
    return kCanOk;
  }
  std::uint32_t SetValue(std::uint16_t, std::uint8_t, std::uint32_t) override { return kCanOk; }
  std::string GetErrorText(std::uint32_t) override { return {}; }
  // Before Running is set, it sleeps the whole wait and reports no frames; afterwards it returns
  // at once.
  bool WaitForFrames(std::int64_t ms) override {
    if (!Running) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Running;
  }
  void Wake() override {}

 private:
  std::vector<TCanMessage> FFrames;
  std::size_t FAt = 0;
  long FCount = 0;
};

void BM_CanFrames(benchmark::State& state) {
  // The factory stores the bus it makes here; the pointer stays null if no counter asked for a
  // backend.
  EndlessCan* bus = nullptr;
  TMenloItem::SetBackendFactory([&bus](std::string&) -> std::unique_ptr<CanBackend> {
    auto made = std::make_unique<EndlessCan>();
    bus = made.get();
    return made;
  });
  for (auto _ : state) {
    std::vector<std::shared_ptr<TQV_CANDeviceItem>> counters;
    std::string error;
    for (std::uint8_t node = 0; node < 4; ++node) {
      counters.push_back(
          TQV_CANDeviceItem::Create(-1, 0x20, 0, node, "MENLO", true, nullptr, 0, error));
    }
    // Only the last counter is checked, together with the bus pointer.
    if (!bus || !counters.back()) {
      state.SkipWithError("the CAN counters did not connect");
      return;
    }
    // Set only after all four counters exist, as the comment on Running requires.
    bus->Running = true;
    const long before = bus->Frames;
    const auto start = std::chrono::steady_clock::now();
    std::string data;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
      for (const auto& counter : counters) {
        // Each counter is drained until ReadBytes returns false before the next one is read, round
        // after round for 2 s. The rate counts the bus's delivered frames, not the bytes read.
        while (counter->ReadBytes(48, data)) {
        }
      }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["frames_per_second"] = static_cast<double>(bus->Frames - before) / wall;
  }
  TMenloItem::SetBackendFactory({});
}

// NetworkFast is timed per report by the library; the other three run one iteration and give their
// results in counters, in wall-clock seconds.
BENCHMARK(BM_NetworkFast)->UseRealTime();
BENCHMARK(BM_NetworkPaced)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FpgaBlocks)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CanFrames)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zyn
