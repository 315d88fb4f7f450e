/*
 * Runs the dialog that picks the source session, the QDM or GTV kind, the type, the columns or tau
 * columns, the ADEV mode and the channels of a text window, and the same dialog preset for an
 * existing window. Each choice feeds the next: SourceChanged updates the kinds and calls
 * KindChanged, which updates the types and calls TypeChanged, which refreshes columns, tau
 * captions, ADEV modes, the channel grid, the visible groups and the Ok button. The type radios'
 * button ids are TTextViewType values, so Type() reads the checked id straight back.
 * SetViewSettings pins FFixedSession, which ListedSession then returns instead of the list's row.
 */
#include "ui/FormTextViewSelection.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdint>

#include "app/ZYN_Sessions.h"
#include "ui/QV_Channels.h"
#include "ui/ViewSelectionSources.h"
#include "ui/WindowTitleBox.h"

namespace zyn {

namespace {

// Captions of the six QDM column boxes, box i showing column i; the Δ characters are why
// BuildColumnGroup converts these with fromUtf8.
constexpr std::array<const char*, TFormTextViewSelection::kQdmColumns> kTextQdmColumnCaptions = {
    "Phase",
    "Phase Difference ( Δ Chan. 1)",
    "Frequency Absolute",
    "Frequency Relative",
    "Phase Difference ( Δ Chan. n-1)",
    "Phase Residual"};

// Captions of the four GTV column boxes, box i showing column i.
constexpr std::array<const char*, TFormTextViewSelection::kGtvColumns> kTextGtvColumnCaptions = {
    "Time Interval", "Time Interval Difference", "Time Interval Short Average",
    "Time Interval Long Average"};
// The averaged GTV columns are not offered.
constexpr int kTextGtvOfferedColumns = 2;

// Pairs a type with its radio caption. kTextQdmTypes lists types 0 to 4 in enum order, so
// FQdmTypeRadios[t] is the radio of type t, which UpdateTypeChoices relies on when it indexes with
// tvtQDMVirtual and tvtQDMRaw.
struct TTextTypeRow {
  TTextViewType Type;
  const char* Caption;
};

constexpr std::array<TTextTypeRow, 5> kTextQdmTypes = {{
    {tvtQDMStandard, "Standard"},
    {tvtQDMVirtual, "Virtual"},
    {tvtQDMRaw, "Raw Data"},
    {tvtQDMAllan, "Allan Deviation"},
    {tvtQDMAllanVirtual, "virtual ADEV"},
}};

// FGtvTypeRadios holds these at indices 0 and 1, not at their enum values 5 and 6; only the button
// group's ids carry the enum values.
constexpr std::array<TTextTypeRow, 2> kTextGtvTypes = {{
    {tvtGTVStandard, "Standard"},
    {tvtGTVVirtual, "Virtual"},
}};

// The order matters: UpdateAllanModeChoices falls back to the first enabled mode in this order.
constexpr std::array<TAllanMode, kAllanModeCount> kTextAllanModes = {amFreq, amPhaseRes,
                                                                     amPhaseDiff};

// Types whose channel grid adds the virtual channels to the real ones.
bool IsTextVirtualType(TTextViewType type) {
  return type == tvtQDMVirtual || type == tvtQDMAllanVirtual || type == tvtGTVVirtual;
}

bool IsTextAllanType(TTextViewType type) {
  return type == tvtQDMAllan || type == tvtQDMAllanVirtual;
}

bool IsTextGtvType(TTextViewType type) {
  return type == tvtGTVStandard || type == tvtGTVVirtual;
}

// Entries ColumnChecked reports per type: the tau count for both Allan types, 4 for GTV, 6 for
// standard and virtual QDM, and 1 for raw and sensor windows, whose single column is fixed.
int TextColumnCount(TTextViewType type) {
  if (IsTextAllanType(type)) return TFormTextViewSelection::kTauColumns;
  if (IsTextGtvType(type)) return TFormTextViewSelection::kGtvColumns;
  if (type == tvtQDMStandard || type == tvtQDMVirtual) return TFormTextViewSelection::kQdmColumns;
  return 1;
}

// Uses isHidden rather than !isVisible, because isVisible is false for every child until the
// dialog is shown, while isHidden reports only an explicit hide.
bool IsUsableBox(const QAbstractButton* box) {
  return box->isEnabled() && !box->isHidden();
}

}  // namespace

TFormTextViewSelection::TFormTextViewSelection(QWidget* parent,
                                               std::vector<std::shared_ptr<TSessionItem>> sessions,
                                               bool expertMode, IUiFeedback* feedback)
    : QDialog(parent),
      FSessions(std::move(sessions)),
      FExpertMode(expertMode),
      FFeedback(feedback) {
  // Dropping null entries keeps list row i paired with FSessions[i] and lets every listed session
  // be dereferenced.
  std::erase(FSessions, nullptr);
  setObjectName("FormTextViewSelection");
  setWindowTitle("New Text Window");
  auto* layout = new QVBoxLayout(this);
  FCaption = new QLabel(this);
  FCaption->setObjectName("WindowCaptionLabel");
  FCaption->setVisible(false);
  layout->addWidget(FCaption);
  layout->addWidget(BuildSourceGroup());
  layout->addWidget(BuildKindGroup());
  layout->addWidget(BuildQdmTypeGroup());
  layout->addWidget(BuildGtvTypeGroup());
  layout->addWidget(BuildColumnGroup());
  layout->addWidget(BuildTauGroup());
  layout->addWidget(BuildChannelGroup());
  FTitleBox = new TWindowTitleBox(this);
  layout->addWidget(FTitleBox);
  FOkButton = AddOkCancelRow(*this, *layout);
  for (const auto& session : FSessions) {
    FSources->addItem(QString::fromStdString(ViewSourceListCaption(*session)));
  }
  // The slot is connected only after the list is filled. SourceChanged is then called by hand so
  // the groups get their first enabled and visible states even when the list is empty and no row
  // change fires.
  connect(FSources, &QListWidget::currentRowChanged, this, [this] { SourceChanged(); });
  if (!FSessions.empty()) FSources->setCurrentRow(0);
  SourceChanged();
}

TFormTextViewSelection::~TFormTextViewSelection() = default;

QGroupBox* TFormTextViewSelection::BuildSourceGroup() {
  FSourceGroup = new QGroupBox(" Source: ", this);
  auto* layout = new QVBoxLayout(FSourceGroup);
  FSources = new QListWidget(FSourceGroup);
  FSources->setObjectName("SourceList");
  FSources->setMaximumHeight(90);
  layout->addWidget(FSources);
  return FSourceGroup;
}

QGroupBox* TFormTextViewSelection::BuildKindGroup() {
  FKindGroup = new QGroupBox(this);
  auto* layout = new QHBoxLayout(FKindGroup);
  FKindQdm = new QRadioButton("Phase+Frequency QDM", FKindGroup);
  FKindQdm->setObjectName("KindQdmRadio");
  FKindGtv = new QRadioButton("Interval GTV", FKindGroup);
  FKindGtv->setObjectName("KindGtvRadio");
  // QDM is the starting kind; UpdateKindChoices moves the check when the source has no QDM part.
  FKindQdm->setChecked(true);
  layout->addWidget(FKindQdm);
  layout->addWidget(FKindGtv);
  layout->addStretch();
  // clicked fires only on user action, not on setChecked, so code that checks a kind by hand must
  // run the cascade itself, as SetViewSettings does.
  connect(FKindQdm, &QRadioButton::clicked, this, [this] { KindChanged(); });
  connect(FKindGtv, &QRadioButton::clicked, this, [this] { KindChanged(); });
  return FKindGroup;
}

QGroupBox* TFormTextViewSelection::BuildQdmTypeGroup() {
  FQdmTypeGroup = new QGroupBox(this);
  auto* layout = new QHBoxLayout(FQdmTypeGroup);
  FQdmTypes = new QButtonGroup(FQdmTypeGroup);
  for (std::size_t i = 0; i < kTextQdmTypes.size(); ++i) {
    auto* radio = new QRadioButton(kTextQdmTypes[i].Caption, FQdmTypeGroup);
    // Object name and button id are the enum value, e.g. "QdmTypeRadio_3" and id 3 for
    // tvtQDMAllan.
    radio->setObjectName(QString("QdmTypeRadio_%1").arg(kTextQdmTypes[i].Type));
    FQdmTypes->addButton(radio, kTextQdmTypes[i].Type);
    FQdmTypeRadios[i] = radio;
    layout->addWidget(radio);
  }
  layout->addStretch();
  FQdmTypeRadios[0]->setChecked(true);
  // The virtual ADEV radio starts hidden; UpdateTypeChoices never shows it, only SelectType does
  // when presetting a window of that type.
  FQdmTypeRadios[4]->setVisible(false);
  connect(FQdmTypes, &QButtonGroup::idClicked, this, [this] { TypeChanged(); });
  return FQdmTypeGroup;
}

QGroupBox* TFormTextViewSelection::BuildGtvTypeGroup() {
  FGtvTypeGroup = new QGroupBox(this);
  auto* layout = new QHBoxLayout(FGtvTypeGroup);
  FGtvTypes = new QButtonGroup(FGtvTypeGroup);
  for (std::size_t i = 0; i < kTextGtvTypes.size(); ++i) {
    auto* radio = new QRadioButton(kTextGtvTypes[i].Caption, FGtvTypeGroup);
    radio->setObjectName(QString("GtvTypeRadio_%1").arg(kTextGtvTypes[i].Type));
    FGtvTypes->addButton(radio, kTextGtvTypes[i].Type);
    FGtvTypeRadios[i] = radio;
    layout->addWidget(radio);
  }
  layout->addStretch();
  FGtvTypeRadios[0]->setChecked(true);
  connect(FGtvTypes, &QButtonGroup::idClicked, this, [this] { TypeChanged(); });
  return FGtvTypeGroup;
}

// Each column box starts checked and rechecks Ok when toggled; during construction UpdateOkButton
// returns early because the Ok button does not exist yet.
QCheckBox* TFormTextViewSelection::AddColumnBox(QWidget* parent, const QString& caption,
                                                const QString& name) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  box->setChecked(true);
  connect(box, &QCheckBox::toggled, this, [this] { UpdateOkButton(); });
  return box;
}

QGroupBox* TFormTextViewSelection::BuildColumnGroup() {
  FColumnGroup = new QGroupBox(" Columns: ", this);
  auto* layout = new QVBoxLayout(FColumnGroup);
  for (std::size_t i = 0; i < FQdmColumns.size(); ++i) {
    FQdmColumns[i] = AddColumnBox(FColumnGroup, QString::fromUtf8(kTextQdmColumnCaptions[i]),
                                  QString("QdmColumn_%1").arg(i));
    layout->addWidget(FQdmColumns[i]);
  }
  for (std::size_t i = 0; i < FGtvColumns.size(); ++i) {
    FGtvColumns[i] =
        AddColumnBox(FColumnGroup, kTextGtvColumnCaptions[i], QString("GtvColumn_%1").arg(i));
    // Only the first two GTV boxes start checked; as the box is already connected, this toggle
    // reaches UpdateOkButton, which still returns early here.
    FGtvColumns[i]->setChecked(static_cast<int>(i) < kTextGtvOfferedColumns);
    layout->addWidget(FGtvColumns[i]);
  }
  return FColumnGroup;
}

QGroupBox* TFormTextViewSelection::BuildTauGroup() {
  // Tau boxes fill the grid column by column, seven rows each: box 9 lands at row 9 % 7 = 2,
  // column 9 / 7 = 1. Their captions stay empty until UpdateTauCaptions sets them from the
  // source's interval.
  constexpr int kTauRows = 7;
  FTauGroup = new QGroupBox(" Tau Columns: ", this);
  auto* layout = new QVBoxLayout(FTauGroup);
  auto* grid = new QGridLayout();
  for (std::size_t i = 0; i < FTauColumns.size(); ++i) {
    FTauColumns[i] = AddColumnBox(FTauGroup, QString(), QString("TauColumn_%1").arg(i));
    const int index = static_cast<int>(i);
    grid->addWidget(FTauColumns[i], index % kTauRows, index / kTauRows);
  }
  layout->addLayout(grid);
  auto* row = new QHBoxLayout();
  auto* all = new QPushButton("All", FTauGroup);
  all->setObjectName("TauAllButton");
  auto* none = new QPushButton("None", FTauGroup);
  none->setObjectName("TauNoneButton");
  row->addWidget(all);
  row->addWidget(none);
  row->addStretch();
  connect(all, &QPushButton::clicked, this, [this] { SetAllTaus(true); });
  connect(none, &QPushButton::clicked, this, [this] { SetAllTaus(false); });
  auto* modes = new QGroupBox("ADEV", FTauGroup);
  auto* modeLayout = new QHBoxLayout(modes);
  FAllanModes = new QButtonGroup(modes);
  for (const TAllanMode mode : kTextAllanModes) {
    auto* radio = new QRadioButton(QString::fromStdString(std::string(AllanModeName(mode))), modes);
    radio->setObjectName(QString("AllanModeRadio_%1").arg(mode));
    // ADEV radio ids are TAllanMode values, so button(mode) finds a mode's radio and checkedId
    // maps back to a mode.
    FAllanModes->addButton(radio, mode);
    modeLayout->addWidget(radio);
  }
  // amFreq starts checked; UpdateAllanModeChoices moves the check if the source disables it.
  FAllanModes->button(amFreq)->setChecked(true);
  row->addWidget(modes);
  layout->addLayout(row);
  return FTauGroup;
}

QGroupBox* TFormTextViewSelection::BuildChannelGroup() {
  FChannelGroup = new QGroupBox(" Channels: ", this);
  auto* layout = new QHBoxLayout(FChannelGroup);
  // The 24 cells of a 12 by 2 grid; a click toggles a channel and every change rechecks Ok.
  FGrid.SetColCount(12);
  FGrid.SetRowCount(2);
  FGrid.SetOrientation(coHorizontal);
  FGrid.SetMouseClickAction(mcaToggleEnabled);
  FGrid.SetOnChannelEnabled([this](TQV_ChannelGrid*, int, bool) { UpdateOkButton(); });
  FChannels = new TQV_Channels(FChannelGroup, FGrid, FFeedback);
  FChannels->setObjectName("Channels");
  FChannels->setMinimumSize(240, 40);
  layout->addWidget(FChannels, 1);
  auto* all = new QPushButton("All", FChannelGroup);
  all->setObjectName("ChannelAllButton");
  auto* none = new QPushButton("None", FChannelGroup);
  none->setObjectName("ChannelNoneButton");
  layout->addWidget(all);
  layout->addWidget(none);
  connect(all, &QPushButton::clicked, this, [this] { SetAllChannels(true); });
  connect(none, &QPushButton::clicked, this, [this] { SetAllChannels(false); });
  return FChannelGroup;
}

void TFormTextViewSelection::SourceChanged() {
  UpdateKindChoices();
  KindChanged();
}

void TFormTextViewSelection::UpdateKindChoices() {
  // CounterSession is null with no listed session and for a sensor source, which leaves both kinds
  // disabled.
  const auto counter = CounterSession();
  const bool qdm = counter && ViewSourceHasQdmPart(*counter);
  const bool gtv = counter && ViewSourceHasGtvPart(*counter);
  FKindQdm->setEnabled(qdm);
  FKindGtv->setEnabled(gtv);
  // Both parts with GTV checked keeps GTV; GTV only switches to GTV; QDM only, or neither part,
  // checks QDM, even while it is disabled.
  if (!gtv || (qdm && !FKindGtv->isChecked())) {
    FKindQdm->setChecked(true);
  } else if (!qdm) {
    FKindGtv->setChecked(true);
  }
}

void TFormTextViewSelection::KindChanged() {
  UpdateTypeChoices();
  TypeChanged();
}

void TFormTextViewSelection::UpdateTypeChoices() {
  const auto counter = CounterSession();
  const bool virtualQdm = counter && ViewSourceVirtualQdmCount(*counter) > 0;
  // Virtual shows only when the source has virtual QDM channels; Raw Data shows only in expert
  // mode and is enabled only when the QDM data allows raw text.
  FQdmTypeRadios[tvtQDMVirtual]->setVisible(virtualQdm);
  FQdmTypeRadios[tvtQDMRaw]->setVisible(FExpertMode);
  FQdmTypeRadios[tvtQDMRaw]->setEnabled(counter && counter->QDM_DM()->IsTextRawDataEnabled());
  const auto checked = FQdmTypes->checkedButton();
  // A check left on a radio just hidden or disabled moves to Standard, e.g. Virtual checked and
  // then a source without virtual QDM channels chosen.
  if (checked == nullptr || !IsUsableBox(checked)) FQdmTypeRadios[tvtQDMStandard]->setChecked(true);
  const bool virtualGtv = counter && ViewSourceVirtualGtvCount(*counter) > 0;
  // Without virtual GTV channels Standard is checked and Virtual disabled; UpdateVisibleGroups
  // then hides the GTV type group.
  if (!virtualGtv) FGtvTypeRadios[0]->setChecked(true);
  FGtvTypeRadios[1]->setEnabled(virtualGtv);
}

void TFormTextViewSelection::TypeChanged() {
  UpdateColumnChoices();
  UpdateTauCaptions();
  UpdateAllanModeChoices();
  LoadChannels();
  UpdateVisibleGroups();
  UpdateOkButton();
}

void TFormTextViewSelection::UpdateColumnChoices() {
  const auto counter = CounterSession();
  const TTextViewType type = Type();
  for (std::size_t i = 0; i < FQdmColumns.size(); ++i) {
    const auto mode = static_cast<TTextModeQDM>(i);
    // Box i stands for TTextModeQDM i; the phase column is never offered for the virtual QDM type.
    const bool phaseOfVirtual = type == tvtQDMVirtual && mode == tmPhase;
    const bool available =
        counter && !phaseOfVirtual && ViewQdmTextModeAvailable(*counter->QDM_DM(), mode);
    // A preset window keeps disabled boxes checked, but HasColumnChosen counts only usable boxes,
    // so such a column alone leaves Ok disabled.
    FQdmColumns[i]->setEnabled(available);
    // A new window does not start with a column that has no values.
    if (!available && !FFixedSession) FQdmColumns[i]->setChecked(false);
  }
  for (std::size_t i = 0; i < FGtvColumns.size(); ++i) {
    const auto mode = static_cast<TTextModeGTV>(i);
    FGtvColumns[i]->setEnabled(counter && ViewGtvTextModeAvailable(*counter->GTV_DM(), mode));
  }
}

void TFormTextViewSelection::UpdateTauCaptions() {
  const auto counter = CounterSession();
  // Without a counter source the captions are worked out for a 1000 ms interval.
  const int intervalMs = counter ? ViewSourceIntervalMs(*counter) : 1000;
  for (std::size_t i = 0; i < FTauColumns.size(); ++i) {
    FTauColumns[i]->setText(
        QString::fromStdString(AllanTauCaption(static_cast<int>(i), intervalMs)));
  }
}

void TFormTextViewSelection::UpdateAllanModeChoices() {
  const auto counter = CounterSession();
  for (const TAllanMode mode : kTextAllanModes) {
    // A non-empty hint means the mode can't be used: it is disabled and the hint becomes its
    // tooltip. Without a counter source every mode is disabled.
    const std::string hint = counter ? ViewAllanModeHint(*counter->QDM_DM(), mode) : "";
    QAbstractButton* radio = FAllanModes->button(mode);
    radio->setEnabled(counter && hint.empty());
    radio->setToolTip(QString::fromUtf8(hint.c_str()));
  }
  const auto checked = FAllanModes->checkedButton();
  // A checked mode that is still enabled stays; else the first enabled mode is checked, and if
  // none is enabled the old check remains and AllanMode still returns it.
  if (checked != nullptr && checked->isEnabled()) return;
  for (const TAllanMode mode : kTextAllanModes) {
    if (FAllanModes->button(mode)->isEnabled()) {
      FAllanModes->button(mode)->setChecked(true);
      return;
    }
  }
}

void TFormTextViewSelection::LoadChannels() {
  const auto session = ListedSession();
  const auto counter = CounterSession();
  // No session: an empty grid of one channel with every flag off.
  if (!session) {
    FGrid.InitChannels(TQV_ChannelData());
    FGrid.SetMaxChannels(1);
    SetAllChannels(false);
    return;
  }
  const TTextViewType type = Type();
  // For a sensor source the count comes from its data management, 0 when it has none.
  int count = session->DataManagement() ? session->DataManagement()->ChannelCount() : 0;
  if (!counter) {
    FGrid.InitChannels(session->ChannelData());
  } else if (IsTextGtvType(type)) {
    // GTV channels come from the session that owns the source's GTV part, which Session() returns
    // for the GTV kind too.
    const auto owner = ViewSourceGtvSession(counter);
    count = type == tvtGTVVirtual ? ViewSourceVirtualGtvCount(*counter)
                                  : counter->GTV_DM()->ChannelCount();
    if (type == tvtGTVVirtual) {
      FGrid.InitChannels(owner->ChannelData(), owner->VirtualChannelData());
    } else {
      FGrid.InitChannels(owner->ChannelData());
    }
  } else if (IsTextVirtualType(type)) {
    FGrid.InitChannels(counter->ChannelData(), counter->VirtualChannelData());
    count = ViewSourceVirtualQdmCount(*counter);
  } else {
    FGrid.InitChannels(counter->ChannelData());
    count = counter->QDM_DM()->ChannelCount();
  }
  // Without reports yet the channel count is unknown: all 24 are offered.
  FGrid.SetMaxChannels(count > 0 ? count : kMaxChannels);
}

void TFormTextViewSelection::UpdateVisibleGroups() {
  const bool counter = CounterSession() != nullptr;
  const TTextViewType type = Type();
  const bool gtv = IsTextGtvType(type);
  FKindGroup->setVisible(counter);
  FQdmTypeGroup->setVisible(counter && !gtv);
  // The GTV type group is shown only while Virtual is offered, as Standard alone needs no choice.
  FGtvTypeGroup->setVisible(gtv && FGtvTypeRadios[1]->isEnabled());
  // Standard and virtual QDM (6 columns) and both GTV types show the column group; raw, sensor and
  // Allan types hide it, Allan using the tau group instead.
  FColumnGroup->setVisible(TextColumnCount(type) == kQdmColumns || gtv);
  for (QCheckBox* box : FQdmColumns) box->setVisible(!gtv);
  for (std::size_t i = 0; i < FGtvColumns.size(); ++i) {
    FGtvColumns[i]->setVisible(gtv && static_cast<int>(i) < kTextGtvOfferedColumns);
  }
  FTauGroup->setVisible(IsTextAllanType(type));
  // Resizes the dialog to the groups just shown or hidden.
  adjustSize();
}

bool TFormTextViewSelection::HasColumnChosen() const {
  const TTextViewType type = Type();
  // Raw and sensor windows have one fixed column, so they always count as chosen.
  if (type == tvtQDMRaw || type == tvtSensor) return true;
  const auto chosen = [](const auto& boxes) {
    return std::any_of(boxes.begin(), boxes.end(),
                       [](const QCheckBox* box) { return box->isChecked() && IsUsableBox(box); });
  };
  if (IsTextAllanType(type)) return chosen(FTauColumns);
  return IsTextGtvType(type) ? chosen(FGtvColumns) : chosen(FQdmColumns);
}

bool TFormTextViewSelection::HasChannelChosen() const {
  if (!ListedSession()) return false;
  // Channels count from 1 up to the grid's current maximum; flags above it are ignored.
  for (int k = 1; k <= FGrid.MaxChannels(); ++k) {
    if (FGrid.ChannelEnabled(k)) return true;
  }
  return false;
}

void TFormTextViewSelection::UpdateOkButton() {
  // Toggle signals arrive while the constructor is still building groups; until the Ok button and
  // ADEV group exist nothing is updated.
  if (FOkButton == nullptr || FAllanModes == nullptr) return;
  FOkButton->setEnabled(HasColumnChosen() && HasChannelChosen());
}

void TFormTextViewSelection::SetAllChannels(bool value) {
  // All 24 channel numbers are set, whatever MaxChannels is, so a later source with more channels
  // sees the same flags.
  for (int k = 1; k <= kMaxChannels; ++k) FGrid.SetChannelEnabled(k, value);
  UpdateOkButton();
}

void TFormTextViewSelection::SetAllTaus(bool value) {
  for (QCheckBox* box : FTauColumns) box->setChecked(value);
  UpdateOkButton();
}

void TFormTextViewSelection::SelectType(TTextViewType type) {
  // The sensor type has no radio; it follows from the session alone.
  if (type == tvtSensor) return;
  const bool gtv = IsTextGtvType(type);
  (gtv ? FKindGtv : FKindQdm)->setChecked(true);
  QAbstractButton* radio = gtv ? FGtvTypes->button(type) : FQdmTypes->button(type);
  // The preset type's radio is forced enabled and visible, even one the source would not offer,
  // such as virtual ADEV.
  radio->setEnabled(true);
  radio->setVisible(true);
  radio->setChecked(true);
}

void TFormTextViewSelection::ApplyColumns(const std::vector<bool>& columns) {
  const TTextViewType type = Type();
  std::vector<QCheckBox*> boxes;
  // Entry i sets box i of the current type's boxes; missing entries uncheck, so 4 entries on the 6
  // QDM boxes leave boxes 4 and 5 unchecked, and extra entries are ignored.
  if (IsTextAllanType(type)) {
    boxes.assign(FTauColumns.begin(), FTauColumns.end());
  } else if (IsTextGtvType(type)) {
    boxes.assign(FGtvColumns.begin(), FGtvColumns.end());
  } else {
    boxes.assign(FQdmColumns.begin(), FQdmColumns.end());
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    boxes[i]->setChecked(i < columns.size() && columns[i]);
  }
}

void TFormTextViewSelection::SetViewSettings(const TTextViewChoice& choice) {
  setWindowTitle("Select Columns and Channels for Display");
  // Set first so that ListedSession, and with it every update below, works on the window's session
  // instead of the hidden source list.
  FFixedSession = choice.Session;
  FSourceGroup->setVisible(false);
  FCaption->setText(QString::fromStdString(choice.Caption));
  FCaption->setVisible(true);
  UpdateKindChoices();
  UpdateTypeChoices();
  // Runs after UpdateTypeChoices, which would otherwise move a check on a hidden or disabled radio
  // back to Standard.
  SelectType(choice.Type);
  // The preset ADEV mode can still be moved by UpdateAllanModeChoices inside TypeChanged when the
  // source disables it.
  if (QAbstractButton* mode = FAllanModes->button(choice.AllanMode)) mode->setChecked(true);
  TypeChanged();
  FKindGroup->setEnabled(false);
  FQdmTypeGroup->setEnabled(false);
  FGtvTypeGroup->setEnabled(false);
  // Columns and channels are applied after TypeChanged, because LoadChannels reinitialises the
  // grid there.
  ApplyColumns(choice.Columns);
  const std::size_t count = std::min<std::size_t>(choice.Channels.size(), kMaxChannels);
  for (std::size_t i = 0; i < count; ++i) {
    // '1' enables a channel and any other character disables it; characters past 24 are ignored,
    // and an empty string keeps the flags InitChannels loaded.
    FGrid.SetChannelEnabled(static_cast<int>(i) + 1, choice.Channels[i] == '1');
  }
  FTitleBox->SetTitle(choice.WindowTitle);
  UpdateOkButton();
}

std::shared_ptr<TSessionItem> TFormTextViewSelection::ListedSession() const {
  if (FFixedSession) return FFixedSession;
  const int row = FSources->currentRow();
  // Row -1, when no row is current, gives no session.
  if (row < 0 || row >= static_cast<int>(FSessions.size())) return nullptr;
  return FSessions[static_cast<std::size_t>(row)];
}

std::shared_ptr<TQVSessionItem> TFormTextViewSelection::CounterSession() const {
  return ViewSourceCounterSession(ListedSession());
}

bool TFormTextViewSelection::IsGtvKind() const {
  return FKindGtv->isChecked();
}

std::shared_ptr<TSessionItem> TFormTextViewSelection::Session() const {
  const auto counter = CounterSession();
  // For the GTV kind this is the session owning the GTV part, which can differ from the listed
  // one.
  if (counter && IsGtvKind()) return ViewSourceGtvSession(counter);
  return ListedSession();
}

TTextViewType TFormTextViewSelection::Type() const {
  // A listed session that is no counter session makes a sensor window; with no type radio checked,
  // Standard of the checked kind is returned.
  if (ListedSession() && !CounterSession()) return tvtSensor;
  const int id = IsGtvKind() ? FGtvTypes->checkedId() : FQdmTypes->checkedId();
  if (id < 0) return IsGtvKind() ? tvtGTVStandard : tvtQDMStandard;
  return static_cast<TTextViewType>(id);
}

// Reports the plain checks of the type's boxes; unlike HasColumnChosen it does not skip disabled
// or hidden ones.
std::vector<bool> TFormTextViewSelection::ColumnChecked() const {
  const TTextViewType type = Type();
  std::vector<bool> columns;
  const auto take = [&columns](const auto& boxes) {
    for (const QCheckBox* box : boxes) columns.push_back(box->isChecked());
  };
  if (IsTextAllanType(type)) {
    take(FTauColumns);
  } else if (IsTextGtvType(type)) {
    take(FGtvColumns);
  } else if (TextColumnCount(type) == kQdmColumns) {
    take(FQdmColumns);
  } else {
    columns.push_back(true);
  }
  return columns;
}

std::string TFormTextViewSelection::ChannelEnabledString() const {
  return FGrid.ChannelEnabledString();
}

std::string TFormTextViewSelection::WindowTitle() const {
  return FTitleBox->Title();
}

TAllanMode TFormTextViewSelection::AllanMode() const {
  const int id = FAllanModes->checkedId();
  // amFreq when no ADEV radio is checked.
  return id < 0 ? amFreq : static_cast<TAllanMode>(id);
}

}  // namespace zyn
