#pragma once

#include <QGroupBox>
#include <string>

class QBoxLayout;
class QCheckBox;
class QDialog;
class QLineEdit;
class QPushButton;

namespace zyn {

// The " Window Title " box of the view dialogs: "Default" checked keeps the automatic title,
// unchecked the edit gives the window's own.
class TWindowTitleBox final : public QGroupBox {
  Q_OBJECT

 public:
  explicit TWindowTitleBox(QWidget* parent);

  // An empty title checks "Default".
  void SetTitle(const std::string& title);
  // Empty for the automatic title.
  std::string Title() const;

 private:
  QCheckBox* FDefaultTitle;
  QLineEdit* FTitle;
};

// "Ok" (the default button) and "Cancel" at the right of a row below `dialog`'s content, wired
// to accept and reject; returns "Ok".
QPushButton* AddOkCancelRow(QDialog& dialog, QBoxLayout& layout);

}  // namespace zyn
