/*
 * Implements the CAN backend on the vendor's library, loaded at run time. Load resolves each
 * function by name and keeps the backend only when all ten are found. Each operation then calls
 * its pointer and returns the library's status unchanged. Read and Write convert between
 * TCanMessage and the library's record. SetValue for the receive event saves a descriptor, and
 * WaitForFrames polls it through the waker.
 */
#include "platform/PcanLibraryBackend.h"

#include <poll.h>

#include <array>
#include <cstring>

#include "base/Hex.h"

namespace zyn {

namespace {

// Language argument passed to CAN_GetErrorText.
constexpr std::uint16_t kEnglish = 0x09;
// Room for the error text; the last byte is forced to a terminator.
constexpr std::size_t kErrorTextBytes = 256;

}  // namespace

std::unique_ptr<PcanLibraryBackend> PcanLibraryBackend::Load(const std::string& path,
                                                             std::string& error) {
  std::unique_ptr<PcanLibraryBackend> backend(new PcanLibraryBackend());
  // The message names the library, not a missing function, and is the same for a failed load and
  // an incomplete one.
  const std::string missing = std::string("Library ") + kPcanLibraryName + " missing";
  if (!backend->FLibrary.Load(path)) {
    error = missing;
    return nullptr;
  }
  const DynamicLibrary& library = backend->FLibrary;
  backend->FInitialize = library.Function<InitializeFn>("CAN_Initialize");
  backend->FUninitialize = library.Function<ChannelFn>("CAN_Uninitialize");
  backend->FReset = library.Function<ChannelFn>("CAN_Reset");
  backend->FGetStatus = library.Function<ChannelFn>("CAN_GetStatus");
  backend->FRead = library.Function<ReadFn>("CAN_Read");
  backend->FWrite = library.Function<WriteFn>("CAN_Write");
  backend->FFilterMessages = library.Function<FilterFn>("CAN_FilterMessages");
  backend->FGetValue = library.Function<ValueFn>("CAN_GetValue");
  backend->FSetValue = library.Function<ValueFn>("CAN_SetValue");
  backend->FGetErrorText = library.Function<ErrorTextFn>("CAN_GetErrorText");
  // Every pointer must resolve, so the forwarding methods never call through a null pointer.
  const bool complete = backend->FInitialize && backend->FUninitialize && backend->FReset &&
                        backend->FGetStatus && backend->FRead && backend->FWrite &&
                        backend->FFilterMessages && backend->FGetValue && backend->FSetValue &&
                        backend->FGetErrorText;
  if (!complete) {
    error = missing;
    return nullptr;
  }
  return backend;
}

std::uint32_t PcanLibraryBackend::Initialize(std::uint16_t channel, std::uint16_t bitRate) {
  // Only the channel and bit rate come from the caller; the other three arguments are zero.
  return FInitialize(channel, bitRate, 0, 0, 0);
}

std::uint32_t PcanLibraryBackend::Uninitialize(std::uint16_t channel) {
  return FUninitialize(channel);
}

std::uint32_t PcanLibraryBackend::Reset(std::uint16_t channel) {
  return FReset(channel);
}

std::uint32_t PcanLibraryBackend::GetStatus(std::uint16_t channel) {
  return FGetStatus(channel);
}

std::uint32_t PcanLibraryBackend::Read(std::uint16_t channel, TCanMessage& message) {
  TPcanMsg raw{};
  TPcanTimestamp stamp{};
  const std::uint32_t status = FRead(channel, &raw, &stamp);
  // On any status other than kCanOk, the message is left as it was.
  if (status != kCanOk) return status;
  message.Id = raw.Id;
  message.Type = raw.Type;
  // Lengths above 8 are clamped to 8 to match Data. All 8 data bytes are copied whatever the
  // length.
  message.Length = raw.Length > 8 ? 8 : raw.Length;
  std::memcpy(message.Data.data(), raw.Data, 8);
  return kCanOk;
}

std::uint32_t PcanLibraryBackend::Write(std::uint16_t channel, const TCanMessage& message) {
  TPcanMsg raw{};
  raw.Id = message.Id;
  raw.Type = message.Type;
  raw.Length = message.Length;
  std::memcpy(raw.Data, message.Data.data(), 8);
  return FWrite(channel, &raw);
}

std::uint32_t PcanLibraryBackend::FilterMessages(std::uint16_t channel, std::uint32_t from,
                                                 std::uint32_t to, std::uint8_t mode) {
  return FFilterMessages(channel, from, to, mode);
}

std::uint32_t PcanLibraryBackend::GetValue(std::uint16_t channel, std::uint8_t parameter,
                                           std::uint32_t& value) {
  return FGetValue(channel, parameter, &value, sizeof value);
}

// The receive event of the library on this system is a descriptor it hands out.
std::uint32_t PcanLibraryBackend::SetValue(std::uint16_t channel, std::uint8_t parameter,
                                           std::uint32_t value) {
  // For the receive event, the value is read from the library, not written: the returned
  // descriptor becomes FEventFd, and a failure or 0 leaves -1. The caller's value is ignored.
  if (parameter == kCanReceiveEvent) {
    std::uint32_t fd = 0;
    const std::uint32_t status = FGetValue(channel, parameter, &fd, sizeof fd);
    FEventFd = status == kCanOk && fd != 0 ? static_cast<int>(fd) : -1;
    return status;
  }
  return FSetValue(channel, parameter, &value, sizeof value);
}

std::string PcanLibraryBackend::GetErrorText(std::uint32_t code) {
  std::array<char, kErrorTextBytes> text{};
  if (FGetErrorText(code, kEnglish, text.data()) != kCanOk) {
    // On failure the text carries the code as 8 hex digits.
    return "Unknown PCAN error " + IntToHex(code, 8);
  }
  text.back() = '\0';
  return text.data();
}

bool PcanLibraryBackend::WaitForFrames(std::int64_t ms) {
  const auto deadline = TPortWaker::DeadlineIn(static_cast<std::uint32_t>(ms));
  if (FEventFd < 0) {
    // Without an event the reader polls at its read time-out.
    FWaker.Wait(-1, POLLIN, deadline);
    return true;
  }
  // True only when the descriptor became readable; any other result of Wait gives false.
  return FWaker.Wait(FEventFd, POLLIN, deadline) == TPortWait::Ready;
}

}  // namespace zyn
