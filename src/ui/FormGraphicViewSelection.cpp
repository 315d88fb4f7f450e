/*
 * Builds two identical side panels, each with a source combo, colour strip, kind radios, channel
 * grid and the QDM and GTV mode groups, and keeps them consistent as the user changes source, kind
 * or the Standard/Double choice. Changes run along a fixed chain. SourceChanged recolours the
 * strip and repairs the kind. KindChanged then shows the matching mode group, reloads the
 * channels, marks which modes can be delivered, makes sure a usable mode is checked and
 * re-evaluates Ok. The right side counts only while Double Graphic is checked. SetViewSettings
 * drives the same chain from a stored TGraphicViewChoice, and GetViewSettings reads the widgets
 * back into one.
 */
#include "ui/FormGraphicViewSelection.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ZYN_Sessions.h"
#include "ui/QV_Channels.h"
#include "ui/QtColor.h"
#include "ui/ViewSelectionSources.h"
#include "ui/WindowTitleBox.h"

namespace zyn {

namespace {

// These values are the QButtonGroup ids of the kind radios and the indices into KindRadios, so
// they must stay 0..3 in the order of kGraphicKindCaptions.
enum TGraphicSourceKind : int { gskQdm = 0, gskQdmVirtual = 1, gskGtv = 2, gskGtvVirtual = 3 };

constexpr std::array<const char*, 4> kGraphicKindCaptions = {
    "Phase+Frequency QDM", "Phase+Frequency QDM virtual", "Interval GTV", "Interval GTV virtual"};

// What a counter mode needs from the report mode.
enum class TGraphicNeed { Frequency, PhaseDiff, PhaseResidual, Allan };

// Mode is both the button id and the ModeRadios index. Need selects the check in GraphicModeHint.
// Allan matters only for the Allan rows.
struct TGraphicModeRow {
  int Mode;
  const char* Caption;
  TGraphicNeed Need;
  TAllanMode Allan;
};

// This order is the display order and also the order EnsureModeChecked searches for the first
// usable mode. Every Mode must be below kModeSlots. Phase Trim is checked like the phase
// difference modes.
constexpr std::array<TGraphicModeRow, 9> kGraphicQdmModes = {{
    {1, "Frequency Absolute", TGraphicNeed::Frequency, amFreq},
    {2, "Frequency Relative", TGraphicNeed::Frequency, amFreq},
    {0, "Phase Difference ( Δ Chan. 1)", TGraphicNeed::PhaseDiff, amFreq},
    {7, "Phase Difference ( Δ Chan. n-1)", TGraphicNeed::PhaseDiff, amFreq},
    {6, "Phase Residual", TGraphicNeed::PhaseResidual, amFreq},
    {4, "Phase Trim", TGraphicNeed::PhaseDiff, amFreq},
    {TGraphicViewChoice::kModeAdevFreq, "ADEV[Freq]", TGraphicNeed::Allan, amFreq},
    {TGraphicViewChoice::kModeAdevPhaseRes, "ADEV[PhaseRes]", TGraphicNeed::Allan, amPhaseRes},
    {TGraphicViewChoice::kModeAdevPhaseDiff, "ADEV[PhaseDiff 1]", TGraphicNeed::Allan, amPhaseDiff},
}};

constexpr const char* kNoFrequencyHint = "No Frequency values for Phase Difference report modes";
constexpr const char* kNoPhaseDiffHint = "No Phase difference values for Frequency report modes";
constexpr const char* kNoResidualHint = "Phase residual values only for report modes Phase";

// A plain range test, so it assumes the ADEV mode numbers run contiguously from kModeAdevFreq to
// kModeAdevPhaseDiff.
bool IsAllanGraphicMode(int mode) {
  return mode >= TGraphicViewChoice::kModeAdevFreq &&
         mode <= TGraphicViewChoice::kModeAdevPhaseDiff;
}

bool IsGtvGraphicKind(int kind) {
  return kind == gskGtv || kind == gskGtvVirtual;
}

// Empty when the store can deliver the mode now, else why not.
std::string GraphicModeHint(const TQDM_DataManagement& store, const TGraphicModeRow& row) {
  // Each plain need is tested against one text mode of the store; Allan rows take their reason, if
  // any, from ViewAllanModeHint.
  switch (row.Need) {
    case TGraphicNeed::Frequency:
      return ViewQdmTextModeAvailable(store, tmFreqAbs) ? "" : kNoFrequencyHint;
    case TGraphicNeed::PhaseDiff:
      return ViewQdmTextModeAvailable(store, tmPhaseDiff) ? "" : kNoPhaseDiffHint;
    case TGraphicNeed::PhaseResidual:
      return ViewQdmTextModeAvailable(store, tmPhaseResiduum) ? "" : kNoResidualHint;
    case TGraphicNeed::Allan:
      return ViewAllanModeHint(store, row.Allan);
  }
  // Reached only when Need holds a value outside the enum; such a row counts as available.
  return {};
}

// The list position of a session; a GTV copy that is not listed is found as its original.
int IndexOfGraphicSource(const std::vector<std::shared_ptr<TQVSessionItem>>& sources,
                         const std::shared_ptr<TSessionItem>& session) {
  // The given session is first reduced to its counter session; a session without one gives -1,
  // which makes SelectSession leave the combo as it is.
  const auto counter = ViewSourceCounterSession(session);
  if (!counter) return -1;
  auto found = std::find(sources.begin(), sources.end(), counter);
  if (found == sources.end() && counter->IsCopy()) {
    found = std::find(sources.begin(), sources.end(), counter->LinkedSession());
  }
  return found == sources.end() ? -1 : static_cast<int>(found - sources.begin());
}

// Object names are 1-based per side: side 0 gives SidePanel1 and side 1 gives SidePanel2.
QString SideName(const char* name, int side) {
  return QString("%1%2").arg(name).arg(side + 1);
}

}  // namespace

TFormGraphicViewSelection::TFormGraphicViewSelection(
    QWidget* parent, std::vector<std::shared_ptr<TSessionItem>> sessions,
    [[maybe_unused]] bool expertMode, IUiFeedback* feedback)
    : QDialog(parent), FFeedback(feedback) {
  // Only counter sessions are kept. Both combos list FSessions in this order, so a combo index is
  // also an FSessions index.
  for (const auto& session : sessions) {
    if (auto counter = ViewSourceCounterSession(session)) FSessions.push_back(std::move(counter));
  }
  setObjectName("FormGraphicViewSelection");
  setWindowTitle("New Graphic Window");
  auto* layout = new QVBoxLayout(this);
  auto* kindRow = new QHBoxLayout();
  FStandard = new QRadioButton("Standard Graphic", this);
  FStandard->setObjectName("StandardGraphicRadio");
  FDouble = new QRadioButton("Double Graphic", this);
  FDouble->setObjectName("DoubleGraphicRadio");
  // Both radios have the dialog as parent, so Qt's auto-exclusivity keeps only one of them
  // checked; only FDouble is ever read.
  FStandard->setChecked(true);
  kindRow->addWidget(FStandard);
  kindRow->addWidget(FDouble);
  kindRow->addStretch();
  layout->addLayout(kindRow);
  auto* sides = new QHBoxLayout();
  sides->addWidget(BuildSide(0));
  sides->addWidget(BuildSide(1));
  layout->addLayout(sides);
  FTitleBox = new TWindowTitleBox(this);
  layout->addWidget(FTitleBox);
  FAdjust256 = new QCheckBox("Plot width multiple of 256", this);
  FAdjust256->setObjectName("Adjust256Check");
  layout->addWidget(FAdjust256);
  // The grid callbacks created by BuildSide can run before this point; UpdateOkButton skips them
  // while FOkButton is still null.
  FOkButton = AddOkCancelRow(*this, *layout);
  // Runs the source chain for both sides while Double is still unchecked, so the mode groups of
  // side 1 stay hidden.
  FillSources();
  connect(FDouble, &QRadioButton::toggled, this, [this] { DoubleChanged(); });
  // Called directly once, because the toggled connection has not fired; this sets the visibility
  // of side 1 and the left Allan modes for Standard mode.
  DoubleChanged();
}

TFormGraphicViewSelection::~TFormGraphicViewSelection() = default;

QWidget* TFormGraphicViewSelection::BuildSide(int side) {
  auto* panel = new QWidget(this);
  panel->setObjectName(SideName("SidePanel", side));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(BuildSourceGroup(side));
  layout->addWidget(BuildChannelPanel(side));
  layout->addWidget(BuildQdmModes(side));
  layout->addWidget(BuildGtvModes(side));
  layout->addStretch();
  return panel;
}

QGroupBox* TFormGraphicViewSelection::BuildSourceGroup(int side) {
  // side must be 0 or 1; FSides has exactly two entries.
  TSide& s = FSides[static_cast<std::size_t>(side)];
  s.SourceGroup = new QGroupBox(" Select Source: ", this);
  auto* layout = new QVBoxLayout(s.SourceGroup);
  s.Source = new QComboBox(s.SourceGroup);
  s.Source->setObjectName(SideName("SourceBox", side));
  s.Strip = new QFrame(s.SourceGroup);
  s.Strip->setObjectName(SideName("ColorStrip", side));
  s.Strip->setFixedHeight(6);
  // Without auto-fill, the Window colour set in SourceChanged would not paint the strip.
  s.Strip->setAutoFillBackground(true);
  layout->addWidget(s.Source);
  layout->addWidget(s.Strip);
  s.Kinds = new QButtonGroup(s.SourceGroup);
  // The kind ids 0..3 follow kGraphicKindCaptions and TGraphicSourceKind.
  for (std::size_t kind = 0; kind < kGraphicKindCaptions.size(); ++kind) {
    auto* radio = new QRadioButton(kGraphicKindCaptions[kind], s.SourceGroup);
    radio->setObjectName(SideName("KindRadio", side) + QString("_%1").arg(kind));
    s.Kinds->addButton(radio, static_cast<int>(kind));
    s.KindRadios[kind] = radio;
    layout->addWidget(radio);
  }
  // Fires when the user changes the source and when SelectSession calls setCurrentIndex;
  // FillSources blocks this signal and calls SourceChanged itself.
  connect(s.Source, &QComboBox::currentIndexChanged, this, [this, side] { SourceChanged(side); });
  // idClicked comes only from clicks, not from SelectKind's setChecked, so a kind changed by code
  // needs an explicit KindChanged call.
  connect(s.Kinds, &QButtonGroup::idClicked, this, [this, side] { KindChanged(side); });
  return s.SourceGroup;
}

QWidget* TFormGraphicViewSelection::BuildChannelPanel(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  s.ChannelPanel = new QWidget(this);
  auto* layout = new QVBoxLayout(s.ChannelPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel("Channels:", s.ChannelPanel));
  // 6 columns by 4 rows give the 24 channel cells.
  s.Grid.SetColCount(6);
  s.Grid.SetRowCount(4);
  s.Grid.SetOrientation(coHorizontal);
  s.Grid.SetMouseClickAction(mcaToggleEnabled);
  // Each channel the user toggles re-evaluates Ok.
  s.Grid.SetOnChannelEnabled([this](TQV_ChannelGrid*, int, bool) { UpdateOkButton(); });
  s.Channels = new TQV_Channels(s.ChannelPanel, s.Grid, FFeedback);
  s.Channels->setObjectName(SideName("Channels", side));
  s.Channels->setMinimumSize(150, 100);
  layout->addWidget(s.Channels);
  auto* buttons = new QHBoxLayout();
  auto* all = new QPushButton("All", s.ChannelPanel);
  all->setObjectName(SideName("AllButton", side));
  auto* none = new QPushButton("None", s.ChannelPanel);
  none->setObjectName(SideName("NoneButton", side));
  buttons->addWidget(all);
  buttons->addWidget(none);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(all, &QPushButton::clicked, this, [this, side] { SetAllChannels(side, true); });
  connect(none, &QPushButton::clicked, this, [this, side] { SetAllChannels(side, false); });
  return s.ChannelPanel;
}

// Registers the radio under id mode in the side's button group and in ModeRadios[mode]; mode must
// be below kModeSlots.
QRadioButton* TFormGraphicViewSelection::AddModeRadio(int side, QVBoxLayout* layout, int mode,
                                                      const char* caption) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  auto* radio = new QRadioButton(QString::fromUtf8(caption), this);
  radio->setObjectName(SideName("ModeRadio", side) + QString("_%1").arg(mode));
  s.Modes->addButton(radio, mode);
  s.ModeRadios[static_cast<std::size_t>(mode)] = radio;
  layout->addWidget(radio);
  return radio;
}

QGroupBox* TFormGraphicViewSelection::BuildQdmModes(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  // One group is shared by the QDM and GTV radios of a side, so all its modes are mutually
  // exclusive; BuildSide must call this before BuildGtvModes, which uses s.Modes.
  s.Modes = new QButtonGroup(this);
  s.QdmModes = new QGroupBox("Phase+Frequency Counter QDM ", this);
  auto* layout = new QVBoxLayout(s.QdmModes);
  for (const TGraphicModeRow& row : kGraphicQdmModes) {
    AddModeRadio(side, layout, row.Mode, row.Caption);
  }
  return s.QdmModes;
}

QGroupBox* TFormGraphicViewSelection::BuildGtvModes(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  s.GtvModes = new QGroupBox(" Interval Counter GTV", this);
  auto* layout = new QVBoxLayout(s.GtvModes);
  AddModeRadio(side, layout, TGraphicViewChoice::kModeGtvDiff, "Interval Difference");
  return s.GtvModes;
}

void TFormGraphicViewSelection::FillSources() {
  // Each combo is filled with its signals blocked, and SourceChanged then runs once per side.
  for (int side = 0; side < 2; ++side) {
    QComboBox* box = FSides[static_cast<std::size_t>(side)].Source;
    const QSignalBlocker block(box);
    for (const auto& session : FSessions) {
      box->addItem(QString::fromStdString(ViewSourceListCaption(*session)));
    }
    const int count = static_cast<int>(FSessions.size());
    // The second source box starts at the second source when there is one.
    box->setCurrentIndex(count == 0 ? -1 : std::min(side, count - 1));
    // Example: with one session, side 0 takes index 0 and side 1 takes min(1, 0) = 0; with none,
    // both sides take -1 and have no session.
    SourceChanged(side);
  }
}

void TFormGraphicViewSelection::SourceChanged(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  const auto session = SideCounterSession(side);
  QPalette palette = s.Strip->palette();
  // Gray marks a side without a session.
  palette.setColor(QPalette::Window, session ? ToQColor(session->Color()) : QColor(Qt::gray));
  s.Strip->setPalette(palette);
  // The kind is repaired first, so KindChanged lays out groups and channels for a usable kind.
  UpdateKindChoices(side);
  KindChanged(side);
}

void TFormGraphicViewSelection::UpdateKindChoices(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  const auto session = SideCounterSession(side);
  const bool qdm = session && ViewSourceHasQdmPart(*session);
  const bool gtv = session && ViewSourceHasGtvPart(*session);
  // A kind is disabled when the session lacks that part; a virtual kind is hidden rather than
  // disabled when it has no virtual channels. The short-circuit of qdm and gtv keeps the count
  // calls off a null session.
  s.KindRadios[gskQdm]->setEnabled(qdm);
  s.KindRadios[gskGtv]->setEnabled(gtv);
  s.KindRadios[gskQdmVirtual]->setVisible(qdm && ViewSourceVirtualQdmCount(*session) > 0);
  s.KindRadios[gskGtvVirtual]->setVisible(gtv && ViewSourceVirtualGtvCount(*session) > 0);
  // A checkedId of -1, as right after construction, counts as unusable.
  const int kind = SideKind(side);
  const bool kindUsable = kind >= 0 && s.KindRadios[static_cast<std::size_t>(kind)]->isEnabled() &&
                          !s.KindRadios[static_cast<std::size_t>(kind)]->isHidden();
  // Falls back to QDM when it is available, otherwise to GTV even if that radio is disabled, as
  // happens with no session at all.
  if (!kindUsable) SelectKind(side, qdm ? gskQdm : gskGtv);
}

void TFormGraphicViewSelection::SelectKind(int side, int kind) {
  QRadioButton* radio =
      FSides[static_cast<std::size_t>(side)].KindRadios[static_cast<std::size_t>(kind)];
  // The radio's own signals are blocked, and setChecked emits no idClicked anyway, so callers run
  // KindChanged themselves.
  const QSignalBlocker block(radio);
  radio->setChecked(true);
}

void TFormGraphicViewSelection::KindChanged(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  const bool gtv = IsGtvGraphicKind(SideKind(side));
  // The mode groups of side 1 stay hidden in Standard mode; those of side 0 always show.
  const bool shown = side == 0 || IsDouble();
  s.QdmModes->setVisible(shown && !gtv);
  s.GtvModes->setVisible(shown && gtv);
  // The order matters: channels and mode availability must match the new kind before
  // EnsureModeChecked picks a mode, and UpdateOkButton reads the reloaded grid.
  LoadChannels(side);
  UpdateModeChoices(side);
  EnsureModeChecked(side);
  UpdateOkButton();
}

void TFormGraphicViewSelection::LoadChannels(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  const auto session = SideCounterSession(side);
  // With no session the grid gets empty data, a single slot and every channel switched off.
  if (!session) {
    s.Grid.InitChannels(TQV_ChannelData());
    s.Grid.SetMaxChannels(1);
    SetAllChannels(side, false);
    return;
  }
  const int kind = SideKind(side);
  // For GTV kinds the channel data comes from the GTV counterpart, while the count is read from
  // the counter session's GTV store.
  const auto owner = IsGtvGraphicKind(kind) ? ViewSourceGtvSession(session) : session;
  int count = IsGtvGraphicKind(kind) ? session->GTV_DM()->ChannelCount()
                                     : session->QDM_DM()->ChannelCount();
  // Virtual kinds pass the real and the virtual channel data, and the grid size becomes the
  // virtual count.
  if (kind == gskQdmVirtual || kind == gskGtvVirtual) {
    s.Grid.InitChannels(owner->ChannelData(), owner->VirtualChannelData());
    count = kind == gskQdmVirtual ? ViewSourceVirtualQdmCount(*session)
                                  : ViewSourceVirtualGtvCount(*session);
  } else {
    s.Grid.InitChannels(owner->ChannelData());
  }
  // Without reports yet the channel count is unknown: all 24 are offered.
  s.Grid.SetMaxChannels(count > 0 ? count : kMaxChannels);
}

void TFormGraphicViewSelection::UpdateModeChoices(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  const auto session = SideCounterSession(side);
  // The Allan selections open a window of their own: only for one source on the left.
  const bool allanOffered = side == 0 && !IsDouble();
  for (const TGraphicModeRow& row : kGraphicQdmModes) {
    QRadioButton* radio = s.ModeRadios[static_cast<std::size_t>(row.Mode)];
    // Every QDM row is tested against the QDM store even while a GTV kind is shown. The hint also
    // serves as the tooltip of a disabled mode; with no session every mode is disabled and the
    // tooltip is empty.
    const std::string hint = session ? GraphicModeHint(*session->QDM_DM(), row) : "";
    radio->setEnabled(session && hint.empty());
    radio->setToolTip(QString::fromUtf8(hint.c_str()));
    // Only Allan rows change visibility here.
    if (row.Need == TGraphicNeed::Allan) radio->setVisible(allanOffered);
  }
  QRadioButton* gtvRadio = s.ModeRadios[TGraphicViewChoice::kModeGtvDiff];
  // The single GTV mode needs nothing but a session.
  gtvRadio->setEnabled(session != nullptr);
}

void TFormGraphicViewSelection::EnsureModeChecked(int side) {
  TSide& s = FSides[static_cast<std::size_t>(side)];
  // GTV kinds have one mode, so it is always checked.
  if (IsGtvGraphicKind(SideKind(side))) {
    s.ModeRadios[TGraphicViewChoice::kModeGtvDiff]->setChecked(true);
    return;
  }
  QAbstractButton* current = s.Modes->checkedButton();
  // A GTV mode still checked from an earlier GTV kind must be replaced once the kind is QDM.
  if (current != nullptr && current->isEnabled() && !current->isHidden() &&
      s.Modes->checkedId() != TGraphicViewChoice::kModeGtvDiff) {
    return;
  }
  QRadioButton* first = nullptr;
  for (const TGraphicModeRow& row : kGraphicQdmModes) {
    QRadioButton* radio = s.ModeRadios[static_cast<std::size_t>(row.Mode)];
    if (radio->isEnabled() && !radio->isHidden()) {
      first = radio;
      break;
    }
  }
  // Nothing deliverable now: the frequency graph waits for its values.
  (first != nullptr ? first : s.ModeRadios[kGraphicQdmModes[0].Mode])->setChecked(true);
}

void TFormGraphicViewSelection::DoubleChanged() {
  const bool two = IsDouble();
  // Only the source group and the channel panel of side 1 are toggled here; its mode groups follow
  // through KindChanged(1).
  FSides[1].SourceGroup->setVisible(two);
  FSides[1].ChannelPanel->setVisible(two);
  KindChanged(1);
  // The left Allan modes exist only in Standard mode, so the modes of side 0 and its checked mode
  // are refreshed too.
  UpdateModeChoices(0);
  EnsureModeChecked(0);
  UpdateOkButton();
  // Resizes the dialog to the panels now visible.
  adjustSize();
}

void TFormGraphicViewSelection::SetAllChannels(int side, bool value) {
  TQV_ChannelGrid& grid = FSides[static_cast<std::size_t>(side)].Grid;
  // Channels are numbered 1..kMaxChannels, no matter what the grid's current maximum is.
  for (int k = 1; k <= kMaxChannels; ++k) grid.SetChannelEnabled(k, value);
  UpdateOkButton();
}

void TFormGraphicViewSelection::ApplyChannelString(int side, const std::string& channels) {
  TQV_ChannelGrid& grid = FSides[static_cast<std::size_t>(side)].Grid;
  // Character i is channel i+1: '1' enables it and any other character disables it, while channels
  // past the string keep their state. Example: "101" enables 1 and 3, disables 2 and leaves 4..24
  // as they were.
  const std::size_t count = std::min<std::size_t>(channels.size(), kMaxChannels);
  for (std::size_t i = 0; i < count; ++i) {
    grid.SetChannelEnabled(static_cast<int>(i) + 1, channels[i] == '1');
  }
  UpdateOkButton();
}

bool TFormGraphicViewSelection::SideHasChannel(int side) const {
  const TQV_ChannelGrid& grid = FSides[static_cast<std::size_t>(side)].Grid;
  // A side without a source never counts, whatever its grid holds.
  if (!SideCounterSession(side)) return false;
  // Only channels up to the grid's current maximum count; an enabled channel beyond it does not.
  for (int k = 1; k <= grid.MaxChannels(); ++k) {
    if (grid.ChannelEnabled(k)) return true;
  }
  return false;
}

void TFormGraphicViewSelection::UpdateOkButton() {
  if (FOkButton == nullptr) return;
  // The right side counts only in Double mode.
  FOkButton->setEnabled(SideHasChannel(0) || (IsDouble() && SideHasChannel(1)));
}

void TFormGraphicViewSelection::SelectSession(int side,
                                              const std::shared_ptr<TSessionItem>& session) {
  const int index = IndexOfGraphicSource(FSessions, session);
  if (index >= 0) FSides[static_cast<std::size_t>(side)].Source->setCurrentIndex(index);
}

void TFormGraphicViewSelection::SetViewSettings(const TGraphicViewChoice& choice) {
  setWindowTitle("Select Channels and Mode for Display");
  // toggled, and so DoubleChanged, fires only when this actually changes the state.
  FDouble->setChecked(choice.SessionRight != nullptr);
  const std::array<const std::shared_ptr<TSessionItem>*, 2> sessions = {&choice.SessionLeft,
                                                                        &choice.SessionRight};
  const std::array<int, 2> modes = {choice.ModeLeft, choice.ModeRight};
  const std::array<bool, 2> virtuals = {choice.IsVirtual, choice.IsVirtualRight};
  const std::array<const std::string*, 2> channels = {&choice.ChannelsLeft, &choice.ChannelsRight};
  // The right side is applied only when the choice has a right session.
  for (int side = 0; side < (choice.SessionRight ? 2 : 1); ++side) {
    const auto index = static_cast<std::size_t>(side);
    // When the session is not listed, the combo keeps its current source, but kind, mode and
    // channels are still applied.
    SelectSession(side, *sessions[index]);
    const bool gtv = modes[index] == TGraphicViewChoice::kModeGtvDiff;
    // Example: the GTV difference mode with IsVirtual set gives gskGtvVirtual, and any other mode
    // without it gives gskQdm. SelectKind does not check whether that radio is enabled.
    SelectKind(side, gtv ? (virtuals[index] ? gskGtvVirtual : gskGtv)
                         : (virtuals[index] ? gskQdmVirtual : gskQdm));
    // Needed because SelectKind raises no signal; it picks a default mode, which the stored mode
    // then overrides.
    KindChanged(side);
    if (modes[index] >= 0 && modes[index] < kModeSlots) {
      // Unused slots of ModeRadios are nullptr and are skipped; a radio that exists is checked
      // even if it is disabled.
      if (QRadioButton* radio = FSides[index].ModeRadios[static_cast<std::size_t>(modes[index])]) {
        radio->setChecked(true);
      }
    }
    // The channels come last, after KindChanged has reloaded the grid, so the stored pattern is
    // not overwritten.
    ApplyChannelString(side, *channels[index]);
  }
  FTitleBox->SetTitle(choice.WindowTitle);
  FAdjust256->setChecked(choice.Adjust256);
  UpdateOkButton();
}

TGraphicViewChoice TFormGraphicViewSelection::GetViewSettings() const {
  TGraphicViewChoice choice;
  choice.SessionLeft = SessionLeft();
  choice.SessionRight = SessionRight();
  choice.ModeLeft = ModeLeft();
  choice.ModeRight = ModeRight();
  choice.IsVirtual = IsVirtual();
  choice.IsVirtualRight = IsVirtualRight();
  choice.ChannelsLeft = ChannelEnabledString(1);
  // The right channels are empty in Standard mode, where SessionRight is null.
  choice.ChannelsRight = choice.SessionRight ? ChannelEnabledString(2) : "";
  choice.WindowTitle = WindowTitle();
  choice.Adjust256 = Adjust256();
  return choice;
}

bool TFormGraphicViewSelection::IsDouble() const {
  return FDouble->isChecked();
}

std::shared_ptr<TSessionItem> TFormGraphicViewSelection::SessionRight() const {
  return IsDouble() ? SideSession(1) : nullptr;
}

bool TFormGraphicViewSelection::IsAllanSelection() const {
  return IsAllanGraphicMode(ModeLeft());
}

TAllanMode TFormGraphicViewSelection::AllanMode() const {
  // An ADEV mode becomes its offset from kModeAdevFreq, cast to TAllanMode; any other selection
  // reports amFreq.
  return IsAllanSelection()
             ? static_cast<TAllanMode>(ModeLeft() - TGraphicViewChoice::kModeAdevFreq)
             : amFreq;
}

std::string TFormGraphicViewSelection::WindowTitle() const {
  return FTitleBox->Title();
}

std::string TFormGraphicViewSelection::ChannelEnabledString(int base) const {
  // Base 2 selects the right side; any other value selects the left.
  const int side = base == 2 ? 1 : 0;
  return FSides[static_cast<std::size_t>(side)].Grid.ChannelEnabledString();
}

bool TFormGraphicViewSelection::Adjust256() const {
  return FAdjust256->isChecked();
}

TQV_ChannelGrid& TFormGraphicViewSelection::ChannelGrid(int base) {
  return FSides[base == 2 ? 1 : 0].Grid;
}

std::shared_ptr<TQVSessionItem> TFormGraphicViewSelection::SideCounterSession(int side) const {
  const int index = FSides[static_cast<std::size_t>(side)].Source->currentIndex();
  // The -1 of an empty combo, or any index outside FSessions, gives no session.
  if (index < 0 || index >= static_cast<int>(FSessions.size())) return nullptr;
  return FSessions[static_cast<std::size_t>(index)];
}

std::shared_ptr<TSessionItem> TFormGraphicViewSelection::SideSession(int side) const {
  const auto session = SideCounterSession(side);
  if (!session) return nullptr;
  // For GTV kinds the GTV counterpart is returned, so SessionLeft and SessionRight can differ from
  // the combo's entry.
  return IsGtvGraphicKind(SideKind(side)) ? ViewSourceGtvSession(session) : session;
}

int TFormGraphicViewSelection::SideKind(int side) const {
  // -1 while no kind radio is checked.
  return FSides[static_cast<std::size_t>(side)].Kinds->checkedId();
}

int TFormGraphicViewSelection::SideMode(int side) const {
  // -1 while no mode radio of the side is checked.
  return FSides[static_cast<std::size_t>(side)].Modes->checkedId();
}

bool TFormGraphicViewSelection::SideVirtual(int side) const {
  const int kind = SideKind(side);
  return kind == gskQdmVirtual || kind == gskGtvVirtual;
}

}  // namespace zyn
