/*
 * Keeps one counter-device session: it opens and closes the device through the shared connection
 * object `FEnv.Multi` under the id `FMultiId`, sends commands, and holds the session's channel
 * tables, FDI names and settings. `Create` builds two data stores (`FQDM` for counter values,
 * `FGTV` for GTV values) only after the session is owned by a `shared_ptr`, and their error, reset
 * and count events reach the session through weak pointers. Opening, closing and USB auto-open
 * hold `FConnectionLock`. The GTV and virtual GTV tables, their description, the FDI names, the
 * WBR settings, the TCP data handler, the version string and the log time format are guarded by
 * `FLock`; single values are atomics. `CopyGTVPart` makes a copy that shares the stores and the
 * clock alarm and links both sessions to each other, so calibration, serial number and close
 * events reach both. `ReadSettings` and `SaveSettings` map this state to `TAppSettings` keys under
 * a per-session prefix.
 */
#include "app/ZYN_Sessions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/SessionSettingsRules.h"
#include "base/DateTime.h"
#include "base/Hex.h"
#include "base/LogUnit.h"
#include "base/NomFreqKeys.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_Header.h"
#include "logging/SamplerSink.h"

namespace zyn {

namespace {

// NaN marks a time that is not known; `UpdateOptions`, `ReadCounterKeys` and `SaveSettings` test
// for it with `std::isnan` instead of comparing.
constexpr double kUnknownTime = std::numeric_limits<double>::quiet_NaN();
constexpr int kGTVPalette = 3;
constexpr int kVirtualGTVPalette = 5;
constexpr std::string_view kDemoSource = "DemoData";
// The leading space is part of the tag. `BuildConnection` and `CheckUsbAttached` search for it
// without regard to case and treat everything from it to the end as the user-id part.
constexpr std::string_view kUserIdTag = " USERID=";
constexpr std::string_view kReportStructTag = " ReportStruct";
// Prefix that `OpenLocked` removes from an open error before it wraps the error with the
// connection text.
constexpr std::string_view kErrorCodeTag = "7FFA: ";
// An open error containing this text, while a stored user id was appended, makes `OpenLocked`
// forget that id and try once more without it.
constexpr std::string_view kAlreadyInUse = " already in use";
// ESP user buffer sizes chosen in `OpenLocked`: 1 MiB for USB connections and 512 KiB for all
// other types, later handed to `FQDM` in `GetTransmitBufferAmount`.
constexpr std::uint32_t kUsbBufferSize = 0x100000;
constexpr std::uint32_t kOtherBufferSize = 0x80000;
// Bit flags tested in the `what` argument of `UpdateOptions`: the first reloads the log time
// format, the second converts the start time between local time and UTC.
constexpr int kWhatTimeFormat = 0x08;
constexpr int kWhatTimeZone = 0x20;
// `SetRawInterval` adds `index * 256` to this base, so interval index 2 gives header 0x6200 and
// index 13 gives 0x6D00.
constexpr int kRawHeaderBase = 0x6000;
// Default text of a linear-combination key: four zero factors. Text equal to it counts as "no
// combination" in `TransformLinComb`.
constexpr std::string_view kNoLinComb = "0 0 0 0 ";
// Six keys with four factors each fill the 24 factors of one combination; key `j`, value `i` lands
// in `factors[j * 4 + i]`.
constexpr std::array<std::string_view, 6> kLinCombKeys = {"Mult1_4",   "Mult5_8",   "Mult9_12",
                                                          "Mult13_16", "Mult17_20", "Mult21_24"};

// Names channels 1 to `kMaxChannels` as prefix, session letter and channel number; prefix "QDM_",
// letter 'A', channel 3 gives "QDM_A3".
void NameTable(TQV_ChannelData& table, std::string_view prefix, char letter) {
  for (int k = 1; k <= kMaxChannels; ++k) {
    table.SetName(k, std::string(prefix) + letter + std::to_string(k));
  }
}

std::string Hex8(std::uint32_t value) {
  return IntToHex(value, 8);
}

// Printable form of a command for the log: control and high bytes as {hex}.
std::string PrintableCommand(std::string_view bytes) {
  // Each byte outside 0x20..0x7E becomes its two-digit hex value in braces, so byte 0x05 followed
  // by 'A' is logged as "{05}A".
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += "{" + IntToHex(byte, 2) + "}";
    }
  }
  return text;
}

// True only for a single byte within the 14 values from `kCmdIntervalBase`, one per interval index
// 0 to 13. `SetCommand` takes the low four bits of such a byte as the index.
bool IsIntervalCommand(std::string_view cmd) {
  if (cmd.size() != 1) return false;
  const auto byte = static_cast<unsigned char>(cmd[0]);
  return byte >= kCmdIntervalBase && byte <= kCmdIntervalBase + 0x0D;
}

// True only for a single byte within the six values from `kCmdModeBase`.
bool IsModeCommand(std::string_view cmd) {
  if (cmd.size() != 1) return false;
  const auto byte = static_cast<unsigned char>(cmd[0]);
  return byte >= kCmdModeBase && byte <= kCmdModeBase + 5;
}

std::string DemoChannelsCommand(int channels) {
  // Channel counts in the extended range need a two-byte command: the extended marker followed by
  // the count itself.
  if (channels >= kCmdMinExtendedChannels && channels <= kCmdMaxExtendedChannels) {
    return {static_cast<char>(kCmdChannelsExtended), static_cast<char>(channels)};
  }
  // Every other count is a one-byte command, and 0 asks for 24 channels; `SendStartCommands`
  // resets counts above the extended range to 0 before calling this.
  return {static_cast<char>(ChannelsCommand(channels == 0 ? 24 : channels))};
}

// ", " would split a name in a list: it is kept as ",".
std::string ListSafe(std::string name) {
  // Removes the space after each comma, so "A, B" becomes "A,B". The search restarts at the kept
  // comma, so ", , " collapses fully as well.
  for (auto pos = name.find(", "); pos != std::string::npos; pos = name.find(", ", pos)) {
    name.erase(pos + 1, 1);
  }
  return name;
}

// Splits at ", ". A trailing separator adds no empty item because the loop ends once the text is
// used up, so "a, b, " gives {"a", "b"}, "a, , b" keeps the empty middle item, and empty text
// gives an empty vector.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const auto end = text.find(", ");
    items.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return items;
}

}  // namespace

// ----- creation -----

std::shared_ptr<TQVSessionItem> TQVSessionItem::Create(const TSessionEnv& env, int aLogId,
                                                       int aIndex) {
  // The stores are created only after `make_shared` returns: `WireStoreEvents` calls
  // `shared_from_this`, which needs an owning `shared_ptr` to exist already. `TPassKey` keeps
  // callers on this path.
  auto session = std::make_shared<TQVSessionItem>(TPassKey{}, env, aLogId, aIndex);
  session->CreateStores();
  return session;
}

std::shared_ptr<TSessionItem> CreateSessionOfType(const TSessionEnv& env, int sessionType,
                                                  int logId, int index) {
  // Only the counter session type is built here; every other type yields nullptr.
  if (sessionType != stCounter) return nullptr;
  return TQVSessionItem::Create(env, logId, index);
}

// Takes a new source id from the connection object. Without a log time format callback, the format
// is built from the log decimal separator, e.g. ',' gives "YYMMDD HHNNSS,ZZZ".
TQVSessionItem::TQVSessionItem(TPassKey, const TSessionEnv& env, int aLogId, int aIndex)
    : TSessionItem("TQVSessionItem", env, aLogId, aIndex, stCounter, 0),
      FMultiId(env.Multi->NewSource()),
      FClockAlarm(std::make_shared<TClockAlarmDefs>()),
      FQDMDateTimeStart(kUnknownTime),
      FIniDateTime(kUnknownTime),
      FDecSep(env.LogDecimalSeparator),
      FReportStruct(env.ExpertMode),
      FGTVChannelData(kGTVPalette),
      FVirtualGTVChannelData(kVirtualGTVPalette),
      FLogTimeFormat(env.LogTimeFormat
                         ? env.LogTimeFormat()
                         : "YYMMDD HHNNSS" + std::string(1, env.LogDecimalSeparator) + "ZZZ") {
  // The real and virtual tables are read out, named and stored back through the base-class
  // setters; the GTV tables are members and are named in place.
  TQV_ChannelData real = ChannelData();
  NameTable(real, "QDM_", Letter());
  SetChannelTable(real);
  TQV_ChannelData virtualTable = VirtualChannelData();
  NameTable(virtualTable, "VQDM_", Letter());
  TSessionItem::SetVirtualChannelData(virtualTable);
  NameTable(FGTVChannelData, "GTV_", Letter());
  NameTable(FVirtualGTVChannelData, "VGTV_", Letter());
  // Default FDI names count cards from 1 and bits from 0, so card 2, bit 5 is "FDI2_Bit5".
  for (int card = 1; card <= kFDICards; ++card) {
    for (int bit = 0; bit < kFDIBits; ++bit) {
      FFDINames[static_cast<std::size_t>(card - 1)][static_cast<std::size_t>(bit)] =
          "FDI" + std::to_string(card) + "_Bit" + std::to_string(bit);
    }
  }
  Log(".Created: MultiID=" + std::to_string(FMultiId));
}

// Copy used by `CopyGTVPart`: it shares the source id, both stores and the clock alarm through
// shared pointers and does not call `CreateStores`, so both sessions see the same data.
TQVSessionItem::TQVSessionItem(TPassKey, TQVSessionItem& original)
    : TSessionItem("TQVSessionItem", original),
      FMultiId(original.FMultiId),
      FQDM(original.FQDM),
      FGTV(original.FGTV),
      FClockAlarm(original.FClockAlarm),
      FQDMDateTimeStart(original.FQDMDateTimeStart.load()),
      FIniDateTime(original.FIniDateTime.load()) {
  // The original's `FLock` is held while its tables and names are copied, so a setter running on
  // the original cannot hand out a half-copied table.
  const std::lock_guard<std::mutex> guard(original.FLock);
  FGTVChannelData = original.FGTVChannelData;
  FVirtualGTVChannelData = original.FVirtualGTVChannelData;
  FVirtualGTVDescription = original.FVirtualGTVDescription;
  FFDINames = original.FFDINames;
}

// Both sessions record each other as linked. `CloseLocked`, `SetCalibrationData`,
// `SetUseDeviceCalibration` and `GetSerialNumber` reach the other side through that link. It must
// be called on a session owned by a `shared_ptr`.
std::shared_ptr<TQVSessionItem> TQVSessionItem::CopyGTVPart() {
  auto copy = std::make_shared<TQVSessionItem>(TPassKey{}, *this);
  copy->FLinkedSession = std::static_pointer_cast<TQVSessionItem>(shared_from_this());
  FLinkedSession = copy;
  return copy;
}

TQVSessionItem::~TQVSessionItem() {
  // A copy does not own the connection, so only the original closes the device and stops the local
  // server.
  if (IsCopy()) return;
  // Exceptions are caught and logged because an exception leaving a destructor would end the
  // program.
  try {
    const std::lock_guard<std::mutex> guard(FConnectionLock);
    CloseLocked(true);
    StopLocalTcpServer();
  } catch (const std::exception& error) {
    LoggerException(LogId(), DbgTag() + ".Destroy failed", error);
  }
}

void TQVSessionItem::CreateStores() {
  // The copy flag goes to the stores as well. Both stores start with sync reset "0" and no
  // synchronisation needed; only `FQDM` gets the clock-alarm check and becomes the base class's
  // data management.
  FQDM = std::make_shared<TQDM_DataManagement>(LogId(), Index(), IsCopy());
  FGTV = std::make_shared<TGTV_DataManagement>(LogId(), Index(), IsCopy());
  for (TDataManagement* store :
       {static_cast<TDataManagement*>(FQDM.get()), static_cast<TDataManagement*>(FGTV.get())}) {
    store->SetSyncReset("0");
    store->SetSynchronizedNeeded(false);
  }
  FQDM->SetMultiId(FMultiId);
  FGTV->SetMultiId(FMultiId);
  FQDM->SetSessionLetter(std::string(1, Letter()));
  FGTV->SetSessionLetter(std::string(1, Letter()));
  FQDM->SetSamplerSink(FEnv.Sampler);
  FGTV->SetSamplerSink(FEnv.Sampler);
  FQDM->SetClockAlarmCheck(FClockAlarm.get());
  SetDataManagement(FQDM);
  WireStoreEvents();
}

// The stores may outlive the session (a copy keeps them): their events reach it weakly.
void TQVSessionItem::WireStoreEvents() {
  // The stores hold these callbacks and can outlive the session, so they capture a weak pointer
  // instead of the session itself.
  const std::weak_ptr<TQVSessionItem> weak =
      std::static_pointer_cast<TQVSessionItem>(shared_from_this());
  // `with` wraps an action so it runs only while the session still exists; a store that reports an
  // error after the session is gone does nothing.
  const auto with = [weak](auto action) {
    return [weak, action](auto... args) {
      if (const auto self = weak.lock()) action(*self, args...);
    };
  };
  // The same error and warning handlers serve both stores, so both report under this session's
  // index.
  const auto error = with([](TQVSessionItem& s, int code, int sub, const std::string& text) {
    s.AddError(code, sub, text);
  });
  const auto warning = with([](TQVSessionItem& s, int code, int sub, const std::string& text) {
    s.AddWarning(code, sub, text);
  });
  FQDM->SetOnError(error);
  FQDM->SetOnWarning(warning);
  FGTV->SetOnError(error);
  FGTV->SetOnWarning(warning);
  // A counter-store reset is synced to the host and tells the sampler the data were cleared.
  FQDM->SetOnReset(with([](TQVSessionItem& s, int code, TDataManagement*) {
    s.Sync(skDataReset, code);
    s.TellSampler(evDataCleared);
  }));
  FQDM->SetOnChannelCount(
      with([](TQVSessionItem& s, int code, int count) { s.Sync(skChannelCount, code, count); }));
  // The FDI card count is stored before it is synced, so `FTransmittedFDIs` already holds the new
  // count when the sync is queued.
  FQDM->SetOnFDICount(with([](TQVSessionItem& s, int code, int count) {
    s.FTransmittedFDIs.store(count);
    s.Sync(skFDICards, code, count);
  }));
  // On a GTV reset the transmitted GTV count is taken again from the store's channel count.
  FGTV->SetOnReset(with([](TQVSessionItem& s, int code, TDataManagement*) {
    s.FTransmittedGTVs.store(s.FGTV->ChannelCount());
    s.Sync(skDataResetGTV, code);
    s.TellSampler(evGTVDataCleared);
  }));
  FGTV->SetOnChannelCount(with([](TQVSessionItem& s, int code, int count) {
    s.FTransmittedGTVs.store(count);
    s.Sync(skGTVChannels, code, count);
  }));
}

// ----- messages -----

void TQVSessionItem::Sync(int what, int code, int aInt) {
  // Without a sync target the message is dropped. The message carries a weak pointer, so a queued
  // message does not keep the session alive.
  if (!FEnv.Sync) return;
  FEnv.Sync->AddSync({what, code, aInt, {}, weak_from_this()});
}

void TQVSessionItem::TellSampler(int what) {
  if (FEnv.Sampler) FEnv.Sampler->UpdateSession(Index(), IsCopy(), what, {});
}

void TQVSessionItem::Message(int code, int subCode, const std::string& text, TMsgType type) {
  if (FEnv.Host) FEnv.Host->OnMsg(Index(), code, subCode, text, type, true);
}

// Errors are logged only when logging is active but always go to the host.
void TQVSessionItem::AddError(int code, int subCode, const std::string& text) {
  if (LogActive()) {
    LogError(".AddError Code=" + std::to_string(code) + "/" + std::to_string(subCode) + ": " +
             text);
  }
  Message(code, subCode, text, TMsgType::mtError);
  // Code 76 is what `SendCommand` reports for a rejected command; the current interval index and
  // its milliseconds are synced again in that case.
  if (code == 76) Sync(skRateIndex, FIntervalIndex.load(), GetIntervalMs());
}

void TQVSessionItem::AddInfo(int code, int subCode, const std::string& text) {
  Message(code, subCode, text, TMsgType::mtInfo);
}

void TQVSessionItem::AddWarning(int code, int subCode, const std::string& text) {
  Message(code, subCode, text, TMsgType::mtWarning);
}

// ----- channel tables, log id -----

void TQVSessionItem::SetChannelData(const TQV_ChannelData& table) {
  // Names and colours also go to the clock alarm, and names go to the counter store. `FQDM` is
  // checked because it may not exist yet.
  SetChannelTable(table);
  for (int k = 1; k <= kMaxChannels; ++k) {
    FClockAlarm->SetChannelInfo(k, table.Name(k), table.Color(k));
    if (FQDM) FQDM->SetChannelName(k, table.Name(k));
  }
}

void TQVSessionItem::SetLogId(int value) {
  // The GTV store follows the new log id. Logger saving is turned on and pointed at the debug path
  // for that id.
  TSessionItem::SetLogId(value);
  if (FGTV) FGTV->SetLogId(value);
  LoggerSetSaveEnabled(value, true);
  LoggerSetSavePath(value, DebugPath());
}

// ----- connection -----

bool TQVSessionItem::IsDemo() const {
  // The test is case-sensitive and ignores any user-id part of the open string.
  return OpenString().starts_with(kDemoSource);
}

// Builds the open string. For example, network type, open string "dev", data port 5000 and stored
// user id 3 give "dev:5000 USERID=3" with `StoredUserId` set. A user id written in the open string
// wins over the stored one and never sets the flag, so it is never dropped on retry.
TQVSessionItem::TOpenAttempt TQVSessionItem::BuildConnection(bool withStoredUserId) const {
  std::string rest = OpenString();
  std::string userPart;
  if (const auto pos = FindNoCase(rest, kUserIdTag); pos != std::string::npos) {
    userPart = rest.substr(pos);
    rest.erase(pos);
  }
  // A port is added only for network connections with a known data port and only when the address
  // has no ':' of its own.
  if (ConnectionType() == ctNetwork && FDataPortINI.load() != 0 &&
      rest.find(':') == std::string::npos) {
    rest += ":" + std::to_string(FDataPortINI.load());
  }
  TOpenAttempt attempt;
  if (!userPart.empty()) {
    rest += userPart;
  } else if (withStoredUserId && FUserIdINI.load() != kNoUserId) {
    rest += std::string(kUserIdTag) + std::to_string(FUserIdINI.load());
    attempt.StoredUserId = true;
  }
  // The report-structure tag is added in expert mode only, and only once.
  if (FEnv.ExpertMode && FReportStruct.load() && !ContainsNoCase(rest, kReportStructTag)) {
    rest += kReportStructTag;
  }
  attempt.Connection = std::move(rest);
  return attempt;
}

std::string TQVSessionItem::OpenDevice() {
  // Public entry: it takes `FConnectionLock`. `OpenLocked` expects the caller to hold that lock,
  // as `CheckUsbAttached` does.
  const std::lock_guard<std::mutex> guard(FConnectionLock);
  return OpenLocked();
}

std::string TQVSessionItem::OpenLocked() {
  Log(".OpenDevice: " + OpenString());
  // An open device counts as success: the empty string.
  if (DeviceOpened()) return {};
  // Per-connection state is reset before opening, so the wait flags, counters and version text of
  // an earlier connection do not carry over.
  FDeviceInterruptedError.store(false);
  TOpenAttempt attempt = BuildConnection(true);
  FPhaDiffReset.store(false);
  FIsESP.store(false);
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FVersionString.clear();
  }
  FWaitRawTimestamp.store(true);
  FWaitWBRCount.store(0);
  FWaitWBRTicks.store(-1);
  FOverflowCounter.store(0);
  FDeviceStartState.store(0);
  std::string error;
  for (;;) {
    // The length is checked on every pass because a retry rebuilds the connection string.
    if (attempt.Connection.size() > kMaxOpenStringBytes) {
      error = "Connection string too long: " + std::to_string(attempt.Connection.size()) + " bytes";
      break;
    }
    // `OpenConnectionEx` writes its error text into the buffer it is given, so each attempt gets a
    // fresh copy.
    std::string buffer = attempt.Connection;
    if (FEnv.Multi->OpenConnectionEx(FMultiId, buffer, false, false) == kMultiOk) break;
    error = buffer;
    // The retry without the stored id is built with `StoredUserId` false, so the loop retries at
    // most once.
    if (attempt.StoredUserId && error.find(kAlreadyInUse) != std::string::npos) {
      Log(".OpenDevice: user id " + std::to_string(FUserIdINI.load()) + " in use -> forgotten");
      FUserIdINI.store(kNoUserId);
      attempt = BuildConnection(false);
      error.clear();
      continue;
    }
    // Errors carrying the code prefix are reworded with the connection string; other errors are
    // returned as the connection object wrote them.
    if (const auto pos = error.find(kErrorCodeTag); pos != std::string::npos) {
      error.erase(pos, kErrorCodeTag.size());
      error = "Error open QV device \"" + attempt.Connection + "\": " + error;
    }
    break;
  }
  // On failure the device stays closed and the error text is returned; an empty return means
  // success.
  if (!error.empty()) {
    Log(".OpenDevice: " + attempt.Connection + " failed: " + error);
    return error;
  }
  SetDeviceOpened(true);
  const int type = ConnectionType();
  // The port actually used is kept, so the next `BuildConnection` and `SaveSettings` use it.
  if (type == ctNetwork) FDataPortINI.store(FEnv.Multi->GetTcpServerDataPort(FMultiId));
  FESPUserBufferSize.store(type == ctUSB ? kUsbBufferSize : kOtherBufferSize);
  FEnv.Multi->SetDecimalSeparator(FMultiId, FDecSep.load());
  FEnv.Multi->Send7016(FMultiId, true);
  // The local server starts only when it is wanted and not already running.
  if (FRunLocalTcpServer.load() && !LocalTcpServerRunning()) StartLocalTcpServer();
  FQDM->DeviceOpened();
  FGTV->DeviceOpened();
  FOldHeader.store(kNoHeader);
  std::string connected = "Connected to: " + attempt.Connection;
  // For "HOST:/" connections the message also names the address the device was found at.
  if (StartsWithNoCase(attempt.Connection, "HOST:/")) {
    connected += " -> " + FEnv.Multi->GetDeviceIPAddress(FMultiId);
  }
  AddInfo(71, 0, connected);
  if (FEnv.Host) FEnv.Host->OnUpdate(Index(), IsCopy());
  // Start commands go out last, after both stores know the device is open.
  SendStartCommands(attempt.Connection);
  return {};
}

bool TQVSessionItem::SendByte(std::uint8_t byte) {
  return SendCommand(std::string(1, static_cast<char>(byte)));
}

void TQVSessionItem::SendStartCommands(const std::string& connection) {
  // TCP server, file and file-device connections receive no commands: their waits end at once.
  const int type = ConnectionType();
  // Ending the waits lets the counter store hand its values to the logs.
  if (type == ctTCPServer || type == ctFile || FEnv.Multi->IsFileDevice(FMultiId)) {
    FWaitRawTimestamp.store(false);
    ResetWaitBufferCleared();
    ResetWaitWBRData();
    return;
  }
  const bool demo = connection.starts_with(kDemoSource);
  // Clearing the buffer is never done for the demo source. When clearing, both waits are set first
  // and one byte asks for the clear and the version together.
  if (FClearBufferOnStart.load() && !demo) {
    FWaitBufferCleared.store(true);
    FWaitWBRData.store(true);
    SendByte(kCmdClearBufferBit | kCmdSendVersion);
  } else {
    ResetWaitBufferCleared();
    ResetWaitWBRData();
    SendByte(kCmdSendVersion);
  }
  if (!demo) return;
  // A count above the extended range is reset to 0, which `DemoChannelsCommand` turns into a
  // 24-channel command. The demo then gets channels, mode and rate in that order.
  if (FDemoChannels.load() > kCmdMaxExtendedChannels) FDemoChannels.store(0);
  SendCommand(DemoChannelsCommand(FDemoChannels.load()));
  SendByte(ModeCommand(FDemoMode.load()));
  SendByte(IntervalCommand(FDemoRate.load()));
}

void TQVSessionItem::CloseDevice(bool stopServer) {
  // Public entry: it takes `FConnectionLock`, which `CloseLocked` expects its caller to hold.
  const std::lock_guard<std::mutex> guard(FConnectionLock);
  CloseLocked(stopServer);
}

void TQVSessionItem::CloseLocked(bool stopServer) {
  // Closing a closed device does nothing.
  if (!DeviceOpened()) return;
  const int userId = FEnv.Multi->GetUserID(FMultiId);
  // A user id of 1 to 4 reported by the device is kept, so the next `BuildConnection` can ask for
  // the same id.
  if (userId >= 1 && userId <= 4) FUserIdINI.store(static_cast<std::uint8_t>(userId));
  if (stopServer) StopLocalTcpServer();
  AddInfo(71, 0, "Disconnect");
  // A failing close is reported, but the session is still marked closed below.
  try {
    FEnv.Multi->CloseConnection(FMultiId);
  } catch (const std::exception& error) {
    AddError(71, 0, std::string("Disconnect failed: ") + error.what());
  }
  TellSampler(evSourceClosed);
  // The linked copy's sampler entry, flagged as a copy, is also told that the source closed.
  if (const auto linked = LinkedSession()) {
    if (FEnv.Sampler) FEnv.Sampler->UpdateSession(linked->Index(), true, evSourceClosed, {});
  }
  SetDeviceOpened(false);
  if (FEnv.Host) FEnv.Host->OnUpdate(Index(), IsCopy());
}

void TQVSessionItem::CheckUsbAttached(const std::string& serialNumberString) {
  // Auto-open: it is skipped for copies and for open devices. The open string without its user-id
  // part must occur in the USB serial text; e.g. "ABC123 USERID=1" gives "ABC123", which opens on
  // serial text "USB ABC123". An empty name or "none" never opens.
  if (IsCopy()) return;
  const std::lock_guard<std::mutex> guard(FConnectionLock);
  if (DeviceOpened()) return;
  std::string open = OpenString();
  if (const auto pos = FindNoCase(open, kUserIdTag); pos != std::string::npos) open.erase(pos);
  const std::string_view name = TrimBlanksAndControls(open);
  if (name.empty() || EqualsNoCase(name, "none")) return;
  if (serialNumberString.find(name) == std::string::npos) return;
  Log(".CheckUsbAttached: auto open");
  Log(OpenLocked().empty() ? ".CheckUsbAttached: ok" : ".CheckUsbAttached: failed");
}

void TQVSessionItem::TakeConnectionChoice(const TConnectionChoice& choice) {
  TSessionItem::TakeConnectionChoice(choice);
  FClearBufferOnStart.store(choice.ClearDeviceBuffer);
  SetUseDeviceCalibration(choice.CalibrateGTVData);
  // `exchange` returns the old value, so the counter store is told only when the 20 MHz reference
  // actually changes.
  if (FRef20MHz.exchange(choice.Ref20MHz) != choice.Ref20MHz && FQDM) {
    FQDM->SetRef20MHz(choice.Ref20MHz);
  }
}

// ----- commands -----

bool TQVSessionItem::SendCommand(const std::string& bytes) {
  if (LogActive()) Log(".SendCommand " + PrintableCommand(bytes));
  // The buffer is a copy because the connection object writes its error text into it; that text
  // becomes the text of error 76, with the result as sub-code.
  try {
    std::string buffer = bytes;
    const int result = FEnv.Multi->SendCommand(FMultiId, buffer);
    if (result != kMultiOk) {
      AddError(76, result, buffer);
      return false;
    }
  } catch (const std::exception& error) {
    // An exception while sending is treated as a lost connection: error 77 is reported and the
    // device is closed, stopping the local server too.
    AddError(77, 0, "Send Command Failed: (" + ExceptionClassName(error) + ") " + error.what());
    CloseDevice(true);
    return false;
  }
  // On ESP devices a command starting with the peer stop-stream byte is remembered in
  // `FPPIcmdSent`.
  if (IsESP() && !bytes.empty() && static_cast<std::uint8_t>(bytes[0]) == kPeerStopStream) {
    FPPIcmdSent.store(true);
  }
  return true;
}

void TQVSessionItem::SetRawInterval(int index) {
  // Sends nothing: the interval index, its milliseconds, the counter store's raw mode and the
  // value header are set locally, and the new rate is synced.
  FIntervalIndex.store(index);
  SetIntervalMs(kQV_MeasIntervalsMs[static_cast<std::size_t>(index)]);
  FQDM->SetRawMode(GetIntervalMs(), FRawAvg.load());
  Sync(skRateIndex, index, GetIntervalMs());
  FQDM->SetNewHeader(static_cast<std::uint16_t>(kRawHeaderBase + index * 256));
}

// Sends a user command with raw-mode special cases. `send` records that something was sent, and
// `ok` stays true only while every send succeeds. "Cmd ..." is reported only when at least one
// send happened and all succeeded.
void TQVSessionItem::SetCommand(const std::string& cmd, const std::string& cmdText) {
  bool sent = false;
  bool ok = true;
  const auto send = [&](const std::string& bytes) {
    sent = true;
    // `SendCommand` comes first so it still runs after an earlier send failed.
    ok = SendCommand(bytes) && ok;
    return ok;
  };
  const bool raw = IsRawMode();
  // "G" is "F" with averaging. In raw mode only "F" is sent; for files the mode is set locally to
  // 7 (averaging) or 6 and synced. Outside raw mode "F" is followed by interval command 0.
  if (cmd == "F" || cmd == "G") {
    const bool avg = cmd == "G";
    FRawAvg.store(avg);
    if (raw) {
      const bool isFile = ConnectionType() == ctFile || FEnv.Multi->IsFileDevice(FMultiId);
      if (send("F") && isFile) {
        FMode.store(avg ? 7 : 6);
        FQDM->SetRawMode(GetIntervalMs(), avg);
        Sync(skMode, FMode.load());
      }
    } else if (send("F")) {
      send(std::string(1, static_cast<char>(IntervalCommand(0))));
    }
  } else if (raw && IsIntervalCommand(cmd)) {
    // In raw mode an interval command is not sent; its low four bits select the index, so a byte
    // with low bits 9 sets index 9.
    SetRawInterval(static_cast<unsigned char>(cmd[0]) & 0x0F);
  } else if (send(cmd) && raw && IsModeCommand(cmd)) {
    const int index = FIntervalIndex.load();
    if (index >= 0 && index <= 13) send(std::string(1, static_cast<char>(IntervalCommand(index))));
  }
  if (sent && ok) AddInfo(75, 0, "Cmd " + cmdText);
}

// ----- local TCP data server -----

void TQVSessionItem::StartLocalTcpServer() {
  // A running server is reported on the session's and both stores' flags. The data handler is
  // copied under `FLock` and installed without the lock held.
  std::uint16_t port = FLocalTcpServerPort.load();
  Log(".StartLocalTcpServer on port " + std::to_string(port));
  const bool running = FEnv.Multi->StartTcpServer(FMultiId, port) == kMultiOk;
  SetLocalTcpServerRunning(running);
  FQDM->SetLocalServerRunning(running);
  FGTV->SetLocalServerRunning(running);
  if (running) {
    AddInfo(82, 0, "Local TCP Server running on port " + std::to_string(port));
    TQV_OnAppData handler;
    {
      const std::lock_guard<std::mutex> guard(FLock);
      handler = FOnTcpAddData;
    }
    if (handler) FEnv.Multi->SetTcpAppDataCallback(FMultiId, std::move(handler));
  } else {
    AddError(81, 0, "Local TPC Server Error: " + FEnv.Multi->GetTcpServerError(FMultiId));
  }
}

void TQVSessionItem::StopLocalTcpServer() {
  // Does nothing when no server runs; on a failed stop the running flags stay set.
  if (!LocalTcpServerRunning()) return;
  if (FEnv.Multi->StopTcpServer(FMultiId) == kMultiOk) {
    SetLocalTcpServerRunning(false);
    FQDM->SetLocalServerRunning(false);
    FGTV->SetLocalServerRunning(false);
    AddInfo(82, 0, "Local TCP Server stopped");
  } else {
    AddError(81, 0, "Local TPC Server Error: " + FEnv.Multi->GetTcpServerError(FMultiId));
  }
}

void TQVSessionItem::SetOnTcpAddData(TQV_OnAppData handler) {
  // The handler is only stored here; `StartLocalTcpServer` installs it on its next start.
  const std::lock_guard<std::mutex> guard(FLock);
  FOnTcpAddData = std::move(handler);
}

bool TQVSessionItem::UpdateLocalServer(bool run, std::uint16_t port) {
  const bool running = LocalTcpServerRunning();
  // A running server's port cannot be changed: running on 5000, a call with run=true and port 6000
  // returns false and stores nothing. A stop call stores the new port for the next start.
  if (running && run && port != FLocalTcpServerPort.load()) return false;
  FRunLocalTcpServer.store(run);
  FLocalTcpServerPort.store(port);
  if (run && !running) StartLocalTcpServer();
  if (!run && running) StopLocalTcpServer();
  return true;
}

// ----- debug files -----

std::string TQVSessionItem::Debug(bool value) {
  // In expert mode the switch goes straight through; otherwise the debug log is always enabled and
  // the last argument is set to the opposite of `value`.
  FEnv.Multi->SetDebugLimit(FMultiId, TLogLimitType::logCreateNew, TLogger::kDefaultSizeLimit);
  const std::string tag(1, Letter());
  const std::string error = FEnv.ExpertMode ? FEnv.Multi->SetDebugLog(FMultiId, value, tag, false)
                                            : FEnv.Multi->SetDebugLog(FMultiId, true, tag, !value);
  if (!error.empty()) {
    Log(".Debug failed: " + error);
    return error;
  }
  SetDebugSwitches(value, DebugReport(), DebugLowLevel());
  if (LogActive()) Log(".DebugFileName=" + FEnv.Multi->GetDebugFilename(FMultiId));
  return {};
}

void TQVSessionItem::DebugFlags(bool report, bool lowLevel) {
  if (FEnv.Multi->DebugFlags(FMultiId, report, lowLevel) != kMultiOk) {
    Log(".DebugFlags failed: invalid MultiId=" + std::to_string(FMultiId));
    return;
  }
  SetDebugSwitches(DebugLog(), report, lowLevel);
}

std::string TQVSessionItem::SetDebugPath(const std::string& value) {
  // The same path is a no-op. `CheckDebugFolder` checks the path and writes the folder to use into
  // `folder`. The connection object must accept it before it is stored and the logger follows.
  if (value == DebugPath()) return {};
  std::string folder;
  if (std::string error = CheckDebugFolder(value, folder); !error.empty()) return error;
  if (std::string error = FEnv.Multi->SetOutputPath(FMultiId, folder); !error.empty()) {
    return error;
  }
  StoreDebugPath(folder);
  LoggerSetSavePath(LogId(), folder);
  // When debug logging is on, `Debug(true)` is called again with the new folder.
  return DebugLog() ? Debug(true) : std::string();
}

std::string TQVSessionItem::SetDebugStream(bool value) {
  const std::string error =
      FEnv.Multi->SetDebugLogStream(FMultiId, value, std::string(1, Letter()), false);
  if (!error.empty()) {
    Log(".SetDebugStream failed: " + error);
    return error;
  }
  // The flag changes only after the connection object accepted the switch; the same holds for
  // binary and report data below.
  FDebugStream.store(value);
  return {};
}

bool TQVSessionItem::SetSaveBinaryData(bool value) {
  const std::string tag(1, Letter());
  const int result = value ? FEnv.Multi->StartSaveBinaryData(FMultiId, tag)
                           : FEnv.Multi->StopSaveBinaryData(FMultiId);
  if (result != kMultiOk) {
    Log(".SetSaveBinaryData failed: " + std::to_string(result));
    return false;
  }
  FSaveBinaryData.store(value);
  return true;
}

bool TQVSessionItem::SetSaveReportData(bool value) {
  const std::string tag(1, Letter());
  const int result = value ? FEnv.Multi->StartSaveReportData(FMultiId, tag)
                           : FEnv.Multi->StopSaveReportData(FMultiId);
  if (result != kMultiOk) {
    Log(".SetSaveReportData failed: " + std::to_string(result));
    return false;
  }
  FSaveReportData.store(value);
  return true;
}

void TQVSessionItem::SetDecimalSeparator(char separator) {
  FDecSep.store(separator);
  FEnv.Multi->SetDecimalSeparator(FMultiId, separator);
}

void TQVSessionItem::BeginUpdate() {
  // Updates nest: each `BeginUpdate` must be paired with an `EndUpdate`, as in
  // `UpdateNominalFrequencies` and `ReadCounterKeys`.
  const int counter = ++FUpdateCounter;
  Log(".BeginUpdate Counter=" + std::to_string(counter));
  FQDM->BeginUpdate();
}

void TQVSessionItem::EndUpdate() {
  int counter = FUpdateCounter.load();
  // The counter never drops below zero; an extra `EndUpdate` returns without touching the counter
  // store. A failed `compare_exchange_weak` reloads `counter`, so the zero test sees the current
  // value.
  do {
    if (counter == 0) return;
  } while (!FUpdateCounter.compare_exchange_weak(counter, counter - 1));
  Log(".EndUpdate Counter=" + std::to_string(counter - 1));
  FQDM->EndUpdate();
}

void TQVSessionItem::UpdateOptions(int what) {
  // The format is fetched before `FLock` is taken, so the callback never runs under the lock.
  if ((what & kWhatTimeFormat) != 0 && FEnv.LogTimeFormat) {
    std::string format = FEnv.LogTimeFormat();
    const std::lock_guard<std::mutex> guard(FLock);
    FLogTimeFormat = std::move(format);
  }
  const double start = FQDMDateTimeStart.load();
  // Only the time-zone flag converts the time, and only when a start time is known and the option
  // can be read.
  if ((what & kWhatTimeZone) == 0 || std::isnan(start) || !FEnv.LogTimeZoneSystem) return;
  // The start time follows the log files: UTC when the option is on.
  const double converted = FEnv.LogTimeZoneSystem() ? LocalToUtc(start) : UtcToLocal(start);
  FQDMDateTimeStart.store(converted);
  if (LogActive()) {
    Log(".UpdateOptions LogTimeZone: old=" + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", start) +
        " new=" + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", converted));
  }
}

// ----- calibration -----

void TQVSessionItem::ReadDeviceCalibration() {
  if (IsESP()) {
    // ESP devices are asked with a four-byte peer-prefixed command; others with one byte.
    SendCommand(std::string{static_cast<char>(kCmdPeerPrefix), 'E', 'b', '\0'});
  } else {
    SendByte(kCmdSendCalibration);
  }
}

void TQVSessionItem::SetCalibrationData(const TCalibrationData& data) {
  if (LogActive()) {
    std::string text;
    for (const double value : data) text += FormatGeneral(value) + ";";
    Log(".SetCalibrationData: " + text);
  }
  // If the GTV store refuses the data, nothing is synced, told or reported.
  if (!FGTV->SetCalibrationData(data)) return;
  Sync(skGTVCalibration);
  if (FEnv.Sampler) {
    const auto linked = LinkedSession();
    // The sampler's copy flag is false only for an original without a linked copy; it is true for
    // a copy and for an original that has one.
    const bool toCopy = linked && !IsCopy();
    FEnv.Sampler->UpdateSession(Index(), toCopy || IsCopy(), evGTVCalibrationChanged, {});
  }
  // The first calibration is taken silently; each later one is reported as a change.
  if (FGTVCalibrationSet.exchange(true)) AddInfo(96, 0, "GTV calibration changed");
}

void TQVSessionItem::SetUseDeviceCalibration(bool value) {
  // The switch is mirrored to the linked session. With the switch on, a device calibration the GTV
  // store already knows is applied at once.
  FUseDeviceCalibration.store(value);
  if (const auto linked = LinkedSession()) linked->FUseDeviceCalibration.store(value);
  if (!FGTV) return;
  const bool known = FGTV->DeviceCalibrationSet();
  if (value && known) SetCalibrationData(FGTV->GetDeviceCalibration());
  // GTV values are logged once the calibration they carry is settled.
  if (!value || known) FGTV->SetAddLogStrings(true);
}

std::string TQVSessionItem::TransmitDeviceCalibrationData(const TCalibrationData& data) {
  std::string text;
  // "%15.3f" with "." whatever the process locale says.
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) text += ';';
    AppendFixed(text, data[i], 15, 3, '.');
  }
  const int result = FEnv.Multi->SetCalibrationData(FMultiId, text);
  // Success is reported as a command. "Not supported" names the firmware version; every other
  // result is reported as a format error.
  if (result == kMultiOk) {
    AddInfo(75, 0, "Cmd Transmit calibration data");
    return {};
  }
  if (result == kMultiNotSupported) {
    return "Change Device Calibration not supported, Firmware-Version=" +
           std::to_string(FEnv.Multi->GetFirmwareVersion(FMultiId));
  }
  return "Change Device Calibration failed, format error";
}

bool TQVSessionItem::UserChangedDeviceCalibration(const TCalibrationData& data) {
  // Only after the device took the data is device calibration switched on, which applies it when
  // the GTV store has it.
  if (const std::string error = TransmitDeviceCalibrationData(data); !error.empty()) {
    AddError(95, 0, error);
    return false;
  }
  SetUseDeviceCalibration(true);
  return true;
}

std::int32_t TQVSessionItem::CalibFactorFloatToInt() {
  // A positive factor is cached. A non-positive answer from the device is returned but not cached,
  // so the next call asks again.
  std::int32_t factor = FCalibFactorFloatToInt.load();
  if (factor > 0) return factor;
  factor = FEnv.Multi->GetCalibFactorFloatToInt(FMultiId);
  if (factor > 0) FCalibFactorFloatToInt.store(factor);
  return factor;
}

void TQVSessionItem::SetCalibFactorFloatToInt(std::int32_t value) {
  if (value <= 0) {
    Log(".SetCalibFactorFloatToInt invalid: " + std::to_string(value));
    return;
  }
  // -1 clears the cache, so the next `CalibFactorFloatToInt` reads the new factor back from the
  // device. Values of 0 or below are only logged.
  FEnv.Multi->SetCalibFactorFloatToInt(FMultiId, value);
  FCalibFactorFloatToInt.store(-1);
}

bool TQVSessionItem::CheckCalibrationRange(double& value) {
  // Values must lie strictly within ±1e9; NaN fails because every comparison with it is false. The
  // value is then folded into ±5e8, e.g. 7e8 becomes -3e8 and -6e8 becomes 4e8, and the folded
  // value is left in `value` even when the check fails later.
  if (!(value > -1e9 && value < 1e9)) return false;
  if (value < -5e8) value += 1e9;
  if (value > 5e8) value -= 1e9;
  const std::int32_t factor = CalibFactorFloatToInt();
  if (factor <= 0) {
    Log(".CheckCalibrationRange invalid factor: " + std::to_string(factor));
    return false;
  }
  // The default rounding mode rounds half to even.
  const double scaled = std::nearbyint(value * factor);
  // The scaled value must fit in a 32-bit integer: with factor 1000, 3e6 scales to 3e9, which is
  // too large.
  if (scaled < std::numeric_limits<std::int32_t>::min() ||
      scaled > std::numeric_limits<std::int32_t>::max()) {
    if (LogActive()) {
      Log(".CheckCalibrationRange out of range: " + FormatGeneral(value) +
          ", aInt=" + std::to_string(static_cast<long long>(scaled)));
    }
    return false;
  }
  return true;
}

// ----- nominal frequencies, serial number -----

double TQVSessionItem::GetNomFreq(int kanal) const {
  // Channels outside 1 to `kMaxChannels` read as 0 and are ignored by `SetNomFreq`.
  if (kanal < 1 || kanal > kMaxChannels) return 0.0;
  return FQDM->GetNomFreqUser(kanal);
}

void TQVSessionItem::SetNomFreq(int kanal, double value) {
  if (kanal < 1 || kanal > kMaxChannels) return;
  FQDM->SetNomFreq(kanal, value);
  // A zero frequency is passed to the counter store but leaves the clock alarm's frequency
  // unchanged.
  if (value != 0.0) {
    TClockAlarmItem item = FClockAlarm->GetDefinition(kanal);
    item.FFrequence = value;
    FClockAlarm->SetDefinition(kanal, item);
  }
}

// Reconciles nominal frequencies with the device info of the stored serial number. If any user
// value is non-zero, all user values, zeros included, overwrite the device info. Otherwise
// non-zero device values are loaded into the counter store within one update. If both sides are
// all zero, nothing changes.
void TQVSessionItem::UpdateNominalFrequencies() {
  const std::uint32_t serial = StoredSerialNumber();
  if (serial == TSessionItem::kUnknownSerialNumber) {
    Log(".UpdateNominalFrequencies: serial number unknown");
    return;
  }
  const auto info = FEnv.Multi->GetDeviceInfo(serial);
  if (!info) {
    Log(".UpdateNominalFrequencies: no device info");
    return;
  }
  TNomFreqValues user{};
  bool userSet = false;
  bool infoSet = false;
  for (int k = 1; k <= kMaxChannels; ++k) {
    user[static_cast<std::size_t>(k - 1)] = GetNomFreq(k);
    userSet = userSet || GetNomFreq(k) != 0.0;
    infoSet = infoSet || info->GetNominalFreq(k) != 0.0;
  }
  if (userSet) {
    FEnv.Multi->ModifyDeviceInfo(serial, [&user](TQV_DeviceInfo& entry) {
      for (int k = 1; k <= kMaxChannels; ++k) {
        entry.SetNominalFreq(k, user[static_cast<std::size_t>(k - 1)]);
      }
    });
    Log(".UpdateNominalFrequencies: DataManager -> DeviceInfo old=" + info->GetNominalFreqString());
  } else if (infoSet) {
    BeginUpdate();
    for (int k = 1; k <= kMaxChannels; ++k) SetNomFreq(k, info->GetNominalFreq(k));
    EndUpdate();
    Log(".UpdateNominalFrequencies: DeviceInfo -> DataManager new=" + info->GetNominalFreqString());
  }
}

std::uint32_t TQVSessionItem::GetSerialNumber() {
  // Copies, and sessions that already have a serial number, use the stored one. An open string of
  // "none" marks it known without asking the device.
  if (IsCopy() || FSerialNumberOk.load()) return StoredSerialNumber();
  if (EqualsNoCase(TrimBlanksAndControls(OpenString()), "none")) {
    FSerialNumberOk.store(true);
    return StoredSerialNumber();
  }
  const std::int64_t answer = FEnv.Multi->GetSerialNumber(FMultiId);
  // The -1 test uses the 64-bit answer before it is cut to 32 bits. A failed or unknown answer
  // stores nothing, so the next call asks the device again.
  const auto serial = static_cast<std::uint32_t>(answer);
  if (LogActive()) Log(".GetSerialNumber from device=" + Hex8(serial));
  if (answer != -1 && serial != TSessionItem::kUnknownSerialNumber) {
    StoreSerialNumber(serial);
    FSerialNumberOk.store(true);
    // A new serial number brings the nominal frequencies in line and is passed to the linked copy.
    UpdateNominalFrequencies();
    if (const auto linked = LinkedSession()) {
      linked->StoreSerialNumber(serial);
      linked->FSerialNumberOk.store(true);
    }
  }
  return StoredSerialNumber();
}

// ----- linear combinations of older settings -----

bool TQVSessionItem::TransformLinComb(TAppSettings& settings, int& virtLC1, int& virtLC2) {
  virtLC1 = 0;
  virtLC2 = 0;
  const std::string prefix = TSessionList::Prefix(Index());
  const std::string letter(1, Letter());
  const std::vector<std::string> names =
      SplitList(settings.GetValue(prefix + "LC_Names", "LC_" + letter + "1, LC_" + letter + "2, "));
  TQV_ChannelData table = VirtualChannelData();
  std::vector<int> converted;
  for (int q = 1; q <= 2; ++q) {
    TChannelFactors factors{};
    bool exists = false;
    for (std::size_t key = 0; key < kLinCombKeys.size(); ++key) {
      const std::string name =
          prefix + "LC" + std::to_string(q) + "_" + std::string(kLinCombKeys[key]);
      const bool present = settings.FindValue(name).has_value();
      const std::string text = settings.GetValue(name, std::string(kNoLinComb));
      // A combination counts as present when at least one of its six keys exists with text other
      // than the all-zero default.
      exists = exists || (present && text != kNoLinComb);
      std::string_view rest = text;
      for (std::size_t i = 0; i < 4; ++i) {
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        const auto end = rest.find(' ');
        const auto value = settings.ParseStoredDouble(rest.substr(0, end));
        factors[key * 4 + i] = value && std::isfinite(*value) ? *value : 0.0;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      }
    }
    if (!exists) continue;
    int k = 1;
    while (k <= kMaxChannels && VirtualFactors(k) != TChannelFactors{}) ++k;
    if (k > kMaxChannels) {
      Log(".TransformLinComb: no free virtual channel for LC" + std::to_string(q));
      continue;
    }
    SetVirtualFactors(k, factors);
    table.SetId(k, "V" + std::to_string(k));
    const std::size_t nameIndex = static_cast<std::size_t>(q - 1);
    if (nameIndex < names.size()) table.SetName(k, names[nameIndex]);
    (q == 1 ? virtLC1 : virtLC2) = k;
    converted.push_back(k);
  }
  if (converted.empty()) return false;
  // The table is changed on a local copy and stored once, after both combinations.
  SetVirtualChannelData(table);
  // An existing description is kept; otherwise it lists the channels used, e.g. "Linear
  // combination 3/4".
  if (VirtualDescription().empty()) {
    std::string text = "Linear combination ";
    for (std::size_t i = 0; i < converted.size(); ++i) {
      text += (i > 0 ? "/" : "") + std::to_string(converted[i]);
    }
    SetVirtualDescription(text);
  }
  AddInfo(151, 0, "Linear combinations converted into virtual channels");
  return true;
}

// ----- queries -----

std::uint8_t TQVSessionItem::EffectiveMode() const {
  // Mode 7 (raw data with averaging, set by `SetCommand` for files) behaves as raw mode 6 in all
  // mode tests.
  const std::uint8_t mode = FMode.load();
  return mode == 7 ? 6 : mode;
}

bool TQVSessionItem::IsRawMode() const {
  return EffectiveMode() == 6;
}

// Traced by mode number: mode 3 averages and has frequency but no phase or phase difference; mode
// 4 has only phase difference; mode 6 (and 7) has frequency, phase, phase difference and raw data
// but is not averaging.
bool TQVSessionItem::IsModeAverage() const {
  const auto m = EffectiveMode();
  return m == 1 || m == 3 || m == 5;
}

bool TQVSessionItem::IsModeFrequencyEnabled() const {
  const auto m = EffectiveMode();
  return m < 4 || m == 6;
}

bool TQVSessionItem::IsModePhaseEnabled() const {
  const auto m = EffectiveMode();
  return m < 2 || m == 6;
}

bool TQVSessionItem::IsModePhaseDiffEnabled() const {
  const auto m = EffectiveMode();
  return m < 2 || (m >= 4 && m <= 6);
}

bool TQVSessionItem::IsModeRawDataEnabled() const {
  return EffectiveMode() == 6;
}

TQV_ChannelData TQVSessionItem::GTVChannelData() const {
  // The table is returned by value under `FLock`, so callers never hold a reference to the shared
  // member; the setters and getters below work the same way.
  const std::lock_guard<std::mutex> guard(FLock);
  return FGTVChannelData;
}

void TQVSessionItem::SetGTVChannelData(const TQV_ChannelData& table) {
  const std::lock_guard<std::mutex> guard(FLock);
  FGTVChannelData = table;
}

TQV_ChannelData TQVSessionItem::VirtualGTVChannelData() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FVirtualGTVChannelData;
}

void TQVSessionItem::SetVirtualGTVChannelData(const TQV_ChannelData& table) {
  const std::lock_guard<std::mutex> guard(FLock);
  FVirtualGTVChannelData = table;
}

std::string TQVSessionItem::VirtualGTVDescription() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FVirtualGTVDescription;
}

void TQVSessionItem::SetVirtualGTVDescription(const std::string& text) {
  const std::lock_guard<std::mutex> guard(FLock);
  FVirtualGTVDescription = text;
}

std::string TQVSessionItem::FDIName(int card, int bit) const {
  // Out-of-range card or bit reads as an empty name; `SetFDIName` ignores such calls.
  if (card < 1 || card > kFDICards || bit < 0 || bit >= kFDIBits) return {};
  const std::lock_guard<std::mutex> guard(FLock);
  return FFDINames[static_cast<std::size_t>(card - 1)][static_cast<std::size_t>(bit)];
}

void TQVSessionItem::SetFDIName(int card, int bit, const std::string& name) {
  if (card < 1 || card > kFDICards || bit < 0 || bit >= kFDIBits) return;
  const std::lock_guard<std::mutex> guard(FLock);
  FFDINames[static_cast<std::size_t>(card - 1)][static_cast<std::size_t>(bit)] = name;
}

// ----- WBR channels -----

bool TQVSessionItem::GetWBRSettingsChanged(const TWBRSettings& settings) const {
  const std::lock_guard<std::mutex> guard(FLock);
  // Settings are compared by their text form, the same text that is sent to the device.
  return settings.ToText() != FWBRSettings.ToText();
}

TWBRSetting TQVSessionItem::GetWBRSetting(int kanal) const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FWBRSettings.WBRChannels(kanal);
}

bool TQVSessionItem::SetWBRSettings(const TWBRSettings& settings) {
  // Unchanged settings succeed without a transmit. New settings are stored only after the device
  // accepted them, so a failed transmit leaves the old ones in place.
  if (!GetWBRSettingsChanged(settings)) return true;
  const std::string text = settings.ToText();
  Log(".SetWBRSettings changed -> transmit to device=" + text);
  if (FEnv.Multi->SetWBRData(FMultiId, text) != kMultiOk) {
    Log(".SetWBRSettings transmit to device failed");
    return false;
  }
  const std::lock_guard<std::mutex> guard(FLock);
  FWBRSettings = settings;
  return true;
}

// ----- device facts -----

int TQVSessionItem::GetUserId() const {
  // The device queries below pass straight to the connection object under this session's id; the
  // request calls log a failed result and return false.
  return FEnv.Multi->GetUserID(FMultiId);
}

std::uint32_t TQVSessionItem::GetBufferAmount() const {
  return FEnv.Multi->GetBufferAmount(FMultiId);
}

bool TQVSessionItem::GetBufferAmounts(std::uint32_t& amount, std::uint32_t& highAmount) const {
  return FEnv.Multi->GetBufferAmounts(FMultiId, amount, highAmount) == kMultiOk;
}

int TQVSessionItem::GetFirmwareVersion() const {
  return FEnv.Multi->GetFirmwareVersion(FMultiId);
}

std::string TQVSessionItem::GetTcpServerDataCounts() const {
  return FEnv.Multi->GetTcpServerDataCounts(FMultiId);
}

std::uint32_t TQVSessionItem::GetTransmitBufferAmount() const {
  // ESP devices compute the transmit amount in the counter store from the user buffer size chosen
  // when the device was opened.
  if (IsESP()) return FQDM->GetESPTransmitBufferAmount(FESPUserBufferSize.load());
  return FEnv.Multi->GetTransmitBufferAmount(FMultiId);
}

bool TQVSessionItem::HasFRam() const {
  constexpr std::uint16_t kFRamFeature = 1u << 14;
  // ESP devices always count as having FRAM; others need bit 14 of the hardware features.
  return IsESP() || (FHardFeature.load() & kFRamFeature) != 0;
}

bool TQVSessionItem::RequestConnectedUsers() {
  const int result = FEnv.Multi->RequestConnectedUser(FMultiId);
  if (result != kMultiOk) Log(".RequestConnectedUsers failed: " + std::to_string(result));
  return result == kMultiOk;
}

bool TQVSessionItem::ResetDevice() {
  const int result = FEnv.Multi->ResetDevice(FMultiId);
  if (result != kMultiOk) Log(".ResetDevice failed: " + std::to_string(result));
  return result == kMultiOk;
}

// ----- TSamplerSessionInfo -----

// The log files take their names and new days from it.
TDateTime TQVSessionItem::DeviceDateTime() const {
  return FQDMDateTime.load();
}

int TQVSessionItem::ChannelCount(TSamplerChannelKind kind) const {
  // Real and virtual counts come from the counter store, GTV counts from the GTV store; a kind
  // outside the four cases gives 0.
  switch (kind) {
    case TSamplerChannelKind::Real:
      return FQDM->ChannelCount();
    case TSamplerChannelKind::Virtual:
      return FQDM->GetVirtualChannelCount();
    case TSamplerChannelKind::GTV:
      return FGTV->ChannelCount();
    case TSamplerChannelKind::VirtualGTV:
      return FGTV->GetVirtualChannelCount();
  }
  return 0;
}

std::string TQVSessionItem::ChannelName(TSamplerChannelKind kind, int channel) const {
  // Real and virtual names come through the base-class tables; the GTV tables are read under
  // `FLock`.
  switch (kind) {
    case TSamplerChannelKind::Real:
      return ChannelData().Name(channel);
    case TSamplerChannelKind::Virtual:
      return VirtualChannelData().Name(channel);
    case TSamplerChannelKind::GTV: {
      const std::lock_guard<std::mutex> guard(FLock);
      return FGTVChannelData.Name(channel);
    }
    case TSamplerChannelKind::VirtualGTV: {
      const std::lock_guard<std::mutex> guard(FLock);
      return FVirtualGTVChannelData.Name(channel);
    }
  }
  return {};
}

int TQVSessionItem::FDICount() const {
  return FQDM->FDICount();
}

std::string TQVSessionItem::ModeText() const {
  // Raw data with averaging overrides the mode text from the value header.
  if (GetIsRawAvg()) return "Raw Data Avg.";
  return std::string(FQDM->ValueHeader().ModeText());
}

std::string TQVSessionItem::IntervalText() const {
  return std::string(FQDM->ValueHeader().IntervalText());
}

std::string TQVSessionItem::ScramblerText() const {
  return std::string(FQDM->ValueHeader().ScramblerText());
}

std::array<double, TSamplerSessionInfo::kGTVCalibrationCount> TQVSessionItem::GTVCalibration()
    const {
  return FGTV->GetCalibrationValues();
}

void TQVSessionItem::AddSamplerLogTypes(std::uint32_t value) {
  TSessionItem::AddSamplerLogTypes(value);
}

void TQVSessionItem::ResetSamplerLogTypes() {
  TSessionItem::ResetSamplerLogTypes();
}

// ----- settings -----

void TQVSessionItem::ReadFDINames(TAppSettings& settings, const std::string& prefix) {
  // Files with a format version below 2 keep one key per FDI input; newer files keep one list per
  // card, e.g. key "FDI1_SigNames". Current names are the defaults, and the settings file is read
  // without `FLock` held.
  const bool perBitKeys = settings.VersionFormat() < 2;
  for (int card = 1; card <= kFDICards; ++card) {
    const std::string cardKey = prefix + "FDI" + std::to_string(card);
    std::array<std::string, kFDIBits> names;
    {
      const std::lock_guard<std::mutex> guard(FLock);
      names = FFDINames[static_cast<std::size_t>(card - 1)];
    }
    if (perBitKeys) {
      // Older files kept one key per input, numbered from 1.
      for (std::size_t bit = 0; bit < names.size(); ++bit) {
        names[bit] = settings.GetValue(cardKey + "_SigName" + std::to_string(bit + 1), names[bit]);
      }
    } else {
      std::string defaults;
      // Defaults pass through `ListSafe`, so a name containing ", " stays one item in the list.
      for (const auto& name : names) defaults += ListSafe(name) + ", ";
      const std::vector<std::string> read =
          SplitList(settings.GetValue(cardKey + "_SigNames", defaults));
      // A list shorter than the number of bits leaves that card's names unchanged.
      if (read.size() < names.size()) continue;
      std::copy_n(read.begin(), names.size(), names.begin());
    }
    const std::lock_guard<std::mutex> guard(FLock);
    FFDINames[static_cast<std::size_t>(card - 1)] = names;
  }
}

void TQVSessionItem::SaveFDINames(TAppSettings& settings, const std::string& prefix) const {
  // Always writes the list form with a trailing ", " and sets format version 2, so the next read
  // takes the list path.
  for (int card = 1; card <= kFDICards; ++card) {
    std::string text;
    {
      const std::lock_guard<std::mutex> guard(FLock);
      for (const auto& name : FFDINames[static_cast<std::size_t>(card - 1)]) {
        text += ListSafe(name) + ", ";
      }
    }
    settings.SetValue(prefix + "FDI" + std::to_string(card) + "_SigNames", text);
  }
  settings.SetVersionFormat(2);
}

void TQVSessionItem::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TSessionItem::ReadSettings(settings, prefix);
  ReadCounterKeys(settings, prefix);
}

void TQVSessionItem::ReadCounterKeys(TAppSettings& settings, const std::string& prefix) {
  // Values outside the rules are replaced by defaults and each replacement is logged through
  // `LogReplaced`.
  const TSettingsRuleLog log = [this](const std::string& text) { LogReplaced(text); };
  FQDM->SetAllanDecay(ReadCheckedInt(settings, prefix, kRuleAllanDecay, 0, log));
  // The clock alarm is read first, then given the current channel names and colours, so settings
  // do not leave it with stale names.
  FClockAlarm->ReadSettings(settings, prefix);
  const TQV_ChannelData real = ChannelData();
  for (int k = 1; k <= kMaxChannels; ++k) {
    FClockAlarm->SetChannelInfo(k, real.Name(k), real.Color(k));
    FQDM->SetChannelName(k, real.Name(k));
  }
  const bool stream = settings.GetValue(prefix + "Debug_Stream", false);
  // This only turns the debug stream on; a false setting does not turn a running stream off.
  if (stream) SetDebugStream(true);
  FClearBufferOnStart.store(settings.GetValue(prefix + "ClearBuffer", true));
  SetSerialNumberINI(
      settings.GetUValue(prefix + "SerialNumber", TSessionItem::kUnknownSerialNumber));
  // Demo options are read only for a demo open string and are passed to the connection object at
  // once.
  if (IsDemo()) {
    FDemoChannels.store(ReadCheckedInt(settings, prefix, kRuleDemoChannels, 4, log));
    FDemoMode.store(ReadCheckedInt(settings, prefix, kRuleDemoMode, 1, log));
    FDemoRate.store(ReadCheckedInt(settings, prefix, kRuleDemoRate, 9, log));
    FDemoFDI.store(settings.GetValue(prefix + "DemoFDI", true));
    FDemoGTV.store(settings.GetValue(prefix + "DemoGTV", true));
    FEnv.Multi->SetDemoOptions(FDemoFDI.load(), FDemoGTV.load());
  }
  ReadFDINames(settings, prefix);
  const double start = ReadCheckedDateTime(settings, prefix, "QDMDateTimeStart", log);
  FIniDateTime.store(start);
  // The device time check is needed only when a start time was read.
  FQDMtimeCheckNeeded.store(!std::isnan(start));
  FRunLocalTcpServer.store(settings.GetValue(prefix + "RunLocalTcpServer", false));
  FLocalTcpServerPort.store(static_cast<std::uint16_t>(
      ReadCheckedInt(settings, prefix, kRuleLocalTcpServerPort, 0, log)));
  TNomFreqValues nominal{};
  ReadNomFreqKeys(settings, prefix, settings.FormatSettings.DecimalSeparator, nominal);
  // Nominal frequencies are loaded within one update of the counter store.
  BeginUpdate();
  for (int k = 1; k <= kMaxChannels; ++k) SetNomFreq(k, nominal[static_cast<std::size_t>(k - 1)]);
  EndUpdate();
  {
    const std::lock_guard<std::mutex> guard(FLock);
    FGTVChannelData.ReadSettingsSession(settings, prefix + "GTV_");
    FVirtualGTVChannelData.ReadSettingsSession(settings, prefix + "VGTV_");
    FVirtualGTVDescription = settings.GetValue(prefix + "VGTV_Description", std::string());
  }
  // The current value is the default, and the setter also mirrors it to the linked session and may
  // apply a known device calibration.
  SetUseDeviceCalibration(
      settings.GetValue(prefix + "UseDeviceCalibration", FUseDeviceCalibration.load()));
  ReadVirtualFactors(settings, prefix + "VGTV_", *FGTV);
  FRawIntervalIndex.store(ReadCheckedInt(settings, prefix, kRuleRawIntervalIndex, -1, log));
  FRawAvg.store(settings.GetValue(prefix + "RawAvg", false));
  const bool ref20 = settings.GetValue(prefix + "Ref20MHz", false);
  // The counter store is told only when the 20 MHz reference changes.
  if (FRef20MHz.exchange(ref20) != ref20) FQDM->SetRef20MHz(ref20);
  FReportStruct.store(settings.GetValue(prefix + "ReportStruct", FEnv.ExpertMode));
  FDataPortINI.store(
      static_cast<std::uint16_t>(ReadCheckedInt(settings, prefix, kRuleTCPDataPort, 0, log)));
  // A missing or invalid user id becomes `kNoUserId`, so `BuildConnection` appends none.
  FUserIdINI.store(
      static_cast<std::uint8_t>(ReadCheckedInt(settings, prefix, kRuleUserID, kNoUserId, log)));
}

void TQVSessionItem::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TSessionItem::SaveSettings(settings, prefix);
  settings.SetValue(prefix + "AllanDecay", FQDM->AllanDecay());
  FClockAlarm->SaveSettings(settings, prefix);
  settings.SetValue(prefix + "Debug_Stream", FDebugStream.load());
  settings.SetValue(prefix + "ClearBuffer", FClearBufferOnStart.load());
  // What was not learned since start is saved as it was read.
  const std::uint32_t serial = StoredSerialNumber() != TSessionItem::kUnknownSerialNumber
                                   ? StoredSerialNumber()
                                   : SerialNumberINI();
  settings.SetUValue(prefix + "SerialNumber", serial);
  if (IsDemo()) {
    // The counter store's channel count is saved when known, with the full `kMaxChannels` written
    // as 0; with no count yet, the value read is saved again.
    const int channels = FQDM->ChannelCount();
    settings.SetValue(prefix + "DemoChannels", channels > 0
                                                   ? (channels == kMaxChannels ? 0 : channels)
                                                   : FDemoChannels.load());
    // Raw data with averaging is mode 6 to the demo source.
    const std::uint8_t mode = FMode.load();
    // Modes above 7 fall back to the demo mode read from the settings.
    settings.SetValue(prefix + "DemoMode", mode <= 7 ? std::min<int>(mode, 6) : FDemoMode.load());
    const int index = FIntervalIndex.load();
    // A known interval index 0 to 13 is saved; otherwise the demo rate read from the settings.
    settings.SetValue(prefix + "DemoRate", index >= 0 && index <= 13 ? index : FDemoRate.load());
    settings.SetValue(prefix + "DemoFDI", FDemoFDI.load());
    settings.SetValue(prefix + "DemoGTV", FDemoGTV.load());
  }
  SaveFDINames(settings, prefix);
  const double start = FQDMDateTimeStart.load();
  // An unknown start time saves the time read from the settings.
  settings.SetValue(prefix + "QDMDateTimeStart", std::isnan(start) ? FIniDateTime.load() : start);
  settings.SetValue(prefix + "RunLocalTcpServer", FRunLocalTcpServer.load());
  settings.SetValue(prefix + "LocalTcpServerPort", static_cast<int>(FLocalTcpServerPort.load()));
  TNomFreqValues nominal{};
  for (int k = 1; k <= kMaxChannels; ++k) nominal[static_cast<std::size_t>(k - 1)] = GetNomFreq(k);
  SaveNomFreqKeys(settings, prefix, settings.FormatSettings.DecimalSeparator, nominal);
  TQV_ChannelData gtv;
  TQV_ChannelData virtualGtv;
  std::string description;
  {
    // The tables and description are copied under `FLock` and written to the settings after it is
    // released.
    const std::lock_guard<std::mutex> guard(FLock);
    gtv = FGTVChannelData;
    virtualGtv = FVirtualGTVChannelData;
    description = FVirtualGTVDescription;
  }
  gtv.SaveSettingsSession(settings, prefix + "GTV_");
  settings.SetValue(prefix + "UseDeviceCalibration", FUseDeviceCalibration.load());
  settings.SetValue(prefix + "VGTV_Description", description);
  // Without virtual GTV channels their keys are removed, so a later `ReadCounterKeys` finds none
  // of them.
  if (FGTV->GetVirtualChannelCount() == 0) {
    settings.RemoveKeys(prefix + "VGTV_");
  } else {
    virtualGtv.SaveSettingsSession(settings, prefix + "VGTV_");
    SaveVirtualFactors(settings, prefix + "VGTV_", *FGTV);
  }
  const int index = FIntervalIndex.load();
  // The current interval index is saved when it is 0 to 13; otherwise the index read from the
  // settings.
  settings.SetValue(prefix + "RawIntervalIndex",
                    index >= 0 && index <= 13 ? index : FRawIntervalIndex.load());
  settings.SetValue(prefix + "RawAvg", FRawAvg.load());
  settings.SetValue(prefix + "Ref20MHz", FRef20MHz.load());
  settings.SetValue(prefix + "ReportStruct", FReportStruct.load());
  settings.SetValue(prefix + "TCPDataPort", static_cast<int>(FDataPortINI.load()));
  settings.SetValue(prefix + "UserID", static_cast<int>(FUserIdINI.load()));
}

}  // namespace zyn
