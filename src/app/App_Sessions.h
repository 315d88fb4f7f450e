#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/IConnectionDialog.h"
#include "app/IMulti.h"
#include "app/ISessionHost.h"
#include "app/ZYN_Sync.h"
#include "base/App_Settings.h"
#include "base/Clock.h"
#include "data/App_DataManagement.h"
#include "data/QV_ChannelData.h"

namespace zyn {

class TSamplerSink;

// The kinds of session; a stored type without a class creates nothing.
enum TSessionType : int { stCounter = 0, stSensorSNMP = 1, stSensorLabJack = 2 };

// The connection kinds of the connection dialog.
enum TConnectionType : int {
  ctUnknown = -1,
  ctUSB = 0,
  ctSerial = 1,
  ctNetwork = 2,
  ctTCPServer = 3,
  ctFile = 4,
  ctCAN = 5,
  ctArchive = 6,
  ctBlueTooth = 7,
  ctDemoNone = 8,
};

// What the session icon shows: its colour, its letter and a readable text colour on it.
struct TSessionIcon {
  TColor Color = 0;
  char Letter = 'A';
  TColor TextColor = 0;
};

struct TRangeInterval {
  int minI = 0;
  int maxI = 13;
  double minD = 1.0;
  double maxD = 20000.0;
};

// The services every session of a run uses; they outlive the sessions.
struct TSessionEnv {
  std::shared_ptr<IMulti> Multi;
  ISessionHost* Host = nullptr;
  ISyncSink* Sync = nullptr;
  TSamplerSink* Sampler = nullptr;
  bool ExpertMode = false;
  char LogDecimalSeparator = ',';
  // True when log times are UTC, false for local time.
  std::function<bool()> LogTimeZoneSystem;
  // True when log times are the device's ("QDM time"), false for the computer's.
  std::function<bool()> LogTimeSourceQDM;
  // The time format of the log files' time column ("YYMMDD HHNNSS,ZZZ").
  std::function<std::string()> LogTimeFormat;
  // Wall time and the monotonic clock of the timed rules; nothing means the system clock.
  const Clock* SessionClock = nullptr;
};

// One configured source as the application sees it. Sessions, their copies and their stores
// are shared: a copy keeps the stores alive and never closes the source. Fields the report
// thread writes are atomics; texts and tables sit behind the session's mutex and are handed
// out as copies.
class TSessionItem : public std::enable_shared_from_this<TSessionItem> {
 public:
  static constexpr TColor kDefaultColor = 0x00FFFF00;
  static constexpr int kDefaultIntervalMs = 1000;
  static constexpr std::uint32_t kUnknownSerialNumber = 0xFFFFFFFF;
  static constexpr int kVirtualFactorKeys = kMaxChannels;

  virtual ~TSessionItem();
  TSessionItem(const TSessionItem&) = delete;
  TSessionItem& operator=(const TSessionItem&) = delete;

  // ----- identity -----
  bool IsCopy() const { return FIsCopy; }
  int Index() const { return FIndex.load(); }
  void UpdateIndex(int aIndex);
  char Letter() const { return static_cast<char>('A' + Index()); }
  int LogId() const { return FLogId.load(); }
  virtual void SetLogId(int value);
  int SessionType() const { return FSessionType; }
  std::string DbgTag() const;
  std::string ToString() const;

  // ----- names, colours, channel tables -----
  TQV_ChannelData ChannelData() const;
  virtual void SetChannelData(const TQV_ChannelData& table) = 0;
  TQV_ChannelData VirtualChannelData() const;
  virtual void SetVirtualChannelData(const TQV_ChannelData& table);
  std::string VirtualDescription() const;
  void SetVirtualDescription(const std::string& text);
  virtual void SetVirtualFactors(int k, const TChannelFactors& factors);
  TChannelFactors VirtualFactors(int k) const;
  int VirtualChannelCount() const;
  virtual void SetHorizontalScaleFactor(THorizontalScale scale, int value);
  int HorizontalScaleFactor(THorizontalScale scale) const;

  std::shared_ptr<TDataManagement> DataManagement() const { return FDataManagement; }

  TColor Color() const { return FColor.load(); }
  std::string OpenString() const;
  int ConnectionType() const { return FConnectionType.load(); }
  std::string FriendlyName() const;
  std::string DeviceName() const;
  void SetDeviceName(const std::string& name);
  TSessionIcon Icon() const;
  virtual void UpdateIcon();
  virtual void SetOpenParams(const std::string& aOpenString, int aConnectionType, TColor aColor,
                             const std::string& friendly);
  // What the user chose in the connection dialog.
  virtual void TakeConnectionChoice(const TConnectionChoice& choice);

  // ----- state -----
  bool DeviceOpened() const { return FDeviceOpened.load(); }
  virtual int GetIntervalMs() const { return FIntervalMs.load(); }
  TRangeInterval RangeInterval() const;
  bool LocalTcpServerRunning() const { return FLocalTcpServerRunning.load(); }
  virtual void SetLocalTcpServerRunning(bool value);
  virtual std::uint32_t GetSerialNumber();
  std::uint32_t SerialNumberINI() const { return FSerialNumberINI.load(); }
  // Only copies take it: an original asks its source.
  void SetSerialNumber(std::uint32_t value);
  std::string ErrorMessage() const;
  std::uint32_t SamplerLogTypes() const { return FSamplerLogTypes.load(); }
  void AddSamplerLogTypes(std::uint32_t value);
  void ResetSamplerLogTypes();

  // ----- messages, commands, connection -----
  virtual void AddError(int code, int subCode, const std::string& text) = 0;
  virtual void AddInfo(int code, int subCode, const std::string& text) = 0;
  virtual void AddWarning(int code, int subCode, const std::string& text) = 0;
  virtual void UpdateOptions(int what) = 0;
  virtual void SetCommand(const std::string& cmd, const std::string& cmdText) = 0;
  // Error texts: empty means success.
  virtual std::string Debug(bool value) = 0;
  virtual void DebugFlags(bool report, bool lowLevel) = 0;
  virtual std::string SetDebugPath(const std::string& value);
  virtual std::string OpenDevice() = 0;
  virtual void CloseDevice(bool stopServer) = 0;
  // Reads and evaluates one report in the report thread; false when there was none to handle.
  virtual bool GetReport() = 0;

  bool DebugLog() const { return FDebugLog.load(); }
  bool DebugReport() const { return FDebugReport.load(); }
  bool DebugLowLevel() const { return FDebugLowLevel.load(); }
  std::string DebugPath() const;

  // ----- settings -----
  virtual void ReadSettings(TAppSettings& settings, const std::string& prefix);
  virtual void SaveSettings(TAppSettings& settings, const std::string& prefix);

 protected:
  // Sessions with fewer measurement intervals than a counter narrow the menu's range.
  void SetRangeInterval(const TRangeInterval& range);
  TSessionItem(std::string_view className, const TSessionEnv& env, int aLogId, int aIndex,
               int sessionType, int realPalette);
  // A copy of `original` that shares its stores.
  TSessionItem(std::string_view className, const TSessionItem& original);

  // Creates the stores; factories call it once after construction.
  virtual void CreateStores() = 0;
  void SetDataManagement(std::shared_ptr<TDataManagement> store);

  bool LogActive() const;
  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;
  void LogReplaced(const std::string& text) const;
  void AppendErrorMessage(const std::string& text);
  // The folder with one trailing "/"; an error text when it cannot take files.
  std::string CheckDebugFolder(const std::string& value, std::string& folder) const;
  void StoreDebugPath(const std::string& folder);
  void SetDebugSwitches(bool log, bool report, bool lowLevel);
  void SetDeviceOpened(bool value) { FDeviceOpened.store(value); }
  void SetIntervalMs(int value) { FIntervalMs.store(value); }
  void SetSerialNumberINI(std::uint32_t value) { FSerialNumberINI.store(value); }
  void StoreSerialNumber(std::uint32_t value) { FSerialNumber.store(value); }
  std::uint32_t StoredSerialNumber() const { return FSerialNumber.load(); }
  void SetChannelTable(const TQV_ChannelData& table);

  // Channel table, virtual table and factor keys below `prefix` + `tablePrefix`.
  static void ReadVirtualFactors(TAppSettings& settings, const std::string& keyPrefix,
                                 TDataManagement& store);
  static void SaveVirtualFactors(TAppSettings& settings, const std::string& keyPrefix,
                                 const TDataManagement& store);

  const TSessionEnv FEnv;
  mutable std::mutex FLock;

 private:
  void MakeDbgTag();

  const std::string FClassName;
  const bool FIsCopy;
  std::atomic<int> FIndex;
  std::atomic<int> FLogId;
  const int FSessionType;
  std::string FDbgTag;
  TQV_ChannelData FChannelData;
  TQV_ChannelData FVirtualChannelData;
  std::string FVirtualDescription;
  std::shared_ptr<TDataManagement> FDataManagement;
  std::atomic<TColor> FColor{kDefaultColor};
  std::string FOpenString;
  std::atomic<int> FConnectionType{ctUnknown};
  std::string FFriendlyName;
  std::string FDeviceName;
  TSessionIcon FIcon;
  std::atomic<bool> FLocalTcpServerRunning{false};
  std::atomic<bool> FDebugLog{false};
  std::atomic<bool> FDebugReport{true};
  std::atomic<bool> FDebugLowLevel{true};
  std::string FDebugPath;
  std::atomic<bool> FDeviceOpened{false};
  std::atomic<int> FIntervalMs{kDefaultIntervalMs};
  TRangeInterval FRangeInterval;
  std::atomic<std::uint32_t> FSerialNumber{kUnknownSerialNumber};
  std::atomic<std::uint32_t> FSerialNumberINI{kUnknownSerialNumber};
  std::string FErrorMessage;
  std::atomic<std::uint32_t> FSamplerLogTypes{0};
};

// Creates the session of a type for slot `index`; nothing for a type without a class.
using TSessionFactory =
    std::function<std::shared_ptr<TSessionItem>(int sessionType, int logId, int index)>;

// The sessions of a run by slot, at most 26 (A to Z). A removed session leaves an empty slot
// that the next new session takes, so the other sessions keep their letters and settings keys.
// The main thread changes the list; any thread may take a snapshot.
class TSessionList {
 public:
  static constexpr int kMaxSessions = 26;

  explicit TSessionList(TSessionFactory factory);

  // The session in slot i; nothing for an empty slot or an index out of range.
  std::shared_ptr<TSessionItem> Session(int index) const;
  std::shared_ptr<TSessionItem> CounterSession(int index) const;
  std::shared_ptr<TSessionItem> SensorSession(int index) const;
  // The first registered copy with that index.
  std::shared_ptr<TSessionItem> Copy(int index) const;
  std::vector<std::shared_ptr<TSessionItem>> Snapshot() const;
  // Every registered copy, in the order they were added.
  std::vector<std::shared_ptr<TSessionItem>> CopiesSnapshot() const;
  int Count() const;
  std::string DisplayName(int index, bool withLetter) const;

  // The first empty slot, else a new one; -1 when all 26 are taken.
  int FreeSlot() const;
  // Fills slot i (replacing what was there); false outside 0..25.
  bool Put(int index, std::shared_ptr<TSessionItem> session);
  // Empties slot i and gives back what was there.
  std::shared_ptr<TSessionItem> Remove(int index);
  void AddCopy(std::shared_ptr<TSessionItem> copy);
  void RemoveCopy(const std::shared_ptr<TSessionItem>& copy);

  // Steps 1-4 of creating a session for slot i: type from the settings, log id from the debug
  // configuration key "Source" + i, the class, then debug folder and settings. A collected
  // error becomes message 61 of the session.
  std::shared_ptr<TSessionItem> CreateForSlot(TAppSettings& settings, int index, int mainLogId,
                                              const std::function<bool(int)>& sourceLogOn,
                                              const std::string& debugRoot, ISessionHost* host);

  // A new session at the first free slot. A stored open string takes it into the slot at once;
  // otherwise the dialog asks for the connection. On "No free source slot" or cancel nothing
  // is added; `error` says why on a full list.
  std::shared_ptr<TSessionItem> NewSession(TAppSettings& settings, int mainLogId,
                                           const std::function<bool(int)>& sourceLogOn,
                                           const std::string& debugRoot, ISessionHost* host,
                                           IConnectionDialog& dialog, std::string& error);

  static std::string Prefix(int index) { return "Session_" + std::to_string(index) + "_"; }
  // The colour the dialog proposes for a new session in slot i.
  static TColor ProposedColor(int index);

 private:
  const TSessionFactory FFactory;
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TSessionItem>> FSlots;
  std::vector<std::shared_ptr<TSessionItem>> FCopies;
};

inline constexpr std::string_view kNoFreeSlotText = "No free source slot (at most 26 sources)";

}  // namespace zyn
