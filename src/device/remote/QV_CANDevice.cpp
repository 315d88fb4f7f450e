/*
 * Drives counters that sit behind Menlo nodes on one shared CAN adapter channel. One process-wide
 * TMenloItem owns the bus backend and a TCanThread. Connected counters hold it through shared
 * pointers, and a weak pointer tracks it. The thread drains frames, routes each one to the counter
 * whose identifiers match, and marks counters that have gone quiet as silent. Create checks the
 * name, node and channel, joins the manager and waits briefly for foreign traffic. OpenPort sends
 * the open command, and DeviceWrite sends length-prefixed commands split into 8-byte frames. The
 * first payload on the bus decides whether replies are parsed as ESP reports or passed on raw.
 */
#include "device/remote/QV_CANDevice.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "device/core/QV_TransmitReport.h"

namespace zyn {

namespace {

using Report = TQV_TransmitReport;

constexpr std::uint32_t kCommandBase = 0x03000FC0;
constexpr std::uint32_t kReceiveBase = 0x08000FC0;
constexpr std::uint32_t kHeartbeatBase = 0x09000010;
// Counters answer on identifiers that differ from their receive identifier in these bits.
constexpr std::uint32_t kReceiveRangeBits = 0x07000000;
// Create refuses a node above 15 and a channel above 3.
constexpr std::uint8_t kMaxNode = 15;
constexpr std::uint8_t kMaxChannel = 3;
constexpr std::size_t kFrameBytes = 8;
// Used twice: Create waits this long for foreign traffic, and OpenPort waits this long for the
// reader thread to deliver a refusal such as AllInUse.
constexpr std::chrono::milliseconds kOpenWait{100};
constexpr char kCmdOpen = static_cast<char>(0xBE);
constexpr std::string_view kCmdClose = "\x85\x60";
constexpr std::string_view kCmdHardFeature = "\x85\x45\x69\x05";
constexpr std::string_view kAllInUse = "AllInUse";
constexpr std::string_view kNotRespondingText =
    "Open device via CAN failed. QV device is not responding";
constexpr std::string_view kOverflowText = "CANDevice: Receive buffer overflow, buffer cleared";
// The log tag of delivered reports, fixed so that no report builds it.
constexpr std::string_view kReadEspTag = "TQV_CANDeviceItem.ReadESP";

// gManagerLock guards both gManager and gFactory. gManager is weak, so the manager dies with its
// last counter and the next Acquire builds a fresh one.
std::mutex gManagerLock;
std::weak_ptr<TMenloItem> gManager;
TCanBackendFactory gFactory;

// Only the first byte is checked, and an empty command is never a match. DeviceWrite swallows a
// match when it is the first command sent to an ESP peer.
bool IsVersionRequest(std::string_view cmd) {
  if (cmd.empty()) return false;
  const auto first = static_cast<std::uint8_t>(cmd[0]);
  return first == 0x01 || first == 0x80 || first == 0x81;
}

// These statuses mean no usable adapter; Start replaces the library's text for them with one fixed
// message.
bool NoAdapter(std::uint32_t status) {
  return status == kCanNoDriver || status == kCanIllHardware || status == kCanIllNet ||
         status == kCanIllClient;
}

// An installed factory wins; with none, the system backend is opened. Either may return null and
// fill missingText.
std::unique_ptr<CanBackend> MakeBackend(std::string& missingText) {
  return gFactory ? gFactory(missingText) : OpenSystemCanBackend(missingText);
}

}  // namespace

// The type goes to bits 16 and up and the node to bits 12-15; the channel goes only into the
// command and receive ids. Example: type 2, node 5, channel 1 gives address 0x25000, Command
// 0x03025FC1, Receive 0x08025FC1 and Heartbeat 0x09025010.
TQV_CANIds TQV_CANIds::Of(std::uint8_t type, std::uint8_t node, std::uint8_t channel) {
  const std::uint32_t address =
      static_cast<std::uint32_t>(type) << 16 | static_cast<std::uint32_t>(node) << 12;
  return {kCommandBase | address | channel, kReceiveBase | address | channel,
          kHeartbeatBase | address};
}

// ---------------------------------------------------------------------------------------------
// The reader thread

TCanThread::TCanThread(TMenloItem& owner)
    : FThread([this, &owner](std::stop_token stop) {
        while (!stop.stop_requested() && owner.ReadPass()) owner.WaitForFrames();
        // Set on every exit from the loop, whether stopped or after ReadPass failed. Connect and
        // the counters read it through Ended to notice a dead reader.
        FEnded = true;
      }) {}

// Stop is requested before the join. TMenloItem's destructor calls Wake on the backend before this
// runs.
TCanThread::~TCanThread() {
  FThread.request_stop();
  FThread.join();
}

// ---------------------------------------------------------------------------------------------
// The manager

std::shared_ptr<TMenloItem> TMenloItem::Acquire(int logId, const Clock& clock, std::string& error) {
  // The whole lookup-or-create runs under gManagerLock, so two counters created at once share one
  // manager. If Start fails, the new manager is dropped here and its destructor uninitialises the
  // channel.
  std::lock_guard lock(gManagerLock);
  if (std::shared_ptr<TMenloItem> manager = gManager.lock()) return manager;
  std::string missing;
  std::unique_ptr<CanBackend> backend = MakeBackend(missing);
  if (!backend) {
    error = missing;
    return nullptr;
  }
  std::shared_ptr<TMenloItem> manager(new TMenloItem(std::move(backend), logId, clock));
  if (!manager->Start(error)) return nullptr;
  gManager = manager;
  return manager;
}

// Affects only managers built later; a live manager keeps its backend.
void TMenloItem::SetBackendFactory(TCanBackendFactory factory) {
  std::lock_guard lock(gManagerLock);
  gFactory = std::move(factory);
}

// True while any counter still holds the manager; CheckCAN relies on this.
bool TMenloItem::Exists() {
  std::lock_guard lock(gManagerLock);
  return !gManager.expired();
}

TMenloItem::TMenloItem(std::unique_ptr<CanBackend> backend, int logId, const Clock& clock)
    : FBackend(std::move(backend)), FLogId(logId), FClock(clock) {}

// The reader is woken and joined before Uninitialize, so no read is in progress when the channel
// is released.
TMenloItem::~TMenloItem() {
  if (FThread) {
    FBackend->Wake();
    FThread.reset();
  }
  FBackend->Uninitialize(FChannel);
}

void TMenloItem::Log(std::string_view text) const {
  if (LoggerActive(FLogId)) LoggerLogIt(FLogId, std::string("TMenloItem") + std::string(text));
}

std::string TMenloItem::ErrorText(std::uint32_t code) {
  const std::string text = FBackend->GetErrorText(code);
  return text.empty() ? "Unknown PCAN error " + IntToHex(code, 8) : text;
}

bool TMenloItem::Start(std::string& error) {
  std::uint32_t status = FBackend->GetStatus(FChannel);
  // Initialize runs only when the channel reports not-initialized, so a channel that is already
  // initialised is reused as it is.
  if (status == kCanNotInitialized) status = FBackend->Initialize(FChannel, FBaudrate);
  if (NoAdapter(status)) {
    error = "No PCAN-USB device connected";
    return false;
  }
  if (status != kCanOk) {
    error = "Initializing CAN device failed(" + IntToHex(status, 8) + "): " + ErrorText(status);
    return false;
  }
  // A failure to set bus-off auto reset stops the start. Failures of the buffer reset and the
  // receive event below are only logged, and the start goes on.
  status = FBackend->SetValue(FChannel, kCanBusOffAutoReset, 1);
  if (status != kCanOk) {
    const std::string text = ErrorText(status);
    LoggerError(FLogId, "SetAutoBusOff failed: (" + std::to_string(status) + ")=" + text);
    error = "Configuring CAN device failed: " + text;
    return false;
  }
  status = FBackend->Reset(FChannel);
  if (status != kCanOk) {
    LoggerError(FLogId, "Clearing PCAN buffer failed: (" + std::to_string(status) +
                            ")=" + ErrorText(status));
  }
  status = FBackend->SetValue(FChannel, kCanReceiveEvent, 1);
  if (status != kCanOk) {
    LoggerError(FLogId, "Set PCAN_RECEIVE_EVENT failed: (" + std::to_string(status) +
                            ")=" + ErrorText(status));
  }
  // The reader starts only after configuration is complete.
  FThread = std::make_unique<TCanThread>(*this);
  return true;
}

int TMenloItem::Connect(TQV_CANDeviceItem& device) {
  std::lock_guard lock(FListLock);
  // A reader that ended after a read error is replaced here and its error text cleared, so a new
  // counter can bring the bus back.
  if (FThread && FThread->Ended()) {
    FThread.reset();
    FErrorMessage.clear();
  }
  if (!FThread) FThread = std::make_unique<TCanThread>(*this);
  const TQV_CANIds& ids = device.Ids();
  // Each counter gets two filters: the receive id up to receive|kReceiveRangeBits, and the single
  // heartbeat id. Example: receive 0x08025FC1 admits 0x08025FC1 through 0x0F025FC1. A filter
  // failure is only recorded on the device; the status check below decides the outcome.
  for (const auto& [from, to] : {std::pair{ids.Receive, ids.Receive | kReceiveRangeBits},
                                 std::pair{ids.Heartbeat, ids.Heartbeat}}) {
    const std::uint32_t status = FBackend->FilterMessages(FChannel, from, to, kCanModeExtended);
    if (status != kCanOk) {
      device.SetSystemError(static_cast<int>(status), "ConfigureFilter", ErrorText(status));
    }
  }
  const std::uint32_t status = FBackend->GetStatus(FChannel);
  if (status != kCanOk) {
    device.SetSystemError(static_cast<int>(status), "Connect CAN device failed", ErrorText(status));
    return -1;
  }
  auto info = std::make_unique<TMenloInfo>();
  info->FDevice = &device;
  FList.push_back(std::move(info));
  // The index is the list position at the time of joining; Disconnect erases entries, so later
  // positions shift.
  return static_cast<int>(FList.size()) - 1;
}

void TMenloItem::Disconnect(TQV_CANDeviceItem& device) {
  std::lock_guard lock(FListLock);
  std::erase_if(FList, [&](const auto& info) { return info->FDevice == &device; });
}

// Starts the silence clock: FlagSilent measures from OpenTicks until the first frame arrives.
void TMenloItem::MarkOpened(TQV_CANDeviceItem& device) {
  std::lock_guard lock(FListLock);
  for (const auto& info : FList) {
    if (info->FDevice != &device) continue;
    info->Opened = true;
    info->OpenTicks = FClock.MonotonicMs();
  }
}

// Compares node and channel only, not type.
bool TMenloItem::InUse(std::uint8_t node, std::uint8_t channel) const {
  std::lock_guard lock(FListLock);
  return std::any_of(FList.begin(), FList.end(), [&](const auto& info) {
    return info->FDevice->Node() == node && info->FDevice->Channel() == channel;
  });
}

bool TMenloItem::ThreadEnded() const {
  std::lock_guard lock(FListLock);
  return !FThread || FThread->Ended();
}

std::string TMenloItem::ErrorMessage() const {
  std::lock_guard lock(FListLock);
  return FErrorMessage;
}

std::uint32_t TMenloItem::WriteFrames(std::uint32_t id, std::string_view bytes) {
  // Sends 8-byte frames in order, the last one shorter. Example: a 10-byte command plus its count
  // byte is 11 bytes, sent as frames of 8 and 3. Stops at the first failing write, leaving earlier
  // frames already sent; empty input sends nothing and returns kCanOk.
  for (std::size_t at = 0; at < bytes.size(); at += kFrameBytes) {
    const std::string_view piece = bytes.substr(at, kFrameBytes);
    TCanMessage message;
    message.Id = id;
    message.Type = kCanMessageExtended;
    message.Length = static_cast<std::uint8_t>(piece.size());
    std::copy(piece.begin(), piece.end(), message.Data.begin());
    const std::uint32_t status = FBackend->Write(FChannel, message);
    if (status != kCanOk) return status;
  }
  return kCanOk;
}

bool TMenloItem::ReadPass() {
  TCanMessage message;
  while (true) {
    // Drains the queue one frame at a time; Route takes the list lock itself for each good frame.
    const std::uint32_t status = FBackend->Read(FChannel, message);
    if (status == kCanOk) {
      Route(message);
      continue;
    }
    // Only an empty queue triggers the silence check, so silence is judged once per drained burst.
    if (status == kCanQueueEmpty) {
      FlagSilent();
      return true;
    }
    // Any other status ends the reader. It is stored for ErrorMessage, reported to the first
    // counter in the list and counted in the log, and returning false exits the thread loop.
    const std::string text = ErrorText(status);
    std::lock_guard lock(FListLock);
    FPCANStatus = status;
    FErrorMessage = "ReadCANFrame: " + text;
    if (!FList.empty()) {
      FList.front()->FDevice->SetSystemError(static_cast<int>(status), "ReadCANFrame", text);
    }
    LoggerError(FLogId,
                "TMenloItem.ReadCANFrame failed (" + std::to_string(++FReadErrors) + "): " + text);
    return false;
  }
}

void TMenloItem::WaitForFrames() {
  FBackend->WaitForFrames(FTimeout);
}

// The caller holds FListLock. Heartbeat ids match exactly and are tried first. Otherwise an id
// matches a receive id when both agree outside kReceiveRangeBits; for example, 0x09025FC1 matches
// receive 0x08025FC1.
TMenloInfo* TMenloItem::Find(std::uint32_t id, bool& heartbeat) {
  for (const auto& info : FList) {
    if (info->FDevice->Ids().Heartbeat == id) {
      heartbeat = true;
      return info.get();
    }
  }
  heartbeat = false;
  for (const auto& info : FList) {
    if ((info->FDevice->Ids().Receive | kReceiveRangeBits) == (id | kReceiveRangeBits)) {
      return info.get();
    }
  }
  return nullptr;
}

void TMenloItem::Route(const TCanMessage& message) {
  std::lock_guard lock(FListLock);
  bool heartbeat = false;
  TMenloInfo* info = Find(message.Id, heartbeat);
  if (info == nullptr) {
    Log(".Route unknown CAN-ID " + IntToHex(message.Id, 8));
    return;
  }
  // Any frame counts as life for FlagSilent, including heartbeat and status frames.
  info->DataReceived = true;
  info->LastFrameTicks = FClock.MonotonicMs();
  // After a silent spell, the first payload equal to the last delivered one is dropped once,
  // further below.
  if (info->Silent) {
    info->Silent = false;
    info->DropRepeatedFrame = true;
    Log(".Route " + info->FDevice->ToString() + " receives again");
  }
  // A status frame carries a 32-bit code, big-endian, in the first four data bytes; for example,
  // 00 00 01 00 gives 0x100. The code is stored and passed to the counter, not delivered as data.
  if ((message.Type & kCanMessageStatus) != 0) {
    std::uint32_t status = 0;
    for (int i = 0; i < 4; ++i) status = status << 8 | message.Data[static_cast<std::size_t>(i)];
    FPCANStatus = status;
    info->FDevice->SetBusStatus(status);
    return;
  }
  // Heartbeats and non-extended frames stop here. The length is clamped to 8 bytes.
  if (message.Type != kCanMessageExtended || heartbeat) return;
  const std::string_view payload(reinterpret_cast<const char*>(message.Data.data()),
                                 std::min<std::size_t>(message.Length, kFrameBytes));
  // exchange clears the drop flag whatever the comparison gives, so only the very next payload is
  // compared.
  if (std::exchange(info->DropRepeatedFrame, false) && payload == info->LastFrame) return;
  // FPeerType is decided once, by whichever counter's payload arrives first.
  if (FPeerType == ptUnknown) DetectPeer(*info, payload);
  info->FDevice->ReceivedPayload(*info, payload, FPeerType);
}

// The first payload on the bus tells the peer kind for all of it.
void TMenloItem::DetectPeer(TMenloInfo& info, std::string_view payload) {
  std::string header(payload);
  // A short payload is padded with zeros to the header size, so starts_with and IsValidStart
  // always see a full header.
  if (header.size() < Report::kHeaderBytes) header.resize(Report::kHeaderBytes, '\0');
  const bool esp = header.starts_with(Report::kMagic) && Report::IsValidStart(header);
  FPeerType = esp ? ptESP : ptColdfire;
  Log(std::string(".DetectPeer ") + (esp ? "ESP" : "Coldfire"));
  if (!esp) return;
  // The reader writes itself: the counter's own link to the manager belongs to its caller.
  info.FDevice->ExpectHardFeatures();
  // Commands are length-prefixed: one count byte, then the bytes. This 4-byte request therefore
  // goes out as 5 bytes in one frame.
  std::string command(1, static_cast<char>(kCmdHardFeature.size()));
  command.append(kCmdHardFeature);
  WriteFrames(info.FDevice->Ids().Command, command);
}

void TMenloItem::FlagSilent() {
  std::lock_guard lock(FListLock);
  const std::int64_t now = FClock.MonotonicMs();
  for (const auto& info : FList) {
    // Only opened counters that are not already silent are checked. An idle spell over kSilenceMs
    // flags a counter once, until Route sees a frame and clears Silent. Example: opened at 5000
    // ms, nothing received, checked at 6001 ms: silent, with neverData true.
    if (!info->Opened || info->Silent) continue;
    const std::int64_t since = info->DataReceived ? info->LastFrameTicks : info->OpenTicks;
    if (now - since <= kSilenceMs) continue;
    info->Silent = true;
    Log(".Silent " + info->FDevice->ToString());
    info->FDevice->SetSilent(!info->DataReceived);
  }
}

// ---------------------------------------------------------------------------------------------
// The counter

TQV_CANDeviceItem::TQV_CANDeviceItem(int aLogId, std::uint8_t type, std::uint8_t channel,
                                     std::uint8_t node, bool aDoResetEvent,
                                     std::shared_ptr<TQV_Event> aReceiveEvent, int aMultiId,
                                     const Clock& clock)
    : TQV_BaseDevice(aLogId, aMultiId, std::move(aReceiveEvent), aDoResetEvent, clock),
      FIds(TQV_CANIds::Of(type, node, channel)),
      FChannel(channel),
      FNode(node),
      FCANName("Menlo " + IntToHex(node, 1) + "/" + std::to_string(channel)) {
  SetDevType(QV_CAN_Menlo);
  SetDevicePath(FCANName);
}

std::shared_ptr<TQV_CANDeviceItem> TQV_CANDeviceItem::Create(
    int aLogId, std::uint8_t type, std::uint8_t channel, std::uint8_t node,
    std::string_view deviceName, bool aDoResetEvent, std::shared_ptr<TQV_Event> aReceiveEvent,
    int aMultiId, std::string& error, const Clock& clock) {
  std::string upper(deviceName);
  // The name is compared case-insensitively, so "menlo" passes.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != "MENLO") {
    error = "Unknown CAN device: " + std::string(deviceName);
    return nullptr;
  }
  if (node > kMaxNode) {
    error = "Menlo-CAN device invalid node " + std::to_string(node);
    return nullptr;
  }
  if (channel > kMaxChannel) {
    error = "Menlo-CAN device invalid channel " + std::to_string(channel);
    return nullptr;
  }
  // Acquire may create the manager and its reader; its error text passes through unchanged.
  std::shared_ptr<TMenloItem> manager = TMenloItem::Acquire(aLogId, clock, error);
  if (!manager) return nullptr;
  // Each node/channel pair may be held by only one counter in this process.
  if (manager->InUse(node, channel)) {
    error = "Menlo-CAN device node " + std::to_string(node) + " and channel " +
            std::to_string(channel) + " already in use";
    return nullptr;
  }
  std::shared_ptr<TQV_CANDeviceItem> device(new TQV_CANDeviceItem(
      aLogId, type, channel, node, aDoResetEvent, std::move(aReceiveEvent), aMultiId, clock));
  device->FManager = manager;
  device->FIndex = manager->Connect(*device);
  // Connect has already set the device's system error. Leave drops the manager reference, so a
  // last counter frees the manager.
  if (device->FIndex < 0) {
    device->Leave();
    error = kNotRespondingText;
    return nullptr;
  }
  // Data before our open belong to another program on this channel.
  std::this_thread::sleep_for(kOpenWait);
  if (device->GetBufferAmount() > 0) {
    device->Leave();
    error = "CAN-Channel " + std::to_string(channel) + " already in use";
    return nullptr;
  }
  return device;
}

TQV_CANDeviceItem::~TQV_CANDeviceItem() {
  Leave();
}

void TQV_CANDeviceItem::Log(std::string_view text) const {
  if (LogActive()) LoggerLogIt(LogId(), FDbgTag + std::string(text));
}

// FManager is moved out first, so the member is null before Disconnect and a second Leave, such as
// from the destructor, does nothing.
void TQV_CANDeviceItem::Leave() {
  std::shared_ptr<TMenloItem> manager = std::move(FManager);
  if (manager) manager->Disconnect(*this);
}

bool TQV_CANDeviceItem::OpenPort(std::string& ErrorMsg) {
  // Leave drops the manager when a counter closes, so reopening acquires and connects again.
  if (!FManager) {
    std::string error;
    FManager = TMenloItem::Acquire(LogId(), DeviceClock(), error);
    if (!FManager || (FIndex = FManager->Connect(*this)) < 0) {
      Leave();
      SetError(QV_DeviceNotConnected, error.empty() ? std::string(kNotRespondingText) : error);
      ErrorMsg = ErrorMessage();
      return false;
    }
  }
  // A register id of 1 to 4 follows the command byte as 0 to 3; other ids send the byte alone.
  // Example: id 3 gives two bytes, sent with count prefix 2 as three bytes.
  std::string command(1, kCmdOpen);
  if (RegisterID() >= 1 && RegisterID() <= 4)
    command.push_back(static_cast<char>(RegisterID() - 1));
  const std::uint32_t status = FManager->WriteFrames(
      FIds.Command, std::string(1, static_cast<char>(command.size())) + command);
  if (status != kCanOk)
    SetSystemError(static_cast<int>(status), "WriteCANFrames", FManager->ErrorText(status));
  // Gives the reader time to deliver a refusal; ReceivedPayload sets QV_TooManyUser on "AllInUse".
  std::this_thread::sleep_for(kOpenWait);
  bool ok = true;
  // A refusal keeps its own message. A system error is replaced by the not-responding text, and a
  // dead reader supplies its read error.
  if (ErrorCode() == QV_TooManyUser) {
    ok = false;
  } else if (ErrorCode() == QV_System_Err) {
    SetError(QV_DeviceNotConnected, kNotRespondingText);
    ok = false;
  } else if (FManager->ThreadEnded()) {
    SetError(QV_DeviceNotConnected, FManager->ErrorMessage());
    ok = false;
  }
  if (!ok) {
    ErrorMsg = ErrorMessage();
    Leave();
    return false;
  }
  FManager->MarkOpened(*this);
  SetPortIsOpened(true);
  Log(".OpenPort ok " + FCANName);
  return true;
}

// The close command is sent only while a manager is held. The port is marked closed either way,
// and true is always returned.
bool TQV_CANDeviceItem::ClosePort() {
  if (FManager) {
    FManager->WriteFrames(
        FIds.Command, std::string(1, static_cast<char>(kCmdClose.size())) + std::string(kCmdClose));
  }
  Leave();
  SetPortIsOpened(false);
  return true;
}

bool TQV_CANDeviceItem::DeviceWrite(std::string_view Data) {
  if (!FManager) {
    SetError(QV_DeviceNotConnected, "CAN device not connected");
    return false;
  }
  if (FManager->ThreadEnded()) {
    const std::string text = FManager->ErrorMessage();
    Leave();
    SetPortIsOpened(false);
    SetError(QV_DeviceNotConnected, text);
    return false;
  }
  // The order of the && matters: FFirstCommand is used up only once the peer is known to be ESP. A
  // first version request to an ESP peer reports success without being sent.
  if (FManager->PeerType() == ptESP && FFirstCommand.exchange(false) && IsVersionRequest(Data)) {
    return true;
  }
  // One count byte, then the data, split into frames by WriteFrames.
  std::string bytes(1, static_cast<char>(Data.size()));
  bytes.append(Data);
  const std::uint32_t status = FManager->WriteFrames(FIds.Command, bytes);
  if (status != kCanOk) {
    SetSystemError(static_cast<int>(status), "WriteCANFrames", FManager->ErrorText(status));
    return false;
  }
  SetCmdResponseAfterSend(Data);
  return true;
}

void TQV_CANDeviceItem::SetReadTimeoutMs(std::uint32_t value) {
  TQV_BaseDevice::SetReadTimeoutMs(value);
  // The reader's wait per pass uses this value. Since the manager is shared, the last counter to
  // set it decides for all.
  if (FManager) FManager->SetTimeout(value);
}

void TQV_CANDeviceItem::CheckDeviceClosed() {
  if (!FManager) return;
  // A dead reader closes the port. The error is set only if the port was open, so later checks do
  // not overwrite it.
  if (FManager->ThreadEnded()) {
    if (PortIsOpened()) SetError(QV_DeviceNotConnected, FManager->ErrorMessage());
    SetPortIsOpened(false);
    return;
  }
  // exchange(0) reports each silence once: 1 means nothing arrived since opening, 2 means frames
  // stopped after arriving.
  switch (FSilence.exchange(0)) {
    case 1:
      SetError(QV_HardwareFault, "Nothing received, please check CAN-IDs, CAN node!");
      break;
    case 2:
      if (ReferenceClockError()) {
        SetError(QV_HardwareFault, "Nothing received, please check device reference clock!");
      } else {
        SetError(QV_Err_DataTransferInterrupted, "Nothing received, please check PCAN-USB device!");
      }
      break;
    default:
      break;
  }
}

void TQV_CANDeviceItem::SetSilent(bool neverData) {
  FSilence = neverData ? 1 : 2;
}

void TQV_CANDeviceItem::ReceivedPayload(TMenloInfo& info, std::string_view payload,
                                        TQV_PeerType peer) {
  // Every payload is saved and kept as LastFrame, for the repeat drop in Route, before any other
  // handling.
  SaveBinaryData(payload);
  info.LastFrame.assign(payload);
  if (payload == kAllInUse) {
    SetError(QV_TooManyUser, RegisterID() >= 1 && RegisterID() <= 4
                                 ? "UserID " + std::to_string(RegisterID()) + " already in use"
                                 : std::string("Too many users"));
    return;
  }
  if (peer != ptESP) {
    // For raw peers, an empty payload clears the receive buffer; any other payload is written with
    // overflow recovery.
    if (payload.empty()) {
      ReceiveBuffer().Clear();
      return;
    }
    QV_WriteReceived(*this, payload, kOverflowText);
    return;
  }
  // ESP payloads arrive in fragments: the stream joins them, and the loop takes each whole report
  // until more bytes are needed. Steps that are not reports are skipped, and reports that
  // FromBytes rejects are dropped.
  ReceiveBuffer().SetNoEOL();
  info.FStream.Append(payload);
  while (true) {
    const TQV_EspStep step = info.FStream.Next();
    if (step.Kind == TQV_EspStepKind::NeedMore) return;
    if (step.Kind != TQV_EspStepKind::Report) continue;
    if (const std::optional<Report> report = Report::FromBytes(step.Bytes)) {
      QV_DeliverEspReport(*this, *report, FFlags, FScratch, kReadEspTag, kOverflowText);
    }
  }
}

std::string TQV_CANDeviceItem::CheckCAN() {
  std::string missing;
  // Opens a separate backend of its own, not the manager's.
  std::unique_ptr<CanBackend> backend = MakeBackend(missing);
  if (!backend) return missing;
  std::uint32_t condition = 0;
  const std::uint32_t status = backend->GetValue(kCanUsbChannel, kCanChannelCondition, condition);
  if (status != kCanOk) {
    LoggerError(-1, "CheckCAN get PCAN_CHANNEL_CONDITION failed: (" + std::to_string(status) +
                        ")=" + backend->GetErrorText(status));
    return "No PCAN-USB device connected";
  }
  // Available and viewer count as usable. Any other condition counts as usable only while this
  // process's manager exists.
  if (condition == kCanChannelUnavailable) return "No PCAN-USB device connected";
  if (condition == kCanChannelAvailable || condition == kCanChannelViewer) return {};
  return TMenloItem::Exists() ? std::string() : std::string("PCAN-USB device not available");
}

}  // namespace zyn
