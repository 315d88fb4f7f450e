/*
 * Shows the primary session's QDM text modes as a table, with one column per mode and one row per
 * real or virtual channel. The store supplies captions, availability, cell strings and clock
 * alarms. Each lookup switches on VirtualChannels(), and the channel font factor follows the same
 * switch. Settings read both the single "Columns" text and the older format with one key per
 * column.
 */
#include "ui/TextChild.h"

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "ui/ValueGrid.h"

namespace zyn {

namespace {

constexpr int kOldColumnsVersion = 4;
constexpr double kVirtualChannelFontFactor = 0.5;
constexpr double kRealChannelFontFactor = 0.75;

TTextColumnEnabled TextColumnsWithOnly(TTextModeQDM mode) {
  // A column list with only the given mode enabled.
  TTextColumnEnabled columns(kTextModeQDMCount, false);
  columns[static_cast<std::size_t>(mode)] = true;
  return columns;
}

}  // namespace

TTextChild::TTextChild(const TChildCreateArgs& args)
    : TValueTableChild(args, "Text: ", kTextModeQDMCount) {
  StartWindow();
}

TTextColumnEnabled TTextChild::GetStdColumnFreqAbs() {
  return TextColumnsWithOnly(tmFreqAbs);
}

TTextColumnEnabled TTextChild::GetStdColumnPhaseRes() {
  return TextColumnsWithOnly(tmPhaseResiduum);
}

void TTextChild::SetVirtualChannels(bool value) {
  // Virtual rows get a smaller channel font than real ones.
  Grid().SetChannelFontFactor(value ? kVirtualChannelFontFactor : kRealChannelFontFactor);
  TValueTableChild::SetVirtualChannels(value);
}

int TTextChild::StoreChannelCount() const {
  if (Store() == nullptr) return 0;
  return VirtualChannels() ? Store()->GetVirtualChannelCount() : Store()->ChannelCount();
}

std::string TTextChild::ModeCaption(int mode) const {
  if (Store() == nullptr) return {};
  const auto textMode = static_cast<TTextModeQDM>(mode);
  return std::string(VirtualChannels() ? Store()->GetTextModeVirtualCaption(textMode)
                                       : Store()->GetTextModeCaption(textMode));
}

bool TTextChild::ModeAvailable(int mode) const {
  // Without a store, no column is available.
  return Store() != nullptr && Store()->IsTextModeEnabled(static_cast<TTextModeQDM>(mode));
}

bool TTextChild::MarkedRed(int mode, int channel) const {
  const bool frequency = mode == tmFreqAbs || mode == tmFreqRel;
  // Only frequency columns of real channels turn red, and only while the store reports a clock
  // alarm for that channel.
  return frequency && !VirtualChannels() && Store()->HasClockAlarm(channel);
}

TValueCell TTextChild::DisplayCell(int mode, int channel) {
  const auto textMode = static_cast<TTextModeQDM>(mode);
  const std::string raw = VirtualChannels() ? Store()->GetTextModeVirtualString(textMode, channel)
                                            : Store()->GetTextModeString(textMode, channel);
  return AlignedCell(mode, raw, MarkedRed(mode, channel), true);
}

bool TTextChild::ChannelWbr(int channel) const {
  const auto& session = BaseInfo(kPrimary).QVSession;
  // Virtual channels, and bases without a QVSession, never count as WBR.
  return session != nullptr && !VirtualChannels() && session->GetWBRSetting(channel).enabled;
}

std::string TTextChild::CloseReason() const {
  const TBaseInfo& info = BaseInfo(kPrimary);
  if (!info.QVSession) return ".UpdateSession: not a QVSession -> close text window";
  if (info.QVSession->GTVonly()) return ".UpdateSession: GTV only -> close QDM window";
  // A virtual-channel window also closes once the session has no virtual channels left.
  if (VirtualChannels() && info.Session->VirtualChannelCount() == 0) {
    return ".UpdateSession: no more virtual channels -> close text window";
  }
  return {};
}

void TTextChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TValueTableChild::ReadSettings(settings, prefix);
  // Matches the font to the virtual-channel state that holds after the base settings are read.
  Grid().SetChannelFontFactor(VirtualChannels() ? kVirtualChannelFontFactor
                                                : kRealChannelFontFactor);
  // Formats above version 4 store the columns as one text, with the current columns as the
  // default.
  if (settings.VersionFormat() > kOldColumnsVersion) {
    SetColumnsFromText(settings.GetValue(prefix + "Columns", ColumnsText()));
    return;
  }
  TTextColumnEnabled columns;
  // Older formats store one flag per mode, keyed from 1, so "Column_1" feeds mode 0. A missing key
  // enables its column.
  for (int mode = 1; mode <= kTextModeQDMCount; ++mode) {
    columns.push_back(settings.GetValue(prefix + "Column_" + std::to_string(mode), true));
  }
  SetColumnEnabled(columns);
}

void TTextChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TValueTableChild::SaveSettings(settings, prefix);
  // Always writes the newer single-text form, whatever format was read.
  settings.SetValue(prefix + "Columns", ColumnsText());
}

}  // namespace zyn
