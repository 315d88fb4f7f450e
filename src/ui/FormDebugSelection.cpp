/*
 * Builds and runs the debug-files dialog over a TDebugSelectionModel. The controls are a read-only
 * folder field with "Browse", a hidden reason label, the app-log radio pair and a panel with one
 * group box per session. InitSelection opens the model with the facts, resets FResult and the
 * controls, and rebuilds the groups. Browse hands the chosen folder to the model's probe and shows
 * the probe's reason. accept copies every control into the model first, then asks the model's Ok
 * probe, and takes Result() and closes only if the probe accepts. FSourceControls[i] lines up with
 * the model's group i and with facts.Sessions[i].
 */
#include "ui/FormDebugSelection.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

namespace {

QString DebugSelectionText(std::string_view text) {
  // Passing the size explicitly means the view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QRadioButton* NewDebugSelectionRadio(QWidget* parent, std::string_view caption, const char* name,
                                     bool checked) {
  auto* radio = new QRadioButton(DebugSelectionText(caption), parent);
  radio->setObjectName(name);
  radio->setChecked(checked);
  return radio;
}

QCheckBox* NewDebugSelectionCheck(QWidget* parent, const char* caption, const char* name,
                                  bool checked) {
  auto* check = new QCheckBox(caption, parent);
  check->setObjectName(name);
  check->setChecked(checked);
  return check;
}

// A captioned box of two controls; radio buttons in it exclude each other only.
QGroupBox* NewDebugSelectionPair(QWidget* parent, const char* caption, QWidget* first,
                                 QWidget* second) {
  auto* box = new QGroupBox(caption, parent);
  auto* layout = new QVBoxLayout(box);
  // The controls are created on the dialog or the session box and moved here, which puts them
  // inside this box.
  first->setParent(box);
  second->setParent(box);
  layout->addWidget(first);
  layout->addWidget(second);
  return box;
}

}  // namespace

TFormDebugSelection::TFormDebugSelection(IUiFeedback& feedback, QWidget* parent)
    : QDialog(parent), FFeedback(feedback) {
  setObjectName("FormDebugSelection");
  setWindowTitle(DebugSelectionText(TDebugSelectionModel::kCaption));
  BuildLayout();
}

void TFormDebugSelection::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* folderBox = new QGroupBox(DebugSelectionText(TDebugSelectionModel::kFolderCaption), this);
  auto* folderLayout = new QVBoxLayout(folderBox);
  auto* folderRow = new QHBoxLayout();
  FFolder = new QLineEdit(folderBox);
  FFolder->setObjectName("FolderEdit");
  // The field only shows the folder: every choice goes through the probe of "Browse".
  FFolder->setReadOnly(true);
  // The shortened path follows the field's width.
  FFolder->installEventFilter(this);
  folderRow->addWidget(FFolder, 1);
  auto* browse = new QPushButton("Browse", folderBox);
  browse->setObjectName("BrowseButton");
  connect(browse, &QPushButton::clicked, this, &TFormDebugSelection::Browse);
  folderRow->addWidget(browse);
  folderLayout->addLayout(folderRow);
  FReason = new QLabel(folderBox);
  FReason->setObjectName("ReasonLabel");
  FReason->setWordWrap(true);
  FReason->setStyleSheet("color: red");
  // The label stays hidden until a probe gives a reason.
  FReason->hide();
  folderLayout->addWidget(FReason);
  layout->addWidget(folderBox);

  FAppDelete = NewDebugSelectionRadio(this, TDebugSelectionModel::kDeleteErrorFree,
                                      "AppDeleteErrorFreeRadio", true);
  FAppKeep = NewDebugSelectionRadio(this, TDebugSelectionModel::kKeepAll, "AppKeepAllRadio", false);
  layout->addWidget(NewDebugSelectionPair(this, "App Debug File", FAppDelete, FAppKeep));

  FGroupsPanel = new QWidget(this);
  FGroupsPanel->setObjectName("SourceGroups");
  FGroupsLayout = new QVBoxLayout(FGroupsPanel);
  // No margins, so the session boxes line up with the boxes above them.
  FGroupsLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FGroupsPanel);
  layout->addStretch();
  AddWarningButtons(*layout, *this);
}

void TFormDebugSelection::InitSelection(const TDebugSelectionFacts& facts) {
  FModel.Open(facts);
  // Drops the result of an earlier "Ok"; Result() stays empty until the next accepted "Ok".
  FResult = {};
  // Both buttons are set explicitly, which also overrides the defaults made in BuildLayout.
  FAppKeep->setChecked(FModel.AppDebugLog());
  FAppDelete->setChecked(!FModel.AppDebugLog());
  FReason->clear();
  FReason->hide();
  ShowFolder();
  RebuildGroups(facts);
}

void TFormDebugSelection::ShowFolder() {
  const QString folder = QString::fromStdString(FModel.RootFolder());
  FFolder->setToolTip(folder);
  // A long path keeps its start and its end in sight.
  const int room = FFolder->width() - 2 * FFolder->fontMetrics().averageCharWidth();
  FFolder->setText(FFolder->fontMetrics().elidedText(folder, Qt::ElideMiddle, room));
}

bool TFormDebugSelection::eventFilter(QObject* watched, QEvent* event) {
  // Calling the base and returning its result means the resize is not consumed.
  if (watched == FFolder && event->type() == QEvent::Resize) ShowFolder();
  return QDialog::eventFilter(watched, event);
}

void TFormDebugSelection::Browse() {
  const std::string chosen =
      FFeedback.FolderName(this, windowTitle().toStdString(), FModel.RootFolder());
  // An empty name means the folder chooser was cancelled, so nothing changes.
  if (chosen.empty()) return;
  const TFolderSelectionModel::TChoiceResult result = FModel.ChooseRootFolder(chosen);
  if (result.Beep) FFeedback.Beep();
  // The reason is shown whether or not the probe took the folder; an empty reason hides the label.
  FReason->setText(QString::fromStdString(result.Reason));
  FReason->setVisible(!result.Reason.empty());
  ShowFolder();
}

void TFormDebugSelection::RebuildGroups(const TDebugSelectionFacts& facts) {
  // Deleting a box also deletes the controls parented to it, so no stale pointers stay behind in
  // the new list.
  for (const TSourceControls& controls : FSourceControls) delete controls.Box;
  FSourceControls.clear();
  const auto& groups = FModel.Groups();
  for (std::size_t row = 0; row < groups.size(); ++row) {
    // Indexing facts.Sessions by row assumes the model made exactly one group per session, in the
    // same order.
    FSourceControls.push_back(NewSourceGroup(groups[row], facts.Sessions[row].Letter));
    FGroupsLayout->addWidget(FSourceControls.back().Box);
  }
  FitHeightToGroups();
}

TFormDebugSelection::TSourceControls TFormDebugSelection::NewSourceGroup(
    const TDebugSelectionModel::TSourceGroup& group, char letter) {
  const TDebugSourceSwitches& on = group.Switches;
  TSourceControls controls;
  controls.Box = new QGroupBox(QString::fromStdString(group.Caption), FGroupsPanel);
  QGroupBox* box = controls.Box;
  // QChar(letter) turns the session letter into the one-character prefix of the box's name.
  box->setObjectName(QString(QChar(letter)) + "_SourceGroup");
  auto* layout = new QVBoxLayout(box);
  QFrame* strip = NewWarningColourStrip(box);
  SetWarningColourStrip(*strip, group.StripColor);
  layout->addWidget(strip);
  auto* row = new QHBoxLayout();
  controls.DebugDelete = NewDebugSelectionRadio(box, TDebugSelectionModel::kDeleteErrorFree,
                                                "DebugDeleteErrorFreeRadio", !on.DebugLog);
  controls.DebugKeep =
      NewDebugSelectionRadio(box, TDebugSelectionModel::kKeepAll, "DebugKeepAllRadio", on.DebugLog);
  row->addWidget(
      NewDebugSelectionPair(box, "Source Debug File", controls.DebugDelete, controls.DebugKeep));
  controls.HexReports =
      NewDebugSelectionCheck(box, "HEX Reports", "HexReportsCheck", on.HexReports);
  controls.LowLevel = NewDebugSelectionCheck(box, "Low Level", "LowLevelCheck", on.LowLevel);
  row->addWidget(NewDebugSelectionPair(box, "include", controls.HexReports, controls.LowLevel));
  // A short group leaves the stream and test-data pointers null; TakeControls tells the two kinds
  // apart by StreamOn.
  if (!group.Short) {
    controls.StreamOff = NewDebugSelectionRadio(box, "off", "StreamOffRadio", !on.Stream);
    controls.StreamOn = NewDebugSelectionRadio(box, "on", "StreamOnRadio", on.Stream);
    row->addWidget(
        NewDebugSelectionPair(box, "Source Stream File", controls.StreamOff, controls.StreamOn));
    controls.TestBin = NewDebugSelectionCheck(box, "Test Data Binary", "TestBinCheck", on.TestBin);
    controls.TestReport =
        NewDebugSelectionCheck(box, "Test Data Reports", "TestReportCheck", on.TestReport);
    row->addWidget(NewDebugSelectionPair(box, "Generate Test Data File", controls.TestBin,
                                         controls.TestReport));
  }
  row->addStretch();
  layout->addLayout(row);
  return controls;
}

void TFormDebugSelection::FitHeightToGroups() {
  // A dialog that is not shown yet hears of no size change of its children by itself.
  FGroupsLayout->invalidate();
  FGroupsPanel->updateGeometry();
  layout()->invalidate();
  layout()->activate();
  // The width stays as it is and only the height follows the size hint, so the dialog grows or
  // shrinks with the number of groups.
  resize(width(), sizeHint().height());
}

void TFormDebugSelection::TakeControls() {
  FModel.SetAppDebugLog(FAppKeep->isChecked());
  for (std::size_t row = 0; row < FSourceControls.size(); ++row) {
    const TSourceControls& controls = FSourceControls[row];
    TDebugSourceSwitches switches;
    switches.DebugLog = controls.DebugKeep->isChecked();
    switches.HexReports = controls.HexReports->isChecked();
    switches.LowLevel = controls.LowLevel->isChecked();
    // For a short group, Stream, TestBin and TestReport keep the default values of
    // TDebugSourceSwitches.
    if (controls.StreamOn != nullptr) {
      switches.Stream = controls.StreamOn->isChecked();
      switches.TestBin = controls.TestBin->isChecked();
      switches.TestReport = controls.TestReport->isChecked();
    }
    // The row index is the source index the model uses for its groups.
    FModel.SetSourceSwitches(static_cast<int>(row), switches);
  }
}

void TFormDebugSelection::accept() {
  // The controls are copied before the probe, even if the probe then refuses, so Model() always
  // reflects what is on screen.
  TakeControls();
  const TFolderSelectionModel::TChoiceResult probe = FModel.Ok();
  FReason->setText(QString::fromStdString(probe.Reason));
  FReason->setVisible(!probe.Reason.empty());
  if (!probe.Accepted) {
    // The beep only comes on refusal, and only when the probe asks for it.
    if (probe.Beep) FFeedback.Beep();
    return;
  }
  FResult = FModel.Result();
  QDialog::accept();
}

}  // namespace zyn
