#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/MultiSource.h"
#include "source/QV_Source.h"

// Behind the Multi_ door: the source list with its items and report orders. Only the device
// layer, its own tool and the tests include this; the application uses MultiSource.h.

namespace zyn {

// The names of the local devices the last enumeration found, shared with every item: an item
// asks while it opens, without the list's lock.
class TMultiLocalNames {
 public:
  void Set(std::vector<std::string> names);
  bool Contains(const std::string& name) const;
  bool Empty() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FNames;
};

// The source list with its report orders. Item 0 is the list's own: its log receives the
// list-level lines.
//
// Threads: one lock guards the list of items, the order tables, the local device list and the
// shared settings, and is held only for those. Calls on an item run under the item's own
// control lock, not under the list's, so that an open that waits for a name server or a slow
// device holds up nobody but callers of that same source. Report calls read the device without
// either lock, so that different sources are read in parallel; the items lock themselves.
class TMultiList {
 public:
  // Without providers the enumeration finds nothing.
  explicit TMultiList(TMultiEnumProviders providers = {});
  ~TMultiList();
  TMultiList(const TMultiList&) = delete;
  TMultiList& operator=(const TMultiList&) = delete;

  // ----- Setup and enumeration -----
  int NewSource();
  int Count() const;
  void SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent);
  void SetOption(int code);
  void SetDemoOptions(bool digitalInputs, bool gtv);
  void SetEnumProviders(TMultiEnumProviders providers);
  int EnumerateDevices(std::string* out, int kinds);
  std::string GetEnumerateError() const;
  TQV_DeviceInfoList& DeviceInfos() { return FDeviceInfos; }
  // List-level lines go to this log instead of item 0's.
  void SetLogId(int id);
  int LogId() const;

  // ----- Connection -----
  // The item itself, for attaching a device made by the caller; nothing for an unknown id.
  std::shared_ptr<TSourceItem> Item(int id) const;
  // On failure `connection` becomes the reason.
  int OpenConnectionEx(int id, std::string& connection, bool blockingIO, bool contextMode);
  void CloseConnection(int id);
  std::optional<TQV_DeviceFacts> GetDeviceFacts(int id);

  // ----- Reports and commands -----
  void GetReportStruct(TQV_ReportStruct& out, int id);
  int GetReportEx(int id, std::string& text, std::int64_t& deviceMs);
  // On a result other than 1 `cmd` becomes the reason.
  int SendCommand(int id, std::string& cmd);
  int GetPendingCmdsCount(int id);
  int RequestConnectedUser(int id);
  int ResetDevice(int id);
  int GetToolsData(int id, std::string& data);
  // Bytes read, or minus the result number with the reason in `data`.
  int ReadToolsData(int id, std::uint8_t len, std::string& data);
  int ReadWBRData(int id);
  int SetWBRData(int id, std::string_view text);
  int SetCalibrationData(int id, std::string_view text);

  // ----- Queries and settings -----
  std::uint32_t GetBufferAmount(int id);
  int GetBufferAmounts(int id, std::uint32_t& amount, std::uint32_t& highAmount);
  std::uint32_t GetTransmitBufferAmount(int id);
  int GetUserID(int id);
  bool IsFileDevice(int id);
  std::uint16_t GetHardFeature(int id);
  int GetFirmwareVersion(int id);
  std::int64_t GetSerialNumber(int id);
  int GetDeviceStartState(int id);
  std::int32_t GetCalibFactorFloatToInt(int id);
  int SetCalibFactorFloatToInt(int id, std::int32_t value);
  int SetDecimalSeparator(int id, char separator);
  int Send7016(int id, bool on);
  int DebugFlags(int id, bool reportLog, bool lowLevelLog);
  std::string SetOutputPath(int id, std::string path);
  // An empty debug id means the source id.
  std::string SetDebugLog(int id, bool on, const std::string& debugId, bool errorsOnly);
  std::string SetDebugLogStream(int id, bool on, const std::string& debugId, bool errorsOnly);
  std::string GetDebugFilename(int id);
  int SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size);
  int StartSaveBinaryData(int id, const std::string& debugId);
  int StopSaveBinaryData(int id);
  int StartSaveReportData(int id, const std::string& debugId);
  int StopSaveReportData(int id);

  // ----- Local TCP data server -----
  int StartTcpServer(int id, std::uint16_t& port);
  int StopTcpServer(int id);
  std::string GetTcpServerError(int id);
  std::string GetTcpServerDataCounts(int id);
  std::uint16_t GetTcpServerDataPort(int id);
  std::string GetTcpServerIPAndPort(int id);
  void TcpReportLog(int id, std::string_view text, int logType);
  int SetTcpAppDataCallback(int id, TQV_OnAppData handler);

  // The local-device test handed to every item, from the last enumeration.
  bool IsLocalDevice(const std::string& displayName) const;

 private:
  template <typename Order>
  struct TOrderTable {
    std::array<std::shared_ptr<Order>, kMultiMaxOrders> Slots;
  };

  std::shared_ptr<TSourceItem> Find(int id) const;
  std::shared_ptr<TSourceItem> FindLocked(int id) const;
  void Log(std::string_view text) const;
  template <typename Result, typename Call>
  Result OnItem(int id, Result notFound, Result onException, Call call);
  template <typename Call>
  std::string TextOnItem(int id, Call call);

  template <typename Order>
  std::shared_ptr<Order> PlaceOrder(TOrderTable<Order>& table, int id,
                                    const std::shared_ptr<TSourceItem>& item,
                                    std::string_view limitText, std::string_view runningText);
  template <typename Order, typename Read>
  void RunOrder(Order& order, std::string_view what, Read read);

  int OpenItem(int id, TSourceItem& item, std::string& connection, bool blockingIO,
               bool contextMode);
  void FindLocalDevicesOnce();
  TMultiEnumResult EnumerateLocked(int kinds, std::string& error);
  std::vector<TMultiLocalDevice> SearchLocked(const TMultiEnumProvider& provider, int kind,
                                              int kinds, TMultiEnumResult& result,
                                              std::string& error);
  int WithFirmware(int id, bool allowSimulator, bool allowSerial, int coldfireMin, int espMin,
                   const std::function<bool(TQV_BaseDevice&, TQV_ReportDevice&)>& call);

  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TSourceItem>> FItems;
  TOrderTable<TGetReportItem> FTextOrders;
  TOrderTable<TGetReportItemStruct> FStructOrders;
  TQV_DeviceInfoList FDeviceInfos;
  TMultiEnumProviders FProviders;
  std::vector<TMultiLocalDevice> FLocalDevices;
  const std::shared_ptr<TMultiLocalNames> FLocalNames = std::make_shared<TMultiLocalNames>();
  std::string FEnumerateError;
  std::shared_ptr<TQV_Event> FReceiveEvent;
  bool FDoResetEvent = true;
  bool FOptRawData = false;
  bool FOpt7019 = false;
  std::atomic<int> FLogId{-1};
};

// The providers of the process-wide list: the serial ports and the USB counters of the system's
// device list.
TMultiEnumProviders SystemEnumProviders();

// The enumeration text cut at the last complete entry that fits `limit` bytes; true when cut.
bool CutAtLastEntry(std::string& text, std::size_t limit);
// `text` cut to the 1023 bytes a caller's buffer holds; true when cut.
bool CutToBuffer(std::string& text);
// "Source-ID " + id + " not found".
std::string SourceNotFoundText(int id);

// The process-wide list behind the Multi_ functions.
TMultiList& MultiList();

}  // namespace zyn
