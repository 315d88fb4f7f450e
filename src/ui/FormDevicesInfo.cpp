/*
 * Shows what is known of one device: a facts grid, a table of the sessions connected to it, one
 * label per user connection, and the Update, Reset Device and Close buttons. TDevicesInfoModel
 * holds all the state. Each Qt handler passes its event to the model and then redraws from it
 * through FillSourceList, ShowUsers and ShowButtons. Table row changes reach the model through
 * ChooseRow, and the buttons call the actions given to SetActions with the model's selected
 * session index. A timer runs only while the model reports Running and polls CheckRunningTimeout
 * until the answer comes or is overdue.
 */
#include "ui/FormDevicesInfo.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <iterator>
#include <string>

#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// One column of the sources table: its header caption and its starting width in pixels.
struct TDevicesInfoColumn {
  const char* Caption;
  int Width;
};

// A device serves at most a handful of users: four rows in sight.
constexpr int kDevicesInfoVisibleRows = 4;

// Columns of the sources table in display order; their widths, 24 + 140 + 220 = 384, also set the
// table's minimum width in BuildLayout.
constexpr TDevicesInfoColumn kDevicesInfoSourceColumns[] = {
    {"S", 24}, {"Friendly Name", 140}, {"Openstring", 220}};

// Converts with an explicit length, so the view need not end in a null character.
QString DevicesInfoText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Builds a cell that is enabled and selectable but not editable, so the table only shows the
// model's rows.
QTableWidgetItem* DevicesInfoCell(const std::string& text) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

// The timer is made after the layout and is started only by ShowButtons while the model reports
// Running; each tick calls CheckRunningTimeout.
TFormDevicesInfo::TFormDevicesInfo(IUiFeedback& feedback, const Clock& clock, QWidget* parent)
    : QDialog(parent), FFeedback(feedback), FModel(clock) {
  setObjectName("FormDevicesInfo");
  BuildLayout();
  FRunningTimer = new QTimer(this);
  FRunningTimer->setObjectName("RunningTimer");
  FRunningTimer->setInterval(kRunningCheckMs);
  connect(FRunningTimer, &QTimer::timeout, this, &TFormDevicesInfo::CheckRunningTimeout);
}

// Puts a caption in column 0 and an empty value label in column 1 of the grid row, and returns the
// value label for later setText calls; its text can be selected with the mouse.
QLabel* TFormDevicesInfo::AddValueRow(QGridLayout& grid, int row, const char* caption,
                                      const char* name) {
  grid.addWidget(new QLabel(caption, this), row, 0);
  auto* value = new QLabel(this);
  value->setObjectName(name);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid.addWidget(value, row, 1);
  return value;
}

void TFormDevicesInfo::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* facts = new QGridLayout();
  FProcessorType = AddValueRow(*facts, 0, "Processor Type", "ProcessorTypeValue");
  FHardwareFeatures = AddValueRow(*facts, 1, "Hardware Features", "HardwareFeaturesValue");
  FIPAddress = AddValueRow(*facts, 2, "IP Address", "IPAddressValue");
  facts->setColumnStretch(1, 1);
  layout->addLayout(facts);

  auto* sourcesBox = new QGroupBox("Sources connected to device", this);
  auto* sourcesLayout = new QVBoxLayout(sourcesBox);
  FSources = new QTableWidget(0, static_cast<int>(std::size(kDevicesInfoSourceColumns)), this);
  FSources->setObjectName("SourcesList");
  // The minimum width is both frames plus a vertical scroll bar plus every column width, so all
  // columns fit side by side.
  int width = 2 * FSources->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (int column = 0; column < FSources->columnCount(); ++column) {
    const TDevicesInfoColumn& shown = kDevicesInfoSourceColumns[column];
    FSources->setHorizontalHeaderItem(column, new QTableWidgetItem(shown.Caption));
    FSources->setColumnWidth(column, shown.Width);
    width += shown.Width;
  }
  FSources->setMinimumWidth(width);
  FSources->verticalHeader()->hide();
  FSources->horizontalHeader()->setStretchLastSection(true);
  FSources->setSelectionBehavior(QAbstractItemView::SelectRows);
  FSources->setSelectionMode(QAbstractItemView::SingleSelection);
  // The height is the header plus four default-height rows plus both frames, so exactly four rows
  // are in sight and the table never grows.
  FSources->setFixedHeight(FSources->horizontalHeader()->sizeHint().height() +
                           kDevicesInfoVisibleRows *
                               FSources->verticalHeader()->defaultSectionSize() +
                           2 * FSources->frameWidth());
  // Only the new current row is passed on; FillSourceList blocks this signal while it refills, so
  // a rebuild does not select again in the model.
  connect(FSources, &QTableWidget::currentCellChanged, this, [this](int row) { ChooseRow(row); });
  sourcesLayout->addWidget(FSources);
  layout->addWidget(sourcesBox);

  auto* usersBox = new QGroupBox("User Connections", this);
  auto* usersGrid = new QGridLayout(usersBox);
  // Users count from 1 in captions and object names (User1Value and so on) but from 0 in FUsers
  // and grid rows.
  for (int user = 1; user <= TQV_DeviceInfo::kUserCount; ++user) {
    const std::string caption = "User " + std::to_string(user);
    const std::string name = "User" + std::to_string(user) + "Value";
    FUsers[static_cast<std::size_t>(user - 1)] =
        AddValueRow(*usersGrid, user - 1, caption.c_str(), name.c_str());
  }
  usersGrid->setColumnStretch(1, 1);
  auto* updateRow = new QHBoxLayout();
  FRunning = new QLabel(DevicesInfoText(TDevicesInfoModel::kRunningText), this);
  FRunning->setObjectName("RunningLabel");
  FRunning->hide();
  FUpdate = new QPushButton("Update", this);
  FUpdate->setObjectName("UpdateButton");
  connect(FUpdate, &QPushButton::clicked, this, &TFormDevicesInfo::Update);
  updateRow->addWidget(FRunning);
  updateRow->addStretch();
  updateRow->addWidget(FUpdate);
  // The Running label and Update button sit in the row after the last user and span both columns.
  usersGrid->addLayout(updateRow, TQV_DeviceInfo::kUserCount, 0, 1, 2);
  layout->addWidget(usersBox);

  auto* resetRow = new QHBoxLayout();
  auto* warning = new QLabel("Warning: Device reset disturbs all connected users!", this);
  warning->setObjectName("ResetWarningLabel");
  FReset = new QPushButton("Reset Device", this);
  FReset->setObjectName("ResetButton");
  connect(FReset, &QPushButton::clicked, this, &TFormDevicesInfo::Reset);
  resetRow->addWidget(warning, 1);
  resetRow->addWidget(FReset);
  layout->addLayout(resetRow);

  auto* closeRow = new QHBoxLayout();
  auto* close = new QPushButton("Close", this);
  close->setObjectName("CloseButton");
  close->setDefault(true);
  // Close is the default button and rejects the dialog; only a reset that went out ends it with
  // accept.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  closeRow->addStretch();
  closeRow->addWidget(close);
  layout->addLayout(closeRow);
}

// The model is updated first and every widget is redrawn from it; ShowButtons comes last, so the
// timer follows the model's new Running state.
void TFormDevicesInfo::UpdateInfo(const TQV_DeviceInfo& info,
                                  std::span<const TDevicesInfoSessionFacts> sessions) {
  FModel.UpdateInfo(info, sessions);
  setWindowTitle(QString::fromStdString(FModel.Caption()));
  FProcessorType->setText(DevicesInfoText(FModel.ProcessorType()));
  FHardwareFeatures->setText(QString::fromStdString(FModel.HardwareFeatures()));
  FIPAddress->setText(QString::fromStdString(FModel.IPAddress()));
  FillSourceList();
  ShowUsers();
  ShowButtons();
}

void TFormDevicesInfo::FillSourceList() {
  // Blocks currentCellChanged while rows are rebuilt and the current cell is set, so ChooseRow
  // does not run for the model's own choice; a negative selected row leaves no cell current.
  const QSignalBlocker blocker(FSources);
  const auto& rows = FModel.SourceRows();
  FSources->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < FSources->rowCount(); ++row) {
    const TDevicesInfoModel::TSourceRow& shown = rows[static_cast<std::size_t>(row)];
    FSources->setItem(row, 0, DevicesInfoCell(shown.Letter));
    FSources->setItem(row, 1, DevicesInfoCell(shown.FriendlyName));
    FSources->setItem(row, 2, DevicesInfoCell(shown.OpenString));
  }
  if (FModel.SelectedRow() >= 0) FSources->setCurrentCell(FModel.SelectedRow(), 0);
}

void TFormDevicesInfo::ChooseRow(int row) {
  if (!FModel.SelectRow(row)) return;
  // The chosen session's connection decides which set of user texts an ESP peer shows.
  ShowUsers();
}

void TFormDevicesInfo::ShowUsers() {
  for (int user = 1; user <= TQV_DeviceInfo::kUserCount; ++user) {
    FUsers[static_cast<std::size_t>(user - 1)]->setText(
        QString::fromStdString(FModel.UserText(user)));
  }
}

// The Running label shows and the poll timer runs only while the model reports Running; the timer
// stops as soon as it does not.
void TFormDevicesInfo::ShowButtons() {
  FUpdate->setEnabled(FModel.UpdateEnabled());
  FReset->setEnabled(FModel.ResetEnabled());
  FRunning->setVisible(FModel.Running());
  if (FModel.Running()) {
    FRunningTimer->start();
  } else {
    FRunningTimer->stop();
  }
}

// Answers the model rejects change nothing; otherwise users and buttons are redrawn, which also
// stops the timer once Running has ended.
void TFormDevicesInfo::UpdateConnectedUsers(const TQV_DeviceInfo& info) {
  if (!FModel.UpdateConnectedUsers(info)) return;
  ShowUsers();
  ShowButtons();
}

// Buttons are redrawn only when the model says the running state ended.
void TFormDevicesInfo::CheckRunningTimeout() {
  if (FModel.CheckRunningTimeout()) ShowButtons();
}

// The request counts as sent only when a session is chosen, the action is set and the action
// accepts it. With no session chosen, sent is false and the model decides whether to beep.
void TFormDevicesInfo::Update() {
  const int session = FModel.SelectedSessionIndex();
  const bool sent =
      session >= 0 && FActions.RequestConnectedUsers && FActions.RequestConnectedUsers(session);
  if (FModel.UpdateRequested(sent).Beep) FFeedback.Beep();
  ShowButtons();
}

// Same check as Update, but the outcome comes from the static ResetDone: it may beep, and on Close
// the dialog is accepted.
void TFormDevicesInfo::Reset() {
  const int session = FModel.SelectedSessionIndex();
  const bool done = session >= 0 && FActions.ResetDevice && FActions.ResetDevice(session);
  const TDevicesInfoModel::TButtonOutcome outcome = TDevicesInfoModel::ResetDone(done);
  if (outcome.Beep) FFeedback.Beep();
  if (outcome.Close) accept();
}

}  // namespace zyn
