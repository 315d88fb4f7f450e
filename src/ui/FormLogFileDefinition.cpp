/*
 * Implements a dialog in which every user action is forwarded to a TLogDefinitionEditor, after
 * which ShowState copies the editor's whole state back into the widgets. The static areas (source,
 * panels, file, options) are built once in the constructor. Each source panel of the editor gets a
 * heap TPanelWidgets record whose group box sits in a scrolling host layout, and FPanels must stay
 * index-aligned with the editor's Panels() list. Handlers use Qt's user-only signals (clicked,
 * activated, textEdited), so the programmatic updates in ShowState do not feed back into the
 * editor.
 */
#include "ui/FormLogFileDefinition.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// Channel cell n goes to row (n-1)/12, column (n-1)%12. For example, channel 13, if present, lands
// in row 1, column 0.
constexpr int kChannelColumns = 12;
// Type boxes fill three per row, in the order chosen in AddPanelWidgets.
constexpr int kTypeColumns = 3;

// Object names of the source boxes, in TLogPanelKind order.
constexpr std::array<const char*, kLogSourceBoxCount> kSourceBoxNames = {
    "PhaseFrequencyQDM", "IntervalGTV", "QDMVirtual", "GTVVirtual"};

QString QtText(const std::string& text) {
  return QString::fromStdString(text);
}

// All three flags are rewritten on every refresh, so a widget never keeps a stale state from an
// earlier panel or source.
void ShowBox(QCheckBox& widget, const TLogEditorBox& box) {
  widget.setVisible(box.Visible);
  widget.setEnabled(box.Enabled);
  widget.setChecked(box.Checked);
}

QPushButton* NamedButton(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // With auto-default off, a focused button does not take Enter. Enter therefore reaches only the
  // default button, Ok.
  button->setAutoDefault(false);
  return button;
}

QCheckBox* NamedCheckBox(const QString& text, const QString& name, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

// Holds one panel's widgets. Types is index-parallel to the panel model's Types, and Channels and
// FDICards are indexed by number minus one. The record is plain heap memory owned through FPanels
// and freed only by ClearPanels.
struct TFormLogFileDefinition::TPanelWidgets {
  QGroupBox* Group = nullptr;
  std::vector<QCheckBox*> Types;
  std::array<QCheckBox*, kLogChannelCells> Channels{};
  std::array<QCheckBox*, kLogFDICards> FDICards{};
};

TFormLogFileDefinition::TFormLogFileDefinition(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormLogFileDefinition");
  setWindowTitle("Define Log Configuration");
  auto* layout = new QVBoxLayout(this);
  BuildSourceArea();
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("Panels");
  scroll->setWidgetResizable(true);
  auto* panelHost = new QWidget(scroll);
  panelHost->setObjectName("PanelHost");
  FPanelLayout = new QVBoxLayout(panelHost);
  FPanelLayout->addStretch();
  scroll->setWidget(panelHost);
  layout->addWidget(scroll, 1);
  FWarningLabel = new QLabel("Warning: Different QDM Devices", this);
  FWarningLabel->setObjectName("DifferentDevicesWarning");
  FWarningLabel->setStyleSheet("color: red");
  layout->addWidget(FWarningLabel);
  BuildFileArea();
  BuildOptionsArea();
  // This runs last, because ShowState touches every widget built above.
  InitNew(0);
}

TFormLogFileDefinition::~TFormLogFileDefinition() {
  // The records in FPanels are not Qt objects, so only this frees them. Their groups are deleted
  // here before the QDialog base deletes its remaining children.
  ClearPanels();
}

void TFormLogFileDefinition::BuildSourceArea() {
  auto* group = new QGroupBox("Source", this);
  group->setObjectName("SourceGroup");
  auto* grid = new QGridLayout(group);
  FSourceCombo = new QComboBox(group);
  FSourceCombo->setObjectName("SourceCombo");
  grid->addWidget(FSourceCombo, 0, 0, 1, 2);
  // activated fires only on a user choice, so the setCurrentIndex calls in ShowState and
  // UpdateSessionList never reach SelectSource.
  connect(FSourceCombo, &QComboBox::activated, this, [this](int position) {
    FEditor.SelectSource(position);
    ShowState();
  });
  for (std::size_t slot = 0; slot < FSourceBoxes.size(); ++slot) {
    const auto kind = static_cast<TLogPanelKind>(slot);
    FSourceBoxes[slot] =
        NamedCheckBox(TLogDefinitionEditor::SourceBoxCaption(kind), kSourceBoxNames[slot], group);
    // Row 0 holds the combo. The four boxes fill two columns below it: slot 0 goes to (1,0), slot
    // 1 to (1,1), slot 2 to (2,0) and slot 3 to (2,1).
    grid->addWidget(FSourceBoxes[slot], 1 + static_cast<int>(slot) / 2, static_cast<int>(slot) % 2);
    connect(FSourceBoxes[slot], &QCheckBox::clicked, this, [this, kind](bool checked) {
      FEditor.SetSourceBoxChecked(kind, checked);
      ShowState();
    });
  }
  FAddButton = NamedButton("Add", "Add", group);
  FRemoveButton = NamedButton("Remove", "Remove", group);
  grid->addWidget(FAddButton, 0, 2);
  grid->addWidget(FRemoveButton, 1, 2);
  connect(FAddButton, &QPushButton::clicked, this, &TFormLogFileDefinition::OnAdd);
  connect(FRemoveButton, &QPushButton::clicked, this, &TFormLogFileDefinition::OnRemove);
  // layout() is the vertical layout made in the constructor. The call order there makes this group
  // the topmost row.
  layout()->addWidget(group);
}

void TFormLogFileDefinition::BuildFileArea() {
  auto* group = new QGroupBox("Log File", this);
  group->setObjectName("FileGroup");
  auto* grid = new QGridLayout(group);
  FFileNameEdit = new QLineEdit(group);
  FFileNameEdit->setObjectName("FileName");
  FFileNameEdit->setToolTip("Actual date string yymmdd will be added");
  // textEdited, unlike textChanged, ignores the setText in ShowFileName. Typing also hides a stale
  // folder error; the label is already created when this runs.
  connect(FFileNameEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    FEditor.SetFileNameText(text.toStdString());
    FErrorLabel->hide();
  });
  FBrowseButton = NamedButton("Browse", "Browse", group);
  connect(FBrowseButton, &QPushButton::clicked, this, &TFormLogFileDefinition::OnBrowse);
  FAutomaticNameBox = NamedCheckBox("Generate file name automatically", "AutomaticName", group);
  connect(FAutomaticNameBox, &QCheckBox::clicked, this, [this](bool checked) {
    FEditor.SetAutomaticName(checked);
    ShowState();
  });
  FErrorLabel = new QLabel(group);
  FErrorLabel->setObjectName("FolderError");
  FErrorLabel->setStyleSheet("color: red");
  FErrorLabel->hide();
  grid->addWidget(FFileNameEdit, 0, 0);
  grid->addWidget(FBrowseButton, 0, 1);
  grid->addWidget(FAutomaticNameBox, 1, 0, 1, 2);
  grid->addWidget(FErrorLabel, 2, 0, 1, 2);
  layout()->addWidget(group);
}

void TFormLogFileDefinition::BuildOptionsArea() {
  auto* row = new QHBoxLayout();
  FSizeCombo = new QComboBox(this);
  FSizeCombo->setObjectName("FileSize");
  FSizeCombo->setToolTip("At least one log file per day");
  // Combo positions equal indices into kLogSizeChoices, which is what SetSizeChoice receives.
  for (const TLogSizeChoice& choice : kLogSizeChoices) FSizeCombo->addItem(choice.Caption);
  connect(FSizeCombo, &QComboBox::activated, this, [this](int index) {
    FEditor.SetSizeChoice(index);
    ShowState();
  });
  FNameFormatCombo = new QComboBox(this);
  FNameFormatCombo->setObjectName("NameFormat");
  FNameFormatCombo->addItems({"Name_Date", "Date_Name"});
  connect(FNameFormatCombo, &QComboBox::activated, this, [this](int index) {
    // Position 1 is "Date_Name", so only it puts the date in front.
    FEditor.SetPrependDate(index == 1);
    ShowState();
  });
  FAddHeaderBox = NamedCheckBox("Add Header", "AddHeader", this);
  FEnabledBox = NamedCheckBox("Open immediatly", "OpenImmediately", this);
  FSyncTimeBox = NamedCheckBox("Sync Time", "SyncTime", this);
  // These three options only store the value and change nothing else, so no ShowState refresh
  // follows.
  connect(FAddHeaderBox, &QCheckBox::clicked, this,
          [this](bool checked) { FEditor.SetAddHeader(checked); });
  connect(FEnabledBox, &QCheckBox::clicked, this,
          [this](bool checked) { FEditor.SetLogEnabled(checked); });
  connect(FSyncTimeBox, &QCheckBox::clicked, this,
          [this](bool checked) { FEditor.SetSyncTime(checked); });
  row->addWidget(FSizeCombo);
  row->addWidget(FNameFormatCombo);
  row->addWidget(FAddHeaderBox);
  row->addWidget(FEnabledBox);
  row->addWidget(FSyncTimeBox);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  FOkButton = NamedButton("Ok", "Ok", this);
  FOkButton->setDefault(true);
  auto* cancel = NamedButton("Cancel", "Cancel", this);
  connect(FOkButton, &QPushButton::clicked, this, &TFormLogFileDefinition::accept);
  connect(cancel, &QPushButton::clicked, this, &TFormLogFileDefinition::reject);
  buttons->addWidget(FOkButton);
  buttons->addWidget(cancel);
  // The cast holds because the constructor installed a QVBoxLayout. The options row and buttons go
  // below the file group.
  auto* outer = static_cast<QVBoxLayout*>(layout());
  outer->addLayout(row);
  outer->addLayout(buttons);
}

// --- the contract ---------------------------------------------------------------------------

void TFormLogFileDefinition::SetExpertMode(bool value) {
  FEditor.SetExpertMode(value);
  ShowState();
}

void TFormLogFileDefinition::SetFolders(const std::string& logRootFolder,
                                        const std::string& programFolder) {
  FEditor.SetFolders(logRootFolder, programFolder);
  ShowState();
}

void TFormLogFileDefinition::UpdateSessionList(const std::vector<TLogSourceFacts>& sessions) {
  FEditor.UpdateSessionList(sessions);
  // Refilling shifts the combo's index without emitting activated. ShowState then sets it to the
  // editor's selected source.
  FSourceCombo->clear();
  for (const std::string& entry : FEditor.SourceEntries()) FSourceCombo->addItem(QtText(entry));
  ShowState();
}

void TFormLogFileDefinition::InitNew(int nextDefIndex) {
  FEditor.InitNew(nextDefIndex);
  // No panel widgets are rebuilt for a new configuration, so ShowState's panel loop runs over
  // none.
  ClearPanels();
  FErrorLabel->hide();
  ShowState();
}

void TFormLogFileDefinition::InitDef(int dIndex, const TLogDefinition& logDef) {
  FEditor.InitDef(dIndex, logDef);
  ClearPanels();
  // One widget group is built per editor panel, in the same order, because ShowPanel pairs
  // FPanels[i] with Panels()[i].
  for (int panel = 0; panel < static_cast<int>(FEditor.Panels().size()); ++panel) {
    AddPanelWidgets(panel);
  }
  FErrorLabel->hide();
  ShowState();
}

std::optional<TLogDefinition> TFormLogFileDefinition::GetDefinition() const {
  return FEditor.GetDefinition();
}

TLogDefinitionChange TFormLogFileDefinition::ChangeKind() const {
  return FEditor.ChangeKind();
}

bool TFormLogFileDefinition::GetAddHeader() const {
  return FEditor.AddHeader();
}

bool TFormLogFileDefinition::GetLogEnabled() const {
  return FEditor.LogEnabled();
}

void TFormLogFileDefinition::accept() {
  // This returns silently whenever the editor refuses, even when accept is reached other than
  // through the disabled Ok button.
  if (!FEditor.CanOk()) return;
  const TLogFolderCheck check = FEditor.CheckFolder();
  if (!check.Ok) {
    FFeedback.Beep();
    FErrorLabel->setText(QtText(check.Error));
    FErrorLabel->show();
    // The user must be able to type another folder.
    if (FEditor.AutomaticName()) {
      // With the automatic name off, ShowFileName enables the name field so a new folder can be
      // typed.
      FEditor.SetAutomaticName(false);
      ShowState();
    }
    FFileNameEdit->setFocus();
    return;
  }
  FErrorLabel->hide();
  QDialog::accept();
}

// --- panels ---------------------------------------------------------------------------------

void TFormLogFileDefinition::ClearPanels() {
  for (TPanelWidgets* widgets : FPanels) {
    // Deleting the group also takes it out of the panel layout and its parent.
    delete widgets->Group;
    delete widgets;
  }
  FPanels.clear();
}

void TFormLogFileDefinition::AddPanelWidgets(int panel) {
  // This reference into the editor's list is used only while building. The lambdas capture the
  // panel number, not the reference.
  const TLogSourcePanel& model = FEditor.Panels()[static_cast<std::size_t>(panel)];
  auto* widgets = new TPanelWidgets;
  // The group has no parent yet; insertWidget below gives it the panel host as parent.
  widgets->Group = new QGroupBox(QtText(model.Caption));
  widgets->Group->setObjectName(QtText(model.Name));
  auto* layout = new QVBoxLayout(widgets->Group);

  auto* types = new QGridLayout();
  for (const TLogTypeBox& box : model.Types) {
    QCheckBox* check =
        NamedCheckBox(QtText(box.Caption), QStringLiteral("Type_%1").arg(box.Type), widgets->Group);
    const int type = box.Type;
    // The captured panel number stays valid only because OnRemove rebuilds every panel after a
    // removal.
    connect(check, &QCheckBox::clicked, this, [this, panel, type](bool checked) {
      FEditor.SetTypeChecked(panel, type, checked);
      ShowState();
    });
    widgets->Types.push_back(check);
  }
  // The boxes shown first, the hidden ones after them, so that no gap opens between the shown.
  int typeCell = 0;
  // Two passes place the visible boxes first and the hidden ones after them. For example, with
  // visibility [true, false, true], items 0 and 2 take cells 0 and 1 and item 1 takes cell 2. The
  // order follows visibility at build time only.
  for (const bool visible : {true, false}) {
    for (std::size_t i = 0; i < model.Types.size(); ++i) {
      if (model.Types[i].Box.Visible != visible) continue;
      types->addWidget(widgets->Types[i], typeCell / kTypeColumns, typeCell % kTypeColumns);
      ++typeCell;
    }
  }
  layout->addLayout(types);

  auto* cells = new QGridLayout();
  for (int channel = 1; channel <= kLogChannelCells; ++channel) {
    QCheckBox* cell = NamedCheckBox(QString::number(channel),
                                    QStringLiteral("Channel_%1").arg(channel), widgets->Group);
    connect(cell, &QCheckBox::clicked, this, [this, panel, channel](bool checked) {
      FEditor.SetChannelChecked(panel, channel, checked);
      ShowState();
    });
    // Slot channel-1 is where ShowPanel expects cell `channel`.
    widgets->Channels[static_cast<std::size_t>(channel - 1)] = cell;
    cells->addWidget(cell, (channel - 1) / kChannelColumns, (channel - 1) % kChannelColumns);
  }
  layout->addLayout(cells);

  auto* bottom = new QHBoxLayout();
  for (int card = 1; card <= kLogFDICards; ++card) {
    QCheckBox* box = NamedCheckBox(QStringLiteral("FDI %1").arg(card),
                                   QStringLiteral("FDI_%1").arg(card), widgets->Group);
    connect(box, &QCheckBox::clicked, this, [this, panel, card](bool checked) {
      FEditor.SetFDIChecked(panel, card, checked);
      ShowState();
    });
    widgets->FDICards[static_cast<std::size_t>(card - 1)] = box;
    bottom->addWidget(box);
  }
  bottom->addStretch();
  QPushButton* all = NamedButton("Select All", "SelectAll", widgets->Group);
  QPushButton* none = NamedButton("Select None", "SelectNone", widgets->Group);
  connect(all, &QPushButton::clicked, this, [this, panel] {
    FEditor.SelectAllChannels(panel);
    ShowState();
  });
  connect(none, &QPushButton::clicked, this, [this, panel] {
    FEditor.SelectNoChannels(panel);
    ShowState();
  });
  bottom->addWidget(all);
  bottom->addWidget(none);
  layout->addLayout(bottom);

  // Before the stretch at the end.
  FPanelLayout->insertWidget(FPanelLayout->count() - 1, widgets->Group);
  FPanels.push_back(widgets);
  // The width is refitted after each panel, since a wider panel raises the host's size hint.
  FitPanelsWidth();
}

// A panel's boxes all in sight: only the list of panels scrolls, downwards.
void TFormLogFileDefinition::FitPanelsWidth() {
  // A null result is tolerated, and the width is then left unchanged.
  auto* scroll = findChild<QScrollArea*>("Panels");
  if (scroll == nullptr) return;
  // The minimum width is the content width plus the scrollbar plus the frame on both sides. For
  // example, 600 + 17 + 2 × 1 gives 620, which leaves nothing to scroll sideways.
  scroll->setMinimumWidth(FPanelLayout->parentWidget()->sizeHint().width() +
                          scroll->verticalScrollBar()->sizeHint().width() +
                          2 * scroll->frameWidth());
}

void TFormLogFileDefinition::OnAdd() {
  // Add returns the numbers of the panels it created, and only those get new widgets, appended in
  // that order.
  for (const int panel : FEditor.Add()) AddPanelWidgets(panel);
  ShowState();
}

void TFormLogFileDefinition::OnRemove() {
  FEditor.Remove();
  // Panel numbers behind the removed ones moved; the widgets follow the editor's list.
  ClearPanels();
  for (int panel = 0; panel < static_cast<int>(FEditor.Panels().size()); ++panel) {
    AddPanelWidgets(panel);
  }
  ShowState();
}

void TFormLogFileDefinition::OnBrowse() {
  // The returned path goes to the editor without any check here; the editor decides what it means.
  const std::string path = FFeedback.SaveFileName(this, "Log File", FEditor.BrowseProposal(),
                                                  "Text files (*.txt);;All files (*)");
  FEditor.TakeBrowsedFileName(path);
  ShowState();
}

// --- showing the editor's state -------------------------------------------------------------

void TFormLogFileDefinition::ShowState() {
  // The index is set only when it differs. Since only activated is connected, this does not call
  // SelectSource again.
  if (FSourceCombo->currentIndex() != FEditor.SelectedSource()) {
    FSourceCombo->setCurrentIndex(FEditor.SelectedSource());
  }
  for (std::size_t slot = 0; slot < FSourceBoxes.size(); ++slot) {
    ShowBox(*FSourceBoxes[slot], FEditor.SourceBox(static_cast<TLogPanelKind>(slot)));
  }
  FAddButton->setEnabled(FEditor.CanAdd());
  FRemoveButton->setEnabled(FEditor.CanRemove());
  // This relies on FPanels having as many entries as the editor has panels, which every rebuild
  // keeps.
  for (int panel = 0; panel < static_cast<int>(FPanels.size()); ++panel) ShowPanel(panel);
  FWarningLabel->setVisible(FEditor.DifferentDevices());
  ShowFileName();
  FSizeCombo->setCurrentIndex(FEditor.SizeChoice());
  FNameFormatCombo->setCurrentIndex(FEditor.PrependDate() ? 1 : 0);
  FAddHeaderBox->setChecked(FEditor.AddHeader());
  FEnabledBox->setChecked(FEditor.LogEnabled());
  FSyncTimeBox->setChecked(FEditor.SyncTime());
  FOkButton->setEnabled(FEditor.CanOk());
}

void TFormLogFileDefinition::ShowPanel(int panel) {
  const TLogSourcePanel& model = FEditor.Panels()[static_cast<std::size_t>(panel)];
  TPanelWidgets& widgets = *FPanels[static_cast<std::size_t>(panel)];
  for (std::size_t i = 0; i < model.Types.size(); ++i)
    ShowBox(*widgets.Types[i], model.Types[i].Box);
  // These loops run over the model's sizes, so a model may not hold more channels or cards than
  // the fixed arrays.
  for (std::size_t i = 0; i < model.Channels.size(); ++i) {
    ShowBox(*widgets.Channels[i], model.Channels[i]);
  }
  for (std::size_t i = 0; i < model.FDICards.size(); ++i) {
    ShowBox(*widgets.FDICards[i], model.FDICards[i]);
  }
}

void TFormLogFileDefinition::ShowFileName() {
  const QString text = QtText(FEditor.FileNameText());
  // setText would move the cursor to the end, so the text is written only when it differs, which
  // leaves typing undisturbed.
  if (FFileNameEdit->text() != text) FFileNameEdit->setText(text);
  const bool automatic = FEditor.AutomaticName();
  FAutomaticNameBox->setChecked(automatic);
  // A picked file is a deliberate choice, so "Browse" stays open and ends the automatic name.
  FFileNameEdit->setEnabled(!automatic);
}

}  // namespace zyn
