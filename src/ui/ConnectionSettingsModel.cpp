/*
 * Holds the connection dialog's state and rules apart from any widget: the Fields the widgets
 * show, the controls each session type allows, stored choices read and written through optional
 * settings, device lists filled by environment callbacks, the network address check, and the
 * composing of an open string as well as taking one apart. Load runs once and reads the stored
 * choices, SetOpenParams fills the fields from one session, the key filters and Accept or Restore
 * methods handle the edits, and Ok checks everything and stores the choices only when a complete
 * open string results. Each environment callback and dialog call is tested before use, so one that
 * is missing only skips its effect.
 */
#include "ui/ConnectionSettingsModel.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "app/App_Sessions.h"
#include "base/App_Settings.h"
#include "base/DebugConf.h"
#include "base/Hex.h"
#include "base/Text.h"
#include "source/MultiSource.h"

namespace zyn {

namespace {

// kAqua and kBlue are the colours ApplySessionTypeRules sets; kRed marks a demo choice, which
// ChooseConnectionType turns back to aqua.
constexpr TColor kAqua = 0x00FFFF00;
constexpr TColor kBlue = 0x00FF0000;
constexpr TColor kRed = 0x000000FF;
// Used when a serial open string carries no baud rate after a colon.
constexpr const char* kDefaultBaud = "115200";
constexpr const char* kDefaultDataPort = "9999";
// Serves both as the placeholder entry of the LabJack list and as the marker that Controls,
// ComposeNetwork and PortDisplayString compare against.
constexpr std::string_view kNoLabJack = "No LabJack devices found";
// A character's position is the node number, so there are 16 nodes, 0..15; Load falls back to 15
// and ComposeByType clamps to that range.
constexpr std::string_view kCanNodes = "0123456789ABCDEF";
constexpr std::string_view kUserIdKey = "USERID=";
// User ids 1..kUserIds get appended to the open string; 0 means no user id.
constexpr int kUserIds = 4;
constexpr int kCanChannels = 4;

// ComposeByType and ComposeNetwork write these prefixes and TakeApart strips them in exactly this
// spelling, since RemovePrefix compares case-sensitively.
constexpr std::string_view kQDM2Prefix = "QDM2:/";
constexpr std::string_view kHostPrefix = "HOST:/";
constexpr std::string_view kSNMPPrefix = "TCW122B-CM: ";
constexpr std::string_view kLabJackPrefix = "LabJack-T4: ";
// Each option starts with a blank, so appending it to a file name keeps the two apart.
constexpr std::string_view kLoopOption = " LOOP_FOR_EVER";
constexpr std::string_view kWaitOption = " WAIT_INTERVAL";

// One bit for each type number, for example Bit(3) == 8; the type numbers must stay below the
// width of int.
constexpr int Bit(int connectionType) {
  return 1 << connectionType;
}

// Which connection types a session type offers, and which network controls it shows.
struct TSessionTypeRule {
  // Tag is the session type; Radios is a Bit set of connection types; AddressEdit picks the
  // address edit over the LabJack address list; ReceivePort shows the receive port edit.
  int Tag;
  int Radios;
  bool AddressEdit;
  bool ReceivePort;
};

// RuleOf falls back to the first entry, so every unlisted session type gets the counter's rule.
constexpr std::array<TSessionTypeRule, 4> kSessionTypeRules = {{
    {stCounter,
     Bit(ctUSB) | Bit(ctSerial) | Bit(ctNetwork) | Bit(ctTCPServer) | Bit(ctFile) | Bit(ctCAN) |
         Bit(ctDemoNone),
     true, true},
    {stSensorSNMP, Bit(ctNetwork) | Bit(ctDemoNone), true, false},
    {stSensorLabJack, Bit(ctUSB) | Bit(ctNetwork), false, false},
    {kSessionTypeQDM2, Bit(ctUSB) | Bit(ctNetwork), true, true},
}};

const TSessionTypeRule& RuleOf(int sessionType) {
  for (const TSessionTypeRule& rule : kSessionTypeRules) {
    if (rule.Tag == sessionType) return rule;
  }
  return kSessionTypeRules[0];
}

// The archive shares the server button, so a session type with that button also opens
// archives.
bool Offers(int sessionType, int connectionType) {
  const int radios = RuleOf(sessionType).Radios;
  // For example stSensorSNMP lacks the TCPServer bit, so Offers(stSensorSNMP, ctArchive) is false,
  // while a counter is offered archives.
  if (connectionType == ctArchive) return (radios & Bit(ctTCPServer)) != 0;
  return (radios & Bit(connectionType)) != 0;
}

// What "Demo Data" opens for each session type.
constexpr std::array<const char*, 4> kDemoSources = {"DemoData", "DemoSensor",
                                                     "LabJack-T4: DemoSensor", "DemoData"};

// Indexed by connection type value; used only to make log text readable.
constexpr std::array<const char*, 9> kConnectionTypeNames = {
    "ctUSB", "ctSerial",  "ctNetwork",   "ctTCPServer", "ctFile",
    "ctCAN", "ctArchive", "ctBlueTooth", "ctDemoNone"};

std::string ConnectionTypeName(int type) {
  // An out-of-range type is logged as its number, for example 12 gives "12".
  if (type < 0 || type >= static_cast<int>(kConnectionTypeNames.size())) {
    return std::to_string(type);
  }
  return kConnectionTypeNames[static_cast<std::size_t>(type)];
}

std::string Trimmed(std::string_view text) {
  return std::string(TrimBlanksAndControls(text));
}

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool AllDigits(std::string_view text) {
  // Empty text does not count as all digits, so an empty port or baud rate fails here.
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

// A decimal number 0..65535.
bool IsPortNumber(std::string_view text) {
  // At most five digits are converted, so from_chars cannot overflow an int; "65536" fails,
  // "00080" passes as 80, and a sign never gets through AllDigits.
  if (!AllDigits(text) || text.size() > 5) return false;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value <= 0xFFFF;
}

bool LooksLikeHostName(std::string_view text) {
  // One letter or hyphen is enough: "box-1" counts as a host name, while "10.0.0" has neither and
  // does not.
  return std::any_of(text.begin(), text.end(), [](char c) { return IsAsciiLetter(c) || c == '-'; });
}

bool RemovePrefix(std::string& text, std::string_view prefix) {
  // Case-sensitive; on no match the text stays as it is.
  if (!text.starts_with(prefix)) return false;
  text.erase(0, prefix.size());
  return true;
}

// Removes `option` wherever it stands, in any letter case.
bool RemoveOption(std::string& text, std::string_view option) {
  const std::size_t pos = FindNoCase(text, option);
  if (pos == std::string::npos) return false;
  text.erase(pos, option.size());
  return true;
}

std::vector<std::string> SplitEntries(std::string_view list) {
  // Splits at commas, trims each piece and drops empty ones; with <= the piece after the last
  // comma is read too. "COM1, ,COM3," gives {"COM1","COM3"}, and an empty list gives no entries.
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = Trimmed(list.substr(start, end - start));
    if (!entry.empty()) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

bool LogOn() {
  // Callers check this before building long log strings, so the concatenation only costs anything
  // while user-input logging is on.
  return DebugIsOn(daUserInput);
}

void Log(std::string_view text) {
  DebugInfo(daUserInput, text);
}

}  // namespace

TDeviceEnumeration EnumerateMultiDevices(int kinds) {
  TDeviceEnumeration result;
  // A nonzero failure count fetches the error text; List is still returned and parsed by the
  // callers.
  result.Failures = Multi_EnumerateDevices(&result.List, kinds);
  if (result.Failures != 0) result.Error = Multi_GetEnumerateError();
  return result;
}

bool IsValidIPv4Address(std::string_view text) {
  // Blanks and control characters around the text do not count against it.
  return IsDottedIPv4(TrimBlanksAndControls(text));
}

std::string TChoiceList::Text() const {
  // Nothing selected (-1) and an index out of range both give an empty string; entries come from
  // SplitEntries, lists built from numbers or the placeholder, so they are not empty.
  if (Selected < 0 || Selected >= static_cast<int>(Entries.size())) return {};
  return Entries[static_cast<std::size_t>(Selected)];
}

bool TChoiceList::Select(std::string_view entry) {
  const auto found = std::find(Entries.begin(), Entries.end(), entry);
  // Exact, case-sensitive comparison with the first match winning; no match sets -1 and drops the
  // previous selection.
  Selected = found == Entries.end() ? -1 : static_cast<int>(found - Entries.begin());
  return Selected >= 0;
}

TConnectionSettingsModel::TConnectionSettingsModel(TConnectionEnvironment env,
                                                   TConnectionDialogCalls calls)
    : FEnv(std::move(env)), FCalls(std::move(calls)), FExpertMode(FEnv.ExpertMode) {}

// ----- stored choices -----

std::string TConnectionSettingsModel::StoredText(const char* key, const std::string& fallback) {
  // Without a settings object every read gives its fallback and every Store below writes nothing,
  // so the model also works with no settings at all.
  return FEnv.Settings ? FEnv.Settings->GetValue(key, fallback) : fallback;
}

int TConnectionSettingsModel::StoredInt(const char* key, int fallback) {
  return FEnv.Settings ? FEnv.Settings->GetValue(key, fallback) : fallback;
}

bool TConnectionSettingsModel::StoredBool(const char* key, bool fallback) {
  return FEnv.Settings ? FEnv.Settings->GetValue(key, fallback) : fallback;
}

void TConnectionSettingsModel::Store(const char* key, const std::string& value) {
  if (FEnv.Settings) FEnv.Settings->SetValue(key, value);
}

void TConnectionSettingsModel::Store(const char* key, int value) {
  if (FEnv.Settings) FEnv.Settings->SetValue(key, value);
}

void TConnectionSettingsModel::Store(const char* key, bool value) {
  if (FEnv.Settings) FEnv.Settings->SetValue(key, value);
}

void TConnectionSettingsModel::Load() {
  // Runs first because it resets the session index, and SetConnectionType below filters the stored
  // type by that session type.
  UpdateComboSession(FEnv.OfferedSessionTypes);
  CheckCAN();
  const int userId = StoredInt("UserID", 0);
  // A stored user id outside 0..kUserIds becomes 0.
  Fields.UserId = userId >= 0 && userId <= kUserIds ? userId : 0;
  // Only the low 24 bits of the stored colour are kept.
  Fields.Color = static_cast<TColor>(StoredInt("PortColor", 0)) & 0x00FFFFFFu;
  // The address is checked when a session fills the dialog, not here: a host name would hold
  // up the program's start while the resolver answers.
  FStoredRemoteIP = StoredText("RemoteIP", "");
  Fields.Address = FStoredRemoteIP;
  FStoredDataPort = StoredText("LocalDataPort", kDefaultDataPort);
  Fields.ReceivePort = FStoredDataPort;
  FRemoteServerIP = StoredText("RemoteServerIP", "");
  // A port is read only with a server IP stored, so RestoreServer never shows a port on its own.
  FRemoteServerPort = FRemoteServerIP.empty() ? std::string() : StoredText("RemoteServerPort", "");
  RestoreServer();
  Fields.FileName = StoredText("LocalFilename", "");
  Fields.LoopForEver = StoredBool("FileLoop", false);
  Fields.SimulateInterval = StoredBool("FileWait", false);
  const int node = StoredInt("CANNode", 15);
  // A stored node outside 0..15 becomes 15, and a channel outside 0..3 becomes 0.
  Fields.CanNode = node >= 0 && node < static_cast<int>(kCanNodes.size()) ? node : 15;
  const int channel = StoredInt("CANChannel", 0);
  Fields.CanChannel = channel >= 0 && channel < kCanChannels ? channel : 0;
  // A stored type the first session type does not offer turns into Network here and is written
  // back at once.
  SetConnectionType(StoredInt("ConnectionType", ctUSB));
  Fields.FriendlyName = StoredText("FriendlyName", "");
  FStoredUsb = StoredText("USB", "");
  FStoredSerial = StoredText("Serial", "");
  // CanType and ClearDeviceBuffer are never stored, so each Load starts them over.
  Fields.CanType = 0;
  Fields.ClearDeviceBuffer = true;
  // Runs last, once FStoredUsb and FStoredSerial are set, because those become the preferred
  // entries.
  RefreshUsbList();
  RefreshSerialList();
}

// ----- session and connection types -----

void TConnectionSettingsModel::UpdateComboSession(int bits) {
  // Without a LabJack callback no LabJack session can be opened, so its bit is dropped before the
  // list is built.
  if (!FEnv.LabJack && (bits & Bit(stSensorLabJack)) != 0) {
    bits &= ~Bit(stSensorLabJack);
    Log("TFormConnectionSettings.UpdateComboSession: LabJack Library missing -> NO LabJack "
        "sessions");
  }
  FSessionTags.clear();
  // Tags follow the order of kSessionTypeNames, not the bit order; the index into them is what the
  // session combo shows.
  for (const TSessionTypeName& type : kSessionTypeNames) {
    if ((bits & Bit(type.Tag)) != 0) FSessionTags.push_back(type.Tag);
  }
  // Counters are always possible.
  if (FSessionTags.empty()) FSessionTags.push_back(stCounter);
  FSessionIndex = 0;
}

int TConnectionSettingsModel::SessionType() const {
  // Indexes with no check, so UpdateComboSession (run by Load) must have filled the tags before
  // this is called.
  return FSessionTags[static_cast<std::size_t>(FSessionIndex)];
}

void TConnectionSettingsModel::SetSessionType(int value) {
  const auto offered = [this](int tag) {
    return std::find(FSessionTags.begin(), FSessionTags.end(), tag) != FSessionTags.end();
  };
  // A second-generation counter is a counter where that type is not offered.
  const int wanted = value == kSessionTypeQDM2 && !offered(value) ? stCounter : value;
  const auto found = std::find(FSessionTags.begin(), FSessionTags.end(), wanted);
  if (found == FSessionTags.end()) {
    FSessionIndex = 0;
    if (LogOn()) {
      Log("TFormConnectionSettings.SetSessionType: " + std::to_string(value) +
          " failed -> switch to type " + std::to_string(FSessionTags.front()));
    }
  } else {
    FSessionIndex = static_cast<int>(found - FSessionTags.begin());
  }
  // Applied even when the type did not change, so colour and connection type get reset on every
  // call.
  ApplySessionTypeRules();
}

void TConnectionSettingsModel::SelectSessionEntry(int index) {
  // An index out of range is ignored and leaves colour and connection type as they are.
  if (index < 0 || index >= static_cast<int>(FSessionTags.size())) return;
  FSessionIndex = index;
  ApplySessionTypeRules();
}

void TConnectionSettingsModel::ApplySessionTypeRules() {
  switch (SessionType()) {
    case stCounter:
      // Counters and SNMP sensors get a fixed colour; callers that need their own colour, such as
      // SetOpenParams, set it after this call.
      Fields.Color = kAqua;
      RefreshUsbList();
      break;
    case stSensorSNMP:
      SetConnectionType(ctNetwork);
      Fields.Color = kBlue;
      break;
    case stSensorLabJack:
      // Enumerates only while nothing has been found, so a LabJack session chosen again reuses the
      // earlier result; RefreshLabJack forces a new scan.
      if (FLabJackInfo.NumFound == 0) EnumerateLabJack();
      SetConnectionType(ctNetwork);
      RefreshUsbList();
      break;
    case kSessionTypeQDM2:
      RefreshUsbList();
      // The USB list is filled first so that a found device picks USB and none picks Network.
      SetConnectionType(Fields.Usb.Entries.empty() ? ctNetwork : ctUSB);
      break;
    default:
      break;
  }
}

// Types beyond the range fall back to the first of the session type; a type the session type
// does not offer (its button is disabled) becomes Network, which every session type offers.
void TConnectionSettingsModel::SetConnectionType(int value) {
  const int sessionType = SessionType();
  int type = value;
  // A number out of range picks the session type's first choice: 99 gives USB for a counter and
  // Network for any other type.
  if (type < 0 || type > ctDemoNone) type = sessionType != stCounter ? ctNetwork : ctUSB;
  // BlueTooth never stays chosen; it becomes USB, and the line below turns that into Network for a
  // session type without USB.
  if (type == ctBlueTooth) type = ctUSB;
  if (!Offers(sessionType, type)) type = ctNetwork;
  FConnectionType = type;
  // Each call writes the result to the settings, loading included.
  Store("ConnectionType", type);
}

void TConnectionSettingsModel::ChooseConnectionType(int type) {
  // This is the user's pick, while SetConnectionType alone is used when state is filled in.
  SetConnectionType(type);
  // Test data files are read with buffer clearing turned off.
  if (FConnectionType == ctFile) Fields.ClearDeviceBuffer = false;
  // CAN is checked again on each pick so the CAN page reflects the adapters present now.
  CheckCAN();
  if (FConnectionType == ctDemoNone && Fields.DemoData) {
    ChooseDemo();
    return;
  }
  // Leaving the demo look behind: for example red and "Demo QDM" become aqua and "QDM".
  if (Fields.Color == kRed) Fields.Color = kAqua;
  if (Fields.FriendlyName == "Demo QDM") Fields.FriendlyName = "QDM";
}

void TConnectionSettingsModel::ChooseDemo() {
  Fields.DemoData = true;
  Fields.NoConnection = false;
  // Every session type other than a counter gets the sensor name.
  Fields.FriendlyName = SessionType() != stCounter ? "Demo Sensor" : "Demo QDM";
  Fields.Color = kRed;
  Fields.ClearDeviceBuffer = false;
}

void TConnectionSettingsModel::ChooseNoConnection() {
  // Colour and name stay as they are; only the demo flag is cleared, so ComposeByType gives
  // "none".
  Fields.NoConnection = true;
  Fields.DemoData = false;
}

TConnectionControls TConnectionSettingsModel::Controls() const {
  const int sessionType = SessionType();
  const TSessionTypeRule& rule = RuleOf(sessionType);
  TConnectionControls controls;
  // The Archive and BlueTooth radios are never enabled; archives are reached through the server
  // radio.
  for (int type = ctUSB; type <= ctDemoNone; ++type) {
    controls.RadioEnabled[static_cast<std::size_t>(type)] =
        type != ctArchive && type != ctBlueTooth && Offers(sessionType, type);
  }
  // Archive shares the server radio and its page, and the page index is the checked radio's type
  // number.
  controls.CheckedRadio = FConnectionType == ctArchive ? ctTCPServer : FConnectionType;
  controls.Page = controls.CheckedRadio;
  controls.RefreshVisible = sessionType == stSensorLabJack;
  controls.UserIdVisible = sessionType == stCounter;
  controls.ClearBufferVisible = sessionType == stCounter;
  controls.CalibrateVisible = sessionType == stCounter;
  controls.Ref20MHzVisible = sessionType == stCounter && FExpertMode;
  controls.AddressEditVisible = rule.AddressEdit;
  controls.LabJackListVisible = !rule.AddressEdit;
  // A LabJack list holding only the placeholder is shown but disabled.
  controls.LabJackListEnabled = Fields.LabJackAddresses.Text() != kNoLabJack;
  controls.ReceivePortVisible = rule.ReceivePort;
  controls.UsbListEnabled = FConnectionType == ctUSB;
  controls.SerialListEnabled = FConnectionType == ctSerial;
  controls.NetworkEditsEnabled = FConnectionType == ctNetwork;
  controls.ServerEditEnabled = FConnectionType == ctTCPServer || FConnectionType == ctArchive;
  controls.TestDataEnabled = FConnectionType == ctFile;
  // CAN lists are enabled only when the last CheckCAN found an adapter.
  controls.CanListsEnabled = FConnectionType == ctCAN && FCANEnumStatus == CANEnumOk;
  controls.ArchivePeriodVisible = FConnectionType == ctArchive;
  controls.ServerCaption =
      FConnectionType == ctArchive ? "Connect to TCP server archive" : "Connect to TCP server";
  return controls;
}

// ----- device lists -----

std::string TConnectionSettingsModel::PreferredEntry(const TChoiceList& list,
                                                     const std::string& stored) const {
  // The current selection wins over the stored name, so a refresh keeps what the user picked; the
  // stored name is used only while nothing is selected.
  const std::string chosen = list.Text();
  return chosen.empty() ? stored : chosen;
}

// The preferred entry is chosen when it is there; with none preferred, a single entry is.
void TConnectionSettingsModel::FillDeviceList(TChoiceList& list, int kind,
                                              std::string_view emptyText,
                                              const std::string& preferred) {
  // The list is reset first, so a failed or missing enumeration leaves it empty with nothing
  // selected.
  list = TChoiceList();
  TDeviceEnumeration found = FEnv.Enumerate ? FEnv.Enumerate(kind) : TDeviceEnumeration();
  if (found.Failures != 0) {
    if (LogOn()) Log("TFormConnectionSettings.fillCombo.Enumerate Devices failed: " + found.Error);
    if (FCalls.ShowError) FCalls.ShowError("Enumerate Devices failed: " + found.Error);
  }
  list.Entries = SplitEntries(found.List);
  if (list.Entries.empty()) {
    if (LogOn()) Log("TFormConnectionSettings.fillCombo: " + std::string(emptyText));
    return;
  }
  if (!preferred.empty()) {
    // A preferred entry that is not present leaves nothing selected, even when there is just one
    // entry.
    list.Select(preferred);
  } else if (list.Entries.size() == 1) {
    list.Selected = 0;
  }
}

void TConnectionSettingsModel::FillLabJackUsbList(const std::string& preferred) {
  Fields.Usb = TChoiceList();
  for (int i = 0; i < FLabJackInfo.NumFound; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // Only USB-connected devices are listed, each by its serial number as decimal text.
    if (FLabJackInfo.ConnectionTypes[at] != kLabJackConnectionUsb) continue;
    Fields.Usb.Entries.push_back(std::to_string(FLabJackInfo.SerialNumbers[at]));
  }
  if (!preferred.empty()) {
    Fields.Usb.Select(preferred);
  } else if (Fields.Usb.Entries.size() == 1) {
    Fields.Usb.Selected = 0;
  }
}

void TConnectionSettingsModel::RefreshUsbList() {
  const std::string preferred = PreferredEntry(Fields.Usb, FStoredUsb);
  switch (SessionType()) {
    // SNMP sensors have no USB choice, so their list is left untouched.
    case stSensorSNMP:
      break;
    case stSensorLabJack:
      FillLabJackUsbList(preferred);
      break;
    default:
      FillDeviceList(Fields.Usb, kEnumUsbCounters, "No QV devices found on USB", preferred);
      break;
  }
}

void TConnectionSettingsModel::RefreshSerialList() {
  FillDeviceList(Fields.Serial, kEnumSerialPorts, "No serial ports found",
                 PreferredEntry(Fields.Serial, FStoredSerial));
}

void TConnectionSettingsModel::EnumerateLabJack() {
  // Cleared first: without a LabJack callback NumFound stays 0 and the list shows only the
  // placeholder.
  FLabJackInfo = TLabJackInfo();
  FErrorMessage.clear();
  if (FEnv.LabJack) FLabJackInfo = FEnv.LabJack(kLabJackDeviceT4, kLabJackConnectionAny);
  // Taken before the list is cleared, so the current pick survives a rescan; otherwise the stored
  // remote IP is used.
  const std::string preferred = PreferredEntry(Fields.LabJackAddresses, FStoredRemoteIP);
  TChoiceList& list = Fields.LabJackAddresses;
  list = TChoiceList();
  if (FLabJackInfo.NumFound == 0) {
    list.Entries.emplace_back(kNoLabJack);
    list.Selected = 0;
  } else {
    for (int i = 0; i < FLabJackInfo.NumFound; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (FLabJackInfo.ConnectionTypes[at] != kLabJackConnectionEthernet) continue;
      // Only Ethernet-connected devices give an address; with devices found but none on Ethernet
      // the list stays empty.
      list.Entries.push_back(LabJackAddressText(FLabJackInfo.IPAddresses[at]));
    }
    if (!preferred.empty()) {
      list.Select(preferred);
    } else if (list.Entries.size() == 1) {
      list.Selected = 0;
    }
  }
  // An error is reported even when some devices were found.
  if (FLabJackInfo.Error != 0) {
    FErrorMessage = "Enumerating LabJack devices failed: " + FLabJackInfo.ErrorMessage;
    if (LogOn()) Log("TFormConnectionSettings.EnumerateLabJack: " + FErrorMessage);
  }
}

void TConnectionSettingsModel::RefreshLabJack() {
  EnumerateLabJack();
  // Rebuilds the USB list from the new scan; for a LabJack session that is the LabJack serial
  // numbers.
  RefreshUsbList();
}

TCANEnumStatus TConnectionSettingsModel::CheckCAN() {
  // The status is kept in FCANEnumStatus, which Controls and Ok read later; FCanLabel holds the
  // matching text for the CAN page.
  const TDeviceEnumeration found = FEnv.Enumerate ? FEnv.Enumerate(kEnumCan) : TDeviceEnumeration();
  if (found.Failures != 0) {
    FCanLabel = found.Error;
    if (LogOn()) Log("TFormConnectionSettings.CheckCAN failed: " + found.Error);
    FCANEnumStatus = CANEnumFailed;
  } else if (!SplitEntries(found.List).empty()) {
    FCanLabel = "Connect to QV device via PCAN-USB-Adapter";
    FCANEnumStatus = CANEnumOk;
  } else {
    FCanLabel = "No CAN devices found on USB";
    Log("TFormConnectionSettings.CheckCAN: No CAN devices found on USB");
    FCANEnumStatus = CANEnumNoCan;
  }
  return FCANEnumStatus;
}

// ----- the address check -----

bool TConnectionSettingsModel::CheckRemoteIP(const std::string& text) {
  if (LogOn()) Log("TFormConnectionSettings.CheckRemoteIP " + text);
  // All results are cleared first, so a failed check leaves no host or IP from an earlier one.
  FHostLabel.clear();
  FDeviceHost.clear();
  FDeviceIP.clear();
  FRemoteIPError.clear();
  const std::string address = Trimmed(text);
  // Return value: false means the text could not be taken (empty, or a name that failed to
  // resolve); true means the check is done, with FDeviceIP set, or with only FRemoteIPError set.
  if (address.empty()) return false;
  if (IsValidIPv4Address(address)) {
    FDeviceIP = address;
    return true;
  }
  if (LooksLikeHostName(address)) return ResolveHost(address);
  // Neither an address nor a name: the callers empty the edit.
  FRemoteIPError = "invalid IP";
  return true;
}

bool TConnectionSettingsModel::ResolveHost(const std::string& text) {
  // The environment's resolver is preferred; without one ResolveHostIPv4 is used.
  const THostLookup lookup = FEnv.Resolver ? FEnv.Resolver(text) : ResolveHostIPv4(text);
  if (!lookup.Error.empty()) {
    if (HostNotFound(lookup)) {
      FRemoteIPError = "Host not found";
    } else if (lookup.ErrorCode != 0) {
      FRemoteIPError = "Err=" + std::to_string(lookup.ErrorCode);
    } else {
      // No resolver code: it did not answer in time; its own text says so.
      FRemoteIPError = lookup.Error;
    }
    if (LogOn())
      Log("TFormConnectionSettings.CheckRemoteIP " + text + " failed: " + FRemoteIPError);
    return false;
  }
  if (lookup.Addresses.empty()) {
    FRemoteIPError = "Host not found";
    if (LogOn()) Log("TFormConnectionSettings.CheckRemoteIP " + text + " not found");
    return false;
  }
  if (lookup.Addresses.size() == 1) {
    // A name with one address keeps the name, so ComposeNetwork opens by "HOST:/" and the name;
    // FHostLabel shows the mapping.
    FDeviceHost = text;
    FDeviceIP = lookup.Addresses.front();
    if (LogOn()) Log("TFormConnectionSettings.CheckRemoteIP " + text + " -> " + FDeviceIP);
    FHostLabel = FDeviceHost + " -> " + FDeviceIP;
    return true;
  }
  // Opening by the name would find several addresses again, so the chosen address is opened.
  std::optional<std::string> chosen;
  // Without a SelectAddress call, or with the choice cancelled, the check fails; FDeviceHost stays
  // empty and FHostLabel stays blank here.
  if (FCalls.SelectAddress) chosen = FCalls.SelectAddress(text, lookup.Addresses);
  if (!chosen) {
    FRemoteIPError = "IP not selected";
    return false;
  }
  FDeviceIP = *chosen;
  return true;
}

void TConnectionSettingsModel::RecheckAddressEdit() {
  // An invalid text returns true with both results empty, so the edit becomes empty; a failed
  // lookup returns false and keeps the typed text.
  if (CheckRemoteIP(Fields.Address)) {
    Fields.Address = FDeviceHost.empty() ? FDeviceIP : FDeviceHost;
  }
}

// ----- edits -----

void TConnectionSettingsModel::Refuse(std::string_view what, std::string_view text) {
  // Refusing only beeps and logs; the caller decides whether to undo or to keep focus.
  if (FCalls.Beep) FCalls.Beep();
  if (LogOn()) Log("TFormConnectionSettings." + std::string(what) + std::string(text));
}

std::optional<std::string> TConnectionSettingsModel::AddressKey(std::string_view key) {
  // A comma turns into a dot so either decimal key types an address; any key text other than one
  // character, empty included, is refused.
  if (key == ",") return ".";
  if (key.size() == 1 &&
      (IsAsciiDigit(key[0]) || IsAsciiLetter(key[0]) || key[0] == '-' || key[0] == '.')) {
    return std::string(key);
  }
  Refuse("RemoteIPKeyPress: ungültiges Zeichen=", key);
  return std::nullopt;
}

std::optional<std::string> TConnectionSettingsModel::PortKey(std::string_view key) {
  if (key.size() == 1 && IsAsciiDigit(key[0])) return std::string(key);
  Refuse("PortKeyPress: ungültiges Zeichen=", key);
  return std::nullopt;
}

std::optional<std::string> TConnectionSettingsModel::ServerKey(std::string_view key) {
  if (key == ",") return ".";
  // Letters are refused, so the server edit takes only a dotted address with an optional port.
  if (key.size() == 1 && (IsAsciiDigit(key[0]) || key[0] == '.' || key[0] == ':')) {
    return std::string(key);
  }
  Refuse("RemoteServerKeyPress: ungültiges Zeichen=", key);
  return std::nullopt;
}

bool TConnectionSettingsModel::AcceptAddress(TEditEnd end) {
  const std::string text = Fields.Address;
  // An empty edit holds nothing to refuse; "Ok" still asks for an address.
  const bool accepted = CheckRemoteIP(text) || Trimmed(text).empty();
  if (accepted) {
    // An invalid address is accepted too, giving an empty edit and an empty stored RemoteIP; an
    // empty edit stores empty in the same way.
    Fields.Address = FDeviceHost.empty() ? FDeviceIP : FDeviceHost;
    FStoredRemoteIP = Fields.Address;
    Store("RemoteIP", FStoredRemoteIP);
    return true;
  }
  Refuse(end == TEditEnd::Leave ? "RemoteIPExit: ungültigeEingabe="
                                : "RemoteIPKeyPress.Enter: ungültigeEingabe=",
         text);
  return false;
}

bool TConnectionSettingsModel::AcceptPort(TEditEnd end) {
  // Blanks are trimmed and an empty port is allowed: " 8080 " is stored as "8080", while "70000"
  // is refused and stays in the edit.
  const std::string text = Trimmed(Fields.ReceivePort);
  if (!text.empty() && !IsPortNumber(text)) {
    Refuse(end == TEditEnd::Leave ? "LocalDataPortExit: ungültige Eingabe="
                                  : "PortKeyPress.Enter: ungültigeEingabe=",
           Fields.ReceivePort);
    return false;
  }
  Fields.ReceivePort = text;
  FStoredDataPort = text;
  Store("LocalDataPort", text);
  return true;
}

std::optional<TConnectionSettingsModel::TServerAddress> TConnectionSettingsModel::ParseServer(
    std::string_view text) {
  const std::string server = Trimmed(text);
  const std::size_t colon = server.find(':');
  TServerAddress address{server.substr(0, colon), {}};
  if (colon != std::string::npos) address.Port = server.substr(colon + 1);
  if (!IsValidIPv4Address(address.IP)) return std::nullopt;
  if (colon != std::string::npos && !IsPortNumber(address.Port)) return std::nullopt;
  return address;
}

bool TConnectionSettingsModel::AcceptServer(TEditEnd end) {
  // An empty edit means no server yet; "Ok" asks for one.
  const bool empty = Trimmed(Fields.Server).empty();
  const std::optional<TServerAddress> address =
      empty ? std::optional<TServerAddress>(TServerAddress()) : ParseServer(Fields.Server);
  if (!address) {
    Refuse(end == TEditEnd::Leave ? "RemoteServerExit: ungültigeEingabe="
                                  : "RemoteServerKeyPress.Enter: ungültigeEingabe=",
           Fields.Server);
    return false;
  }
  FRemoteServerIP = address->IP;
  FRemoteServerPort = address->Port;
  if (LogOn() && !empty) {
    Log("RemoteServer: IP=" + FRemoteServerIP +
        (FRemoteServerPort.empty() ? std::string() : ", Port=" + FRemoteServerPort));
  }
  RestoreServer();
  // Enter keeps the new server in memory only; leaving the edit also writes it to the settings.
  if (end == TEditEnd::Leave) {
    Store("RemoteServerIP", FRemoteServerIP);
    Store("RemoteServerPort", FRemoteServerPort);
  }
  return true;
}

void TConnectionSettingsModel::RestoreAddress() {
  // Goes back to the last accepted or loaded address.
  Fields.Address = FStoredRemoteIP;
}

void TConnectionSettingsModel::RestorePort() {
  Fields.ReceivePort = FStoredDataPort;
}

void TConnectionSettingsModel::RestoreServer() {
  // An empty IP clears the edit even when a port is left over.
  if (FRemoteServerIP.empty()) {
    Fields.Server.clear();
  } else {
    Fields.Server =
        FRemoteServerPort.empty() ? FRemoteServerIP : FRemoteServerIP + ":" + FRemoteServerPort;
  }
}

// ----- composing the open string -----

std::string TConnectionSettingsModel::NetworkAddress() const {
  // A resolved name is preferred over its address, matching what AcceptAddress puts into the edit.
  return FDeviceHost.empty() ? FDeviceIP : FDeviceHost;
}

std::string TConnectionSettingsModel::ComposeNetwork() const {
  const int sessionType = SessionType();
  // A LabJack opens the address chosen in its list; the placeholder, or no choice, composes
  // nothing.
  if (sessionType == stSensorLabJack) {
    const std::string chosen = Fields.LabJackAddresses.Text();
    if (chosen.empty() || chosen == kNoLabJack) return {};
    return std::string(kLabJackPrefix) + chosen;
  }
  // The sensor module opens a dotted address and nothing else.
  if (sessionType == stSensorSNMP) {
    // FDeviceIP is also set when a name resolved to a single address, so a sensor given a name
    // still opens by its IP.
    return FDeviceIP.empty() ? std::string() : std::string(kSNMPPrefix) + FDeviceIP;
  }
  if (NetworkAddress().empty()) return {};
  std::string open = FDeviceHost.empty() ? FDeviceIP : std::string(kHostPrefix) + FDeviceHost;
  const std::string port = Trimmed(Fields.ReceivePort);
  if (!port.empty()) open += ":" + port;
  if (sessionType == kSessionTypeQDM2) open.insert(0, kQDM2Prefix);
  return open;
}

std::string TConnectionSettingsModel::ComposeByType() const {
  const int sessionType = SessionType();
  // An empty result means the choice is incomplete, which Ok refuses.
  switch (FConnectionType) {
    case ctUSB: {
      const std::string entry = Fields.Usb.Text();
      if (entry.empty()) return {};
      if (sessionType == stSensorLabJack) return std::string(kLabJackPrefix) + entry;
      if (sessionType == kSessionTypeQDM2) return std::string(kQDM2Prefix) + entry;
      return entry;
    }
    case ctSerial: {
      const std::string port = Fields.Serial.Text();
      if (port.empty()) return {};
      const std::string baud = Trimmed(Fields.Baud);
      // The baud rate is added only when it is all digits: "/dev/ttyS0" with "115200" gives
      // "/dev/ttyS0:115200"; any other baud text is dropped.
      return AllDigits(baud) ? port + ":" + baud : port;
    }
    case ctNetwork:
      return ComposeNetwork();
    case ctTCPServer:
      // The server text is used as it stands in the edit, not rebuilt from the parsed parts.
      return Fields.Server.empty() ? std::string() : "TCP:" + Fields.Server;
    case ctFile: {
      if (Trimmed(Fields.FileName).empty()) return {};
      std::string open = Fields.FileName;
      if (Fields.LoopForEver) open += kLoopOption;
      if (Fields.SimulateInterval) open += kWaitOption;
      return open;
    }
    case ctCAN:
      // For example node 10, channel 2 and type 1 give "CAN:MENLOA CHANNEL2 TYPE=0x21"; every
      // other CanType gives TYPE=0x20.
      return "CAN:MENLO" +
             std::string(1,
                         kCanNodes[static_cast<std::size_t>(std::clamp(Fields.CanNode, 0, 15))]) +
             " CHANNEL" + std::to_string(Fields.CanChannel) +
             (Fields.CanType == 1 ? " TYPE=0x21" : " TYPE=0x20");
    case ctArchive:
      return Fields.Server.empty() ? std::string()
                                   : "ARCHIVE:" + Fields.Server + " " + Fields.ArchivePeriod;
    case ctDemoNone:
      // "No connection" wins over demo data when both are set.
      if (Fields.NoConnection) return "none";
      if (Fields.DemoData) return kDemoSources[static_cast<std::size_t>(sessionType)];
      return {};
    default:
      return {};
  }
}

// The user id goes with counters only, whose dialog shows it, and never makes an open string
// out of nothing.
bool TConnectionSettingsModel::AppendsUserId() const {
  return SessionType() == stCounter && Fields.UserId >= 1 && Fields.UserId <= kUserIds;
}

std::string TConnectionSettingsModel::OpenString() const {
  std::string open = ComposeByType();
  // For example "/dev/ttyS0:115200" with user id 2 in a counter session gives "/dev/ttyS0:115200
  // USERID=2".
  if (!open.empty() && AppendsUserId()) open += " USERID=" + std::to_string(Fields.UserId);
  return open;
}

std::string TConnectionSettingsModel::PortDisplayString() const {
  const int sessionType = SessionType();
  // Gives the port text the dialog shows, and also the error Ok shows when no open string can be
  // made, so each incomplete case names what is missing.
  switch (FConnectionType) {
    case ctUSB:
      if (!Fields.Usb.Text().empty()) return Fields.Usb.Text();
      return Fields.Usb.Entries.empty() ? "No QV devices found on USB"
                                        : "No QV device selected on USB";
    case ctSerial:
      if (!Fields.Serial.Text().empty()) return Fields.Serial.Text();
      return Fields.Serial.Entries.empty() ? "No serial ports found" : "No serial port selected";
    case ctNetwork: {
      if (sessionType == stSensorLabJack) {
        const std::string open = ComposeNetwork();
        return open.empty() ? std::string(kNoLabJack) : open;
      }
      if (NetworkAddress().empty()) return "Network address missing";
      if (sessionType == stSensorSNMP) return ComposeNetwork();
      // Unlike ComposeNetwork, the display shows a host without the "HOST:/" prefix.
      std::string text = NetworkAddress();
      const std::string port = Trimmed(Fields.ReceivePort);
      if (!port.empty()) text += ":" + port;
      if (sessionType == kSessionTypeQDM2) text.insert(0, kQDM2Prefix);
      return text;
    }
    case ctTCPServer:
      return Fields.Server.empty() ? "TCP server address missing" : "TCP:" + Fields.Server;
    case ctFile:
      return Trimmed(Fields.FileName).empty() ? "Filename missing" : Fields.FileName;
    case ctCAN:
      // Only the fixed head is shown, without node, channel or type.
      return "CAN:MENLO";
    case ctArchive:
      return Fields.Server.empty() ? "TCP archive address missing" : "ARCHIVE:" + Fields.Server;
    case ctDemoNone: {
      const std::string open = ComposeByType();
      return open.empty() ? "Neither No Connection nor Demo Data chosen" : open;
    }
    default:
      return {};
  }
}

// ----- taking an open string apart -----

void TConnectionSettingsModel::SetOpenParams(const std::string& openString, int connectionType,
                                             TColor color, const std::string& friendly,
                                             int sessionType) {
  if (LogOn()) {
    Log("TFormConnectionSettings.SetOpenParams: aOpenString=" + openString + ", aConnectionType=" +
        ConnectionTypeName(connectionType) + ", aColor=" + IntToHex(color, 8) +
        ", friendly=" + friendly + ", aSessionType=" + std::to_string(sessionType));
  }
  // Results of the last address check are cleared, so a session without network details cannot
  // compose an earlier address; CAN is checked again for the new session.
  FDeviceHost.clear();
  FDeviceIP.clear();
  FRemoteIPError.clear();
  FHostLabel.clear();
  CheckCAN();
  std::string rest = Trimmed(openString);
  // A counter whose open string starts with the QDM2 prefix opens as a QDM2 session, or as a
  // counter where QDM2 is not offered.
  const bool asksQDM2 = sessionType == stCounter && rest.starts_with(kQDM2Prefix);
  SetSessionType(asksQDM2 ? kSessionTypeQDM2 : sessionType);
  // Set after SetSessionType, whose rules would otherwise overwrite the session's colour.
  Fields.Color = color;
  // A negative type keeps the current one, which SetSessionType may just have forced, such as
  // Network for an SNMP sensor.
  SetConnectionType(connectionType < 0 ? FConnectionType : connectionType);
  Fields.UserId = 0;
  // The key is found anywhere, in any case, and everything from it on is cut off; only a single
  // digit 1..4 sets the id. "COM3 USERID=2" gives "COM3" and 2, and "COM3 USERID=7" gives "COM3"
  // and 0.
  if (const std::size_t pos = FindNoCase(rest, kUserIdKey); pos != std::string::npos) {
    const std::string id = Trimmed(std::string_view(rest).substr(pos + kUserIdKey.size()));
    if (id.size() == 1 && id[0] >= '1' && id[0] < '1' + kUserIds) Fields.UserId = id[0] - '0';
    rest = Trimmed(std::string_view(rest).substr(0, pos));
  }
  Fields.FriendlyName = friendly;
  // A new session keeps the details last chosen; the address is checked for it again.
  if (rest.empty()) {
    // Only a network choice with an address edit has an address to check again.
    if (FConnectionType == ctNetwork && RuleOf(SessionType()).AddressEdit) RecheckAddressEdit();
    return;
  }
  TakeApart(std::move(rest));
}

void TConnectionSettingsModel::TakeApart(std::string rest) {
  switch (FConnectionType) {
    case ctUSB:
      if (!RemovePrefix(rest, kQDM2Prefix)) RemovePrefix(rest, kLabJackPrefix);
      // A device not in the list selects the first entry, when there is one.
      if (!Fields.Usb.Select(rest) && !Fields.Usb.Entries.empty()) Fields.Usb.Selected = 0;
      break;
    case ctSerial: {
      // Device paths hold no colon, so the last one starts the baud rate.
      const std::size_t colon = rest.rfind(':');
      // A colon in first place does not split, so ":9600" is looked up whole with the default
      // baud; "COM3:9600" selects COM3 (when listed) and baud "9600".
      if (colon != std::string::npos && colon >= 1) {
        Fields.Serial.Select(rest.substr(0, colon));
        Fields.Baud = rest.substr(colon + 1);
      } else {
        Fields.Serial.Select(rest);
        Fields.Baud = kDefaultBaud;
      }
      break;
    }
    case ctNetwork:
      TakeApartNetwork(std::move(rest));
      break;
    case ctTCPServer:
      if (StartsWithNoCase(rest, "TCP:")) rest.erase(0, 4);
      // The edit keeps the text even when it does not parse; the stored parts change only when it
      // does.
      Fields.Server = rest;
      if (const auto server = ParseServer(rest)) {
        FRemoteServerIP = server->IP;
        FRemoteServerPort = server->Port;
      }
      break;
    case ctFile:
      // Options are removed wherever they stand: "data.txt LOOP_FOR_EVER" gives name "data.txt"
      // with looping on.
      Fields.LoopForEver = RemoveOption(rest, kLoopOption);
      Fields.SimulateInterval = RemoveOption(rest, kWaitOption);
      Fields.FileName = Trimmed(rest);
      break;
    case ctCAN:
      TakeApartCAN(rest);
      break;
    case ctArchive: {
      if (StartsWithNoCase(rest, "ARCHIVE:")) rest.erase(0, 8);
      const std::size_t blank = rest.find(' ');
      Fields.Server = rest.substr(0, blank);
      Fields.ArchivePeriod = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
      break;
    }
    case ctDemoNone:
      // "none" in any case means no connection; any other text means demo data.
      Fields.NoConnection = EqualsNoCase(rest, "none");
      Fields.DemoData = !Fields.NoConnection;
      break;
    default:
      break;
  }
}

void TConnectionSettingsModel::TakeApartNetwork(std::string rest) {
  // After the QDM2 prefix only "HOST:/" may follow; otherwise at most one of the HOST, SNMP and
  // LabJack prefixes is removed.
  if (RemovePrefix(rest, kQDM2Prefix)) {
    RemovePrefix(rest, kHostPrefix);
  } else if (!RemovePrefix(rest, kHostPrefix) && !RemovePrefix(rest, kSNMPPrefix)) {
    RemovePrefix(rest, kLabJackPrefix);
  }
  if (SessionType() == stSensorLabJack) {
    Fields.LabJackAddresses.Select(rest);
    return;
  }
  const std::size_t colon = rest.find(':');
  Fields.Address = rest.substr(0, colon);
  // Split at the first colon: "lab:9999" gives address "lab" and port "9999"; without a colon the
  // port is empty, not the default.
  Fields.ReceivePort = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  // Checking the address fills FDeviceHost and FDeviceIP, which ComposeNetwork needs.
  RecheckAddressEdit();
}

void TConnectionSettingsModel::TakeApartCAN(std::string_view rest) {
  constexpr std::string_view kHead = "CAN:MENLO";
  constexpr std::string_view kChannel = " CHANNEL";
  constexpr std::string_view kType = " TYPE=0x";
  // Read by position without checking the head; a string no longer than the head leaves the node
  // as it was, channel 0 and type 0.
  const std::string_view address = rest.size() > kHead.size() ? rest.substr(kHead.size()) : "";
  if (!address.empty()) {
    // Lower-case a..f count as their upper-case nodes, and a character that is no node keeps the
    // previous one; "CAN:MENLOb CHANNEL3 TYPE=0x21" gives node 11, channel 3 and type 1.
    const char digit = address[0] >= 'a' && address[0] <= 'f'
                           ? static_cast<char>(address[0] - 'a' + 'A')
                           : address[0];
    const std::size_t node = kCanNodes.find(digit);
    if (node != std::string_view::npos) Fields.CanNode = static_cast<int>(node);
  }
  Fields.CanChannel = 0;
  if (const std::size_t pos = address.find(kChannel);
      pos != std::string_view::npos && pos + kChannel.size() < address.size()) {
    const char channel = address[pos + kChannel.size()];
    if (channel >= '0' && channel < '0' + kCanChannels) Fields.CanChannel = channel - '0';
  }
  const std::size_t type = address.find(kType);
  Fields.CanType =
      type != std::string_view::npos && address.substr(type + kType.size()).starts_with("21") ? 1
                                                                                              : 0;
}

// ----- Ok -----

TConnectionSettingsModel::TOkResult TConnectionSettingsModel::Ok() {
  // Checks in order: pending edits, the server, the CAN status, then the open string; only a
  // complete choice reaches StoreChoices.
  const TSessionTypeRule& rule = RuleOf(SessionType());
  if (FConnectionType == ctNetwork && rule.AddressEdit) {
    // The result is not tested here: a failed check has cleared FDeviceHost and FDeviceIP, so
    // OpenString below comes out empty and "Network address missing" is shown.
    AcceptAddress(TEditEnd::Leave);
    if (rule.ReceivePort && !AcceptPort(TEditEnd::Leave)) return TOkResult::FixReceivePort;
  }
  if ((FConnectionType == ctTCPServer || FConnectionType == ctArchive) &&
      !AcceptServer(TEditEnd::Leave)) {
    return TOkResult::FixServer;
  }
  // Uses the status cached by the last CheckCAN, not a new scan.
  if (FConnectionType == ctCAN && FCANEnumStatus != CANEnumOk) {
    if (FCalls.ShowError) FCalls.ShowError("No CAN devices, please change connection type!");
    Log("TFormConnectionSettings.OkBtnClick: no CAN");
    return TOkResult::StayOpen;
  }
  if (OpenString().empty()) {
    // The display text says what is missing, for example "Filename missing".
    if (FCalls.ShowError) FCalls.ShowError(PortDisplayString());
    Log("TFormConnectionSettings.OkBtnClick: kein OpenString");
    return TOkResult::StayOpen;
  }
  StoreChoices();
  return TOkResult::Close;
}

void TConnectionSettingsModel::StoreChoices() {
  // The stored device names become the preferred entries of the next refresh; the connection type,
  // address, port and server are written where they get accepted, not here.
  FStoredUsb = Fields.Usb.Text();
  FStoredSerial = Fields.Serial.Text();
  Store("USB", FStoredUsb);
  Store("Serial", FStoredSerial);
  Store("UserID", Fields.UserId);
  Store("PortColor", static_cast<int>(Fields.Color));
  Store("LocalFilename", Fields.FileName);
  Store("FileLoop", Fields.LoopForEver);
  Store("FileWait", Fields.SimulateInterval);
  Store("CANNode", Fields.CanNode);
  Store("CANChannel", Fields.CanChannel);
  Store("FriendlyName", Fields.FriendlyName);
}

}  // namespace zyn
