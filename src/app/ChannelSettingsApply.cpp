/*
 * Applies the results of the channel settings dialogs to a session and returns a
 * TChannelSettingsOutcome telling the caller which session to refresh, whether to clear graphics
 * and how a device write ended. Renames and virtual channel changes notify the sampler, so the log
 * headers follow them. Calibration and WBR writes first pass StopBeforeDeviceWrite, which may ask,
 * refuse or log in depending on FRAM and connection type. GTV tables, virtual GTV tables and
 * digital input names are set on both sessions of a linked pair.
 */
#include "app/ChannelSettingsApply.h"

#include <cstddef>
#include <random>
#include <string_view>

#include "app/ChannelSettingsFacts.h"
#include "app/ZYN_Sessions.h"
#include "base/LogUnit.h"
#include "base/ZYNSettings.h"
#include "device/core/QV_CommandBytes.h"
#include "logging/SamplerSink.h"

namespace zyn {

namespace {

// The texts of one flow that writes to the device.
struct TDeviceWriteTexts {
  // Caption titles every dialog of a flow; DeclinedLog goes only to the debug log of env.LogId.
  std::string_view Caption;
  std::string_view Question;
  std::string_view SerialRefusal;
  std::string_view LoginMissing;
  std::string_view DeclinedLog;
};

constexpr TDeviceWriteTexts kCalibrationWriteTexts = {
    "Changing GTV calibration data",
    "Next measurement will be corrupted, if calibration is changed!\r\nContinue?",
    "Sorry!\r\nChanging calibration data via serial connection is not possible.",
    "Network connection needs login to change calibration data!",
    "Change calibration data canceled",
};

constexpr TDeviceWriteTexts kWbrWriteTexts = {
    "Changing WBR Settings",
    "Next measurement will be corrupted, if WBR settings are changed!\r\nContinue?",
    "Sorry!\r\nChanging QDM High Resolution Channels via serial connection is not possible.",
    "Network connection needs login to change QDM High Resolution Channels!",
    "Change WBR settings canceled",
};

// A refused calibration is error 95 of the session; a refused WBR transmission is only logged
// there, so the flow tells the user.
constexpr std::string_view kWbrWriteFailedText =
    "Transmitting QDM High Resolution Channels to the device failed!";

// Also appears in the session's info message 75, as "Cmd Network login".
constexpr std::string_view kNetworkLoginText = "Network login";

// Turns a 1-based channel into an array index: channel 1 gives 0.
std::size_t ChannelSettingsIndex(int channel) {
  return static_cast<std::size_t>(channel - 1);
}

void ChannelSettingsLog(const TChannelSettingsEnv& env, std::string_view text) {
  if (LoggerActive(env.LogId)) LoggerLogIt(env.LogId, text);
}

// The session that owns the device: a GTV copy knows neither the hardware features nor the
// connection state of its original.
TQVSessionItem& DeviceSessionOf(TQVSessionItem& session) {
  // A copy with no linked original falls back to itself.
  if (!session.IsCopy()) return session;
  const auto original = session.LinkedSession();
  return original ? *original : session;
}

// GTV values of a counter with a linked copy are logged as the copy's.
bool GtvLoggedAsCopy(const TQVSessionItem& session) {
  // True both for the copy and for an original that has a linked copy.
  return session.IsCopy() || session.LinkedSession() != nullptr;
}

void TellSampler(const TChannelSettingsEnv& env, const TSessionItem& session, bool asCopy,
                 int what) {
  // Does nothing when the environment has no sampler.
  if (env.Sampler) env.Sampler->UpdateSession(session.Index(), asCopy, what, {});
}

// The login block with a fresh random number, sent as the user's "Network login" command.
bool SendNetworkLogin(TQVSessionItem& device, std::uint32_t password,
                      const TChannelSettingsEnv& env) {
  // A supplied LoginRandom replaces std::random_device as the source of the block's random number.
  const std::uint32_t random = env.LoginRandom ? env.LoginRandom() : std::random_device{}();
  const auto block = RemoteLoginCommand(password, random);
  const std::string bytes(block.begin(), block.end());
  // A failed send returns false before the info message is added.
  if (!device.SendCommand(bytes)) return false;
  device.AddInfo(75, 0, "Cmd " + std::string(kNetworkLoginText));
  return true;
}

// The steps before a device write: the question on a device without FRAM, the refusal over a
// serial connection and the login over a network. The end of the flow, or nothing when the
// write may go.
std::optional<TDeviceWriteEnd> StopBeforeDeviceWrite(TQVSessionItem& device,
                                                     const TDeviceWriteTexts& texts,
                                                     const TChannelSettingsEnv& env) {
  const std::string caption(texts.Caption);
  // Only a device without FRAM asks; with no Ui this counts as a no. A serial connection is
  // refused even after a yes, a network connection needs a login, and any other type may write.
  if (!device.HasFRam() && !(env.Ui && env.Ui->AskYesNo(caption, std::string(texts.Question)))) {
    ChannelSettingsLog(env, texts.DeclinedLog);
    return TDeviceWriteEnd::Declined;
  }
  switch (device.GetConnectionType()) {
    case ctSerial:
      if (env.Ui) env.Ui->ShowError(caption, std::string(texts.SerialRefusal));
      return TDeviceWriteEnd::Refused;
    case ctNetwork: {
      const std::optional<std::uint32_t> password =
          env.Ui ? env.Ui->AskLogin() : std::optional<std::uint32_t>();
      // A cancelled login dialog gives no password, so the flow ends without sending anything.
      if (!password) {
        if (env.Ui) env.Ui->ShowError(caption, std::string(texts.LoginMissing));
        return TDeviceWriteEnd::LoginCancelled;
      }
      if (!SendNetworkLogin(device, *password, env)) return TDeviceWriteEnd::LoginFailed;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Factor slot k takes Factors[k - 1] for every channel, so the whole factor set is replaced.
void ApplyQdmVirtualChannels(TSessionItem& session, const TVirtualChannelsResult& result) {
  session.SetVirtualChannelData(result.Table);
  session.SetVirtualDescription(result.Description);
  for (int k = 1; k <= kMaxChannels; ++k) {
    session.SetVirtualFactors(k, result.Factors[ChannelSettingsIndex(k)]);
  }
}

void ApplyGtvVirtualChannels(TQVSessionItem& session, const TVirtualChannelsResult& result) {
  const auto linked = session.LinkedSession();
  // The linked session may be absent; its null pointer is skipped.
  for (TQVSessionItem* target : {&session, linked.get()}) {
    if (!target) continue;
    target->SetVirtualGTVChannelData(result.Table);
    target->SetVirtualGTVDescription(result.Description);
  }
  // Both sessions of a pair share the GTV store.
  if (const auto gtv = session.GTV_DM()) {
    for (int k = 1; k <= kMaxChannels; ++k) {
      gtv->SetVirtualFactors(k, result.Factors[ChannelSettingsIndex(k)]);
    }
  }
}

bool ChannelNamesDiffer(const TQV_ChannelData& a, const TQV_ChannelData& b) {
  for (int k = 1; k <= kMaxChannels; ++k) {
    if (a.Name(k) != b.Name(k)) return true;
  }
  return false;
}

void SetGtvTableOfPair(TQVSessionItem& session, const TQV_ChannelData& table) {
  session.SetGTVChannelData(table);
  if (const auto linked = session.LinkedSession()) linked->SetGTVChannelData(table);
}

}  // namespace

TChannelSettingsOutcome ApplyVirtualChannels(TSessionItem& session,
                                             const TVirtualChannelsResult& result,
                                             const TChannelSettingsEnv& env) {
  TChannelSettingsOutcome outcome;
  outcome.SessionIndex = session.Index();
  auto* counter = dynamic_cast<TQVSessionItem*>(&session);
  // A GTV result for a session that is not a counter changes nothing and leaves RefreshSession
  // false. Past this check, counter is non-null whenever IsGTV is set.
  if (result.IsGTV && !counter) return outcome;
  if (result.IsGTV) {
    ApplyGtvVirtualChannels(*counter, result);
  } else {
    ApplyQdmVirtualChannels(session, result);
  }
  if (result.SamplerEvent != 0) {
    TellSampler(env, session, result.IsGTV ? GtvLoggedAsCopy(*counter) : session.IsCopy(),
                result.SamplerEvent);
  }
  outcome.RefreshSession = true;
  return outcome;
}

TChannelSettingsOutcome ApplyNominalFrequencies(TQVSessionItem& session,
                                                const TNomFreqResult& result,
                                                const TChannelSettingsEnv& env) {
  TChannelSettingsOutcome outcome;
  outcome.SessionIndex = session.Index();
  // The global setting is stored before the per-channel values, even when no channel changes.
  if (env.Settings && result.GlobalNomFrequSetting) {
    env.Settings->SetGlobalNomFrequ(*result.GlobalNomFrequSetting);
  }
  const bool writeGlobal = result.WriteGlobal && env.Settings;
  // One recalculation of the store for all channels.
  session.BeginUpdate();
  for (int k = 1; k <= kNomFreqChannelCount; ++k) {
    const std::size_t i = ChannelSettingsIndex(k);
    // A channel that is not ticked, or whose value is 0.0, keeps its current nominal frequency.
    if (!result.SetChannel[i] || result.Values[i] == 0.0) continue;
    session.SetNomFreq(k, result.Values[i]);
    if (writeGlobal) env.Settings->SetNomFreq(k, result.Values[i]);
  }
  session.EndUpdate();
  // The recalculation, the save of the global values and the clearing of graphics happen only when
  // the dialog reports a change.
  if (result.Changed) {
    session.UpdateNominalFrequencies();
    if (writeGlobal) env.Settings->SaveNomFrequs();
    outcome.ClearGraphics = true;
  }
  outcome.RefreshSession = true;
  return outcome;
}

TChannelSettingsOutcome ApplyCalibration(const std::shared_ptr<TQVSessionItem>& session,
                                         const TNomFreqResult& result,
                                         const TChannelSettingsEnv& env) {
  TChannelSettingsOutcome outcome;
  const auto target = CalibrationSessionOf(session);
  // With no calibration session the outcome stays empty, with no refresh.
  if (!target) return outcome;
  outcome.SessionIndex = target->Index();
  outcome.RefreshSession = true;
  switch (result.CalibrationAction) {
    case TNomFreqCalibrationAction::None:
      break;
    case TNomFreqCalibrationAction::DisableDeviceCalibration:
      target->SetUseDeviceCalibration(false);
      break;
    case TNomFreqCalibrationAction::EnableDeviceCalibration:
      target->SetUseDeviceCalibration(true);
      break;
    case TNomFreqCalibrationAction::WriteDeviceCalibration:
      if (const auto stop =
              StopBeforeDeviceWrite(DeviceSessionOf(*target), kCalibrationWriteTexts, env)) {
        outcome.DeviceWrite = *stop;
      } else {
        outcome.DeviceWrite = target->UserChangedDeviceCalibration(result.Values)
                                  ? TDeviceWriteEnd::Written
                                  : TDeviceWriteEnd::WriteFailed;
      }
      break;
  }
  return outcome;
}

TChannelSettingsOutcome ApplyWbrSettings(TQVSessionItem& session, const TWbrResult& result,
                                         const TChannelSettingsEnv& env) {
  TChannelSettingsOutcome outcome;
  outcome.SessionIndex = session.Index();
  outcome.RefreshSession = true;
  // Unchanged WBR settings skip the question and the login, and only refresh.
  if (!session.GetWBRSettingsChanged(result.Settings)) return outcome;
  if (const auto stop = StopBeforeDeviceWrite(DeviceSessionOf(session), kWbrWriteTexts, env)) {
    outcome.DeviceWrite = *stop;
    return outcome;
  }
  if (session.SetWBRSettings(result.Settings)) {
    outcome.DeviceWrite = TDeviceWriteEnd::Written;
    return outcome;
  }
  outcome.DeviceWrite = TDeviceWriteEnd::WriteFailed;
  if (env.Ui) {
    env.Ui->ShowError(std::string(kWbrWriteTexts.Caption), std::string(kWbrWriteFailedText));
  }
  return outcome;
}

TChannelSettingsOutcome ApplyChannelColorName(TSessionItem& session,
                                              const TChannelColorNameResult& result,
                                              const TChannelSettingsEnv& env) {
  TChannelSettingsOutcome outcome;
  outcome.SessionIndex = session.Index();
  outcome.RefreshSession = true;
  auto* counter = dynamic_cast<TQVSessionItem*>(&session);
  // A session that is not a counter has one table; only a rename, not a recolour, reaches the
  // sampler.
  if (!counter) {
    const bool renamed = ChannelNamesDiffer(session.ChannelData(), result.Data);
    session.SetChannelData(result.Data);
    if (renamed) TellSampler(env, session, session.IsCopy(), evHeaderTextChanged);
    return outcome;
  }
  bool realRenamed = false;
  bool gtvRenamed = false;
  // With GTVonly, Data is the GTV table and is given to both sessions of the pair.
  if (result.GTVonly) {
    gtvRenamed = ChannelNamesDiffer(counter->GTVChannelData(), result.Data);
    SetGtvTableOfPair(*counter, result.Data);
  } else {
    realRenamed = ChannelNamesDiffer(counter->ChannelData(), result.Data);
    counter->SetChannelData(result.Data);
    if (result.SecondData) {
      gtvRenamed = ChannelNamesDiffer(counter->GTVChannelData(), *result.SecondData);
      SetGtvTableOfPair(*counter, *result.SecondData);
    }
  }
  if (realRenamed) TellSampler(env, session, session.IsCopy(), evHeaderTextChanged);
  if (gtvRenamed) {
    // With a linked copy and both tables renamed, two events go out: one for the original and one
    // as the copy. Without a copy, the single event sent above covers both.
    const bool asCopy = GtvLoggedAsCopy(*counter);
    // A GTV-only counter logs its GTV values as itself; the event above covers it then.
    if (asCopy || !realRenamed) TellSampler(env, session, asCopy, evHeaderTextChanged);
  }
  return outcome;
}

TChannelSettingsOutcome ApplyDigitalInputNames(TQVSessionItem& session,
                                               const TDigitalInputNameResult& result) {
  TChannelSettingsOutcome outcome;
  outcome.SessionIndex = session.Index();
  outcome.RefreshSession = true;
  const auto linked = session.LinkedSession();
  // Names are indexed [board - 1][bit] and set on both sessions of a pair; the sampler is not
  // told.
  for (TQVSessionItem* target : {&session, linked.get()}) {
    if (!target) continue;
    for (int board = 1; board <= kDigitalInputBoardCount; ++board) {
      for (int bit = 0; bit < kDigitalInputsPerBoard; ++bit) {
        target->SetFDIName(
            board, bit, result.Names[ChannelSettingsIndex(board)][static_cast<std::size_t>(bit)]);
      }
    }
  }
  return outcome;
}

}  // namespace zyn
