/*
 * Implements a graph window that plots up to two bases, each with its own session, graphic mode,
 * channel grid and per-channel scales. UpdateDisplay refreshes channel counts, aligns two counter
 * bases on a common time stamp when needed, asks each base's store for the entries added since the
 * last tick and draws them as a sweep that wraps round the plot's columns. A draw state per base
 * and horizontal scale remembers the ring index and running total already drawn; ResetPlot clears
 * them so the next tick redraws the visible history. Scale, rate and size changes clear the
 * persistence buffers and redraw.
 */
#include "ui/GraphicChild.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "base/NumberFormat.h"
#include "data/GTV_DataManagement.h"
#include "ui/FormCenterGraphicChannels.h"
#include "ui/FormPersistSelection.h"
#include "ui/GraphLegend.h"
#include "ui/GraphPlotArea.h"
#include "ui/ImageExport.h"
#include "ui/QV_Channels.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// Marks a channel without a newest value; CenterOnNewest and CenterValuesDialog skip non-finite
// entries.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A channel shown in this colour gets its light shade for persistence, any other colour its dark
// shade.
constexpr TColor kDefaultDarkGrey = 0x3F3F3F;
// Separates the four fields of a stored scale: mantissa, exponent, centre value and offset in
// divisions.
constexpr std::string_view kScaleSeparator = ", ";
constexpr std::string_view kNoConnectionText = "no connection";
constexpr std::string_view kNoDataText = "No data";

struct TRangeButton {
  const char* Text;
  int Diff;
  int Faktor;
};
// Each button steps either the mantissa (Diff) or the decade (Faktor), never both.
constexpr std::array<TRangeButton, 4> kRangeButtons{{
    {"Range - -", 0, -1},
    {"Range -", -1, 0},
    {"Range +", 1, 0},
    {"Range ++", 0, 1},
}};
// The combo box index is the value kept in FHorizontalScale.
constexpr std::array<const char*, TGraphicChild::kHScaleCount> kHScaleTexts{"1 : 1", "1 : 5",
                                                                            "1 : 100"};

using TQdmHistory = std::vector<double> (TQDM_DataManagement::*)(bool, int, int, int) const;
using TQdmLast = TChannelValues (TQDM_DataManagement::*)(bool) const;

// The counter store's reader of each mode's history and newest values; null where the mode
// reads otherwise (sensor, phase trim, GTV).
struct TQdmReaders {
  TQdmHistory History;
  TQdmLast Last;
};
// Indexed by graphic mode. Rows left null belong to modes that NewestValues and ReadHistory read
// through their own branches; a null reader yields no values.
constexpr std::array<TQdmReaders, kGraphicModeCount> kQdmReaders{{
    {&TQDM_DataManagement::GetPhaDiffPs, &TQDM_DataManagement::GetLastPhaDiffPs},
    {&TQDM_DataManagement::GetFrequDiff, &TQDM_DataManagement::GetLastFrequDiff},
    {&TQDM_DataManagement::GetFrequDiffRelative, &TQDM_DataManagement::GetLastFrequDiffRelative},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {&TQDM_DataManagement::GetTheoPhaseDiffPs, &TQDM_DataManagement::GetLastTheoPhaseDiffPs},
    {&TQDM_DataManagement::GetPhaPredecessorPs, &TQDM_DataManagement::GetLastPhaPredecessorPs},
}};

TChannelValues NoValues() {
  TChannelValues values;
  values.fill(kNaN);
  return values;
}

// Scale arrays are indexed by channel number 1..kMaxChannels directly, newest-value arrays by
// channel number minus one.
std::size_t ChannelIndex(int k) {
  return static_cast<std::size_t>(k);
}

// Splits at every separator; a text without one gives a single part, and "1, -9, 0, 0" gives the
// four parts "1", "-9", "0", "0".
std::vector<std::string> SplitScaleText(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(kScaleSeparator, start);
    // For the last part end is npos, so the count is huge and substr takes the rest of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + kScaleSeparator.size();
  }
}

int ParseIntOr(const std::string& text, int fallback) {
  const auto value = ParseInt(text);
  return value ? static_cast<int>(*value) : fallback;
}

// A scale read from settings: a mantissa outside 1-2-5 or a wild exponent keeps the default.
bool IsStoredRange(int diff, int faktor) {
  return (diff == 1 || diff == 2 || diff == 5) && faktor >= -30 && faktor <= 30;
}

}  // namespace

// ----- TGraphInfo / TPersistInfo -----

void TGraphInfo::ApplyDefaultScale() {
  // Every entry of Scale gets the mode's default range and unit; centre values and offsets are
  // kept.
  const TGraphicModeInfo& info = GraphicModeInfo(GraphicMode);
  for (TScaleInfo& scale : Scale) {
    scale.SetRange(info.DefaultDiff, info.DefaultFaktor);
    scale.UnitName = std::string(info.Unit);
  }
}

bool TPersistInfo::IsEmpty(int kanal) const {
  // Channel numbers outside 1..kMaxChannels count as empty.
  if (kanal < 1 || kanal > kMaxChannels) return true;
  return PersistBuffer[ChannelIndex(kanal)].IsEmpty();
}

void TPersistInfo::Clear() {
  for (TPersistColumns& buffer : PersistBuffer) buffer.Clear();
}

// ----- construction -----

TGraphicChild::TGraphicChild(const TChildCreateArgs& args)
    : TMDIChild(args.Parent, args.Tag, args.Session, args.OnMain, "Graph", args.Services) {
  // A preset outside the modes, or the sensor mode, opens in phase mode. Only the left base is
  // narrowed by AllowedMode here; the right one is narrowed when its session arrives in
  // SetSecondSession.
  const int preset = IsGraphicMode(args.Preset) && args.Preset != gmSensor ? args.Preset : gmPhase;
  Info(kPrimary).GraphicMode = AllowedMode(kPrimary, preset);
  Info(kSecond).GraphicMode = preset;
  BuildLayout();
  for (int base : {kPrimary, kSecond}) {
    ApplyModeDefaults(base);
    ShowSelection(base);
  }
  if (Services().WindowFormat) FPlot.SetFormatSettings(Services().WindowFormat());
  ApplyAxes();
  ApplyIntervalMs();
  UpdateCaption();
}

TGraphicChild::~TGraphicChild() = default;

void TGraphicChild::BuildLayout() {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  // The plot area paints from FPlot and reports resizes to OnPlotResized, which sizes the plot and
  // redraws.
  FPlotArea = new TGraphPlotArea(
      this, [this](QPainter& painter, const QRect& area) { FPlot.Paint(painter, area); },
      [this](int width, int height) { OnPlotResized(width, height); });
  for (int base : {kPrimary, kSecond}) {
    Channels(base).SetOrientation(coVertical);
    Channels(base).SetMouseClickAction(mcaSelectedToggleEnabled);
    FChannelWidgets[Slot(base)] = new TQV_Channels(this, Channels(base), Services().Feedback);
    ConnectGrid(base);
  }
  row->addWidget(FChannelWidgets[0]);
  row->addWidget(FPlotArea, 1);
  row->addWidget(FChannelWidgets[1]);
  // The right grid is shown only while a second base exists; ApplyAxes keeps this in step.
  FChannelWidgets[1]->setVisible(false);
  ContentLayout()->addLayout(row, 1);
  BuildButtons();
}

void TGraphicChild::BuildButtons() {
  auto* buttons = new QHBoxLayout();
  for (const TRangeButton& range : kRangeButtons) {
    auto* button = new QPushButton(range.Text, this);
    connect(button, &QPushButton::clicked, this,
            [this, range] { DoRange(range.Diff, range.Faktor); });
    buttons->addWidget(button);
  }
  const std::array<std::pair<const char*, std::function<void()>>, 3> actions{{
      {"Center", [this] { CenterOnNewest(); }},
      {"Clear graph", [this] { ClearGraph(); }},
      {"Persist...", [this] { PersistDialog(); }},
  }};
  for (const auto& [text, action] : actions) {
    auto* button = new QPushButton(text, this);
    connect(button, &QPushButton::clicked, this, action);
    buttons->addWidget(button);
  }
  FHScaleBox = new QComboBox(this);
  for (const char* text : kHScaleTexts) FHScaleBox->addItem(text);
  // activated fires only on the user's choice, not on setCurrentIndex, so SetHorizontalScale does
  // not trigger itself.
  connect(FHScaleBox, &QComboBox::activated, this,
          [this](int index) { SetHorizontalScale(index); });
  buttons->addWidget(FHScaleBox);
  buttons->addStretch(1);
  ContentLayout()->addLayout(buttons);
}

void TGraphicChild::ConnectGrid(int base) {
  // Selections made by ShowSelection are ignored through FShowingSelection, so restoring a
  // selection does not change the active base.
  Channels(base).SetOnChannelSelected([this, base](TQV_ChannelGrid*, int channel, bool) {
    if (!FShowingSelection && channel >= 1 && channel <= kMaxChannels) {
      SelectChannel(base, channel);
    }
  });
  Channels(base).SetOnChannelEnabled(
      [this, base](TQV_ChannelGrid*, int channel, bool) { FPlot.ResetYOld(base, channel); });
  // A persistence switch changes which buffers must exist, so all are sized again.
  Channels(base).SetOnPersistEnabled([this](TQV_ChannelGrid*, int, bool) { ResizePersistence(); });
}

// ----- bases and stores -----

bool TGraphicChild::HasBase(int base) const {
  // A base counts only with a session and a store for its current mode: the GTV mode needs the GTV
  // store, every other mode the counter store.
  return BaseInfo(base).Session != nullptr && ModeStore(base) != nullptr;
}

bool TGraphicChild::UsesSecondBase() const {
  return BaseInfo(kSecond).Session != nullptr;
}

TDataManagement* TGraphicChild::ModeStore(int base) const {
  const TBaseInfo& info = BaseInfo(base);
  if (Info(base).GraphicMode == gmGTVdiff) return info.GTV_DM.get();
  return info.QDM_DM.get();
}

// Both bases follow the window's one virtual-channel switch.
bool TGraphicChild::IsVirtualBase(int /*base*/) const {
  return VirtualChannels();
}

int TGraphicChild::BaseChannelCount(int base) const {
  const TDataManagement* store = ModeStore(base);
  if (store == nullptr) return 0;
  return IsVirtualBase(base) ? store->GetVirtualChannelCount() : store->ChannelCount();
}

bool TGraphicChild::IsAverageShown(int base) const {
  const auto& session = BaseInfo(base).QVSession;
  return session != nullptr && session->IsModeAverage();
}

int TGraphicChild::IntervalMs(int base) const {
  const TBaseInfo& info = BaseInfo(base);
  // The counter store's interval wins when positive; otherwise the session's, and 0 without a
  // session.
  if (info.QDM_DM && info.QDM_DM->IntervalMs() > 0) return info.QDM_DM->IntervalMs();
  return info.Session ? info.Session->GetIntervalMs() : 0;
}

int TGraphicChild::ChannelCount() const {
  return BaseChannelCount(kPrimary);
}

bool TGraphicChild::IsGTVView(int base) const {
  return Info(base).GraphicMode == gmGTVdiff;
}

// ----- modes and scales -----

void TGraphicChild::ApplyModeDefaults(int base) {
  Info(base).ApplyDefaultScale();
  // The interval differences are taken against channel 1, which has none of its own.
  if (Info(base).GraphicMode == gmGTVdiff) Channels(base).SetChannelEnabled(1, false);
}

int TGraphicChild::AllowedMode(int base, int mode) const {
  // A GTV copy or a GTV-only source has nothing but interval differences.
  const auto& session = BaseInfo(base).QVSession;
  if (session && (session->IsCopy() || session->GTVonly())) return gmGTVdiff;
  return mode;
}

void TGraphicChild::SetGraphicMode(int mode) {
  // Invalid modes and the sensor mode are ignored.
  if (!IsGraphicMode(mode) || mode == gmSensor) return;
  Info(kPrimary).GraphicMode = AllowedMode(kPrimary, mode);
  ApplyModeDefaults(kPrimary);
  ScaleChanged();
  UpdateCaption();
}

void TGraphicChild::SetGraphicModeRight(int mode) {
  if (!IsGraphicMode(mode) || mode == gmSensor) return;
  Info(kSecond).GraphicMode = AllowedMode(kSecond, mode);
  ApplyModeDefaults(kSecond);
  ScaleChanged();
  UpdateCaption();
}

void TGraphicChild::SelectChannel(int base, int channel) {
  if (channel < 1 || channel > kMaxChannels) return;
  // A selection on the right grid activates the right base only while it has a session.
  FActiveBase = base == kSecond && UsesSecondBase() ? kSecond : kPrimary;
  Info(FActiveBase).SelectedChannel = channel;
  ApplyAxis(FActiveBase);
  FPlotArea->update();
}

void TGraphicChild::ShowSelection(int base) {
  FShowingSelection = true;
  Channels(base).SetSelectedChannel(Info(base).SelectedChannel);
  FShowingSelection = false;
}

void TGraphicChild::DoRange(int diff, int faktor) {
  TGraphInfo& info = Info(FActiveBase);
  // The step is computed from the selected channel's scale and then given to every channel of the
  // base, so all channels of a base share one range while keeping their own centres and offsets.
  TScaleInfo selected = info.SelectedScale();
  selected.DoRange(diff, faktor, info.GraphicMode);
  for (TScaleInfo& scale : info.Scale) scale.SetRange(selected.RangeDiff, selected.RangeFaktor);
  ScaleChanged();
}

void TGraphicChild::ScaleChanged() {
  ApplyAxes();
  // Pixels drawn at another scale would show values that were never measured there.
  ClearPersistence();
  ResizePersistence();
  Redraw();
}

void TGraphicChild::ApplyAxis(int base) {
  const TGraphInfo& info = Info(base);
  // The axis follows the selected channel's scale, the mode's unit and the channel's colour.
  const TScaleInfo& scale = info.Scale[ChannelIndex(info.SelectedChannel)];
  FPlot.SetUnitsPerDiv(base, scale.UnitsPerDiv);
  FPlot.SetUnitText(base, std::string(GraphicModeInfo(info.GraphicMode).Unit));
  FPlot.SetUnitColor(base, Channels(base).ChannelColor(info.SelectedChannel));
}

void TGraphicChild::ApplyAxes() {
  FPlot.SetUseY2(UsesSecondBase());
  ApplyAxis(kPrimary);
  if (UsesSecondBase()) ApplyAxis(kSecond);
  if (FChannelWidgets[1] != nullptr) FChannelWidgets[1]->setVisible(UsesSecondBase());
}

void TGraphicChild::ApplyIntervalMs() {
  const TDataManagement* store = ModeStore(kPrimary);
  // The time per column is the primary base's interval times its store's factor for the horizontal
  // scale; without a store the factor is 1.
  const int factor = store != nullptr ? store->GetScaleFactor(Scale()) : 1;
  FPlot.SetIntervalMs(static_cast<double>(factor) * IntervalMs(kPrimary));
}

void TGraphicChild::SetHorizontalScale(int hScale) {
  if (hScale < 0 || hScale >= kHScaleCount) return;
  FHorizontalScale = hScale;
  FHScaleBox->setCurrentIndex(hScale);
  ApplyIntervalMs();
  // Columns at the old horizontal scale stand for other times, so persistence is cleared just as
  // for a range change.
  ClearPersistence();
  ResizePersistence();
  Redraw();
}

void TGraphicChild::SetAdjust256(bool value) {
  FAdjust256 = value;
  FPlot.SetAdjustWidth(value);
  ResizePersistence();
  Redraw();
}

// ----- centring -----

TChannelValues TGraphicChild::NewestValues(int base) const {
  const TBaseInfo& info = BaseInfo(base);
  const int mode = Info(base).GraphicMode;
  const bool isVirtual = IsVirtualBase(base);
  // GTV mode reads the GTV store, with separate readers for the two averaged scales.
  if (mode == gmGTVdiff) {
    if (!info.GTV_DM) return NoValues();
    if (Scale() == hsShort) return info.GTV_DM->GetLastAvgShort(isVirtual);
    if (Scale() == hsLong) return info.GTV_DM->GetLastAvgLong(isVirtual);
    return info.GTV_DM->GetLastGTVDiff(isVirtual);
  }
  if (!info.QDM_DM) return NoValues();
  // Phase trim is read against this base's sweep column at horizontal scale index 0.
  if (mode == gmPhaseTrim) return info.QDM_DM->GetLastPhaseTrim(FPlotX[Slot(base)][0]);
  if (mode == gmPhaseTheo && Scale() == hsShort) return info.QDM_DM->GetLastAvgShort(isVirtual);
  if (mode == gmPhaseTheo && Scale() == hsLong) return info.QDM_DM->GetLastAvgLong(isVirtual);
  const TQdmLast last = kQdmReaders[static_cast<std::size_t>(mode)].Last;
  // Every other mode uses the reader table; a mode without a reader gives all NaN.
  return last != nullptr ? ((*info.QDM_DM).*last)(isVirtual) : NoValues();
}

void TGraphicChild::CenterOnNewest() {
  const TChannelValues values = NewestValues(FActiveBase);
  TGraphInfo& info = Info(FActiveBase);
  for (int k = 1; k <= kMaxChannels; ++k) {
    const double v = values[ChannelIndex(k - 1)];
    // Channels without a finite newest value keep their centre.
    if (std::isfinite(v)) info.Scale[ChannelIndex(k)].AvgValue = v;
  }
  // Only the active base's persistence is cleared, since only its centres moved.
  FPersistInfo[Slot(FActiveBase)].Clear();
  Redraw();
}

bool TGraphicChild::CenterValuesDialog() {
  const int base = FActiveBase;
  const TBaseInfo& info = BaseInfo(base);
  if (!info.Session || Services().Feedback == nullptr) return false;
  const TChannelValues newest = NewestValues(base);
  std::vector<int> numbers;
  std::vector<double> values;
  // At least one row is offered even when the base reports no channels; a missing newest value
  // shows the current centre instead.
  for (int k = 1; k <= std::max(1, BaseChannelCount(base)); ++k) {
    numbers.push_back(k);
    const double v = newest[ChannelIndex(k - 1)];
    values.push_back(std::isfinite(v) ? v : Info(base).Scale[ChannelIndex(k)].AvgValue);
  }
  const TFormatSettings format =
      Services().WindowFormat ? Services().WindowFormat() : TFormatSettings{};
  TFormCenterGraphicChannels dialog(this, GetActiveSessionCaption(), info.Session->Color(),
                                    Channels(base).Channels(), numbers, values,
                                    Info(base).GraphicMode, format, Services().Feedback);
  if (Services().Feedback->ExecDialog(dialog) != QDialog::Accepted) return false;
  const std::vector<double> accepted = dialog.Values();
  // Only as many values as both lists hold are taken back.
  for (std::size_t i = 0; i < numbers.size() && i < accepted.size(); ++i) {
    Info(base).Scale[ChannelIndex(numbers[i])].AvgValue = accepted[i];
  }
  FPersistInfo[Slot(base)].Clear();
  Redraw();
  return true;
}

// ----- persistence -----

bool TGraphicChild::PersistDialog() {
  const int base = FActiveBase;
  const TBaseInfo& info = BaseInfo(base);
  if (!info.Session || Services().Feedback == nullptr) return false;
  TFormPersistSelection dialog(this, GraphCaption(), info.Session->Color(),
                               Channels(base).Channels(), IsGTVView(base), Services().Feedback);
  dialog.ShowPage(1);
  if (Services().Feedback->ExecDialog(dialog) != QDialog::Accepted) return false;
  TPersistInfo& persist = FPersistInfo[Slot(base)];
  // Buffers are cleared first, then the enable and persistence switches are set for every channel;
  // ResizePersistence then frees the buffers of channels whose persistence is off.
  for (int k = 1; k <= kMaxChannels; ++k) {
    if (dialog.ClearPersist(k)) persist.PersistBuffer[ChannelIndex(k)].Clear();
  }
  for (int k = 1; k <= kMaxChannels; ++k) {
    Channels(base).SetChannelEnabled(k, dialog.ChannelOn(k));
    Channels(base).SetPersistEnabled(k, dialog.PersistOn(k));
  }
  ResizePersistence();
  Redraw();
  return true;
}

void TGraphicChild::ResizePersistence() {
  const int columns = FPlot.MeasCount();
  const int rows = FPlot.PlotRows();
  for (int base : {kPrimary, kSecond}) {
    TPersistInfo& persist = FPersistInfo[Slot(base)];
    for (int k = 1; k <= kMaxChannels; ++k) {
      TPersistColumns& buffer = persist.PersistBuffer[ChannelIndex(k)];
      // A buffer exists only for a channel with persistence on and a plot with columns and rows;
      // otherwise it is shrunk to 0 by 0. A buffer already of the right size is kept, so its
      // pixels survive.
      const bool wanted = Channels(base).PersistEnabled(k) && columns > 0 && rows > 0;
      if (!wanted) {
        buffer.Resize(0, 0);
      } else if (buffer.Columns() != columns || buffer.Rows() != rows) {
        buffer.Resize(columns, rows);
      }
    }
  }
}

void TGraphicChild::ClearPersistence() {
  for (TPersistInfo& persist : FPersistInfo) persist.Clear();
}

TColor TGraphicChild::PersistColor(int base, int k) const {
  const TQV_ChannelGrid& grid = Channels(base);
  return grid.ChannelColor(k) == kDefaultDarkGrey ? grid.ChannelLightColor(k)
                                                  : grid.ChannelDarkColor(k);
}

// ----- display cycle -----

void TGraphicChild::ResetPlot() {
  FPlot.ClearBitmaps();
  // Every draw state of both bases and all horizontal scales becomes unstarted, so the next
  // NewEntries draws the newest history that fits; all sweep columns go back to 0.
  for (auto& states : FDrawState) {
    for (TDrawState& state : states) state.Started = false;
  }
  for (auto& columns : FPlotX) columns.fill(0);
  // Emptying the shown texts makes ShowNoData draw its next text even when it equals the old one.
  FErrorShown = {};
  // Two bases are aligned anew on the next tick.
  FAligned = false;
}

void TGraphicChild::Redraw() {
  ResetPlot();
  UpdateDisplay();
}

void TGraphicChild::ClearGraph() {
  // Unlike ResetPlot, the graph restarts empty at the newest entry instead of redrawing the
  // history, and only the sweep column of the current horizontal scale goes back to 0.
  FPlot.ClearBitmaps();
  FErrorShown = {};
  FAligned = false;
  for (int base : {kPrimary, kSecond}) {
    FPlotX[Slot(base)][static_cast<std::size_t>(FHorizontalScale)] = 0;
    if (HasBase(base)) RestartAtNewest(base);
  }
  FPlotArea->update();
}

void TGraphicChild::RestartAtNewest(int base) {
  const TDataManagement* store = ModeStore(base);
  if (store == nullptr) return;
  // The store's lock keeps its ring index and counts consistent while they are read together.
  const std::lock_guard<std::recursive_mutex> guard(store->LockObj());
  TDrawState& state = State(base);
  // DataX is the ring index of the next entry to draw and Total the store's running count at that
  // point; setting both to the newest skips all history.
  state.DataX = store->laufX(Scale());
  state.Total = store->TotalCount(Scale());
  state.Started = true;
  FPlot.ResetYOld(base);
}

void TGraphicChild::StartBaseAt(int base, int ringIndex) {
  const TDataManagement* store = ModeStore(base);
  const std::lock_guard<std::recursive_mutex> guard(store->LockObj());
  // Entries from ringIndex up to the newest are still to be drawn, and Total is set back by that
  // many so the next NewEntries reports them. Example: laufX 10 and ringIndex 4 leave 6 pending. A
  // distance of 0 is taken as Count entries.
  int pending = (store->laufX(Scale()) - ringIndex) & kHistoryMask;
  if (pending == 0) pending = store->Count(Scale());
  TDrawState& state = State(base);
  state.DataX = ringIndex & kHistoryMask;
  state.Total = store->TotalCount(Scale()) - static_cast<std::uint64_t>(pending);
  state.Started = true;
  FPlot.ResetYOld(base);
}

TGraphicChild::TNewEntries TGraphicChild::NewEntries(int base) {
  const TDataManagement* store = ModeStore(base);
  const std::lock_guard<std::recursive_mutex> guard(store->LockObj());
  const int stored = store->Count(Scale());
  const int lauf = store->laufX(Scale());
  const std::uint64_t total = store->TotalCount(Scale());
  TDrawState& state = State(base);
  // An empty store: the state is parked at the newest index and nothing is drawn.
  if (stored == 0) {
    state = {lauf, total, true};
    return {lauf, 0, false};
  }
  if (!state.Started) {
    // First tick after a reset: the newest entries that fit into the columns are drawn, flagged as
    // a break. Example: 500 stored and 300 columns start 300 entries before laufX.
    const int shown = std::min(stored, FPlot.MeasCount());
    state = {(lauf - shown) & kHistoryMask, total - static_cast<std::uint64_t>(shown), true};
    return {state.DataX, shown, true};
  }
  // New entries are counted by running totals, so the ring's wrap-around does not matter.
  const std::uint64_t fresh = total - state.Total;
  if (fresh == 0) return {state.DataX, 0, false};
  // A whole ring or more arrived since the last tick (or the store lost entries): the lines
  // would join across lost data, so the sweep restarts at the newest entry.
  if (fresh >= static_cast<std::uint64_t>(kHistorySize) ||
      fresh > static_cast<std::uint64_t>(stored)) {
    // Only the newest entry is returned, as a break.
    state = {(lauf - 1) & kHistoryMask, total - 1, true};
    return {state.DataX, 1, true};
  }
  // The usual case: all new entries from the last drawn position, without a break.
  return {state.DataX, static_cast<int>(fresh), false};
}

bool TGraphicChild::BaseHasEntries(int base) const {
  const TDataManagement* store = ModeStore(base);
  return store != nullptr && store->Count(Scale()) > 0;
}

bool TGraphicChild::NeedsAlignment() const {
  // Alignment applies only with two counter bases at the unaveraged scale; a GTV mode on either
  // side or an averaged scale draws each base on its own.
  if (!UsesSecondBase() || Scale() != hsNone) return false;
  for (int base : {kPrimary, kSecond}) {
    if (!BaseInfo(base).QDM_DM || Info(base).GraphicMode == gmGTVdiff) return false;
  }
  return true;
}

bool TGraphicChild::SameDevice() const {
  const auto& left = BaseInfo(kPrimary).QVSession;
  const auto& right = BaseInfo(kSecond).QVSession;
  // The two sessions count as one device when their serial numbers match.
  return left && right && left->GetSerialNumber() == right->GetSerialNumber();
}

bool TGraphicChild::FindCommonStart() {
  const TQDM_DataManagement& left = *BaseInfo(kPrimary).QDM_DM;
  const TQDM_DataManagement& right = *BaseInfo(kSecond).QDM_DM;
  if (!SameDevice()) {
    // Different devices: both start at their last whole-second stamp.
    const int leftX = left.TimeIndex();
    const int rightX = right.TimeIndex();
    // A negative index means no whole-second stamp yet; alignment is tried again on the next tick.
    if (leftX < 0 || rightX < 0) return false;
    StartBaseAt(kPrimary, leftX);
    StartBaseAt(kSecond, rightX);
    return FAligned = true;
  }
  // The same device: walk both rings from their oldest entries to the first equal stamp that
  // is recent in both, so that the history both stores still hold is drawn.
  const int leftCount = left.Count(hsNone);
  const int rightCount = right.Count(hsNone);
  // Oldest indices may be negative here; the mask below wraps them into the ring.
  const int leftOldest = left.laufX(hsNone) - leftCount;
  const int rightOldest = right.laufX(hsNone) - rightCount;
  int i = 0;
  int j = 0;
  // The side with the smaller stamp moves on; on equal stamps that fail the checks the right side
  // moves. Example: left 1000, 2000 and right 2000 first step left past 1000, then meet at 2000
  // unless that stamp is too old in either store.
  while (i < leftCount && j < rightCount) {
    const int leftX = (leftOldest + i) & kHistoryMask;
    const int rightX = (rightOldest + j) & kHistoryMask;
    const std::int64_t a = left.GetQDMTimeGraphic(leftX);
    const std::int64_t b = right.GetQDMTimeGraphic(rightX);
    // Negative stamps mean no device time.
    if (a == b && a >= 0 && !StampBehind(kPrimary, a) && !StampBehind(kSecond, b)) {
      StartBaseAt(kPrimary, leftX);
      StartBaseAt(kSecond, rightX);
      return FAligned = true;
    }
    if (a < b) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

bool TGraphicChild::StampBehind(int base, std::int64_t deviceMs) const {
  const TQDM_DataManagement& store = *BaseInfo(base).QDM_DM;
  // Device milliseconds are compared in whole seconds with the store's last time stamp. Example: a
  // 1000 ms interval allows 6 seconds, so a stamp 7 seconds behind counts as behind.
  const double ahead = static_cast<double>(store.GetLastTimeStamp() - deviceMs / 1000);
  return ahead > IntervalMs(base) / 1000.0 + 5.0;
}

bool TGraphicChild::BaseRunsAhead(int base) const {
  const TQDM_DataManagement& store = *BaseInfo(base).QDM_DM;
  const TDrawState& state = FDrawState[Slot(base)][0];
  // The entry before DataX is the last one drawn with draw state 0; when its stamp has fallen
  // behind, this base lags and AlignBases starts over.
  const std::int64_t lastDrawnMs = store.GetQDMTimeGraphic((state.DataX - 1) & kHistoryMask);
  return lastDrawnMs >= 0 && StampBehind(base, lastDrawnMs);
}

void TGraphicChild::UpdateChannelCount(int base) {
  TGraphInfo& info = Info(base);
  const int count = BaseChannelCount(base);
  // A count of 0 leaves the grid's channel count as it was.
  if (count > 0) Channels(base).SetMaxChannels(count);
  // A counter source that grows to several channels shows them all at channel 1's scale.
  if (count != info.ScaleChannelCount && count > 1 && info.GraphicMode != gmGTVdiff) {
    const TScaleInfo& first = info.Scale[1];
    for (int k = 2; k <= kMaxChannels; ++k) {
      info.Scale[ChannelIndex(k)].SetRange(first.RangeDiff, first.RangeFaktor);
    }
    ApplyAxis(base);
  }
  info.ScaleChannelCount = count;
  // DrawBase draws no channel of a base whose mode is not available.
  info.ValidData = ModeAvailable(base);
}

bool TGraphicChild::ModeAvailable(int base) const {
  const auto& session = BaseInfo(base).QVSession;
  // Without a QV session every mode counts as available.
  if (session == nullptr) return true;
  switch (Info(base).GraphicMode) {
    case gmFreqAbs:
    case gmFreqRel:
      return session->IsModeFrequencyEnabled();
    case gmGTVdiff:
      return session->IsModeGTVdiffEnabled();
    case gmPhaseTheo:
      return session->IsModePhaseEnabled();
    default:
      return session->IsModePhaseDiffEnabled();
  }
}

void TGraphicChild::UpdateDisplay() {
  // Nothing is drawn before the plot has columns.
  if (FPlot.MeasCount() <= 0) return;
  PrepareBases();
  if (AlignBases()) {
    const std::array<TNewEntries, 2> fresh = CollectNewEntries();
    for (int base : {kPrimary, kSecond}) {
      // The second base clears columns only where the first draws none.
      const bool clearColumns = base == kPrimary || fresh[0].Count == 0;
      DrawNewEntries(base, fresh[Slot(base)], clearColumns);
    }
    ShowDeviceTime();
  }
  // Only the area the plot reports as changed is repainted.
  FPlotArea->update(FPlot.TakeChangedArea());
}

void TGraphicChild::ShowDeviceTime() {
  const auto& store = BaseInfo(kPrimary).QDM_DM;
  if (!store || Scale() != hsNone || Info(kPrimary).GraphicMode == gmGTVdiff) return;
  // DataX points past the last drawn entry, so the entry before it gives the time shown.
  const int lastDrawn = (State(kPrimary).DataX - 1) & kHistoryMask;
  const std::int64_t deviceMs = store->GetQDMTimeGraphic(lastDrawn);
  const char separator = Services().WindowFormat ? Services().WindowFormat().DecimalSeparator : '.';
  // Device seconds of the newest drawn entry; nothing while the device sends no time.
  FPlot.SetQDMTime(
      deviceMs < 0 ? std::string()
                   : FormatFixed(static_cast<double>(deviceMs) / 1000.0, 0, 3, separator) + " s");
}

void TGraphicChild::PrepareBases() {
  for (int base : {kPrimary, kSecond}) {
    if (!HasBase(base)) continue;
    UpdateChannelCount(base);
    // A base without channels shows "no connection" when its session has no open string. The
    // argument is anyData, so a connected session counts as having data and any old text is
    // cleared.
    if (BaseChannelCount(base) == 0) {
      const bool connected = !BaseInfo(base).Session->OpenString().empty();
      ShowNoData(base, !connected);
    }
  }
}

bool TGraphicChild::AlignBases() {
  if (!NeedsAlignment()) return true;
  // Aligned bases whose drawing has fallen behind start over through ClearGraph, which leaves
  // FAligned false, so a new common start is searched at once.
  if (FAligned && (BaseRunsAhead(kPrimary) || BaseRunsAhead(kSecond))) ClearGraph();
  // Without a common start nothing is drawn this tick.
  return FAligned || FindCommonStart();
}

std::array<TGraphicChild::TNewEntries, 2> TGraphicChild::CollectNewEntries() {
  std::array<TNewEntries, 2> fresh{};
  for (int base : {kPrimary, kSecond}) {
    // A missing base or an empty store keeps a zero count and its state untouched.
    if (HasBase(base) && BaseHasEntries(base)) fresh[Slot(base)] = NewEntries(base);
  }
  // A base that lost entries no longer matches the other: search the common start again.
  if (FAligned && (fresh[0].Break || fresh[1].Break)) {
    ClearGraph();
    return {};
  }
  // Aligned bases move on together, entry by entry.
  if (FAligned) {
    // Both take only as many entries as each has, so the one ahead waits; its surplus stays
    // pending because DataX and Total advance only by what is drawn.
    const int common = std::min(fresh[0].Count, fresh[1].Count);
    for (TNewEntries& entries : fresh) entries.Count = common;
  }
  return fresh;
}

void TGraphicChild::DrawNewEntries(int base, TNewEntries entries, bool clearColumns) {
  if (entries.Count == 0) return;
  const int columns = FPlot.MeasCount();
  int& plotX = FPlotX[Slot(base)][static_cast<std::size_t>(FHorizontalScale)];
  // More entries than columns: only the newest fit, the sweep moves on as if all were drawn.
  const int skipped = std::max(0, entries.Count - columns);
  entries.StartX = (entries.StartX + skipped) & kHistoryMask;
  entries.Count -= skipped;
  // plotX is this base's sweep column at the current horizontal scale.
  plotX = (plotX + skipped) % columns;
  // The columns about to be drawn are cleared first, so the sweep overwrites the previous pass.
  if (clearColumns) FPlot.ClearRange(plotX, entries.Count);
  DrawBase(base, entries, plotX);
  TDrawState& state = State(base);
  // The state advances past every entry, skipped or drawn.
  state.DataX = TDataManagement::GetNextX(entries.StartX, entries.Count);
  state.Total += static_cast<std::uint64_t>(skipped + entries.Count);
  plotX = (plotX + entries.Count) % columns;
  // The cursor marks the column the next entry will take.
  FPlot.DrawCursor(plotX);
}

void TGraphicChild::DrawBase(int base, const TNewEntries& entries, int plotX) {
  // Persistence is painted first, the channel lines after it.
  DrawPersistence(base, plotX, entries.Count);
  bool anyData = false;
  if (Info(base).ValidData) {
    // Only enabled channels up to the store's channel count are drawn; one channel with values is
    // enough for the base to show no message.
    for (int k = 1; k <= BaseChannelCount(base); ++k) {
      if (Channels(base).ChannelEnabled(k) && DrawChannel(base, k, entries, plotX)) anyData = true;
    }
  }
  ShowNoData(base, anyData);
}

void TGraphicChild::ReadHistory(int base, int k, const TNewEntries& entries) {
  const TBaseInfo& info = BaseInfo(base);
  const int mode = Info(base).GraphicMode;
  const bool isVirtual = IsVirtualBase(base);
  const int n = entries.Count;
  const int x = entries.StartX;
  if (mode == gmGTVdiff) {
    const TGTV_DataManagement& gtv = *info.GTV_DM;
    if (Scale() == hsShort) {
      // GTV readers take the start index before the count; the counter readers below take the
      // count first.
      FValues = gtv.GetAvgShort(isVirtual, k, x, n);
    } else if (Scale() == hsLong) {
      FValues = gtv.GetAvgLong(isVirtual, k, x, n);
    } else {
      FValues = gtv.GetGTVDiff(isVirtual, k, x, n);
    }
    return;
  }
  const TQDM_DataManagement& qdm = *info.QDM_DM;
  if (Scale() == hsShort) {
    FValues = qdm.GetAvgShort(isVirtual, k, n, x);
  } else if (Scale() == hsLong) {
    FValues = qdm.GetAvgLong(isVirtual, k, n, x);
  } else if (mode == gmPhaseTrim) {
    FValues = qdm.GetPhaseTrim(k, x, n, FPlotX[Slot(base)][0]);
  } else if (const TQdmHistory history = kQdmReaders[static_cast<std::size_t>(mode)].History) {
    FValues = (qdm.*history)(isVirtual, k, n, x);
  } else {
    // No reader: an empty list, which DrawChannel reports as no data.
    FValues.clear();
  }
}

bool TGraphicChild::DrawChannel(int base, int k, const TNewEntries& entries, int plotX) {
  ReadHistory(base, k, entries);
  if (FValues.empty()) return false;
  const int mode = Info(base).GraphicMode;
  const TScaleInfo& scale = Info(base).Scale[ChannelIndex(k)];
  // All values of the batch are mapped against one centre: the scale's average moved by its
  // division offset.
  const double center = scale.CenterVal();
  // FValues and FOffsets are members reused for every channel and tick.
  FOffsets.resize(FValues.size());
  std::transform(FValues.begin(), FValues.end(), FOffsets.begin(), [&](double v) {
    return GraphValueToPixelOffset(mode, v, center, scale.UnitsPerDiv);
  });
  // A break starts this channel's line afresh instead of joining it to the last drawn point.
  if (entries.Break) FPlot.ResetYOld(base, k);
  TPersistColumns& persist = FPersistInfo[Slot(base)].PersistBuffer[ChannelIndex(k)];
  FPlot.DrawMeasurement(base, FOffsets, plotX, k, Channels(base).ChannelColor(k),
                        persist.Columns() > 0 ? &persist : nullptr);
  return true;
}

void TGraphicChild::DrawPersistence(int base, int plotX, int count) {
  const TPersistInfo& persist = FPersistInfo[Slot(base)];
  for (int k = 1; k <= kMaxChannels; ++k) {
    // Empty buffers and disabled channels paint nothing.
    if (persist.IsEmpty(k) || !Channels(base).ChannelEnabled(k)) continue;
    FPlot.DrawPersist(base, persist.PersistBuffer[ChannelIndex(k)], plotX, count,
                      PersistColor(base, k));
  }
}

void TGraphicChild::ShowNoData(int base, bool anyData) {
  std::string text;
  // No message while data is drawn; with no channels "no connection", otherwise the store's own
  // reason or "No data".
  if (!anyData)
    text = BaseChannelCount(base) == 0 ? std::string(kNoConnectionText) : NoDataText(base);
  std::string& shown = FErrorShown[Slot(base)];
  // The text is drawn only when it changes, since every tick calls this for each base.
  if (text == shown) return;
  shown = text;
  FPlot.DrawErrorText(base, text);
}

std::string TGraphicChild::NoDataText(int base) const {
  const TBaseInfo& info = BaseInfo(base);
  const int mode = Info(base).GraphicMode;
  // A selected channel of 0 is read as channel 1.
  const int channel = std::max(1, Info(base).SelectedChannel);
  std::string text;
  if (info.QDM_DM && (mode == gmFreqAbs || mode == gmFreqRel)) {
    text = info.QDM_DM->GetFrequDiffNoData();
  } else if (info.QDM_DM && mode == gmPhaseTheo) {
    text = info.QDM_DM->GetTheoPhaseDiffPsNoData(channel);
  } else if (info.QDM_DM && mode != gmGTVdiff) {
    text = info.QDM_DM->GetPhaDiffPsNoData(channel);
  }
  // GTV mode and an empty reason fall back to the plain text.
  return text.empty() ? std::string(kNoDataText) : text;
}

// ----- caption -----

std::string TGraphicChild::ModeCaption(int base) const {
  const TGraphicModeInfo& info = GraphicModeInfo(Info(base).GraphicMode);
  return std::string(IsAverageShown(base) ? info.TitleCaptionAverage : info.TitleCaption);
}

std::string TGraphicChild::SourceCaption(int base) const {
  const auto& session = BaseInfo(base).Session;
  return session ? SourceBracket(*session) : std::string();
}

std::string TGraphicChild::GetActiveSessionCaption() const {
  return SourceCaption(FActiveBase);
}

std::string TGraphicChild::GraphCaption() const {
  // An explicit title replaces the whole caption. Otherwise: source, default title, the virtual
  // description when set, a colon and the mode caption, and a " + " part for a second base.
  if (!Title().empty()) return Title();
  if (!BaseInfo(kPrimary).Session) return DefaultTitle();
  std::string caption = SourceCaption(kPrimary) + " " + DefaultTitle();
  if (VirtualChannels()) caption += " " + BaseInfo(kPrimary).Session->VirtualDescription();
  caption += ": " + ModeCaption(kPrimary);
  if (UsesSecondBase()) caption += " + " + SourceCaption(kSecond) + " " + ModeCaption(kSecond);
  return caption;
}

std::string TGraphicChild::SourceFileTitle() const {
  const auto& session = BaseInfo(kPrimary).Session;
  if (!session) return DefaultTitle();
  // Session letter, friendly name when set, and mode caption, joined by underscores.
  std::string title(1, session->Letter());
  if (!session->FriendlyName().empty()) title += "_" + session->FriendlyName();
  return title + "_" + ModeCaption(kPrimary);
}

std::string TGraphicChild::ImageFileTitle() const {
  return FileNameSafeTitle(Title().empty() ? SourceFileTitle() : Title());
}

// ----- sessions -----

void TGraphicChild::UpdateSession(int base) {
  // The base class takes the new session first; the mode is then narrowed to what the new session
  // offers.
  TMDIChild::UpdateSession(base);
  ShowSelection(base);
  // Before the plot area exists only the selection is restored.
  if (FPlotArea == nullptr) return;
  const int mode = AllowedMode(base, Info(base).GraphicMode);
  if (mode != Info(base).GraphicMode) {
    Info(base).GraphicMode = mode;
    ApplyModeDefaults(base);
  }
  ApplyAxes();
  UpdateCaption();
}

void TGraphicChild::SetSecondSession(std::shared_ptr<TSessionItem> session) {
  const bool had = UsesSecondBase();
  TMDIChild::SetSecondSession(std::move(session));
  // Only a newly attached second base gets its mode narrowed and default scales; a replaced one
  // keeps its scales.
  if (!had && UsesSecondBase()) {
    Info(kSecond).GraphicMode = AllowedMode(kSecond, Info(kSecond).GraphicMode);
    ApplyModeDefaults(kSecond);
  }
  // With no second base the right one can no longer be active.
  if (!UsesSecondBase()) FActiveBase = kPrimary;
  ApplyAxes();
  UpdateCaption();
  Redraw();
}

void TGraphicChild::SetVirtualChannels(bool value) {
  TMDIChild::SetVirtualChannels(value);
  UpdateCaption();
  Redraw();
}

TGraphicViewChoice TGraphicChild::GetViewSettings() const {
  TGraphicViewChoice settings;
  settings.ModeLeft = Info(kPrimary).GraphicMode;
  settings.ModeRight = Info(kSecond).GraphicMode;
  settings.SessionLeft = BaseInfo(kPrimary).Session;
  settings.SessionRight = UsesSecondBase() ? BaseInfo(kSecond).Session : nullptr;
  settings.ChannelsLeft = Channels(kPrimary).ChannelEnabledString();
  settings.ChannelsRight = Channels(kSecond).ChannelEnabledString();
  settings.WindowTitle = Title();
  settings.IsVirtual = VirtualChannels();
  settings.Adjust256 = FAdjust256;
  return settings;
}

void TGraphicChild::SetViewSettings(const TGraphicViewChoice& settings) {
  // An empty left session in the choice keeps the current one, while an empty right session
  // removes the second base.
  if (settings.SessionLeft && settings.SessionLeft != BaseInfo(kPrimary).Session) {
    BaseInfo(kPrimary).Assign(settings.SessionLeft);
    UpdateSession(kPrimary);
  }
  if (settings.SessionRight != BaseInfo(kSecond).Session) {
    // The base class is called directly, which skips the child's own SetSecondSession steps;
    // modes, axes and the redraw follow below, once.
    TMDIChild::SetSecondSession(settings.SessionRight);
  }
  if (settings.IsVirtual != VirtualChannels()) TMDIChild::SetVirtualChannels(settings.IsVirtual);
  const std::array<std::pair<int, int>, 2> modes{
      {{kPrimary, settings.ModeLeft}, {kSecond, settings.ModeRight}}};
  for (const auto& [base, mode] : modes) {
    if (!HasBase(base)) continue;
    // A mode is set only when it differs, so an unchanged mode keeps its scales.
    if (IsGraphicMode(mode) && mode != gmSensor && mode != Info(base).GraphicMode) {
      Info(base).GraphicMode = AllowedMode(base, mode);
      ApplyModeDefaults(base);
    }
  }
  const std::array<std::pair<int, const std::string*>, 2> channels{
      {{kPrimary, &settings.ChannelsLeft}, {kSecond, &settings.ChannelsRight}}};
  for (const auto& [base, text] : channels) {
    for (int k = 1; k <= kMaxChannels && k <= static_cast<int>(text->size()); ++k) {
      // One character per channel from channel 1: '1' enables, anything else disables, and
      // channels beyond the text stay as they are.
      Channels(base).SetChannelEnabled(k, (*text)[ChannelIndex(k - 1)] == '1');
    }
  }
  if (!UsesSecondBase()) FActiveBase = kPrimary;
  FAdjust256 = settings.Adjust256;
  FPlot.SetAdjustWidth(FAdjust256);
  ApplyAxes();
  ResizePersistence();
  SetTitle(settings.WindowTitle);
  Redraw();
}

// ----- report-thread news -----

void TGraphicChild::DataReset(int base, bool /*gtvStore*/) {
  // A reset caused by a session change clears the graph; otherwise every draw state of the base
  // restarts at the newest entry and alignment is searched again.
  if (BaseInfo(base).FSessionChanged) {
    BaseInfo(base).ResetSessionChanged();
    ClearGraph();
    return;
  }
  FAligned = false;
  for (auto& state : FDrawState[Slot(base)]) state.Started = false;
  if (HasBase(base)) RestartAtNewest(base);
}

void TGraphicChild::ChannelCountChanged(int base, bool /*gtvStore*/) {
  if (!HasBase(base)) return;
  UpdateChannelCount(base);
  FPlot.ResetYOld(base);
}

void TGraphicChild::RateChanged(int /*base*/, int /*intervalMs*/) {
  ApplyIntervalMs();
  ClearPersistence();
  // Columns drawn at the old rate stand for other times, so the graph and its persistence start
  // over.
  ClearGraph();
}

void TGraphicChild::ModeChanged(int base, int /*mode*/) {
  if (!HasBase(base)) return;
  UpdateChannelCount(base);
  RestartAtNewest(base);
  UpdateCaption();
}

void TGraphicChild::PhaseDiffReset(int base) {
  FPlot.ResetYOld(base);
}

void TGraphicChild::GTVCalibrationChanged(int base) {
  if (Info(base).GraphicMode == gmGTVdiff) FPlot.ResetYOld(base);
}

void TGraphicChild::WBRDataChanged(int base) {
  const int mode = Info(base).GraphicMode;
  if (mode == gmFreqAbs || mode == gmFreqRel) FPlot.ResetYOld(base);
}

void TGraphicChild::UpdateOptions(int /*what*/) {
  if (Services().WindowFormat) FPlot.SetFormatSettings(Services().WindowFormat());
  FPlotArea->update();
}

void TGraphicChild::OnPlotResized(int width, int height) {
  FPlot.SetSize(width, height);
  ResizePersistence();
  Redraw();
}

// ----- settings -----

void TGraphicChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TMDIChild::ReadSettings(settings, prefix);
  // Read once; it chooses between the comma-separated scale keys and the older per-field keys.
  const int version = settings.VersionFormat();
  for (int base : {kPrimary, kSecond}) {
    const std::string b = std::to_string(base);
    const int mode = settings.GetValue(prefix + "GraphicMode" + b, Info(base).GraphicMode);
    if (IsGraphicMode(mode) && mode != gmSensor) Info(base).GraphicMode = AllowedMode(base, mode);
    // Defaults are set before reading, so channels without stored scales keep them.
    Info(base).ApplyDefaultScale();
    // A store without a version number is judged by its keys.
    const bool scaleKeys = settings.FindValue(prefix + "RangeChannels" + b).has_value();
    if (version >= kSettingsVersion || scaleKeys) {
      ReadScales(settings, prefix, base);
    } else {
      ReadScalesVersion2(settings, prefix, base);
    }
    const int selected = settings.GetValue(prefix + "Selected" + b, 1);
    Info(base).SelectedChannel = std::clamp(selected, 1, kMaxChannels);
    ShowSelection(base);
  }
  FAdjust256 = settings.GetValue(prefix + "Adjust256", false);
  FPlot.SetAdjustWidth(FAdjust256);
  // An out-of-range stored index is clamped into the combo box's entries.
  FHorizontalScale = std::clamp(settings.GetValue(prefix + "HScale", 0), 0, kHScaleCount - 1);
  FHScaleBox->setCurrentIndex(FHorizontalScale);
  ApplyAxes();
  ApplyIntervalMs();
  ResizePersistence();
  UpdateCaption();
  Redraw();
}

void TGraphicChild::ReadScales(TAppSettings& settings, const std::string& prefix, int base) {
  const std::string b = std::to_string(base);
  // The stored channel count caps how many Scale_ keys are read.
  const int count = std::clamp(settings.GetValue(prefix + "RangeChannels" + b, 0), 0, kMaxChannels);
  for (int k = 1; k <= count; ++k) {
    const auto text = settings.FindValue(prefix + "Scale_" + b + "_" + std::to_string(k));
    if (!text) continue;
    const std::vector<std::string> parts = SplitScaleText(*text);
    // Entries with fewer than four fields are skipped; a field that fails to parse keeps its
    // current value, and a range outside 1-2-5 or -30..30 keeps the whole range.
    if (parts.size() < 4) continue;
    TScaleInfo& scale = Info(base).Scale[ChannelIndex(k)];
    const int diff = ParseIntOr(parts[0], scale.RangeDiff);
    const int faktor = ParseIntOr(parts[1], scale.RangeFaktor);
    if (IsStoredRange(diff, faktor)) scale.SetRange(diff, faktor);
    // ParseStoredDouble reads the text that FormatShortest writes in SaveScales.
    scale.AvgValue = settings.ParseStoredDouble(parts[2]).value_or(scale.AvgValue);
    scale.OffsetDiv = ParseIntOr(parts[3], scale.OffsetDiv);
  }
}

void TGraphicChild::ReadScalesVersion2(TAppSettings& settings, const std::string& prefix,
                                       int base) {
  const std::string b = std::to_string(base);
  for (int k = 1; k <= kMaxChannels; ++k) {
    const std::string suffix = b + "_" + std::to_string(k);
    // Older stores have one key per field; a channel without a RangeFaktor key keeps its defaults.
    if (!settings.FindValue(prefix + "RangeFaktor" + suffix)) continue;
    TScaleInfo& scale = Info(base).Scale[ChannelIndex(k)];
    const int faktor = settings.GetValue(prefix + "RangeFaktor" + suffix, scale.RangeFaktor);
    const int diff = settings.GetValue(prefix + "RangeDiff" + suffix, scale.RangeDiff);
    if (IsStoredRange(diff, faktor)) scale.SetRange(diff, faktor);
    scale.AvgValue = settings.GetValue(prefix + "AvgValue" + suffix, scale.AvgValue);
    scale.OffsetDiv = settings.GetValue(prefix + "OffsetDiv" + suffix, scale.OffsetDiv);
  }
}

void TGraphicChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TMDIChild::SaveSettings(settings, prefix);
  // The version written here makes ReadSettings take the comma-separated scale keys.
  settings.SetVersionFormat(kSettingsVersion);
  for (int base : {kPrimary, kSecond}) {
    const std::string b = std::to_string(base);
    settings.SetValue(prefix + "GraphicMode" + b, Info(base).GraphicMode);
    SaveScales(settings, prefix, base);
    settings.SetValue(prefix + "Selected" + b, Info(base).SelectedChannel);
  }
  settings.SetValue(prefix + "Adjust256", FAdjust256);
  settings.SetValue(prefix + "HScale", FHorizontalScale);
}

void TGraphicChild::SaveScales(TAppSettings& settings, const std::string& prefix, int base) const {
  const std::string b = std::to_string(base);
  const char separator = settings.FormatSettings.DecimalSeparator;
  // Every channel is written, so the stored count is always kMaxChannels.
  settings.SetValue(prefix + "RangeChannels" + b, kMaxChannels);
  for (int k = 1; k <= kMaxChannels; ++k) {
    const TScaleInfo& scale = Info(base).Scale[ChannelIndex(k)];
    const std::string text = std::to_string(scale.RangeDiff) + std::string(kScaleSeparator) +
                             std::to_string(scale.RangeFaktor) + std::string(kScaleSeparator) +
                             FormatShortest(scale.AvgValue, separator) +
                             std::string(kScaleSeparator) + std::to_string(scale.OffsetDiv);
    settings.SetValue(prefix + "Scale_" + b + "_" + std::to_string(k), text);
  }
}

// ----- copy and export -----

std::string TGraphicChild::CopyValuesText() const {
  const char separator = Services().WindowFormat ? Services().WindowFormat().DecimalSeparator : '.';
  std::string text;
  for (int base : {kPrimary, kSecond}) {
    if (!HasBase(base)) continue;
    const int mode = Info(base).GraphicMode;
    const TChannelValues values = NewestValues(base);
    const TQV_ChannelData& table = Channels(base).Channels();
    for (int k = 1; k <= BaseChannelCount(base); ++k) {
      if (!table.Enabled(k)) continue;
      // Stored values are divided into the mode's unit, so phase values held in ps are copied in
      // seconds.
      const double v = values[ChannelIndex(k - 1)] / GraphStoredUnitDivisor(mode);
      // One tab-separated line per enabled channel: source, channel name, value and unit, ended by
      // CR LF.
      text += SourceCaption(base) + "\t" + table.Name(k) + "\t" + FormatGeneral(v, separator) +
              "\t" + std::string(GraphicModeInfo(mode).Unit) + "\r\n";
    }
  }
  return text;
}

TGraphLegend TGraphicChild::Legend() const {
  std::vector<TGraphLegendSource> sources;
  for (int base : {kPrimary, kSecond}) {
    if (!BaseInfo(base).Session) continue;
    TGraphLegendSource source{SourceCaption(base), {}};
    const TQV_ChannelData& table = Channels(base).Channels();
    // Channel 1 is still considered when the store reports no channels.
    for (int k = 1; k <= std::max(1, BaseChannelCount(base)); ++k) {
      if (table.Enabled(k)) source.Channels.push_back({table.Color(k), table.Name(k)});
    }
    sources.push_back(std::move(source));
  }
  return TGraphLegend(GraphCaption(), std::move(sources));
}

QImage TGraphicChild::RenderImage() {
  const QImage& plot = FPlot.Picture();
  // The legend is as wide as the plot picture and stacked above it.
  const QImage legend = Legend().Render(plot.width());
  QImage image(plot.width(), legend.height() + plot.height(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawImage(0, 0, legend);
  painter.drawImage(0, legend.height(), plot);
  return image;
}

}  // namespace zyn
