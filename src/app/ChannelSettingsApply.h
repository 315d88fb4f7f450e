#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ChannelColorNameModel.h"
#include "app/DigitalInputNameModel.h"
#include "app/NomFreqModel.h"
#include "app/VirtualChannelsModel.h"
#include "app/WbrModel.h"

namespace zyn {

class TSamplerSink;
class TSessionItem;
class TQVSessionItem;
class TZYNSettings;

// The questions, error boxes and the remote login dialog the apply flows need; the desktop
// program answers them with its dialogs, tests with a script.
class IChannelSettingsUi {
 public:
  virtual ~IChannelSettingsUi() = default;
  // True for "Yes".
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  // The password typed into the remote login dialog; nothing when it was cancelled.
  virtual std::optional<std::uint32_t> AskLogin() = 0;
};

// What the apply flows write to besides the session.
struct TChannelSettingsEnv {
  // The program-wide nominal frequencies and "GlobalNomFrequ".
  TZYNSettings* Settings = nullptr;
  // The logging engine, told when log headers or virtual definitions changed.
  TSamplerSink* Sampler = nullptr;
  IChannelSettingsUi* Ui = nullptr;
  // The random half of the login block, fresh for every login; nothing takes the system's.
  std::function<std::uint32_t()> LoginRandom;
  // The log of the flows' diagnostics (the main window's).
  int LogId = 0;
};

// How a flow that writes to the device ended.
enum class TDeviceWriteEnd {
  // Nothing had to go to the device.
  Unchanged,
  // The device took the values.
  Written,
  // The device refused the values; the user has been told.
  WriteFailed,
  // "No" to the question about the next measurement.
  Declined,
  // The connection cannot take the values (serial).
  Refused,
  LoginCancelled,
  // The login command could not be sent; the session reported why.
  LoginFailed,
};

// What the window glue does after a flow.
struct TChannelSettingsOutcome {
  int SessionIndex = 0;
  // Windows, menus and status of the session show the new settings.
  bool RefreshSession = false;
  // Every graphic window showing this source is cleared.
  bool ClearGraphics = false;
  TDeviceWriteEnd DeviceWrite = TDeviceWriteEnd::Unchanged;
};

// The set of definitions (QDM, or GTV of a counter session and its linked copy) with its
// table, description and factors; the engine hears event 6 when the model says so.
TChannelSettingsOutcome ApplyVirtualChannels(TSessionItem& session,
                                             const TVirtualChannelsResult& result,
                                             const TChannelSettingsEnv& env);

// Channels entered as non-zero take their value (also program-wide when the result says so);
// "GlobalNomFrequ" is written only when the dialog showed its expert panel.
TChannelSettingsOutcome ApplyNominalFrequencies(TQVSessionItem& session,
                                                const TNomFreqResult& result,
                                                const TChannelSettingsEnv& env);

// The calibration of the GTV part (the linked copy of a counter with both parts): switching the
// device calibration on or off, or writing new values after the question, the serial refusal
// and the network login.
TChannelSettingsOutcome ApplyCalibration(const std::shared_ptr<TQVSessionItem>& session,
                                         const TNomFreqResult& result,
                                         const TChannelSettingsEnv& env);

// High-resolution channels: unchanged settings send and ask nothing; changed ones go through the
// question, the serial refusal and the network login before they are transmitted.
TChannelSettingsOutcome ApplyWbrSettings(TQVSessionItem& session, const TWbrResult& result,
                                         const TChannelSettingsEnv& env);

// The channel tables to the session (the GTV table also to its linked copy); a changed name
// starts the log files with a header anew (event 2).
TChannelSettingsOutcome ApplyChannelColorName(TSessionItem& session,
                                              const TChannelColorNameResult& result,
                                              const TChannelSettingsEnv& env);

// The names of boards 1..4 to the session and its linked copy.
TChannelSettingsOutcome ApplyDigitalInputNames(TQVSessionItem& session,
                                               const TDigitalInputNameResult& result);

}  // namespace zyn
