// Feeds arbitrary bytes as an ESP stream through the ESP extraction, piece by piece, on the
// binary or the structured path, with the clock moving between calls. Whatever the bytes, every
// call returns, reports are well formed, the held-back queues stay bounded and the stream is
// used up in a bounded number of calls.
//
// Input: option byte, piece-length byte, clock-step byte, then the stream.
//   option bit 0: structured path; bit 1: recorded binary file; bit 2: the device holds a
//   recovery result at the start; bit 3: the ring of held-back records is filled beyond its
//   size first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_ESPExtraction.h"

namespace {

using namespace zyn;

void Require(bool condition) {
  if (!condition) std::abort();
}

class FuzzClock final : public Clock {
 public:
  std::int64_t MonotonicMs() const override { return FMs; }
  TDateTime LocalNow() const override { return 46000.0; }
  TDateTime UtcNow() const override { return 46000.0; }
  void Advance(std::int64_t ms) { FMs += ms; }

 private:
  std::int64_t FMs = 1000;
};

class FuzzDevice final : public TQV_BaseDevice {
 public:
  explicit FuzzDevice(const Clock& clock) : TQV_BaseDevice(-1, 0, nullptr, true, clock) {
    AssignPeerType(ptESP);
  }
  void UseFileType() { SetDevType(QV_BinFile); }
  void CheckDeviceClosed() override {}
  bool ClosePort() override { return true; }
  bool OpenPort(std::string& ErrorMsg) override {
    ErrorMsg.clear();
    return true;
  }
  bool DeviceWrite(std::string_view Data) override {
    SetLastCommand(Data);
    return true;
  }
};

class FuzzHost final : public TQV_ESPExtractionHost {
 public:
  explicit FuzzHost(TQV_BaseDevice& device) : FDevice(device) {}
  bool VersionReceived() const override { return FVersionReceived; }
  void SetVersionReceived(bool value) override { FVersionReceived = value; }
  bool RemoveQueuedVersionCommand() override { return false; }
  TQV_Result CheckDeviceError(std::string& text) override {
    const TQV_Result code = FDevice.ErrorCode();
    text = code == QV_No_Err ? std::string() : FDevice.ErrorMessage();
    FDevice.QuitError();
    return code;
  }
  std::int64_t DeviceMs() const override { return FDeviceMs; }
  void SetDeviceMs(std::int64_t ms) override { FDeviceMs = ms; }
  std::int64_t Device100ms() const override { return FTenths; }
  void SetDevice100ms(std::int64_t tenths) override { FTenths = tenths; }
  void StoreVersionFacts(const TQV_VersionFacts& facts) override {
    Require(facts.Version == -1 || facts.Version >= 0);
  }
  TQV_Result DemoGetReport(std::string& data) override {
    data.clear();
    return QV_No_Err;
  }
  TQV_ReportStruct DemoGetReportStruct() override { return {}; }

 private:
  TQV_BaseDevice& FDevice;
  bool FVersionReceived = false;
  std::int64_t FDeviceMs = -1;
  std::int64_t FTenths = 0;
};

struct Options {
  bool Structured = false;
  bool File = false;
  bool Recovered = false;
  bool FillRing = false;
  std::size_t Piece = 1;
  std::int64_t ClockStep = 0;
};

// One call; false when it neither delivered anything nor used up bytes.
bool CallOnce(TQV_ESPExtraction& esp, TQV_BaseDevice& device, bool structured) {
  const std::uint32_t before = device.ReceiveBuffer().Amount();
  bool delivered = false;
  if (structured) {
    const TQV_ReportStruct record = esp.GetReportStruct();
    const TQV_ReportStructBase& raw = record.Intern();
    Require(raw.Len >= 0 && static_cast<std::size_t>(raw.Len) <= kReportContentSize);
    delivered = record.GetReportType() != rt_None;
  } else {
    std::string data;
    const TQV_Result result = esp.GetReport(data);
    if (result == QV_No_Err && !data.empty()) Require(data.size() >= 2);
    delivered = result != QV_No_Err || !data.empty();
  }
  return delivered || device.ReceiveBuffer().Amount() != before;
}

void FillRing(TQV_ESPExtraction& esp) {
  TQV_ReportStruct record;
  record.SetMessage(0x7100, "held");
  for (std::size_t i = 0; i < TQV_ESPExtraction::kHeldBackCount; ++i) {
    Require(esp.SetSavedReport(record));
  }
  Require(!esp.SetSavedReport(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Options options;
  options.Structured = (data[0] & 1) != 0;
  options.File = (data[0] & 2) != 0;
  options.Recovered = (data[0] & 4) != 0;
  options.FillRing = (data[0] & 8) != 0;
  options.Piece = 1 + data[1] % 64;
  options.ClockStep = data[2] * 40;
  std::string_view stream(reinterpret_cast<const char*>(data) + 3, size - 3);

  FuzzClock clock;
  FuzzDevice device(clock);
  if (options.File) device.UseFileType();
  if (options.Recovered) device.SetError(QV_No_Err_Recovered, "resumed");
  FuzzHost host(device);
  TQV_ESPExtraction esp(host, device, "fuzz", clock);
  if (options.FillRing) FillRing(esp);

  // Each report becomes at most four deliveries; skipping garbage uses up at least one byte.
  const std::size_t callLimit = 8 * stream.size() + 64;
  std::size_t calls = 0;
  while (!stream.empty() || calls == 0) {
    const std::string_view piece = stream.substr(0, options.Piece);
    stream.remove_prefix(piece.size());
    Require(device.ReceiveBuffer().WriteAnsiString(piece) || piece.empty());
    bool progress = true;
    while (progress) {
      Require(++calls <= callLimit);
      progress = CallOnce(esp, device, options.Structured);
      clock.Advance(options.ClockStep);
    }
    if (stream.empty()) break;
  }
  esp.ResetLastFPGA();
  Require(esp.LastFPGA() == -1);
  return 0;
}
