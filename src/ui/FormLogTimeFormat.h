#pragma once

#include <QDialog>
#include <string>

#include "logging/LogTimeFormatRules.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zyn {

class IUiFeedback;

// "Log Files: Time Format": the time column of every log file (format, zone and source).
// "Ok" refuses a missing format and a comma while the log decimal separator is a point: it
// beeps, shows the reason and stays open.
class TFormLogTimeFormat final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Log Files: Time Format";

  TFormLogTimeFormat(IUiFeedback& feedback, char logDecimalSeparator, QWidget* parent = nullptr);

  std::string GetTimeFormat() const;
  void SetTimeFormat(const std::string& format);
  bool GetTimeSourceQDM() const;
  void SetTimeSourceQDM(bool value);
  bool GetTimeZoneUTC() const;
  void SetTimeZoneUTC(bool value);
  TLogTimeFormatForm GetForm() const;
  void SetForm(const TLogTimeFormatForm& form);

  void accept() override;

 private:
  IUiFeedback& FFeedback;
  const char FLogDecimalSeparator;
  QLineEdit* FFormat = nullptr;
  QRadioButton* FZoneLocal = nullptr;
  QRadioButton* FZoneUTC = nullptr;
  QRadioButton* FSourcePC = nullptr;
  QRadioButton* FSourceQDM = nullptr;
};

}  // namespace zyn
