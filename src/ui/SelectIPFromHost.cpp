/*
 * A modal choice among the addresses of one host name. The dialog shows a message naming the host,
 * then one radio button per address in an exclusive button group, then OK and Cancel. Each
 * button's id is its index into FAddresses, so ChosenAddress maps the checked id straight back to
 * the address text. OK starts disabled and is enabled by the first click on any address; OK
 * accepts the dialog and Cancel rejects it.
 */
#include "ui/SelectIPFromHost.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zyn {

TFormSelectIPFromHost::TFormSelectIPFromHost(QWidget* parent, const std::string& host,
                                             const std::vector<std::string>& addresses)
    : QDialog(parent), FAddresses(addresses), FChoices(new QButtonGroup(this)) {
  setObjectName("FormSelectIPFromHost");
  setWindowTitle("Select IP");
  auto* layout = new QVBoxLayout(this);
  auto* message = new QLabel(
      QString::fromStdString(host + " is not a unique host name. Please select IP address."), this);
  message->setObjectName("MessageLabel");
  layout->addWidget(message);
  for (std::size_t i = 0; i < FAddresses.size(); ++i) {
    auto* choice = new QRadioButton(QString::fromStdString(FAddresses[i]), this);
    // Buttons are named AddressRadio0, AddressRadio1, and so on in list order, which lets them be
    // found by name.
    choice->setObjectName(QString("AddressRadio%1").arg(i));
    // The id equals the index i, which ChosenAddress relies on to find the address.
    FChoices->addButton(choice, static_cast<int>(i));
    layout->addWidget(choice);
  }
  auto* buttons = new QHBoxLayout();
  FOkButton = new QPushButton("OK", this);
  FOkButton->setObjectName("OkButton");
  FOkButton->setEnabled(false);
  // As the default button, Enter triggers OK, but only once it has been enabled.
  FOkButton->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("CancelButton");
  buttons->addStretch();
  buttons->addWidget(FOkButton);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // An exclusive group cannot go back to no selection by clicking, so once enabled, OK stays
  // enabled.
  connect(FChoices, &QButtonGroup::idClicked, FOkButton, [this] { FOkButton->setEnabled(true); });
  connect(FOkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<std::string> TFormSelectIPFromHost::ChosenAddress() const {
  const int chosen = FChoices->checkedId();
  // checkedId is -1 while nothing is checked; the upper bound keeps the index inside FAddresses.
  if (chosen < 0 || chosen >= static_cast<int>(FAddresses.size())) return std::nullopt;
  return FAddresses[static_cast<std::size_t>(chosen)];
}

}  // namespace zyn
