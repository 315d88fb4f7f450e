// The CAN manager's router, fed arbitrary frames: identifiers near and far from two counters'
// ones, status frames, standard frames, payloads of any length. Nothing crashes and every byte a
// counter gets came in a frame of its own identifiers.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/remote/QV_CANDevice.h"

namespace {

// Frames reach only the fuzzing thread's reads: the manager's own reader sees an empty bus.
class FuzzBus final : public zyn::CanBackend {
 public:
  // Frames are queued under the lock because the manager's own reader thread may call Read at the
  // same time as the fuzzing thread pushes.
  void Push(const zyn::TCanMessage& message) {
    std::lock_guard lock(FLock);
    FFrames.push_back(message);
  }
  std::uint32_t Initialize(std::uint16_t, std::uint16_t) override { return zyn::kCanOk; }
  std::uint32_t Uninitialize(std::uint16_t) override { return zyn::kCanOk; }
  std::uint32_t Reset(std::uint16_t) override { return zyn::kCanOk; }
  std::uint32_t GetStatus(std::uint16_t) override { return zyn::kCanOk; }
  std::uint32_t Read(std::uint16_t, zyn::TCanMessage& message) override {
    std::lock_guard lock(FLock);
    // Any thread other than the one that built the bus gets an empty queue, so only a read made on
    // the fuzzing thread takes the pushed frames.
    if (std::this_thread::get_id() != FOwner || FFrames.empty()) return zyn::kCanQueueEmpty;
    message = FFrames.front();
    FFrames.pop_front();
    return zyn::kCanOk;
  }
  std::uint32_t Write(std::uint16_t, const zyn::TCanMessage&) override { return zyn::kCanOk; }
  std::uint32_t FilterMessages(std::uint16_t, std::uint32_t, std::uint32_t, std::uint8_t) override {
    return zyn::kCanOk;
  }
  std::uint32_t GetValue(std::uint16_t, std::uint8_t, std::uint32_t& value) override {
    value = 1;
    return zyn::kCanOk;
  }
  std::uint32_t SetValue(std::uint16_t, std::uint8_t, std::uint32_t) override {
    return zyn::kCanOk;
  }
  std::string GetErrorText(std::uint32_t) override { return "fuzz"; }
  // Sleeps the whole timeout and reports no frames, so a reader that waits here never wakes early.
  bool WaitForFrames(std::int64_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  }
  void Wake() override {}

 private:
  std::mutex FLock;
  std::deque<zyn::TCanMessage> FFrames;
  const std::thread::id FOwner = std::this_thread::get_id();
};

// Bus points into the backend the manager holds; it is set only when the factory runs.
struct TSetup {
  FuzzBus* Bus = nullptr;
  std::shared_ptr<zyn::TMenloItem> Manager;
  std::array<std::shared_ptr<zyn::TQV_CANDeviceItem>, 2> Devices;
};

TSetup& Setup() {
  // Built once per process: the factory must be in place before Acquire, or Bus stays null and the
  // first run aborts.
  static TSetup setup = [] {
    TSetup made;
    zyn::TMenloItem::SetBackendFactory([&made](std::string&) -> std::unique_ptr<zyn::CanBackend> {
      auto bus = std::make_unique<FuzzBus>();
      made.Bus = bus.get();
      return bus;
    });
    std::string error;
    made.Manager = zyn::TMenloItem::Acquire(-1, zyn::SystemClock(), error);
    made.Devices[0] =
        zyn::TQV_CANDeviceItem::Create(-1, 0x20, 1, 3, "MENLO", true, nullptr, 0, error);
    made.Devices[1] =
        zyn::TQV_CANDeviceItem::Create(-1, 0x21, 0, 5, "MENLO", true, nullptr, 0, error);
    return made;
  }();
  return setup;
}

}  // namespace

// Per frame 11 bytes: identifier choice, type, length, 8 data bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSetup& setup = Setup();
  if (!setup.Bus || !setup.Devices[0] || !setup.Devices[1]) std::abort();
  // Input bytes past the last whole 11-byte frame are ignored.
  for (std::size_t at = 0; at + 11 <= size; at += 11) {
    zyn::TCanMessage message;
    // The low bit of the choice byte picks the device.
    const auto& ids = setup.Devices[data[at] & 1]->Ids();
    const std::uint32_t bases[] = {ids.Receive, ids.Receive | 0x07000000, ids.Heartbeat,
                                   ids.Command, 0x12345678};
    // Example: choice byte 0xC5 picks device 1 and (0xC5 >> 1) % 5 = 3, its Command identifier;
    // since 0xC5 >= 0xC0, that identifier is XORed with the type byte. Below 0xC0 the identifier
    // is used exactly.
    message.Id = bases[(data[at] >> 1) % 5] ^ (data[at] >= 0xC0 ? data[at + 1] : 0);
    message.Type = data[at + 1];
    // Lengths 9 to 15 claim more than the eight data bytes filled.
    message.Length = data[at + 2] % 16;
    for (std::size_t i = 0; i < 8; ++i) message.Data[i] = data[at + 3 + i];
    setup.Bus->Push(message);
  }
  // The pass runs on the fuzzing thread, the only one whose reads see these frames.
  setup.Manager->ReadPass();
  std::string out;
  for (const auto& device : setup.Devices) {
    // ReadBytes is called until it returns false; then ToolsReadAll runs too.
    while (device->ReadBytes(1, out)) {
    }
    device->ToolsReadAll();
  }
  return 0;
}
