/*
 * Finds the supported counters among the system's USB nodes and runs one TQV_UsbDevice per
 * counter. A fixed table of vendor and product ids decides which nodes count and whether each
 * speaks HID or CDC. A CDC device gets its connection thread from the services' registry, which
 * may share one thread among several users. An HID device opens its own port and thread. Users of
 * a thread other than its owner forward command pacing to the owner. The flags set by the
 * connection threads are read by CheckDeviceClosed; when it finds a lost connection,
 * RecoverFromUSBError closes, reopens and sends a resume command chosen from a rule table.
 */
#include "device/local/QV_UsbDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <sstream>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/Text.h"
#include "device/core/QV_CommandBytes.h"
#include "device/local/QV_HidThread.h"
#include "device/local/QV_SerialDevice.h"
#include "device/local/QV_UsbThread.h"
#include "platform/OsError.h"
#include "platform/SerialPortList.h"

namespace zyn {

namespace {

// Each row holds vendor id, product id, device type and peer type. Enumeration keeps a node only
// if its kind fits the row's type: hidraw for HID, tty for CDC.
constexpr std::array<TQV_UsbCounterId, 6> kUsbCounterIds = {{
    {0xC1CA, 0x0003, QV_HID, ptColdfire},
    {0xC1CA, 0x0004, QV_HID, ptColdfire},
    {0x16D0, 0x0611, QV_HID, ptColdfire},
    {0x16D0, 0x0610, QV_CDC, ptColdfire},
    {0x303A, 0x4001, QV_CDC, ptESP},
    {0x16D0, 0x0612, QV_CDC, ptESP},
}};

// kBootLoaderPid always marks a boot loader; kBootLoaderCapablePid does so only when the product
// string contains kBootLoaderText.
constexpr std::uint16_t kBootLoaderPid = 0x0004;
constexpr std::uint16_t kBootLoaderCapablePid = 0x0611;
constexpr std::string_view kBootLoaderText = "Bootloader";
constexpr std::string_view kUsbPrefix = "USB: ";
constexpr std::string_view kInUseText = "USB device is already in use";
constexpr std::string_view kInvalidUsbState =
    "USB state of QV Device is invalid. Please re-power QV Device and try again";
// Firmware version numbers below this resume a repeat address with the plain peer command; from
// this number on, the user-specific resume command is used.
constexpr int kFirstUserResumeFirmware = 64;
// Delay set before the next command after an ESP address resume.
constexpr std::uint32_t kEspResumeDelayMs = 1000;
// Pause between retries and reopen attempts; it also divides ReadTimeoutMs into the number of
// CDCClose retries.
constexpr std::uint32_t kRetryPauseMs = 100;
// Poll period while SendStopCmd waits up to 1000 ms for queued commands to drain, at most 200
// polls.
constexpr std::uint32_t kStopPollMs = 5;

// Out-of-range positions read as 0, so an empty command has first byte 0.
std::uint8_t ByteAt(std::string_view bytes, std::size_t at) {
  return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0;
}

// Only a one-byte command counts. CDCWrite drops such a command when it is the first command to an
// ESP peer.
bool IsVersionFirstCommand(std::string_view cmd) {
  const std::uint8_t first = ByteAt(cmd, 0);
  return cmd.size() == 1 && (first == kCmdSendVersion || first == 0x80 || first == 0x81);
}

// The CDC framing: the byte count as one leading byte. For example "AB" becomes "\x02AB".
std::string WithLengthByte(std::string_view cmd) {
  std::string framed(1, static_cast<char>(cmd.size()));
  framed.append(cmd);
  return framed;
}

// Two bytes: the peer prefix, then the operation.
std::string PeerCommand(std::uint8_t operation) {
  return {static_cast<char>(kCmdPeerPrefix), static_cast<char>(operation)};
}

// The part of the serial number behind its first "_", when "_" is not its first character.
std::string NickNameOf(const std::string& serial) {
  // For example "12AB_Lab" gives "Lab". "12AB", "_Lab" and "12AB_" all give an empty nickname.
  const std::size_t underscore = serial.find('_');
  if (underscore == std::string::npos || underscore == 0) return {};
  return serial.substr(underscore + 1);
}

// The display name separates entries of a comma-separated list: it carries no comma.
std::string DisplayNameOf(const TUsbDeviceRecord& record, const TQV_UsbCounterId& id) {
  // Preference order: the nickname, then "USB: " plus the serial number, then "USB: " plus the
  // device node.
  const std::string nick = NickNameOf(record.SerialNumber);
  std::string name = !nick.empty()                  ? nick
                     : !record.SerialNumber.empty() ? std::string(kUsbPrefix) + record.SerialNumber
                                                    : std::string(kUsbPrefix) + record.DevNode;
  // Boot loaders get the product string appended, so they can be told apart from the same counter
  // in normal mode.
  const bool bootLoader =
      id.ProductId == kBootLoaderPid || (id.ProductId == kBootLoaderCapablePid &&
                                         record.Product.find(kBootLoaderText) != std::string::npos);
  if (bootLoader) name += " (" + record.Product + ")";
  // For example the serial "12AB_Lab,1" gives "Lab_1".
  std::replace(name.begin(), name.end(), ',', '_');
  return name;
}

// HID counters must appear as hidraw nodes and CDC counters as tty nodes.
TUsbNodeKind NodeKindOf(const TQV_UsbCounterId& id) {
  return id.Type == QV_HID ? TUsbNodeKind::Hidraw : TUsbNodeKind::Tty;
}

// The same physical counter, also after it was plugged in again (a new node name).
bool SameCounter(const TUsbDeviceRecord& a, const TUsbDeviceRecord& b) {
  // With a serial number on `a`, the serial numbers decide. Without one, the sysfs paths decide,
  // since the node name may have changed.
  if (a.Kind != b.Kind || a.VendorId != b.VendorId || a.ProductId != b.ProductId) return false;
  return !a.SerialNumber.empty() ? a.SerialNumber == b.SerialNumber : a.SysPath == b.SysPath;
}

std::shared_ptr<TUsbDeviceList> SystemUsbDeviceList() {
  // Created on the first call and shared afterwards; initialising a local static is thread-safe in
  // C++.
  static const std::shared_ptr<TUsbDeviceList> list = NewUsbDeviceList();
  return list;
}

}  // namespace

// The whole id table, in table order.
std::span<const TQV_UsbCounterId> QV_UsbCounterIds() {
  return kUsbCounterIds;
}

// Returns the first row with both ids equal; nullptr when the pair is not a supported counter.
const TQV_UsbCounterId* QV_FindUsbCounterId(std::uint16_t vendorId, std::uint16_t productId) {
  for (const TQV_UsbCounterId& id : kUsbCounterIds) {
    if (id.VendorId == vendorId && id.ProductId == productId) return &id;
  }
  return nullptr;
}

// The production services: the process-wide thread registry, factories for serial and HID ports,
// and the shared device list.
TQV_UsbServices SystemUsbServices() {
  return {&QV_UsbThreads(), NewSerialPort, NewHidPort, SystemUsbDeviceList()};
}

// Enumeration problems land in `error`, and whatever records were returned are still used.
std::vector<TQV_UsbCounter> QV_EnumUsbCounters(TUsbDeviceList& list, std::string& error) {
  std::vector<TUsbDeviceRecord> records = list.Enumerate(error);
  // Natural order, so for example hidraw2 comes before hidraw10.
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return NaturalLess(a.DevNode, b.DevNode); });
  std::vector<TQV_UsbCounter> counters;
  // HID counters are listed before CDC counters, each group in node order.
  for (const TQV_DeviceType type : {QV_HID, QV_CDC}) {
    for (const TUsbDeviceRecord& record : records) {
      const TQV_UsbCounterId* id = QV_FindUsbCounterId(record.VendorId, record.ProductId);
      if (id == nullptr || id->Type != type || record.Kind != NodeKindOf(*id)) continue;
      // Only the first node per sysfs path is kept, so one physical counter appears once.
      const bool listed = std::any_of(counters.begin(), counters.end(), [&record](const auto& c) {
        return c.Record.SysPath == record.SysPath;
      });
      if (!listed) counters.push_back({record, id, DisplayNameOf(record, *id)});
    }
  }
  return counters;
}

// Values outside the enum give "unknown N" rather than an empty name.
std::string LoginStateName(TLoginState state) {
  switch (state) {
    case ls_waitBufferCleared:
      return "waitBufferCleared";
    case ls_waitVersion:
      return "waitVersion";
    case ls_registered:
      return "registered";
  }
  return "unknown " + std::to_string(static_cast<int>(state));
}

// ---------------------------------------------------------------------------------------------
// Creation and identity

TQV_UsbDevice::TQV_UsbDevice(int aLogId, const TUsbDeviceRecord& record, int aMultiId,
                             std::shared_ptr<TQV_Event> aReceiveEvent, bool aDoResetEvent,
                             const Clock& clock, TQV_UsbServices services)
    : TQV_BaseDevice(aLogId, aMultiId, std::move(aReceiveEvent), aDoResetEvent, clock),
      FServices(std::move(services)),
      FRecord(record),
      FNickName(NickNameOf(record.SerialNumber)) {
  // Ids missing from the table fall back to the node kind for the device type, and to Coldfire for
  // the peer.
  const TQV_UsbCounterId* id = QV_FindUsbCounterId(record.VendorId, record.ProductId);
  SetDevType(id ? id->Type : (record.Kind == TUsbNodeKind::Hidraw ? QV_HID : QV_CDC));
  SetDevicePath(record.DevNode);
  // ESP peers start in multi-USB mode, drop a first version command, and get a longer read
  // timeout. That timeout is set through the base setter directly, so no log line is written.
  const bool esp = id && id->Peer == ptESP;
  AssignPeerType(esp ? ptESP : ptColdfire);
  if (esp) {
    FMultiUSB = true;
    FFirstCommand = true;
    TQV_BaseDevice::SetReadTimeoutMs(kEspReadTimeoutMs);
  }
}

// Errors from ClosePort are logged and swallowed, because an exception leaving a destructor would
// end the program.
TQV_UsbDevice::~TQV_UsbDevice() {
  try {
    ClosePort();
  } catch (...) {
    LogError("TQV_UsbDevice.Destroy: ClosePort failed");
  }
}

// Writes nothing while logging is inactive.
void TQV_UsbDevice::Log(std::string_view text) const {
  if (LogActive()) LoggerLogIt(LogId(), text);
}

void TQV_UsbDevice::LogError(std::string_view text) const {
  if (LogActive()) LoggerError(LogId(), text);
}

// Counters missing from the table get an id built from the record and the current type, so a
// display name can always be formed.
std::string TQV_UsbDevice::PortDisplayName() const {
  const TQV_UsbCounterId* id = QV_FindUsbCounterId(FRecord.VendorId, FRecord.ProductId);
  const TQV_UsbCounterId fallback{FRecord.VendorId, FRecord.ProductId, DevType(), PeerType()};
  return DisplayNameOf(FRecord, id ? *id : fallback);
}

// The serial number before its first "_": "12AB_Lab" gives "12AB". The whole serial is returned
// when it has no "_" or starts with one.
std::string TQV_UsbDevice::SerialNumberPart() const {
  const std::size_t underscore = FRecord.SerialNumber.find('_');
  if (underscore == std::string::npos || underscore == 0) return FRecord.SerialNumber;
  return FRecord.SerialNumber.substr(0, underscore);
}

// Uses the same test as DisplayNameOf.
bool TQV_UsbDevice::IsBootLoader() const {
  return FRecord.ProductId == kBootLoaderPid ||
         (FRecord.ProductId == kBootLoaderCapablePid &&
          FRecord.Product.find(kBootLoaderText) != std::string::npos);
}

std::string TQV_UsbDevice::ToUserString() const {
  return PortDisplayName() + ": User/CF=" + std::to_string(RegisterID()) + "/" +
         std::to_string(UserID()) + ", MultiUSB=" + std::string(BoolText(FMultiUSB)) +
         ", TooManyUsers=" + std::string(BoolText(FTooManyUsers));
}

// A nickname replaces the id details. Without one, vendor and product id, serial number, path and
// peer type are listed.
std::string TQV_UsbDevice::ToString() const {
  std::string text = DeviceTypeName(DevType()) + ": User/CF=" + std::to_string(RegisterID()) + "/" +
                     std::to_string(UserID());
  if (!FNickName.empty()) {
    text += ", Friendly=" + FNickName;
  } else {
    text += ", VID=" + IntToHex(FRecord.VendorId, 4) + ", PID=" + IntToHex(FRecord.ProductId, 4) +
            ", Serialnumber=" + FRecord.SerialNumber + ", Path=" + DevicePath() +
            ", PeerType=" + std::string(PeerTypeName(PeerType()));
  }
  if (FOpened) text += ", PortIsOpened";
  return text;
}

// The same device path: two sources of one physical counter, whatever they are called.
bool TQV_UsbDevice::IsEqual(const TQV_BaseDevice& item) const {
  if (&item == this) return true;
  // Any USB device on the same path counts as equal, whatever its class or name.
  return item.IsUSBDevice() && item.DevicePath() == DevicePath();
}

// Parses the serial part as hex: "1A2B" gives 6699. "V1.0" and parts containing "QDM2" stay
// unknown without a log line. Empty input, a non-hex character such as in "12G", or a value too
// large for 32 bits gives the unknown value with a log line. The result is also stored in the
// base.
std::uint32_t TQV_UsbDevice::GetSerialNumberValue() {
  const std::string part = SerialNumberPart();
  std::uint32_t value = kUnknownSerialNumber;
  if (part != "V1.0" && part.find("QDM2") == std::string::npos) {
    const char* end = part.data() + part.size();
    const auto [ptr, error] = std::from_chars(part.data(), end, value, 16);
    if (part.empty() || error != std::errc() || ptr != end) {
      Log("UsbDevice.GetSerialNumberValue: not a LongWord: " + part);
      value = kUnknownSerialNumber;
    }
  }
  SetSerialNumberValue(value);
  return value;
}

// FTimestampSeen then decides whether a lost connection is recovered or reported as a silent
// device, and which resume command is used.
void TQV_UsbDevice::SetReceivedSec(std::uint32_t value) {
  TQV_BaseDevice::SetReceivedSec(value);
  FTimestampSeen = true;
}

// Clears only the seconds; FTimestampSeen keeps its value.
void TQV_UsbDevice::ForgetLastTimestamp() {
  TQV_BaseDevice::SetReceivedSec(0);
}

// ---------------------------------------------------------------------------------------------
// Simple overrides

std::shared_ptr<TQV_UsbThread> TQV_UsbDevice::Thread() const {
  // Returns a copy taken under the lock. The copy keeps the thread alive for the caller even if
  // CDCClose resets the member meanwhile.
  std::lock_guard lock(FConnectionLock);
  return FUsbThread;
}

// The CDC thread is asked first, then the HID thread; 0 when neither exists.
int TQV_UsbDevice::GetPendingCmdsCount() {
  int count = 0;
  if (const auto thread = Thread()) {
    count = thread->GetPendingCmdsCount();
  } else if (FHIDThread) {
    count = FHIDThread->GetPendingCmdsCount();
  }
  if (count != 0) Log("UsbDevice.GetPendingCmdsCount: " + std::to_string(count));
  return count;
}

// An unchanged value is neither logged nor passed on.
void TQV_UsbDevice::SetReadTimeoutMs(std::uint32_t value) {
  if (value == ReadTimeoutMs()) return;
  Log("TQV_UsbDevice.SetReadTimeoutMs: " + std::to_string(value));
  TQV_BaseDevice::SetReadTimeoutMs(value);
}

// A device without a thread counts as owner.
bool TQV_UsbDevice::IsThreadOwner() const {
  const auto thread = Thread();
  return !thread || thread->IsOwner(*this);
}

// One pacing per physical connection: the owner's.
std::uint32_t TQV_UsbDevice::GetDelayNextCmdMs() {
  // A non-owner returns the owner's pacing. It falls back to its own value when the owner is gone.
  const auto thread = Thread();
  if (thread && !thread->IsOwner(*this)) {
    if (const auto owner = thread->Owner()) return owner->GetDelayNextCmdMs();
  }
  return TQV_BaseDevice::GetDelayNextCmdMs();
}

void TQV_UsbDevice::SetDelayNextCmdMs(std::uint32_t ms) {
  const auto thread = Thread();
  if (thread && !thread->IsOwner(*this)) {
    if (const auto owner = thread->Owner()) return owner->SetDelayNextCmdMs(ms);
  }
  TQV_BaseDevice::SetDelayNextCmdMs(ms);
}

// A shared CDC thread deletes only this device's commands. The HID thread deletes all of its
// commands.
void TQV_UsbDevice::DeleteCommands() {
  if (const auto thread = Thread()) {
    thread->DeleteCommands(*this);
  } else if (FHIDThread) {
    FHIDThread->DeleteCommands();
  }
}

// Clears the suppression flags, so the next open or disconnect error is logged again.
void TQV_UsbDevice::QuitError() {
  TQV_BaseDevice::QuitError();
  FSuppressErrorDisconnected = false;
  FSuppressErrorOpen = false;
}

// The suppression flags are cleared only when an error was actually taken.
TQV_Result TQV_UsbDevice::TakeError(std::string& message) {
  const TQV_Result code = TQV_BaseDevice::TakeError(message);
  if (code != QV_No_Err) {
    FSuppressErrorDisconnected = false;
    FSuppressErrorOpen = false;
  }
  return code;
}

// Only the thread owner reads WBR data; other users get false.
bool TQV_UsbDevice::ReadWBRData(TQV_CommandSender* Sender) {
  if (!IsThreadOwner()) {
    Log("TQV_UsbDevice.ReadWBRData ignore (not Owner)");
    return false;
  }
  return TQV_BaseDevice::ReadWBRData(Sender);
}

// Values below kReconnectTimeoutMs are raised to it.
void TQV_UsbDevice::SetReconnectTimeout(std::uint32_t ms) {
  FReconnectTimeout = std::max(kReconnectTimeoutMs, ms);
}

// ---------------------------------------------------------------------------------------------
// What the connection threads tell

void TQV_UsbDevice::SetLoginState(TLoginState value) {
  // exchange returns the old value, so only real changes are logged.
  if (FLoginState.exchange(value) == value) return;
  Log("TQV_UsbDevice.SetLoginState " + LoginStateName(value));
}

void TQV_UsbDevice::SetMultiUSB(bool value) {
  if (FMultiUSB.exchange(value) != value) Log("TQV_UsbDevice.SetMultiUSB");
}

void TQV_UsbDevice::SetTooManyUsers(bool value) {
  if (FTooManyUsers.exchange(value) != value) Log("TQV_UsbDevice.SetTooManyUsers");
}

void TQV_UsbDevice::SetBufferOverflow(bool value) {
  if (FBufferOverflow.exchange(value) != value) Log("TQV_UsbDevice.SetBufferOverflow");
}

// The first buffer amount after a reconnect ends the reconnect watch: the flag and tick are
// cleared, so RecoverIfReconnectTimedOut stops counting.
void TQV_UsbDevice::ReceivedBufferAmount(std::uint32_t amount) {
  SetCFBufferAmount(amount);
  if (!FisReconnected.exchange(false)) return;
  FReconnectedTick = 0;
  Log("TQV_UsbDevice.SetCFBufferAmount: clear flag reconnected");
}

// Dropping the repeat address makes the next resume a login rather than an address resume.
// FDeviceResetted is reported as QV_Err_Reconnected after the next reopen.
void TQV_UsbDevice::SetDeviceResetted() {
  Log("TQV_UsbDevice.SetDeviceResetted");
  SetPeerRepeatAddr(0);
  FisReconnected = false;
  FDeviceResetted = true;
}

// Only the first report acts until the flag is cleared by OpenPort or ResumeCommand. When the
// buffer was not cleared, data already received is marked ignored.
void TQV_UsbDevice::SetReconnectFailed(bool deviceRestarted, bool bufferCleared) {
  if (FReconnectFailed.exchange(true)) return;
  Log("TQV_UsbDevice.SetReconnectFailed deviceRestarted=" + std::string(BoolText(deviceRestarted)) +
      ", bufferCleared=" + std::string(BoolText(bufferCleared)));
  SetError(QV_Err_Reconnected, deviceRestarted ? kDeviceRestartedText : kTransferRestartedText);
  if (!bufferCleared) ReceiveBuffer().SetReceivedDataIgnored();
}

void TQV_UsbDevice::ReportHardFeature32(std::uint32_t value) {
  SetHardFeature32(value);
}

// The log line appears once per device; the base flag is set on every call.
void TQV_UsbDevice::MarkResetCmdSent() {
  if (!FResetCmdLogged.exchange(true)) Log("TQV_UsbDevice.SetResetCmdSet");
  SetResetCmdSent(true);
}

// ---------------------------------------------------------------------------------------------
// Opening

bool TQV_UsbDevice::OpenPort(std::string& ErrorMsg) {
  // Closes any previous connection first, then resets all per-connection state before opening.
  ClosePort();
  ErrorMsg.clear();
  Log("TQV_UsbDevice.OpenPort " + ToString() + (BlockingIO() ? " (BlockingIO)" : ""));
  SetCFUserID(kNoUserId);
  SetCFBufferAmount(0);
  SetQDMReportHeader(kNoReportHeader);
  SetQDMChannelCount(0);
  SetCmdResponse(crt_none);
  FLoginState = ls_waitBufferCleared;
  FTooManyUsers = false;
  FStopSent = false;
  FRecoverNeeded = false;
  FRecoverSlave = false;
  FReconnectFailed = false;
  FTimestampSeen = false;
  // An ESP peer drops its first version command, because CDCWrite checks this flag.
  FFirstCommand = PeerType() == ptESP;
  const bool cdc = DevType() == QV_CDC;
  const bool opened = cdc ? CDCOpen(true) : HIDOpen();
  if (!opened) {
    // "In use" is recognised either from a too-many-users error or from the OS errno, and the
    // message is rewritten to say so.
    const bool inUse = ErrorCode() == QV_TooManyUser ||
                       MeaningOfErrno(SystemLastError()) == TOsErrorMeaning::InUse;
    if (inUse) {
      SetError(ErrorCode() == QV_TooManyUser ? QV_TooManyUser : QV_System_Err,
               "Error open QV device \"" + PortDisplayName() + "\": " + std::string(kInUseText));
    }
    ErrorMsg = ErrorMessage();
    LogError("TQV_UsbDevice.OpenPort failed: " + ErrorMsg);
    return false;
  }
  SetHasCommandList(true);
  FOpened = true;
  SetPortIsOpened(true);
  std::string first;
  // First command: peer open for the context tool on Coldfire, otherwise a login for CDC,
  // send-version for HID. An HID boot loader gets no first command.
  if (ContextTool() && PeerType() == ptColdfire) {
    first = PeerCommand(kPeerOpen);
  } else if (cdc) {
    first = LoginCommand(false);
  } else if (!IsBootLoader()) {
    first = std::string(1, static_cast<char>(kCmdSendVersion));
  }
  if (!first.empty() && !QueueCommand(first)) {
    ErrorMsg = "Can not write to device";
    LogError("TQV_UsbDevice.OpenPort " + ErrorMsg);
    ClosePort();
    return false;
  }
  // ESP over CDC: the context tool adds a peer open after a pause. The device then awaits a login
  // answer, and the owner requests the hardware feature word if it is still 0.
  if (cdc && PeerType() == ptESP) {
    if (ContextTool()) {
      WaitSleep(kRetryPauseMs);
      QueueCommand(PeerCommand(kPeerOpen));
    }
    SetCmdResponse(crt_login);
    if (const auto thread = Thread(); thread && thread->IsOwner(*this)) {
      if (HardFeature32() != 0) {
        Log("TQV_UsbDevice.OpenPort ESP HardFeature=0x" + IntToHex(HardFeature32(), 8));
      } else {
        Log("TQV_UsbDevice.OpenPort ESP -> read HardFeature");
        thread->RequestHardFeature();
      }
    }
  }
  Log("### Device opened " + ToString() + " ###");
  return true;
}

// The counter's node after it was plugged in again; the old one when it cannot be found.
void TQV_UsbDevice::FindNodeAgain() {
  // The first record of the same counter with a different node is adopted; without a device list
  // nothing changes.
  if (!FServices.Devices) return;
  std::string error;
  for (const TUsbDeviceRecord& record : FServices.Devices->Enumerate(error)) {
    if (!SameCounter(record, FRecord) || record.DevNode == FRecord.DevNode) continue;
    Log("TQV_UsbDevice: node " + FRecord.DevNode + " -> " + record.DevNode);
    FRecord.DevNode = record.DevNode;
    FRecord.SysPath = record.SysPath;
    SetDevicePath(record.DevNode);
    return;
  }
}

// False when no device list is available.
bool TQV_UsbDevice::StillEnumerated() {
  if (!FServices.Devices) return false;
  std::string error;
  const std::vector<TUsbDeviceRecord> records = FServices.Devices->Enumerate(error);
  return std::any_of(records.begin(), records.end(),
                     [this](const auto& record) { return SameCounter(record, FRecord); });
}

// clearBuffer is true on a normal open and false on recovery, where received data must survive.
bool TQV_UsbDevice::CDCOpen(bool clearBuffer) {
  Log("TQV_UsbDevice.CDCOpen clearBuffer=" + std::string(BoolText(clearBuffer)) +
      ", ContextTool=" + std::string(BoolText(ContextTool())));
  if (clearBuffer) ReceiveBuffer().Clear();
  // The context tool allows only one USB connection in the process.
  if (ContextTool() && FServices.Threads->AnyOpen()) {
    SetError(QV_DLL_internalError, "No other USB connection allowed");
    return false;
  }
  FindNodeAgain();
  // A repeat address marks a reconnect, except for a slave recovery, which rejoins the owner's
  // thread.
  const bool isReconnected = !FRecoverSlave && PeerRepeatAddr() != 0;
  bool inUse = false;
  // The registry may hand out an existing thread shared with other users. A null thread means the
  // counter is taken.
  const std::shared_ptr<TQV_UsbThread> thread =
      FServices.Threads->GetThread(shared_from_this(), isReconnected, FServices.SerialPorts, inUse);
  if (!thread) {
    SetError(QV_TooManyUser,
             "Error open QV device \"" + PortDisplayName() + "\": " + std::string(kInUseText));
    return false;
  }
  // A thread that has already ended is unregistered when this device owns it or no device uses it.
  // The system error is set only if no other error is pending.
  if (thread->Terminated()) {
    Log("TQV_UsbDevice.CDCOpen Thread.Terminated");
    if (thread->IsOwner(*this) || thread->DeviceCount() == 0) {
      Log("Free CDC Thread");
      FServices.Threads->RemoveThread(thread);
    }
    if (ErrorCode() == QV_No_Err) {
      SetSystemError(thread->LastError(), "Error open QV device \"" + PortDisplayName() + "\"",
                     SystemErrorText(thread->LastError()));
    }
    return false;
  }
  std::lock_guard lock(FConnectionLock);
  FUsbThread = thread;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string TQV_UsbDevice::LoginCommand(bool withAssignedId) const {
  // withAssignedId sends UserID, otherwise RegisterID, each as id minus one: UserID 3 gives the
  // byte 2. With kNoUserId the login byte goes alone.
  std::string login(1, static_cast<char>(kCmdLogin));
  const std::uint8_t assigned = UserID();
  if (withAssignedId && assigned != kNoUserId) {
    login.push_back(static_cast<char>(assigned - 1));
  } else if (!withAssignedId && RegisterID() != kNoUserId) {
    login.push_back(static_cast<char>(RegisterID() - 1));
  }
  return login;
}

// HID writes directly. CDC queues the framed command on the thread.
bool TQV_UsbDevice::QueueCommand(std::string_view cmd) {
  if (DevType() == QV_HID) return HIDWrite(cmd);
  const auto thread = Thread();
  if (!thread) return false;
  thread->AddCommand(WithLengthByte(cmd), shared_from_this());
  // On an ended thread the command is removed again, and the result is true only while no error is
  // set.
  if (thread->Terminated()) {
    thread->DeleteCommands(*this);
    Log("TQV_UsbDevice.CDCWrite after Thread terminated: " + thread->ErrorMessage());
    return ErrorCode() == QV_No_Err;
  }
  // Outside the context tool the command is only queued. The context tool writes at once, and a
  // failed write sets a system error and checks the thread.
  if (!ContextTool() || thread->Write()) return true;
  SetSystemError(thread->LastError(), "Sending command failed", thread->ErrorMessage());
  CDCCheckThreadEnd();
  return false;
}

bool TQV_UsbDevice::DeviceWrite(std::string_view Data) {
  return DevType() == QV_CDC ? CDCWrite(Data) : HIDWrite(Data);
}

bool TQV_UsbDevice::CDCWrite(std::string_view cmd) {
  if (!Thread()) return false;
  // The first-command flag is cleared by whatever command comes first. Only a version-style
  // command is dropped, and it is reported as written.
  if (PeerType() == ptESP && FFirstCommand.exchange(false) && IsVersionFirstCommand(cmd)) {
    if (LogActive()) {
      Log("TQV_UsbDevice.CDCWrite(" + HexDump(cmd) + "): ignore first version command");
    }
    return true;
  }
  return QueueCommand(cmd);
}

bool TQV_UsbDevice::HIDWrite(std::string_view cmd) {
  // False without an HID thread; otherwise the command is handed to the thread.
  if (!FHIDThread) return false;
  FHIDThread->WriteCommand(cmd);
  return true;
}

void TQV_UsbDevice::SendStopCmd() {
  // An awaited answer is cancelled, so nothing waits for a reply after the stop.
  const TCmdResponseType awaited = CmdResponse();
  if (awaited != crt_none) {
    Log("TQV_UsbDevice.SendStopCmd: clear CmdResponse=" + CmdResponseTypeName(awaited));
    SetCmdResponse(crt_none);
  }
  // The context tool sends a preamble and lets the queue drain for up to 1000 ms before the
  // stop-stream command.
  if (ContextTool() && !IsBootLoader()) {
    QueueCommand(PeerCommand(kPeerStopPreamble));
    for (int waited = 0; GetPendingCmdsCount() > 0 && waited < 1000; waited += kStopPollMs) {
      WaitSleep(kStopPollMs);
    }
  }
  QueueCommand(PeerCommand(kPeerStopStream));
}

// ---------------------------------------------------------------------------------------------
// Closing

bool TQV_UsbDevice::ClosePort() {
  // Nothing to do when the port is not open, no recovery is due and no connection exists.
  const bool connected = Thread() || FHIDThread || FHidPort;
  if (!FOpened && !FRecoverNeeded && !connected) return true;
  Log("### Close Device " + ToString() + " ###");
  // While set, AfterThreadEnded neither recovers nor sends a stop after a timeout.
  FCloseRequested = true;
  if (DevType() == QV_CDC) {
    CDCClose(FOpened);
  } else {
    // HID sends the stop before closing, except on a boot loader or a port that was never opened.
    if (!IsBootLoader() && FOpened) SendStopCmd();
    HIDClose();
  }
  FOpened = false;
  SetPortIsOpened(false);
  FLoginState = ls_waitBufferCleared;
  FRecoverNeeded = false;
  FCloseRequested = false;
  std::ostringstream self;
  self << static_cast<const void*>(this);
  Log("### Device Closed " + ToString() + ", Self=" + self.str() + " ###");
  return true;
}

// The stop goes out through the connection before this user leaves it; the last user ends it.
void TQV_UsbDevice::CDCClose(bool sendStop) {
  // Does nothing when no thread is held.
  const auto thread = Thread();
  if (!thread) return;
  if (sendStop && !thread->Terminated()) {
    WaitSleep(10);
    FStopSent = false;
    SendStopCmd();
    // For example, with a ReadTimeoutMs of 1000 an ESP peer gets 1000/100*10+1 = 101 waits of 10
    // ms and Coldfire gets 21. The loop waits until FStopSent is set or the thread ends.
    const std::uint32_t retries =
        ReadTimeoutMs() / kRetryPauseMs * (PeerType() == ptESP ? 10 : 2) + 1;
    for (std::uint32_t retry = 0; retry < retries && !FStopSent && !thread->Terminated(); ++retry) {
      if (LogActive()) {
        Log("TQV_UsbDevice.CDCClose MultiUSB wait StopSent, retry(" + std::to_string(retry) + ")");
      }
      WaitSleep(kRetryPauseMs / 10);
    }
  }
  // RemoveDevice returns the number of users left. A live thread with remaining users stays up for
  // them.
  const int remaining = thread->RemoveDevice(*this);
  {
    std::lock_guard lock(FConnectionLock);
    FUsbThread.reset();
  }
  if (remaining > 0 && !thread->Terminated()) return;
  Log("TQV_UsbDevice.CDCClose: thread <> nil -> terminate");
  // The last user, or any user of an ended thread, stops it, closes the USB port and unregisters
  // it.
  thread->Stop();
  thread->CloseUSB();
  FServices.Threads->RemoveThread(thread);
}

void TQV_UsbDevice::ReleaseThread(const std::shared_ptr<TQV_UsbThread>& thread) {
  // The owner or the only user ends the connection. Another user leaves the thread running and
  // becomes a slave, so recovery rejoins it instead of reopening.
  if (thread->IsOwner(*this) || thread->DeviceCount() <= 1) {
    thread->CloseUSB();
    FServices.Threads->RemoveThread(thread);
    Log("TQV_UsbDevice.CDCCheckThreadEnd Free CDC Thread");
    FRecoverSlave = false;
  } else {
    Log("TQV_UsbDevice.CDCCheckThreadEnd SLAVE no close");
    FRecoverSlave = true;
    thread->RemoveDevice(*this);
  }
  std::lock_guard lock(FConnectionLock);
  FUsbThread.reset();
}

// The thread holds a reference to the port, so it is stopped before the port is closed.
void TQV_UsbDevice::HIDClose() {
  if (FHIDThread) {
    FHIDThread->Stop();
    FHIDThread.reset();
  }
  if (FHidPort) {
    FHidPort->Close();
    FHidPort.reset();
  }
}

// Any previous port is closed first, and the node is looked up again in case the counter was
// plugged in anew.
bool TQV_UsbDevice::HIDOpen() {
  HIDClose();
  FindNodeAgain();
  std::unique_ptr<THidPort> port = FServices.HidPorts();
  const TPortIo io = port->Open(DevicePath());
  if (io.Failed()) {
    const std::string why =
        io.Meaning() == TOsErrorMeaning::InUse ? "already in use" : SystemErrorText(io.Error);
    SetSystemError(io.Error, "Error open QV device \"" + PortDisplayName() + "\"", why);
    // Logged once until QuitError or TakeError clears the suppression.
    if (!FSuppressErrorOpen.exchange(true)) LogError("### " + ErrorMessage() + " ###");
    return false;
  }
  FHidPort = std::move(port);
  FHIDThread = std::make_unique<THIDThread>(*this, *FHidPort);
  FHIDThread->Start();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Checking the connection

void TQV_UsbDevice::CheckDeviceClosed() {
  if (DevType() == QV_CDC) {
    CDCCheckThreadEnd();
  } else {
    HIDCheckThreadEnd();
  }
}

// Returns true when the connection ended or was recovered, false while the thread runs and no
// reconnect timed out.
bool TQV_UsbDevice::CDCCheckThreadEnd() {
  const auto thread = Thread();
  bool ended = true;
  if (!thread) {
    if (FRecoverNeeded) RecoverFromUSBError();
  } else if (thread->Terminated()) {
    ended = AfterThreadEnded(thread);
  } else {
    ended = RecoverIfReconnectTimedOut();
  }
  // An overflow waits for a check that finds no other error, so that it never hides one.
  if (FBufferOverflow && ErrorCode() == QV_No_Err) {
    FBufferOverflow = false;
    SetError(QV_Err_ReceiveBufferOverflow, kOverflowText);
  }
  return ended;
}

namespace {

// What a user does once its connection thread has ended; the first row that holds decides.
enum class TAfterEnd : std::uint8_t { NoRecoverTooManyUsers, HardwareFault, NoRecover, Recover };

// Facts about the ended connection, checked in kAfterEndRules order.
struct TAfterEndFacts {
  bool TooManyUsers;
  bool Silent;
  bool WriteError;
  bool CloseRequested;
};

struct TAfterEndRule {
  bool (*Holds)(const TAfterEndFacts&);
  TAfterEnd Action;
};

// The first matching row wins: a device with too many users that is also silent ends as
// NoRecoverTooManyUsers. The last row always holds.
constexpr std::array<TAfterEndRule, 5> kAfterEndRules = {{
    {[](const TAfterEndFacts& f) { return f.TooManyUsers; }, TAfterEnd::NoRecoverTooManyUsers},
    {[](const TAfterEndFacts& f) { return f.Silent; }, TAfterEnd::HardwareFault},
    {[](const TAfterEndFacts& f) { return f.WriteError; }, TAfterEnd::NoRecover},
    {[](const TAfterEndFacts& f) { return f.CloseRequested; }, TAfterEnd::NoRecover},
    {[](const TAfterEndFacts&) { return true; }, TAfterEnd::Recover},
}};

// The loop always returns, because the last rule is unconditional.
TAfterEnd AfterEndAction(const TAfterEndFacts& facts) {
  for (const TAfterEndRule& rule : kAfterEndRules) {
    if (rule.Holds(facts)) return rule.Action;
  }
  return TAfterEnd::Recover;
}

}  // namespace

// Returns true in every case.
bool TQV_UsbDevice::AfterThreadEnded(const std::shared_ptr<TQV_UsbThread>& thread) {
  const int error = thread->LastError();
  const bool writeTimeout = error == kUsbErrorWriteTimeout;
  if (writeTimeout) SetError(QV_WriteError, kWriteTimeoutText);
  const bool timedOut = error == kUsbErrorTimeout;
  // A read timeout that was not caused by closing gets a last command on the still-open port. A
  // reconnected ESP is reset; otherwise queued commands are dropped and a stop goes out.
  if (timedOut && !FCloseRequested) {
    if (thread->IsReconnected() && PeerType() == ptESP) {
      // The reset goes out on the port that is still open, before the owner closes it.
      Log("TQV_UsbDevice.CDCCheckThreadEnd after timeout ESP reconnect failed -> reset device");
      thread->WriteNow(WithLengthByte(PeerCommand(kPeerReset)));
      thread->SetDeviceResetted();
    } else {
      Log("TQV_UsbDevice.CDCCheckThreadEnd after timeout -> send stop cmd");
      thread->DeleteCommands(*this);
      thread->WriteNow(WithLengthByte(PeerCommand(kPeerStopStream)));
    }
  }
  // The thread is released before deciding, so a recovery opens a fresh connection.
  ReleaseThread(thread);
  TAfterEndFacts facts;
  facts.TooManyUsers = FTooManyUsers;
  // Silent: not the context tool, no reset sent, and no timestamp ever received.
  facts.Silent = !ContextTool() && !ResetCmdSent() && !FTimestampSeen;
  facts.WriteError = writeTimeout;
  facts.CloseRequested = FCloseRequested;
  switch (AfterEndAction(facts)) {
    case TAfterEnd::NoRecoverTooManyUsers:
    case TAfterEnd::NoRecover:
      break;
    case TAfterEnd::HardwareFault:
      SetError(QV_HardwareFault, kSilentText);
      LogError(std::string(kSilentText) + " -> no recover");
      break;
    case TAfterEnd::Recover:
      // Marks the port closed before recovering, so the reopen starts from a closed state.
      NoteInterruption();
      FOpened = false;
      RecoverFromUSBError();
      break;
  }
  return true;
}

// The error is set only on the first interruption of a series. Data received since the last
// interruption restarts the count, so interruption, no data, interruption gives a count of 2 and
// no new error.
void TQV_UsbDevice::NoteInterruption() {
  const TDateTime now = DeviceClock().LocalNow();
  if (ReceiveBuffer().ReceivedTime() > FNoAnswerTime) FNoAnswerCounter = 0;
  if (FNoAnswerCounter == 0) {
    if (ResetCmdSent()) {
      SetError(QV_Err_DeviceResetted, kResettedText);
    } else {
      SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
    }
  }
  FNoAnswerTime = now;
  const std::uint32_t counter = ++FNoAnswerCounter;
  if (LogActive()) {
    Log("TQV_UsbDevice.CDCCheckThreadEnd: " + ErrorMessage() + " (" + std::to_string(counter) +
        ") ErrorCode=" + std::string(QV_ResultName(ErrorCode())));
  }
}

// The watch uses this device's own reconnect, or else the owner's, with the matching tick. For
// example, a timeout of 5000 and a tick of 10000 recover from MonotonicMs 15001 on.
bool TQV_UsbDevice::RecoverIfReconnectTimedOut() {
  const auto thread = Thread();
  const auto owner = thread ? thread->Owner() : nullptr;
  const bool reconnected = FisReconnected || (owner && owner->IsReconnected());
  const std::int64_t tick =
      FisReconnected ? FReconnectedTick.load() : (owner ? owner->FReconnectedTick.load() : 0);
  if (!reconnected || DeviceClock().MonotonicMs() - tick <= FReconnectTimeout) return false;
  Log("TQV_UsbDevice.CDCCheckThreadEnd isReconnected timed out (" +
      std::to_string(FReconnectTimeout) + ") -> recover");
  RecoverFromUSBError();
  return true;
}

// A running HID thread returns false. A suspended thread after timestamps recovers, and counts as
// ended only if the device ends up not connected. A thread that never delivered a timestamp is a
// hardware fault with no recovery.
bool TQV_UsbDevice::HIDCheckThreadEnd() {
  if (!FHIDThread) {
    if (FRecoverNeeded) RecoverFromUSBError();
    return true;
  }
  if (!FHIDThread->Suspended()) return false;
  if (FTimestampSeen) {
    RecoverFromUSBError();
    return ErrorCode() == QV_DeviceNotConnected;
  }
  SetError(QV_HardwareFault, kSilentText);
  LogError(std::string(kSilentText) + " -> no recover");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Recovery

namespace {

// The command that resumes a reopened connection; the first row that holds decides.
enum class TResume : std::uint8_t {
  LoginAfterFailedReconnect,
  LoginAfterReset,
  Nothing,
  EspAddress,
  ColdfireAddress,
  ColdfireUserAddress,
  ColdfireTimestamp,
  ToolOpen,
  Login,
};

// Facts about the connection, checked in kResumeRules order.
struct TResumeFacts {
  bool ReconnectFailed;
  bool ResetSent;
  bool RepeatAddress;
  bool Esp;
  bool Slave;
  int Firmware;
  bool TimestampSeen;
  bool ContextTool;
};

struct TResumeRule {
  bool (*Holds)(const TResumeFacts&);
  TResume Command;
};

// The first matching row wins. With a repeat address on Coldfire, firmware 63 gives
// ColdfireAddress and firmware 64 gives ColdfireUserAddress. An ESP slave sends nothing, because
// its owner resumes the shared connection.
constexpr std::array<TResumeRule, 9> kResumeRules = {{
    {[](const TResumeFacts& f) { return f.ReconnectFailed; }, TResume::LoginAfterFailedReconnect},
    {[](const TResumeFacts& f) { return f.ResetSent; }, TResume::LoginAfterReset},
    {[](const TResumeFacts& f) { return f.RepeatAddress && f.Esp && f.Slave; }, TResume::Nothing},
    {[](const TResumeFacts& f) { return f.RepeatAddress && f.Esp; }, TResume::EspAddress},
    {[](const TResumeFacts& f) { return f.RepeatAddress && f.Firmware < kFirstUserResumeFirmware; },
     TResume::ColdfireAddress},
    {[](const TResumeFacts& f) { return f.RepeatAddress; }, TResume::ColdfireUserAddress},
    {[](const TResumeFacts& f) { return f.TimestampSeen && !f.Esp; }, TResume::ColdfireTimestamp},
    {[](const TResumeFacts& f) { return f.ContextTool; }, TResume::ToolOpen},
    {[](const TResumeFacts&) { return true; }, TResume::Login},
}};

TResume ResumeKind(const TResumeFacts& facts) {
  for (const TResumeRule& rule : kResumeRules) {
    if (rule.Holds(facts)) return rule.Command;
  }
  return TResume::Login;
}

}  // namespace

// Chooses the resume command; the failed-reconnect case also changes state.
std::string TQV_UsbDevice::ResumeCommand() {
  TResumeFacts facts;
  facts.ReconnectFailed = FReconnectFailed;
  facts.ResetSent = ResetCmdSent();
  facts.RepeatAddress = PeerRepeatAddr() != 0;
  facts.Esp = PeerType() == ptESP;
  facts.Slave = FRecoverSlave;
  facts.Firmware = FirmwareVersionNumber();
  facts.TimestampSeen = FTimestampSeen;
  facts.ContextTool = ContextTool();
  // Read before the switch, because the failed-reconnect case clears the address.
  const std::uint32_t address = PeerRepeatAddr();
  std::string cmd;
  switch (ResumeKind(facts)) {
    // A failed reconnect cannot continue the stream: the error is set, the buffer emptied, the
    // address dropped and the flag cleared, then a login with the assigned id follows.
    case TResume::LoginAfterFailedReconnect:
      SetError(QV_Err_Reconnected, kTransferRestartedText);
      ReceiveBuffer().Clear();
      SetPeerRepeatAddr(0);
      FReconnectFailed = false;
      return LoginCommand(true);
    case TResume::LoginAfterReset:
      return LoginCommand(true);
    case TResume::Nothing:
      return {};
    case TResume::EspAddress:
      // Two command bytes, then the address big-endian: 0x00012345 adds 00 01 23 45. The next
      // command is held back by kEspResumeDelayMs.
      cmd = {static_cast<char>(kCmdRepeatAddress), static_cast<char>(kCmdRepeatAddressSecond)};
      AppendBigEndian32(cmd, address);
      SetDelayNextCmdMs(kEspResumeDelayMs);
      return cmd;
    case TResume::ColdfireAddress:
      cmd = PeerCommand(kPeerResumeAddress);
      AppendBigEndian32(cmd, address);
      return cmd;
    case TResume::ColdfireUserAddress: {
      // User ids outside 1..4 resume as user 1.
      const std::uint8_t id = UserID() >= 1 && UserID() <= 4 ? UserID() : 1;
      cmd = PeerCommand(PeerResumeUserCommand(id));
      AppendBigEndian32(cmd, address);
      return cmd;
    }
    case TResume::ColdfireTimestamp:
      cmd = PeerCommand(kPeerResumeTimestamp);
      // Only the low byte of the received seconds is sent: 300 seconds gives 44.
      cmd.push_back(static_cast<char>(ReceivedSec() & 0xFF));
      return cmd;
    case TResume::ToolOpen:
      return PeerCommand(kPeerOpen);
    case TResume::Login:
      break;
  }
  // The default login uses the assigned id when one exists.
  return LoginCommand(UserID() != kNoUserId);
}

void TQV_UsbDevice::RecoverFromUSBError() {
  // A second call while one recovery runs returns at once; exchange makes the check and the set
  // atomic.
  if (FRecoverIsRunning.exchange(true)) {
    Log("TQV_UsbDevice.RecoverFromUSBError cancel: RecoverIsRunning");
    return;
  }
  Log("##### TQV_UsbDevice.RecoverFromUSBError     ###############");
  // After a failed reconnect the stream is stopped and the thread released before reopening.
  if (FReconnectFailed) {
    SendStopCmd();
    if (const auto thread = Thread()) ReleaseThread(thread);
  }
  // A slave keeps the shared thread and only rejoins it.
  if (!FRecoverSlave) {
    if (DevType() == QV_CDC) {
      CDCClose(false);
    } else {
      HIDClose();
    }
  }
  WaitSleep(kRetryPauseMs);
  // Read before reopening, so AfterReopen can restore the interruption error if it was cleared
  // meanwhile.
  const bool wasInterrupted = ErrorCode() == QV_Err_DataTransferInterrupted;
  if (ReopenForRecovery()) {
    AfterReopen(wasInterrupted);
  } else {
    RecoveryFailed();
  }
  Log("##### TQV_UsbDevice.RecoverFromUSBError END ###############");
  FRecoverIsRunning = false;
}

// HID reopens its port. A slave first needs the registry to confirm that its thread is still
// there.
bool TQV_UsbDevice::ReopenForRecovery() {
  if (DevType() == QV_HID) return HIDOpen();
  if (FRecoverSlave && !FServices.Threads->CheckThread(*this)) {
    SetError(QV_DeviceNotConnected, kInterruptedText);
    return false;
  }
  return CDCOpen(false);
}

// Called only after a successful reopen.
void TQV_UsbDevice::AfterReopen(bool wasInterrupted) {
  Log("TQV_UsbDevice.RecoverFromUSBError: reopened USB:" + DevicePath());
  FOpened = true;
  SetPortIsOpened(true);
  FRecoverNeeded = false;
  // An answer awaited on the lost connection never comes: the resume command must not wait.
  SetCmdResponse(crt_none);
  // Captured before ResumeCommand, which may clear the repeat address.
  const bool repeat = PeerRepeatAddr() != 0;
  const bool afterReset = ResetCmdSent();
  const std::string cmd = ResumeCommand();
  // A resume command that cannot be queued ends the recovery as failed.
  if (!cmd.empty() && !QueueCommand(cmd)) {
    RecoveryFailed();
    return;
  }
  if (wasInterrupted && ErrorCode() == QV_No_Err) {
    SetError(QV_Err_DataTransferInterrupted, kInterruptedText);
    Log("TQV_UsbDevice.RecoverFromUSBError: QV_Err_DataTransferInterrupted reassigned");
  }
  // After a reset, the flag and address are cleared and no reconnect watch starts.
  if (afterReset) {
    Log("TQV_UsbDevice.RecoverFromUSBError: re-Open ok after reset -> clear flag");
    SetResetCmdSent(false);
    SetPeerRepeatAddr(0);
    return;
  }
  // An address resume continues the stream, so the buffer is kept; any other resume starts with an
  // empty buffer.
  if (!repeat) ReceiveBuffer().Clear();
  // The reconnect watch runs on non-ESP devices and on the ESP thread owner only.
  if (PeerType() != ptESP || IsThreadOwner()) {
    FisReconnected = true;
    FReconnectedTick = DeviceClock().MonotonicMs();
  } else {
    Log("TQV_UsbDevice.RecoverFromUSBError: ignore reconnect, no Owner");
  }
  if (FDeviceResetted.exchange(false)) SetError(QV_Err_Reconnected, kTransferRestartedText);
}

// Recovery stays due: the source keeps asking, and each ask tries again.
void TQV_UsbDevice::RecoveryFailed() {
  if (!FRecoverSlave && LogActive()) {
    Log("TQV_UsbDevice.RecoverFromUSBError failed to reopen USB:" + DevicePath() +
        ", SystemLastError=" + std::to_string(SystemLastError()));
  }
  const bool gone = MeaningOfErrno(SystemLastError()) == TOsErrorMeaning::NotFound;
  if (FRecoverSlave && !gone && StillEnumerated()) {
    Log("TQV_UsbDevice.RecoverFromUSBError SLAVE: RecoverNeeded = True");
    FRecoverNeeded = true;
    return;
  }
  if (ResetCmdSent()) {
    SetError(QV_Err_DeviceResetted, kResettedText);
  } else {
    // The not-connected error is logged once until the suppression is cleared.
    SetSystemError(ENODEV, "No connection to USB device \"" + PortDisplayName() + "\"",
                   SystemErrorText(ENODEV));
    SetError(QV_DeviceNotConnected, ErrorMessage());
    if (!FSuppressErrorDisconnected.exchange(true)) LogError(ErrorMessage());
  }
  WaitSleep(kRetryPauseMs);
  FRecoverNeeded = true;
  Log("TQV_UsbDevice.RecoverFromUSBError RecoverNeeded = True, ErrorCode=" +
      std::string(QV_ResultName(ErrorCode())));
}

// ---------------------------------------------------------------------------------------------
// Local devices

std::shared_ptr<TQV_BaseDevice> QV_MakeLocalDevice(const std::string& name, std::uint32_t baud,
                                                   int logId, int multiId,
                                                   std::shared_ptr<TQV_Event> receiveEvent,
                                                   bool doResetEvent, const Clock& clock,
                                                   TQV_Result& code, std::string& error) {
  // Terminal device names open a serial device. Any other name must match a USB counter's display
  // name.
  if (IsTerminalDevice(name)) {
    return std::make_shared<TQV_SerialDevice>(logId, baud, name, doResetEvent,
                                              std::move(receiveEvent), multiId, clock);
  }
  const TQV_UsbServices services = SystemUsbServices();
  for (const TQV_UsbCounter& counter : QV_EnumUsbCounters(*services.Devices, error)) {
    if (counter.DisplayName != name) continue;
    // A counter without a serial number is refused with a system error.
    if (counter.Record.SerialNumber.empty()) {
      code = QV_System_Err;
      error = kInvalidUsbState;
      return nullptr;
    }
    return std::make_shared<TQV_UsbDevice>(logId, counter.Record, multiId, std::move(receiveEvent),
                                           doResetEvent, clock, services);
  }
  // An enumeration error already in `error` is kept; otherwise "Device not found" names the
  // device.
  code = QV_DeviceNotFound;
  if (error.empty()) error = "Device not found: " + name;
  return nullptr;
}

}  // namespace zyn
