// Serial and USB CDC counters on a pty, read through their report extractor as the report
// thread reads them. A forked peer process plays the counter, so that its work is not counted.
//
// Flood: the peer writes a prepared stream at the rate of a B4000000 line (a pty ignores the line
// speed, so the peer keeps it), once the device is open: serial ESP, CDC ESP and CDC Coldfire.
// Items are reports; "bytes" are the bytes the port read, "reads_per_report" the port reads per
// report. The reader takes the receive buffer's cleared mark after every report as a source does:
// the counter's first answer clears the buffer, and the buffer hands out nothing until the mark
// is taken. A case whose counter gives no report for 5 s ends with an error instead of waiting.
//
// Paced: a 24-channel ESP stream at 1 kHz over CDC for a few seconds. "cpu_percent" is the CPU
// time of this process (the connection thread and the extraction) per wall time;
// "allocations_per_report" counts the heap allocations of both threads per report, with every
// log off.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "PacedRun.h"
#include "device/core/QV_Report.h"
#include "device/local/QV_SerialDevice.h"
#include "device/local/QV_UsbDevice.h"
#include "device/local/QV_UsbThread.h"
#include "support/alloc/AllocationCounter.h"
#include "support/wire/CdcBlockBuilder.h"
#include "support/wire/EspReportBuilder.h"
#include "support/wire/PtyPair.h"

namespace zyn {
namespace {

using test::EspLastWord;

constexpr int kChannels = 24;
constexpr int kFPGAModulo = 20000;
constexpr std::uint32_t kFloodBaud = 4000000;
// A pty ignores the line speed: the peer writes what a 4 Mbaud line carries (10 bits a byte).
constexpr std::size_t kFloodBytesPerMs = kFloodBaud / 10 / 1000;
constexpr std::size_t kReportBytes = 16 + 8 * kChannels;
constexpr auto kPacedRun = std::chrono::seconds(5);
// A counter that streams gives a report long before this.
constexpr auto kReportWait = std::chrono::seconds(5);
constexpr int kWarmUpReports = 1000;
constexpr const char* kStalledText = "no report from the counter within 5 s";

enum class TLink { SerialEsp, CdcEsp, CdcColdfire };

// ---------------------------------------------------------------------------------------------
// The counter's stream

std::string EspValues(int sequence) {
  std::string values;
  for (int channel = 0; channel < kChannels; ++channel) {
    const double value = sequence + channel / 100.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) values.push_back(static_cast<char>(bits >> (8 * i)));
  }
  return values;
}

// The login answer of user 1, then one FPGA round of measurements at 1 ms with a timestamp
// every 100 ms; the pointers run on with the link's mask.
struct TEspStream {
  std::string Login;
  std::string Round;
  // The peer writes whole units: a CDC block arrives in one transfer on a real bus.
  std::size_t Unit = 1;
};

TEspStream EspStream(std::uint32_t mask) {
  TEspStream stream;
  std::uint32_t pointer = 0x40;
  const auto next = [&](std::string report) {
    const auto count = static_cast<int>((report.size() - 16) / 8);
    pointer = test::EspNextPointer(pointer, count, mask);
    return report;
  };
  stream.Login = next(test::EspStatus(255, EspLastWord(1, pointer)));
  stream.Login +=
      next(test::EspMessage(0x7001, test::EspVersionText(20, 1), EspLastWord(1, pointer)));
  for (int fpga = 0; fpga < kFPGAModulo; ++fpga) {
    if (fpga % 100 == 0) {
      stream.Round += next(test::EspTransmitReport('r', 0, static_cast<std::uint32_t>(fpga / 100),
                                                   EspLastWord(1, pointer)));
    }
    stream.Round += next(test::EspTransmitReport(0x00, static_cast<std::uint16_t>(fpga), 0,
                                                 EspLastWord(1, pointer), EspValues(fpga)));
  }
  return stream;
}

// Blocks of eight 24-channel measurement frames (mode 1, 1 ms) for user 1, after the block that
// tells the buffer was cleared.
TEspStream ColdfireStream() {
  TEspStream stream;
  test::TCdcBlockLayout cleared;
  cleared.Flags = TQV_CDCBlockHeader::kFlagBufferCleared;
  stream.Login = test::CdcBlock(cleared);
  for (int block = 0; block < 2500; ++block) {
    test::TCdcBlockLayout layout;
    for (int i = 0; i < 8; ++i) {
      std::string report("\x10\x21", 2);
      report.resize(2 + kChannels * 7, static_cast<char>(block + i));
      layout.Payload += test::CdcFrames(report);
    }
    stream.Round += test::CdcBlock(layout);
    stream.Unit = test::CdcBlock(layout).size();
  }
  return stream;
}

// ---------------------------------------------------------------------------------------------
// The peer process

// Waits for the device's first bytes (or half a second, for a device that says nothing when it
// opens), so that the open flushes nothing of the stream; then writes `login` once and `round`
// again and again at `bytesPerMs` on average, in whole units, and reads away what the device
// writes. Ends with SIGTERM or the master's hang-up.
[[noreturn]] void RunPeer(int master, const TEspStream& stream, std::size_t bytesPerMs) {
  char discard[4096];
  pollfd first{master, POLLIN, 0};
  if (poll(&first, 1, 500) > 0 && ::read(master, discard, sizeof discard) < 0) _exit(0);
  const std::string_view round = stream.Round;
  std::string_view pending = stream.Login;
  std::size_t at = 0;
  // Bytes the line could have carried and the peer has not written yet; a slow reader does not
  // make the peer burst later beyond what a pty holds anyway.
  std::size_t credit = 0;
  constexpr std::size_t kCreditLimit = 1 << 16;
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    if (pending.empty()) {
      due += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(due);
      credit = std::min(credit + bytesPerMs, std::max(kCreditLimit, stream.Unit));
      const std::size_t take = std::min(credit / stream.Unit * stream.Unit, round.size() - at);
      pending = round.substr(at, take);
      at = (at + take) % round.size();
      credit -= take;
    }
    pollfd fd{master, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    if (poll(&fd, 1, pending.empty() ? 0 : 100) < 0) _exit(0);
    if ((fd.revents & POLLIN) != 0 && ::read(master, discard, sizeof discard) < 0) _exit(0);
    if ((fd.revents & POLLOUT) != 0) {
      const ssize_t n = ::write(master, pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
    }
    if ((fd.revents & (POLLHUP | POLLERR)) != 0) _exit(0);
  }
}

bool IsReport(TQV_Result result) {
  return result == QV_No_Err || result == QV_No_Err_ASCII;
}

// A port that counts its reads and the bytes they brought.
class CountingPort final : public TSerialPort {
 public:
  CountingPort(std::atomic<long>& reads, std::atomic<long>& bytes)
      : FPort(NewSerialPort()), FReads(reads), FBytes(bytes) {}
  TPortIo Open(const std::string& path, std::uint32_t baud, std::string& note) override {
    return FPort->Open(path, baud, note);
  }
  bool IsOpen() const override { return FPort->IsOpen(); }
  void Close() override { FPort->Close(); }
  TPortIo Read(std::span<std::uint8_t> out, std::uint32_t timeoutMs) override {
    const TPortIo io = FPort->Read(out, timeoutMs);
    FReads.fetch_add(1, std::memory_order_relaxed);
    FBytes.fetch_add(static_cast<long>(io.Bytes), std::memory_order_relaxed);
    return io;
  }
  TPortIo Write(std::string_view bytes, std::uint32_t timeoutMs) override {
    return FPort->Write(bytes, timeoutMs);
  }
  TPortIo SetRts(bool on) override { return FPort->SetRts(on); }
  void Wake() override { FPort->Wake(); }

 private:
  const std::unique_ptr<TSerialPort> FPort;
  std::atomic<long>& FReads;
  std::atomic<long>& FBytes;
};

// A counter on a pty, its peer process, and the open device with its extractor.
class Bench {
 public:
  Bench(TLink link, std::size_t bytesPerMs) {
    const bool esp = link != TLink::CdcColdfire;
    const TEspStream stream =
        esp ? EspStream(link == TLink::SerialEsp ? TQV_TransmitReport::kSerialPointerMask
                                                 : TQV_TransmitReport::kUsbPointerMask)
            : ColdfireStream();
    FPeer = fork();
    if (FPeer == 0) {
      // A bench that dies takes its peer along.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      RunPeer(FPty.MasterFd(), stream, bytesPerMs);
    }
    const TSerialPortFactory ports = [this] {
      return std::make_unique<CountingPort>(FReads, FBytes);
    };
    if (link == TLink::SerialEsp) {
      FDevice = std::make_shared<TQV_SerialDevice>(-1, kFloodBaud, FPty.Link(), true, FEvent, 0,
                                                   SystemClock(), ports);
    } else {
      const TUsbDeviceRecord record = esp ? Record(0x303A, 0x4001) : Record(0x16D0, 0x0610);
      FDevice =
          std::make_shared<TQV_UsbDevice>(-1, record, 0, FEvent, true, SystemClock(),
                                          TQV_UsbServices{&FThreads, ports, NewHidPort, nullptr});
    }
    std::string error;
    FOpened = FDevice->OpenPort(error);
    FExtractor = std::make_unique<TQV_ReportDevice>(FDevice);
  }

  ~Bench() {
    FExtractor.reset();
    FDevice->ClosePort();
    FPty.Unplug();
    kill(FPeer, SIGTERM);
    waitpid(FPeer, nullptr, 0);
  }

  bool Opened() const { return FOpened; }

  // The next report, waiting for the device when there is none; error messages are passed
  // over. False (and `data` empty) when no report came in time, and at once ever after.
  bool NextReport(std::string& data) {
    data.clear();
    if (FStalled) return false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    while (true) {
      const TQV_Result result = FExtractor->GetReport(data);
      TakeClearedMarks();
      if (IsReport(result) && !data.empty()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (!deadline) deadline = now + kReportWait;
      if (now > *deadline) {
        FStalled = true;
        data.clear();
        return false;
      }
      if (data.empty()) FEvent->Wait(10);
    }
  }

  // A run that got no report: its figures mean nothing.
  bool Stalled() const { return FStalled; }

  long Reads() const { return FReads; }
  long Bytes() const { return FBytes; }

 private:
  TUsbDeviceRecord Record(std::uint16_t vid, std::uint16_t pid) const {
    TUsbDeviceRecord record;
    record.DevNode = FPty.Link();
    record.VendorId = vid;
    record.ProductId = pid;
    record.SerialNumber = "0001_Bench";
    return record;
  }

  void TakeClearedMarks() {
    FDevice->ReceiveBufferCleared();
    FExtractor->GetSerialBufferCleared();
  }

  test::PtyPair FPty;
  pid_t FPeer = -1;
  std::atomic<long> FReads{0};
  std::atomic<long> FBytes{0};
  std::shared_ptr<TQV_Event> FEvent = std::make_shared<TQV_Event>();
  TQV_UsbThreadList FThreads;
  std::shared_ptr<TQV_BaseDevice> FDevice;
  std::unique_ptr<TQV_ReportDevice> FExtractor;
  bool FOpened = false;
  bool FStalled = false;
};

// ---------------------------------------------------------------------------------------------
// Benchmarks

void BM_Flood(benchmark::State& state, TLink link) {
  Bench bench(link, kFloodBytesPerMs);
  if (!bench.Opened()) {
    state.SkipWithError("the device did not open");
    return;
  }
  std::string data;
  for (int i = 0; i < kWarmUpReports && bench.NextReport(data); ++i) {
  }
  if (bench.Stalled()) {
    state.SkipWithError(kStalledText);
    return;
  }
  const long readsBefore = bench.Reads();
  const long bytesBefore = bench.Bytes();
  long reports = 0;
  for (auto _ : state) {
    if (!bench.NextReport(data)) {
      state.SkipWithError(kStalledText);
      break;
    }
    ++reports;
  }
  if (reports == 0) return;
  state.SetItemsProcessed(reports);
  state.SetBytesProcessed(bench.Bytes() - bytesBefore);
  state.counters["reads_per_report"] =
      static_cast<double>(bench.Reads() - readsBefore) / static_cast<double>(reports);
}

void BM_PacedCdcEsp(benchmark::State& state) {
  for (auto _ : state) {
    Bench bench(TLink::CdcEsp, kReportBytes);
    if (!bench.Opened()) {
      state.SkipWithError("the device did not open");
      break;
    }
    bench::MeasurePacedRun(state, bench, kWarmUpReports / 2, kPacedRun);
    if (bench.Stalled()) {
      state.SkipWithError(kStalledText);
      break;
    }
  }
}

BENCHMARK_CAPTURE(BM_Flood, SerialEsp, TLink::SerialEsp)->UseRealTime();
BENCHMARK_CAPTURE(BM_Flood, CdcEsp, TLink::CdcEsp)->UseRealTime();
BENCHMARK_CAPTURE(BM_Flood, CdcColdfire, TLink::CdcColdfire)->UseRealTime();
BENCHMARK(BM_PacedCdcEsp)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zyn
