#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QPushButton;

namespace zyn {

// Asks which of the several addresses of a host name to use; "OK" is enabled once one is chosen.
class TFormSelectIPFromHost final : public QDialog {
 public:
  TFormSelectIPFromHost(QWidget* parent, const std::string& host,
                        const std::vector<std::string>& addresses);

  // Nothing until the user chose one.
  std::optional<std::string> ChosenAddress() const;

 private:
  std::vector<std::string> FAddresses;
  QButtonGroup* FChoices = nullptr;
  QPushButton* FOkButton = nullptr;
};

}  // namespace zyn
