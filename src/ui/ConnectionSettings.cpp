/*
 * Connection dialog that acts as a view over a TConnectionSettingsModel: each widget either writes
 * the user's input straight into FModel.Fields or calls a model action, and ShowModel then redraws
 * every widget from the model's Fields and Controls. The constructor builds the widgets, wires
 * them, loads the model and shows it, in that order. The address, receive port and server edits
 * get extra handling through an event filter: each typed key is vetted by the model, and the text
 * stays red until Enter or leaving the edit gets it accepted. Execute copies a TConnectionChoice
 * into the model, runs the dialog modally through IUiFeedback and writes the results back only on
 * acceptance.
 */
#include "ui/ConnectionSettings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "app/App_Sessions.h"
#include "ui/QtColor.h"
#include "ui/SelectIPFromHost.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// One radio button per connection type; Type serves as the button's id in FConnectionRadios and as
// the index into controls.RadioEnabled.
struct TConnectionRadio {
  int Type;
  const char* ObjectName;
  const char* Caption;
};

// The order here is the order of the buttons from top to bottom.
constexpr std::array<TConnectionRadio, 8> kConnectionRadios = {{
    {ctUSB, "RadioUSB", "USB"},
    {ctSerial, "RadioSerial", "Serial"},
    {ctNetwork, "RadioNetwork", "Network"},
    {ctTCPServer, "RadioServer", "Server"},
    {ctFile, "RadioTestData", "Test data"},
    {ctCAN, "RadioCAN", "CAN"},
    {ctArchive, "RadioArchive", "Archive"},
    {ctDemoNone, "RadioNoneDemo", "None / Demo"},
}};

// The page of each connection type; the archive shares the server page.
enum TPage : int { pgUsb, pgSerial, pgNetwork, pgServer, pgTestData, pgCan, pgNone };
// Indexed by controls.Page in ShowModel, so every page value the model reports must be below 9.
// The values are stack indices, which holds because BuildWidgets adds the pages in the same order
// as the TPage enumerators.
constexpr std::array<int, 9> kPageOfType = {pgUsb, pgSerial, pgNetwork, pgServer, pgTestData,
                                            pgCan, pgServer, pgUsb,     pgNone};

struct TNamedColor {
  const char* Name;
  TColor Color;
};

// The combo's fixed entries, in this order; ShowColor relies on the custom entry sitting at index
// kNamedColors.size(), directly after these.
constexpr std::array<TNamedColor, 20> kNamedColors = {{
    {"Black", 0x00000000}, {"Maroon", 0x00000080},      {"Green", 0x00008000},
    {"Olive", 0x00008080}, {"Navy", 0x00800000},        {"Purple", 0x00800080},
    {"Teal", 0x00808000},  {"Gray", 0x00808080},        {"Silver", 0x00C0C0C0},
    {"Red", 0x000000FF},   {"Lime", 0x0000FF00},        {"Yellow", 0x0000FFFF},
    {"Blue", 0x00FF0000},  {"Fuchsia", 0x00FF00FF},     {"Aqua", 0x00FFFF00},
    {"White", 0x00FFFFFF}, {"Money Green", 0x00C0DCC0}, {"Sky Blue", 0x00F0CAA6},
    {"Cream", 0x00F0FBFF}, {"Medium Gray", 0x00A4A0A0},
}};

// Qt file dialog filter syntax: entries separated by ";;", each a label followed by its patterns
// in parentheses.
constexpr const char* kFileFilter =
    "QV data (*.bin *.txt);;binary data (*.bin);;report data (*.txt);;all files (*)";

// A drop-down list whose entries are searched again each time it opens.
class TRefillComboBox final : public QComboBox {
 public:
  TRefillComboBox(QWidget* parent, std::function<void()> refill)
      : QComboBox(parent), FRefill(std::move(refill)) {}

  // The refill runs before the popup opens, so the list shows the devices present at that moment
  // rather than when the dialog was built.
  void showPopup() override {
    FRefill();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> FRefill;
};

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Names the widget and returns the same pointer, so creating and naming fit in one expression; the
// names let findChild locate the widgets.
template <typename TWidget>
TWidget* Named(TWidget* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

QComboBox* NamedCombo(QWidget* parent, const char* name, const QStringList& items) {
  auto* combo = Named(new QComboBox(parent), name);
  combo->addItems(items);
  return combo;
}

// Replaces the entries only when they changed, so an open list keeps its state.
void ShowEntries(QComboBox& combo, const TChoiceList& list) {
  // Comparing the complete text lists means a single changed entry, or a change in order, still
  // causes a rebuild.
  QStringList entries;
  for (const std::string& entry : list.Entries) entries << Q(entry);
  QStringList shown;
  for (int i = 0; i < combo.count(); ++i) shown << combo.itemText(i);
  if (shown != entries) {
    combo.clear();
    combo.addItems(entries);
  }
  // Shows every entry without scrolling; the max with 1 keeps an empty list from setting the limit
  // to 0.
  combo.setMaxVisibleItems(std::max(1, static_cast<int>(entries.size())));
  combo.setCurrentIndex(list.Selected);
}

void ShowText(QLineEdit& edit, const std::string& text) {
  const QString value = Q(text);
  // Writing only on a change matters because setText moves the cursor to the end; since ShowModel
  // runs after many edits, an unconditional write would move the cursor while the user types.
  if (edit.text() != value) edit.setText(value);
}

// Red marks text the model has not yet accepted; black marks accepted text.
void SetTextColor(QLineEdit& edit, Qt::GlobalColor color) {
  QPalette palette = edit.palette();
  palette.setColor(QPalette::Text, color);
  edit.setPalette(palette);
}

QPixmap ColorSwatch(TColor color) {
  QPixmap swatch(16, 16);
  swatch.fill(ToQColor(color));
  return swatch;
}

QStringList CanNodeNames() {
  QStringList names;
  // Sixteen entries "0" to "F"; the chosen row index is stored directly as fields.CanNode.
  for (const char digit : std::string_view("0123456789ABCDEF")) names << QString(QChar(digit));
  return names;
}

QStringList TransmitChannelNames() {
  QStringList names{"all", "#1"};
  // Twenty-four entries: index 0 is "all", 1 is "#1", 2 is "#1..#2" and so on up to index 23,
  // "#1..#23"; the index is what fields.Channels holds.
  for (int last = 2; last <= 23; ++last) names << QString("#1..#%1").arg(last);
  return names;
}

}  // namespace

TConnectionSettingsForm::TConnectionSettingsForm(QWidget* parent, IUiFeedback& feedback,
                                                 TConnectionEnvironment env)
    : QDialog(parent), FFeedback(feedback), FModel(std::move(env), ModelCalls()) {
  setObjectName("FormConnectionSettings");
  setWindowTitle(kCaption);
  BuildWidgets();
  ConnectWidgets();
  ConnectEdits();
  // Load must come after the connections and before ShowModel, so that the first display already
  // reflects the loaded values.
  FModel.Load();
  ShowModel();
}

// The model's route back to the user interface. SelectAddress opens the host-address picker and
// returns an empty optional when the user cancels it, leaving the choice to the model.
TConnectionDialogCalls TConnectionSettingsForm::ModelCalls() {
  TConnectionDialogCalls calls;
  calls.ShowError = [this](const std::string& text) { FFeedback.ShowError(this, kCaption, text); };
  calls.Beep = [this] { FFeedback.Beep(); };
  calls.SelectAddress = [this](const std::string& host, const std::vector<std::string>& addresses) {
    TFormSelectIPFromHost select(this, host, addresses);
    if (FFeedback.ExecDialog(select) != QDialog::Accepted) return std::optional<std::string>();
    return select.ChosenAddress();
  };
  return calls;
}

// ----- building -----

void TConnectionSettingsForm::BuildWidgets() {
  auto* layout = new QVBoxLayout(this);
  auto* typeRow = new QHBoxLayout();
  typeRow->addWidget(new QLabel("Device type:", this));
  FSessionTypeCombo = Named(new QComboBox(this), "SessionTypeCombo");
  typeRow->addWidget(FSessionTypeCombo, 1);
  FRefreshButton = Named(new QPushButton("Refresh", this), "RefreshButton");
  typeRow->addWidget(FRefreshButton);
  layout->addLayout(typeRow);

  auto* connectionRow = new QHBoxLayout();
  auto* radios = Named(new QGroupBox("Connection", this), "ConnectionGroup");
  auto* radioLayout = new QVBoxLayout(radios);
  // Button ids are connection type values, so idClicked passes the type straight to
  // ChooseConnectionType, and ShowModel finds a button with button(type).
  FConnectionRadios = new QButtonGroup(this);
  for (const TConnectionRadio& radio : kConnectionRadios) {
    auto* button = Named(new QRadioButton(radio.Caption, radios), radio.ObjectName);
    FConnectionRadios->addButton(button, radio.Type);
    radioLayout->addWidget(button);
  }
  // Archives are opened from stored connections only.
  FConnectionRadios->button(ctArchive)->hide();
  connectionRow->addWidget(radios);
  // The pages must be added in TPage order, because kPageOfType maps onto these stack positions.
  FPages = Named(new QStackedWidget(this), "Pages");
  FPages->addWidget(BuildUsbPage());
  FPages->addWidget(BuildSerialPage());
  FPages->addWidget(BuildNetworkPage());
  FPages->addWidget(BuildServerPage());
  FPages->addWidget(BuildTestDataPage());
  FPages->addWidget(BuildCanPage());
  FPages->addWidget(BuildNonePage());
  connectionRow->addWidget(FPages, 1);
  layout->addLayout(connectionRow);
  layout->addWidget(BuildCommonControls());

  auto* buttons = new QHBoxLayout();
  FOkButton = Named(new QPushButton("Ok", this), "OkButton");
  // Return in the dialog presses Ok, but in the three checked edits the event filter consumes
  // Return before it gets there.
  FOkButton->setDefault(true);
  FCancelButton = Named(new QPushButton("Cancel", this), "CancelButton");
  buttons->addStretch();
  buttons->addWidget(FOkButton);
  buttons->addWidget(FCancelButton);
  layout->addLayout(buttons);
}

QWidget* TConnectionSettingsForm::BuildUsbPage() {
  // The group box is created without a parent; QStackedWidget::addWidget reparents it to the
  // stack.
  auto* page = Named(new QGroupBox("USB"), "PageUSB");
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel("Connect to device via USB", page));
  // Opening the list asks the model to search for USB devices again, then ShowModel writes the new
  // list into this combo through ShowEntries.
  FUsbCombo = Named(new TRefillComboBox(page,
                                        [this] {
                                          FModel.RefreshUsbList();
                                          ShowModel();
                                        }),
                    "UsbCombo");
  layout->addWidget(FUsbCombo);
  layout->addStretch();
  return page;
}

QWidget* TConnectionSettingsForm::BuildSerialPage() {
  auto* page = Named(new QGroupBox("Serial"), "PageSerial");
  auto* layout = new QGridLayout(page);
  layout->addWidget(new QLabel("Connect to QV device via serial port", page), 0, 0, 1, 2);
  FSerialCombo = Named(new TRefillComboBox(page,
                                           [this] {
                                             FModel.RefreshSerialList();
                                             ShowModel();
                                           }),
                       "SerialCombo");
  layout->addWidget(FSerialCombo, 1, 0, 1, 2);
  layout->addWidget(new QLabel("Baud rate", page), 2, 0);
  FBaudEdit = Named(new QLineEdit(page), "BaudEdit");
  layout->addWidget(FBaudEdit, 2, 1);
  layout->setRowStretch(3, 1);
  return page;
}

QWidget* TConnectionSettingsForm::BuildNetworkPage() {
  auto* page = Named(new QGroupBox("Network"), "PageNetwork");
  auto* layout = new QGridLayout(page);
  layout->addWidget(new QLabel("Connect to device via network", page), 0, 0, 1, 2);
  // Kept as a member so that ShowModel can hide the label together with its edit.
  FAddressLabel = new QLabel("Device IP or QDM2 host name:", page);
  layout->addWidget(FAddressLabel, 1, 0);
  FAddressEdit = Named(new QLineEdit(page), "AddressEdit");
  layout->addWidget(FAddressEdit, 1, 1);
  FLabJackCombo = Named(new QComboBox(page), "LabJackCombo");
  layout->addWidget(FLabJackCombo, 2, 1);
  FReceivePortLabel = new QLabel("Receive Data TCP Port:", page);
  layout->addWidget(FReceivePortLabel, 3, 0);
  FReceivePortEdit = Named(new QLineEdit(page), "ReceivePortEdit");
  FReceivePortEdit->setToolTip(
      "TCP port number used for receiving data from network device: 0 -> system selects port "
      "number");
  layout->addWidget(FReceivePortEdit, 3, 1);
  // Shows the model's RemoteIPError text, in red; an empty error leaves the label blank.
  FAddressErrorLabel = Named(new QLabel(page), "AddressErrorLabel");
  FAddressErrorLabel->setStyleSheet("color: red");
  layout->addWidget(FAddressErrorLabel, 4, 0, 1, 2);
  FHostLabel = Named(new QLabel(page), "HostLabel");
  layout->addWidget(FHostLabel, 5, 0, 1, 2);
  layout->setRowStretch(6, 1);
  return page;
}

QWidget* TConnectionSettingsForm::BuildServerPage() {
  auto* page = Named(new QGroupBox("Server"), "PageServer");
  auto* layout = new QGridLayout(page);
  FServerCaption = Named(new QLabel(page), "ServerCaptionLabel");
  layout->addWidget(FServerCaption, 0, 0, 1, 2);
  layout->addWidget(new QLabel("Server IP and Port:", page), 1, 0);
  FServerEdit = Named(new QLineEdit(page), "ServerEdit");
  layout->addWidget(FServerEdit, 1, 1);
  // The server page also serves archives, and only in that role does ShowModel show the archive
  // period row.
  FArchivePeriodLabel = new QLabel(" Archive period:", page);
  layout->addWidget(FArchivePeriodLabel, 2, 0);
  FArchivePeriodEdit = Named(new QLineEdit(page), "ArchivePeriodEdit");
  layout->addWidget(FArchivePeriodEdit, 2, 1);
  layout->setRowStretch(3, 1);
  return page;
}

QWidget* TConnectionSettingsForm::BuildTestDataPage() {
  auto* page = Named(new QGroupBox("Test data"), "PageTestData");
  auto* layout = new QGridLayout(page);
  layout->addWidget(new QLabel("Use test data from file", page), 0, 0, 1, 3);
  layout->addWidget(new QLabel("Filename:", page), 1, 0);
  FFileNameEdit = Named(new QLineEdit(page), "FileNameEdit");
  layout->addWidget(FFileNameEdit, 1, 1);
  FBrowseButton = Named(new QPushButton("Browse", page), "BrowseButton");
  layout->addWidget(FBrowseButton, 1, 2);
  FLoopCheck = Named(new QCheckBox("Loop for Ever", page), "LoopCheck");
  layout->addWidget(FLoopCheck, 2, 0, 1, 3);
  FWaitCheck = Named(new QCheckBox("Simulate report interval", page), "WaitCheck");
  layout->addWidget(FWaitCheck, 3, 0, 1, 3);
  layout->setRowStretch(4, 1);
  return page;
}

QWidget* TConnectionSettingsForm::BuildCanPage() {
  auto* page = Named(new QGroupBox("CAN"), "PageCAN");
  auto* layout = new QGridLayout(page);
  FCanStatusLabel = Named(new QLabel(page), "CanStatusLabel");
  layout->addWidget(FCanStatusLabel, 0, 0, 1, 2);
  layout->addWidget(new QLabel("Node:", page), 1, 0);
  FCanNodeCombo = NamedCombo(page, "CanNodeCombo", CanNodeNames());
  layout->addWidget(FCanNodeCombo, 1, 1);
  layout->addWidget(new QLabel("Channel: ", page), 2, 0);
  FCanChannelCombo = NamedCombo(page, "CanChannelCombo", {"0", "1", "2", "3"});
  layout->addWidget(FCanChannelCombo, 2, 1);
  layout->addWidget(new QLabel("Type:", page), 3, 0);
  FCanTypeCombo = NamedCombo(page, "CanTypeCombo", {"QDM:   $20", "QDM2: $21"});
  layout->addWidget(FCanTypeCombo, 3, 1);
  layout->setRowStretch(4, 1);
  return page;
}

QWidget* TConnectionSettingsForm::BuildNonePage() {
  auto* page = Named(new QGroupBox("None"), "PageNone");
  auto* layout = new QVBoxLayout(page);
  // Ids 0 and 1 double as the button lookups in ShowNoneChoice; the handler treats id 1 as demo
  // and any other id as no connection.
  FNoneChoices = new QButtonGroup(page);
  auto* none = Named(new QRadioButton("No Connection", page), "NoConnectionRadio");
  auto* demo = Named(new QRadioButton("Demo Data", page), "DemoDataRadio");
  FNoneChoices->addButton(none, 0);
  FNoneChoices->addButton(demo, 1);
  layout->addWidget(none);
  layout->addWidget(demo);
  layout->addStretch();
  return page;
}

// These controls sit below the pages and stay visible for every connection type, apart from those
// ShowModel hides.
QWidget* TConnectionSettingsForm::BuildCommonControls() {
  auto* box = new QWidget(this);
  auto* layout = new QGridLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* colorLabel = new QLabel("Color", box);
  colorLabel->setToolTip("Select a color to identify the device:");
  layout->addWidget(colorLabel, 0, 0);
  FColorCombo = Named(new QComboBox(box), "ColorCombo");
  FColorCombo->setToolTip("Select a color to identify the device:");
  for (const TNamedColor& named : kNamedColors) {
    // The TColor is stored as item data, so the activation handler and ShowColor's findData work
    // on the colour value rather than the row.
    FColorCombo->addItem(ColorSwatch(named.Color), named.Name, QVariant::fromValue(named.Color));
  }
  layout->addWidget(FColorCombo, 0, 1);
  layout->addWidget(new QLabel(" FriendlyName: ", box), 1, 0);
  FFriendlyNameEdit = Named(new QLineEdit(box), "FriendlyNameEdit");
  FFriendlyNameEdit->setToolTip("Name to identify this connection:");
  layout->addWidget(FFriendlyNameEdit, 1, 1);
  FClearBufferCheck = Named(new QCheckBox("Clear Device Buffer", box), "ClearBufferCheck");
  layout->addWidget(FClearBufferCheck, 2, 0, 1, 2);
  FCalibrateCheck = Named(new QCheckBox("Calibrate GTV Data", box), "CalibrateGTVCheck");
  layout->addWidget(FCalibrateCheck, 3, 0, 1, 2);
  FRef20MHzCheck = Named(new QCheckBox("20MHz Reference", box), "Ref20MHzCheck");
  layout->addWidget(FRef20MHzCheck, 4, 0, 1, 2);
  FUserIdLabel = new QLabel("User ID", box);
  layout->addWidget(FUserIdLabel, 5, 0);
  FUserIdCombo = NamedCombo(box, "UserIdCombo", {"Default", "1", "2", "3", "4"});
  layout->addWidget(FUserIdCombo, 5, 1);
  layout->addWidget(new QLabel("Transmit Channels", box), 6, 0);
  FChannelsCombo = NamedCombo(box, "ChannelsCombo", TransmitChannelNames());
  layout->addWidget(FChannelsCombo, 6, 1);
  return box;
}

// ----- the user's actions -----

void TConnectionSettingsForm::ConnectWidgets() {
  // The lambdas capture a reference into FModel, a member of this form; because each connection
  // uses this as its context, Qt drops the connection when the form is destroyed, so the reference
  // never outlives the form.
  TConnectionFields& fields = FModel.Fields;
  // activated fires only on user choices, so the setCurrentIndex calls in ShowModel do not loop
  // back into the model.
  connect(FSessionTypeCombo, &QComboBox::activated, this, [this](int index) {
    FModel.SelectSessionEntry(index);
    ShowModel();
  });
  connect(FRefreshButton, &QPushButton::clicked, this, [this] {
    FModel.RefreshLabJack();
    ShowModel();
  });
  connect(FConnectionRadios, &QButtonGroup::idClicked, this, [this](int type) {
    FModel.ChooseConnectionType(type);
    ShowModel();
  });
  // Plain setters skip ShowModel because the widget already shows the new value; actions that can
  // change other widgets are followed by ShowModel.
  connect(FUsbCombo, &QComboBox::activated, this, [&fields](int i) { fields.Usb.Selected = i; });
  connect(FSerialCombo, &QComboBox::activated, this,
          [&fields](int i) { fields.Serial.Selected = i; });
  connect(FLabJackCombo, &QComboBox::activated, this,
          [&fields](int i) { fields.LabJackAddresses.Selected = i; });
  connect(FBaudEdit, &QLineEdit::textEdited, this,
          [&fields](const QString& text) { fields.Baud = text.toStdString(); });
  connect(FArchivePeriodEdit, &QLineEdit::textEdited, this,
          [&fields](const QString& text) { fields.ArchivePeriod = text.toStdString(); });
  connect(FFileNameEdit, &QLineEdit::textEdited, this,
          [&fields](const QString& text) { fields.FileName = text.toStdString(); });
  connect(FBrowseButton, &QPushButton::clicked, this, [this] {
    Browse();
    ShowModel();
  });
  // clicked rather than toggled, so setChecked in ShowModel does not write back into the fields.
  connect(FLoopCheck, &QCheckBox::clicked, this, [&fields](bool on) { fields.LoopForEver = on; });
  connect(FWaitCheck, &QCheckBox::clicked, this,
          [&fields](bool on) { fields.SimulateInterval = on; });
  connect(FCanNodeCombo, &QComboBox::activated, this, [&fields](int i) { fields.CanNode = i; });
  connect(FCanChannelCombo, &QComboBox::activated, this,
          [&fields](int i) { fields.CanChannel = i; });
  connect(FCanTypeCombo, &QComboBox::activated, this, [&fields](int i) { fields.CanType = i; });
  connect(FNoneChoices, &QButtonGroup::idClicked, this, [this](int id) {
    if (id == 1) {
      FModel.ChooseDemo();
    } else {
      FModel.ChooseNoConnection();
    }
    ShowModel();
  });
  connect(FColorCombo, &QComboBox::activated, this,
          [this, &fields](int i) { fields.Color = FColorCombo->itemData(i).value<TColor>(); });
  connect(FFriendlyNameEdit, &QLineEdit::textEdited, this,
          [&fields](const QString& text) { fields.FriendlyName = text.toStdString(); });
  connect(FClearBufferCheck, &QCheckBox::clicked, this,
          [&fields](bool on) { fields.ClearDeviceBuffer = on; });
  connect(FCalibrateCheck, &QCheckBox::clicked, this,
          [&fields](bool on) { fields.CalibrateGTVData = on; });
  connect(FRef20MHzCheck, &QCheckBox::clicked, this, [&fields](bool on) { fields.Ref20MHz = on; });
  connect(FUserIdCombo, &QComboBox::activated, this, [&fields](int i) { fields.UserId = i; });
  connect(FChannelsCombo, &QComboBox::activated, this, [&fields](int i) { fields.Channels = i; });
  connect(FOkButton, &QPushButton::clicked, this, [this] { OkClicked(); });
  // Cancel goes through reject and then done, which sets FClosing so that leaving a checked edit
  // is not checked on the way out.
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TConnectionSettingsForm::ConnectEdits() {
  // These three edits get the event filter for key and focus handling; any edit that reaches
  // textEdited is stored at once and turns red until the model accepts it.
  for (const TEdit edit : {TEdit::Address, TEdit::Port, TEdit::Server}) {
    QLineEdit* line = LineEdit(edit);
    line->installEventFilter(this);
    connect(line, &QLineEdit::textEdited, this, [this, edit, line](const QString& text) {
      TakeEditText(edit, text.toStdString());
      SetTextColor(*line, Qt::red);
    });
  }
}

void TConnectionSettingsForm::Browse() {
  const QString current = Q(FModel.Fields.FileName);
  // The file dialog starts in the folder of the current name, or with no folder when the name is
  // empty.
  const std::string folder =
      current.isEmpty() ? std::string() : QFileInfo(current).absolutePath().toStdString();
  const std::string chosen = FFeedback.OpenFileName(this, "Open", folder, kFileFilter);
  // An empty result means the dialog was cancelled, and the old name is kept.
  if (!chosen.empty()) FModel.Fields.FileName = chosen;
}

void TConnectionSettingsForm::OkClicked() {
  const TConnectionSettingsModel::TOkResult result = FModel.Ok();
  // ShowModel runs before acting on the result, so the form shows whatever the model changed or
  // reported during Ok, even when the dialog stays open.
  ShowModel();
  switch (result) {
    case TConnectionSettingsModel::TOkResult::Close:
      accept();
      break;
    // A refused value moves the focus to the edit that needs correcting.
    case TConnectionSettingsModel::TOkResult::FixReceivePort:
      FReceivePortEdit->setFocus();
      break;
    case TConnectionSettingsModel::TOkResult::FixServer:
      FServerEdit->setFocus();
      break;
    case TConnectionSettingsModel::TOkResult::StayOpen:
      break;
  }
}

// ----- the three checked edits -----

TConnectionSettingsForm::TEdit TConnectionSettingsForm::EditOf(const QObject* watched) const {
  // None for every other watched object, so eventFilter passes their events through untouched.
  if (watched == FAddressEdit) return TEdit::Address;
  if (watched == FReceivePortEdit) return TEdit::Port;
  if (watched == FServerEdit) return TEdit::Server;
  return TEdit::None;
}

QLineEdit* TConnectionSettingsForm::LineEdit(TEdit edit) const {
  switch (edit) {
    case TEdit::Address:
      return FAddressEdit;
    case TEdit::Port:
      return FReceivePortEdit;
    case TEdit::Server:
      return FServerEdit;
    case TEdit::None:
      break;
  }
  // Reached only for TEdit::None; callers pass one of the three real edits.
  return nullptr;
}

void TConnectionSettingsForm::TakeEditText(TEdit edit, const std::string& text) {
  TConnectionFields& fields = FModel.Fields;
  switch (edit) {
    case TEdit::Address:
      fields.Address = text;
      break;
    case TEdit::Port:
      fields.ReceivePort = text;
      break;
    case TEdit::Server:
      fields.Server = text;
      break;
    case TEdit::None:
      break;
  }
}

bool TConnectionSettingsForm::AcceptEdit(TEdit edit, TConnectionSettingsModel::TEditEnd end) {
  switch (edit) {
    case TEdit::Address:
      return FModel.AcceptAddress(end);
    case TEdit::Port:
      return FModel.AcceptPort(end);
    case TEdit::Server:
      return FModel.AcceptServer(end);
    case TEdit::None:
      break;
  }
  // TEdit::None counts as accepted, so nothing is held back for a widget that is not checked.
  return true;
}

void TConnectionSettingsForm::RestoreEdit(TEdit edit) {
  switch (edit) {
    case TEdit::Address:
      // The model returns to its last accepted value; the caller's ShowModel then writes that
      // value into the edit.
      FModel.RestoreAddress();
      break;
    case TEdit::Port:
      FModel.RestorePort();
      break;
    case TEdit::Server:
      FModel.RestoreServer();
      break;
    case TEdit::None:
      break;
  }
}

bool TConnectionSettingsForm::eventFilter(QObject* watched, QEvent* event) {
  const TEdit edit = EditOf(watched);
  if (edit != TEdit::None && event->type() == QEvent::KeyPress) {
    // A key press ends here when HandleEditKey returns true, and QLineEdit never sees it.
    return HandleEditKey(edit, *static_cast<QKeyEvent*>(event));
  }
  if (edit != TEdit::None && event->type() == QEvent::FocusOut) {
    // FocusOut is handled here and then still passed on, so the line edit also processes losing
    // focus.
    HandleEditLeave(edit, *static_cast<QFocusEvent*>(event));
  }
  return QDialog::eventFilter(watched, event);
}

bool TConnectionSettingsForm::HandleEditKey(TEdit edit, QKeyEvent& event) {
  QLineEdit* line = LineEdit(edit);
  // Escape is consumed, so it restores the edit without also triggering the dialog's own Escape
  // handling, which would reject the whole dialog.
  if (event.key() == Qt::Key_Escape) {
    RestoreEdit(edit);
    ShowModel();
    SetTextColor(*line, Qt::black);
    return true;
  }
  if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
    // A refused text stays red; Return is consumed in both cases, so it never presses the default
    // Ok button.
    if (AcceptEdit(edit, TConnectionSettingsModel::TEditEnd::Enter)) {
      SetTextColor(*line, Qt::black);
    }
    ShowModel();
    return true;
  }
  const QString text = event.text();
  const bool command =
      (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) !=
      Qt::NoModifier;
  // Backspace, Delete, the cursor keys and shortcuts keep their usual meaning.
  if (text.isEmpty() || command || !text.at(0).isPrint()) return false;
  const std::string key = text.toStdString();
  std::optional<std::string> typed;
  switch (edit) {
    case TEdit::Address:
      typed = FModel.AddressKey(key);
      break;
    case TEdit::Port:
      typed = FModel.PortKey(key);
      break;
    case TEdit::Server:
      typed = FModel.ServerKey(key);
      break;
    case TEdit::None:
      break;
  }
  // The model answers each printable key: no value swallows the key, the same string lets
  // QLineEdit insert it as usual, and any other string is inserted in its place.
  if (!typed) return true;
  if (*typed == key) return false;
  line->insert(Q(*typed));
  // The event was consumed, so the store happens here, with the complete text after the insertion.
  TakeEditText(edit, line->text().toStdString());
  SetTextColor(*line, Qt::red);
  return true;
}

// Leaving an edit checks it; a refused text keeps the focus unless the user is cancelling.
void TConnectionSettingsForm::HandleEditLeave(TEdit edit, const QFocusEvent& event) {
  // FRefocusing skips focus-outs caused by KeepFocus's own setFocus, which could otherwise check a
  // second refused edit and start the two edits taking the focus back and forth.
  if (FClosing || FRefocusing || !isVisible()) return;
  // Switching windows or opening a popup returns focus to the same edit later, so no check is
  // made.
  if (event.reason() == Qt::ActiveWindowFocusReason || event.reason() == Qt::PopupFocusReason) {
    return;
  }
  QLineEdit* line = LineEdit(edit);
  const bool accepted = AcceptEdit(edit, TConnectionSettingsModel::TEditEnd::Leave);
  ShowModel();
  if (accepted) {
    SetTextColor(*line, Qt::black);
  } else if (QApplication::focusWidget() != FCancelButton) {
    KeepFocus(line);
  }
}

// After the focus change under way has finished.
void TConnectionSettingsForm::KeepFocus(QLineEdit* edit) {
  // A zero-delay timer with the edit as context runs after the current focus change has finished
  // and is dropped if the edit is destroyed; the conditions are checked again because the dialog
  // may have closed in the meantime.
  QTimer::singleShot(0, edit, [this, edit] {
    if (FClosing || !isVisible() || QApplication::focusWidget() == FCancelButton) return;
    FRefocusing = true;
    edit->setFocus(Qt::OtherFocusReason);
    FRefocusing = false;
  });
}

void TConnectionSettingsForm::done(int result) {
  // Hiding the dialog moves the focus out of any active edit; FClosing makes HandleEditLeave and
  // KeepFocus ignore that last focus change.
  FClosing = true;
  QDialog::done(result);
  FClosing = false;
}

// ----- showing the model -----

void TConnectionSettingsForm::ShowModel() {
  // Redraws the whole form after each action; because ShowEntries and ShowText write only what has
  // changed, repeated calls leave open lists and cursors alone.
  const TConnectionControls controls = FModel.Controls();
  const TConnectionFields& fields = FModel.Fields;

  TChoiceList sessionTypes{{}, FModel.SessionIndex()};
  // Names are collected in tag order; a tag with several entries in kSessionTypeNames adds each of
  // them.
  for (const int tag : FModel.SessionTags()) {
    for (const TSessionTypeName& type : kSessionTypeNames) {
      if (type.Tag == tag) sessionTypes.Entries.emplace_back(type.Name);
    }
  }
  ShowEntries(*FSessionTypeCombo, sessionTypes);
  FRefreshButton->setVisible(controls.RefreshVisible);

  for (const TConnectionRadio& radio : kConnectionRadios) {
    QAbstractButton* button = FConnectionRadios->button(radio.Type);
    // RadioEnabled is indexed by connection type value, as the button ids are.
    button->setEnabled(controls.RadioEnabled[static_cast<std::size_t>(radio.Type)]);
    // The group is exclusive, so checking this button unchecks the others; if CheckedRadio matches
    // no button, the earlier check stays.
    if (radio.Type == controls.CheckedRadio) button->setChecked(true);
  }
  FPages->setCurrentIndex(kPageOfType[static_cast<std::size_t>(controls.Page)]);

  ShowEntries(*FUsbCombo, fields.Usb);
  FUsbCombo->setEnabled(controls.UsbListEnabled);
  ShowEntries(*FSerialCombo, fields.Serial);
  FSerialCombo->setEnabled(controls.SerialListEnabled);
  ShowText(*FBaudEdit, fields.Baud);
  FBaudEdit->setEnabled(controls.SerialListEnabled);

  FAddressLabel->setVisible(controls.AddressEditVisible);
  FAddressEdit->setVisible(controls.AddressEditVisible);
  FAddressEdit->setEnabled(controls.NetworkEditsEnabled);
  ShowText(*FAddressEdit, fields.Address);
  FLabJackCombo->setVisible(controls.LabJackListVisible);
  // The LabJack list is usable only when both the network edits and the list itself are enabled.
  FLabJackCombo->setEnabled(controls.NetworkEditsEnabled && controls.LabJackListEnabled);
  ShowEntries(*FLabJackCombo, fields.LabJackAddresses);
  FReceivePortLabel->setVisible(controls.ReceivePortVisible);
  FReceivePortEdit->setVisible(controls.ReceivePortVisible);
  FReceivePortEdit->setEnabled(controls.NetworkEditsEnabled);
  ShowText(*FReceivePortEdit, fields.ReceivePort);
  FAddressErrorLabel->setText(Q(FModel.RemoteIPError()));
  // Hidden when empty, so an empty label takes no space on the page.
  FHostLabel->setVisible(!FModel.HostLabel().empty());
  FHostLabel->setText(Q(FModel.HostLabel()));

  FServerCaption->setText(Q(controls.ServerCaption));
  FServerEdit->setEnabled(controls.ServerEditEnabled);
  ShowText(*FServerEdit, fields.Server);
  FArchivePeriodLabel->setVisible(controls.ArchivePeriodVisible);
  FArchivePeriodEdit->setVisible(controls.ArchivePeriodVisible);
  ShowText(*FArchivePeriodEdit, fields.ArchivePeriod);

  ShowText(*FFileNameEdit, fields.FileName);
  for (QWidget* widget :
       std::initializer_list<QWidget*>{FFileNameEdit, FBrowseButton, FLoopCheck, FWaitCheck}) {
    widget->setEnabled(controls.TestDataEnabled);
  }
  FLoopCheck->setChecked(fields.LoopForEver);
  FWaitCheck->setChecked(fields.SimulateInterval);

  FCanStatusLabel->setText(Q(FModel.CanLabel()));
  for (QComboBox* combo : {FCanNodeCombo, FCanChannelCombo, FCanTypeCombo}) {
    combo->setEnabled(controls.CanListsEnabled);
  }
  // The CAN combos hold fixed lists, so the model's indices are applied directly and not rebuilt
  // the way ShowEntries does.
  FCanNodeCombo->setCurrentIndex(fields.CanNode);
  FCanChannelCombo->setCurrentIndex(fields.CanChannel);
  FCanTypeCombo->setCurrentIndex(fields.CanType);
  ShowNoneChoice();

  ShowColor();
  ShowText(*FFriendlyNameEdit, fields.FriendlyName);
  FClearBufferCheck->setVisible(controls.ClearBufferVisible);
  FClearBufferCheck->setChecked(fields.ClearDeviceBuffer);
  FCalibrateCheck->setVisible(controls.CalibrateVisible);
  FCalibrateCheck->setChecked(fields.CalibrateGTVData);
  FRef20MHzCheck->setVisible(controls.Ref20MHzVisible);
  FRef20MHzCheck->setChecked(fields.Ref20MHz);
  FUserIdLabel->setVisible(controls.UserIdVisible);
  FUserIdCombo->setVisible(controls.UserIdVisible);
  FUserIdCombo->setCurrentIndex(fields.UserId);
  FChannelsCombo->setCurrentIndex(fields.Channels);
}

// Neither choice may be checked (nothing chosen yet), which an exclusive group does not allow.
void TConnectionSettingsForm::ShowNoneChoice() {
  FNoneChoices->setExclusive(false);
  // With exclusivity off, both buttons can be set to false; turning it back on keeps that state
  // until the user clicks one.
  FNoneChoices->button(0)->setChecked(FModel.Fields.NoConnection);
  FNoneChoices->button(1)->setChecked(FModel.Fields.DemoData);
  FNoneChoices->setExclusive(true);
}

// A colour that has no name gets an entry of its own at the end.
void TConnectionSettingsForm::ShowColor() {
  const TColor color = FModel.Fields.Color;
  // Example: with the 20 named colours, an unnamed colour is added at index 20; a later different
  // unnamed colour removes that entry and replaces it, so at most one "Custom" entry exists, and
  // the same custom colour again is found by findData and reused.
  int index = FColorCombo->findData(QVariant::fromValue(color));
  if (index < 0) {
    const int custom = static_cast<int>(kNamedColors.size());
    if (FColorCombo->count() > custom) FColorCombo->removeItem(custom);
    FColorCombo->addItem(ColorSwatch(color), "Custom", QVariant::fromValue(color));
    index = custom;
  }
  FColorCombo->setCurrentIndex(index);
}

// ----- the session's dialog -----

void TConnectionSettingsForm::SetExpertMode(bool value) {
  // Expert mode can change which controls the model enables, so the form is redrawn.
  FModel.SetExpertMode(value);
  ShowModel();
}

bool TConnectionSettingsForm::Execute(TConnectionChoice& choice) {
  // The form is reused across calls: SetOpenParams reloads the model from the choice, and the four
  // fields set after it come from the choice as well.
  FModel.SetOpenParams(choice.OpenString, choice.ConnectionType, choice.Color, choice.FriendlyName,
                       choice.SessionType);
  TConnectionFields& fields = FModel.Fields;
  fields.Channels = choice.Channels;
  fields.ClearDeviceBuffer = choice.ClearDeviceBuffer;
  fields.CalibrateGTVData = choice.CalibrateGTVData;
  fields.Ref20MHz = choice.Ref20MHz;
  ShowModel();
  for (const TEdit edit : {TEdit::Address, TEdit::Port, TEdit::Server}) {
    // A previous run may have left red text behind; the freshly loaded values count as accepted.
    SetTextColor(*LineEdit(edit), Qt::black);
  }
  // Runs modally through IUiFeedback; the form is hidden afterwards whatever the outcome.
  const bool accepted = FFeedback.ExecDialog(*this) == QDialog::Accepted;
  hide();
  // On cancel the choice is left exactly as it came in.
  if (!accepted) return false;
  choice.SessionType = FModel.SessionType();
  choice.OpenString = FModel.OpenString();
  choice.ConnectionType = FModel.ConnectionType();
  choice.FriendlyName = fields.FriendlyName;
  choice.Color = fields.Color;
  choice.ClearDeviceBuffer = fields.ClearDeviceBuffer;
  choice.CalibrateGTVData = fields.CalibrateGTVData;
  choice.Ref20MHz = fields.Ref20MHz;
  choice.Channels = fields.Channels;
  // The display text comes from the model, not from any single widget.
  choice.PortDescription = FModel.PortDisplayString();
  return true;
}

}  // namespace zyn
