#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CanBackend.h"

namespace zyn::test {

// A scripted CAN bus: the test puts frames on it (counters sending), reads the frames the
// program wrote, sets the status codes of the operations and makes a read fail.
class FakeCanBackend final : public CanBackend {
 public:
  // Frames from a counter: `payload` cut into frames of 8 bytes with identifier `id`.
  void Deliver(std::uint32_t id, std::string_view payload);
  void DeliverFrame(const TCanMessage& message);
  // The next read after the queued frames fails with `status`.
  void FailReadWith(std::uint32_t status);
  std::vector<TCanMessage> Written() const;
  // The data bytes written to `id`, frames joined.
  std::string WrittenBytes(std::uint32_t id) const;
  void ClearWritten();
  // Frames not read yet.
  std::size_t Pending() const;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Filters() const;

  std::uint32_t InitializeStatus = kCanOk;
  std::uint32_t StatusBeforeInit = kCanNotInitialized;
  std::uint32_t Condition = kCanChannelAvailable;
  std::uint32_t AutoResetStatus = kCanOk;
  bool Initialized = false;

  std::uint32_t Initialize(std::uint16_t channel, std::uint16_t bitRate) override;
  std::uint32_t Uninitialize(std::uint16_t channel) override;
  std::uint32_t Reset(std::uint16_t channel) override;
  std::uint32_t GetStatus(std::uint16_t channel) override;
  std::uint32_t Read(std::uint16_t channel, TCanMessage& message) override;
  std::uint32_t Write(std::uint16_t channel, const TCanMessage& message) override;
  std::uint32_t FilterMessages(std::uint16_t channel, std::uint32_t from, std::uint32_t to,
                               std::uint8_t mode) override;
  std::uint32_t GetValue(std::uint16_t channel, std::uint8_t parameter,
                         std::uint32_t& value) override;
  std::uint32_t SetValue(std::uint16_t channel, std::uint8_t parameter,
                         std::uint32_t value) override;
  std::string GetErrorText(std::uint32_t code) override;
  bool WaitForFrames(std::int64_t ms) override;
  void Wake() override;

 private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TCanMessage> FIncoming;
  std::uint32_t FReadFailure = kCanOk;
  bool FWoken = false;
  std::vector<TCanMessage> FWritten;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> FFilters;
};

// A backend that forwards to a FakeCanBackend the test keeps, so that the manager may own it.
class SharedCanBackend final : public CanBackend {
 public:
  explicit SharedCanBackend(std::shared_ptr<FakeCanBackend> bus) : FBus(std::move(bus)) {}
  std::uint32_t Initialize(std::uint16_t c, std::uint16_t b) override {
    return FBus->Initialize(c, b);
  }
  std::uint32_t Uninitialize(std::uint16_t c) override { return FBus->Uninitialize(c); }
  std::uint32_t Reset(std::uint16_t c) override { return FBus->Reset(c); }
  std::uint32_t GetStatus(std::uint16_t c) override { return FBus->GetStatus(c); }
  std::uint32_t Read(std::uint16_t c, TCanMessage& m) override { return FBus->Read(c, m); }
  std::uint32_t Write(std::uint16_t c, const TCanMessage& m) override { return FBus->Write(c, m); }
  std::uint32_t FilterMessages(std::uint16_t c, std::uint32_t f, std::uint32_t t,
                               std::uint8_t m) override {
    return FBus->FilterMessages(c, f, t, m);
  }
  std::uint32_t GetValue(std::uint16_t c, std::uint8_t p, std::uint32_t& v) override {
    return FBus->GetValue(c, p, v);
  }
  std::uint32_t SetValue(std::uint16_t c, std::uint8_t p, std::uint32_t v) override {
    return FBus->SetValue(c, p, v);
  }
  std::string GetErrorText(std::uint32_t code) override { return FBus->GetErrorText(code); }
  bool WaitForFrames(std::int64_t ms) override { return FBus->WaitForFrames(ms); }
  void Wake() override { FBus->Wake(); }

 private:
  std::shared_ptr<FakeCanBackend> FBus;
};

}  // namespace zyn::test
