/*
 * Shows the live Allan-type deviation curves of a session's channels in an MDI child window, with
 * a scale panel, a min/max (persist) panel, a channel grid and a Save button. The data come from
 * the primary base's QDM_DM store. UpdateDisplay pulls the tau counts and redraws the
 * TQV_AllanPlot only when they change, and TAllanPlotView paints the plot's image. FInternalCall
 * marks changes the window makes to its own controls, so their signals start no second scale
 * change or redraw. Export builds one table of fixed-width cells, which is written as a .txt
 * beside the saved picture or copied tab-separated.
 */
#include "ui/AllanChild.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "base/LogUnit.h"
#include "data/QDM_DataManagement.h"
#include "ui/ImageExport.h"
#include "ui/QV_Channels.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

constexpr const char* kSaveMessagesCaption = "Save Messages";
constexpr const char* kNoConnection = "no connection";
constexpr const char* kNoSourceOpenString = "none";
constexpr const char* kNoTauCounts = "-";
// A manual scale to start from when there is neither a manual nor an automatic one.
constexpr int kFallbackBottom = -12;
constexpr int kFallbackTop = -9;
constexpr int kLastSingleDigitChannel = 9;

// Any preset outside 0..kAllanModeCount - 1 falls back to amFreq, so -1 opens a frequency-mode
// window.
TAllanMode AllanModeFromPreset(int preset) {
  return preset >= 0 && preset < kAllanModeCount ? static_cast<TAllanMode>(preset) : amFreq;
}

// The plot's picture, kept at the widget's size.
class TAllanPlotView final : public QWidget {
 public:
  // The view only reads FPlot. Its resize callback lets the owner size the plot to the new area
  // and redraw.
  TAllanPlotView(QWidget* parent, const TQV_AllanPlot& plot, std::function<void()> onResize)
      : QWidget(parent), FPlot(plot), FOnResize(std::move(onResize)) {
    setMinimumSize(TQV_AllanPlot::kMarginWidth, TQV_AllanPlot::kTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    // Drawn unscaled at the top left; the owner resizes the plot whenever the widget changes size.
    painter.drawImage(0, 0, FPlot.Picture());
  }
  void resizeEvent(QResizeEvent* /*event*/) override { FOnResize(); }

 private:
  const TQV_AllanPlot& FPlot;
  std::function<void()> FOnResize;
};

// Single-digit channels get an extra space so the labels line up: "Channel  9:" and "Channel 10:"
// are both 11 characters.
std::string ChannelLabel(int k) {
  return (k <= kLastSingleDigitChannel ? "Channel  " : "Channel ") + std::to_string(k) + ":";
}

// Text at or beyond the width is returned whole, not cut. "1.5E-3" padded to 10 gets four spaces
// in front.
std::string PadLeft(const std::string& text, std::size_t width) {
  return std::string(width - std::min(width, text.size()), ' ') + text;
}

// Only spaces are stripped, and empty or all-space text gives an empty string.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The store's tau caption cut into its fields.
std::vector<std::string> SplitFields(const std::string& caption, std::size_t width) {
  // Fixed-width slices, the last one possibly shorter: a caption of 25 characters at width 10
  // gives fields of 10, 10 and 5.
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < caption.size(); at += width)
    fields.push_back(caption.substr(at, width));
  return fields;
}

}  // namespace

TAllanChild::TAllanChild(const TChildCreateArgs& args)
    : TMDIChild(args.Parent, args.Tag, args.Session, args.OnMain,
                AllanModeCaption(AllanModeFromPreset(args.Preset)), args.Services),
      FAllanMode(AllanModeFromPreset(args.Preset)),
      FGrid(&Channels(kPrimary)) {
  // Added with stretch 1 ahead of the control panel, so the plot takes the spare height.
  FPlotView = new TAllanPlotView(this, FPlot, [this] { RedrawNow(); });
  ContentLayout()->addWidget(FPlotView, 1);
  BuildControls();
  WatchChannelGrid();
  const TBaseInfo& info = BaseInfo(kPrimary);
  // The log name and the interval are set only when a session and a positive interval exist;
  // otherwise the plot keeps its own.
  if (info.Session)
    FPlot.SetLog(info.Session->LogId(), "TAllanChild[" + std::to_string(Tag()) + "]");
  if (info.QDM_DM && info.QDM_DM->IntervalMs() > 0) FPlot.SetIntervalMs(info.QDM_DM->IntervalMs());
  // May queue the window's close when the session does not suit an Allan window.
  UpdateSession(kPrimary);
}

TAllanChild::~TAllanChild() {
  // The grid is reached through Channels(kPrimary) rather than built here. Its callbacks capture
  // this window and are cleared so that none runs on a destroyed window.
  FGrid->SetOnChannelEnabled(nullptr);
  FGrid->SetOnPersistEnabled(nullptr);
  // Both widgets refer to parts that die before the base deletes its children.
  delete FPlotView;
  delete FChannelGrid;
}

// ----- controls -----

void TAllanChild::BuildControls() {
  auto* panel = new QWidget(this);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(BuildScaleGroup());
  layout->addWidget(BuildPersistGroup());
  FRestartButton = new QPushButton("Restart", panel);
  connect(FRestartButton, &QPushButton::clicked, this, [this] { Restart(); });
  layout->addWidget(FRestartButton);
  // The channel widget shows and edits the same grid that FGrid points to.
  FChannelGrid = new TQV_Channels(panel, *FGrid, Services().Feedback);
  layout->addWidget(FChannelGrid, 1);
  FSaveButton = new QPushButton("Save", panel);
  connect(FSaveButton, &QPushButton::clicked, this, [this] { Save(); });
  layout->addWidget(FSaveButton);
  ContentLayout()->addWidget(panel);
}

QGroupBox* TAllanChild::BuildScaleGroup() {
  FScaleGroup = new QGroupBox("Scale", this);
  auto* layout = new QHBoxLayout(FScaleGroup);
  FAutoButton = new QRadioButton("Auto", FScaleGroup);
  FManualButton = new QRadioButton("Manual", FScaleGroup);
  // Auto is only the starting check; ShowScaleControls below then sets the controls from the
  // plot's actual scale type.
  FAutoButton->setChecked(true);
  auto* choice = new QVBoxLayout();
  choice->addWidget(FAutoButton);
  choice->addWidget(FManualButton);
  layout->addLayout(choice);
  FManualControls = new QWidget(FScaleGroup);
  auto* spins = new QVBoxLayout(FManualControls);
  spins->setContentsMargins(0, 0, 0, 0);
  const auto addSpin = [&](const char* caption, int minimum, int maximum) {
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(caption, FManualControls));
    auto* spin = new QSpinBox(FManualControls);
    spin->setObjectName(caption);
    spin->setRange(minimum, maximum);
    // Typed digits count when complete, not one keystroke at a time.
    spin->setKeyboardTracking(false);
    row->addWidget(spin);
    spins->addLayout(row);
    return spin;
  };
  FTopSpin = addSpin("Top", kTopMin, kTopMax);
  FBottomSpin = addSpin("Bottom", kBottomMin, kBottomMax);
  layout->addWidget(FManualControls);
  // toggled fires both for the button turned on and for the one turned off. Only the on edge acts,
  // and never while ShowScaleControls itself is checking a button.
  connect(FAutoButton, &QRadioButton::toggled, this, [this](bool on) {
    if (on && !FInternalCall) SetScaleType(stAuto);
  });
  connect(FManualButton, &QRadioButton::toggled, this, [this](bool on) {
    if (on && !FInternalCall) SetScaleType(stManual);
  });
  connect(FTopSpin, &QSpinBox::valueChanged, this, [this](int value) { TopChanged(value); });
  connect(FBottomSpin, &QSpinBox::valueChanged, this, [this](int value) { BottomChanged(value); });
  ShowScaleControls();
  return FScaleGroup;
}

QGroupBox* TAllanChild::BuildPersistGroup() {
  auto* group = new QGroupBox("Min/Max", this);
  auto* layout = new QVBoxLayout(group);
  FPersistButton = new QPushButton("On/Off", group);
  FClearPersistButton = new QPushButton("Clear", group);
  connect(FPersistButton, &QPushButton::clicked, this, [this] { TogglePersist(); });
  connect(FClearPersistButton, &QPushButton::clicked, this, [this] { ClearPersist(); });
  layout->addWidget(FPersistButton);
  layout->addWidget(FClearPersistButton);
  return group;
}

void TAllanChild::WatchChannelGrid() {
  TQV_ChannelGrid& grid = *FGrid;
  // A click cycles a channel through off, shown, shown with its min/max band.
  grid.SetMouseClickAction(mcaToggleEnabledPersist);
  // Grid changes redraw at once, unless the window itself is setting them, as TogglePersist does
  // for all channels.
  grid.SetOnChannelEnabled([this](TQV_ChannelGrid*, int, bool) {
    if (!FInternalCall) RedrawNow();
  });
  grid.SetOnPersistEnabled([this](TQV_ChannelGrid*, int, bool) {
    if (!FInternalCall) RedrawNow();
  });
}

void TAllanChild::SetScaleType(TScaleType type) {
  // Switching to manual without a stored manual scale seeds one. It takes the automatic scale when
  // that scale fits the spin boxes' ranges and is ordered, and kFallbackBottom..kFallbackTop
  // otherwise.
  if (type == stManual && !FPlot.ManualScale().HasPowers()) {
    const TAllanScale& automatic = FPlot.Scale();
    const bool usable = automatic.HasPowers() && automatic.PowerMin >= kBottomMin &&
                        automatic.PowerMax <= kTopMax && automatic.PowerMin < automatic.PowerMax;
    FPlot.SetManualScale(usable ? automatic.PowerMin : kFallbackBottom,
                         usable ? automatic.PowerMax : kFallbackTop);
  }
  FPlot.SetScaleType(type);
  ShowScaleControls();
  RedrawNow();
}

void TAllanChild::ShowScaleControls() {
  // Set while checking buttons and setting spin values, so the handlers above ignore the signals
  // these raise.
  FInternalCall = true;
  const bool manual = FPlot.ScaleType() == stManual;
  (manual ? FManualButton : FAutoButton)->setChecked(true);
  FManualControls->setEnabled(manual);
  FManualControls->setVisible(manual);
  // Without a manual scale the spin boxes keep their current values.
  if (FPlot.ManualScale().HasPowers()) {
    FTopSpin->setValue(FPlot.ManualScale().PowerMax);
    FBottomSpin->setValue(FPlot.ManualScale().PowerMin);
  }
  FInternalCall = false;
}

void TAllanChild::TopChanged(int value) {
  if (FInternalCall) return;
  ApplyManualScale(FBottomSpin->value(), value);
}

void TAllanChild::BottomChanged(int value) {
  if (FInternalCall) return;
  ApplyManualScale(value, FTopSpin->value());
}

void TAllanChild::ApplyManualScale(int bottom, int top) {
  // Example: with bottom at -10, setting top to -10 fails this test, beeps and puts both spins
  // back.
  if (bottom < top) {
    FPlot.SetManualScale(bottom, top);
    RedrawNow();
    return;
  }
  // The bottom must stay below the top: the spin boxes fall back to the scale in force.
  Beep();
  ShowScaleControls();
}

void TAllanChild::TogglePersist() {
  FPersistOn = !FPersistOn;
  TQV_ChannelGrid& grid = *FGrid;
  // One redraw for all channels, not one per channel.
  FInternalCall = true;
  // Turning on bands only the channels already shown; turning off clears the band of every
  // channel.
  for (int k = 1; k <= kMaxChannels; ++k) {
    if (!FPersistOn || grid.ChannelEnabled(k)) grid.SetPersistEnabled(k, FPersistOn);
  }
  FInternalCall = false;
  RedrawNow();
}

void TAllanChild::ClearPersist() {
  const TBaseInfo& info = BaseInfo(kPrimary);
  if (!info.QDM_DM) return;
  const TQV_ChannelGrid& grid = *FGrid;
  for (int k = 1; k <= kMaxChannels; ++k) {
    // Only channels that are both shown and banded lose their stored min/max; the others keep
    // theirs.
    if (grid.ChannelEnabled(k) && grid.PersistEnabled(k)) info.QDM_DM->ResetAllanPersist(k);
  }
  RedrawNow();
}

void TAllanChild::Restart() {
  // Resets the store's Allan data and empties the plot before drawing anew.
  if (BaseInfo(kPrimary).QDM_DM) BaseInfo(kPrimary).QDM_DM->ResetAllan();
  FPlot.Clear();
  RedrawNow();
}

// ----- display cycle -----

void TAllanChild::RedrawNow() {
  ForceRedraw();
  // User actions run inside Qt's event handlers, which must not throw: the failure is logged,
  // and the display tick tries again and passes it on.
  try {
    UpdateDisplay();
  } catch (const std::exception&) {
    ForceRedraw();
  }
}

void TAllanChild::BringPictureUpToDate() {
  SyncPlotSize();
  // When no tau-count string has been recorded, a full redraw runs before the picture is used.
  if (FLastTauCountString.empty()) RedrawNow();
}

void TAllanChild::SyncPlotSize() {
  // The plot is resized only when its size differs from the view's, so a repeated call costs one
  // comparison.
  if (FPlotView->size() != QSize(FPlot.Width(), FPlot.Height())) {
    FPlot.SetSize(FPlotView->width(), FPlotView->height());
    ForceRedraw();
  }
}

bool TAllanChild::TakeChannelCount() {
  const int count = ChannelCount();
  // Without channels nothing is drawn. The "no connection" text appears only when the session's
  // open string is "none", and is drawn once, because InfoText is compared first.
  if (count <= 0) {
    const TBaseInfo& info = BaseInfo(kPrimary);
    const bool noSource = info.Session && info.Session->OpenString() == kNoSourceOpenString;
    if (noSource && FPlot.InfoText() != kNoConnection) {
      FPlot.DrawInfoText(kNoConnection);
      FPlotView->update();
    }
    return false;
  }
  // The grid's channel limit follows the store's count.
  if (FGrid->MaxChannels() != count) FGrid->SetMaxChannels(count);
  return true;
}

template <typename Step>
auto TAllanChild::DisplayStep(const char* failure, Step step) const {
  try {
    return step();
  } catch (const std::exception&) {
    Log(failure);
    throw;
  }
}

void TAllanChild::UpdateDisplay() {
  if (!BaseInfo(kPrimary).QDM_DM) return;
  SyncPlotSize();
  UpdateAllanModeError();
  // Order matters: the size first, then the mode error text, then the channel count, which ends
  // the pass when there are no channels.
  if (!DisplayStep(".UpdateDisplay Kanalanzahl failed", [this] { return TakeChannelCount(); })) {
    return;
  }
  std::string counts =
      DisplayStep(".UpdateDisplay TauCounts failed", [this] { return TauCountString(); });
  // Unchanged counts mean unchanged curves, so the pass ends without drawing.
  if (counts == FLastTauCountString) return;
  // "-" (no counts) is recorded without drawing, so the plot keeps its last picture.
  if (counts != kNoTauCounts) {
    DisplayStep(".UpdateDisplay DrawChannels failed", [this] { DrawChannels(); });
  }
  // Stored only after DrawChannels succeeds. A throw leaves the old string, so the next pass draws
  // again.
  FLastTauCountString = std::move(counts);
}

std::string TAllanChild::TauCountString() const {
  const std::vector<std::int64_t> counts = BaseInfo(kPrimary).QDM_DM->GetADEVCounts(FAllanMode);
  if (counts.empty()) return kNoTauCounts;
  std::string text;
  // Counts {3, 7} give "3 7 ", with a trailing space.
  for (const std::int64_t count : counts) text += std::to_string(count) + " ";
  return text;
}

void TAllanChild::DrawChannels() {
  TQDM_DataManagement& store = *BaseInfo(kPrimary).QDM_DM;
  const TQV_ChannelGrid& grid = *FGrid;
  const int count = std::min(ChannelCount(), kMaxChannels);
  // The first pass fixes the y range from every shown channel before any curve is drawn. It uses
  // the stored band for banded channels and the current values for the rest.
  FPlot.BeginMinMax();
  for (int k = 1; k <= count; ++k) {
    if (!grid.ChannelEnabled(k)) continue;
    FPlot.SetMinMax(grid.PersistEnabled(k) ? store.GetAllanYPowerMinMax(FAllanMode, k)
                                           : store.GetAllanActualYPowerMinMax(FAllanMode, k));
  }
  FPlot.EndMinMax();
  FPlot.BeginDraw();
  for (int k = 1; k <= count; ++k) {
    if (!grid.ChannelEnabled(k)) continue;
    const std::vector<double> values = store.GetAllanGraphicValues(FAllanMode, k);
    // An all-zero channel still widened the range above, but it draws no curve.
    const bool hasValues =
        std::any_of(values.begin(), values.end(), [](double v) { return v != 0.0; });
    if (!hasValues) continue;
    // The band is drawn before the curve, so the curve lies on top.
    if (grid.PersistEnabled(k)) {
      // Channel 1's dark colour is the default dark grey: its band shows in the light one.
      FPlot.DrawPersist(store.GetAllanPersistValues(FAllanMode, k),
                        k == 1 ? grid.ChannelLightColor(k) : grid.ChannelDarkColor(k));
    }
    FPlot.DrawMeasurement(values, grid.ChannelColor(k));
  }
  FPlot.EndDraw();
  ++FDrawCount;
  FPlotView->update();
}

void TAllanChild::UpdateAllanModeError() {
  const TBaseInfo& info = BaseInfo(kPrimary);
  if (!info.QDM_DM) return;
  const std::string error = info.QDM_DM->CheckAllanMode(FAllanMode);
  // The plot is repainted only when the error text changes.
  if (error == FAllanModeError) return;
  FAllanModeError = error;
  if (error.empty()) {
    FPlot.ClearErrorText();
  } else {
    FPlot.DrawErrorText(error);
  }
  FPlotView->update();
}

int TAllanChild::ChannelCount() const {
  const TBaseInfo& info = BaseInfo(kPrimary);
  return info.QDM_DM ? info.QDM_DM->ChannelCount() : 0;
}

// ----- operations of the main window -----

void TAllanChild::SetAllanMode(TAllanMode mode) {
  // Routed through AllanModeFromPreset so that an out-of-range mode becomes amFreq.
  FAllanMode = AllanModeFromPreset(mode);
  // Cleared so that the UpdateAllanModeError inside UpdateCaption checks the new mode afresh.
  FAllanModeError.clear();
  FPlot.ClearErrorText();
  FPlot.Clear();
  UpdateCaption();
  RedrawNow();
}

void TAllanChild::SetIntervalMs(int intervalMs) {
  FPlot.SetIntervalMs(intervalMs);
  RedrawNow();
}

void TAllanChild::UpdateCaption() {
  SetDefaultTitle(AllanModeCaption(FAllanMode));
  TMDIChild::UpdateCaption();
  UpdateAllanModeError();
}

void TAllanChild::UpdateOptions(int /*what*/) {
  ForceRedraw();
}

void TAllanChild::UpdateSession(int base) {
  // For the primary base, a session that does not suit the window closes it and skips the base
  // update.
  if (base == kPrimary && !SessionFitsWindow()) return;
  TMDIChild::UpdateSession(base);
  ForceRedraw();
}

bool TAllanChild::SessionFitsWindow() {
  const TBaseInfo& info = BaseInfo(kPrimary);
  // No session yet counts as fitting.
  if (!info.Session) return true;
  if (!info.QVSession) {
    CloseWindow(".UpdateSession: not a QVSession -> close allan graphic window");
    return false;
  }
  if (info.QVSession->GTVonly()) {
    CloseWindow(".UpdateSession: GTV only -> close QDM window");
    return false;
  }
  if (VirtualChannels() && info.Session->VirtualChannelCount() == 0) {
    CloseWindow(".UpdateSession: no more virtual channels -> close allan graphic window");
    return false;
  }
  return true;
}

void TAllanChild::CloseWindow(const std::string& reason) {
  // The reason is logged before the close is queued. Frame() is also the timer's context object,
  // so the queued close is dropped if the frame is destroyed first.
  Log(reason);
  // Closed from the event loop: the caller may still be inside this window.
  QTimer::singleShot(0, Frame(), [frame = Frame()] { frame->close(); });
}

void TAllanChild::DataReset(int base, bool gtvStore) {
  // Only the primary base's non-GTV store affects this window; other resets are ignored.
  if (base != kPrimary || gtvStore) return;
  FPlot.Clear();
  ForceRedraw();
}

void TAllanChild::ChannelCountChanged(int base, bool gtvStore) {
  if (base == kPrimary && !gtvStore) ForceRedraw();
}

void TAllanChild::RateChanged(int base, int intervalMs) {
  if (base == kPrimary) SetIntervalMs(intervalMs);
}

void TAllanChild::ModeChanged(int base, int /*mode*/) {
  if (base != kPrimary) return;
  UpdateAllanModeError();
  ForceRedraw();
}

void TAllanChild::PhaseDiffReset(int base) {
  if (base == kPrimary) ForceRedraw();
}

void TAllanChild::WBRDataChanged(int base) {
  if (base == kPrimary) ForceRedraw();
}

// ----- settings -----

void TAllanChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TMDIChild::ReadSettings(settings, prefix);
  const int mode = settings.GetValue(prefix + "AllanMode", static_cast<int>(FAllanMode));
  // An out-of-range stored mode leaves the current mode in place.
  if (mode >= 0 && mode < kAllanModeCount) FAllanMode = static_cast<TAllanMode>(mode);
  const int bottom = settings.GetValue(prefix + "ScaleMin", 0);
  const int top = settings.GetValue(prefix + "ScaleMax", 0);
  // Zero means no manual scale was stored; a scale out of the spin boxes' reach is ignored.
  const bool manualStored =
      bottom != 0 && top != 0 && bottom < top && bottom >= kBottomMin && top <= kTopMax;
  if (manualStored) FPlot.SetManualScale(bottom, top);
  // Any stored Scale value other than stManual means automatic.
  const bool manual = settings.GetValue(prefix + "Scale", 0) == stManual;
  // SetScaleType also redraws, and it seeds a manual scale when manual is chosen but none was
  // stored.
  SetScaleType(manual ? stManual : stAuto);
  FAllanModeError.clear();
  FPlot.ClearErrorText();
  UpdateCaption();
}

void TAllanChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TMDIChild::SaveSettings(settings, prefix);
  const TAllanScale& manual = FPlot.ManualScale();
  // Zero for both marks that there is no manual scale, matching the check in ReadSettings.
  settings.SetValue(prefix + "ScaleMin", manual.HasPowers() ? manual.PowerMin : 0);
  settings.SetValue(prefix + "ScaleMax", manual.HasPowers() ? manual.PowerMax : 0);
  settings.SetValue(prefix + "Scale", static_cast<int>(FPlot.ScaleType()));
  settings.SetValue(prefix + "AllanMode", static_cast<int>(FAllanMode));
}

// ----- export -----

std::vector<std::vector<std::string>> TAllanChild::AdevTableCells() const {
  std::vector<std::vector<std::string>> rows;
  const TBaseInfo& info = BaseInfo(kPrimary);
  if (!info.QDM_DM) return rows;
  TQDM_DataManagement& store = *info.QDM_DM;
  const int count = std::min(ChannelCount(), kMaxChannels);
  const int lastTau = store.GetAllanLastTau(FAllanMode);
  // No channels or no tau yet (lastTau < 0) gives an empty table, which Save and the copy treat as
  // nothing to write.
  if (count <= 0 || lastTau < 0) return rows;
  std::vector<std::string> header{"Channel/Tau"};
  for (std::string& field :
       SplitFields(store.GetAllanTauCaption(FAllanMode, kTableFieldWidth), kTableFieldWidth)) {
    header.push_back(std::move(field));
  }
  rows.push_back(std::move(header));
  const TQV_ChannelGrid& grid = *FGrid;
  for (int k = 1; k <= count; ++k) {
    if (!grid.ChannelEnabled(k)) continue;
    const std::vector<double> values = store.GetAllanTextValues(FAllanMode, k);
    std::vector<std::string> row{ChannelLabel(k)};
    // At most lastTau + 1 values are written, fewer when the channel has fewer, so a row can be
    // shorter than the header.
    const std::size_t taus = std::min(values.size(), static_cast<std::size_t>(lastTau) + 1);
    for (std::size_t t = 0; t < taus; ++t) {
      std::string value;
      AppendExponent(value, values[t], 3, LogFormat().DecimalSeparator);
      row.push_back(PadLeft(value, kTableFieldWidth));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string TAllanChild::AdevTableText() const {
  std::string text;
  for (const std::vector<std::string>& row : AdevTableCells()) {
    // Cells are already padded to a fixed width, so they are joined with no separator; lines end
    // in CR LF.
    for (const std::string& cell : row) text += cell;
    text += "\r\n";
  }
  return text;
}

std::string TAllanChild::CopyValuesText() const {
  std::string text;
  for (const std::vector<std::string>& row : AdevTableCells()) {
    // Copy form: padding stripped, cells separated by tabs, lines ended by LF.
    for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "\t" : "") + Trimmed(row[i]);
    text += "\n";
  }
  return text;
}

QImage TAllanChild::RenderImage() {
  BringPictureUpToDate();
  return FPlot.Picture();
}

bool TAllanChild::Save() {
  const TBaseInfo& info = BaseInfo(kPrimary);
  // An empty folder name leaves the path relative, and a missing session names the file with the
  // letter A.
  const std::string folder = Services().LogRootFolder ? Services().LogRootFolder() : std::string();
  const std::string letter = info.Session ? std::string(1, info.Session->Letter()) : "A";
  const std::filesystem::path picture = FreeFileName(
      (std::filesystem::path(folder) / ("ADEV_" + letter + "_" + FileTimeStamp() + ".jpg"))
          .string());
  BringPictureUpToDate();
  // The picture is written first, and a failed picture stops before the table.
  if (!FPlot.SaveJPG(picture.string())) {
    ShowSaveFailed(picture.string());
    return false;
  }
  const std::string table = AdevTableText();
  // With no table only the picture is written, and that counts as success.
  if (table.empty()) return true;
  // The table takes the picture's name with .txt, so the two files pair up.
  const std::string tablePath = std::filesystem::path(picture).replace_extension(".txt").string();
  if (!WriteTable(tablePath, table)) {
    ShowSaveFailed(tablePath);
    return false;
  }
  return true;
}

bool TAllanChild::WriteTable(const std::string& path, const std::string& table) {
  // Binary mode keeps the CR LF line ends unchanged, and trunc replaces any existing file.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << table;
  // Closing flushes the stream, so the state checked after it also covers failed writes.
  file.close();
  return static_cast<bool>(file);
}

void TAllanChild::ShowSaveFailed(const std::string& path) {
  const std::string text = SaveImageFailedText(path);
  Log(".Save " + text);
  // The failure always goes to Log; the message box also needs a Feedback service.
  if (Services().Feedback != nullptr)
    Services().Feedback->ShowError(this, kSaveMessagesCaption, text);
}

void TAllanChild::Log(const std::string& text) const {
  const TBaseInfo& info = BaseInfo(kPrimary);
  // Without a session there is no log id and nothing is logged. The texts start with '.', so a
  // line reads like TAllanChild[3].Save ...
  if (!info.Session) return;
  const int id = info.Session->LogId();
  if (LoggerActive(id)) LoggerLogIt(id, "TAllanChild[" + std::to_string(Tag()) + "]" + text);
}

}  // namespace zyn
