/*
 * Runs one serial USB connection to a peer device that several TQV_UsbDevice users can share,
 * moving queued commands out and routing what comes back to the right user. The constructor opens
 * the port and, outside a tool context, starts a worker whose loop sends at most one queued
 * command and then reads once. Incoming bytes are parsed either as an ESP report stream or as
 * Coldfire CDC blocks, depending on the peer type. A user waits in FNewDevices until the peer
 * first names its id; Register then moves it into slot FDevices[id - 1]. The command queue, the
 * slots, the owner and the per-slot ignore flags sit behind FLockObj, and End records only the
 * first reason the thread stops. TQV_UsbThreadList keeps one thread per port path and hands it to
 * further users only when the connection is shared.
 */
#include "device/local/QV_UsbThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/Text.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_ReportCodes.h"
#include "device/local/QV_UsbDevice.h"
#include "platform/OsError.h"

namespace zyn {

namespace {

using Report = TQV_TransmitReport;

constexpr std::uint32_t kCdcBaud = 115200;
// Read() on an ESP peer (tool context) retries up to this many port reads and stops at the first
// one that delivers a report to a user.
constexpr int kToolReadAttempts = 20;
constexpr std::uint8_t kNvsBlockRead = kNvsBlock;
constexpr std::string_view kTerminatedLine =
    "############################## TERMINATED ##############################";
// The text does not reach the user itself. InjectPendingError puts it into a fixed frame for
// Coldfire users whenever a format error is waiting to be reported.
constexpr std::string_view kUsbFramesLostText = "Read error on USB. USB frames lost";
constexpr std::string_view kTooManyText = "Too Many";
// These are the two payload sizes of the peer's too-many-users answer. CdcReportData trims the
// long form back to the short one after taking the users table from its tail.
constexpr std::size_t kTooManyShortPayload = 21;
constexpr std::size_t kTooManyLongPayload = 37;
constexpr std::uint16_t kCodeChannelSelection = 0x7021;

// Returns 0 past the end, so the command predicates below can test any position without a bounds
// check. A short command reads as zeros in its missing bytes.
std::uint8_t ByteAt(std::string_view bytes, std::size_t at) {
  return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0;
}

// The size test matters because ByteAt fills missing bytes with 0. Without it, a lone prefix byte
// would match an operation whose code is 0.
bool IsPeerCommand(std::string_view cmd, std::uint8_t operation) {
  return ByteAt(cmd, 0) == kCmdPeerPrefix && ByteAt(cmd, 1) == operation && cmd.size() >= 2;
}

bool IsLoginCommand(std::string_view cmd) {
  return ByteAt(cmd, 0) == kCmdLogin && !cmd.empty();
}

// Matches any resume operation in the inclusive range from the code for user 1 to the code for
// user 4. SendNextCommand uses it to force a switch to the target user before sending.
bool IsResumeCommand(std::string_view cmd) {
  const std::uint8_t operation = ByteAt(cmd, 1);
  return ByteAt(cmd, 0) == kCmdPeerPrefix && cmd.size() >= 2 &&
         operation >= PeerResumeUserCommand(1) && operation <= PeerResumeUserCommand(4);
}

bool IsToolsCommand(std::string_view cmd) {
  return ByteAt(cmd, 0) == kCmdPeerPrefix && cmd.size() >= 2 &&
         IsPeerToolsOperation(ByteAt(cmd, 1));
}

// A first byte with bit 7 set asks the peer to clear its buffer; the prefix and the frame bytes
// do not.
bool ClearsPeerBuffer(std::string_view cmd) {
  const std::uint8_t first = ByteAt(cmd, 0);
  // An empty command never counts as clearing, even though ByteAt would yield 0 for it anyway.
  return !cmd.empty() && (first & kCmdClearBufferBit) != 0 && first != kCmdPeerPrefix &&
         (first < 0xBC || first > 0xBF);
}

// Like queued commands, it carries one leading byte before the command proper. SendCommandIntern
// strips that byte before AfterCommandWritten inspects the command.
std::string SwitchCommand(std::uint8_t id) {
  return {'\x02', static_cast<char>(kCmdPeerPrefix), static_cast<char>(PeerUserCommand(id))};
}

void SleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The pause before the next command of the connection.
std::uint32_t PacingAfter(std::string_view cmd, bool esp) {
  // The result goes to the owner as the delay before its next command. Returning 0 leaves the
  // owner's current delay untouched.
  const std::uint8_t first = ByteAt(cmd, 0);
  if (first == kCmdPeerPrefix && cmd.size() >= 2) {
    const std::uint8_t operation = ByteAt(cmd, 1);
    if (operation == kPeerWriteFram || operation == kPeerFramAccess) return kPacingFramMs;
    if (operation == kPeerNvsAccess) return kPacingNvsMs;
  }
  if (first == kCmdSendCalibration || first == kCmdSendWbrBlock) return kPacingFramMs;
  // Coldfire peers pace only FRAM, NVS, calibration and WBR-block commands. Every other command
  // gets 0 and so no pause.
  if (!esp) return 0;
  return first == kCmdPeerPrefix ? EspPeerPacingMs(ByteAt(cmd, 1)) : kPacingEspOtherMs;
}

// Builds a CDC-form frame whose report starts with kCodeErrorText as a big-endian 16-bit code,
// followed by the text.
std::string ErrorTextFrame(std::string_view text) {
  std::string report = BigEndianBytes16(kCodeErrorText);
  report.append(text);
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
  return frame;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and end

TQV_UsbThread::TQV_UsbThread(const std::shared_ptr<TQV_UsbDevice>& owner, bool isReconnected,
                             const TSerialPortFactory& ports)
    : FEsp(owner->PeerType() == ptESP),
      FContextTool(owner->ContextTool()),
      FLogId(owner->LogId()),
      FClock(owner->UsbClock()),
      FPortPath(owner->DevicePath()),
      FPort(ports()) {
  // FOwner and FLastCmdDevice are weak references, read through lock(). The owner also starts in
  // FNewDevices, so it gets a slot like any other user once the peer names its id.
  FOwner = owner;
  FNewDevices.push_back(owner);
  FLastCmdDevice = owner;
  FisReconnected = isReconnected;
  FEspStream.SetReconnected(isReconnected);
  // The read timeout is clamped to at least 1 ms so the division below cannot be by zero. For
  // example, a silence of 10000 ms over a 500 ms read timeout lets 20 consecutive empty reads pass
  // before NothingReceived ends the thread.
  const std::uint32_t readTimeout = std::max<std::uint32_t>(1, owner->ReadTimeoutMs());
  FTimeoutCountLimit = FEsp ? std::max<int>(1, static_cast<int>(kEspSilenceMs / readTimeout))
                            : kColdfireTimeoutLimit;
  // In a tool context the caller drives reads itself, so empty reads may be further apart. The
  // limit is multiplied accordingly.
  if (FContextTool) FTimeoutCountLimit *= kToolContextLimitFactor;
  FMessage.reserve(Report::kMaxBytes);
  if (LogOn()) {
    Log("TQV_UsbThread created, isReconnected=" + std::string(BoolText(isReconnected)) +
        ", CreateSuspended=" + std::string(BoolText(FContextTool)) + ", FOwner " +
        owner->ToString());
    Log("TQV_UsbThread created, FTimeoutCountLimit=" + std::to_string(FTimeoutCountLimit));
  }
  // FLockObj is held through the open and through the failure bookkeeping below. Other threads
  // calling into this object wait until the connection state is settled.
  std::lock_guard lock(FLockObj);
  std::string note;
  const TPortIo io = FPort->Open(FPortPath, kCdcBaud, note);
  if (!note.empty()) Log("TQV_UsbThread.OpenUSB " + FPortPath + ": " + note);
  // On failure no worker is started. The end fields are set directly instead of through End,
  // because End takes FLockObj, which this scope already holds.
  if (io.Failed()) {
    const std::string why =
        io.Meaning() == TOsErrorMeaning::InUse ? "already in use" : SystemErrorText(io.Error);
    owner->SetSystemError(io.Error, "Error open QV device \"" + owner->PortDisplayName() + "\"",
                          why);
    // The open error is logged only while the flag was still false. The exchange sets the flag, so
    // repeated open failures stay quiet in the error log.
    if (!FSuppressErrorOpen.exchange(true)) {
      LogError("TQV_UsbThread.Open_Windows " + owner->ErrorMessage());
    }
    Log("TQV_UsbThread.Create open failed -> terminate");
    // Emptying FNewDevices keeps the failed owner out of any later routing or notification through
    // this thread.
    FNewDevices.clear();
    FEndReason = TQV_UsbThreadEnd::OpenFailed;
    FLastError = io.Error;
    FErrorMessage = owner->ErrorMessage();
    return;
  }
  // A successful open clears a system error the owner may still carry from an earlier failed open.
  if (owner->ErrorCode() == QV_System_Err) owner->QuitError();
  Log("TQV_UsbThread.OpenUSB ok");
  FDeviceCount = 1;
  // In a tool context no worker runs; the caller alternates Write and Read on its own thread. The
  // worker gets the stop_token that Stop later triggers.
  if (!FContextTool) FWorker = std::jthread([this](std::stop_token stop) { Run(stop); });
}

TQV_UsbThread::~TQV_UsbThread() {
  // Stop joins the worker before the port is closed, so Run never touches a closed port.
  Stop();
  FPort->Close();
}

void TQV_UsbThread::Stop() {
  if (FWorker.joinable()) {
    FWorker.request_stop();
    // Waking the port makes a blocking read or write return, so join does not wait out a full read
    // timeout.
    FPort->Wake();
    FWorker.join();
  }
  // End keeps the first reason, so a thread that already ended for another reason keeps that
  // reason and message.
  if (!Terminated()) End(TQV_UsbThreadEnd::Stopped, ECANCELED, "TQV_UsbThread stopped");
}

// Each round sends at most one command and then does exactly one read, so reads keep the silence
// counter moving even while the queue is blocked.
void TQV_UsbThread::Run(const std::stop_token& stop) {
  Log("TQV_UsbThread.Execute started");
  try {
    while (!stop.stop_requested() && !Ended()) {
      const bool written = SendNextCommand();
      // If the write ended the thread or a stop was requested, no read follows. This keeps a
      // failed write from being followed by a read error that would be logged on top of it.
      if (stop.stop_requested() || Ended()) break;
      if (FEsp) {
        ReadESP(written);
      } else {
        ReadCDCBlock(written);
      }
    }
  } catch (const std::exception& error) {
    LogError(std::string("TQV_UsbThread.Execute failed: ") + error.what());
    End(TQV_UsbThreadEnd::Exception, kUsbErrorException, error.what());
  }
  LogStream(kTerminatedLine);
}

void TQV_UsbThread::End(TQV_UsbThreadEnd reason, int error, std::string message) {
  std::lock_guard lock(FLockObj);
  // Only the first call records anything. Later errors, including the Stopped from Stop, cannot
  // overwrite why the thread really ended.
  if (FEndReason != TQV_UsbThreadEnd::Running) return;
  FLastError = error;
  FErrorMessage = std::move(message);
  FEndReason = reason;
}

std::string TQV_UsbThread::ErrorMessage() const {
  std::lock_guard lock(FLockObj);
  return FErrorMessage;
}

bool TQV_UsbThread::GetUSBOpened() const {
  return FPort->IsOpen();
}

// Closes the handle but leaves the end state alone. A worker still running will see its next read
// or write fail.
void TQV_UsbThread::CloseUSB() {
  std::lock_guard lock(FLockObj);
  if (!FPort->IsOpen()) {
    Log("TQV_UsbThread.CloseUSB INVALID_HANDLE_VALUE");
    return;
  }
  FPort->Close();
  if (LogOn()) Log("TQV_UsbThread.CloseUSB Handle closed " + FPortPath);
}

// Does not close the port. It only makes the next empty read end the thread through
// NothingReceived, so data still arriving is read first.
void TQV_UsbThread::Close() {
  FTerminateOnTimeout = true;
  // RegisteredUsers takes FLockObj itself, so it is called before the lock below rather than
  // inside it.
  std::vector<UserPtr> users = RegisteredUsers();
  {
    std::lock_guard lock(FLockObj);
    for (const auto& weak : FNewDevices) {
      if (UserPtr user = weak.lock()) users.push_back(user);
    }
  }
  for (const UserPtr& user : users) {
    if (LoggerActive(user->LogId())) {
      LoggerLogIt(user->LogId(), "TQV_UsbThread.Close -> terminate on timeout");
    }
  }
}

// Bypasses the queue, pacing and the bookkeeping of SendCommandIntern. The write timeout grows
// with the data, e.g. 5 bytes get five times kWriteMsPerByte.
bool TQV_UsbThread::WriteNow(std::string_view data) {
  return !FPort->Write(data, kWriteMsPerByte * static_cast<std::uint32_t>(data.size())).Failed();
}

// ---------------------------------------------------------------------------------------------
// Logs

bool TQV_UsbThread::LogOn() const {
  return LoggerActive(FLogId);
}

void TQV_UsbThread::Log(std::string_view text) const {
  if (LogOn()) LoggerLogIt(FLogId, text);
}

void TQV_UsbThread::LogError(std::string_view text) const {
  if (LogOn()) LoggerError(FLogId, text);
}

// The stream log lives at FLogId + 1 and a debug log at FLogId + 2. A negative FLogId turns both
// off.
void TQV_UsbThread::LogStream(std::string_view text) const {
  if (FLogId >= 0 && LoggerActive(FLogId + 1)) LoggerLogIt(FLogId + 1, text);
}

TQV_UsbThread::UserPtr TQV_UsbThread::LockedOwner() const {
  std::lock_guard lock(FLockObj);
  return FOwner.lock();
}

std::shared_ptr<TQV_UsbDevice> TQV_UsbThread::Owner() const {
  return LockedOwner();
}

std::string TQV_UsbThread::UserText(const UserPtr& user) const {
  return user ? user->ToUserString() : std::string("nil");
}

// ---------------------------------------------------------------------------------------------
// Users

int TQV_UsbThread::AddDevice(const std::shared_ptr<TQV_UsbDevice>& device) {
  std::lock_guard lock(FLockObj);
  FNewDevices.push_back(device);
  ++FDeviceCount;
  if (LogOn()) {
    Log("TQV_UsbThread.AddDevice: Count=" + std::to_string(FDeviceCount) +
        ", NewCount=" + std::to_string(FNewDevices.size()) + ", Device=" + device->ToUserString());
    for (std::size_t i = 0; i < FDevices.size(); ++i) {
      // Slots are logged with their 1-based user ids, while FNewDevices keeps 0-based positions.
      Log("TQV_UsbThread.FDevices[" + std::to_string(i + 1) + "]=" + UserText(FDevices[i].lock()));
    }
    for (std::size_t i = 0; i < FNewDevices.size(); ++i) {
      Log("TQV_UsbThread.FNewDevices[" + std::to_string(i) +
          "]=" + UserText(FNewDevices[i].lock()));
    }
  }
  return FDeviceCount;
}

// A device found in a slot leaves its bit set in FClosedDevices, with bit index equal to slot
// index; user id 3 sets 0x04. UnclaimedReport then treats the peer's next report for that id as
// expected and queues no disconnect. A device found in neither list only lowers the count.
int TQV_UsbThread::RemoveDevice(const TQV_UsbDevice& device) {
  bool last = false;
  {
    std::lock_guard lock(FLockObj);
    const auto same = [&device](const std::weak_ptr<TQV_UsbDevice>& weak) {
      return weak.lock().get() == &device;
    };
    const auto slot = std::find_if(FDevices.begin(), FDevices.end(), same);
    const auto fresh = std::find_if(FNewDevices.begin(), FNewDevices.end(), same);
    std::string where = "=FOwner";
    if (slot != FDevices.end()) {
      slot->reset();
      const auto id = static_cast<int>(slot - FDevices.begin());
      FClosedDevices = static_cast<std::uint8_t>(FClosedDevices | (1u << id));
      where = "(FDevices)";
      if (LogOn()) Log("TQV_UsbThread.RemoveDevice: FClosedDevices=" + IntToHex(FClosedDevices, 2));
    } else if (fresh != FNewDevices.end()) {
      FNewDevices.erase(fresh);
      where = "(FNewDevices)";
    }
    // The count never goes below zero, even when the same device is removed twice.
    FDeviceCount = std::max(0, FDeviceCount - 1);
    if (LogOn()) {
      Log("TQV_UsbThread.RemoveDevice" + where + ": DeviceCount=" + std::to_string(FDeviceCount));
    }
    // When the owner leaves and users remain, ownership passes to the first live slot, or else to
    // the first new device. The repeat address moves along so the pointer chain in EspPointer
    // continues unbroken.
    if (FOwner.lock().get() == &device && FDeviceCount > 0) {
      const auto next = std::find_if(FDevices.begin(), FDevices.end(),
                                     [](const auto& weak) { return !weak.expired(); });
      UserPtr owner = next != FDevices.end() ? next->lock() : UserPtr();
      if (!owner && !FNewDevices.empty()) owner = FNewDevices.front().lock();
      if (owner) {
        owner->SetPeerRepeatAddr(device.PeerRepeatAddr());
        FOwner = owner;
        if (LoggerActive(owner->LogId())) {
          LoggerLogIt(owner->LogId(),
                      "TQV_UsbThread.RemoveDevice: neuer FOwner=" + owner->ToString());
        }
      }
    }
    last = FDeviceCount == 0;
  }
  // Close runs after the lock is released, because Close takes FLockObj itself.
  if (last) {
    Log("TQV_UsbThread.RemoveDevice: last device -> Close");
    Close();
  }
  return DeviceCount();
}

int TQV_UsbThread::DeviceCount() const {
  std::lock_guard lock(FLockObj);
  return FDeviceCount;
}

bool TQV_UsbThread::HasDevice(TQV_UsbDevice& device) const {
  const UserPtr owner = LockedOwner();
  // Threads are matched by device path only. A second device on the same path of a shared owner is
  // marked MultiUSB here as a side effect, which GetThread relies on before sharing the thread.
  const bool same = owner && owner->DevicePath() == device.DevicePath();
  if (same && owner->MultiUSB() && owner.get() != &device) device.SetMultiUSB(true);
  if (LogOn()) {
    Log("TQV_UsbThread.HasDevice(" + device.ToUserString() + ") " + std::string(BoolText(same)));
  }
  return same;
}

bool TQV_UsbThread::IsOwner(const TQV_UsbDevice& device) const {
  return LockedOwner().get() == &device;
}

void TQV_UsbThread::SetDeviceResetted() {
  std::vector<UserPtr> users = RegisteredUsers();
  {
    std::lock_guard lock(FLockObj);
    for (const auto& weak : FNewDevices) {
      if (UserPtr user = weak.lock()) users.push_back(user);
    }
  }
  for (const UserPtr& user : users) user->SetDeviceResetted();
}

TQV_UsbThread::UserPtr TQV_UsbThread::RegisteredUser(std::uint8_t id) const {
  // User ids are 1-based: id n lives in FDevices[n - 1], and ids outside 1..kMaxUsers have no
  // slot.
  if (id < 1 || id > kMaxUsers) return nullptr;
  std::lock_guard lock(FLockObj);
  return FDevices[id - 1].lock();
}

std::vector<TQV_UsbThread::UserPtr> TQV_UsbThread::RegisteredUsers() const {
  std::vector<UserPtr> users;
  std::lock_guard lock(FLockObj);
  for (const auto& weak : FDevices) {
    if (UserPtr user = weak.lock()) users.push_back(user);
  }
  return users;
}

// The new user the peer means by `id`: the one with that id, else one that asked for that slot,
// else the first that asked for none.
TQV_UsbThread::UserPtr TQV_UsbThread::ResolveNewUser(std::uint8_t id, bool esp) {
  std::lock_guard lock(FLockObj);
  std::vector<UserPtr> fresh;
  for (const auto& weak : FNewDevices) {
    if (UserPtr user = weak.lock()) fresh.push_back(user);
  }
  const auto first = [&fresh](auto condition) {
    const auto found = std::find_if(fresh.begin(), fresh.end(), condition);
    return found != fresh.end() ? *found : UserPtr();
  };
  // The three searches run in order. For example, a user whose UserID is still kNoUserId but whose
  // RegisterID equals id wins over one that asked for no slot.
  if (UserPtr user = first([id](const UserPtr& u) { return u->UserID() == id; })) return user;
  if (UserPtr user = first([id](const UserPtr& u) {
        return u->UserID() == TQV_BaseDevice::kNoUserId && u->RegisterID() == id;
      })) {
    return user;
  }
  // On an ESP peer the last fallback also requires that the user has no UserID yet. This keeps a
  // user already bound to another id from being taken over.
  return first([esp](const UserPtr& u) {
    return u->RegisterID() == TQV_BaseDevice::kNoUserId &&
           (!esp || u->UserID() == TQV_BaseDevice::kNoUserId);
  });
}

// Precondition: id lies in 1..kMaxUsers, since it indexes FDevices[id - 1] and shifts the closed
// bit. Any pending disconnect for the id is dropped, because the slot is now in use again.
void TQV_UsbThread::Register(const UserPtr& user, std::uint8_t id) {
  UserPtr owner;
  {
    std::lock_guard lock(FLockObj);
    std::erase_if(FNewDevices,
                  [&user](const auto& weak) { return weak.lock().get() == user.get(); });
    FDevices[id - 1] = user;
    FLastCmdDevice = user;
    std::erase(FMissingDisconnects, id);
    FClosedDevices = static_cast<std::uint8_t>(FClosedDevices & ~(1u << (id - 1)));
    owner = FOwner.lock();
  }
  if (LogOn()) {
    Log((FEsp ? "TQV_UsbThread.ReadESP FDevices[" : "### ReadCDCBlock: CF-UserID=") +
        std::to_string(id) + (FEsp ? "]=" + user->ToUserString() : std::string()));
  }
  user->SetCFUserID(id);
  // A user joining an existing owner inherits its repeat address and hard-feature word, so both
  // stay the same across users of one connection.
  if (owner && owner != user) {
    if (owner->PeerRepeatAddr() != 0) user->SetPeerRepeatAddr(owner->PeerRepeatAddr());
    if (owner->HardFeature32() != 0) user->ReportHardFeature32(owner->HardFeature32());
  }
}

// Users the peer has already refused as too many are skipped. A later refusal naming no user then
// goes to a user not yet marked.
TQV_UsbThread::UserPtr TQV_UsbThread::FirstNewUserNotRefused() const {
  std::lock_guard lock(FLockObj);
  for (const auto& weak : FNewDevices) {
    UserPtr user = weak.lock();
    if (user && !user->TooManyUsers()) return user;
  }
  return nullptr;
}

bool TQV_UsbThread::NewUsersWait() const {
  std::lock_guard lock(FLockObj);
  return std::any_of(FNewDevices.begin(), FNewDevices.end(),
                     [](const auto& weak) { return !weak.expired(); });
}

// ---------------------------------------------------------------------------------------------
// Commands

void TQV_UsbThread::AddCommand(std::string data, const std::shared_ptr<TQV_UsbDevice>& device) {
  // The first byte of each queued command is a leading byte and not part of the command tested
  // here. An empty data string yields an empty view.
  const std::string_view cmd = std::string_view(data).substr(std::min<std::size_t>(1, data.size()));
  if (LogOn() || LoggerActive(device->LogId())) {
    const std::string line =
        "QV_UsbThread.AddCommand: " + HexDump(data) + " (" + device->ToUserString() + ")";
    Log(line);
    if (device->LogId() != FLogId && LoggerActive(device->LogId())) {
      LoggerLogIt(device->LogId(), line);
    }
  }
  // NVS block reads are accepted only from the owner; from any other user they are dropped before
  // queuing.
  if (IsPeerCommand(cmd, kPeerNvsRead) && ByteAt(cmd, 2) == kNvsBlockRead && !IsOwner(*device)) {
    Log("QV_UsbThread.AddCommand: ignore cmd (not owner)");
    return;
  }
  std::lock_guard lock(FLockObj);
  // DisconnectId 0 marks an ordinary command, while QueueMissingDisconnects adds entries with
  // empty bytes and a nonzero id.
  FCmdList.push_back({std::move(data), device, 0});
}

void TQV_UsbThread::RequestHardFeature() {
  const UserPtr owner = LockedOwner();
  if (!owner) return;
  // The flag makes RouteEspReport treat the matching answer as hard-feature data for all users;
  // HardFeaturesToAll clears it. In a tool context the command goes out at once because no worker
  // would send it.
  FReadHardFeatureRequested = true;
  AddCommand(std::string("\x04\x85\x45\x69\x05", 5), owner);
  if (FContextTool) Write();
}

void TQV_UsbThread::DeleteCommands(const TQV_UsbDevice& device) {
  std::lock_guard lock(FLockObj);
  int index = 0;
  // index counts every command visited, so the log shows each deleted command's position in the
  // queue as it was before deletion.
  std::erase_if(FCmdList, [&](const TCommand& command) {
    const bool mine = command.User.lock().get() == &device;
    if (mine && LogOn()) {
      Log("Delete cmd[" + std::to_string(index) + "] " + HexDump(command.Bytes));
    }
    ++index;
    return mine;
  });
}

int TQV_UsbThread::GetPendingCmdsCount() const {
  std::lock_guard lock(FLockObj);
  return static_cast<int>(FCmdList.size());
}

// The owner's pacing: false when the next command has to wait.
bool TQV_UsbThread::PaceCommands() {
  const UserPtr owner = LockedOwner();
  if (!owner) return true;
  const std::uint32_t delay = owner->GetDelayNextCmdMs();
  if (delay == 0) return true;
  // On an ESP peer a delay of 1 is cleared and does not hold back the command.
  if (delay == 1 && FEsp) {
    owner->SetDelayNextCmdMs(0);
    return true;
  }
  if (LogOn()) Log("TQV_UsbThread.SendNextCommand: delay cmd ms=" + std::to_string(delay));
  // The worker returns false so this round only reads, and the delay is checked again next round.
  // In a tool context the caller's thread sleeps the delay and sends now.
  if (!FContextTool) return false;
  SleepMs(delay);
  return true;
}

bool TQV_UsbThread::SendNextCommand() {
  if (GetPendingCmdsCount() == 0 || !PaceCommands()) return false;
  TCommand command;
  {
    std::lock_guard lock(FLockObj);
    if (FCmdList.empty()) return false;
    // The front is copied, not popped. A command waiting for an answer stays at the head of the
    // queue and blocks those behind it.
    command = FCmdList.front();
  }
  // Pops only if the front is still the command copied above. Between the two locks another thread
  // may have changed the queue, e.g. through DeleteCommands.
  const auto removeFirst = [this, &command] {
    std::lock_guard lock(FLockObj);
    if (!FCmdList.empty() && FCmdList.front().Bytes == command.Bytes &&
        FCmdList.front().DisconnectId == command.DisconnectId) {
      FCmdList.pop_front();
    }
  };
  if (command.DisconnectId != 0) {
    removeFirst();
    return SendCommandDisconnect(command.DisconnectId);
  }
  const UserPtr user = command.User.lock();
  const std::string_view cmd =
      std::string_view(command.Bytes).substr(std::min<std::size_t>(1, command.Bytes.size()));
  // A command whose user is gone, or that holds only its leading byte, is discarded and the queue
  // moves on next round.
  if (!user || cmd.empty()) {
    Log("TQV_UsbThread.SendNextCommand: cmd is empty");
    removeFirst();
    return false;
  }
  const TCmdResponseType awaited = user->CmdResponse();
  // While a user awaits an answer, its commands wait too. A login command is still let through
  // when the awaited answer is the login itself.
  if (awaited != crt_none && !(IsLoginCommand(cmd) && awaited == crt_login)) {
    if (LogOn())
      Log("TQV_UsbThread.SendNextCommand: wait CmdResponse " + CmdResponseTypeName(awaited));
    return false;
  }
  removeFirst();
  if (IsPeerCommand(cmd, kPeerReadUsers) && ByteAt(cmd, 2) == kPeerReadUsersTable) {
    FReadConnectedUsers = true;
    Log("TQV_UsbThread.SendNextCommand -> ReadConnectedUsers");
  }
  if (LogOn()) {
    Log("TQV_UsbThread.SendNextCommand: " + HexDump(command.Bytes) + " (" + UserText(user) + ")");
  }
  // The command is already removed, so a refused user's commands are dropped for good, except
  // login and stop-stream.
  if (user->TooManyUsers() && !IsLoginCommand(cmd) && !IsPeerCommand(cmd, kPeerStopStream)) {
    if (LogOn()) {
      Log("TQV_UsbThread.SendNextCommand TooManyUsers, Kdo abweisen: " + HexDump(command.Bytes) +
          " (" + UserText(user) + ")");
    }
    return false;
  }
  if (StopWouldHitAnotherUser(user, cmd)) {
    Log("TQV_UsbThread.SendNextCommand: stop of a user without slot dropped (" + UserText(user) +
        ")");
    user->SetStopSent(true);
    return false;
  }
  bool switchFirst = false;
  {
    std::lock_guard lock(FLockObj);
    // A switch is needed for resume and stop commands, for a user other than the last one
    // addressed, and right after a disconnect has left the peer on another user.
    switchFirst = IsResumeCommand(cmd) || IsPeerCommand(cmd, kPeerStopStream) ||
                  FLastCmdDevice.lock() != user || FDisconnectedUserId != 0;
  }
  if (switchFirst && !IsLoginCommand(cmd)) {
    if (LogOn()) Log("TQV_UsbThread.SendNextCommand switch to: " + UserText(user));
    if (!SwitchTo(user)) return false;
  }
  return SendCommandIntern(user, command.Bytes);
}

// Only a shared connection switches, and only to a user whose id is known.
bool TQV_UsbThread::SwitchTo(const UserPtr& user) {
  const UserPtr owner = LockedOwner();
  const std::uint8_t id = SwitchId(*user);
  // Returning true without switching lets the command go out unchanged on an unshared connection,
  // or for a user with no known slot.
  if (!owner || !owner->MultiUSB() || id < 1 || id > kMaxUsers) return true;
  SleepMs(kSwitchPauseMs);
  // FLastCmdDevice changes only after the switch command was written. A failed write leaves the
  // old target in place and the command is not sent.
  if (!SendCommandIntern(nullptr, SwitchCommand(id))) return false;
  {
    std::lock_guard lock(FLockObj);
    FLastCmdDevice = user;
    FDisconnectedUserId = 0;
  }
  SleepMs(kSwitchPauseMs);
  return true;
}

std::uint8_t TQV_UsbThread::SwitchId(const TQV_UsbDevice& user) {
  const std::uint8_t id = user.UserID();
  // Falls back to RegisterID while the peer has not yet confirmed a UserID.
  return id == TQV_BaseDevice::kNoUserId ? user.RegisterID() : id;
}

// A user without a slot on a shared connection cannot be switched to: its stop would end the
// stream of whichever user the peer serves now (a refused fifth user would stop the fourth).
// Such a user has no stream of its own to stop.
bool TQV_UsbThread::StopWouldHitAnotherUser(const UserPtr& user, std::string_view cmd) const {
  if (!IsPeerCommand(cmd, kPeerStopStream)) return false;
  const UserPtr owner = LockedOwner();
  const std::uint8_t id = SwitchId(*user);
  // The stop is kept back only when other users share the connection. With a single user, the stop
  // goes through even without a slot.
  return owner && owner->MultiUSB() && (id < 1 || id > kMaxUsers) && DeviceCount() > 1;
}

// Switches the peer to an orphaned user and stops its stream. Clearing FLastCmdDevice and setting
// FDisconnectedUserId forces the next ordinary command to switch back to its own user first.
bool TQV_UsbThread::SendCommandDisconnect(std::uint8_t id) {
  Log("TQV_UsbThread.SendCommandDisconnect switch to user " + std::to_string(id));
  if (!SendCommandIntern(nullptr, SwitchCommand(id))) return false;
  {
    std::lock_guard lock(FLockObj);
    FDisconnectedUserId = id;
    FLastCmdDevice.reset();
  }
  SleepMs(kSwitchPauseMs);
  Log("TQV_UsbThread.SendCommandDisconnect send stop");
  const std::string stop{'\x02', static_cast<char>(kCmdPeerPrefix),
                         static_cast<char>(kPeerStopStream)};
  return SendCommandIntern(nullptr, stop);
}

bool TQV_UsbThread::SendCommandIntern(const UserPtr& user, std::string_view data) {
  // The write timeout grows with the command size. A successful write hands the command, without
  // its leading byte, to AfterCommandWritten.
  const TPortIo io = FPort->Write(data, kWriteMsPerByte * static_cast<std::uint32_t>(data.size()));
  if (!io.Failed()) {
    if (LogOn() || (FLogId >= 0 && LoggerActive(FLogId + 1))) {
      Log("*****  QV_UsbThread.SendCommandIntern ok: " + HexDump(data));
      Log("{" + HexDump(data) + "}");
      LogStream("{" + HexDump(data) + "}");
    }
    AfterCommandWritten(user, data.substr(1));
    return true;
  }
  // A timeout after part of the command went out ends the thread with kUsbErrorTimeout and a count
  // of bytes written. A timeout with nothing written uses kUsbErrorWriteTimeout instead.
  if (io.Meaning() == TOsErrorMeaning::TimedOut && io.Bytes > 0) {
    const std::string text = "Sending command Timeout, requested=" + std::to_string(data.size()) +
                             ", written=" + std::to_string(io.Bytes) + ", data=" + HexDump(data);
    LogError("QV_UsbThread: " + text);
    End(TQV_UsbThreadEnd::WriteTimeout, kUsbErrorTimeout, text);
    return false;
  }
  if (io.Meaning() == TOsErrorMeaning::TimedOut) {
    const std::string text = "Sending command failed: " + OsErrorText(io.Error);
    LogError("QV_UsbThread: " + text + " cmd=" + HexDump(data));
    End(TQV_UsbThreadEnd::WriteTimeout, kUsbErrorWriteTimeout, text);
    return false;
  }
  // Other failures are recorded as a system error on the sending user or, for internal switch and
  // stop commands, on the owner. That user's message becomes the end message.
  const UserPtr target = user ? user : LockedOwner();
  std::string text =
      "Sending command failed: (" + std::to_string(io.Error) + ")=" + SystemErrorText(io.Error);
  if (target) {
    target->SetSystemError(io.Error, "Sending command failed", SystemErrorText(io.Error));
    text = target->ErrorMessage();
  }
  LogError("QV_UsbThread: " + text + " cmd=" + HexDump(data));
  End(io.Meaning() == TOsErrorMeaning::Stopped ? TQV_UsbThreadEnd::Stopped
                                               : TQV_UsbThreadEnd::WriteFailed,
      io.Error, text);
  return false;
}

void TQV_UsbThread::AfterCommandWritten(const UserPtr& user, std::string_view cmd) {
  const UserPtr owner = LockedOwner();
  // Once the user's command has cleared the peer buffer, that user's slot ignores report data
  // until CdcHeaderFacts sees the peer's buffer-cleared header. A refused user gets no such flag,
  // so its too-many answer still arrives.
  if (ClearsPeerBuffer(cmd) && user) {
    const std::uint8_t id = user->UserID();
    if (user->TooManyUsers()) {
      Log("TQV_UsbThread.SendCommandIntern: TooManyUsers -> Do not ignore data");
    } else {
      if (id >= 1 && id <= kMaxUsers) {
        std::lock_guard lock(FLockObj);
        FIgnoreDataUntilStreamInterrupted[id - 1] = true;
      }
      if (LogOn())
        Log("TQV_UsbThread.SendCommandIntern: IgnoreDataUntilStreamInterrupted[" +
            std::to_string(id) + "]");
      user->ReceiveBuffer().Clear();
    }
  }
  const bool reset = IsPeerCommand(cmd, kPeerReset) || IsPeerCommand(cmd, kPeerReset2);
  if (reset && owner) {
    Log("QV_UsbThread.SendCommandIntern ResetCmdSent");
    owner->MarkResetCmdSent();
  }
  if (reset || IsPeerCommand(cmd, kPeerStopStream)) {
    if (user) user->SetStopSent(true);
    Log(std::string("QV_UsbThread.SendCommandIntern: Stop/Reset gesendet (") +
        (user ? UserText(user) : std::string("target = nil")) + ")");
    // A stop or reset from the owner makes a later silence expected, so NothingReceived logs the
    // terminating timeout as information instead of as an error.
    if (user && user == owner) FTimeoutExpected = true;
  }
  if (IsPeerCommand(cmd, kPeerTimeoutExpected)) FTimeoutExpected = true;
  if (owner) {
    if (const std::uint32_t pause = PacingAfter(cmd, FEsp); pause != 0)
      owner->SetDelayNextCmdMs(pause);
  }
  // Remembers when the repeat-address command went out. EspPointer measures its reconnect wait
  // from this time.
  if (ByteAt(cmd, 0) == kCmdRepeatAddress && ByteAt(cmd, 1) == kCmdRepeatAddressSecond) {
    FRepeatAddrTicks = FClock.MonotonicMs();
    Log("TQV_UsbThread.SendCommandIntern: ESP repeat addr -> start timeout");
  }
  if (IsToolsCommand(cmd)) {
    std::lock_guard lock(FLockObj);
    // The last addressed user becomes the receiver of the next tools data. CdcTarget consumes this
    // once.
    FToolsDataDevice = FLastCmdDevice;
    if (const UserPtr receiver = FToolsDataDevice.lock(); receiver && LogOn()) {
      LoggerLogIt(FLogId, "TQV_UsbThread.SendCommandIntern: ToolsData expected, userid=" +
                              std::to_string(receiver->UserID()));
    }
  }
  if (!user) return;
  user->SetLastCommand(cmd);
  // Only ESP users set the answer they await after a send; on Coldfire nothing waits on
  // CmdResponse from here.
  if (FEsp) user->SetCmdResponseAfterSend(cmd);
}

// ---------------------------------------------------------------------------------------------
// Reading

TPortIo TQV_UsbThread::ReadPort(std::span<std::uint8_t> out) {
  const UserPtr owner = LockedOwner();
  // The owner's read timeout applies to every read; without an owner the ESP default is used.
  const std::uint32_t timeout = owner ? owner->ReadTimeoutMs() : TQV_UsbDevice::kEspReadTimeoutMs;
  ++FReadCalls;
  const TPortIo io = FPort->Read(out, timeout);
  FTotalBytesRead += io.Bytes;
  return io;
}

// A failed read ends the thread; false.
bool TQV_UsbThread::ReadFailure(const TPortIo& io, std::string_view where) {
  const UserPtr owner = LockedOwner();
  // A read that was woken by Stop ends the thread as Stopped rather than as a read failure.
  if (io.Meaning() == TOsErrorMeaning::Stopped) {
    End(TQV_UsbThreadEnd::Stopped, io.Error, "TQV_UsbThread stopped");
    return false;
  }
  const bool afterReset = owner && owner->ResetCmdSent();
  // In a tool context a read error right after a reset command is ignored and the thread keeps
  // running.
  if (afterReset && FContextTool) {
    Log(std::string(where) + ": ignore read error after reset cmd");
    return false;
  }
  std::string message =
      "Reading from USB failed: (" + std::to_string(io.Error) + ")=" + SystemErrorText(io.Error);
  if (owner) {
    owner->SetSystemError(io.Error, "Reading from USB failed", SystemErrorText(io.Error));
    message = owner->ErrorMessage();
  }
  LogError(std::string(where) + " Buffer " + message + " ###");
  // After a reset the pointer chain and timestamp cannot be trusted. They are cleared on the owner
  // before the thread ends.
  if (afterReset) {
    Log(std::string(where) + ": no recover after reset cmd");
    owner->SetPeerRepeatAddr(0);
    owner->ForgetLastTimestamp();
  }
  End(TQV_UsbThreadEnd::ReadFailed, io.Error, message);
  return false;
}

// An empty read. Empty reads count toward the limit whenever no command went out in the round,
// so that a queue blocked by an awaited answer cannot hide a silent counter.
void TQV_UsbThread::NothingReceived(bool commandWritten, std::string_view where) {
  const UserPtr owner = LockedOwner();
  // With commands pending on an ESP peer that awaits login, a timer starts at the first empty
  // read; FLoginTicks of 0 means not started. The thread ends once more than kLoginWaitMs have
  // passed since then.
  if (GetPendingCmdsCount() > 0) {
    if (FEsp && owner && owner->CmdResponse() == crt_login) {
      const std::int64_t now = FClock.MonotonicMs();
      if (FLoginTicks == 0) {
        FLoginTicks = now;
        Log(std::string(where) + ": start login ticks");
      } else if (now - FLoginTicks > kLoginWaitMs) {
        const std::string text = std::string(where) + " wait login expired: terminate Thread";
        LogError(text);
        End(TQV_UsbThreadEnd::LoginExpired, kUsbErrorTimeout, text);
        return;
      }
    } else {
      FLoginTicks = 0;
    }
    // A round that wrote a command does not count its empty read, because the answer may still be
    // on its way.
    if (commandWritten) {
      Log(std::string(where) + ": nothing received, but pending commands");
      return;
    }
  }
  if (FTerminateOnTimeout) {
    const std::string text = std::string(where) + " terminate on timeout: terminate Thread";
    if (FTimeoutExpected) {
      Log(text);
    } else {
      LogError(text);
    }
    End(TQV_UsbThreadEnd::Timeout, kUsbErrorTimeout, text);
    return;
  }
  // While the owner reports a reference clock error, empty reads are not counted.
  if (owner && owner->ReferenceClockError()) return;
  const int count = ++FTimeoutCount;
  // The counter must exceed the limit. With a limit of 20, the 21st empty read in a row ends the
  // thread. EspPointer, CdcToolsData and CdcReportData reset it to 0.
  if (count > FTimeoutCountLimit) {
    const std::string text = std::string(where) + " timeout count (" +
                             std::to_string(FTimeoutCountLimit) + ") expired: terminate Thread";
    LogError(text);
    End(TQV_UsbThreadEnd::Timeout, kUsbErrorTimeout, text);
    return;
  }
  if (LogOn()) Log(std::string(where) + ": timeout count =" + std::to_string(count) + " -> ignore");
}

// Used in a tool context. On a Coldfire peer one block read is made; in both cases false means the
// thread has ended.
bool TQV_UsbThread::Read() {
  if (Ended()) return false;
  if (FEsp) {
    for (int attempt = 0; attempt < kToolReadAttempts && !Ended(); ++attempt) {
      if (ReadESP(false)) break;
    }
  } else {
    ReadCDCBlock(false);
  }
  return !Ended();
}

bool TQV_UsbThread::Write() {
  if (Ended()) return false;
  SendNextCommand();
  return !Ended();
}

// ---------------------------------------------------------------------------------------------
// ESP stream

bool TQV_UsbThread::ReadESP(bool commandWritten) {
  // A read with neither bytes nor success ends the thread. A failed read that still returned bytes
  // is parsed first and fails only afterwards.
  const TPortIo io = ReadPort(FinBuffer);
  if (io.Failed() && io.Bytes == 0) return ReadFailure(io, "TQV_UsbThread.ReadESP");
  if (io.Bytes == 0) {
    NothingReceived(commandWritten, "TQV_UsbThread.ReadESPNoReceive");
    return false;
  }
  FEspStream.Append(std::string_view(reinterpret_cast<const char*>(FinBuffer.data()), io.Bytes));
  bool delivered = false;
  // The stream keeps a partial report until a later read completes it. NeedMore ends this pass,
  // and skipped bytes are reported and passed over.
  while (true) {
    const TQV_EspStep step = FEspStream.Next();
    if (step.Kind == TQV_EspStepKind::NeedMore) {
      if (LogOn() && !FEspStream.Kept().empty()) {
        Log("TQV_UsbThread.ReadESP: Too less bytes expected=" +
            std::to_string(step.Missing + FEspStream.Kept().size()) +
            " read=" + std::to_string(FEspStream.Kept().size()));
      }
      break;
    }
    if (step.Kind == TQV_EspStepKind::Skipped) {
      EspSkipped(step);
      continue;
    }
    delivered = EspReport(*Report::FromBytes(step.Bytes)) || delivered;
  }
  // Disconnects for orphaned ids are queued only when no new user waits. Until then, Register can
  // still take the id out of FMissingDisconnects.
  if (!NewUsersWait()) QueueMissingDisconnects();
  if (io.Failed()) ReadFailure(io, "TQV_UsbThread.ReadESP");
  return delivered;
}

void TQV_UsbThread::EspSkipped(const TQV_EspStep& step) {
  const std::string_view dropped = step.Bytes;
  // Skips that are not format errors come from the first receive or a reconnect. They are only
  // logged and never reported to a user.
  if (!step.FormatError) {
    if (!LogOn()) return;
    if (FEspStream.Reconnected()) {
      Log("TQV_UsbThread.ReadESP: ignore Magic error after reconnect");
    } else if (step.MagicFound) {
      Log("TQV_UsbThread.ReadESP first receive: skip " + std::to_string(dropped.size()) +
          " bytes before magic -> " + HexDump(dropped));
    } else {
      Log("TQV_UsbThread.ReadESP first receive: ignore bytes");
    }
    return;
  }
  switch (step.Reason) {
    case TQV_EspSkip::InvalidCount:
      FPendingFormatError = "Input data format error in " + HexDump(dropped);
      Log("TQV_UsbThread.ReadESP: invalid data=" + HexDump(dropped));
      break;
    case TQV_EspSkip::SecondMagic:
      FPendingFormatError = "Input data format error: second magic" + HexDump(dropped);
      break;
    case TQV_EspSkip::MagicInValues:
      FPendingFormatError = "Input data format error: Magic error in Values";
      Log("TQV_UsbThread.ReadESP: found header in values[" + std::to_string(step.ValueIndex) +
          "] -> skip " + std::to_string(dropped.size()) + " bytes");
      break;
    default:
      FPendingFormatError = "Input data format error: Magic error in " + HexDump(dropped);
      Log(step.MagicFound ? "TQV_UsbThread.ReadESP: skip " + std::to_string(dropped.size()) +
                                " bytes before magic -> " + HexDump(dropped)
                          : std::string("TQV_UsbThread.ReadESP: magic error -> ignore bytes"));
      break;
  }
  // The pending text reaches the user whose next report passes EspPointer, through
  // InjectPendingError.
  FLastError = kUsbErrorBadFormat;
  LogError("TQV_UsbThread.ReadESP " + FPendingFormatError);
}

bool TQV_UsbThread::EspReport(const TQV_TransmitReport& report) {
  ++FTotalReports;
  if (FLogId >= 0 && LoggerActive(FLogId + 1)) {
    FMessage.clear();
    report.AppendLowLevelLogLine(FMessage);
    LogStream(FMessage);
  }
  const std::uint8_t id = QV_EspUserId(report);
  const UserPtr owner = LockedOwner();
  // The peer's no-user id is allowed; any other id outside 1..kMaxUsers is rejected. The repeat
  // address is still moved past the report so the pointer chain stays in step.
  if (id != TQV_BaseDevice::kNoUserId && (id < 1 || id > kMaxUsers)) {
    FPendingFormatError = "Invalid user ID " + std::to_string(id) + " -> ignore report";
    FLastError = kUsbErrorBadFormat;
    LogError("TQV_UsbThread.ReadESP " + FPendingFormatError);
    if (owner) owner->SetPeerRepeatAddr(report.NextBufferPointer(Report::kUsbPointerMask));
    return false;
  }
  const UserPtr user = EspTarget(report, id);
  // A report is delivered only with both a target and an owner, and only if its buffer pointer
  // fits the chain.
  if (!user || !owner || !EspPointer(user, report, id)) return false;
  RouteEspReport(user, report);
  return true;
}

TQV_UsbThread::UserPtr TQV_UsbThread::EspTarget(const TQV_TransmitReport& report, std::uint8_t id) {
  // The peer names no user when it refuses one. The first new user not yet refused takes the
  // report and is marked as too many.
  if (id == TQV_BaseDevice::kNoUserId) {
    const UserPtr user = FirstNewUserNotRefused();
    if (!user) {
      Log("TQV_UsbThread.ReadESP userid = $FF, aber in FNewDevices NICHT gefunden -> ignore");
      return nullptr;
    }
    if (LogOn()) Log("TQV_UsbThread.ReadESP userid = $FF, target=" + UserText(user));
    user->SetTooManyUsers(true);
    return user;
  }
  if (UserPtr user = RegisteredUser(id)) return user;
  if (UserPtr user = ResolveNewUser(id, true)) {
    // A new user's reports are left unclaimed until its login completes, so it is not registered
    // early.
    if (!CheckLogin(user, report)) {
      Log("TQV_UsbThread.ReadESP: target not registered");
      UnclaimedReport(report, id);
      return nullptr;
    }
    Register(user, id);
    return user;
  }
  // An NVS answer for an unknown id goes to the first registered user instead of being treated as
  // unclaimed.
  if (QV_IsEspNvsAnswer(report)) {
    const std::vector<UserPtr> users = RegisteredUsers();
    if (!users.empty()) {
      if (LogOn()) {
        Log("TQV_UsbThread.ReadESP NVS userId(" + std::to_string(id) + ") umbiegen auf FDevices[" +
            std::to_string(users.front()->UserID()) + "]=" + UserText(users.front()));
      }
      return users.front();
    }
  }
  UnclaimedReport(report, id);
  return nullptr;
}

// A new user receives nothing until its login is through: the peer's buffer-cleared status, then
// the version message.
bool TQV_UsbThread::CheckLogin(const UserPtr& user, const TQV_TransmitReport& report) {
  const TLoginState state = user->LoginState();
  if (state == ls_waitBufferCleared && QV_IsEspBufferCleared(report)) {
    user->SetLoginState(ls_waitVersion);
  } else if (state == ls_waitVersion && QV_IsEspMessage(report, kCodeVersion)) {
    user->SetLoginState(ls_registered);
  }
  return user->LoginState() == ls_registered;
}

// A report for a user nobody here serves: the peer is told to drop that user once the read is
// used up, unless this process closed the user itself.
void TQV_UsbThread::UnclaimedReport(const TQV_TransmitReport& report, std::uint8_t id) {
  Log("TQV_UsbThread.ReadESP: -> ignore report");
  if (const UserPtr owner = LockedOwner()) {
    owner->SetPeerRepeatAddr(report.NextBufferPointer(Report::kUsbPointerMask));
  }
  std::lock_guard lock(FLockObj);
  // Precondition: id lies in 1..kMaxUsers, which EspReport has checked. For example, id 2 tests
  // bit 0x02 and clears it, so only the first unclaimed report after a local close is spared a
  // disconnect.
  const auto bit = static_cast<std::uint8_t>(1u << (id - 1));
  if ((FClosedDevices & bit) != 0) {
    FClosedDevices = static_cast<std::uint8_t>(FClosedDevices & ~bit);
    if (LogOn()) {
      LoggerLogIt(FLogId,
                  "TQV_UsbThread.ReadESP no MissingDisconnect: userId=" + std::to_string(id) +
                      " FClosedDevices=" + IntToHex(FClosedDevices, 2));
    }
    return;
  }
  // Each id is listed once, however many of its reports arrive unclaimed.
  if (std::find(FMissingDisconnects.begin(), FMissingDisconnects.end(), id) ==
      FMissingDisconnects.end()) {
    FMissingDisconnects.push_back(id);
  }
}

// The pointer chain of the connection; false when the report is dropped during a reconnection.
bool TQV_UsbThread::EspPointer(const UserPtr& user, const TQV_TransmitReport& report,
                               std::uint8_t id) {
  const UserPtr owner = LockedOwner();
  // A repeat address of 0 means no chain yet, so the first report is accepted with any pointer.
  const std::uint32_t expected = owner->PeerRepeatAddr() & Report::kUsbPointerMask;
  const std::uint32_t found = report.BufferPointer() & Report::kUsbPointerMask;
  if (owner->PeerRepeatAddr() != 0 && found != expected) {
    if (LogOn()) {
      Log("TQV_UsbThread.ReadESP BufferPtr[" + std::to_string(id) + "]: expected=0x" +
          IntToHex(expected, 5) + " found=0x" + IntToHex(found, 5));
    }
    // While reconnecting, mismatched reports are dropped. Once kRepeatAddrWaitMs have passed since
    // the repeat-address command, the reconnect is reported as failed a single time, because the
    // time is reset.
    if (FisReconnected) {
      Log("TQV_UsbThread.ReadESP BufferPtr[" + std::to_string(id) +
          "]: ignore report during reconnect");
      const std::int64_t sent = FRepeatAddrTicks;
      if (sent != 0 && FClock.MonotonicMs() - sent > kRepeatAddrWaitMs) {
        FRepeatAddrTicks = 0;
        owner->SetReconnectFailed(false, QV_IsEspBufferCleared(report));
        if (user != owner) user->SetReconnectFailed(false, QV_IsEspBufferCleared(report));
      }
      return false;
    }
  } else if (FisReconnected) {
    FisReconnected = false;
    FEspStream.SetReconnected(false);
    Log("TQV_UsbThread.ReadESP reset IsReconnected");
    owner->ReceivedBufferAmount(0);
  }
  // Every accepted report sets the expected pointer of the next one and resets the silence
  // counter.
  owner->SetPeerRepeatAddr(report.NextBufferPointer(Report::kUsbPointerMask));
  FTimeoutCount = 0;
  // The login answer is taken as complete once the user reaches ls_registered, which lets its
  // queued commands flow again.
  if (user->CmdResponse() == crt_login && user->LoginState() == ls_registered) {
    Log("TQV_UsbThread.ReadESP Login ok: -> reset wait CmdResponse crt_login");
    user->SetCmdResponse(crt_none);
  }
  InjectPendingError(user, true);
  return true;
}

void TQV_UsbThread::InjectPendingError(const UserPtr& user, bool esp) {
  if (FPendingFormatError.empty()) return;
  // ESP users get the pending text as a message appended to their buffer. Coldfire users get the
  // fixed lost-frames frame inserted at the front instead of the text.
  if (esp) {
    Report::BuildMessage(kCodeErrorText, FPendingFormatError, FMessage);
    WriteToUser(user, FMessage, false);
  } else {
    const std::string frame = ErrorTextFrame(kUsbFramesLostText);
    if (LogOn()) {
      Log("Lesen jetzt ok -> Fehlermeldung ERROR_BAD_FORMAT nachholen: " + HexDump(frame));
    }
    WriteToUser(user, frame, true);
  }
  FPendingFormatError.clear();
}

void TQV_UsbThread::RouteEspReport(const UserPtr& user, const TQV_TransmitReport& report) {
  const UserPtr owner = LockedOwner();
  TQV_EspRouteFacts facts;
  facts.HardFeatureRequested = FReadHardFeatureRequested;
  facts.Firmware = user->FirmwareVersionNumber();
  facts.ForwardsHardFeatures = user->Opt7019();
  switch (QV_EspRoute(report, facts)) {
    case TQV_EspRoute::Tools:
      EspTools(user, report);
      break;
    case TQV_EspRoute::HardFeatures:
      HardFeaturesToAll(QV_EspHardFeatureWord(QV_EspToolsPayload(report)));
      break;
    case TQV_EspRoute::Debug:
      if (FLogId >= 0 && LoggerActive(FLogId + 2)) {
        report.ToBinaryReport(TQV_ScramblerSource::EspFlags, FMessage);
        LoggerLogIt(FLogId + 2, FMessage);
      }
      break;
    case TQV_EspRoute::BufferCleared:
      Log("TQV_UsbThread.ReadESP TransmitReport BufferCleared ###");
      user->ReceiveBuffer().Clear();
      user->ReceiveBuffer().SetReceivedDataIgnored();
      break;
    case TQV_EspRoute::Forward:
      EspForward(user, report);
      break;
  }
  // Answers are tracked against the owner, or against the user itself when no owner remains.
  QV_TrackEspAnswer(*user, owner ? *owner : *user, report, "TQV_UsbThread.ReadESP");
}

void TQV_UsbThread::EspTools(const UserPtr& user, const TQV_TransmitReport& report) {
  const std::string_view payload = QV_EspToolsPayload(report);
  if (LogOn() && LoggerActive(user->LogId()) && user->LowLevelLog()) {
    Log("TQV_UsbThread.ReadESP ToolsData Received(" +
        std::string(1, static_cast<char>(report.Type())) + "->" + std::to_string(payload.size()) +
        "): " + HexDump(payload));
  }
  user->ToolsBuffer().WriteAnsiString(payload);
  // The users table is forwarded as a kCodeConnectedUsers message only after a read-users-table
  // command set FReadConnectedUsers, and only for a payload of exactly table size.
  if (report.Type() == Report::kTypeToolsData && FReadConnectedUsers &&
      payload.size() == static_cast<std::size_t>(kPeerUsersTableBytes)) {
    FReadConnectedUsers = false;
    Report::BuildMessage(kCodeConnectedUsers, payload, FMessage);
    if (LogOn()) Log("TQV_UsbThread.ReadESP ConnectedUsers Received 0x" + HexDump(payload));
    WriteToUser(user, FMessage, false);
  }
}

void TQV_UsbThread::HardFeaturesToAll(std::uint32_t word) {
  if (LogOn()) Log("TQV_UsbThread.ReadESP HardFeature Received 0x" + IntToHex(word, 8));
  for (const UserPtr& user : RegisteredUsers()) user->ReportHardFeature32(word);
  // The owner receives the word even if it holds no slot. A registered owner gets it twice.
  if (const UserPtr owner = LockedOwner()) owner->ReportHardFeature32(word);
  FReadHardFeatureRequested = false;
}

void TQV_UsbThread::EspForward(const UserPtr& user, const TQV_TransmitReport& report) {
  if (QV_IsEspHardFeatureAnswer(report)) {
    HardFeaturesToAll(QV_EspHardFeatureWord(report.Values()));
    // The hard-feature answer is forwarded to the user as a report only if the user has Opt7019
    // set.
    if (!user->Opt7019()) return;
  }
  WriteToUser(user, report.Bytes(), false);
  // A WBR block is copied into every other registered user's buffer as well as the sender's.
  if (QV_IsEspWbrBlock(report)) {
    Log("TQV_UsbThread.ReadESP blob an alle FDevices weitergeben");
    for (const UserPtr& other : RegisteredUsers()) {
      if (other == user) continue;
      if (LogOn()) {
        Log("TQV_UsbThread.ReadESP blob von user " + std::to_string(user->UserID()) +
            " übernehmen: " + other->ToUserString());
      }
      WriteToUser(other, report.Bytes(), false);
    }
  }
  user->SaveBinaryData(report.Bytes());
}

void TQV_UsbThread::QueueMissingDisconnects() {
  std::lock_guard lock(FLockObj);
  if (FMissingDisconnects.empty()) return;
  if (LogOn()) {
    LoggerLogIt(FLogId, "TQV_UsbThread.ReadESP: MissingDisconnects.Count=" +
                            std::to_string(FMissingDisconnects.size()) +
                            " -> disconnect orphaned users");
  }
  for (const std::uint8_t id : FMissingDisconnects) {
    // An id that already has a disconnect queued is not queued again.
    const bool queued = std::any_of(FCmdList.begin(), FCmdList.end(),
                                    [id](const TCommand& c) { return c.DisconnectId == id; });
    if (LogOn()) {
      LoggerLogIt(FLogId, std::string("TQV_UsbThread.ReadESP: ") +
                              (queued ? "ignore disconnect=" : "disconnect=") +
                              "UserID=" + std::to_string(id));
    }
    if (!queued) FCmdList.push_back({std::string(), {}, id});
  }
  FMissingDisconnects.clear();
}

void TQV_UsbThread::WriteToUser(const UserPtr& user, std::string_view bytes, bool insert) {
  TCircularBuffer& buffer = user->ReceiveBuffer();
  // insert puts bytes at the front of the buffer, ahead of unread data. On overflow the buffer is
  // cleared and the write tried once more, losing everything unread and setting the user's
  // overflow flag.
  const bool written = insert ? buffer.InsertAnsiString(bytes) : buffer.WriteAnsiString(bytes);
  if (written) return;
  user->SetBufferOverflow(true);
  buffer.Clear();
  LogError("ReadCDCBlock: Receive buffer overflow, buffer cleared");
  if (insert) {
    buffer.InsertAnsiString(bytes);
  } else {
    buffer.WriteAnsiString(bytes);
  }
}

// ---------------------------------------------------------------------------------------------
// Coldfire blocks

bool TQV_UsbThread::ReadCDCBlock(bool commandWritten) {
  // The read asks for no more than the current header or block still needs, capped at kReadBytes,
  // so one read never runs into the next block.
  const std::size_t want = std::min(FCdcStream.Missing(), kReadBytes);
  const TPortIo io = ReadPort(std::span(FinBuffer).first(want));
  if (io.Failed() && io.Bytes == 0) return ReadFailure(io, "ReadCDCBlock");
  const bool partial = !FCdcStream.Kept().empty();
  // An empty read with a partial block kept is not just silence. It goes on to the short-read
  // handling below, which drops the incomplete bytes.
  if (io.Bytes == 0 && !partial) {
    NothingReceived(commandWritten, "ReadCDCBlock");
    return false;
  }
  FCdcStream.Append(std::string_view(reinterpret_cast<const char*>(FinBuffer.data()), io.Bytes));
  if (io.Failed()) return ReadFailure(io, "ReadCDCBlock");
  // Any read shorter than requested drops the partial header or block, even when a later read
  // might have completed it.
  if (io.Bytes < want) {
    ShortCdcRead();
    return false;
  }
  const TQV_CdcStep step = FCdcStream.Next();
  if (step.Kind == TQV_CdcStepKind::Invalid) {
    FPendingFormatError = "ReadCDCBlock: CDC-Header-Block has bad format";
    FLastError = kUsbErrorBadFormat;
    LogError(FPendingFormatError);
    LogStream("CDC block unswapped=" + HexDump(step.Dropped));
    return false;
  }
  // Steps other than a whole block or an invalid header deliver nothing yet.
  if (step.Kind != TQV_CdcStepKind::Block) return false;
  CdcBlock(step.Cut, step.Bytes);
  return true;
}

// The read ended before the header or the body was whole: the bytes up to the next magic go.
void TQV_UsbThread::ShortCdcRead() {
  const std::string_view kept = FCdcStream.Kept();
  const bool header = kept.size() < TQV_CDCBlockHeader::kBytes;
  // For example, 6 bytes kept before a full header count as 6 of kBytes requested. Once the header
  // is in, the count is the body size against the bytes after the header.
  const std::size_t requested =
      header ? TQV_CDCBlockHeader::kBytes : QV_CutCDCBlock(kept).Header.Size;
  const std::size_t received = header ? kept.size() : kept.size() - TQV_CDCBlockHeader::kBytes;
  const std::string_view dropped = FCdcStream.DropToNextMagic();
  // When nothing is dropped, no error is recorded.
  if (dropped.empty()) return;
  FPendingFormatError = "ReadCDCBlock: not enough bytes! requested=" + std::to_string(requested) +
                        ", received=" + std::to_string(received);
  FLastError = kUsbErrorBadFormat;
  LogError(FPendingFormatError);
  LogStream("CDC block unswapped=" + HexDump(dropped));
}

void TQV_UsbThread::CdcBlock(const TQV_CDCBlockCut& cut, std::string_view block) {
  const TQV_CDCBlockHeader& header = cut.Header;
  bool drop = false;
  const UserPtr user = CdcTarget(header, drop);
  if (!user) return;
  // drop is set when no user fits. The owner returned with it is used only for this log line.
  if (drop) {
    if (LogOn()) Log("ReadCDCBlock: ignore invalid data " + HexDump(cut.Payload));
    return;
  }
  if (LogOn()) Log("TQV_UsbThread.ReadCDCBlock target " + user->ToUserString());
  // With raw saving on, the whole block including its header is saved here; CdcReportData then
  // saves nothing.
  if (user->BinSaveRawData()) user->SaveBinaryData(block);
  // The pending error is inserted before this block's data, so the user sees it ahead of the
  // reports that follow.
  InjectPendingError(user, false);
  CdcHeaderFacts(user, header);
  if (FLogId >= 0 && LoggerActive(FLogId + 1)) {
    LogStream(header.Description() + "  " + HexDump(cut.Payload));
  }
  if (header.IsToolsData()) {
    CdcToolsData(user, cut.Payload);
    return;
  }
  // Timestamps are checked on the owner only while its start state is still unknown.
  if (const UserPtr owner = LockedOwner(); owner && owner->DeviceStartState() == ds_unknown) {
    owner->CheckTimeStampBytes(cut.Payload);
  }
  CdcReportData(user, cut.Payload);
}

TQV_UsbThread::UserPtr TQV_UsbThread::CdcTarget(const TQV_CDCBlockHeader& header, bool& drop) {
  // Tools data goes to the user that sent the last tools command and is consumed once. With no one
  // waiting, it falls back to the block's user id.
  if (header.IsToolsData()) {
    UserPtr awaiting;
    {
      std::lock_guard lock(FLockObj);
      awaiting = FToolsDataDevice.lock();
      FToolsDataDevice.reset();
    }
    if (awaiting) return awaiting;
    Log("ReadCDCBlock: ToolsData nobody awaits -> user of the block");
  }
  const std::uint8_t id = header.UserId();
  if (id == TQV_CDCBlockHeader::kNoUser) {
    Log("TQV_UsbThread.ReadCDCBlock no user -> $FF ###");
    if (UserPtr user = FirstNewUserNotRefused()) return user;
    Log("TQV_UsbThread.ReadCDCBlock userid = $FF, aber in FNewDevices NICHT gefunden");
    drop = true;
    return LockedOwner();
  }
  if (UserPtr user = RegisteredUser(id)) return user;
  // Unlike the ESP path, a Coldfire user is registered at once, without a login check.
  if (UserPtr user = ResolveNewUser(id, false)) {
    Register(user, id);
    return user;
  }
  Log("TQV_UsbThread.ReadCDCBlock FDevices[" + std::to_string(id) +
      "]=nil, aber FNewDevices NICHT gefunden");
  drop = true;
  return LockedOwner();
}

void TQV_UsbThread::CdcHeaderFacts(const UserPtr& user, const TQV_CDCBlockHeader& header) {
  const std::uint8_t id = header.UserId();
  if (id != TQV_CDCBlockHeader::kNoUser && user->UserID() != id) {
    if (user->UserID() == TQV_BaseDevice::kNoUserId) {
      user->SetCFUserID(id);
      Log("### ReadCDCBlock: CF-UserID=" + std::to_string(id));
    } else if (LogOn()) {
      Log("ReadCDCBlock target.UserID stimmt nicht, soll=" + std::to_string(id) +
          ", ist=" + std::to_string(user->UserID()));
    }
  }
  // For example, with a previous repeat address of 0x100 and a ByteCount of 0x40, the header must
  // carry 0x140; any other value reports a failed reconnect.
  if (user->IsReconnected() && header.HasRepeatAddress()) {
    const std::uint32_t expected = user->PeerRepeatAddr() + header.ByteCount;
    if (header.RepeatAddress() != expected) {
      if (LogOn()) {
        Log("RepeatAddress failed: expected=" + IntToHex(user->PeerRepeatAddr(), 8) +
            ", found=" + IntToHex(header.RepeatAddress(), 8));
      }
      user->SetReconnectFailed(header.DeviceRestarted(), header.DeviceClearedBuffer());
    }
  }
  if (LogOn())
    Log("### ReadCDCBlock: CF-UserBuffer amount " + std::to_string(header.DeviceBacklog()));
  user->ReceivedBufferAmount(header.DeviceBacklog());
  // The peer's buffer-cleared header lifts the ignore flag that AfterCommandWritten set for the
  // user's slot, and clears data still held for that user.
  if (header.DeviceClearedBuffer()) {
    Log("ReadCDCBlock: BufferCleared");
    user->ReceiveBuffer().Clear();
    const std::uint8_t own = user->UserID();
    if (own >= 1 && own <= kMaxUsers) {
      std::lock_guard lock(FLockObj);
      FIgnoreDataUntilStreamInterrupted[own - 1] = false;
    }
    Log("ReadCDCBlock: Reset IgnoreDataUntilStreamInterrupted[" + std::to_string(own) + "]");
    user->ReceiveBuffer().SetReceivedDataIgnored();
  }
  if (header.HasChannelSelection()) {
    std::string report = BigEndianBytes16(kCodeChannelSelection);
    const std::uint32_t selection = header.ChannelSelection();
    // Only the low 24 bits of the selection are kept, written big-endian after the code. The frame
    // is inserted ahead of unread data.
    for (int shift = 16; shift >= 0; shift -= 8)
      report.push_back(static_cast<char>(selection >> shift));
    std::string frame;
    QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
    if (LogOn()) Log("### ReadCDCBlock ChannelSelectionData added: " + HexDump(frame));
    WriteToUser(user, frame, true);
  }
  if (header.IsSharedPort()) user->SetMultiUSB(true);
  // The repeat address is updated after the reconnect check above, so the check compares against
  // the previous block's address.
  if (header.HasRepeatAddress()) user->SetPeerRepeatAddr(header.RepeatAddress());
}

void TQV_UsbThread::CdcToolsData(const UserPtr& user, std::string_view payload) {
  if (LogOn() && user->LowLevelLog()) {
    Log("### ReadCDCBlock ToolsData Received(" + std::to_string(payload.size()) +
        "): " + HexDump(payload));
  }
  user->ToolsBuffer().WriteAnsiString(payload);
  const int flash = user->StatusReadFlash();
  // A flash read in progress, past idle and not yet done, is pushed on with each tools block.
  if (flash > TQV_BaseDevice::kReadFlashIdle && flash != TQV_BaseDevice::kReadFlashDone) {
    user->ReadFlash();
  }
  FTimeoutCount = 0;
  if (FReadConnectedUsers && payload.size() == static_cast<std::size_t>(kPeerUsersTableBytes)) {
    FReadConnectedUsers = false;
    std::string report = BigEndianBytes16(kCodeConnectedUsers);
    report.append(payload);
    std::string frame;
    QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
    if (LogOn()) Log("### ReadCDCBlock ConnectedUsers Received 0x" + HexDump(payload));
    WriteToUser(user, frame, false);
  }
}

void TQV_UsbThread::CdcReportData(const UserPtr& user, std::string_view payload) {
  const std::uint8_t id = user->UserID();
  bool ignoring = false;
  if (id >= 1 && id <= kMaxUsers) {
    std::lock_guard lock(FLockObj);
    ignoring = FIgnoreDataUntilStreamInterrupted[id - 1];
  }
  // Data for a slot that cleared the peer buffer is dropped until the peer confirms the clear.
  if (ignoring) {
    if (LogOn()) {
      Log("### ReadCDCBlock.IgnoreDataUntilStreamInterrupted[" + std::to_string(id) + "] (" +
          std::to_string(payload.size()) + "): " + HexDump(payload));
    }
    user->ReceiveBuffer().SetReceivedDataIgnored();
    return;
  }
  // The "too many users" answer: the report code in bytes 2..3, the table in the last 16 bytes.
  if ((payload.size() == kTooManyShortPayload || payload.size() == kTooManyLongPayload) &&
      ByteAt(payload, 2) == 0x7F && ByteAt(payload, 3) == 0xFA &&
      payload.find(kTooManyText) != std::string_view::npos) {
    user->SetTooManyUsers(true);
    if (LogOn()) Log("ReadCDCBlock: Too Many Users (" + user->ToUserString() + ")");
    if (payload.size() == kTooManyLongPayload) {
      const std::string_view table = payload.substr(kTooManyLongPayload - kPeerUsersTableBytes);
      user->SetUserConnected(table);
      if (LogOn()) Log("ReadCDCBlock: Too Many Users connected=" + HexDump(table));
      // The too-many text itself still goes to the user, while the table is kept only through
      // SetUserConnected.
      payload = payload.substr(0, kTooManyShortPayload);
    }
  }
  WriteToUser(user, payload, false);
  // Raw saving already happened in CdcBlock; otherwise only the payload is saved here.
  if (!user->BinSaveRawData()) user->SaveBinaryData(payload);
  FTimeoutCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Thread list

TQV_UsbThreadList::~TQV_UsbThreadList() {
  // The list is swapped out under the lock and the threads are stopped afterwards, so the joins do
  // not hold FLock.
  std::vector<std::shared_ptr<TQV_UsbThread>> threads;
  {
    std::lock_guard lock(FLock);
    threads.swap(FThreads);
  }
  for (const auto& thread : threads) thread->Stop();
}

std::shared_ptr<TQV_UsbThread> TQV_UsbThreadList::GetThread(
    const std::shared_ptr<TQV_UsbDevice>& device, bool isReconnected,
    const TSerialPortFactory& ports, bool& inUse) {
  inUse = false;
  std::lock_guard lock(FLock);
  for (const auto& thread : FThreads) {
    // Only the first live thread on the device's path counts. It is shared only when the device is
    // MultiUSB after HasDevice has run, which can set that flag.
    if (thread->Terminated() || thread->PortPath() != device->DevicePath()) continue;
    if (thread->HasDevice(*device) && device->MultiUSB()) {
      thread->AddDevice(device);
      return thread;
    }
    // Any other live thread on the path means the port is busy: inUse is set and no thread is
    // returned.
    inUse = true;
    return nullptr;
  }
  // A new thread is created under FLock and added even if its open failed. Its end state then
  // shows the failure.
  auto thread = std::make_shared<TQV_UsbThread>(device, isReconnected, ports);
  FThreads.push_back(thread);
  return thread;
}

bool TQV_UsbThreadList::CheckThread(TQV_UsbDevice& device) const {
  std::lock_guard lock(FLock);
  for (const auto& thread : FThreads) {
    if (!thread->Terminated() && thread->PortPath() == device.DevicePath() &&
        thread->GetUSBOpened()) {
      // The result comes from the first live, open thread on the device's path.
      return thread->HasDevice(device);
    }
  }
  return false;
}

void TQV_UsbThreadList::RemoveThread(const std::shared_ptr<TQV_UsbThread>& thread) {
  std::lock_guard lock(FLock);
  std::erase(FThreads, thread);
}

bool TQV_UsbThreadList::AnyOpen() const {
  std::lock_guard lock(FLock);
  return std::any_of(FThreads.begin(), FThreads.end(),
                     [](const auto& thread) { return thread->GetUSBOpened(); });
}

std::size_t TQV_UsbThreadList::Count() const {
  std::lock_guard lock(FLock);
  return FThreads.size();
}

TQV_UsbThreadList& QV_UsbThreads() {
  // Created on the first call and shared by the whole process.
  static TQV_UsbThreadList list;
  return list;
}

}  // namespace zyn
