/*
 * Turns the byte stream of a QDM2 board, read over an FTDI USB device, into phase and timestamp
 * reports for any number of users. TQV_FPGA_List hands out a TQV_FPGA per device name, and each
 * board runs a TQV_QdmThread. The thread opens and configures the device, synchronises
 * fixed-length blocks, and computes phases per block plus a timestamp every kBlocksPerPeriod
 * blocks. WriteToUser fans each report out to the users. Each TQV_FpgaUser averages phases over
 * its own interval, frames reports into its receive buffer, checks commands in DeviceWrite, and
 * returns pending control reports before data in GetReport.
 */
#include "device/remote/QV_FPGA.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>

#include "base/Hex.h"
#include "base/LogUnit.h"

namespace zyn {

namespace {

constexpr std::uint16_t kHeaderPhase = 0x0001;
constexpr std::uint16_t kCodeMessage = 0x7000;
constexpr std::uint16_t kCodeVersion = 0x7001;
constexpr std::uint16_t kCodeSeconds = 0x7015;
constexpr std::uint16_t kCodeTimestamp = 0x7016;
constexpr std::uint16_t kCodeHeader = 0x7020;
constexpr std::uint16_t kCodeCleared = 0x7022;
// Size of one Phase record; phase report content holds one record per channel, in channel order.
constexpr std::size_t kPhaseBytes = sizeof(Phase);
// Execute gives up when no byte has arrived this long after the thread object was made.
constexpr std::int64_t kNothingReceivedMs = 1000;
constexpr std::uint32_t kBaud = 12000000;
constexpr std::uint32_t kEventRxChar = 1;
constexpr std::uint8_t kLatencyMs = 1;
constexpr std::string_view kVersionText =
    "VERSION RawQDM: 1.FPGA 210408 / xxxxxx.xx / 00000000 / 255.255.255.255 / User";

// Reads two bytes, high byte first; 0x01 0x2C gives 300.
std::uint16_t BigEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Reads up to four bytes, high byte first. Shorter input yields a smaller value: two bytes 0x01
// 0x2C give 300, and empty input gives 0.
std::uint32_t BigEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  }
  return value;
}

void PutBigEndian16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// User

TQV_FpgaUser::TQV_FpgaUser(int aLogId, std::shared_ptr<TQV_Event> aReceiveEvent, const Clock& clock)
    : FLogId(aLogId),
      FCommands(aLogId),
      FRawData(aLogId),
      FReceiveBuffer(
          aLogId, aReceiveEvent ? std::move(aReceiveEvent) : std::make_shared<TQV_Event>(), clock) {
  // A new user averages over 1000 ms until an interval command changes it.
  FRawData.SetRawMs(1000);
  FRawData.SetRawAvg(true);
  FCommands.SetMode(FMode);
  FScratch.reserve(4 + kMaxChannels * kPhaseBytes);
  FContent.reserve(kMaxChannels * kPhaseBytes);
}

void TQV_FpgaUser::Log(std::string_view text) const {
  if (LoggerActive(FLogId)) LoggerLogIt(FLogId, FDbgTag + std::string(text));
}

int TQV_FpgaUser::IntervalMs() const {
  std::lock_guard lock(FLock);
  return FRawData.RawMs();
}

std::uint8_t TQV_FpgaUser::Rate() const {
  std::lock_guard lock(FLock);
  return FRate;
}

TQV_Result TQV_FpgaUser::ErrorCode() const {
  std::lock_guard lock(FLock);
  return FErrorCode;
}

std::string TQV_FpgaUser::ErrorMessage() const {
  std::lock_guard lock(FLock);
  return FErrorMessage;
}

bool TQV_FpgaUser::IsFaulty() const {
  const TQV_Result code = ErrorCode();
  return code != QV_No_Err && code != QV_CmdIgnored;
}

void TQV_FpgaUser::AddReport(const TQV_FpgaReport& report) {
  std::lock_guard lock(FLock);
  try {
    // Any report with a nonzero length shows the board is sending, which GetReport needs before it
    // answers a version request.
    if (report.Len != 0) FNothingReceived = false;
    if (report.Header == kHeaderPhase) {
      // While ignoring, phase reports are dropped. The first one after the timestamp count reaches
      // zero clears the flag and is still dropped.
      if (FIgnoreData) {
        if (FWaitTimestamps == 0) {
          FIgnoreData = false;
          Log(".AddReport reset ignore data");
        }
        return;
      }
      // Content holds one Phase per channel; a trailing partial record is cut off by the integer
      // division.
      const int channels = static_cast<int>(report.Content.size() / kPhaseBytes);
      FRawData.BeginCalculation();
      for (int channel = 1; channel <= channels; ++channel) {
        Phase phase;
        std::memcpy(&phase, report.Content.data() + (channel - 1) * kPhaseBytes, kPhaseBytes);
        FRawData.AddPhase(phase, channel);
      }
      FRawData.EndCalculation();
      // The calculator accumulates across reports. Only when it reports a valid phase is the set
      // passed on, under the user's FHeader.
      if (!FRawData.IsPhaseValid()) return;
      FContent.clear();
      for (int channel = 1; channel <= channels; ++channel) {
        const Phase phase = FRawData.GetPhase(channel);
        FContent.append(reinterpret_cast<const char*>(&phase), kPhaseBytes);
      }
      PassOn(FHeader, FContent);
      return;
    }
    if (report.Header == kCodeTimestamp) {
      // Each timestamp is kept for SetNewStart. It is passed on when not ignoring; otherwise it
      // counts down FWaitTimestamps.
      FLastTimestamp = BigEndian32(report.Content);
      if (LoggerActive(FLogId)) {
        Log(".AddReport Timestamp=0x" + IntToHex(FLastTimestamp, 8) + " = " +
            std::to_string(FLastTimestamp));
      }
      if (!FIgnoreData) {
        PassOn(report.Header, report.Content);
      } else if (FWaitTimestamps > 0) {
        --FWaitTimestamps;
        Log(".AddReport WaitTimestamps=" + std::to_string(FWaitTimestamps));
      }
      return;
    }
    if (LoggerActive(FLogId)) Log(".AddReport ignore " + report.ToDbgStr());
  } catch (const std::exception& error) {
    LoggerError(FLogId, FDbgTag + ".AddReport failed: " + error.what());
  }
}

void TQV_FpgaUser::PassOn(std::uint16_t header, std::string_view content) {
  // A lost mark from MarkLost goes into bit 15 of the next report only. Framing is a 2-byte length
  // (content plus 2), a 2-byte header, then the content; 32 bytes of content give length 34 and 36
  // bytes in all.
  if (FLost.exchange(false)) header |= 0x8000;
  FScratch.clear();
  PutBigEndian16(FScratch, static_cast<std::uint16_t>(content.size() + 2));
  PutBigEndian16(FScratch, header);
  FScratch.append(content);
  // An overflowing report is dropped and remembered; GetReport sets the lost bit on the next
  // report it returns.
  if (!FReceiveBuffer.WriteAnsiString(FScratch)) {
    FBufferOverflow = true;
    LoggerError(FLogId, FDbgTag + ".AddReport Buffer overflow, ignore report");
    return;
  }
  // Tracks peak fill; an interval command resets it.
  FAmountMax = std::max(FAmountMax, FReceiveBuffer.Amount());
}

// The user says so itself with its 0x7022 report: the buffer's own cleared flag would hide the
// reports that follow from GetReport.
void TQV_FpgaUser::ClearBufferLocked() {
  FReceiveBuffer.Clear();
  FReceiveBuffer.BufferCleared();
  FDo7022 = true;
}

void TQV_FpgaUser::SetNewStart() {
  FIgnoreData = true;
  // The new start begins a whole interval, also when the interval itself stayed the same.
  FRawData.Reset();
  const int intervalMs = FRawData.RawMs();
  const std::uint32_t periods = static_cast<std::uint32_t>(intervalMs / 100);
  // Waits, in timestamps, for the next interval boundary. Interval 1000 ms gives 10 periods, and a
  // last timestamp of 23 then gives 10 - 3 = 7 timestamps. Intervals of 100 ms or less wait for
  // one.
  FWaitTimestamps = intervalMs > 100 ? periods - FLastTimestamp % periods : 1;
  // The mode goes in the high nibble and the rate in the low nibble of the high byte, with low
  // byte 1: mode 1, rate 2 gives 0x1201.
  FHeader = static_cast<std::uint16_t>(((FMode * 16 + FRate) << 8) + 1);
  // GetReport then announces the new header in a 0x7020 report.
  FDo7020 = true;
  Log(".SetNewStart LastTimestamp=" + std::to_string(FLastTimestamp) +
      ", waitAnz=" + std::to_string(FWaitTimestamps) + ", Header=" + IntToHex(FHeader, 4));
}

bool TQV_FpgaUser::Refuse(std::string_view text) {
  // Refusals record QV_CmdIgnored, which IsFaulty does not count as a fault.
  FErrorCode = QV_CmdIgnored;
  FErrorMessage = std::string(text);
  return false;
}

bool TQV_FpgaUser::DeviceWrite(std::string_view Cmd) {
  std::lock_guard lock(FLock);
  Log(".DeviceWrite Command=" + HexDump(Cmd));
  // CheckCommand parses Cmd into FCommands, and the flags tested below pick one action.
  bool ok = FCommands.CheckCommand(Cmd);
  if (!ok) {
    FErrorCode = FCommands.ErrorCode();
    FErrorMessage = FCommands.ErrorMessage();
  } else {
    // A clear-buffer request runs before any other action, even for commands refused below.
    if (FCommands.ClearBuffer()) ClearBufferLocked();
    // Channel-count commands succeed with nothing else done.
    if (FCommands.ChannelCountCmd()) return true;
    if (FCommands.GetCalibCmd()) {
      ok = Refuse("Unsupported command get GTV calibration data");
    } else if (FCommands.IntervalCmd()) {
      Log(".DeviceWrite IntervalCmd " + std::to_string(FCommands.Interval()) + " ms");
      // An interval change clears the buffer, restarts averaging and resets peak fill.
      FRawData.SetRawMs(FCommands.Interval());
      FRate = FCommands.Rate();
      ClearBufferLocked();
      SetNewStart();
      FAmountMax = 0;
    } else if (FCommands.ModeCmd()) {
      const std::uint8_t mode = FCommands.Mode();
      // Only modes 0 and 1 are accepted; a refused mode puts the previous mode back into
      // FCommands.
      if (mode > 1) {
        FCommands.SetMode(FMode);
        ok = Refuse("Unsupported mode command");
      } else {
        // Mode 1 averages phases; mode 0 does not.
        FRawData.SetRawAvg(mode == 1);
        FMode = mode;
        ClearBufferLocked();
        SetNewStart();
      }
    } else if (FCommands.ResetPhaseDiffCmd()) {
      ok = Refuse("Unsupported command reset phase difference");
    } else if (FCommands.ReSyncCmd()) {
      ok = Refuse("Unsupported command enable Re-Sync");
    } else if (FCommands.ScramblerCmd()) {
      ok = Refuse("Unsupported scrambler command");
    } else if (FCommands.VersionCmd()) {
      FVersionRequested = true;
    }
  }
  if (!ok) {
    LoggerError(FLogId, FDbgTag + ".DeviceWrite failed: " + std::string(QV_ResultName(FErrorCode)) +
                            ": " + FErrorMessage);
  }
  return ok;
}

TQV_FpgaReport TQV_FpgaUser::GetReport() {
  std::lock_guard lock(FLock);
  TQV_FpgaReport report;
  // Each call returns one thing, in this order: a pending 0x7022, a version answer once the board
  // has sent data, a pending 0x7020, then the next buffered report. When nothing is ready, the
  // report comes back empty.
  if (FDo7022) {
    FDo7022 = false;
    report.Len = 2;
    report.Header = kCodeCleared;
    Log(".GetReport 7022 Buffer Cleared liefern");
    return report;
  }
  if (FVersionRequested && !FNothingReceived) {
    FVersionRequested = false;
    report.Header = kCodeVersion;
    report.Content = std::string(kVersionText) + std::to_string(FUserNumber);
    report.Len = static_cast<std::uint16_t>(report.Content.size() + 2);
    Log(".GetReport Version liefern");
    return report;
  }
  if (FDo7020) {
    FDo7020 = false;
    report.Header = kCodeHeader;
    PutBigEndian16(report.Content, FHeader);
    report.Len = 4;
    Log(".GetReport 7020 liefern");
    return report;
  }
  std::array<std::uint8_t, 2> length{};
  // Peeks the 2-byte length, then reads length + 2 bytes; a length field of 34 reads 36. If either
  // step fails, an empty report is returned.
  if (!FReceiveBuffer.PeekData(length)) return report;
  FScratch.resize(static_cast<std::size_t>(BigEndian16(length.data())) + 2);
  if (!FReceiveBuffer.Read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(FScratch.data()),
                                                   FScratch.size()))) {
    return report;
  }
  report.FromAnsi(FScratch);
  if (FBufferOverflow.exchange(false)) {
    report.SetLostBit();
    Log(".GetReport BufferOverflow -> set header lost bit");
  }
  return report;
}

std::string TQV_FpgaUser::ProcessReport(const TQV_FpgaReport& report) const {
  std::uint16_t code = report.Header;
  std::string text;
  // Codes whose bits 12-14 are 6 or less are phase reports; the test ignores bit 15. Bit 0 is
  // cleared before printing, so 0x1201 prints as 1200 followed by one ';'-separated phase per
  // channel.
  if (((code >> 12) & 0x7) <= 6) {
    code &= 0xFFFE;
    for (std::size_t at = 0; at + kPhaseBytes <= report.Content.size(); at += kPhaseBytes) {
      Phase phase;
      std::memcpy(&phase, report.Content.data() + at, kPhaseBytes);
      text += ';';
      AppendPhaseFixed(text, phase, 8);
    }
    return IntToHex(code, 4) + text;
  }
  const std::uint32_t value = BigEndian32(report.Content);
  switch (code) {
    case kCodeMessage:
      text = ";";
      break;
    case kCodeVersion:
      text = report.Content;
      break;
    case kCodeSeconds:
      text = "; " + std::to_string(value);
      break;
    case kCodeTimestamp:
      // A timestamp that is a multiple of 10 prints as a seconds report, so value 30 gives 7015
      // and 3. Any other value prints as an empty 7000 message.
      if (value % 10 != 0) {
        code = kCodeMessage;
        text = ";";
      } else {
        code = kCodeSeconds;
        text = "; " + std::to_string(value / 10);
      }
      break;
    case kCodeHeader:
      // Two zero bytes are appended, so content shorter than two bytes still reads as 16 bits.
      text = "; $" + IntToHex(BigEndian16(reinterpret_cast<const std::uint8_t*>(
                                  (report.Content + std::string(2, '\0')).data())),
                              4);
      break;
    case kCodeCleared:
      text = "; Buffer cleared";
      break;
    default:
      text = ": " + report.Content;
      break;
  }
  return IntToHex(code, 4) + text;
}

// ---------------------------------------------------------------------------------------------
// Reader thread

TQV_FpgaThread::TQV_FpgaThread(TQV_FPGA& board, int aLogId, const Clock& clock)
    : FBoard(board), FLogId(aLogId), FClock(clock), FStartTicks(clock.MonotonicMs()) {}

TQV_FpgaThread::~TQV_FpgaThread() {
  Stop();
}

void TQV_FpgaThread::Run(std::int32_t index) {
  // Body runs on the new thread with the device index; Stop joins it.
  FThread = std::jthread([this, index](std::stop_token stop) { Body(stop, index); });
}

void TQV_FpgaThread::Stop() {
  // Returns at once when the thread never ran or was already joined, so destructors can call it
  // again.
  if (!FThread.joinable()) return;
  FThread.request_stop();
  FThread.join();
}

TQV_Result TQV_FpgaThread::ErrorCode() const {
  std::lock_guard lock(FLockObj);
  return FErrorCode;
}

std::string TQV_FpgaThread::ErrorMessage() const {
  std::lock_guard lock(FLockObj);
  return FErrorMessage;
}

bool TQV_FpgaThread::LogOn() const {
  return LoggerActive(FLogId);
}

void TQV_FpgaThread::Log(std::string_view text) const {
  if (LogOn()) LoggerLogIt(FLogId, FDbgTag + std::string(text));
}

void TQV_FpgaThread::Fail(TQV_Result code, std::string_view text) {
  {
    std::lock_guard lock(FLockObj);
    FErrorCode = code;
    FErrorMessage = FDbgTag + std::string(text);
  }
  LoggerError(FLogId, FDbgTag + std::string(text));
}

void TQV_FpgaThread::Body(std::stop_token stop, std::int32_t index) {
  try {
    // The driver object is made on the reader thread. Every exit sets FExecuteEnd, which the board
    // polls.
    FFtdi = std::make_unique<TFTD2XXClass>(FLogId);
  } catch (const std::exception& error) {
    Fail(QV_FTDI_LoadError, std::string(" ") + error.what());
    Log(".Create FTD2XX Library failed -> terminate");
    FExecuteEnd = true;
    return;
  }
  Log(".Create devNumber=" + std::to_string(index));
  if (!OpenUSB(index)) {
    Log(".Create OpenUSB failed -> terminate");
    FExecuteEnd = true;
    return;
  }
  try {
    Execute(stop);
  } catch (const std::exception& error) {
    Fail(QV_Err_Exception, ".Execute failed: " + std::string(error.what()));
  }
  Log(".Execute: Terminated -> CloseUSB");
  CloseUSB();
  Log(".Execute END");
  FExecuteEnd = true;
}

bool TQV_FpgaThread::OpenUSB(std::int32_t index) {
  struct TStep {
    TQV_Result Code;
    std::string_view Text;
  };
  // Each failing step records its code with the driver's status text, then closes the device.
  auto failed = [this](const TStep& step, std::uint32_t status) {
    Fail(step.Code, std::string(step.Text) + TFTD2XXClass::GetFtStatusStr(status));
    CloseUSB();
    Log(".OpenUSB failed -> CloseUSB");
    return false;
  };
  std::uint32_t status = FFtdi->Open(index);
  if (status != kFtOk) return failed({QV_DeviceNotFound, ".OpenUSB open failed: "}, status);
  const TStep getLatency{QV_FTDI_ConfigError, ".OpenUSB Get Latency Timer failed: "};
  std::uint8_t latency = 0;
  status = FFtdi->GetLatencyTimer(latency);
  if (status != kFtOk) return failed(getLatency, status);
  Log(".OpenUSB Latency Timer [ms]: " + std::to_string(latency));
  // The latency is changed only when it differs from 1 ms, then read back for the log.
  if (latency != kLatencyMs) {
    status = FFtdi->SetLatencyTimer(kLatencyMs);
    if (status != kFtOk) {
      return failed({QV_FTDI_ConfigError, ".OpenUSB Set Latency Timer 1ms failed: "}, status);
    }
    status = FFtdi->GetLatencyTimer(latency);
    if (status != kFtOk) return failed(getLatency, status);
    Log(".OpenUSB changed Latency Timer [ms]: " + std::to_string(latency));
  }
  status = FFtdi->SetDataCharacteristics(8, 0, 0);
  if (status != kFtOk) {
    return failed({QV_FTDI_ConfigError, ".OpenUSB SetDataCharacteristics failed: "}, status);
  }
  Log(".OpenUSB DataCharacteristics set: 8 Data bits, 1 Stop bit, no Parity");
  status = FFtdi->SetBaudRate(kBaud);
  if (status != kFtOk)
    return failed({QV_FTDI_ConfigError, ".OpenUSB SetBaudRate failed: "}, status);
  Log(".OpenUSB SetBaudRate 12M Baud");
  status = FFtdi->SetEventNotification(kEventRxChar);
  if (status != kFtOk) {
    return failed({QV_FTDI_ConfigError, ".OpenUSB SetEventNotification failed: "}, status);
  }
  Log(".OpenUSB SetEventNotification FT_EVENT_RXCHAR");
  return true;
}

void TQV_FpgaThread::CloseUSB() {
  std::lock_guard lock(FLockObj);
  // Does nothing before the driver object exists; the close status is only logged.
  if (!FFtdi) return;
  const std::uint32_t status = FFtdi->Close();
  if (LogOn()) LoggerLogIt(FLogId, FDbgTag + ".CloseUSB: " + TFTD2XXClass::GetFtStatusStr(status));
}

bool TQV_FpgaThread::WaitReceiveEvent() {
  // False means nothing was signalled; Execute still checks the nothing-received time-out.
  return FFtdi->WaitForData(1);
}

bool TQV_FpgaThread::DiscardBytes(std::uint32_t count) {
  Log(".DiscardBytes " + std::to_string(count));
  // Reads and drops up to count bytes in pieces of kBufferBytes. A short read means the queue ran
  // dry, and ends the loop with success.
  while (count > 0) {
    const std::uint32_t piece = std::min<std::uint32_t>(count, kBufferBytes);
    std::uint32_t got = 0;
    const std::uint32_t status = FFtdi->Read(FBuffer.data(), piece, got);
    if (status != kFtOk) {
      Fail(QV_FTDI_ReadError,
           ".DiscardBytes Read failed: " + TFTD2XXClass::GetFtStatusStr(status) + " -> terminate");
      return false;
    }
    if (got < piece) {
      Log(".DiscardBytes Read expected=" + std::to_string(piece) +
          ", found=" + std::to_string(got));
      return true;
    }
    count -= got;
  }
  return true;
}

TQV_QdmThread::TQV_QdmThread(TQV_FPGA& board, int aLogId, const Clock& clock)
    : TQV_FpgaThread(board, aLogId, clock), FRawData(aLogId) {
  FDbgTag = "TQV_QdmThread";
  // Per-block calculation at 1 ms with no averaging, so every block yields its own phases; each
  // user averages later.
  FRawData.SetRawMs(1);
  FRawData.SetRawAvg(false);
  FReportPhase.Header = kHeaderPhase;
  FReportPhase.Content.reserve(kMaxChannels * kPhaseBytes);
  FReportTimestamp.Header = kCodeTimestamp;
  // Timestamp content is four bytes, big-endian, and Len 6 includes the header.
  FReportTimestamp.Content.assign(4, '\0');
  FReportTimestamp.Len = 6;
}

TQV_QdmThread::~TQV_QdmThread() {
  // The thread reads this object's members: it ends before they go.
  Stop();
}

void TQV_QdmThread::Execute(std::stop_token stop) {
  Log(".Execute START");
  // Bytes already queued at start are discarded, as are the first bytes after a silent start,
  // because a block may begin anywhere.
  FnothingReceived = true;
  const std::int64_t start = FStartTicks;
  std::uint32_t queued = 0;
  std::uint32_t status = FFtdi->GetQueueStatus(queued);
  if (status != kFtOk) {
    Fail(QV_FTDI_ReadError, ".Execute GetQueueStatus failed: " +
                                TFTD2XXClass::GetFtStatusStr(status) + " -> terminate");
    return;
  }
  if (queued == 0) {
    Log(".Execute 1. GetQueueStatus=0");
  } else if (DiscardBytes(queued)) {
    FnothingReceived = false;
  } else {
    return;
  }
  FTimestamp = 0;
  FMeasCount = 0;
  FSync.Clear();
  while (!stop.stop_requested()) {
    const bool signalled = WaitReceiveEvent();
    queued = 0;
    if (signalled) {
      status = FFtdi->GetQueueStatus(queued);
      if (status != kFtOk) {
        Fail(QV_FTDI_ReadError, ".Execute GetQueueStatus failed: " +
                                    TFTD2XXClass::GetFtStatusStr(status) + " -> terminate");
        return;
      }
    }
    if (queued == 0) {
      // Applies only before the first byte; once data have arrived, an empty queue just means
      // waiting again.
      if (FnothingReceived && FClock.MonotonicMs() - start > kNothingReceivedMs) {
        Fail(QV_HardwareFault, ".Execute nothing received -> terminate");
        return;
      }
      continue;
    }
    if (FnothingReceived) {
      // The first bytes may start anywhere in a block.
      if (DiscardBytes(queued)) FnothingReceived = false;
      continue;
    }
    if (!ReadQueued(queued)) return;
    ProcessPending();
  }
}

// Appends what the driver has queued to the synchroniser, in pieces of the fixed buffer.
bool TQV_QdmThread::ReadQueued(std::uint32_t queued) {
  // Reads no more than the synchroniser can take; the rest waits for the next pass. A zero-byte
  // read ends this pass.
  queued = static_cast<std::uint32_t>(std::min<std::size_t>(queued, FSync.FreeSpace()));
  while (queued > 0) {
    const std::uint32_t piece = std::min<std::uint32_t>(queued, kBufferBytes);
    std::uint32_t got = 0;
    const std::uint32_t status = FFtdi->Read(FBuffer.data(), piece, got);
    if (status != kFtOk) {
      Fail(QV_FTDI_ReadError,
           ".Execute Read failed: " + TFTD2XXClass::GetFtStatusStr(status) + " -> terminate");
      return false;
    }
    if (got == 0) break;
    FSync.Append(FBuffer.data(), got);
    queued -= std::min(queued, got);
  }
  return true;
}

void TQV_QdmThread::ProcessPending() {
  // Handles every whole block that is ready. A resynchronisation marks all users lost, and a new
  // block length rebuilds the report layout before that block.
  for (TQV_Qdm2Step step = FSync.Next(); step.Block != nullptr; step = FSync.Next()) {
    if (step.Resynchronised) {
      Log(".Execute marker missing -> resynchronised");
      FBoard.MarkUsersLost();
    }
    if (step.NewLength) InitReports();
    ProcessBlock(step.Block);
  }
}

void TQV_QdmThread::InitReports() {
  const std::size_t length = FSync.BlockLength();
  // A block has 4 leading bytes plus 8 per channel group, so length 36 gives 4 groups. Groups
  // beyond kMaxChannels are skipped, and this is logged once.
  FGroupCount = static_cast<int>((length - 4) / 8);
  FChannelCount = std::min(FGroupCount, kMaxChannels);
  if (FGroupCount > kMaxChannels && !FTooManyGroupsLogged) {
    FTooManyGroupsLogged = true;
    LoggerError(FLogId, FDbgTag + ".InitReports " + std::to_string(FGroupCount) +
                            " channel groups, channels 1.." + std::to_string(kMaxChannels) +
                            " converted");
  }
  if (LogOn()) {
    Log(".InitReports MeasureLen=" + std::to_string(length) +
        ", ChannelCount=" + std::to_string(FChannelCount));
  }
  FReportPhase.Content.assign(static_cast<std::size_t>(FChannelCount) * kPhaseBytes, '\0');
  FReportPhase.Len = static_cast<std::uint16_t>(FReportPhase.Content.size() + 2);
}

void TQV_QdmThread::ProcessBlock(const std::uint8_t* block) {
  // Every kBlocksPerPeriod-th block first sends the incremented timestamp, big-endian, so users
  // get it before that block's phases.
  if (++FMeasCount >= kBlocksPerPeriod) {
    FMeasCount = 0;
    ++FTimestamp;
    for (int i = 0; i < 4; ++i) {
      FReportTimestamp.Content[static_cast<std::size_t>(i)] =
          static_cast<char>(FTimestamp >> (24 - 8 * i));
    }
    FBoard.WriteToUser(FReportTimestamp, FLowLevelLog);
  }
  FRawData.BeginCalculation();
  // The first group belongs to the highest channel; the calculator takes channels ascending.
  for (int channel = 1; channel <= FChannelCount; ++channel) {
    // With 4 groups, channel 1 sits at offset 28 and channel 4 at offset 4. The three values are
    // the 16-bit words at group offsets 2, 4 and 6.
    const std::uint8_t* group = block + 4 + 8 * (FGroupCount - channel);
    FRawData.Calculate(channel, BigEndian16(group + 2), BigEndian16(group + 4),
                       BigEndian16(group + 6));
  }
  FRawData.EndCalculation();
  for (int channel = 1; channel <= FChannelCount; ++channel) {
    const Phase phase = FRawData.GetPhase(channel);
    std::memcpy(FReportPhase.Content.data() + (channel - 1) * kPhaseBytes, &phase, kPhaseBytes);
  }
  FBoard.WriteToUser(FReportPhase, FLowLevelLog);
  ++FBlockCount;
}

// ---------------------------------------------------------------------------------------------
// Board

TQV_FPGA::TQV_FPGA(int aLogId, std::string aName, const Clock& clock)
    : FLogId(aLogId), FClock(clock), FDeviceName(std::move(aName)) {
  // Resolves the name, or the first 232H device when the name is empty; a failure is stored as the
  // board's error.
  CheckDeviceName();
}

TQV_FPGA::~TQV_FPGA() {
  Stop();
}

void TQV_FPGA::Log(std::string_view text) const {
  if (LoggerActive(FLogId)) LoggerLogIt(FLogId, FDbgTag + std::string(text));
}

void TQV_FPGA::SetError(TQV_Result code, std::string message) {
  std::lock_guard lock(FLock);
  FErrorCode = code;
  FErrorMessage = std::move(message);
}

std::string TQV_FPGA::DeviceName() const {
  std::lock_guard lock(FLock);
  return FDeviceName;
}

TQV_Result TQV_FPGA::ErrorCode() const {
  std::lock_guard lock(FLock);
  return FErrorCode;
}

std::string TQV_FPGA::ErrorMessage() const {
  std::lock_guard lock(FLock);
  return FErrorMessage;
}

void TQV_FPGA::SetLowLevelLog(bool value) {
  // FLowLevelLog is set before the lock, and a running thread receives the same value.
  FLowLevelLog = value;
  std::lock_guard lock(FLock);
  if (FQdmThread) FQdmThread->SetLowLevelLog(value);
}

int TQV_FPGA::UserCount() const {
  std::lock_guard lock(FLockUserList);
  return static_cast<int>(FUserList.size());
}

std::uint64_t TQV_FPGA::BlockCount() const {
  std::lock_guard lock(FLock);
  return FQdmThread ? FQdmThread->BlockCount() : 0;
}

TQV_FpgaUser* TQV_FPGA::GetUser(int index) const {
  if (index < 0 || index >= static_cast<int>(FUserList.size())) return nullptr;
  return FUserList[static_cast<std::size_t>(index)];
}

bool TQV_FPGA::CheckDeviceName() {
  const TQV_Result pending = ErrorCode();
  // Devices are enumerated again only after a not-found or load error, and that error is cleared
  // first.
  if (pending == QV_DeviceNotFound || pending == QV_FTDI_LoadError) {
    Log(".CheckDeviceName neu enumerieren");
    SetError(QV_No_Err, {});
    TFTD2XXClass::Enumerate();
  }
  const std::string name = DeviceName();
  const TDeviceInfoItem item =
      name.empty() ? TFTD2XXClass::GetDevice(static_cast<std::uint8_t>(kFtDevice232H))
                   : TFTD2XXClass::GetDevice(name);
  if (!item.Cleared()) {
    std::lock_guard lock(FLock);
    // An empty name takes the found device's name, so GetDevice later finds this board by it.
    if (FDeviceName.empty()) FDeviceName = item.DeviceName();
    FDeviceIndex = item.Index;
    return true;
  }
  const std::string what = name.empty() ? std::string("type 232H") : name;
  const std::string libraryError = TFTD2XXClass::GetErrorString();
  // A library error takes precedence over the VCP check; the message names the requested device,
  // or "type 232H".
  if (!libraryError.empty()) {
    SetError(QV_FTDI_LoadError, libraryError);
  } else if (TFTD2XXClass::GetUnloadVCP()) {
    SetError(QV_DeviceNotFound, "QDM2 Device " + what + " already in use");
  } else {
    SetError(QV_DeviceNotFound, "QDM2 Device " + what + " not found");
  }
  LoggerError(FLogId, "TQV_FPGA.CheckDeviceName " + ErrorMessage());
  return false;
}

bool TQV_FPGA::Start() {
  // A stored error must first be cleared by a successful name check. A second Start returns true
  // without making another thread.
  if (ErrorCode() != QV_No_Err && !CheckDeviceName()) {
    Log(".Start failed " + ErrorMessage());
    return false;
  }
  std::lock_guard lock(FLock);
  if (FQdmThread) return true;
  Log(".Start");
  FErrorCode = QV_No_Err;
  FErrorMessage.clear();
  FQdmThread = std::make_unique<TQV_QdmThread>(*this, FLogId, FClock);
  FQdmThread->SetLowLevelLog(FLowLevelLog);
  FQdmThread->Run(FDeviceIndex);
  return true;
}

void TQV_FPGA::Stop() {
  std::lock_guard lock(FLock);
  if (!FQdmThread) return;
  Log(".Stop: terminate FQdmThread");
  FQdmThread->Stop();
  // A thread that failed keeps its error for CheckThreadTerminated.
  if (FQdmThread->ErrorCode() == QV_No_Err) FQdmThread.reset();
}

bool TQV_FPGA::CheckThreadTerminated() {
  // A finished thread's error becomes the board's. The thread is moved out so it is destroyed
  // after FLock is released. Returns false while the thread still runs.
  std::unique_ptr<TQV_QdmThread> thread;
  {
    std::lock_guard lock(FLock);
    if (!FQdmThread) return true;
    if (!FQdmThread->ExecuteEnd()) return false;
    FErrorCode = FQdmThread->ErrorCode();
    FErrorMessage = FQdmThread->ErrorMessage();
    thread = std::move(FQdmThread);
  }
  if (ErrorCode() != QV_No_Err) {
    LoggerError(FLogId, FDbgTag + ".CheckThreadTerminated (" +
                            std::string(QV_ResultName(ErrorCode())) + ") " + ErrorMessage());
  }
  return true;
}

// The list position, unless an attached user holds it: then the lowest number none holds.
int TQV_FPGA::FreeUserNumber() const {
  const auto held = [this](int number) {
    return std::any_of(FUserList.begin(), FUserList.end(),
                       [number](const TQV_FpgaUser* user) { return user->UserNumber() == number; });
  };
  // The caller holds FLockUserList. Example: users numbered 0 and 2, list size 2: number 2 is
  // held, so the search from 0 yields 1.
  int number = static_cast<int>(FUserList.size());
  if (!held(number)) return number;
  for (number = 0; held(number); ++number) {
  }
  return number;
}

bool TQV_FPGA::AddUser(TQV_FpgaUser* user) {
  bool running = false;
  {
    std::lock_guard lock(FLock);
    running = FQdmThread != nullptr;
  }
  // Starts the thread on first use. A thread that has already ended is removed here, and its error
  // taken over.
  if (!running && !Start()) {
    Log(".AddUser failed");
    return false;
  }
  bool nothingReceived = true;
  {
    std::lock_guard lock(FLock);
    if (FQdmThread->ExecuteEnd()) {
      Log(".AddUser failed: thread terminated");
      FErrorCode = FQdmThread->ErrorCode();
      FErrorMessage = FQdmThread->ErrorMessage();
      FQdmThread.reset();
      return false;
    }
    // A new user inherits whether the board has ever sent data, so its version answer waits for
    // data.
    nothingReceived = FQdmThread->NothingReceived();
  }
  std::lock_guard lock(FLockUserList);
  user->SetUserNumber(FreeUserNumber());
  user->SetNothingReceived(nothingReceived);
  FUserList.push_back(user);
  Log(".AddUser nr=" + std::to_string(user->UserNumber()) +
      ", count=" + std::to_string(FUserList.size()));
  return true;
}

void TQV_FPGA::RemoveUser(TQV_FpgaUser* user) {
  bool last = false;
  {
    std::lock_guard lock(FLockUserList);
    Log(".RemoveUser nr=" + std::to_string(user->UserNumber()));
    std::erase(FUserList, user);
    last = FUserList.empty();
  }
  // Unless FKeepRunning is set, the last user stops the thread and its error is taken over.
  if (last && !FKeepRunning) {
    Log(".RemoveUser: last user -> stop");
    Stop();
    CheckThreadTerminated();
  }
}

void TQV_FPGA::WriteToUser(const TQV_FpgaReport& report, bool lowLevelLog) {
  // Runs on the reader thread with FLockUserList held; each user's own lock is taken inside
  // AddReport, so the lock order is list, then user.
  std::lock_guard lock(FLockUserList);
  for (TQV_FpgaUser* user : FUserList) {
    user->AddReport(report);
    if (lowLevelLog && LoggerActive(FLogId)) {
      Log(".WriteToUser(" + std::to_string(user->UserNumber()) + ") " + report.ToDbgStr());
    }
  }
}

void TQV_FPGA::MarkUsersLost() {
  std::lock_guard lock(FLockUserList);
  for (TQV_FpgaUser* user : FUserList) user->MarkLost();
}

// ---------------------------------------------------------------------------------------------
// Board list

TQV_FPGA_List& TQV_FPGA_List::Instance() {
  static TQV_FPGA_List list;
  return list;
}

TQV_FPGA* TQV_FPGA_List::GetDevice(int aLogId, const std::string& aName, const Clock& clock) {
  std::lock_guard lock(FLock);
  if (LoggerActive(aLogId)) LoggerLogIt(aLogId, "TQV_FPGA_List.GetDevice " + aName);
  // An empty name never matches, so each call with one makes a new board.
  if (!aName.empty()) {
    for (const auto& board : FBoards) {
      if (board->DeviceName() == aName) return board.get();
    }
  }
  if (LoggerActive(aLogId))
    LoggerLogIt(aLogId, "TQV_FPGA_List.GetDevice " + aName + " neu erzeugen");
  FBoards.push_back(std::make_unique<TQV_FPGA>(aLogId, aName, clock));
  return FBoards.back().get();
}

void TQV_FPGA_List::StopAll() {
  std::lock_guard lock(FLock);
  for (const auto& board : FBoards) board->Stop();
}

void TQV_FPGA_List::Clear() {
  std::lock_guard lock(FLock);
  // Destroys the boards; their destructors stop their threads.
  FBoards.clear();
}

}  // namespace zyn
