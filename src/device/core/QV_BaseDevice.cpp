/*
 * Keeps the shared state of one device connection: a receive buffer and a tools buffer, the error
 * code and message, firmware, FPGA and hardware facts, and the pacing of the next command. Reads
 * try the receive buffer first and wait on the receive event only when nothing is buffered and
 * reads block; closing the port bumps a close counter and wakes the waiters. WBR settings are read
 * slice by slice: ReadWBRData requests a slice, Check7902Report takes each 0x7902 answer, and
 * WBRSliceAnswer names the sender for the next slice until the last slice yields the text. Flash
 * reading is a small state machine that advances one step per ReadFlash call. FLock guards the
 * strings and settings read from other threads, and FSaveLock guards the file that received bytes
 * are saved to.
 */
#include "device/core/QV_BaseDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/BigEndian.h"
#include "base/DateTime.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/Text.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_ConnectedUsers.h"

namespace zyn {

namespace {

// Name of the named event created when the constructor is given no receive event.
constexpr std::string_view kBaseReceiveEventName = "BaseReceiveEvent";
// Masks off the high bit, so the classifiers treat a command byte with or without that bit alike.
constexpr std::uint8_t kLow7Bits = 0x7F;
// Bit of FHardFeature that Check7902Report tests before it asks again for a slice that came back
// empty.
constexpr std::uint16_t kHardFeatureFlashBusy = 0x4000;
// Number of int32 values in a calibration command; SetCalibrationDataString rejects any text with
// more fields than this.
constexpr int kCalibrationValues = 24;
// Largest piece ToolsReadAll takes at once, because ToolsRead and ToolsReadAnsi take their length
// as one byte.
constexpr std::size_t kToolsPieceBytes = 255;
// The four bytes after kTimeStampFrame that mark a cold start; any other four bytes mark a warm
// start.
constexpr std::string_view kColdStartStamp("\x00\x00\x00\x01", 4);
// Length byte of a 6-byte report, then the code 0x7016 of the tenth-second timestamp.
constexpr std::string_view kTimeStampFrame("\x08\x70\x16", 3);
// FPGA version text that means no FPGA; SetFFPGAVersion compares it without regard to case.
constexpr std::string_view kNoFPGA = "FFFFFF.FF";
// With a non-ESP peer, firmware up to this number, or an FPGA dated up to kLastAlteraYear, counts
// as Altera.
constexpr int kLastAlteraFirmware = 72;
constexpr int kLastAlteraYear = 2021;
// On an ESP peer, firmware above this number sets FFlagVersion to 1, and anything else sets it to
// 0.
constexpr int kFlagVersionFirmware = 113;
// Coldfire firmware below this number cannot read the flash, so ReadFlashSupported refuses.
constexpr int kFirstFlashReadFirmware = 19;

// Returns the byte as unsigned, because char may be signed and comparisons against values such as
// 0xFF would otherwise fail.
std::uint8_t ByteAt(std::string_view bytes, std::size_t index) {
  return static_cast<std::uint8_t>(bytes[index]);
}

// Lets the span overloads reuse the string_view classifiers without copying the bytes.
std::string_view AsChars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// View over the string's own storage so ReadInto fills it in place; the string must already have
// its final size.
std::span<std::uint8_t> WritableBytes(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

void AppendByte(std::string& out, std::uint8_t value) {
  out.push_back(static_cast<char>(value));
}

// Major goes in the high 32 bits and minor in the low 32. Both pass through uint32, so -1 becomes
// 0xFFFFFFFF and unpacks back to -1: PackVersion(-1, -1) is all ones.
std::uint64_t PackVersion(int major, int minor) {
  return (std::uint64_t{static_cast<std::uint32_t>(major)} << 32) |
         static_cast<std::uint32_t>(minor);
}

// The thousand separator is always the other one of comma and dot, so the two never coincide.
TFormatSettings ProcessFormatSettings() {
  TFormatSettings settings;
  settings.DecimalSeparator = LocaleDecimalSeparator();
  settings.ThousandSeparator = settings.DecimalSeparator == ',' ? '.' : ',';
  return settings;
}

// Each separator ends a field, so "a;;b;" gives "a", "", "b", "" and an empty text gives one empty
// field.
std::vector<std::string_view> SplitFields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos;
       start = end + 1) {
    fields.push_back(text.substr(start, end - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

// Empty text counts as digits; ParseFPGAVersion fixes the lengths before it calls this.
bool IsDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// Assumes both characters are digits. Example: TwoDigits("210315", 2) is 3.
int TwoDigits(std::string_view text, std::size_t offset) {
  return (text[offset] - '0') * 10 + (text[offset + 1] - '0');
}

// The date part of an FPGA version text "YYMMDD.CC".
struct FPGADate {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};

// Accepts exactly six digits, a dot and two hex digits. Example: "210315.0A" gives year 2021,
// month 3, day 15. Month and day ranges are left to the caller.
std::optional<FPGADate> ParseFPGAVersion(std::string_view text) {
  if (text.size() != 9 || text[6] != '.' || !IsDigits(text.substr(0, 6)) ||
      !IsHexDigits(text.substr(7))) {
    return std::nullopt;
  }
  return FPGADate{2000 + TwoDigits(text, 0), TwoDigits(text, 2), TwoDigits(text, 4)};
}

}  // namespace

// Firmware starts as major and minor -1. Without a given receive event, a named auto-reset event
// is used; the tools buffer gets no event, so data arriving there wakes no reader.
TQV_BaseDevice::TQV_BaseDevice(int aLogId, int aMultiId, std::shared_ptr<TQV_Event> aReceiveEvent,
                               bool aDoResetEvent, const Clock& clock)
    : FLogId(aLogId),
      FClock(clock),
      FMultiId(aMultiId),
      FFirmwareVersion(PackVersion(-1, -1)),
      FDoResetEvent(aDoResetEvent),
      FFormatSettings(ProcessFormatSettings()),
      FReceiveEvent(aReceiveEvent
                        ? std::move(aReceiveEvent)
                        : NamedEvent(kBaseReceiveEventName, TQV_Event::ResetMode::Auto, false)),
      FReceiveBuffer(aLogId, FReceiveEvent, clock),
      FToolsBuffer(aLogId, nullptr, clock) {
  // Both buffers follow the same reset flag as the device; SetDoResetEvent keeps the three in step
  // later.
  FReceiveBuffer.SetDoResetEvent(aDoResetEvent);
  FToolsBuffer.SetDoResetEvent(aDoResetEvent);
  // WBR texts use the same number separators as the rest of the device.
  FWBRReadSettings.FormatSettings = FFormatSettings;
}

// Closes any save file under FSaveLock, the lock SaveBinaryData also holds while it writes.
TQV_BaseDevice::~TQV_BaseDevice() {
  Lock lock(FSaveLock);
  CloseSaveFileLocked();
}

bool TQV_BaseDevice::LogActive() const {
  return LoggerActive(FLogId);
}

// ---------------------------------------------------------------------------------------------
// Virtual operations

std::uint32_t TQV_BaseDevice::GetBufferAmount() {
  return FReceiveBuffer.Amount();
}

std::uint32_t TQV_BaseDevice::GetBufferHighAmount() {
  return FReceiveBuffer.HighAmount();
}

std::string TQV_BaseDevice::GetDeviceHost() {
  return {};
}

std::string TQV_BaseDevice::GetDeviceIP() {
  return {};
}

void TQV_BaseDevice::SetDeviceStartState(TQV_DeviceStartState value) {
  // exchange returns the old state, so only a real change is logged.
  if (FDeviceStartState.exchange(value) == value || !LogActive()) return;
  LoggerLogIt(FLogId,
              "TQV_BaseDevice.SetDeviceStartState: " + std::string(DeviceStartStateName(value)));
}

void TQV_BaseDevice::SetReceivedSec(std::uint32_t value) {
  FReceivedSec = value;
}

void TQV_BaseDevice::SetReferenceClockError(bool value) {
  FReferenceClockError = value;
}

std::uint32_t TQV_BaseDevice::GetSerialNumberValue() {
  return FSerialNumberValue;
}

void TQV_BaseDevice::SetLowLevelLog(bool value) {
  if (FLowLevelLog.exchange(value) == value || !LogActive()) return;
  LoggerLogIt(FLogId, "TQV_BaseDevice.SetLowLevelLog " + std::string(BoolText(value)));
}

int TQV_BaseDevice::GetPendingCmdsCount() {
  return 0;
}

void TQV_BaseDevice::SetBlockingIO(bool value) {
  // Blocking mode can change only while the port is closed; a call while it is open is ignored.
  if (!FPortIsOpened) FBlockingIO = value;
}

void TQV_BaseDevice::SetReadTimeoutMs(std::uint32_t value) {
  FReadTimeoutMs = value;
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.SetReadTimeoutMs " + std::to_string(value));
  }
}

// Returns the milliseconds still left of the delay. After the delay has run out, a Coldfire peer
// whose last command awaits a report gets 1, which holds the next command until
// SetDelayNextCmdMs(0) or until kReportMissingLimitMs beyond the delay. Example: delay 200 and 150
// ms elapsed gives 50; 300 ms elapsed while awaiting a report gives 1; at 200 +
// kReportMissingLimitMs or more the delay is cleared and 0 is returned.
std::uint32_t TQV_BaseDevice::GetDelayNextCmdMs() {
  std::uint32_t delay = FDelayNextCmdMs;
  if (delay == 0) return 0;
  const std::int64_t elapsed = FClock.MonotonicMs() - FDelayNextCmdStartTime;
  if (elapsed < delay) {
    const auto remaining = static_cast<std::uint32_t>(delay - elapsed);
    if (LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.GetDelayNextCmdMs=" + std::to_string(remaining) +
                              " Device=" + ToString());
    }
    return remaining;
  }
  if (FPeerType != ptColdfire || !FDelayAwaitsReport) return 0;
  // A report that never comes must not hold every later command for ever.
  if (elapsed - delay >= kReportMissingLimitMs) {
    // Clears only if no new delay was set meanwhile, so a fresh delay is never wiped; only the
    // thread that clears it logs.
    if (FDelayNextCmdMs.compare_exchange_strong(delay, 0) && LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.GetDelayNextCmdMs report missing after " +
                              std::to_string(kReportMissingLimitMs) +
                              " ms, next command released Device=" + ToString());
    }
    return 0;
  }
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.GetDelayNextCmdMs report missing 1 Device=" + ToString());
  }
  return 1;
}

// A zero ends the delay at once. A non-zero delay records whether the last command expects a
// report and when the delay started, and stores the delay itself last.
void TQV_BaseDevice::SetDelayNextCmdMs(std::uint32_t ms) {
  if (LogActive()) {
    LoggerLogIt(FLogId,
                "TQV_BaseDevice.SetDelayNextCmdMs " + std::to_string(ms) + " Device=" + ToString());
  }
  if (ms == 0) {
    FDelayNextCmdMs = 0;
    if (LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.SetDelayNextCmdms delay finished Device=" + ToString());
    }
    return;
  }
  // Decides whether GetDelayNextCmdMs keeps returning 1 once the delay has run out.
  FDelayAwaitsReport = IsAnsweredCmd(LastCommand());
  FDelayNextCmdStartTime = FClock.MonotonicMs();
  FDelayNextCmdMs = ms;
}

void TQV_BaseDevice::DeleteCommands() {}

void TQV_BaseDevice::ResetDevice() {}

// Clears the error code, system error and message together under FLock.
void TQV_BaseDevice::QuitError() {
  Lock lock(FLock);
  FErrorCode = QV_No_Err;
  FSystemLastError = 0;
  FErrorMessage.clear();
}

// FWBRReadCount is the number of slices already read, and the next request is for slice count + 1.
// A count outside 0 to kBlockCount - 1 resets the read and fails.
bool TQV_BaseDevice::ReadWBRData(TQV_CommandSender* Sender) {
  const int count = FWBRReadCount;
  if (count < 0 || count >= TWBRSettings::kBlockCount) {
    if (LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.ReadWBRData failed: invalid WBRReadCount=" +
                              std::to_string(count));
    }
    FWBRReadCount = 0;
    FWBRReadCountLast = -1;
    return false;
  }
  // Asking for the same count again is a repeat. Since 1 is also what GetDelayNextCmdMs returns
  // while it waits for a missing report, that hold is cleared so the repeat is not blocked.
  if (count == FWBRReadCountLast) {
    if (LogActive()) {
      LoggerLogIt(FLogId,
                  "TQV_BaseDevice.ReadWBRData repeat WBRReadCount=" + std::to_string(count));
    }
    if (GetDelayNextCmdMs() == 1) SetDelayNextCmdMs(0);
  }
  {
    Lock lock(FLock);
    // Remembered so that Check7902Report can retry an empty slice and request the following
    // slices.
    FWBRSender = Sender;
  }
  FWBRReadCountLast = count;
  // Slices are numbered from 1.
  return SendWBRSlice(Sender, count + 1);
}

// Returns an empty string when the read fails, because ReadBytes clears its output.
std::string TQV_BaseDevice::DeviceRead(std::uint8_t len) {
  std::string data;
  ReadBytes(len, data);
  return data;
}

// Reads at most len bytes and at most what is buffered; it never waits for more.
std::vector<std::uint8_t> TQV_BaseDevice::ToolsRead(std::uint8_t len) {
  std::vector<std::uint8_t> data;
  const std::size_t count = std::min<std::size_t>(len, FToolsBuffer.Amount());
  if (count > 0) FToolsBuffer.Read(count, data);
  return data;
}

std::string TQV_BaseDevice::ToolsReadAnsi(std::uint8_t len) {
  const std::size_t count = std::min<std::size_t>(len, FToolsBuffer.Amount());
  return count > 0 ? FToolsBuffer.ReadAnsiString(count) : std::string();
}

bool TQV_BaseDevice::ConfirmPeekedData(std::uint16_t len) {
  return FReceiveBuffer.ConfirmPeekedData(len);
}

std::string TQV_BaseDevice::PeekAnsi(std::uint32_t len) {
  std::string data;
  PeekBytes(len, data);
  return data;
}

// Tries the buffer, and if that fails, waits once through WaitForData and tries once more.
bool TQV_BaseDevice::PeekChar(std::uint8_t& Zeichen) {
  if (FReceiveBuffer.PeekChar(Zeichen)) return true;
  return WaitForData() && FReceiveBuffer.PeekChar(Zeichen);
}

bool TQV_BaseDevice::ReadInto(std::span<std::uint8_t> out) {
  if (FReceiveBuffer.Read(out)) return true;
  return WaitForData() && FReceiveBuffer.Read(out);
}

bool TQV_BaseDevice::PeekInto(std::span<std::uint8_t> out) {
  if (FReceiveBuffer.PeekData(out)) return true;
  return WaitForData() && FReceiveBuffer.PeekData(out);
}

void TQV_BaseDevice::GetBufferAmounts(std::uint32_t& amount, std::uint32_t& highAmount) {
  FReceiveBuffer.GetAmounts(amount, highAmount);
}

// Identity, not content: only the same object compares equal.
bool TQV_BaseDevice::IsEqual(const TQV_BaseDevice& item) const {
  return &item == this;
}

// Device type name, followed by the path when there is one.
std::string TQV_BaseDevice::ToString() const {
  std::string text = DeviceTypeName(FDevType);
  const std::string path = DevicePath();
  if (!path.empty()) text += " " + path;
  return text;
}

// ---------------------------------------------------------------------------------------------
// Command classification

bool TQV_BaseDevice::Is7020Cmd(std::string_view cmd) {
  // Only single-byte commands qualify. Example: 0xA5 masks to 0x25, which lies in 0x20..0x2F.
  if (cmd.size() != 1) return false;
  const std::uint8_t command = ByteAt(cmd, 0) & kLow7Bits;
  return command == kCmdResetPhaseDifference || (command >= 0x20 && command <= 0x2F) ||
         (command >= 0x40 && command <= 0x5F);
}

bool TQV_BaseDevice::Is7020Cmd(std::span<const std::uint8_t> cmd) {
  return Is7020Cmd(AsChars(cmd));
}

bool TQV_BaseDevice::IsChannelCmd(std::string_view cmd) {
  if (cmd.empty()) return false;
  const std::uint8_t command = ByteAt(cmd, 0) & kLow7Bits;
  // A single byte qualifies from kCmdChannelsBase up to 0x3B; a two-byte command only with the
  // extended channel code.
  if (cmd.size() == 1) return command >= kCmdChannelsBase && command <= 0x3B;
  return cmd.size() == 2 && command == kCmdChannelsExtended;
}

bool TQV_BaseDevice::IsChannelCmd(std::span<const std::uint8_t> cmd) {
  return IsChannelCmd(AsChars(cmd));
}

bool TQV_BaseDevice::IsReadNVSCmd(std::string_view cmd) {
  // The prefix byte is compared unmasked, unlike the single-byte classifiers.
  return cmd.size() >= 2 && ByteAt(cmd, 0) == kCmdPeerPrefix && ByteAt(cmd, 1) == kPeerNvsRead;
}

bool TQV_BaseDevice::IsReadNVSCmd(std::span<const std::uint8_t> cmd) {
  return IsReadNVSCmd(AsChars(cmd));
}

bool TQV_BaseDevice::IsAnsweredCmd(std::string_view cmd) {
  if (cmd.empty()) return false;
  const std::uint8_t first = ByteAt(cmd, 0);
  // Peer-prefix commands are judged by their second byte, and all others by their masked first
  // byte.
  if (first == kCmdPeerPrefix) {
    // A lone prefix byte expects no answer.
    if (cmd.size() < 2) return false;
    const std::uint8_t operation = ByteAt(cmd, 1);
    return operation == kPeerReadFlash || operation == kPeerFramAccess || operation == kPeerNvsRead;
  }
  const std::uint8_t command = first & kLow7Bits;
  return command == kCmdSendVersion || command == kCmdSendCalibration ||
         command == kCmdSendWbrBlock;
}

// Only ESP peers track the expected answer type. The first matching class wins, so an NVS read is
// never taken for a channel or 7020 command.
void TQV_BaseDevice::SetCmdResponseAfterSend(std::string_view cmd) {
  if (FPeerType != ptESP) return;
  if (IsReadNVSCmd(cmd)) {
    SetCmdResponse(crt_ReadNVS);
  } else if (IsChannelCmd(cmd)) {
    SetCmdResponse(crt_channel);
  } else if (Is7020Cmd(cmd)) {
    const std::uint8_t command = ByteAt(cmd, 0) & kLow7Bits;
    // Read once, so the checks below all see the same header.
    const std::uint16_t header = FQDMReportHeader;
    if (command == kCmdResetPhaseDifference) {
      SetCmdResponse(crt_phaseReset);
    } else if (command < kCmdChannelsBase) {
      SetCmdResponse(crt_interval);
    } else if (command < kCmdScramblerOff) {
      SetCmdResponse(crt_mode);
    } else if (header != kNoReportHeader && ((header >> 4) & 3) == 3) {
      // Both scrambler bits set: the device does not answer a scrambler command.
      if (LogActive()) {
        LoggerLogIt(FLogId, "TQV_BaseDevice.SetCmdResponseAfterSend invalid scrambler command " +
                                HexDump(cmd) + " header=" + IntToHex(header, 4));
      }
      SetCmdResponse(crt_none);
    } else {
      SetCmdResponse(crt_scrambler);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Start state and blocking reads

void TQV_BaseDevice::CheckTimeStampBytes(std::string_view bytes) {
  // The start state is decided once, from the first timestamp seen while it is still unknown.
  if (FDeviceStartState != ds_unknown) return;
  const std::size_t found = bytes.find(kTimeStampFrame);
  if (found == std::string_view::npos) return;
  const std::size_t stampStart = found + kTimeStampFrame.size();
  // The stamp must lie wholly inside these bytes; a frame cut off at the end is ignored, and a
  // later call can still find a complete one.
  if (bytes.size() - stampStart < kColdStartStamp.size()) return;
  const std::string_view stamp = bytes.substr(stampStart, kColdStartStamp.size());
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.CheckTimeStampBytes Timestamp found " + HexDump(stamp));
  }
  SetDeviceStartState(stamp == kColdStartStamp ? ds_ColdStart : ds_WarmStart);
}

// All len bytes or nothing: on failure the output is cleared.
bool TQV_BaseDevice::ReadBytes(std::size_t len, std::string& out) {
  out.resize(len);
  if (ReadInto(WritableBytes(out))) return true;
  out.clear();
  return false;
}

bool TQV_BaseDevice::PeekBytes(std::size_t len, std::string& out) {
  out.resize(len);
  if (PeekInto(WritableBytes(out))) return true;
  out.clear();
  return false;
}

// A close of this device ends the wait at once; closes of other devices do not.
bool TQV_BaseDevice::WaitReceiveEvent() {
  // The close count is taken before the open check, so a close that lands between the check and
  // the wait still ends the wait.
  const std::uint64_t closes = FCloseCount;
  if (!FPortIsOpened) return false;
  try {
    return FReceiveEvent->Wait(FReadTimeoutMs, FCloseCount, closes);
  } catch (const std::system_error& error) {
    // The failure becomes a system error. WaitForData ignores this result and lets its caller try
    // the buffer again.
    SetSystemError(error.code().value(), "WaitReceiveEvent: WaitEvent failed",
                   error.code().message());
    if (LogActive()) {
      LoggerLogIt(FLogId, "###################   " + ErrorMessage() + "  #####################");
    }
    return false;
  }
}

// Nothing was buffered: gives the transport a chance to notice a lost connection, then waits
// once for the next write when reads block.
bool TQV_BaseDevice::WaitForData() {
  // Lets the transport notice a lost connection and set an error before any waiting.
  CheckDeviceClosed();
  // No wait after an error, with non-blocking reads, or on a closed port; the caller's read then
  // fails.
  if (FErrorCode != QV_No_Err || !FBlockingIO || !FPortIsOpened) return false;
  WaitReceiveEvent();
  return true;
}

// The counter is bumped before the waiters are woken, so each waiter finds its snapshot out of
// date and stops waiting.
void TQV_BaseDevice::SetPortIsOpened(bool value) {
  FPortIsOpened = value;
  if (value) return;
  ++FCloseCount;
  FReceiveEvent->WakeWaiters();
}

// ---------------------------------------------------------------------------------------------
// Buffers

void TQV_BaseDevice::SetDoResetEvent(bool value) {
  // Keeps the device flag and both buffers in step.
  FDoResetEvent = value;
  FReceiveBuffer.SetDoResetEvent(value);
  FToolsBuffer.SetDoResetEvent(value);
}

bool TQV_BaseDevice::ReceiveBufferCleared() {
  return FReceiveBuffer.BufferCleared();
}

// Drains the tools buffer in pieces of at most 255 bytes. An empty piece stops the loop, so it
// cannot spin when Amount reports bytes that cannot be read.
std::vector<std::uint8_t> TQV_BaseDevice::ToolsReadAll() {
  std::vector<std::uint8_t> all;
  for (std::size_t amount; (amount = FToolsBuffer.Amount()) > 0;) {
    const std::vector<std::uint8_t> piece =
        ToolsRead(static_cast<std::uint8_t>(std::min(amount, kToolsPieceBytes)));
    if (piece.empty()) break;
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

std::string TQV_BaseDevice::ToolsReadAllAnsi() {
  std::string all;
  for (std::size_t amount; (amount = FToolsBuffer.Amount()) > 0;) {
    const std::string piece =
        ToolsReadAnsi(static_cast<std::uint8_t>(std::min(amount, kToolsPieceBytes)));
    if (piece.empty()) break;
    all += piece;
  }
  return all;
}

// ---------------------------------------------------------------------------------------------
// WBR settings

TWBRSettings TQV_BaseDevice::WBRReadSettings() const {
  // Returns a copy taken under FLock, because slice answers change the settings under that lock.
  Lock lock(FLock);
  return FWBRReadSettings;
}

// Clears the stored sender only if it is this one, so a newer sender stays.
void TQV_BaseDevice::ForgetWBRSender(const TQV_CommandSender* sender) {
  Lock lock(FLock);
  if (FWBRSender == sender) FWBRSender = nullptr;
}

// ESP peers get prefix, NVS read, block and the slice number; other peers get the send-WBR-block
// command and the slice number. For slice 2 on a non-ESP peer that is two bytes.
bool TQV_BaseDevice::SendWBRSlice(TQV_CommandSender* sender, int slice) {
  if (sender == nullptr) {
    if (LogActive()) LoggerLogIt(FLogId, "TQV_BaseDevice.ReadWBRData failed: no sender");
    return false;
  }
  std::string cmd;
  if (FPeerType == ptESP) {
    cmd = {static_cast<char>(kCmdPeerPrefix), static_cast<char>(kPeerNvsRead),
           static_cast<char>(kNvsBlock)};
  } else {
    cmd = {static_cast<char>(kCmdSendWbrBlock)};
  }
  AppendByte(cmd, static_cast<std::uint8_t>(slice));
  // Succeeds only when the sender reports no error.
  return sender->SendCommand(cmd) == QV_No_Err;
}

// Ends the read. A last count of -1 ensures the next ReadWBRData is never taken for a repeat.
void TQV_BaseDevice::ResetWBRRead() {
  {
    Lock lock(FLock);
    FWBRSender = nullptr;
  }
  FWBRReadCount = 0;
  FWBRReadCountLast = -1;
  FWBREmptyRepeats = 0;
}

// Clears the settings, so the text shows the cleared values.
std::string TQV_BaseDevice::EmptyWBRAnswer() {
  Lock lock(FLock);
  FWBRReadSettings.Clear();
  return "7902; " + FWBRReadSettings.ToText();
}

// An empty result means there is no text to report yet. The first byte decides the case: 0xFF is
// an empty slice, 1 to kBlockCount is a slice number, and anything else is a FRAM dump.
std::string TQV_BaseDevice::Check7902Report(std::string_view content) {
  // Every 0x7902 answers the command that is waiting for it.
  SetDelayNextCmdMs(0);
  if (content.empty()) return "7902;";
  const std::uint8_t first = ByteAt(content, 0);
  if (first == 0xFF) {
    TQV_CommandSender* sender = nullptr;
    {
      Lock lock(FLock);
      sender = FWBRSender;
    }
    // A busy flash answers "empty": read the slice again, a few times only.
    const bool flashMayBeBusy = (FHardFeature & kHardFeatureFlashBusy) != 0;
    // Retries only when the flash-busy bit is set and a sender is known, up to
    // kWBREmptyRepeatLimit times; otherwise the read ends with the cleared settings.
    if (flashMayBeBusy && sender != nullptr && FWBREmptyRepeats < kWBREmptyRepeatLimit) {
      ++FWBREmptyRepeats;
      ReadWBRData(sender);
      return {};
    }
    if (FWBREmptyRepeats >= kWBREmptyRepeatLimit && LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.Check7902Report flash still empty after " +
                              std::to_string(FWBREmptyRepeats) + " repeats");
    }
    ResetWBRRead();
    return EmptyWBRAnswer();
  }
  // The first byte is the number of the slice this answer holds.
  if (first >= 1 && first <= TWBRSettings::kBlockCount) {
    TQV_CommandSender* next = nullptr;
    std::string text = WBRSliceAnswer(content, first, next);
    if (next != nullptr) {
      // Setting the count to the slice just received makes ReadWBRData request the next one; for
      // example, an answer for slice 2 leads to a request for slice 3.
      FWBRReadCount = first;
      ReadWBRData(next);
    }
    return text;
  }
  return FRAMAnswer(content);
}

// Slices 1..3 give no text and name the sender of the next request; slice 4 ends the read.
std::string TQV_BaseDevice::WBRSliceAnswer(std::string_view content, int slice,
                                           TQV_CommandSender*& next) {
  // A good slice resets the empty-retry count.
  FWBREmptyRepeats = 0;
  std::string text;
  {
    Lock lock(FLock);
    // Slice 1 starts from cleared settings, so nothing is left over from an earlier read.
    if (slice == 1) FWBRReadSettings.Clear();
    FWBRReadSettings.ReadBlock(content);
    if (slice < TWBRSettings::kBlockCount) {
      next = FWBRSender;
      return text;
    }
    FWBRReadSettings.Update();
    text = "7902; " + FWBRReadSettings.ToText();
  }
  // Called after FLock is released, because ResetWBRRead takes FLock itself.
  ResetWBRRead();
  return text;
}

// Content is never empty here. The first byte is left out of the all-zero test. The hex words
// start at offset 0, and trailing bytes short of a whole word are dropped: 10 bytes give two
// words.
std::string TQV_BaseDevice::FRAMAnswer(std::string_view content) {
  const bool emptyFRAM =
      std::all_of(content.begin() + 1, content.end(), [](char byte) { return byte == '\0'; });
  if (emptyFRAM) return EmptyWBRAnswer();
  std::string text = "7902;";
  for (std::size_t offset = 0; offset + 4 <= content.size(); offset += 4) {
    text += ' ';
    AppendHex(text, ReadBigEndian32(content, offset), 8);
  }
  return text;
}

// Logs failText followed by a hex dump of the command.
bool TQV_BaseDevice::WriteCommand(std::string_view cmd, std::string_view failText) {
  if (DeviceWrite(cmd)) return true;
  if (LogActive()) LoggerLogIt(FLogId, std::string(failText) + HexDump(cmd));
  return false;
}

// The whole text is checked before any block is sent. A failed write stops at that block, and the
// blocks already sent stay written.
bool TQV_BaseDevice::SetWBRDataString(std::string_view Data) {
  TWBRSettings settings;
  settings.FormatSettings = FormatSettings();
  if (!settings.FromText(Data)) {
    if (LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.SetWBRDataString failed " + settings.ErrorStr);
    }
    return false;
  }
  const bool esp = FPeerType == ptESP;
  // The blocks are numbered 1..4, never 0: the FRAM address 0x7E000 + 128 * block therefore
  // never reaches the calibration at 0x7E000.
  for (int block = 1; block <= TWBRSettings::kBlockCount; ++block) {
    std::string cmd;
    AppendByte(cmd, kCmdPeerPrefix);
    if (esp) {
      AppendByte(cmd, kPeerNvsAccess);
      AppendByte(cmd, kNvsBlock);
      AppendByte(cmd, static_cast<std::uint8_t>(block));
    } else {
      AppendByte(cmd, kPeerWriteFram);
      // Example: block 2 goes to kFramFirstAddress + 2 * kFramBlockBytes.
      AppendBigEndian32(cmd, kFramFirstAddress + kFramBlockBytes * block);
    }
    cmd += settings.ToBlock(block);
    if (!WriteCommand(cmd, "TQV_BaseDevice.SetWBRData failed cmd=")) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Calibration

void TQV_BaseDevice::SetCalibFactorFloatToInt(std::int32_t value) {
  // Only positive factors are taken; zero or a negative value is logged and ignored, so scaling
  // never zeroes values or flips their signs.
  if (value > 0) {
    FCalibFactorFloatToInt = value;
  } else if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.SetCalibFactorFloatToInt invalid " + std::to_string(value));
  }
}

// Takes up to 24 semicolon-separated numbers, scales each by the calibration factor, and writes
// them as one block. Values not given stay 0.
bool TQV_BaseDevice::SetCalibrationDataString(std::string_view Data) {
  std::vector<std::string_view> fields = SplitFields(Data, ';');
  // A copied line that ends with ";" has no value after it.
  if (fields.size() > 1 && TrimBlanksAndControls(fields.back()).empty()) fields.pop_back();
  const auto fail = [this](std::string_view reason, std::string_view text) {
    if (LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.SetCalibrationDataString " + std::string(reason) +
                              std::string(text));
    }
    return false;
  };
  const double factor = FCalibFactorFloatToInt;
  std::array<std::int32_t, kCalibrationValues> values{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Example: a 25th field fails with "invalid index: 25".
    if (i >= values.size()) return fail("invalid index: ", std::to_string(i + 1));
    const std::optional<double> value = ParseDouble(fields[i]);
    if (!value) return fail("not a float: ", fields[i]);
    // std::round rounds halves away from zero; for example, 1.2345 with factor 1000 gives 1235.
    const double scaled = std::round(*value * factor);
    // The range is checked on the double before the cast, since a cast out of range is undefined.
    const bool inRange = scaled >= std::numeric_limits<std::int32_t>::min() &&
                         scaled <= std::numeric_limits<std::int32_t>::max();
    if (!inRange) return fail("out of range: ", fields[i]);
    values[i] = static_cast<std::int32_t>(scaled);
  }
  std::string cmd;
  AppendByte(cmd, kCmdPeerPrefix);
  // ESP peers write NVS block 0; other peers write FRAM at its first address, below the WBR
  // blocks.
  if (FPeerType == ptESP) {
    AppendByte(cmd, kPeerNvsAccess);
    AppendByte(cmd, kNvsBlock);
    AppendByte(cmd, 0);
  } else {
    AppendByte(cmd, kPeerWriteFram);
    AppendBigEndian32(cmd, kFramFirstAddress);
  }
  const std::size_t dataStart = cmd.size();
  // 24 big-endian words, 96 bytes in all; negative values keep their two's-complement bits.
  for (const std::int32_t value : values) AppendBigEndian32(cmd, static_cast<std::uint32_t>(value));
  // ESP data is zero-filled to the block length.
  if (FPeerType == ptESP) cmd.resize(dataStart + kFramBlockBytes, '\0');
  if (LogActive()) LoggerLogIt(FLogId, "{" + HexDump(cmd) + "}");
  return WriteCommand(cmd, "TQV_BaseDevice.SetCalibrationData failed cmd=");
}

// ---------------------------------------------------------------------------------------------
// Flash read

int TQV_BaseDevice::ReadFlash() {
  // Each call advances one step, and the caller polls until the status is done. Idle sends the
  // request; Sent evaluates; Waiting evaluates once data is there or fails on timeout. Done and
  // unknown states do nothing.
  if (LogActive()) {
    LoggerLogIt(FLogId,
                "TQV_BaseDevice.ReadFlash start Status=" + std::to_string(FStatusReadFlash));
  }
  if (ReadFlashSupported()) {
    switch (FStatusReadFlash) {
      case kReadFlashIdle:
        ReadFlashSend();
        break;
      case kReadFlashSent:
        ReadFlashEvaluate();
        break;
      case kReadFlashWaiting:
        ReadFlashWait();
        break;
      default:
        break;
    }
  }
  const int status = FStatusReadFlash;
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.ReadFlash end Status=" + std::to_string(status));
  }
  return status;
}

// The checks run in order, and the first one that fails is the reason logged.
bool TQV_BaseDevice::ReadFlashSupported() const {
  std::string reason;
  if (FDevType != QV_CDC && FDevType != QV_Remote) {
    reason = "device type " + DeviceTypeName(FDevType);
  } else if (FPeerType != ptColdfire) {
    reason = "peer type " + std::string(PeerTypeName(FPeerType));
  } else if (FFirmwareVersionNumber < kFirstFlashReadFirmware) {
    reason = "firmware " + std::to_string(FFirmwareVersionNumber);
  } else {
    return true;
  }
  if (LogActive()) LoggerLogIt(FLogId, "TQV_BaseDevice.ReadFlash not supported for " + reason);
  return false;
}

void TQV_BaseDevice::ReadFlashSend() {
  // Emptied first so that evaluation sees only the answer to this request.
  FToolsBuffer.Clear();
  FToolsBuffer.BufferCleared();
  {
    Lock lock(FLock);
    FFlashVariables.clear();
  }
  std::string cmd;
  AppendByte(cmd, kCmdPeerPrefix);
  AppendByte(cmd, kPeerReadFlash);
  AppendBigEndian32(cmd, kReadFlashAddress);
  AppendByte(cmd, kReadFlashBlockSize);
  // The timeout counts from just before the send.
  FTickReadFlash = FClock.MonotonicMs();
  if (DeviceWrite(cmd)) {
    FStatusReadFlash = kReadFlashSent;
  } else {
    ReadFlashFailed("send error " + std::string(QV_ResultName(FErrorCode)));
  }
}

// No data yet moves to Waiting. Part of a block means failure and a return to Idle.
void TQV_BaseDevice::ReadFlashEvaluate() {
  const std::uint32_t amount = FToolsBuffer.Amount();
  if (amount < kReadFlashBlockSize) {
    if (amount > 0) {
      ReadFlashFailed("incomplete data, " + std::to_string(amount) + " bytes");
    } else {
      FStatusReadFlash = kReadFlashWaiting;
    }
    return;
  }
  // The last whole block is the current one.
  std::string block;
  // Reads every whole block and keeps only the last one.
  while (FToolsBuffer.Amount() >= kReadFlashBlockSize) {
    block = FToolsBuffer.ReadAnsiString(kReadFlashBlockSize);
    if (block.size() != kReadFlashBlockSize) {
      ReadFlashFailed("tools buffer not readable");
      return;
    }
  }
  {
    Lock lock(FLock);
    FFlashVariables = block;
  }
  // The serial number sits big-endian at kReadFlashSerialOffset in the block, and setting it also
  // marks it as read.
  SetSerialNumberValue(ReadBigEndian32(block, kReadFlashSerialOffset));
  FStatusReadFlash = kReadFlashDone;
}

// Evaluates once a whole block is there, and otherwise fails after kReadFlashTimeoutMs.
void TQV_BaseDevice::ReadFlashWait() {
  if (FToolsBuffer.Amount() >= kReadFlashBlockSize) {
    FStatusReadFlash = kReadFlashSent;
    ReadFlashEvaluate();
  } else if (FClock.MonotonicMs() - FTickReadFlash >= kReadFlashTimeoutMs) {
    ReadFlashFailed("time-out");
  }
}

void TQV_BaseDevice::ReadFlashFailed(std::string_view reason) {
  // Returning to Idle makes the next ReadFlash call send the request again.
  FStatusReadFlash = kReadFlashIdle;
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.ReadFlash failed: " + std::string(reason));
  }
}

std::string TQV_BaseDevice::FlashVariables() const {
  Lock lock(FLock);
  return FFlashVariables;
}

// ---------------------------------------------------------------------------------------------
// FPGA and firmware

void TQV_BaseDevice::SetFFPGAVersion(std::string_view text) {
  {
    Lock lock(FLock);
    if (FFPGAVersion == text) return;
    FFPGAVersion = text;
  }
  const auto log = [this, text](std::string_view what) {
    if (LogActive()) {
      LoggerLogIt(FLogId,
                  "TQV_BaseDevice.SetFFPGAVersion " + std::string(what) + std::string(text));
    }
  };
  if (text.empty()) {
    if (LogActive()) LoggerError(FLogId, "TQV_BaseDevice.SetFFPGAVersion empty version text");
    return;
  }
  if (EqualsNoCase(text, kNoFPGA)) {
    FFPGAtype = ft_unknown;
    log("empty FPGA ");
    return;
  }
  const std::optional<FPGADate> date = ParseFPGAVersion(text);
  if (!date) return log("illegal version text: ");
  // A year later than the current local year is rejected.
  if (date->Year > DecodeDateTime(FClock.LocalNow()).Year) return log("illegal year: ");
  if (date->Month < 1 || date->Month > 12) return log("illegal month: ");
  if (date->Day < 1 || date->Day > 31) return log("illegal day: ");
  TQV_FPGAType type = ft_MicroSemi;
  // ESP peers always get MicroSemi. Example: "220101.00" on Coldfire firmware 80 gives MicroSemi,
  // and on firmware 70 gives Altera.
  if (FPeerType != ptESP &&
      (FFirmwareVersionNumber <= kLastAlteraFirmware || date->Year <= kLastAlteraYear)) {
    type = ft_Altera;
  }
  FFPGAtype = type;
  log("FPGAtype=" + std::string(FPGATypeName(type)) + " ");
}

std::string TQV_BaseDevice::FPGAVersion() const {
  Lock lock(FLock);
  return FFPGAVersion;
}

int TQV_BaseDevice::FirmwareVersionMajor() const {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(FFirmwareVersion.load() >> 32));
}

int TQV_BaseDevice::FirmwareVersionMinor() const {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(FFirmwareVersion.load()));
}

// Loads the packed value once, so major and minor always belong together, unlike two separate
// getter calls.
void TQV_BaseDevice::GetESPFirmwareVersion(int& major, int& minor) const {
  const std::uint64_t packed = FFirmwareVersion;
  major = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32));
  minor = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed));
}

void TQV_BaseDevice::SetESPFirmwareVersion(int major, int minor) {
  const std::uint64_t packed = PackVersion(major, minor);
  if (FFirmwareVersion.exchange(packed) == packed || !LogActive()) return;
  LoggerLogIt(FLogId, "TQV_BaseDevice.SetESPFirmwareVersion Major=" + std::to_string(major) +
                          " Minor=" + std::to_string(minor));
}

void TQV_BaseDevice::SetFirmwareVersionNumber(int value) {
  const int old = FFirmwareVersionNumber.exchange(value);
  if (old == value) return;
  // FFlagVersion is updated only for ESP peers, and only when the number changes.
  if (FPeerType == ptESP) FFlagVersion = value > kFlagVersionFirmware ? 1 : 0;
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.SetFirmwareVersionNumber " + std::to_string(old) + " -> " +
                            std::to_string(value));
  }
}

// ---------------------------------------------------------------------------------------------
// Users

void TQV_BaseDevice::SetUserID(int value) {
  // Only users 1 to 4 are kept; any other value stores kNoUserId.
  FUserID = value >= 1 && value <= 4 ? static_cast<std::uint8_t>(value) : kNoUserId;
}

void TQV_BaseDevice::SetCFUserID(std::uint8_t value) {
  const std::uint8_t old = FCFuserID.exchange(value);
  if (old == value || !LogActive()) return;
  LoggerLogIt(FLogId,
              "TQV_BaseDevice.SetCFUserID " + std::to_string(old) + " -> " + std::to_string(value));
}

void TQV_BaseDevice::SetUserConnected(std::string_view table) {
  // An invalid table is logged and stores an empty text.
  std::optional<std::string> text = UserConnectedText(table, TUserTableByteOrder::BigEndian);
  if (!text && LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.SetUserConnected invalid table length " +
                            std::to_string(table.size()));
  }
  Lock lock(FLock);
  FUserConnected = std::move(text).value_or(std::string());
}

std::string TQV_BaseDevice::UserConnected() const {
  Lock lock(FLock);
  return FUserConnected;
}

std::string TQV_BaseDevice::ConvertConnectedUsersBinToAnsi(std::string_view table,
                                                           std::string_view ServerIPAndPort) const {
  // The byte order follows the peer type.
  std::optional<std::string> text =
      ConnectedUsersBinToAnsi(table, UserTableByteOrder(FPeerType), FDevType, ServerIPAndPort);
  if (!text && LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.ConvertConnectedUsersBinToAnsi invalid table length " +
                            std::to_string(table.size()));
  }
  return std::move(text).value_or(std::string());
}

// ---------------------------------------------------------------------------------------------
// Device facts

void TQV_BaseDevice::SetPeerType(TQV_PeerType value) {
  // Only file devices accept a peer type; every other type ignores the call.
  if (FDevType != QV_BinFile && FDevType != QV_TxtFile && FDevType != QV_RawFile) return;
  FPeerType = value;
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.SetPeerType " + std::string(PeerTypeName(value)));
  }
}

std::string TQV_BaseDevice::DevicePath() const {
  Lock lock(FLock);
  return FDevicePath;
}

void TQV_BaseDevice::SetDevicePath(std::string value) {
  Lock lock(FLock);
  FDevicePath = std::move(value);
}

std::string TQV_BaseDevice::COMName() const {
  const std::string path = DevicePath();
  // With no '/', npos + 1 wraps to 0 and the whole path is returned.
  return path.substr(path.rfind('/') + 1);
}

TQV_DeviceInfo TQV_BaseDevice::GetDeviceInfo() {
  TQV_DeviceInfo info;
  info.FSerialNumber = GetSerialNumberValue();
  info.FPeerType = FPeerType;
  // ESP peers report the 32-bit features, others the 16-bit ones.
  info.FHardFeature = FPeerType == ptESP ? FHardFeature32.load() : FHardFeature.load();
  info.FIPAddress = GetDeviceIP();
  return info;
}

void TQV_BaseDevice::SetHardFeature(std::uint16_t value) {
  const std::uint16_t old = FHardFeature.exchange(value);
  if (old == value || !LogActive()) return;
  LoggerLogIt(FLogId,
              "TQV_BaseDevice.SetHardFeature " + IntToHex(old, 4) + " -> " + IntToHex(value, 4));
}

void TQV_BaseDevice::SetHardFeature32(std::uint32_t value) {
  const std::uint32_t old = FHardFeature32.exchange(value);
  if (old != value && LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.SetHardFeature32 " + IntToHex(old, 8) + " -> " +
                            IntToHex(value, 8));
  }
  // The 16-bit copy always equals the low half. Example: 0x00014000 stores 0x4000, which sets the
  // flash-busy bit.
  const auto low = static_cast<std::uint16_t>(value & 0xFFFF);
  if (FHardFeature != low) SetHardFeature(low);
}

std::string TQV_BaseDevice::HardFeatureText() const {
  return FPeerType == ptESP ? HardFeature32Text(FHardFeature32)
                            : zyn::HardFeatureText(FHardFeature);
}

void TQV_BaseDevice::SetSerialNumberValue(std::uint32_t value) {
  const std::uint32_t old = FSerialNumberValue.exchange(value);
  // Marked as read even when the value is unchanged.
  FSerialNumberRead = true;
  if (old == value || !LogActive()) return;
  LoggerLogIt(FLogId, "TQV_BaseDevice.SetSerialNumberValue " + std::to_string(old) + " -> " +
                          std::to_string(value));
}

void TQV_BaseDevice::SetCmdResponse(TCmdResponseType value) {
  if (FCmdResponse.exchange(value) == value || !LogActive()) return;
  LoggerLogIt(FLogId, "TQV_BaseDevice.SetCmdResponse " + CmdResponseTypeName(value));
}

std::string TQV_BaseDevice::LastCommand() const {
  Lock lock(FLock);
  return FLastCommand;
}

void TQV_BaseDevice::SetLastCommand(std::string_view value) {
  // NVS block reads keep their fourth byte as the blob number; for example, prefix, NVS read,
  // block, 3 gives 3. Every other command gives kNoBlobNumber.
  const bool readsBlock = IsReadNVSCmd(value) && value.size() >= 4 && ByteAt(value, 2) == kNvsBlock;
  FBlobNumber = readsBlock ? ByteAt(value, 3) : kNoBlobNumber;
  Lock lock(FLock);
  FLastCommand = value;
}

void TQV_BaseDevice::SetQDMReportHeader(std::uint16_t value) {
  const std::uint16_t old = FQDMReportHeader.exchange(value);
  if (old == value || !LogActive()) return;
  LoggerLogIt(FLogId, "TQV_BaseDevice.SetQDMReportHeader " + IntToHex(old, 4) + " -> " +
                          IntToHex(value, 4));
}

void TQV_BaseDevice::SetContextTool(bool value) {
  if (FContextTool == value) return;
  // The port is reopened only if it was open. For network devices the close is flagged as forced
  // only for its duration.
  const bool wasOpen = FPortIsOpened;
  const bool network = IsNetworkDevice();
  if (network) FForcedClose = true;
  ClosePort();
  if (network) FForcedClose = false;
  FContextTool = value;
  FPeerRepeatAddr = 0;
  if (!wasOpen) return;
  std::string error;
  if (!OpenPort(error) && LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.SetContextTool reopen failed: " + error);
  }
}

void TQV_BaseDevice::SetDemoData(bool value) {
  // Switching demo data on or off drops the bytes already buffered.
  if (FDemoData.exchange(value) != value) FReceiveBuffer.Clear();
}

TFormatSettings TQV_BaseDevice::FormatSettings() const {
  Lock lock(FLock);
  return FFormatSettings;
}

void TQV_BaseDevice::SetFormatSettings(const TFormatSettings& value) {
  Lock lock(FLock);
  FFormatSettings = value;
  // WBR texts keep using the same separators as the device.
  FWBRReadSettings.FormatSettings = value;
}

bool TQV_BaseDevice::PortIsOpened() {
  // The port counts as open while bytes are still buffered, so readers can drain them after a
  // close.
  return FPortIsOpened || FReceiveBuffer.Amount() > 0;
}

// ---------------------------------------------------------------------------------------------
// Errors

std::string TQV_BaseDevice::ErrorMessage() const {
  Lock lock(FLock);
  return FErrorMessage;
}

void TQV_BaseDevice::SetError(TQV_Result code, std::string_view message) {
  Lock lock(FLock);
  FErrorMessage = message;
  FErrorCode = code;
}

// Hands over and clears the error in one step. With no error, the message is left untouched.
TQV_Result TQV_BaseDevice::TakeError(std::string& message) {
  Lock lock(FLock);
  const TQV_Result code = FErrorCode;
  if (code == QV_No_Err) return code;
  message.swap(FErrorMessage);
  FErrorMessage.clear();
  FSystemLastError = 0;
  FErrorCode = QV_No_Err;
  return code;
}

// The message takes the form "header: (code)=content"; for example, header "open" and code 13 give
// "open: (13)=" followed by the content.
void TQV_BaseDevice::SetSystemError(int LastError, std::string_view TextHeader,
                                    std::string_view TextContent) {
  std::string message(TextHeader);
  message += ": (" + std::to_string(LastError) + ")=";
  message += TextContent;
  Lock lock(FLock);
  FErrorMessage = std::move(message);
  FSystemLastError = LastError;
  FErrorCode = QV_System_Err;
}

void TQV_BaseDevice::SetSystemError(std::string_view Text) {
  // errno is read before any call that could change it.
  const int error = errno;
  SetSystemError(error, Text, SystemErrorText(error));
}

// ---------------------------------------------------------------------------------------------
// Saving received bytes

bool TQV_BaseDevice::StartSaveBinaryData(const std::string& filename) {
  const TQV_DeviceType type = FDevType;
  // Relies on the order of device types: types from QV_BinFile on cannot save, except
  // QV_CAN_Menlo.
  if (type >= QV_BinFile && type != QV_CAN_Menlo) {
    if (LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.StartSaveBinaryData not supported for device type " +
                              DeviceTypeName(type));
    }
    return false;
  }
  Lock lock(FSaveLock);
  // Any save file already open is closed first, so a new start replaces it.
  CloseSaveFileLocked();
  const int file = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) {
    const int error = errno;
    if (LogActive()) {
      LoggerLogIt(FLogId, "TQV_BaseDevice.StartSaveBinaryData failed " + filename + ": " +
                              SystemErrorText(error));
    }
    return false;
  }
  FBinDataStream = file;
  // A name containing "Raw" (case-sensitive) turns on raw saving.
  const bool raw = filename.find("Raw") != std::string::npos;
  FBinSaveRawData = raw;
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.SaveBinaryData to " + filename +
                            ", SaveRawData=" + std::string(BoolText(raw)));
  }
  return true;
}

bool TQV_BaseDevice::StopSaveBinaryData() {
  Lock lock(FSaveLock);
  return CloseSaveFileLocked();
}

// The caller must hold FSaveLock. Returns false when no file is open.
bool TQV_BaseDevice::CloseSaveFileLocked() {
  if (FBinDataStream < 0) return false;
  ::close(FBinDataStream);
  FBinDataStream = -1;
  FBinSaveRawData = false;
  return true;
}

bool TQV_BaseDevice::SaveBinaryData(std::string_view bytes) {
  Lock lock(FSaveLock);
  if (FBinDataStream < 0) return false;
  // Loops over partial writes and retries writes interrupted by a signal.
  while (!bytes.empty()) {
    const ssize_t written = ::write(FBinDataStream, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes also stops the saving, so the loop cannot spin.
    if (written <= 0) {
      // A full or lost disk stops the saving once instead of failing on every block.
      const int error = errno;
      CloseSaveFileLocked();
      if (LogActive()) {
        LoggerLogIt(FLogId, "TQV_BaseDevice.SaveBinaryData failed, saving stopped: " +
                                SystemErrorText(error));
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void TQV_BaseDevice::WaitSleep(std::uint32_t ms) {
  // Uses the steady clock, so changes to the system time do not stretch or cut the sleep.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
  if (LogActive()) {
    LoggerLogIt(FLogId, "TQV_BaseDevice.WaitSleep(" + std::to_string(ms) + ") finished");
  }
}

}  // namespace zyn
