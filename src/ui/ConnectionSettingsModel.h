#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/ColorLuma.h"
#include "platform/HostResolver.h"
#include "platform/LabJackLibrary.h"

// What the connection settings dialog knows without its widgets: the values of its controls,
// the rules of session and connection types, composing an open string from the controls and
// taking one apart into them, the address, port and server checks and the stored choices.

namespace zyn {

class TAppSettings;

inline constexpr int kSessionTypeQDM2 = 3;
// Bit per session type: the types this build creates sessions for.
inline constexpr int kBuiltSessionTypes = 1 << 0;

struct TSessionTypeName {
  int Tag;
  const char* Name;
};

inline constexpr std::array<TSessionTypeName, 4> kSessionTypeNames = {{
    {0, "QV QDM/GTV Device"},
    {1, "TCW122B-CM"},
    {2, "LabJack T4"},
    {kSessionTypeQDM2, "QV QDM2 Device"},
}};

// One enumeration of the device layer.
struct TDeviceEnumeration {
  // The failure flags; non-zero means `Error` says what failed.
  int Failures = 0;
  // The display names found, separated by ",".
  std::string List;
  std::string Error;
};

using TDeviceEnumerator = std::function<TDeviceEnumeration(int kinds)>;

// The device layer's own enumeration (Multi_EnumerateDevices and its error text).
TDeviceEnumeration EnumerateMultiDevices(int kinds);

// Four groups of 0..255, decimal digits only, after blanks at either end are cut.
bool IsValidIPv4Address(std::string_view text);

// The services the dialog depends on.
struct TConnectionEnvironment {
  // Empty: no devices are found.
  TDeviceEnumerator Enumerate;
  // Empty: the system resolver.
  THostResolver Resolver;
  // Empty: the LabJack library is missing and LabJack sessions are not offered.
  TLabJackLister LabJack;
  // The stored choices of the dialog; none: nothing is read or kept.
  TAppSettings* Settings = nullptr;
  bool ExpertMode = false;
  int OfferedSessionTypes = kBuiltSessionTypes;
};

// What the model asks of the window around it; empty functions do nothing (no address chosen).
struct TConnectionDialogCalls {
  std::function<void(const std::string& text)> ShowError;
  std::function<void()> Beep;
  // The address the user picked among the several of `host`; nothing when cancelled.
  std::function<std::optional<std::string>(const std::string& host,
                                           const std::vector<std::string>& addresses)>
      SelectAddress;
};

enum TCANEnumStatus : int {
  CANEnumDisabled = 0,
  CANEnumFailed = 1,
  CANEnumNoCan = 2,
  CANEnumOk = 3
};

// A drop-down list with at most one entry chosen.
struct TChoiceList {
  std::vector<std::string> Entries;
  int Selected = -1;

  // The chosen entry, empty when none is.
  std::string Text() const;
  // False, choosing nothing, when `entry` is not in the list.
  bool Select(std::string_view entry);
};

// The values the dialog's controls hold.
struct TConnectionFields {
  TChoiceList Usb;
  TChoiceList Serial;
  std::string Baud = "115200";
  std::string Address;
  std::string ReceivePort;
  TChoiceList LabJackAddresses;
  std::string Server;
  std::string ArchivePeriod;
  std::string FileName;
  bool LoopForEver = false;
  bool SimulateInterval = false;
  int CanNode = 15;
  int CanChannel = 0;
  int CanType = 0;
  bool NoConnection = false;
  bool DemoData = false;
  // 0 "Default", 1..4.
  int UserId = 0;
  // 0 all channels, n the first n.
  int Channels = 0;
  std::string FriendlyName;
  TColor Color = 0x00FFFF00;
  bool ClearDeviceBuffer = true;
  bool CalibrateGTVData = false;
  bool Ref20MHz = false;
};

// How the controls that follow the session and connection type show.
struct TConnectionControls {
  // By connection type; 7 has no button.
  std::array<bool, 9> RadioEnabled{};
  int CheckedRadio = 0;
  int Page = 0;
  bool RefreshVisible = false;
  bool UserIdVisible = false;
  bool ClearBufferVisible = false;
  bool CalibrateVisible = false;
  bool Ref20MHzVisible = false;
  bool AddressEditVisible = true;
  bool LabJackListVisible = false;
  bool LabJackListEnabled = true;
  bool ReceivePortVisible = true;
  bool UsbListEnabled = false;
  bool SerialListEnabled = false;
  bool NetworkEditsEnabled = false;
  bool ServerEditEnabled = false;
  bool TestDataEnabled = false;
  bool CanListsEnabled = false;
  bool ArchivePeriodVisible = false;
  std::string ServerCaption;
};

class TConnectionSettingsModel {
 public:
  enum class TEditEnd { Enter, Leave };
  enum class TOkResult { Close, StayOpen, FixReceivePort, FixServer };

  TConnectionSettingsModel(TConnectionEnvironment env, TConnectionDialogCalls calls);

  // The device-type list, the CAN check, the stored choices and the device lists.
  void Load();

  // Fills the controls from a session; an empty open string (a new session) keeps the stored
  // connection details, a negative connection type the current one.
  void SetOpenParams(const std::string& openString, int connectionType, TColor color,
                     const std::string& friendly, int sessionType);
  void SetExpertMode(bool value) { FExpertMode = value; }
  // Offers the session types whose bit is set; LabJack only with its library.
  void UpdateComboSession(int bits);

  // Empty when the choice is incomplete.
  std::string OpenString() const;
  // The choice in short, or why there is no open string.
  std::string PortDisplayString() const;
  int SessionType() const;
  void SetSessionType(int value);
  int ConnectionType() const { return FConnectionType; }
  void SetConnectionType(int value);
  // The LabJack enumeration's failure, empty when it succeeded.
  const std::string& ErrorMessage() const { return FErrorMessage; }

  // ----- the user's actions -----
  const std::vector<int>& SessionTags() const { return FSessionTags; }
  int SessionIndex() const { return FSessionIndex; }
  void SelectSessionEntry(int index);
  void ChooseConnectionType(int type);
  void ChooseDemo();
  void ChooseNoConnection();
  void RefreshUsbList();
  void RefreshSerialList();
  // The LabJack enumeration again, and the USB list that shows its modules.
  void RefreshLabJack();

  // The text a typed key puts into the edit; nothing when the key is refused (with a beep).
  std::optional<std::string> AddressKey(std::string_view key);
  std::optional<std::string> PortKey(std::string_view key);
  std::optional<std::string> ServerKey(std::string_view key);
  // Checks the edit; false (with a beep) when its text is refused.
  bool AcceptAddress(TEditEnd end);
  bool AcceptPort(TEditEnd end);
  bool AcceptServer(TEditEnd end);
  // Escape: the last accepted text.
  void RestoreAddress();
  void RestorePort();
  void RestoreServer();
  // Runs on "Ok": Close stores the choices.
  TOkResult Ok();

  // Resolves `text` as the address edit would hold it; see DeviceHost and DeviceIP.
  bool CheckRemoteIP(const std::string& text);
  const std::string& DeviceHost() const { return FDeviceHost; }
  const std::string& DeviceIP() const { return FDeviceIP; }
  const std::string& RemoteIPError() const { return FRemoteIPError; }
  // host + " -> " + address after a host name was resolved, else empty (hidden).
  const std::string& HostLabel() const { return FHostLabel; }
  TCANEnumStatus CheckCAN();
  TCANEnumStatus CANStatus() const { return FCANEnumStatus; }
  const std::string& CanLabel() const { return FCanLabel; }
  const TLabJackInfo& LabJackInfo() const { return FLabJackInfo; }
  TConnectionControls Controls() const;

  TConnectionFields Fields;

 private:
  struct TServerAddress {
    std::string IP;
    std::string Port;
  };

  void ApplySessionTypeRules();
  void FillDeviceList(TChoiceList& list, int kind, std::string_view emptyText,
                      const std::string& preferred);
  void FillLabJackUsbList(const std::string& preferred);
  void EnumerateLabJack();
  std::string PreferredEntry(const TChoiceList& list, const std::string& stored) const;
  void RecheckAddressEdit();
  bool ResolveHost(const std::string& text);
  void TakeApart(std::string rest);
  void TakeApartNetwork(std::string rest);
  void TakeApartCAN(std::string_view rest);
  std::string ComposeByType() const;
  std::string ComposeNetwork() const;
  std::string NetworkAddress() const;
  bool AppendsUserId() const;
  static std::optional<TServerAddress> ParseServer(std::string_view text);
  void StoreChoices();
  void Refuse(std::string_view what, std::string_view text);

  std::string StoredText(const char* key, const std::string& fallback);
  int StoredInt(const char* key, int fallback);
  bool StoredBool(const char* key, bool fallback);
  void Store(const char* key, const std::string& value);
  void Store(const char* key, int value);
  void Store(const char* key, bool value);

  TConnectionEnvironment FEnv;
  TConnectionDialogCalls FCalls;
  bool FExpertMode = false;
  std::vector<int> FSessionTags{0};
  int FSessionIndex = 0;
  int FConnectionType = 0;
  TCANEnumStatus FCANEnumStatus = CANEnumDisabled;
  std::string FCanLabel = "Connect to QV device via PCAN-USB-Adapter";
  TLabJackInfo FLabJackInfo;
  std::string FErrorMessage;
  std::string FDeviceHost;
  std::string FDeviceIP;
  std::string FRemoteIPError;
  std::string FHostLabel;
  std::string FRemoteServerIP;
  std::string FRemoteServerPort;
  // The last accepted texts, restored by Escape and kept under their keys.
  std::string FStoredRemoteIP;
  std::string FStoredDataPort;
  std::string FStoredUsb;
  std::string FStoredSerial;
};

}  // namespace zyn
