#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "device/core/QV_DeviceInfo.h"

class QWidget;

namespace zyn {

class IUiFeedback;
class TAppCore;
class TFormDebugSelection;
class TFormDevicesInfo;
class TFormFDIViewSelection;
class TFormFolderSelection;
class TFormIntern;
class TFormLocalServerSelection;
class TMemoryForm;
class TQVSessionItem;

// The main window's halves of the device, server, folder and diagnostic dialogs: each dialog
// is created at its first use and reused, filled from the controller, and its result handed to
// the settings, the sessions or the debug-files flow.
class TToolCommands {
 public:
  struct THost {
    QWidget* Parent = nullptr;
    IUiFeedback* Feedback = nullptr;
    TAppCore* Core = nullptr;
    // What the source layer knows of a device; nothing for an unknown serial number.
    std::function<std::optional<TQV_DeviceInfo>(std::uint32_t serial)> DeviceInfo;
  };

  explicit TToolCommands(THost host);
  ~TToolCommands();
  TToolCommands(const TToolCommands&) = delete;
  TToolCommands& operator=(const TToolCommands&) = delete;

  // "Root Folder...": the folder of new log configurations.
  void RootFolder();
  // "Debug Files...": folder, app log and every session's debug switches.
  void DebugFiles();
  // A "QV device" entry of the devices menu.
  void DeviceInfo(std::uint32_t serial);
  // The device list changed (a connected-users answer came): an open device dialog shows it.
  void DevicesChanged();
  // "Run Local Server ..." of a counter source.
  void LocalServer(TQVSessionItem& session);
  // "New Digital Inputs Window...": the chosen session's index, or nothing when cancelled.
  std::optional<int> ChooseDigitalInputsSource();
  // "Intern: Test": the first session's device is asked for its connected users.
  void InternTest();
  // "Send Command" (not modal).
  void SendCommand();
  // "Memory State" (not modal).
  void MemoryState();
  // The sessions changed: an open send-command window lists them anew.
  void SessionsChanged();

 private:
  template <typename TForm, typename... TArgs>
  TForm& FormOf(TForm*& form, TArgs&&... args);
  void ShowNonModal(QWidget& form);

  THost FHost;
  TFormFolderSelection* FFolderForm = nullptr;
  TFormDebugSelection* FDebugForm = nullptr;
  TFormDevicesInfo* FDevicesForm = nullptr;
  std::uint32_t FDevicesSerial = 0;
  TFormLocalServerSelection* FServerForm = nullptr;
  TFormFDIViewSelection* FFDIViewForm = nullptr;
  TFormIntern* FInternForm = nullptr;
  TMemoryForm* FMemoryForm = nullptr;
};

}  // namespace zyn
