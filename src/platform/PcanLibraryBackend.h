/*
 * Declares the CAN backend over the vendor's library. It holds a static Load that builds it, the
 * CanBackend overrides, the library's message and timestamp records, and one pointer per resolved
 * function. It also keeps the receive-event descriptor and a waker for waiting. The private
 * constructor means only Load creates an instance, and Load returns one only when every pointer is
 * set.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/CanBackend.h"
#include "platform/DynamicLibrary.h"
#include "platform/PortWaker.h"

namespace zyn {

// Load uses this name in its error text; the path passed to Load can name another file.
inline constexpr const char* kPcanLibraryName = "libpcanbasic.so";

// The vendor's CAN library, loaded at run time. It counts only when all ten operations are
// there; Load gives nothing otherwise, with "Library " + name + " missing".
class PcanLibraryBackend final : public CanBackend {
 public:
  static std::unique_ptr<PcanLibraryBackend> Load(const std::string& path, std::string& error);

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
  // Wake uses the same waker that WaitForFrames waits on, so it can end that wait.
  void Wake() override { FWaker.Wake(); }

  // The library's message record.
  struct TPcanMsg {
    // Read and Write pass this record's address to the library, so the fields must keep the
    // library's order and widths.
    std::uint32_t Id;
    std::uint8_t Type;
    std::uint8_t Length;
    // Always eight bytes; Length says how many of them count.
    std::uint8_t Data[8];
  };
  // Read fills one for each frame and then drops it.
  struct TPcanTimestamp {
    std::uint32_t Millis;
    std::uint16_t MillisOverflow;
    std::uint16_t Micros;
  };

 private:
  using InitializeFn = std::uint32_t (*)(std::uint16_t, std::uint16_t, std::uint8_t, std::uint32_t,
                                         std::uint16_t);
  using ChannelFn = std::uint32_t (*)(std::uint16_t);
  using ReadFn = std::uint32_t (*)(std::uint16_t, TPcanMsg*, TPcanTimestamp*);
  using WriteFn = std::uint32_t (*)(std::uint16_t, TPcanMsg*);
  using FilterFn = std::uint32_t (*)(std::uint16_t, std::uint32_t, std::uint32_t, std::uint8_t);
  using ValueFn = std::uint32_t (*)(std::uint16_t, std::uint8_t, void*, std::uint32_t);
  using ErrorTextFn = std::uint32_t (*)(std::uint32_t, std::uint16_t, char*);

  // Private so that only Load builds a backend, and only with every function resolved.
  PcanLibraryBackend() = default;

  // Keeps the library loaded; the function pointers below point into it.
  DynamicLibrary FLibrary;
  InitializeFn FInitialize = nullptr;
  ChannelFn FUninitialize = nullptr;
  ChannelFn FReset = nullptr;
  ChannelFn FGetStatus = nullptr;
  ReadFn FRead = nullptr;
  WriteFn FWrite = nullptr;
  FilterFn FFilterMessages = nullptr;
  ValueFn FGetValue = nullptr;
  ValueFn FSetValue = nullptr;
  ErrorTextFn FGetErrorText = nullptr;
  // The library's receive event descriptor, or -1.
  int FEventFd = -1;
  TPortWaker FWaker;
};

}  // namespace zyn
