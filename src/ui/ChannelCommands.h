#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class QDialog;
class QWidget;

namespace zyn {

class IUiFeedback;
class TAppCore;
class TChannelSettingsUi;
class TFormChannelColorName;
class TFormDigitalInputName;
class TFormLogin;
class TFormNomFreq;
class TFormVirtualChannels;
class TFormWBR;
class TQVSessionItem;
class TSessionItem;
struct TChannelSettingsEnv;
struct TChannelSettingsOutcome;

// The main window's halves of a source's channel dialogs (virtual channels, nominal
// frequencies, GTV calibration, high-resolution channels, channel colours and names, digital
// input names): each dialog is filled from the session, run, and its result applied to the
// session, the device and the logging engine.
class TChannelCommands {
 public:
  struct THost {
    QWidget* Parent = nullptr;
    IUiFeedback* Feedback = nullptr;
    TAppCore* Core = nullptr;
    // After "Ok": the windows showing the session take the new settings.
    std::function<void(const TChannelSettingsOutcome& outcome)> Applied;
    // The random half of a login block; empty takes the system's.
    std::function<std::uint32_t()> LoginRandom;
  };

  explicit TChannelCommands(THost host);
  ~TChannelCommands();
  TChannelCommands(const TChannelCommands&) = delete;
  TChannelCommands& operator=(const TChannelCommands&) = delete;

  // Runs the dialog of a source action; false for an action that is not a channel dialog.
  bool RunSourceDialog(std::string_view templateName, const std::shared_ptr<TSessionItem>& session);

 private:
  void VirtualChannels(TSessionItem& session, bool isGTV);
  void NominalFrequencies(const std::shared_ptr<TQVSessionItem>& session);
  void Calibration(const std::shared_ptr<TQVSessionItem>& session);
  void WbrSettings(TQVSessionItem& session);
  void ChannelColorName(TSessionItem& session);
  void DigitalInputNames(TQVSessionItem& session);
  bool Confirmed(QDialog& form);
  TChannelSettingsEnv Env();
  void Applied(const TChannelSettingsOutcome& outcome);

  THost FHost;
  std::unique_ptr<TChannelSettingsUi> FUi;
  TFormVirtualChannels* FVirtualForm = nullptr;
  TFormNomFreq* FNomFreqForm = nullptr;
  TFormWBR* FWbrForm = nullptr;
  TFormChannelColorName* FColorNameForm = nullptr;
  TFormDigitalInputName* FInputNameForm = nullptr;
  TFormLogin* FLoginForm = nullptr;
};

}  // namespace zyn
