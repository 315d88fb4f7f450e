#pragma once

#include <QDialog>
#include <functional>

#include "app/LocalServerModel.h"
#include "data/ColorLuma.h"
#include "platform/NetworkInterfaces.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;

namespace zyn {

class IUiFeedback;

// "Local Server Settings" of a counter session: whether it runs the local TCP server and on
// which port. "Ok" refuses a port text that is neither "auto" nor a port number, so a typo never
// lets the system pick a random port; the caller hands the accepted choice to the session.
class TFormLocalServerSelection final : public QDialog {
 public:
  static constexpr const char* kCaption = "Local Server Settings";
  static constexpr const char* kPortHint = "System selects next free port number if auto or 0";

  using TListInterfaces = std::function<TNetworkInterfaceListing()>;

  // `listInterfaces` answers the address query each time the dialog is filled.
  explicit TFormLocalServerSelection(IUiFeedback& feedback, QWidget* parent = nullptr,
                                     TListInterfaces listInterfaces = ListNetworkInterfaces);

  // Fills the check box and the port ("auto" for 0) and asks for the address again.
  void UpdateLocalServerParams(bool runTcp, int tcpPort);
  void SetSessionColor(TColor color);

  bool GetRunLocalTcpServer() const { return FModel.GetRunLocalTcpServer(); }
  // 0 for "auto", else the port number.
  int GetLocalTcpServerPortNumber() const { return FModel.GetLocalTcpServerPortNumber(); }

  void accept() override;

 private:
  void BuildLayout();

  IUiFeedback& FFeedback;
  TListInterfaces FListInterfaces;
  TLocalServerModel FModel;
  QFrame* FStrip = nullptr;
  QCheckBox* FRunCheck = nullptr;
  QLabel* FAddress = nullptr;
  QLineEdit* FPort = nullptr;
};

}  // namespace zyn
