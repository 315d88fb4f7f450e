/*
 * Shows one Allan deviation mode of the primary session's QDM store as a table, with one column
 * per averaging time and one row per channel. The table base drives the drawing and calls back
 * here for column captions, greying, cells and close checks. The interval used in the captions
 * comes from the session at creation, then from rate changes and from the store on each display
 * cycle. FLastTau tracks the highest averaging time the store has reached, and columns past it are
 * greyed. Mode and column choice are saved to and read from settings.
 */
#include "ui/TextAllanChild.h"

#include <cmath>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "base/NumberFormat.h"

namespace zyn {

namespace {

// The column choice used when no setting is stored, in the text form SetColumnsFromText reads.
constexpr std::string_view kDefaultAllanColumns = "1001001001001001001";
// "-1.234E-05" and one character more.
constexpr int kAllanSampleLength = 11;

// Turns a preset or stored int into a mode. Any value outside 0..kAllanModeCount-1, such as -1,
// becomes amFreq.
TAllanMode AllanModeOrDefault(int value) {
  return value >= 0 && value < kAllanModeCount ? static_cast<TAllanMode>(value) : amFreq;
}

}  // namespace

TTextAllanChild::TTextAllanChild(const TChildCreateArgs& args)
    : TValueTableChild(args, "Text: Allan Deviation", kTauColumns),
      FAllanMode(AllanModeOrDefault(args.Preset)) {
  // Columns and interval are set before StartWindow, so the window's first layout already has its
  // captions.
  SetColumnsFromText(std::string(kDefaultAllanColumns));
  if (args.Session) SetIntervalMs(args.Session->GetIntervalMs());
  StartWindow();
}

std::string TTextAllanChild::TauColumnCaption(int tauIndex, int intervalMs) {
  // An out-of-range index yields an empty caption.
  if (tauIndex < 0 || tauIndex >= kTauColumns) return {};
  // Without a known interval the factor stands alone rather than an invented time.
  if (intervalMs <= 0) return std::to_string(kAllanTauFactors[static_cast<std::size_t>(tauIndex)]);
  return AllanTauCaption(tauIndex, intervalMs);
}

std::string TTextAllanChild::AllanValueText(double value, char separator) {
  // Zero, NaN and infinities all print as "0", which DisplayCell then centres.
  if (value == 0.0 || !std::isfinite(value)) return "0";
  std::string text;
  AppendExponent(text, value, 3, separator);
  return text;
}

std::string TTextAllanChild::DefaultCaption() const {
  return "Text: " + AllanModeCaption(FAllanMode);
}

void TTextAllanChild::SetAllanMode(TAllanMode mode) {
  FAllanMode = AllanModeOrDefault(mode);
  // Setting -1 makes ModeGrey grey every column until the next UpdateDisplay reads the new mode's
  // last tau. Because -1 differs from any reading, that read always requests the columns again.
  FLastTau = -1;
  RequestColumns();
  UpdateCaption();
}

void TTextAllanChild::SetIntervalMs(int intervalMs) {
  // UpdateDisplay calls this on every cycle, so an unchanged interval must not request the columns
  // again.
  if (intervalMs == FIntervalMs) return;
  FIntervalMs = intervalMs;
  RequestColumns();
}

void TTextAllanChild::RateChanged(int base, int intervalMs) {
  TValueTableChild::RateChanged(base, intervalMs);
  // Only the primary base's interval feeds the captions.
  if (base == kPrimary) SetIntervalMs(intervalMs);
}

int TTextAllanChild::StoreChannelCount() const {
  return Store() != nullptr ? Store()->ChannelCount() : 0;
}

std::string TTextAllanChild::ModeCaption(int mode) const {
  return TauColumnCaption(mode, FIntervalMs);
}

QString TTextAllanChild::ModeSample(int /*mode*/) const {
  // Eleven zeros give every column the width of the widest value text.
  return QString(kAllanSampleLength, '0');
}

void TTextAllanChild::UpdateDisplay() {
  if (Store() != nullptr && !Closed()) {
    // The store knows the interval of the reports it took; the session may not yet.
    if (const int storeInterval = Store()->IntervalMs(); storeInterval > 0) {
      SetIntervalMs(storeInterval);
    }
    // When the store reaches a larger averaging time, the columns are requested again so ModeGrey
    // ungreys them.
    const int lastTau = Store()->GetAllanLastTau(FAllanMode);
    if (lastTau != FLastTau) {
      FLastTau = lastTau;
      RequestColumns();
    }
  }
  FValuesChannel = 0;
  TValueTableChild::UpdateDisplay();
}

std::string TTextAllanChild::DisplayError() {
  return Store()->CheckAllanMode(FAllanMode);
}

bool TTextAllanChild::StopsAtChannelWithoutValues(int channel) {
  // Caches the channel's values so DisplayCell can read every column of the row from one store
  // call. An empty list tells the caller that the channel has no values.
  FValues = Store()->GetAllanTextValues(FAllanMode, channel);
  FValuesChannel = channel;
  return FValues.empty();
}

TValueCell TTextAllanChild::DisplayCell(int mode, int channel) {
  // Rereads the values only when the row changes.
  if (channel != FValuesChannel) StopsAtChannelWithoutValues(channel);
  const double value =
      mode < static_cast<int>(FValues.size()) ? FValues[static_cast<std::size_t>(mode)] : 0.0;
  const std::string text = AllanValueText(value, WindowSeparator().toLatin1().at(0));
  const bool centered = text == "0";
  return {QString::fromStdString(text), false, centered};
}

std::string TTextAllanChild::CloseReason() const {
  const TBaseInfo& info = BaseInfo(kPrimary);
  // A non-empty reason closes the window; an empty one keeps it open.
  if (!info.QVSession) return ".UpdateSession: not a QVSession -> close text window";
  if (info.QVSession->GTVonly()) return ".UpdateSession: GTV only -> close QDM window";
  return {};
}

void TTextAllanChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TValueTableChild::ReadSettings(settings, prefix);
  // The current mode is the default, and SetAllanMode also resets the tau, requests the columns
  // and updates the caption.
  SetAllanMode(AllanModeOrDefault(settings.GetValue(prefix + "AllanMode", int{FAllanMode})));
  // The default is the fixed column set, not the current one.
  SetColumnsFromText(settings.GetValue(prefix + "Columns", std::string(kDefaultAllanColumns)));
}

void TTextAllanChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TValueTableChild::SaveSettings(settings, prefix);
  settings.SetValue(prefix + "AllanMode", int{FAllanMode});
  settings.SetValue(prefix + "Columns", ColumnsText());
}

}  // namespace zyn
