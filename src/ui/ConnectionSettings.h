/*
 * Declares the Qt dialog that edits one session slot and leaves every rule to its
 * TConnectionSettingsModel, which it owns by value beside a reference to the IUiFeedback it is
 * given. The Build methods each return one page or the shared controls, ConnectWidgets and
 * ConnectEdits wire them up, and ShowModel, ShowColor and ShowNoneChoice copy model state into
 * them. The address, port and server line edits are watched through eventFilter, which maps a
 * watched object to a TEdit and hands keys and focus loss to the edit handlers, while done is
 * overridden so a closing result passes through the form.
 */
#pragma once

#include <QDialog>
#include <string>

#include "app/IConnectionDialog.h"
#include "ui/ConnectionSettingsModel.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFocusEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace zyn {

class IUiFeedback;

// The connection settings dialog: for one session slot the device type, the way it is reached
// and the details of that way, its colour and name. Created once; each Execute fills it from a
// session and runs it modally. The widgets show a TConnectionSettingsModel, which holds every
// rule; their object names let tests drive them.
class TConnectionSettingsForm final : public QDialog, public IConnectionDialog {
 public:
  static constexpr const char* kCaption = "ZYN Connection Settings";

  // The environment is taken by value and passed on to the model the form builds for itself.
  TConnectionSettingsForm(QWidget* parent, IUiFeedback& feedback, TConnectionEnvironment env);

  bool Execute(TConnectionChoice& choice) override;
  void SetExpertMode(bool value);
  // Returns the form's own model by reference, so it is valid only as long as the form lives.
  TConnectionSettingsModel& Model() { return FModel; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  // None stands for a watched object that is none of the three specially handled edits.
  enum class TEdit { None, Address, Port, Server };

  TConnectionDialogCalls ModelCalls();
  void BuildWidgets();
  QWidget* BuildUsbPage();
  QWidget* BuildSerialPage();
  QWidget* BuildNetworkPage();
  QWidget* BuildServerPage();
  QWidget* BuildTestDataPage();
  QWidget* BuildCanPage();
  QWidget* BuildNonePage();
  QWidget* BuildCommonControls();
  void ConnectWidgets();
  void ConnectEdits();
  // Puts the model's state into the widgets.
  void ShowModel();
  void ShowColor();
  void ShowNoneChoice();
  void Browse();
  void OkClicked();

  TEdit EditOf(const QObject* watched) const;
  QLineEdit* LineEdit(TEdit edit) const;
  bool HandleEditKey(TEdit edit, QKeyEvent& event);
  void HandleEditLeave(TEdit edit, const QFocusEvent& event);
  // The TEditEnd is the type the model's Accept methods take; there it picks the log text and, for
  // the server edit, whether the accepted value is written to the settings.
  bool AcceptEdit(TEdit edit, TConnectionSettingsModel::TEditEnd end);
  void RestoreEdit(TEdit edit);
  void TakeEditText(TEdit edit, const std::string& text);
  void KeepFocus(QLineEdit* edit);

  // Held by reference, so the feedback object given to the constructor has to outlive the form.
  IUiFeedback& FFeedback;
  TConnectionSettingsModel FModel;
  bool FClosing = false;
  bool FRefocusing = false;

  // Every widget pointer starts null and stays so until the widgets are built.
  QComboBox* FSessionTypeCombo = nullptr;
  QPushButton* FRefreshButton = nullptr;
  QButtonGroup* FConnectionRadios = nullptr;
  QStackedWidget* FPages = nullptr;
  QComboBox* FUsbCombo = nullptr;
  QComboBox* FSerialCombo = nullptr;
  QLineEdit* FBaudEdit = nullptr;
  QLabel* FAddressLabel = nullptr;
  QLineEdit* FAddressEdit = nullptr;
  QComboBox* FLabJackCombo = nullptr;
  QLabel* FReceivePortLabel = nullptr;
  QLineEdit* FReceivePortEdit = nullptr;
  QLabel* FAddressErrorLabel = nullptr;
  QLabel* FHostLabel = nullptr;
  QLabel* FServerCaption = nullptr;
  QLineEdit* FServerEdit = nullptr;
  QLabel* FArchivePeriodLabel = nullptr;
  QLineEdit* FArchivePeriodEdit = nullptr;
  QLineEdit* FFileNameEdit = nullptr;
  QPushButton* FBrowseButton = nullptr;
  QCheckBox* FLoopCheck = nullptr;
  QCheckBox* FWaitCheck = nullptr;
  QLabel* FCanStatusLabel = nullptr;
  QComboBox* FCanNodeCombo = nullptr;
  QComboBox* FCanChannelCombo = nullptr;
  QComboBox* FCanTypeCombo = nullptr;
  QButtonGroup* FNoneChoices = nullptr;
  QComboBox* FColorCombo = nullptr;
  QLineEdit* FFriendlyNameEdit = nullptr;
  QCheckBox* FClearBufferCheck = nullptr;
  QCheckBox* FCalibrateCheck = nullptr;
  QCheckBox* FRef20MHzCheck = nullptr;
  QLabel* FUserIdLabel = nullptr;
  QComboBox* FUserIdCombo = nullptr;
  QComboBox* FChannelsCombo = nullptr;
  QPushButton* FOkButton = nullptr;
  QPushButton* FCancelButton = nullptr;
};

}  // namespace zyn
