/*
 * Serves a serial-port device whose peer is detected after open as one of two kinds. The Coldfire
 * kind sends framed bytes that reads take from the kept buffer FremainingData. The ESP kind sends
 * transmit reports that start with a magic. For ESP, a TQV_SerialThread worker loops between
 * SendNextCommand, which writes one length-prefixed command from its locked queue, and ESPRead,
 * which completes one report in FStream, checks its buffer pointer and routes it into the receive
 * or tools buffer. Timeouts, lost links and format errors set FRecoverNeeded, which is shared by
 * the worker and the caller. CheckDeviceClosed, run after a failed read, then reopens the port
 * after a pause and restarts the worker, and a resume command asks the peer to repeat from
 * PeerRepeatAddr.
 */
#include "device/local/QV_SerialDevice.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/Text.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_ReportCodes.h"

namespace zyn {

namespace {

using Report = TQV_TransmitReport;

// Either end byte as the last byte of a read lets QV_CheckSerialPeer test the kept bytes as one
// complete Coldfire frame.
constexpr std::uint8_t kFrameEndAlt = 0xBD;
constexpr std::uint8_t kFrameEnd = 0xBF;
// A first kept byte equal to this is dropped from FremainingData once the peer is taken as
// Coldfire.
constexpr std::uint8_t kColdfireEchoByte = 0x01;
// Written to the peer after RTS is cleared, so the line change is followed by a byte the peer can
// see.
constexpr std::uint8_t kRtsClearedMark = 0x0F;
constexpr std::uint8_t kRtsSetMark = 0xF0;
// Used by OpenPort before the first read in non-blocking mode and around the tool-open command.
constexpr std::uint32_t kOpenPauseMs = 100;
// How long the worker waits in EmptyEspRead while a recovery is already under way, before its loop
// tries again.
constexpr std::uint32_t kResumptionPauseMs = 100;
// Poll interval of WaitQueueEmpty while it watches the command queue drain.
constexpr std::uint32_t kQueuePollMs = 10;
// A read that is not the first may take the bytes already there beyond what it needs.
constexpr std::size_t kColdfireReadAhead = 256;
// Highest user id TakeUserId accepts from a report; larger ones are logged and ignored.
constexpr std::uint8_t kMaxUserId = 4;

// Written directly by OpenPort right after the port opens, before the peer type is known and
// before any worker exists.
const std::string kLoginCommand("\x01\xBE", 2);
// Written by OpenPort only in ContextTool mode.
const std::string kToolOpenCommand("\x02\x85\x10", 3);
// Queued by BecomeEsp unless in ContextTool mode; its answer sets the 32-bit hard feature word.
const std::string kHardFeatureRequest("\x85\x45\x69\x05", 4);
// Sent by SendStopCmd ahead of kStopCommand only in ContextTool mode.
const std::string kStopPreamble("\x85\x11", 2);
const std::string kStopCommand("\x85\x60", 2);

// Returns the byte as unsigned so comparisons with constants of 0x80 and above hold; there is no
// bounds check, so the caller must keep at below bytes.size().
std::uint8_t ByteAt(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

// Takes the bare command without the queue's length byte, as CommandWritten and LastCommand hold
// it.
bool IsResetCommand(std::string_view cmd) {
  return cmd.size() >= 2 && ByteAt(cmd, 0) == kCmdPeerPrefix &&
         (ByteAt(cmd, 1) == kPeerReset || ByteAt(cmd, 1) == kPeerReset2);
}

// Matches one-byte commands only; DeviceWrite swallows such a command when it is the first one
// sent to an ESP peer.
bool IsVersionFirstCommand(std::string_view cmd) {
  if (cmd.size() != 1) return false;
  const std::uint8_t first = ByteAt(cmd, 0);
  return first == kCmdSendVersion || first == 0x80 || first == 0x81;
}

// Needs exactly three bytes; a longer command with the same start does not match.
bool IsConnectedUsersRequest(std::string_view cmd) {
  return cmd.size() == 3 && ByteAt(cmd, 0) == kCmdPeerPrefix && ByteAt(cmd, 1) == kPeerReadUsers &&
         ByteAt(cmd, 2) == kPeerReadUsersTable;
}

// A lost link: the device went away or refused us. Our own stop is none.
bool IsLostLink(TOsErrorMeaning meaning) {
  // Only these meanings lead to RecoverAfterLostLink; any other read failure ends the worker
  // instead.
  return meaning == TOsErrorMeaning::DeviceGone || meaning == TOsErrorMeaning::AccessDenied ||
         meaning == TOsErrorMeaning::InUse;
}

// Yields two prefix bytes and the address big-endian, six bytes in all; address 0x00012345 gives
// the two prefix bytes then 00 01 23 45.
std::string ResumeCommand(std::uint32_t address) {
  std::string cmd{static_cast<char>(kCmdRepeatAddress), static_cast<char>(kCmdRepeatAddressSecond)};
  AppendBigEndian32(cmd, address);
  return cmd;
}

// The buffer pointer of a transmit report header (the low 18 bits of its last word).
std::uint32_t HeaderPointer(std::string_view header) {
  std::uint32_t word = 0;
  // Byte 15 ends up most significant, so bytes 12..15 read as a little-endian word: 45 23 01 00
  // gives 0x00012345.
  for (std::size_t i = 15; i >= 12; --i) word = (word << 8) | ByteAt(header, i);
  return word & 0x3FFFF;
}

// Prefixes the command with its size as one byte: {85 60} becomes {02 85 60}. SendNextCommand
// strips it again with substr(1) before CommandWritten.
std::string WithLengthByte(std::string_view cmd) {
  std::string framed(1, static_cast<char>(cmd.size()));
  framed.append(cmd);
  return framed;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Thread

TQV_SerialThread::TQV_SerialThread(TQV_SerialDevice& owner) : FOwner(owner) {}

// Joins the worker if it is still joinable, so the thread never outlives the object that its
// lambda captures.
TQV_SerialThread::~TQV_SerialThread() {
  Stop();
}

// The worker receives its own stop token; Run checks it between sending and reading.
void TQV_SerialThread::Start() {
  FStarted = true;
  FWorker = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// Returns at once when the worker was never started or was already joined.
void TQV_SerialThread::Stop() {
  if (!FWorker.joinable()) return;
  FWorker.request_stop();
  // A stop request alone does not interrupt a port read that is waiting, so the port is woken
  // before the join to keep the join from blocking for a whole read timeout.
  FOwner.FPort->Wake();
  FWorker.join();
}

// The predicate is always false, so the wait ends only by timeout or by a stop request through the
// token. The result tells the caller whether to go on.
bool TQV_SerialThread::Pause(std::uint32_t ms) {
  std::unique_lock lock(FLock);
  const std::stop_token stop = FWorker.get_stop_token();
  FPauseSignal.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
  return !stop.stop_requested();
}

// Each round sends at most one queued command, then completes at most one report step. The check
// between the two keeps a stop or End that happens during the send from starting another read.
void TQV_SerialThread::Run(const std::stop_token& stop) {
  FOwner.Log("QV_SerialThread.Execute started");
  try {
    while (!stop.stop_requested() && !FEndRequested) {
      FOwner.SendNextCommand(*this);
      if (stop.stop_requested() || FEndRequested) break;
      FOwner.ESPRead(*this);
    }
  } catch (const std::exception& error) {
    FOwner.LogError(std::string("TQV_SerialThread.Execute failed -> terminate: ") + error.what());
  } catch (...) {
    FOwner.LogError("TQV_SerialThread.Execute failed -> terminate");
  }
  FOwner.Log("QV_SerialThread.Execute terminated");
  // Set on every exit path, including one through an exception, after the final log line.
  FEnded = true;
}

// Appends at the back; commands leave in the order they were added.
void TQV_SerialThread::AddCommand(std::string command) {
  std::lock_guard lock(FLock);
  FCmdList.push_back(std::move(command));
}

int TQV_SerialThread::PendingCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FCmdList.size());
}

int TQV_SerialThread::DeleteCommands() {
  std::lock_guard lock(FLock);
  const int count = static_cast<int>(FCmdList.size());
  FCmdList.clear();
  return count;
}

// Copies the front without removing it, so SendNextCommand can leave it queued while a delay or an
// awaited answer holds it back.
bool TQV_SerialThread::FirstCommand(std::string& command) const {
  std::lock_guard lock(FLock);
  if (FCmdList.empty()) return false;
  command = FCmdList.front();
  return true;
}

// Tolerates an empty queue, since DeleteCommands may empty it between FirstCommand and this call.
void TQV_SerialThread::RemoveFirstCommand() {
  std::lock_guard lock(FLock);
  if (!FCmdList.empty()) FCmdList.pop_front();
}

// ---------------------------------------------------------------------------------------------
// Creation

TQV_SerialDevice::TQV_SerialDevice(int aLogId, std::uint32_t aBaudRate, std::string aDevicePath,
                                   bool aDoResetEvent, std::shared_ptr<TQV_Event> aReceiveEvent,
                                   int aMultiId, const Clock& clock,
                                   const TSerialPortFactory& portFactory)
    : TQV_BaseDevice(aLogId, aMultiId, std::move(aReceiveEvent), aDoResetEvent, clock),
      FBaud(aBaudRate == 0 ? kDefaultBaud : aBaudRate),
      FPort(portFactory()) {
  // A baud rate of 0 was replaced by kDefaultBaud in the initialiser list above.
  SetDevType(QV_Serial);
  SetDevicePath(std::move(aDevicePath));
  // Sized for the largest kept content: the peer-check bytes plus one read-ahead.
  FremainingData.reserve(kColdfireReadAhead + kPeerCheckBytes);
  FMessage.reserve(Report::kMaxBytes);
}

// ClosePort may throw; the error is logged so the destructor does not throw. Any worker still held
// afterwards is taken and stopped.
TQV_SerialDevice::~TQV_SerialDevice() {
  try {
    ClosePort();
  } catch (...) {
    LogError("TQV_SerialDevice.Destroy: ClosePort failed");
  }
  if (const auto thread = TakeEspThread()) thread->Stop();
}

// The baud rate is shown only when it differs from the default.
std::string TQV_SerialDevice::ToString() const {
  std::string text = DeviceTypeName(DevType()) + ": , Path=" + DevicePath();
  if (FBaud != kDefaultBaud) text += ", Baud=" + std::to_string(FBaud);
  if (PortIsOpen()) text += ", PortIsOpened";
  return text;
}

// Two serial devices are equal by path alone; the baud rate is not compared.
bool TQV_SerialDevice::IsEqual(const TQV_BaseDevice& item) const {
  if (&item == this) return true;
  return item.DevType() == QV_Serial && item.DevicePath() == DevicePath();
}

// ---------------------------------------------------------------------------------------------
// Logs

void TQV_SerialDevice::Log(std::string_view text) const {
  if (LogActive()) LoggerLogIt(LogId(), text);
}

void TQV_SerialDevice::LogError(std::string_view text) const {
  if (LogActive()) LoggerError(LogId(), text);
}

// The stream log uses the device log id plus one, and debug reports use plus two in RouteReport. A
// negative id turns both off.
bool TQV_SerialDevice::StreamLogOn() const {
  return LogId() >= 0 && LoggerActive(LogId() + 1);
}

void TQV_SerialDevice::LogStream(std::string_view text) const {
  if (StreamLogOn()) LoggerLogIt(LogId() + 1, text);
}

// ---------------------------------------------------------------------------------------------
// Simple overrides

void TQV_SerialDevice::SetReceivedSec(std::uint32_t value) {
  // Any call marks a timestamp as seen, which turns off the silent-device check in
  // CheckDeviceClosed. A value of 0 also restarts the silence timer.
  TQV_BaseDevice::SetReceivedSec(value);
  FTimestampSeen = true;
  FReportsAtOpen = ReportCounter();
  if (value != 0) return;
  Log("SerialDevice.ReceivedSec = 0");
  FPortOpenedTime = DeviceClock().MonotonicMs();
}

// Returns 0 when no worker exists.
int TQV_SerialDevice::GetPendingCmdsCount() {
  const auto thread = EspThread();
  return thread ? thread->PendingCount() : 0;
}

// exchange returns the old value, so setting the same value again does nothing further.
// FPortBlocking decides whether SerialReadAnsi waits for missing bytes.
void TQV_SerialDevice::SetBlockingIO(bool value) {
  TQV_BaseDevice::SetBlockingIO(value);
  if (FPortBlocking.exchange(value) == value) return;
  Log(FDbgTag + ".SetBlockingIO " + std::string(BoolText(value)));
  // Reads take their deadline at each call: nothing to re-apply on the open port.
  if (PortIsOpen()) Log(FDbgTag + ".SetBlockingIO -> set timeouts");
}

// The count of dropped commands is only logged.
void TQV_SerialDevice::DeleteCommands() {
  const auto thread = EspThread();
  if (!thread) return;
  const int count = thread->DeleteCommands();
  Log("QV_SerialThread.DeleteCommands " + std::to_string(count));
}

// Clearing both suppress flags lets the next open failure and the next lost link be logged again.
void TQV_SerialDevice::QuitError() {
  TQV_BaseDevice::QuitError();
  FSuppressErrorDisconnected = false;
  FSuppressErrorOpen = false;
}

// The flags are cleared only when an error was actually taken.
TQV_Result TQV_SerialDevice::TakeError(std::string& message) {
  const TQV_Result code = TQV_BaseDevice::TakeError(message);
  if (code != QV_No_Err) {
    FSuppressErrorDisconnected = false;
    FSuppressErrorOpen = false;
  }
  return code;
}

bool TQV_SerialDevice::EspThreadRunning() const {
  const auto thread = EspThread();
  return thread && thread->Running();
}

// ---------------------------------------------------------------------------------------------
// Port

bool TQV_SerialDevice::PortIsOpen() const {
  return FPort->IsOpen();
}

// Runs under FPortLock, the same lock as PortClose, so an open and a close never interleave on
// FPort.
bool TQV_SerialDevice::PortOpen(std::string& ErrorMsg) {
  std::lock_guard lock(FPortLock);
  std::string note;
  const TPortIo io = FPort->Open(DevicePath(), FBaud, note);
  if (!note.empty()) Log(FDbgTag + ".SerialOpen " + DevicePath() + ": " + note);
  if (io.Failed()) {
    FLastIoMeaning = io.Meaning();
    // Another process holding the port is told as such, whatever the system calls it.
    const std::string why =
        io.Meaning() == TOsErrorMeaning::InUse ? "already in use" : SystemErrorText(io.Error);
    SetSystemError(io.Error, "Error open Serial Device " + PortDisplayName(), why);
    ErrorMsg = ErrorMessage();
    // exchange logs only the first failure until QuitError or TakeError clears the flag; repeated
    // reopen attempts stay quiet.
    if (!FSuppressErrorOpen.exchange(true)) LogError(FDbgTag + ".SerialOpen " + ErrorMsg);
    return false;
  }
  FLastIoMeaning = TOsErrorMeaning::None;
  // Only a system error is cleared on success; any other pending error stays for the caller.
  if (ErrorCode() == QV_System_Err) TQV_BaseDevice::QuitError();
  return true;
}

// Does nothing when the port is already closed, so it may be called more than once.
void TQV_SerialDevice::PortClose() {
  std::lock_guard lock(FPortLock);
  if (!FPort->IsOpen()) return;
  Log("### CloseSerialPort ###");
  const TOsErrorMeaning last = FLastIoMeaning;
  // RTS is cleared only when the last I/O did not end in a lost link or in our own stop, since the
  // port may no longer answer then.
  if (!IsLostLink(last) && last != TOsErrorMeaning::Stopped) {
    if (FPort->SetRts(false).Failed()) {
      LogError("Error EscapeCommFunction " + PortDisplayName());
    }
  }
  FPort->Close();
}

// An FSleepMs of 0 means no pause. With start 1000, ms 500 and now 1400, 400 is below 500, so the
// device is still in pause.
bool TQV_SerialDevice::InPause() const {
  const std::uint32_t ms = FSleepMs;
  return ms != 0 && DeviceClock().MonotonicMs() - FSleepStart < ms;
}

void TQV_SerialDevice::StartPause(std::uint32_t ms) {
  FSleepStart = DeviceClock().MonotonicMs();
  FSleepMs = ms;
}

// Waits for n bytes and also takes up to more bytes that are already there. The first read uses
// timeout 0 and takes what is present, up to n+more. In blocking mode a second read waits
// kBlockingReadMs for only the shortfall: with n=4 and more=256, a first read of 2 bytes is
// followed by a wait for 2.
std::string TQV_SerialDevice::SerialReadAnsi(std::size_t n, std::size_t more) {
  std::string bytes;
  if (n == 0) return bytes;
  // No read during a pause; the caller sees an interrupted transfer and gets no bytes.
  if (InPause()) {
    SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
    return bytes;
  }
  if (!PortIsOpen()) {
    // After ClosePort asked for a stop, a closed port ends the worker. During a recovery it starts
    // the reopen pause that CheckResumption waits out.
    if (FCloseRequested && EspThreadRunning()) {
      Log("TQV_SerialDevice.SerialReadAnsi invalid handle after stop cmd -> terminate thread");
      EndEspThread();
    } else if (FRecoverNeeded) {
      Log("TQV_SerialDevice.SerialReadAnsi: wait for re-open 500ms");
      SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
      StartPause(kReopenPauseMs);
    }
    return bytes;
  }
  bytes.resize(n + more);
  const std::span<std::uint8_t> target(reinterpret_cast<std::uint8_t*>(bytes.data()), n + more);
  // The bytes already there first; only the ones asked for are waited for.
  TPortIo io = FPort->Read(target, 0);
  if (!io.Failed() && io.Bytes < n && FPortBlocking) {
    const TPortIo rest = FPort->Read(target.subspan(io.Bytes, n - io.Bytes), kBlockingReadMs);
    // The error of the second read decides whether the whole read counts as failed.
    io = {io.Bytes + rest.Bytes, rest.Error};
  }
  // The string is cut back to the bytes actually read.
  bytes.resize(io.Bytes);
  if (io.Failed()) {
    ReadFailed(io);
  } else if (bytes.size() < n) {
    // A short read is logged when some bytes arrived or the peer is ESP. Only an empty ESP read
    // goes on to timeout handling.
    const bool esp = PeerType() == ptESP;
    if (LogActive() && (!bytes.empty() || esp)) {
      Log("TQV_SerialDevice.SerialReadAnsi too less bytes, expected=" + std::to_string(n) +
          " received=" + std::to_string(bytes.size()) + ": " + HexDump(bytes));
    }
    if (bytes.empty() && esp) EmptyEspRead();
  } else if (PeerType() == ptColdfire && FRecoverNeeded.exchange(false)) {
    SetError(QV_No_Err_Recovered, kRecoveredText);
  }
  if (!bytes.empty()) SaveBinaryData(bytes);
  return bytes;
}

// The checks run in order, and the first that matches decides. A pending close waits until the
// stop command has left the queue. One empty read after a resumption is ignored. ContextTool with
// commands still queued expects the silence. A recovery already under way only pauses the worker.
// Otherwise a reset ends the worker, and any other command starts a recovery.
void TQV_SerialDevice::EmptyEspRead() {
  if (FCloseRequested) {
    // Only once the stop has left the queue.
    if (GetPendingCmdsCount() > 0) return;
    Log("TQV_SerialDevice.SerialReadAnsi nothing received after stop cmd -> terminate thread");
    EndEspThread();
    return;
  }
  if (FignoreNextEmptyReport.exchange(false)) {
    Log("TQV_SerialDevice.SerialReadAnsi ignore empty report");
    return;
  }
  if (ContextTool() && GetPendingCmdsCount() > 0) {
    Log("TQV_SerialDevice.SerialReadAnsi ignore Timeout ContextTool -> cmds to send");
    return;
  }
  if (FRecoverNeeded) {
    if (const auto thread = EspThread()) thread->Pause(kResumptionPauseMs);
    return;
  }
  // After a reset command no resumption is tried; CheckDeviceClosed takes over through
  // ResetCmdSent once the worker has ended.
  const bool afterReset = IsResetCommand(LastCommand());
  if (afterReset) {
    Log("TQV_SerialDevice.SerialReadAnsi Timeout -> no recover after reset");
    EndEspThread();
  } else {
    if (LogActive()) {
      Log("TQV_SerialDevice.SerialReadAnsi Timeout -> recover needed RepeatAddr=" +
          IntToHex(PeerRepeatAddr(), 5));
    }
    LogStream("ERROR timeout");
    FRecoverNeeded = true;
    ForgetAwaitedAnswer();
  }
  // Clearing FRecoverSend lets the next resume command be queued.
  FRecoverSend = false;
  if (afterReset && !ContextTool()) {
    Log("TQV_SerialDevice.SerialReadAnsi: device resetted");
    SetError(QV_Err_DeviceResetted, kResettedText);
  } else {
    SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
  }
}

// The first lost link is logged and later ones are suppressed until the flag is cleared. Other
// failures are logged each time.
void TQV_SerialDevice::ReadFailed(const TPortIo& io) {
  FLastIoMeaning = io.Meaning();
  SetSystemError(io.Error, "Serial read failed", SystemErrorText(io.Error));
  if (!FSuppressErrorDisconnected.exchange(true) || !IsLostLink(io.Meaning())) {
    LogError("TQV_SerialDevice.SerialReadAnsi: " + ErrorMessage() + " ###");
  }
  // A lost link leads to a close and a reopen. Any other failure, such as our own stop, only ends
  // the worker.
  if (IsLostLink(io.Meaning())) {
    RecoverAfterLostLink("TQV_SerialDevice.SerialReadAnsi");
  } else if (const auto thread = EspThread()) {
    // Our own stop or a port that is not open any more.
    Log("TQV_SerialDevice.SerialReadAnsi connection closed -> terminate thread");
    thread->End();
  }
}

// The device went away or refused us: the port is closed and reopened after a pause, and an ESP
// stream is resumed where it broke off.
void TQV_SerialDevice::RecoverAfterLostLink(std::string_view where) {
  if (LogActive()) {
    Log(std::string(where) + " -> recover needed RepeatAddr=" + IntToHex(PeerRepeatAddr(), 5));
  }
  FRecoverNeeded = true;
  FRecoverSend = false;
  SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
  ForgetAwaitedAnswer();
  // Only a running worker is ended.
  if (const auto thread = EspThread(); thread && thread->Running()) {
    Log(std::string(where) + " terminate thread");
    thread->End();
  }
  Log(std::string(where) + " close handle");
  PortClose();
  StartPause(kReopenPauseMs);
}

// The write timeout grows with the length: kWriteMsPerByte for each byte. Coldfire writes are not
// logged.
bool TQV_SerialDevice::SerialWrite(std::string_view bytes) {
  const bool coldfire = PeerType() == ptColdfire;
  if (!coldfire && LogActive()) Log("TQV_SerialDevice.SerialWrite " + HexDump(bytes));
  if (!PortIsOpen()) {
    Log("TQV_SerialDevice.SerialWrite invalid handle");
    return false;
  }
  const TPortIo io =
      FPort->Write(bytes, kWriteMsPerByte * static_cast<std::uint32_t>(bytes.size()));
  if (io.Failed()) {
    WriteFailed(io);
    return false;
  }
  if (!coldfire && (LogActive() || StreamLogOn())) {
    const std::string line = "{" + HexDump(bytes) + "}";
    Log(line);
    LogStream(line);
  }
  return true;
}

// Only a lost link leads to recovery; other write failures leave the port open, with the error
// set.
void TQV_SerialDevice::WriteFailed(const TPortIo& io) {
  FLastIoMeaning = io.Meaning();
  SetSystemError(io.Error, "SerialWrite: WriteFile failed", SystemErrorText(io.Error));
  LogError(FDbgTag + ".SerialWrite failed " + ErrorMessage());
  // The caller still gets false from SerialWrite in both cases.
  if (IsLostLink(io.Meaning())) RecoverAfterLostLink("TQV_SerialDevice.SerialWrite");
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool TQV_SerialDevice::OpenPort(std::string& ErrorMsg) {
  ClosePort();
  JoinEndedThread();
  Log(FDbgTag + ".OpenPort " + ToString() + (BlockingIO() ? " (BlockingIO)" : ""));
  SetCFUserID(kNoUserId);
  SetCFBufferAmount(0);
  SetQDMReportHeader(kNoReportHeader);
  SetCmdResponse(crt_none);
  SetQDMChannelCount(0);
  AssignPeerType(ptUnknown);
  SetHasCommandList(false);
  FremainingData.clear();
  FStream.Clear();
  FStream.SetFirstReceive(true);
  FPortBlocking = BlockingIO();
  FRecoverNeeded = false;
  FRecoverAfterReset = false;
  FSleepMs = 0;
  FTimestampSeen = false;
  if (!PortOpen(ErrorMsg)) return false;
  SetPortIsOpened(true);
  if (LogActive()) Log(FDbgTag + ".OpenPort send openCmd " + HexDump(kLoginCommand));
  // Written directly with SerialWrite: no worker exists yet to queue it. A failed write closes the
  // port again and returns the error.
  if (!SerialWrite(kLoginCommand)) {
    ErrorMsg = ErrorMessage();
    ClosePort();
    return false;
  }
  Log(FDbgTag + ".OpenPort Device opened " + ToString());
  // In non-blocking mode the pause gives the peer time to answer before the first read.
  if (!BlockingIO()) {
    Log(FDbgTag + ".OpenPort delay first read");
    WaitSleep(kOpenPauseMs);
  }
  // These two values give the baseline for the silent-device check in CheckDeviceClosed.
  FPortOpenedTime = DeviceClock().MonotonicMs();
  FReportsAtOpen = ReportCounter();
  // Lets DeviceWrite swallow a first version command once the peer turns out to be ESP.
  FFirstCommand = true;
  if (ContextTool()) {
    WaitSleep(kOpenPauseMs);
    Log(FDbgTag + ".OpenPort ESP ContextTool");
    SerialWrite(kToolOpenCommand);
    WaitSleep(kOpenPauseMs);
  }
  return true;
}

// With nothing open and no worker, only the opened flag is brought in line and an ended worker is
// collected. Otherwise the order matters. FCloseRequested comes first, so empty reads end the
// worker instead of starting a recovery. Then the stop command is sent and waited for. Then the
// worker is joined. The port is closed last, so the worker never reads a closed port by surprise.
bool TQV_SerialDevice::ClosePort() {
  if (!PortIsOpen() && !EspThreadRunning()) {
    if (TQV_BaseDevice::PortIsOpened()) SetPortIsOpened(false);
    JoinEndedThread();
    return true;
  }
  Log("### Close Device " + ToString() + " ###");
  FCloseRequested = true;
  // The stop command goes through the worker's queue, so it is sent only while that worker runs.
  if (PeerType() == ptESP && EspThreadRunning()) {
    Log("TQV_SerialDevice.ClosePort ESP -> send stop cmd");
    SendStopCmd();
  }
  if (const auto thread = TakeEspThread()) {
    Log("TQV_SerialDevice.ClosePort wait thread terminated");
    thread->Stop();
  }
  PortClose();
  SetPortIsOpened(false);
  // Cleared only after the port is closed, so reads that fail during the close are not taken for a
  // lost link.
  FCloseRequested = false;
  Log("### Device Closed " + ToString() + " ###");
  return true;
}

// SendNextCommand holds the queue while an answer is awaited. Clearing it first lets the stop
// commands leave.
void TQV_SerialDevice::SendStopCmd() {
  const TCmdResponseType awaited = CmdResponse();
  if (awaited != crt_none) {
    Log("TQV_SerialDevice.SendStopCmd: clear CmdResponse=" + CmdResponseTypeName(awaited));
    SetCmdResponse(crt_none);
  }
  if (ContextTool()) {
    // DeviceWrite queues for an ESP peer, so each wait below watches the queue drain instead of
    // the port.
    DeviceWrite(kStopPreamble);
    WaitQueueEmpty("TQV_SerialDevice.SendStopCmd wait CmdColdfireDownloadEnd");
  }
  DeviceWrite(kStopCommand);
  WaitQueueEmpty("TQV_SerialDevice.SendStopCmd wait CmdColdfireStop");
}

// Bounded: a peer that stopped reading must not hold the close.
void TQV_SerialDevice::WaitQueueEmpty(std::string_view logText) {
  // Without a worker there is no queue to drain; a short sleep only.
  if (!EspThreadRunning()) {
    WaitSleep(5);
    return;
  }
  Log(logText);
  // No more than kStopQueueMs in all, polled every kQueuePollMs. The wait also ends early when the
  // worker stops.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopQueueMs);
  while (EspThreadRunning() && GetPendingCmdsCount() > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kQueuePollMs));
  }
}

// The mark byte is written only when the RTS change succeeded.
bool TQV_SerialDevice::SerialClearRTS() {
  if (FPort->SetRts(false).Failed()) {
    LogError("Error ClearRTS " + PortDisplayName());
    return false;
  }
  return SerialWrite(std::string(1, static_cast<char>(kRtsClearedMark)));
}

bool TQV_SerialDevice::SerialSetRTS() {
  if (FPort->SetRts(true).Failed()) {
    LogError("Error SetRTS " + PortDisplayName());
    return false;
  }
  return SerialWrite(std::string(1, static_cast<char>(kRtsSetMark)));
}

// ---------------------------------------------------------------------------------------------
// Peer detection

TQV_SerialPeerCheck QV_CheckSerialPeer(std::string_view kept, bool endsWithTerminator) {
  using Verdict = TQV_SerialPeerVerdict;
  TQV_SerialPeerCheck check;
  const bool echo = !kept.empty() && ByteAt(kept, 0) == kColdfireEchoByte;
  if (endsWithTerminator && !kept.empty()) {
    const bool frame = kept.size() == static_cast<std::size_t>(ByteAt(kept, 0)) + 1;
    check.Verdict = frame ? Verdict::Coldfire : Verdict::NoFrame;
    check.DropFirstByte = frame && echo;
    return check;
  }
  // Short of kPeerCheckBytes, only Wanted is set, and CheckPeer reads until the kept bytes reach
  // it.
  if (kept.size() < TQV_SerialDevice::kPeerCheckBytes) {
    check.Wanted = TQV_SerialDevice::kPeerCheckBytes;
    return check;
  }
  // The magic may start anywhere; MagicAt lets BecomeEsp drop the bytes in front of it.
  const std::size_t magic = kept.find(Report::kMagic);
  if (magic != std::string_view::npos) {
    check.Verdict = Verdict::Esp;
    check.MagicAt = magic;
    return check;
  }
  // Only a magic that starts within the checked bytes counts: bytes read on for a cut one may
  // end in another beginning, which is not waited for.
  for (std::size_t length = Report::kMagic.size() - 1; length > 0; --length) {
    const bool cut = kept.size() - length < TQV_SerialDevice::kPeerCheckBytes &&
                     Report::kMagic.starts_with(kept.substr(kept.size() - length));
    if (cut) {
      check.Wanted = kept.size() + Report::kMagic.size() - length;
      return check;
    }
  }
  // No magic and no cut one: the peer is taken as Coldfire.
  check.Verdict = Verdict::Coldfire;
  check.DropFirstByte = echo;
  return check;
}

// Loops until a verdict is reached. endsWithTerminator is recomputed from the last byte of each
// read only. An empty read leaves the peer unknown, and the next ReadInto or PeekInto calls this
// again.
void TQV_SerialDevice::CheckPeer() {
  Log(FDbgTag + ".CheckPeer");
  bool endsWithTerminator = false;
  while (true) {
    const TQV_SerialPeerCheck check = QV_CheckSerialPeer(FremainingData, endsWithTerminator);
    switch (check.Verdict) {
      case TQV_SerialPeerVerdict::Coldfire:
        return BecomeColdfire(check.DropFirstByte);
      case TQV_SerialPeerVerdict::Esp:
        return BecomeEsp(check.MagicAt);
      case TQV_SerialPeerVerdict::NoFrame:
        if (LogActive()) {
          Log(FDbgTag + ".CheckPeer: no valid Coldfire report " + HexDump(FremainingData));
        }
        FremainingData.clear();
        return;
      case TQV_SerialPeerVerdict::NeedMore:
        break;
    }
    // Reads just the shortfall up to Wanted, with no read-ahead.
    const std::string bytes = SerialReadAnsi(check.Wanted - FremainingData.size());
    if (bytes.empty()) return;
    if (LowLevelLog() && LogActive()) {
      Log(FDbgTag + ".CheckPeer Received(" + std::to_string(bytes.size()) + "): " + HexDump(bytes));
    }
    FremainingData += bytes;
    const std::uint8_t last = ByteAt(bytes, bytes.size() - 1);
    endsWithTerminator = last == kFrameEnd || last == kFrameEndAlt;
  }
}

// A Coldfire peer has no command list, and its first command is not filtered.
void TQV_SerialDevice::BecomeColdfire(bool dropFirstByte) {
  AssignPeerType(ptColdfire);
  SetHasCommandList(false);
  FFirstCommand = false;
  if (dropFirstByte) {
    FremainingData.erase(0, 1);
    if (LogActive()) {
      Log(FDbgTag + ".CheckPeer: Coldfire delete first Byte -> " + HexDump(FremainingData));
    }
    return;
  }
  if (LogActive()) Log(FDbgTag + ".CheckPeer: Coldfire received=" + HexDump(FremainingData));
}

// Forces blocking reads, since the report reader needs whole reports. It drops the bytes before
// the magic and tops the kept bytes up to kPeerCheckBytes. Those bytes move into FStream before
// the worker starts, then the hard feature request is queued. QueueCommand needs the running
// worker, so that order is required.
void TQV_SerialDevice::BecomeEsp(std::size_t magicAt) {
  AssignPeerType(ptESP);
  FFirstCommand = true;
  ReceiveBuffer().SetNoEOL();
  SetHasCommandList(true);
  if (!FPortBlocking.exchange(true)) Log(FDbgTag + ".CheckPeer BlockingIO needed");
  if (magicAt > 0) {
    Log(FDbgTag + ".CheckPeer: ESP delete " + std::to_string(magicAt) + " byte(s) leading magic ");
    FremainingData.erase(0, magicAt);
  }
  if (FremainingData.size() < kPeerCheckBytes) {
    const std::string rest = SerialReadAnsi(kPeerCheckBytes - FremainingData.size());
    if (LogActive()) {
      Log(FDbgTag + ".CheckPeer ESP Received(" + std::to_string(rest.size()) +
          "): " + HexDump(rest));
    }
    FremainingData += rest;
  }
  FStream.Clear();
  FStream.SetFirstReceive(true);
  FStream.Append(FremainingData);
  FremainingData.clear();
  StartEspThread();
  if (!ContextTool()) {
    Log(FDbgTag + ".CheckPeer ESP -> read hard feature");
    FReadHardFeatureRequested = true;
    QueueCommand(kHardFeatureRequest);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading (report thread)

std::string TQV_SerialDevice::DeviceRead(std::uint8_t len) {
  std::string data;
  ReadBytes(len, data);
  return data;
}

// Kept bytes first, then what the port has; `len` bytes kept when true.
bool TQV_SerialDevice::FillKept(std::size_t len) {
  // Reads the shortfall and also takes up to kColdfireReadAhead bytes already there: kept 3 with
  // len 10 asks for 7 and may get up to 263.
  if (FremainingData.size() >= len) return true;
  FremainingData += SerialReadAnsi(len - FremainingData.size(), kColdfireReadAhead);
  return FremainingData.size() >= len;
}

// The peer is detected on the first read of an open port. ESP data comes through the base class
// from the worker's buffer. Coldfire data is copied from the kept bytes and erased.
bool TQV_SerialDevice::ReadInto(std::span<std::uint8_t> out) {
  if (PeerType() == ptUnknown && PortIsOpen()) CheckPeer();
  switch (PeerType()) {
    case ptESP:
      return TQV_BaseDevice::ReadInto(out);
    case ptColdfire:
      if (FillKept(out.size())) {
        std::copy_n(FremainingData.begin(), out.size(), reinterpret_cast<char*>(out.data()));
        FremainingData.erase(0, out.size());
        return true;
      }
      break;
    case ptUnknown:
      break;
  }
  // Any failed read runs the connection check, which drives reopening, reset handling and the
  // silent-device error.
  CheckDeviceClosed();
  return false;
}

// Like ReadInto, but Coldfire bytes stay kept until ConfirmPeekedData erases them.
bool TQV_SerialDevice::PeekInto(std::span<std::uint8_t> out) {
  if (PeerType() == ptUnknown && PortIsOpen()) CheckPeer();
  if (PeerType() == ptESP) return TQV_BaseDevice::PeekInto(out);
  if (PeerType() == ptColdfire && FillKept(out.size())) {
    std::copy_n(FremainingData.begin(), out.size(), reinterpret_cast<char*>(out.data()));
    return true;
  }
  CheckDeviceClosed();
  return false;
}

bool TQV_SerialDevice::PeekChar(std::uint8_t& Zeichen) {
  return PeekInto(std::span(&Zeichen, 1));
}

// For Coldfire, returns false and erases nothing when fewer than len bytes are kept.
bool TQV_SerialDevice::ConfirmPeekedData(std::uint16_t len) {
  if (PeerType() == ptESP) return TQV_BaseDevice::ConfirmPeekedData(len);
  if (FremainingData.size() < len) return false;
  FremainingData.erase(0, len);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool TQV_SerialDevice::DeviceWrite(std::string_view Data) {
  const TQV_PeerType peer = PeerType();
  if (peer != ptColdfire && LogActive()) Log("TQV_SerialDevice.DeviceWrite " + HexDump(Data));
  if (peer != ptESP) return SerialWrite(Data);
  if (!EspThreadRunning()) {
    Log("TQV_SerialDevice.DeviceWrite: thread terminated");
    return false;
  }
  // exchange clears the flag on the first ESP command of any kind, so only the very first command
  // can be swallowed. The caller then sees success.
  if (FFirstCommand.exchange(false) && IsVersionFirstCommand(Data)) {
    if (LogActive()) {
      Log(FDbgTag + ".DeviceWrite(" + HexDump(Data) + "): ignore first version command");
    }
    return true;
  }
  // The flag lets ToolsReport turn the matching answer into a connected-users message.
  if (IsConnectedUsersRequest(Data)) {
    FReadConnectedUsers = true;
    Log(FDbgTag + ".DeviceWrite -> ReadConnectedUsers");
  }
  return QueueCommand(Data);
}

// Commands of the device itself do not count as the caller's first command.
bool TQV_SerialDevice::QueueCommand(std::string_view cmd) {
  // Returns false without a worker, and SendResumeCommand relies on that to retry later.
  const auto thread = EspThread();
  if (!thread) return false;
  std::string framed = WithLengthByte(cmd);
  if (LogActive()) Log("QV_SerialThread.AddCommand " + HexDump(framed));
  thread->AddCommand(std::move(framed));
  return true;
}

// ---------------------------------------------------------------------------------------------
// ESP thread

void TQV_SerialDevice::StartEspThread() {
  JoinEndedThread();
  std::lock_guard lock(FThreadLock);
  if (FESPThread) return;
  FESPThread = std::make_shared<TQV_SerialThread>(*this);
  FESPThread->Start();
}

std::shared_ptr<TQV_SerialThread> TQV_SerialDevice::EspThread() const {
  std::lock_guard lock(FThreadLock);
  return FESPThread;
}

// Leaves the member empty, so other callers see no worker while this one is stopped outside the
// lock.
std::shared_ptr<TQV_SerialThread> TQV_SerialDevice::TakeEspThread() {
  std::lock_guard lock(FThreadLock);
  return std::move(FESPThread);
}

// Only asks the worker to end, without joining it, so it can be called from the worker itself.
void TQV_SerialDevice::EndEspThread() {
  if (const auto thread = EspThread()) thread->End();
}

// Only a worker that no longer runs is taken. Stop wakes the port and joins, so it runs outside
// FThreadLock.
void TQV_SerialDevice::JoinEndedThread() {
  std::shared_ptr<TQV_SerialThread> ended;
  {
    std::lock_guard lock(FThreadLock);
    if (!FESPThread || FESPThread->Running()) return;
    ended = std::move(FESPThread);
  }
  ended->Stop();
}

// Sends at most one command per call. A delay of 1 acts as a one-shot marker that is cleared and
// lets the command go; any other nonzero delay holds the queue. An awaited answer also holds it,
// and the command stays queued in both cases.
void TQV_SerialDevice::SendNextCommand(TQV_SerialThread& thread) {
  std::string cmd;
  if (!thread.FirstCommand(cmd)) return;
  const std::uint32_t delay = GetDelayNextCmdMs();
  if (delay == 1) {
    SetDelayNextCmdMs(0);
  } else if (delay != 0) {
    Log("TQV_SerialThread.SendNextCommand: delay cmd " + std::to_string(delay) + "ms");
    return;
  }
  const TCmdResponseType awaited = CmdResponse();
  if (awaited != crt_none) {
    Log("TQV_SerialThread.SendNextCommand: Wait CmdResponse " + CmdResponseTypeName(awaited));
    return;
  }
  thread.RemoveFirstCommand();
  // A command of only its length byte is dropped without writing.
  if (cmd.size() <= 1) {
    Log("TQV_SerialThread.SendNextCommand: cmd is empty");
    return;
  }
  if (LogActive()) Log("TQV_SerialThread.SendNextCommand: " + HexDump(cmd));
  // The length byte is stripped, so the following checks see the bare command.
  if (SerialWrite(cmd)) CommandWritten(std::string_view(cmd).substr(1));
}

// LastCommand is what EmptyEspRead checks for a reset. A reset sets no awaited answer, so the
// queue is not held after it.
void TQV_SerialDevice::CommandWritten(std::string_view cmd) {
  if (LogActive()) Log(FDbgTag + ".CommandWritten: cmd=" + HexDump(cmd));
  SetLastCommand(cmd);
  if (IsResetCommand(cmd)) {
    Log(FDbgTag + ".CommandWritten ResetCmdSent");
    SetResetCmdSent(true);
    return;
  }
  if (Is7020Cmd(cmd)) Log(FDbgTag + ".CommandWritten: Is7020Cmd");
  SetCmdResponseAfterSend(cmd);
  if (IsReadNVSCmd(cmd) && LogActive()) {
    Log(FDbgTag +
        ".CommandWritten: IsReadNVSCmd -> wait CmdResponse=" + CmdResponseTypeName(CmdResponse()));
  }
}

// One transmit report: header, values, checks, then where it goes.
void TQV_SerialDevice::ESPRead(TQV_SerialThread& thread) {
  // Steps other than Skipped or Report, for instance a partial one, end this round.
  if (!ReadReportBytes(thread)) return;
  const TQV_EspStep step = FStream.Next();
  if (step.Kind == TQV_EspStepKind::Skipped) {
    StreamSkipped(step);
    return;
  }
  if (step.Kind != TQV_EspStepKind::Report) return;
  // A real report ends the one-time allowance for an empty read.
  FignoreNextEmptyReport = false;
  if (FRecoverAfterReset.exchange(false)) {
    Log("TQV_SerialDevice.ESPRead ok -> clear RecoverAfterReset");
  }
  const std::optional<Report> report = Report::FromBytes(step.Bytes);
  if (LogActive() && LowLevelLog()) {
    std::string line = FDbgTag + ".ESPRead Report=";
    report->AppendLowLevelLogLine(line);
    Log(line);
  }
  if (StreamLogOn()) {
    std::string line;
    report->AppendLowLevelLogLine(line);
    LogStream(line);
  }
  if (AcceptPointer(*report)) RouteReport(*report);
}

// Reads what the stream misses for the header or the report; false when the step ends here.
bool TQV_SerialDevice::ReadReportBytes(TQV_SerialThread& thread) {
  // Decided before reading: true while FStream has no complete valid header yet, so it tells which
  // part the failed read belonged to.
  const bool header =
      FStream.Kept().size() < Report::kHeaderBytes || !Report::IsValidStart(FStream.Kept());
  const std::size_t missing = FStream.Missing();
  if (missing == 0) return true;
  const std::string bytes = SerialReadAnsi(missing);
  if (LowLevelLog() && LogActive() && !bytes.empty()) {
    Log(FDbgTag + ".ESPRead Received(" + std::to_string(bytes.size()) + "): " + HexDump(bytes));
  }
  // An empty read discards the partial report, so the next round starts with a new header.
  if (bytes.empty()) {
    const std::string_view kept = FStream.Kept();
    if (!kept.empty() && LogActive()) {
      Log(std::string("TQV_SerialDevice.ESPRead ") + (header ? "Header" : "Values") +
          " failed -> ignore FremainingData=" + HexDump(kept));
    }
    // The resume command may have been lost: the peer sends the resume address again.
    if (!header && FRecoverNeeded && FRecoverSend &&
        HeaderPointer(kept) == (PeerRepeatAddr() & Report::kSerialPointerMask)) {
      Log(FDbgTag + ".ESPRead: BufferPtr=RepeatAddr -> repeat resumption address");
      SendResumeCommand();
    }
    FStream.Clear();
    return false;
  }
  FStream.Append(bytes);
  // When bytes are still missing and the last system error was an invalid handle, the worker ends,
  // since the port is gone.
  if (FStream.Missing() > 0 && ErrorCode() == QV_System_Err &&
      MeaningOfErrno(SystemLastError()) == TOsErrorMeaning::InvalidHandle) {
    Log("TQV_SerialDevice.ESPRead invalid handle -> terminate thread");
    thread.End();
  }
  return FStream.Missing() == 0;
}

// Everything except the last lines is logging. Only a format error starts a resumption, with one
// resume command queued per resumption.
void TQV_SerialDevice::StreamSkipped(const TQV_EspStep& step) {
  if (LogActive()) {
    const std::string_view kept = step.Bytes;
    if (step.Reason == TQV_EspSkip::MagicMissing) {
      const std::string_view found = kept.substr(0, Report::kMagic.size());
      Log(FDbgTag + ".ESPRead: TransmitReport Magic missing found=" + std::string(found) + "=0x" +
          HexDump(found) + " expected=" + std::string(Report::kMagic));
    } else if (step.Reason == TQV_EspSkip::InvalidCount) {
      Log(FDbgTag + ".ESPRead: TransmitReport invalid ValueCount " +
          std::to_string(kept.size() > 5 ? ByteAt(kept, 5) : 0));
    } else if (step.Reason == TQV_EspSkip::ChecksumFailed) {
      Log(FDbgTag + ".ESPRead CheckSum failed");
      LogStream("ERROR CheckSum ignored: " + HexDump(kept));
    }
    const std::string prefix =
        FDbgTag + (FStream.FirstReceive() ? ".ESPRead first receive:" : ".ESPRead");
    if (step.MagicFound) {
      Log(prefix + " -> skip " + std::to_string(kept.size()) +
          " bytes before magic: " + HexDump(kept));
    } else {
      Log(prefix + (FStream.FirstReceive() ? " ignore bytes " : " -> ignore bytes: ") +
          HexDump(kept));
    }
  }
  if (!step.FormatError) return;
  StartResumption();
  if (!FRecoverSend) SendResumeCommand();
}

// The pointer of a report during a resumption; false when the report is dropped.
bool TQV_SerialDevice::AcceptPointer(const Report& report) {
  // Outside a recovery, each accepted report moves the resume address on to the pointer after it.
  const std::uint32_t pointer = report.BufferPointer();
  const std::uint32_t next = report.NextBufferPointer(Report::kSerialPointerMask);
  if (!FRecoverNeeded) {
    SetPeerRepeatAddr(next);
    return true;
  }
  // During a recovery, reports are dropped until one starts at the resume address.
  const std::uint32_t resume = PeerRepeatAddr() & Report::kSerialPointerMask;
  // The pointer seen first keeps its place only when the peer comes back to it after the resume
  // command: a peer that can resume reaches the resume address first.
  const bool seenBefore = FErrorAddrSeen.exchange(true);
  // The first dropped pointer is remembered. If the peer comes back to it, the resume address
  // moves past that report.
  if (!seenBefore) FErrorAddr = pointer;
  if (LogActive()) {
    Log(FDbgTag + ".ESPRead: BufferPtr=" + IntToHex(pointer, 5) +
        " RepeatAddr=" + IntToHex(resume, 5) + " ErrorAddr=" + IntToHex(FErrorAddr, 5));
  }
  if (pointer != resume) {
    if (!FRecoverSend) SendResumeCommand();
    if (LogActive()) {
      Log(FDbgTag + ".ESPRead: ignore report(" + std::to_string(report.Bytes().size()) +
          "): " + HexDump(report.Bytes()));
    }
    // With resume 0x100 and a first dropped report at 0x180, a later report at 0x180 again moves
    // the resume address to that report's next pointer.
    if (seenBefore && pointer == FErrorAddr) SetPeerRepeatAddr(next);
    return false;
  }
  Log(FDbgTag + ".ESPRead: resumption address reached");
  FRecoverNeeded = false;
  SetError(QV_No_Err_Recovered, kRecoveredText);
  SetPeerRepeatAddr(next);
  // The peer may pause right after resuming, so one empty read is allowed without starting a new
  // recovery.
  FignoreNextEmptyReport = true;
  return true;
}

// Does nothing while a recovery runs, so repeated format errors keep the first resume address and
// error-address tracking.
void TQV_SerialDevice::StartResumption() {
  if (FRecoverNeeded) return;
  if (LogActive()) {
    Log(FDbgTag + ".ESPRead -> recover needed RepeatAddr=" + IntToHex(PeerRepeatAddr(), 5));
  }
  FRecoverNeeded = true;
  FRecoverSend = false;
  FErrorAddrSeen = false;
  FErrorAddr = 0;
  SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
  ForgetAwaitedAnswer();
}

// An answer awaited before the stream broke off may never come: the resume command must not
// wait for it.
void TQV_SerialDevice::ForgetAwaitedAnswer() {
  const TCmdResponseType awaited = CmdResponse();
  if (awaited == crt_none) return;
  Log(FDbgTag + ".ESPRead: resumption -> clear CmdResponse=" + CmdResponseTypeName(awaited));
  SetCmdResponse(crt_none);
}

// FRecoverSend becomes true only when the command was queued, so without a worker it is tried
// again later.
void TQV_SerialDevice::SendResumeCommand() {
  const std::uint32_t address = PeerRepeatAddr();
  if (LogActive()) Log(FDbgTag + ".ESPRead: set resumption address " + IntToHex(address, 5));
  FRecoverSend = QueueCommand(ResumeCommand(address));
}

// The route depends on the report, the hard feature request and the firmware; every report,
// whatever its route, is then passed to QV_TrackEspAnswer.
void TQV_SerialDevice::RouteReport(const Report& report) {
  TQV_EspRouteFacts facts;
  facts.HardFeatureRequested = FReadHardFeatureRequested;
  facts.Firmware = FirmwareVersionNumber();
  facts.ForwardsHardFeatures = Opt7019();
  switch (QV_EspRoute(report, facts)) {
    case TQV_EspRoute::Tools:
      ToolsReport(report);
      break;
    case TQV_EspRoute::HardFeatures: {
      const std::uint32_t word = QV_EspHardFeatureWord(QV_EspToolsPayload(report));
      if (LogActive()) Log(FDbgTag + ".ESPRead HardFeature Received 0x" + IntToHex(word, 8));
      SetHardFeature32(word);
      FReadHardFeatureRequested = false;
      break;
    }
    case TQV_EspRoute::Debug:
      if (LogId() >= 0 && LoggerActive(LogId() + 2)) {
        FMessage.clear();
        report.ToBinaryReport(TQV_ScramblerSource::EspFlags, FMessage);
        LoggerLogIt(LogId() + 2, FMessage);
      }
      break;
    case TQV_EspRoute::BufferCleared:
      Log(FDbgTag + ".ESPRead TransmitReport BufferCleared ###");
      ReceiveBuffer().Clear();
      ReceiveBuffer().SetReceivedDataIgnored();
      break;
    case TQV_EspRoute::Forward:
      TakeUserId(report);
      ForwardReport(report);
      break;
  }
  QV_TrackEspAnswer(*this, *this, report, FDbgTag + ".ESPRead");
}

// The id marking no user is skipped, ids above kMaxUserId are logged and ignored, and an unchanged
// id is not set again.
void TQV_SerialDevice::TakeUserId(const Report& report) {
  const std::uint8_t id = QV_EspUserId(report);
  if (id == kNoUserId) return;
  if (id > kMaxUserId) {
    if (LogActive()) {
      Log(FDbgTag + ".ESPRead: TransmitReport invalid userId=0x" + IntToHex(id, 2));
    }
    return;
  }
  if (UserID() == id) return;
  Log(FDbgTag + ".ESPRead: Device-UserID=" + std::to_string(id));
  SetCFUserID(id);
}

// The payload always goes to the tools buffer. Only a tools-data report that was asked for and has
// exactly kPeerUsersTableBytes also becomes a connected-users message in the receive buffer.
void TQV_SerialDevice::ToolsReport(const Report& report) {
  const std::string_view payload = QV_EspToolsPayload(report);
  if (LogActive()) {
    FMessage.clear();
    report.ToBinaryReport(TQV_ScramblerSource::EspFlags, FMessage);
    Log(FDbgTag + ".ESPRead Tools: tReport=" + HexDump(FMessage));
  }
  ToolsBuffer().WriteAnsiString(payload);
  if (report.Type() == Report::kTypeToolsData && FReadConnectedUsers &&
      payload.size() == static_cast<std::size_t>(kPeerUsersTableBytes)) {
    FReadConnectedUsers = false;
    Report::BuildMessage(kCodeConnectedUsers, payload, FMessage);
    if (LogActive()) Log(FDbgTag + ".ESPRead ConnectedUsers Received 0x" + HexDump(payload));
    ReceiveBuffer().WriteAnsiString(FMessage);
  }
}

// A hard feature answer sets the word and goes on into the receive buffer only when Opt7019 is
// set.
void TQV_SerialDevice::ForwardReport(const Report& report) {
  if (QV_IsEspHardFeatureAnswer(report)) {
    const std::uint32_t word = QV_EspHardFeatureWord(report.Values());
    if (LogActive()) Log(FDbgTag + ".ESPRead HardFeature Received 0x" + IntToHex(word, 8));
    SetHardFeature32(word);
    FReadHardFeatureRequested = false;
    if (!Opt7019()) return;
  }
  // On overflow the buffer is cleared and this report written again, so older data is lost but
  // this report is kept.
  if (!ReceiveBuffer().WriteAnsiString(report.Bytes())) {
    SetError(QV_Err_ReceiveBufferOverflow, kOverflowText);
    LogError(FDbgTag + ".ESPRead " + std::string(kOverflowText));
    ReceiveBuffer().Clear();
    ReceiveBuffer().WriteAnsiString(report.Bytes());
  }
  SaveBinaryData(report.Bytes());
}

// ---------------------------------------------------------------------------------------------
// Checking the connection

void TQV_SerialDevice::CheckDeviceClosed() {
  if (FRecoverNeeded && !EspThreadRunning() && CheckResumption()) return;
  JoinEndedThread();
  const bool threadRuns = EspThreadRunning();
  // A reset only counts once the worker has ended. The pause gives the peer time to come back.
  if (!threadRuns && ResetCmdSent() && PeerType() == ptESP) {
    SetError(QV_Err_DeviceResetted, kResettedText);
    Log("TQV_SerialDevice.CheckDeviceClosed device resetted");
    SetResetCmdSent(false);
    FRecoverAfterReset = true;
    StartPause(kResetPauseMs);
    Log("TQV_SerialDevice.CheckDeviceClosed RecoverAfterReset -> wait");
    return;
  }
  if (!threadRuns && FRecoverAfterReset && PeerType() == ptESP) {
    if (!InPause()) RestartAfterReset();
    return;
  }
  // The silence check applies to an open port whose peer is not ESP and that has no running
  // worker.
  if (threadRuns || PeerType() == ptESP || !PortIsOpen()) return;
  const std::int64_t now = DeviceClock().MonotonicMs();
  // More than kSilentDeviceMs since the timer last started with no timestamp seen. New reports
  // move the window forward, so only a port that stays without reports gets the hardware fault.
  if (now - FPortOpenedTime <= kSilentDeviceMs || FTimestampSeen) return;
  if (ReportCounter() != FReportsAtOpen) {
    FPortOpenedTime = now;
    FReportsAtOpen = ReportCounter();
    return;
  }
  SetError(QV_HardwareFault, kSilentText);
  LogError("TQV_SerialDevice.CheckDeviceClosed " + std::string(kSilentText));
}

// A due resumption: after the pause the port is reopened; true when the check ends here.
bool TQV_SerialDevice::CheckResumption() {
  // Stays in pause and ends the check until the pause is over.
  if (InPause()) return true;
  if (FSleepMs.exchange(0) != 0) Log("TQV_SerialDevice.CheckDeviceClosed: sleep finished");
  JoinEndedThread();
  if (PortIsOpen()) return false;
  if (!FSuppressErrorReOpen) Log("TQV_SerialDevice.CheckDeviceClosed -> ReOpen");
  if (ErrorCode() == QV_No_Err) SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
  std::string error;
  // A failed reopen stays quiet after the first log and tries again after another pause.
  if (!PortOpen(error)) {
    FSuppressErrorReOpen = true;
    SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
    StartPause(kReopenPauseMs);
    return true;
  }
  FSuppressErrorReOpen = false;
  if (PeerType() != ptESP) {
    Log("TQV_SerialDevice.CheckDeviceClosed ReOpen ok");
    return true;
  }
  // FRecoverNeeded stays set, so AcceptPointer drops reports until the resume address comes back.
  // The stream and the resume flags start fresh for the new worker.
  Log("TQV_SerialDevice.CheckDeviceClosed ReOpen ok -> start thread");
  FStream.Clear();
  FRecoverSend = false;
  FErrorAddrSeen = false;
  StartEspThread();
  return true;
}

// The worker starts first, since the login is queued through it. The login is kCmdLogin followed
// by UserID-1 when a user id is known. The silence timer restarts here.
void TQV_SerialDevice::RestartAfterReset() {
  Log("TQV_SerialDevice.CheckDeviceClosed RecoverAfterReset -> start thread");
  FStream.Clear();
  FStream.SetFirstReceive(true);
  SetQDMReportHeader(kNoReportHeader);
  SetCmdResponse(crt_none);
  SetQDMChannelCount(0);
  FSleepMs = 0;
  StartEspThread();
  std::string login{static_cast<char>(kCmdLogin)};
  if (UserID() != kNoUserId) login.push_back(static_cast<char>(UserID() - 1));
  if (LogActive()) {
    Log(FDbgTag + ".CheckDeviceClosed RecoverAfterRest -> send openCmd " +
        HexDump(WithLengthByte(login)));
  }
  if (const auto thread = EspThread()) thread->AddCommand(WithLengthByte(login));
  FPortOpenedTime = DeviceClock().MonotonicMs();
}

}  // namespace zyn
