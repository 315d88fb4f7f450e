/*
 * Shows and edits whether the local TCP server runs and on which port, with TLocalServerModel
 * holding the values. UpdateLocalServerParams loads the values into the model, asks for the
 * interface listing again for the address, and copies the model's texts into the widgets. accept
 * copies the widgets back into the model and closes the dialog only when the model's Ok returns an
 * empty refusal.
 */
#include "ui/FormLocalServerSelection.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>

#include "ui/UiFeedback.h"
#include "ui/WarningFormParts.h"

namespace zyn {

TFormLocalServerSelection::TFormLocalServerSelection(IUiFeedback& feedback, QWidget* parent,
                                                     TListInterfaces listInterfaces)
    : QDialog(parent), FFeedback(feedback), FListInterfaces(std::move(listInterfaces)) {
  setObjectName("FormLocalServerSelection");
  setWindowTitle(kCaption);
  BuildLayout();
}

void TFormLocalServerSelection::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  FStrip = NewWarningColourStrip(this);
  layout->addWidget(FStrip);
  FRunCheck = new QCheckBox("Run Local TCP-Server on", this);
  FRunCheck->setObjectName("RunServerCheck");
  layout->addWidget(FRunCheck);
  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel("IP:", this), 0, 0);
  FAddress = new QLabel(this);
  FAddress->setObjectName("AddressLabel");
  grid->addWidget(FAddress, 0, 1);
  grid->addWidget(new QLabel("use Port:", this), 1, 0);
  FPort = new QLineEdit(this);
  FPort->setObjectName("PortEdit");
  FPort->setToolTip(kPortHint);
  grid->addWidget(FPort, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  AddWarningButtons(*layout, *this);
}

void TFormLocalServerSelection::UpdateLocalServerParams(bool runTcp, int tcpPort) {
  FModel.UpdateLocalServerParams(runTcp, tcpPort);
  // An empty function object is never called. The model then gets an empty listing instead of a
  // bad_function_call exception.
  FModel.UpdateAddress(FListInterfaces ? FListInterfaces() : TNetworkInterfaceListing{});
  FRunCheck->setChecked(FModel.GetRunLocalTcpServer());
  FAddress->setText(QString::fromStdString(FModel.AddressText()));
  FPort->setText(QString::fromStdString(FModel.PortText()));
}

void TFormLocalServerSelection::SetSessionColor(TColor color) {
  SetWarningColourStrip(*FStrip, color);
}

void TFormLocalServerSelection::accept() {
  // Both widget values are stored before Ok, so the check sees what is on screen now and not the
  // last loaded values.
  FModel.SetRunLocalTcpServer(FRunCheck->isChecked());
  FModel.SetPortText(FPort->text().toStdString());
  const std::string refusal = FModel.Ok();
  if (refusal.empty()) {
    QDialog::accept();
    return;
  }
  FFeedback.ShowError(this, kCaption, refusal);
  // On a refusal the dialog stays open, and the port text is selected so typing replaces it.
  FPort->setFocus();
  FPort->selectAll();
}

}  // namespace zyn
