#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <span>

#include "app/DevicesInfoModel.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace zyn {

class Clock;
class IUiFeedback;

// What the device information dialog asks of the session chosen in its list, by session index.
// Each answers true when the session took the request.
struct TDevicesInfoActions {
  std::function<bool(int sessionIndex)> RequestConnectedUsers;
  std::function<bool(int sessionIndex)> ResetDevice;
};

// "QV Device " + serial number: what is known of one device, the sessions connected to it and
// its four user connections. "Update" asks the chosen session for the connected users and shows
// "Running..." until the answer comes (UpdateConnectedUsers) or is overdue; "Reset Device" closes
// the dialog once the reset went out. A refused request or reset beeps and the dialog stays.
class TFormDevicesInfo final : public QDialog {
 public:
  // How often an open dialog looks whether the answer is overdue.
  static constexpr int kRunningCheckMs = 250;

  TFormDevicesInfo(IUiFeedback& feedback, const Clock& clock, QWidget* parent = nullptr);

  void SetActions(TDevicesInfoActions actions) { FActions = std::move(actions); }
  // Fills the dialog for `info` and the sessions of its device; the first session is chosen.
  void UpdateInfo(const TQV_DeviceInfo& info, std::span<const TDevicesInfoSessionFacts> sessions);
  // The answer to "Update": refreshes the user labels and ends "Running..." when it is this
  // device's answer.
  void UpdateConnectedUsers(const TQV_DeviceInfo& info);
  // Ends "Running..." once the answer is overdue; the dialog's own timer calls it too.
  void CheckRunningTimeout();

  const TDevicesInfoModel& Model() const { return FModel; }

 private:
  void BuildLayout();
  QLabel* AddValueRow(QGridLayout& grid, int row, const char* caption, const char* name);
  void FillSourceList();
  void ChooseRow(int row);
  void ShowUsers();
  void ShowButtons();
  void Update();
  void Reset();

  IUiFeedback& FFeedback;
  TDevicesInfoModel FModel;
  TDevicesInfoActions FActions;
  QLabel* FProcessorType = nullptr;
  QLabel* FHardwareFeatures = nullptr;
  QLabel* FIPAddress = nullptr;
  QTableWidget* FSources = nullptr;
  std::array<QLabel*, TQV_DeviceInfo::kUserCount> FUsers{};
  QLabel* FRunning = nullptr;
  QPushButton* FUpdate = nullptr;
  QPushButton* FReset = nullptr;
  QTimer* FRunningTimer = nullptr;
};

}  // namespace zyn
