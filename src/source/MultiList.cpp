/*
 * Keeps the numbered sources of the process and turns each outside call by source id into work on
 * one TSourceItem, mapping device results to the numbers callers get and exceptions to logged or
 * returned texts. FLock guards the item vector, options, enumeration state and order tables, while
 * each item's ControlLock serialises calls on that item; most calls copy the item's pointer out
 * under FLock and then hold only the item lock. Enumeration asks the injected providers for serial
 * ports, USB counters and a CAN check, and stores the found names for the sources' local-device
 * test. Report reads go through order tables that allow at most kMultiMaxOrders running reads and
 * one per source, and the read itself runs under neither lock.
 */
#include "source/MultiList.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>
#include <typeinfo>
#include <utility>

#include "base/Hex.h"
#include "base/Text.h"
#include "device/core/QV_Result.h"
#include "device/local/QV_Simulator.h"
#include "device/local/QV_UsbDevice.h"
#include "device/remote/QV_CANDevice.h"
#include "platform/SerialPort.h"
#include "platform/SerialPortList.h"

namespace zyn {

namespace {

constexpr std::string_view kNoPcanUsb = "No PCAN-USB device connected";
constexpr std::string_view kNoPcanInstalled = "No PCAN devices installed";

// A null pointer gives the fixed unknown text, for catch (...) handlers that have no exception
// object.
std::string ExceptionText(const std::exception* error) {
  return error ? std::string("Exception: ") + error->what() : std::string("Exception: unknown");
}

// Tags an order with the thread that placed it; the thread id is hashed and cut to 32 bits.
std::uint32_t CallingThreadId() {
  return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// Error texts are joined with "; ", while device lists below are joined with a bare comma.
void AppendError(std::string& errors, std::string_view text) {
  if (!errors.empty()) errors += "; ";
  errors += text;
}

void AppendEntry(std::string& list, std::string_view entry) {
  if (!list.empty()) list += ",";
  list += entry;
}

// What a caller gets for a text order: the mapped result, and 6 for a text cut on success.
int TextResult(TQV_Result result, std::string& text) {
  const int number = QV_ResultToMultiError(result);
  const bool cut = CutToBuffer(text);
  // A failure's number wins over the cut: an error result returns its own code even when the text
  // was cut, and the text is cut either way.
  return cut && number == kMultiOk ? kMultiTextCut : number;
}

// "USB CDC ESP, VID=303A, PID=4001, Serialnumber=0012AB_Lab3, Node=/dev/ttyACM0".
std::string UsbCounterDetails(const TQV_UsbCounter& counter) {
  // Dereferences counter.Id, so every counter given here must carry its id; the ids are written as
  // four hex digits.
  const TUsbDeviceRecord& record = counter.Record;
  return std::string(counter.Id->Type == QV_HID ? "USB HID " : "USB CDC ") +
         std::string(PeerTypeName(counter.Id->Peer)) + ", VID=" + IntToHex(record.VendorId, 4) +
         ", PID=" + IntToHex(record.ProductId, 4) + ", Serialnumber=" + record.SerialNumber +
         ", Node=" + record.DevNode;
}

std::string WithoutTrailingSlash(std::string path) {
  // Only one trailing separator goes: "a/b//" becomes "a/b/".
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}  // namespace

// Drops the last partial entry: for "ab,cd,ef" with limit 6, rfind finds the comma at index 5 and
// the text becomes "ab,cd". A text with no comma up to the limit is emptied.
bool CutAtLastEntry(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return false;
  const std::size_t comma = text.rfind(',', limit);
  text.resize(comma == std::string::npos ? 0 : comma);
  return true;
}

// Unlike CutAtLastEntry, cuts at exactly kMultiTextMax even in the middle of an entry.
bool CutToBuffer(std::string& text) {
  if (text.size() <= kMultiTextMax) return false;
  text.resize(kMultiTextMax);
  return true;
}

std::string SourceNotFoundText(int id) {
  return "Source-ID " + std::to_string(id) + " not found";
}

// ---------------------------------------------------------------------------------------------
// Local device names

void TMultiLocalNames::Set(std::vector<std::string> names) {
  std::lock_guard lock(FLock);
  // The whole list is replaced at once under FLock, so a concurrent Contains sees either the old
  // or the new names.
  FNames = std::move(names);
}

bool TMultiLocalNames::Contains(const std::string& name) const {
  std::lock_guard lock(FLock);
  return std::find(FNames.begin(), FNames.end(), name) != FNames.end();
}

bool TMultiLocalNames::Empty() const {
  std::lock_guard lock(FLock);
  return FNames.empty();
}

// ---------------------------------------------------------------------------------------------
// List

TMultiList::TMultiList(TMultiEnumProviders providers) : FProviders(std::move(providers)) {
  // Source 0 exists from the start, made with the receive event and reset flag as they stand at
  // construction, and the list logs under its log id until SetLogId changes it.
  FItems.push_back(std::make_shared<TSourceItem>(0, FDoResetEvent, FReceiveEvent));
  FLogId = FItems.front()->LogId();
}

TMultiList::~TMultiList() {
  std::lock_guard lock(FLock);
  if (LoggerActive(FLogId)) Log("TMultiList.Destroy, count=" + std::to_string(FItems.size()));
  // Orders hold shared pointers to their sources, so they are dropped together with the items.
  FTextOrders = {};
  FStructOrders = {};
  FLocalDevices.clear();
  try {
    // Item destruction runs here; a throw from it is logged instead of leaving the destructor.
    FItems.clear();
  } catch (...) {
    Log("Free ManagementList failed");
  }
}

void TMultiList::SetLogId(int id) {
  std::lock_guard lock(FLock);
  FLogId = id;
}

int TMultiList::LogId() const {
  std::lock_guard lock(FLock);
  return FLogId;
}

void TMultiList::Log(std::string_view text) const {
  // Takes no lock on FLogId because many callers already hold FLock and std::mutex is not
  // recursive.
  LoggerLogIt(FLogId, text);
}

std::shared_ptr<TSourceItem> TMultiList::FindLocked(int id) const {
  // An id is the index in FItems; a negative id or one past the end gives null. The caller holds
  // FLock.
  if (id < 0 || static_cast<std::size_t>(id) >= FItems.size()) return nullptr;
  return FItems[static_cast<std::size_t>(id)];
}

// Items are never removed, so the copy stays valid after the list's lock is given up.
std::shared_ptr<TSourceItem> TMultiList::Find(int id) const {
  std::lock_guard lock(FLock);
  return FindLocked(id);
}

template <typename Result, typename Call>
Result TMultiList::OnItem(int id, Result notFound, Result onException, Call call) {
  const std::shared_ptr<TSourceItem> item = Find(id);
  if (!item) return notFound;
  std::lock_guard itemLock(item->ControlLock());
  try {
    return call(*item);
  } catch (const std::exception& error) {
    Log("Multi_(" + std::to_string(id) + "): " + ExceptionText(&error));
  } catch (...) {
    Log("Multi_(" + std::to_string(id) + "): " + ExceptionText(nullptr));
  }
  return onException;
}

template <typename Call>
std::string TMultiList::TextOnItem(int id, Call call) {
  const std::shared_ptr<TSourceItem> item = Find(id);
  if (!item) return SourceNotFoundText(id);
  std::lock_guard itemLock(item->ControlLock());
  try {
    return call(*item);
  } catch (const std::exception& error) {
    return ExceptionText(&error);
  } catch (...) {
    return ExceptionText(nullptr);
  }
}

int TMultiList::NewSource() {
  std::lock_guard lock(FLock);
  // The id is the count before the push, so ids run from 0 without gaps and match the index
  // FindLocked uses.
  const int id = static_cast<int>(FItems.size());
  auto item = std::make_shared<TSourceItem>(id, FDoResetEvent, FReceiveEvent);
  // A new source takes the options already switched on; SetOption updates the ones that exist.
  item->SetOptRawData(FOptRawData);
  item->SetOpt7019(FOpt7019);
  // Runs on the report thread under the item's lock: the info list has a lock of its own.
  item->SetDeviceInfoHandler([infos = &FDeviceInfos](const TQV_DeviceInfo& info) {
    infos->AddInfo(std::make_unique<TQV_DeviceInfo>(info));
  });
  // A terminal device named by its path is a serial port even when no enumeration lists it.
  item->SetLocalDeviceTest([names = FLocalNames](const std::string& name) {
    // The lambda copies the shared names pointer, so it sees each later enumeration because Set
    // replaces the contents of the same object.
    return names->Contains(name) || IsTerminalDevice(name);
  });
  FItems.push_back(std::move(item));
  return id;
}

int TMultiList::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FItems.size());
}

void TMultiList::SetReceiveEvent(std::shared_ptr<TQV_Event> event, bool doResetEvent) {
  // Existing items are not updated here; NewSource passes the current event and flag to each item
  // it makes.
  std::lock_guard lock(FLock);
  FReceiveEvent = std::move(event);
  FDoResetEvent = doResetEvent;
}

// There is no way back: an option once switched on stays on for every source.
void TMultiList::SetOption(int code) {
  std::lock_guard lock(FLock);
  if (code == kMultiOptRawData) {
    FOptRawData = true;
    for (const auto& item : FItems) item->SetOptRawData(true);
  } else if (code == kMultiOpt7019) {
    FOpt7019 = true;
    for (const auto& item : FItems) item->SetOpt7019(true);
  }
}

void TMultiList::SetDemoOptions(bool digitalInputs, bool gtv) {
  std::lock_guard lock(FLock);
  // These options are static on the simulator class, not kept per source.
  TQV_SimulDevice::SetDigitalInputOption(digitalInputs);
  TQV_SimulDevice::SetGTVOption(gtv);
}

// ---------------------------------------------------------------------------------------------
// Enumeration

void TMultiList::SetEnumProviders(TMultiEnumProviders providers) {
  std::lock_guard lock(FLock);
  FProviders = std::move(providers);
}

std::string TMultiList::GetEnumerateError() const {
  std::lock_guard lock(FLock);
  return FEnumerateError;
}

bool TMultiList::IsLocalDevice(const std::string& displayName) const {
  // Takes no FLock: the names object has a lock of its own.
  return FLocalNames->Contains(displayName);
}

// Returns the bit mask of requested kinds that failed; out may be null to refresh the local
// devices only. For kinds of serial and USB with a failed serial search, the result is
// kEnumSerialPorts.
int TMultiList::EnumerateDevices(std::string* out, int kinds) {
  std::lock_guard lock(FLock);
  FEnumerateError.clear();
  TMultiEnumResult result;
  try {
    result = EnumerateLocked(kinds, FEnumerateError);
  } catch (const std::exception& error) {
    AppendError(FEnumerateError, ExceptionText(&error));
    // An exception marks every requested kind as failed, whatever was already found.
    result.Failures = kinds;
  }
  // The text is cut back to whole entries and the cut is told through the error text.
  if (CutAtLastEntry(result.Text, kMultiTextMax)) AppendError(FEnumerateError, "Buffer too small");
  if (out) *out = std::move(result.Text);
  return result.Failures;
}

TMultiEnumResult TMultiList::EnumerateLocked(int kinds, std::string& error) {
  TMultiEnumResult result;
  // Both searches run whatever kinds asks, so FLocalDevices and the names always cover both; kinds
  // only decides what goes into the text and the failures.
  std::vector<TMultiLocalDevice> serial =
      SearchLocked(FProviders.SerialPorts, kEnumSerialPorts, kinds, result, error);
  std::vector<TMultiLocalDevice> usb =
      SearchLocked(FProviders.UsbCounters, kEnumUsbCounters, kinds, result, error);
  // A CDC counter's virtual serial port is listed once, as the counter.
  std::erase_if(serial, [&usb](const TMultiLocalDevice& port) {
    for (const TMultiLocalDevice& counter : usb) {
      // HID counters carry an empty port name and so never remove a serial port.
      if (!counter.PortName.empty() && counter.PortName == port.PortName) return true;
    }
    return false;
  });
  for (const TMultiLocalDevice& port : serial) {
    if (LoggerActive(FLogId)) Log("Multi_EnumerateDevices.Add " + port.DisplayName);
    if ((kinds & kEnumSerialPorts) != 0) AppendEntry(result.Text, port.DisplayName);
  }
  if ((kinds & kEnumUsbCounters) != 0) {
    for (const TMultiLocalDevice& counter : usb) AppendEntry(result.Text, counter.DisplayName);
  }
  if ((kinds & kEnumCan) != 0 && FProviders.CanCheck) {
    // An empty text means a CAN device is there; the two "none" texts are no failure, and any
    // other text is an error for the CAN kind.
    const std::string canText = FProviders.CanCheck();
    if (canText.empty()) {
      AppendEntry(result.Text, "CAN:MENLO");
    } else if (canText != kNoPcanUsb && canText != kNoPcanInstalled) {
      AppendError(error, canText);
      result.Failures |= kEnumCan;
    }
  }
  // Each enumeration replaces the stored devices, serial ports first, then USB counters.
  FLocalDevices = std::move(serial);
  FLocalDevices.insert(FLocalDevices.end(), usb.begin(), usb.end());
  std::vector<std::string> names;
  for (const TMultiLocalDevice& device : FLocalDevices) names.push_back(device.DisplayName);
  FLocalNames->Set(std::move(names));
  return result;
}

// A failed search counts only when its kind was asked for.
std::vector<TMultiLocalDevice> TMultiList::SearchLocked(const TMultiEnumProvider& provider,
                                                        int kind, int kinds,
                                                        TMultiEnumResult& result,
                                                        std::string& error) {
  // A missing provider gives no devices and no failure.
  if (!provider) return {};
  std::string searchError;
  std::vector<TMultiLocalDevice> devices = provider(searchError);
  // A search error for a kind that was not asked for is neither logged nor counted, and its
  // devices are still kept.
  if (!searchError.empty() && (kinds & kind) != 0) {
    Log(std::string(kind == kEnumSerialPorts ? "Enumerate Serial Ports failed: "
                                             : "Enumerate USB Ports failed: ") +
        searchError);
    AppendError(error, searchError);
    result.Failures |= kind;
  }
  return devices;
}

// ---------------------------------------------------------------------------------------------
// Connection

// The list's lock is held only to find the item and the local devices: the open itself may
// wait for a name server or a counter's first report, and must not hold up other sources.
int TMultiList::OpenConnectionEx(int id, std::string& connection, bool blockingIO,
                                 bool contextMode) {
  const std::shared_ptr<TSourceItem> item = Find(id);
  if (!item) {
    connection = SourceNotFoundText(id);
    return kMultiNotFound;
  }
  // Runs before the item lock is taken, so this call never waits for FLock while holding the
  // item's lock.
  FindLocalDevicesOnce();
  std::lock_guard itemLock(item->ControlLock());
  return OpenItem(id, *item, connection, blockingIO, contextMode);
}

// Every failure returns kMultiFailed with the message in connection; a success leaves connection
// as the caller gave it.
int TMultiList::OpenItem(int id, TSourceItem& item, std::string& connection, bool blockingIO,
                         bool contextMode) {
  std::string text;
  try {
    std::uint8_t userId = 0;
    std::string port;
    std::string baud;
    if (item.SplitConnectionString(connection, userId, port, baud) != QV_No_Err) {
      text = "Invalid connection string: " + connection;
      Log("SplitConnectionString: " + text);
    } else {
      if (LoggerActive(FLogId)) {
        Log("Multi_OpenConnection_i: UserID=" + std::to_string(userId) + ", Port=" + port +
            ", Baud=" + baud);
      }
      // An open connection of the same source is closed first, so a second open replaces it.
      item.CloseConnection();
      const TQV_Result result = item.OpenConnection(userId, port, baud, blockingIO, contextMode);
      if (IsSuccess(result)) {
        // The device info of each successful open is added to the list's info store.
        FDeviceInfos.AddInfo(std::make_unique<TQV_DeviceInfo>(item.GetDeviceInfo()));
        return kMultiOk;
      }
      text = item.ErrorMessage();
      // A malformed string is named whole, as the caller gave it.
      if (result == QV_Err_BadFormat) text += connection;
      Log("Multi_OpenConnection_i: " + text);
    }
  } catch (const std::exception& error) {
    text = ExceptionText(&error);
  } catch (...) {
    text = ExceptionText(nullptr);
  }
  Log("Multi_OpenConnectionEx(" + std::to_string(id) + "): " + text);
  // The message is cut to the caller's buffer size before it replaces the connection string.
  CutToBuffer(text);
  connection = std::move(text);
  return kMultiFailed;
}

// A local device is known by its name from the enumeration; without one the names are
// looked up first. The connection dialog's error text stays as its enumeration left it.
void TMultiList::FindLocalDevicesOnce() {
  std::lock_guard lock(FLock);
  // Only an empty store triggers a search, so after an enumeration that found nothing each open
  // searches again.
  if (!FLocalDevices.empty()) return;
  std::string error;
  // The error is dropped so that FEnumerateError is left untouched.
  EnumerateLocked(kEnumSerialPorts | kEnumUsbCounters, error);
}

std::shared_ptr<TSourceItem> TMultiList::Item(int id) const {
  return Find(id);
}

void TMultiList::CloseConnection(int id) {
  // An unknown id or a throw is ignored.
  OnItem(id, 0, 0, [&](TSourceItem& item) {
    Log("Multi_CloseConnection(" + std::to_string(id) + ")");
    item.CloseConnection();
    return 0;
  });
}

std::optional<TQV_DeviceFacts> TMultiList::GetDeviceFacts(int id) {
  // Gives nullopt both for an unknown id and for a throw.
  return OnItem<std::optional<TQV_DeviceFacts>>(
      id, std::nullopt, std::nullopt, [](TSourceItem& item) { return item.DeviceFacts(); });
}

// ---------------------------------------------------------------------------------------------
// Report orders

// Fixed texts: no line is built per report call.
static_assert(kMultiMaxOrders == 100, "the order limit texts name the limit");
constexpr std::string_view kStructOrderLimitText = "Multi_GetReportStruct OrderCount=CmaxOrder=100";
constexpr std::string_view kTextOrderLimitText = "GetReportEx OrderCount = CmaxOrder 100";

// A slot is free once its order was handed out; its record (and the report buffer in it) serves
// the next order unless the thread it was handed to still holds it.
template <typename Order>
std::shared_ptr<Order> TMultiList::PlaceOrder(TOrderTable<Order>& table, int id,
                                              const std::shared_ptr<TSourceItem>& item,
                                              std::string_view limitText,
                                              std::string_view runningText) {
  // A slot is free when it is empty or handed out; placed and done orders count as running until
  // their caller takes the result.
  auto isFree = [](const std::shared_ptr<Order>& slot) {
    return !slot || slot->state == kOrderHandedOut;
  };
  const auto running = std::ranges::count_if(table.Slots, std::not_fn(isFree));
  if (running >= kMultiMaxOrders) {
    Log(limitText);
    return nullptr;
  }
  // One source is never read by two threads at once.
  for (const std::shared_ptr<Order>& slot : table.Slots) {
    if (!isFree(slot) && slot->MultiId == id) {
      Log(runningText);
      return nullptr;
    }
  }
  // Dereferenced without an end check, so the table needs at least kMultiMaxOrders slots for a
  // free one to exist whenever fewer are running.
  std::shared_ptr<Order>& slot = *std::ranges::find_if(table.Slots, isFree);
  // A use count of 1 means only the table holds the record, so it is reused; one still held by a
  // caller's local pointer is replaced with a new record.
  if (!slot || slot.use_count() != 1) slot = std::make_shared<Order>();
  slot->ThreadId = CallingThreadId();
  slot->Source = item;
  slot->MultiId = id;
  slot->state = kOrderPlaced;
  return slot;
}

// Reads without the list's lock; an exception becomes the order's error.
template <typename Order, typename Read>
void TMultiList::RunOrder(Order& order, std::string_view what, Read read) {
  std::string text;
  try {
    // The read runs under no list or item lock; on success the state is left to the caller.
    read();
    return;
  } catch (const std::exception& error) {
    text = std::string(typeid(error).name()) + " " + error.what();
  } catch (...) {
    text = "unknown exception";
  }
  std::lock_guard lock(FLock);
  // When the source's device is gone, the connection was closed during the read and the exception
  // is only logged; the order keeps what the read left in it.
  if (order.Source->GetBaseDevice()) {
    Log(std::string(what) + " Exception: " + text);
    // Text orders carry their error in the report string and qvRes, struct orders through
    // SetError.
    if constexpr (std::is_same_v<Order, TGetReportItem>) {
      order.report = "Exception: " + text;
      order.qvRes = QV_Err_Exception;
    } else {
      order.report.SetError(QV_Err_Exception, "Exception: " + text);
    }
  } else {
    Log(std::string(what) + " ignore exception(connection closed): " + text);
  }
  order.state = kOrderDone;
}

void TMultiList::GetReportStruct(TQV_ReportStruct& out, int id) {
  // Cleared first, so an unknown id leaves only the error and a refused order leaves an empty
  // report.
  out.Clear();
  std::shared_ptr<TGetReportItemStruct> order;
  {
    std::lock_guard lock(FLock);
    const std::shared_ptr<TSourceItem> item = FindLocked(id);
    if (!item) {
      out.SetError(QV_Err_SourceNotFound, SourceNotFoundText(id));
      return;
    }
    order = PlaceOrder(FStructOrders, id, item, kStructOrderLimitText,
                       "Multi_GetReportStruct is running yet");
    // Over the limit or with a read of this source still running, the call returns an empty report
    // with no error.
    if (!order) return;
  }
  RunOrder(*order, "Multi_GetReportStruct", [&order] { order->Source->GetReportStruct(*order); });
  std::lock_guard lock(FLock);
  // The report is copied out under FLock, then the slot is freed.
  out = order->report;
  order->state = kOrderHandedOut;
}

int TMultiList::GetReportEx(int id, std::string& text, std::int64_t& deviceMs) {
  text.clear();
  deviceMs = 0;
  std::shared_ptr<TGetReportItem> order;
  {
    std::lock_guard lock(FLock);
    const std::shared_ptr<TSourceItem> item = FindLocked(id);
    if (!item) {
      text = SourceNotFoundText(id);
      return kMultiNotFound;
    }
    order = PlaceOrder(FTextOrders, id, item, kTextOrderLimitText, "GetReportEx is running yet");
    // A refused order returns kMultiOk with an empty text, the same as a report with no data.
    if (!order) return kMultiOk;
  }
  RunOrder(*order, "GetReportEx", [&order] { order->Source->GetReport(*order); });
  std::lock_guard lock(FLock);
  // The caller's emptied buffer goes back into the order for its next report.
  text.swap(order->report);
  deviceMs = order->deviceMs;
  const TQV_Result result = order->qvRes;
  order->state = kOrderHandedOut;
  // The device result is mapped, and a successful text longer than the caller's buffer gives
  // kMultiTextCut.
  return TextResult(result, text);
}

// ---------------------------------------------------------------------------------------------
// Commands

int TMultiList::SendCommand(int id, std::string& cmd) {
  const std::shared_ptr<TSourceItem> item = Find(id);
  if (!item) {
    cmd = SourceNotFoundText(id);
    return kMultiNotFound;
  }
  // The length is checked before the item lock is taken; an empty or overlong command is refused
  // with kMultiCmdIgnored and a text naming its length.
  if (cmd.empty() || cmd.size() > kMultiMaxCommandLength) {
    cmd = "Invalid command length = " + std::to_string(cmd.size()) + ", valid: 1..127";
    return kMultiCmdIgnored;
  }
  // Stays kMultiException when SendCommand throws, with cmd then holding the exception text.
  int result = kMultiException;
  std::lock_guard itemLock(item->ControlLock());
  try {
    result = QV_ResultToMultiError(item->SendCommand(cmd));
  } catch (const std::exception& error) {
    cmd = ExceptionText(&error);
  } catch (...) {
    cmd = ExceptionText(nullptr);
  }
  // On success cmd is left as SendCommand left it, uncut.
  if (result != kMultiOk) CutToBuffer(cmd);
  return result;
}

int TMultiList::GetPendingCmdsCount(int id) {
  // An unknown id and a throw both give 0, the same as no pending commands.
  return OnItem(id, 0, 0, [](TSourceItem& item) { return item.GetPendingCmdsCount(); });
}

// A device that cannot take the request answers 12; no device answers 10.
int TMultiList::RequestConnectedUser(int id) {
  return OnItem(id, kMultiNotFound, kMultiException, [](TSourceItem& item) {
    const TQV_Result result = item.RequestConnectedUser();
    if (result == QV_DeviceNotFound) return kMultiNotFound;
    if (result == QV_DLL_internalError) return kMultiNotSupported;
    return QV_ResultToMultiError(result);
  });
}

int TMultiList::ResetDevice(int id) {
  // The same mapping as RequestConnectedUser.
  return OnItem(id, kMultiNotFound, kMultiException, [](TSourceItem& item) {
    const TQV_Result result = item.ResetDevice();
    if (result == QV_DeviceNotFound) return kMultiNotFound;
    if (result == QV_DLL_internalError) return kMultiNotSupported;
    return QV_ResultToMultiError(result);
  });
}

// At most what a caller's buffer holds; the rest stays in the tools channel.
int TMultiList::GetToolsData(int id, std::string& data) {
  data.clear();
  const std::shared_ptr<TSourceItem> item = Find(id);
  if (!item) {
    data = SourceNotFoundText(id);
    return kMultiNotFound;
  }
  std::lock_guard itemLock(item->ControlLock());
  std::string piece;
  // Asks for pieces of at most 255 bytes, the most a byte length holds: with 300 bytes of room it
  // asks 255, then 45.
  while (data.size() < kMultiTextMax) {
    const std::size_t wanted = std::min<std::size_t>(255, kMultiTextMax - data.size());
    const TQV_Result result = item->GetToolsData(static_cast<std::uint8_t>(wanted), piece);
    if (!IsSuccess(result)) {
      // A failure replaces everything gathered so far with the failing call's text.
      data = piece;
      CutToBuffer(data);
      return QV_ResultToMultiError(result);
    }
    // An empty piece means the channel has no more, and ends the loop.
    if (piece.empty()) break;
    data += piece;
  }
  return kMultiOk;
}

int TMultiList::ReadToolsData(int id, std::uint8_t len, std::string& data) {
  const std::shared_ptr<TSourceItem> item = Find(id);
  if (!item) {
    data = SourceNotFoundText(id);
    return -kMultiNotFound;
  }
  std::lock_guard itemLock(item->ControlLock());
  // One read of at most len bytes; the result is the byte count, or a negated error number, as for
  // an unknown id.
  const TQV_Result result = item->GetToolsData(len, data);
  if (!IsSuccess(result)) return -QV_ResultToMultiError(result);
  return static_cast<int>(data.size());
}

int TMultiList::WithFirmware(int id, bool allowSimulator, bool allowSerial, int coldfireMin,
                             int espMin,
                             const std::function<bool(TQV_BaseDevice&, TQV_ReportDevice&)>& call) {
  // Checks in order: a device and an extractor, the simulator, serial devices, then the firmware
  // minimum for Coldfire or ESP peers; any other peer type is not supported. For ReadWBRData an
  // ESP with firmware 108 is refused and 109 is accepted.
  return OnItem(id, kMultiNotFound, kMultiException, [&](TSourceItem& item) {
    const std::shared_ptr<TQV_BaseDevice> device = item.GetBaseDevice();
    const std::shared_ptr<TQV_ReportDevice> extractor = item.GetExtractor();
    if (!device || !extractor) return kMultiNotFound;
    if (!allowSimulator && device->DevType() == QV_Simul) return kMultiNotSupported;
    if (!allowSerial && device->IsSerialDevice()) return kMultiNotSupported;
    const int firmware = item.FirmwareVersion();
    const bool supported = (device->PeerType() == ptColdfire && firmware >= coldfireMin) ||
                           (device->PeerType() == ptESP && firmware >= espMin);
    if (!supported) return kMultiNotSupported;
    // A call that returns false gives kMultiFailed.
    return call(*device, *extractor) ? kMultiOk : kMultiFailed;
  });
}

int TMultiList::ReadWBRData(int id) {
  return WithFirmware(id, true, true, 67, 109,
                      [](TQV_BaseDevice& device, TQV_ReportDevice& extractor) {
                        return device.ReadWBRData(&extractor);
                      });
}

int TMultiList::SetWBRData(int id, std::string_view text) {
  // Unlike ReadWBRData, the simulator is refused.
  return WithFirmware(id, false, true, 67, 109, [text](TQV_BaseDevice& device, TQV_ReportDevice&) {
    return device.SetWBRDataString(text);
  });
}

int TMultiList::SetCalibrationData(int id, std::string_view text) {
  // Also refuses serial devices, and the Coldfire minimum is 62 instead of 67.
  return WithFirmware(id, false, false, 62, 109, [text](TQV_BaseDevice& device, TQV_ReportDevice&) {
    return device.SetCalibrationDataString(text);
  });
}

// ---------------------------------------------------------------------------------------------
// Queries and settings

std::uint32_t TMultiList::GetBufferAmount(int id) {
  return OnItem<std::uint32_t>(id, 0, 0, [](TSourceItem& item) { return item.GetBufferAmount(); });
}

int TMultiList::GetBufferAmounts(int id, std::uint32_t& amount, std::uint32_t& highAmount) {
  // Both outputs are zeroed first, so an unknown id or a throw leaves zeros and returns 0.
  amount = 0;
  highAmount = 0;
  return OnItem(id, 0, 0, [&](TSourceItem& item) {
    item.GetBufferAmounts(amount, highAmount);
    return kMultiOk;
  });
}

std::uint32_t TMultiList::GetTransmitBufferAmount(int id) {
  return OnItem<std::uint32_t>(id, 0, 0,
                               [](TSourceItem& item) { return item.GetTransmitBufferAmount(); });
}

int TMultiList::GetUserID(int id) {
  // An unknown id and a throw both give 255.
  return OnItem(id, 255, 255, [](TSourceItem& item) { return int{item.GetUserID()}; });
}

bool TMultiList::IsFileDevice(int id) {
  return OnItem(id, false, false, [](TSourceItem& item) { return item.IsFileDevice(); });
}

std::uint16_t TMultiList::GetHardFeature(int id) {
  return OnItem<std::uint16_t>(id, 0, 0, [](TSourceItem& item) { return item.HardFeature(); });
}

int TMultiList::GetFirmwareVersion(int id) {
  // An unknown id and a throw both give -1.
  return OnItem(id, -1, -1, [](TSourceItem& item) { return item.FirmwareVersion(); });
}

std::int64_t TMultiList::GetSerialNumber(int id) {
  return OnItem<std::int64_t>(id, -1, -1, [](TSourceItem& item) { return item.SerialNumber(); });
}

int TMultiList::GetDeviceStartState(int id) {
  return OnItem(id, 0, 0,
                [](TSourceItem& item) { return static_cast<int>(item.DeviceStartState()) & 0x7F; });
}

std::int32_t TMultiList::GetCalibFactorFloatToInt(int id) {
  return OnItem<std::int32_t>(id, 0, 0,
                              [](TSourceItem& item) { return item.CalibFactorFloatToInt(); });
}

int TMultiList::SetCalibFactorFloatToInt(int id, std::int32_t value) {
  // A non-positive factor is refused before the lookup, so an unknown id with 0 gives
  // kMultiFailed, not kMultiNotFound.
  if (value <= 0) return kMultiFailed;
  return OnItem(id, kMultiNotFound, kMultiException, [value](TSourceItem& item) {
    item.SetCalibFactorFloatToInt(value);
    return kMultiOk;
  });
}

int TMultiList::SetDecimalSeparator(int id, char separator) {
  return OnItem(id, kMultiNotFound, kMultiException, [separator](TSourceItem& item) {
    item.SetDecimalSeparator(separator);
    return kMultiOk;
  });
}

int TMultiList::Send7016(int id, bool on) {
  return OnItem(id, kMultiNotFound, kMultiException, [on](TSourceItem& item) {
    item.SetSend7016(on);
    return kMultiOk;
  });
}

int TMultiList::DebugFlags(int id, bool reportLog, bool lowLevelLog) {
  return OnItem(id, kMultiNotFound, kMultiException, [&](TSourceItem& item) {
    if (LoggerActive(FLogId)) {
      Log("Multi_DebugFlags(" + std::to_string(id) + "): ReportLog=" +
          std::string(BoolText(reportLog)) + ", LowLevelLog=" + std::string(BoolText(lowLevelLog)));
    }
    item.SetReportLog(reportLog);
    item.SetLowLevelLog(lowLevelLog);
    return kMultiOk;
  });
}

std::string TMultiList::SetOutputPath(int id, std::string path) {
  return TextOnItem(id, [&](TSourceItem& item) {
    // One trailing slash or backslash is dropped before the item gets the path.
    return item.SetOutputPath(WithoutTrailingSlash(std::move(path)));
  });
}

// The logger keeps the message of its last failed open; only an opening reports it, so
// switching off after a failure is no failure.
std::string TMultiList::SetDebugLog(int id, bool on, const std::string& debugId, bool errorsOnly) {
  return TextOnItem(id, [&](TSourceItem& item) {
    // An empty debugId is replaced by the source id as text, for example "3".
    std::string status =
        item.SetDebugLog(on, debugId.empty() ? std::to_string(id) : debugId, errorsOnly);
    return on ? status : std::string();
  });
}

std::string TMultiList::SetDebugLogStream(int id, bool on, const std::string& debugId,
                                          bool errorsOnly) {
  // The same rules as SetDebugLog: the id defaults to the source id and only switching on returns
  // the status.
  return TextOnItem(id, [&](TSourceItem& item) {
    std::string status =
        item.SetDebugLogStream(on, debugId.empty() ? std::to_string(id) : debugId, errorsOnly);
    return on ? status : std::string();
  });
}

std::string TMultiList::GetDebugFilename(int id) {
  return TextOnItem(id, [](TSourceItem& item) { return item.GetDebugFilename(); });
}

int TMultiList::SetDebugLimit(int id, TLogLimitType kind, std::uint32_t size) {
  return OnItem(id, kMultiNotFound, kMultiException, [&](TSourceItem& item) {
    item.SetDebugLimit(kind, size);
    return kMultiOk;
  });
}

int TMultiList::StartSaveBinaryData(int id, const std::string& debugId) {
  return OnItem(id, kMultiNotFound, kMultiException, [&](TSourceItem& item) {
    // A false start gives kMultiNotConnected here, unlike the report data calls below.
    return item.StartSaveBinaryData(debugId) ? kMultiOk : kMultiNotConnected;
  });
}

int TMultiList::StopSaveBinaryData(int id) {
  return OnItem(id, kMultiNotFound, kMultiException, [](TSourceItem& item) {
    return item.StopSaveBinaryData() ? kMultiOk : kMultiNotConnected;
  });
}

// A file that cannot be created is a failure, not a success.
int TMultiList::StartSaveReportData(int id, const std::string& debugId) {
  return OnItem(id, kMultiNotFound, kMultiException, [&](TSourceItem& item) {
    return item.StartSaveReportData(debugId) ? kMultiOk : kMultiFailed;
  });
}

int TMultiList::StopSaveReportData(int id) {
  return OnItem(id, kMultiNotFound, kMultiException, [](TSourceItem& item) {
    return item.StopSaveReportData() ? kMultiOk : kMultiFailed;
  });
}

// ---------------------------------------------------------------------------------------------
// Local TCP data server

int TMultiList::StartTcpServer(int id, std::uint16_t& port) {
  return OnItem(id, kMultiNotFound, kMultiException, [&](TSourceItem& item) {
    if (LoggerActive(FLogId)) {
      Log("Multi_StartTcpServer(" + std::to_string(id) + ") aPort=" + std::to_string(port));
    }
    // port is passed by reference, so the caller sees whatever value the item leaves in it.
    return item.StartTcpServer(port) ? kMultiOk : kMultiFailed;
  });
}

int TMultiList::StopTcpServer(int id) {
  return OnItem(id, kMultiNotFound, kMultiException, [](TSourceItem& item) {
    // A true from StopServer is returned as kMultiFailed and a false as kMultiOk.
    return item.TcpLink().StopServer() ? kMultiFailed : kMultiOk;
  });
}

std::string TMultiList::GetTcpServerError(int id) {
  return TextOnItem(id, [](TSourceItem& item) { return item.TcpLink().ServerError(); });
}

std::string TMultiList::GetTcpServerDataCounts(int id) {
  return TextOnItem(id,
                    [](TSourceItem& item) { return item.TcpLink().ClientsRemainingDataCounts(); });
}

std::uint16_t TMultiList::GetTcpServerDataPort(int id) {
  return OnItem<std::uint16_t>(id, 0, 0,
                               [](TSourceItem& item) { return item.GetTcpServerDataPort(); });
}

std::string TMultiList::GetTcpServerIPAndPort(int id) {
  return TextOnItem(id, [](TSourceItem& item) { return item.GetTcpServerIPAndPort(); });
}

void TMultiList::TcpReportLog(int id, std::string_view text, int logType) {
  // An unknown id or a throw is ignored.
  OnItem(id, 0, 0, [&](TSourceItem& item) {
    item.TcpLink().ReportLog(text, logType);
    return 0;
  });
}

int TMultiList::SetTcpAppDataCallback(int id, TQV_OnAppData handler) {
  return OnItem(id, kMultiNotFound, kMultiException, [&](TSourceItem& item) {
    // The handler is moved into the source's TCP link, and its result is mapped to a caller
    // number.
    return QV_ResultToMultiError(item.TcpLink().SetAppDataCallback(std::move(handler)));
  });
}

// ---------------------------------------------------------------------------------------------
// The process-wide list

TMultiEnumProviders SystemEnumProviders() {
  TMultiEnumProviders providers;
  providers.SerialPorts = [](std::string& error) {
    std::vector<TMultiLocalDevice> ports;
    // A serial port's path is both its display name and its port name.
    for (std::string& path : ListSerialPorts(error)) ports.push_back({path, path, "serial port"});
    return ports;
  };
  providers.UsbCounters = [](std::string& error) {
    std::vector<TMultiLocalDevice> counters;
    for (const TQV_UsbCounter& counter : QV_EnumUsbCounters(*SystemUsbServices().Devices, error)) {
      // Only CDC counters get a node as port name, which lets the enumeration drop their virtual
      // serial port.
      counters.push_back({counter.DisplayName,
                          counter.Id->Type == QV_CDC ? counter.Record.DevNode : std::string(),
                          UsbCounterDetails(counter)});
    }
    return counters;
  };
  providers.CanCheck = [] { return TQV_CANDeviceItem::CheckCAN(); };
  return providers;
}

TMultiList& MultiList() {
  // Built on the first call with the system providers; each later call returns the same list.
  static TMultiList list(SystemEnumProviders());
  return list;
}

}  // namespace zyn
