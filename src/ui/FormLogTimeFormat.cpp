/*
 * Builds a dialog for a time-format string plus two two-way radio groups, time zone and time
 * source. GetForm and SetForm move all three values as one TLogTimeFormatForm. accept checks the
 * form with LogTimeFormatError against the decimal separator given at construction, and on an
 * error it beeps, shows the message and keeps the dialog open.
 */
#include "ui/FormLogTimeFormat.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// The field gets the width of 16 'M' characters in the field's own font.
constexpr int kFormatEditChars = 16;

constexpr const char* kFormatHint = "NN=minutes, ZZZ=milliseconds";

// A caption and the object name tests click it by.
struct TNamedText {
  const char* Caption;
  // This is the object name set on the widget, not shown text.
  const char* Name;
};

// A group of two exclusive choices; the first starts checked.
std::pair<QRadioButton*, QRadioButton*> AddChoiceGroup(QWidget* parent, QLayout* layout,
                                                       TNamedText group, TNamedText first,
                                                       TNamedText second) {
  auto* box = new QGroupBox(group.Caption, parent);
  box->setObjectName(group.Name);
  auto* boxLayout = new QVBoxLayout(box);
  auto* a = new QRadioButton(first.Caption, box);
  a->setObjectName(first.Name);
  // Buttons sharing the group box exclude each other, and checking the first means a group never
  // starts with no choice.
  a->setChecked(true);
  auto* b = new QRadioButton(second.Caption, box);
  b->setObjectName(second.Name);
  boxLayout->addWidget(a);
  boxLayout->addWidget(b);
  layout->addWidget(box);
  return {a, b};
}

}  // namespace

TFormLogTimeFormat::TFormLogTimeFormat(IUiFeedback& feedback, char logDecimalSeparator,
                                       QWidget* parent)
    : QDialog(parent), FFeedback(feedback), FLogDecimalSeparator(logDecimalSeparator) {
  setWindowTitle(kTitle);
  setObjectName("FormLogTimeFormat");
  auto* layout = new QVBoxLayout(this);
  auto* formatRow = new QFormLayout();
  // A default-built form supplies the starting text, the same default a caller gets without
  // SetForm.
  FFormat = new QLineEdit(QString::fromStdString(TLogTimeFormatForm{}.TimeFormat), this);
  FFormat->setObjectName("FormatString");
  FFormat->setToolTip(kFormatHint);
  // Room for the default format and some more.
  FFormat->setMinimumWidth(
      FFormat->fontMetrics().horizontalAdvance(QString(kFormatEditChars, 'M')));
  formatRow->addRow(new QLabel("Format string", this), FFormat);
  layout->addLayout(formatRow);
  auto* hint = new QLabel(kFormatHint, this);
  hint->setObjectName("FormatHint");
  layout->addWidget(hint);
  // std::tie unpacks the returned pair of buttons straight into the two members.
  std::tie(FZoneLocal, FZoneUTC) =
      AddChoiceGroup(this, layout, {"Time zone", "TimeZone"}, {"Local", "TimeZoneLocal"},
                     {"UTC+0", "TimeZoneUTC"});
  std::tie(FSourcePC, FSourceQDM) =
      AddChoiceGroup(this, layout, {"Time source", "TimeSource"}, {"PC Time", "TimeSourcePC"},
                     {"QDM Time", "TimeSourceQDM"});
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OkButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  // Routing accepted to the overridden accept means Ok always passes the validation in accept.
  connect(buttons, &QDialogButtonBox::accepted, this, &TFormLogTimeFormat::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFormLogTimeFormat::reject);
  layout->addWidget(buttons);
}

std::string TFormLogTimeFormat::GetTimeFormat() const {
  return FFormat->text().toStdString();
}

void TFormLogTimeFormat::SetTimeFormat(const std::string& format) {
  FFormat->setText(QString::fromStdString(format));
}

// Only the second button is read. Since one of the two is always checked, false means PC time.
bool TFormLogTimeFormat::GetTimeSourceQDM() const {
  return FSourceQDM->isChecked();
}

// Checking the other button clears this one through exclusivity. setChecked(false) alone would not
// select the other.
void TFormLogTimeFormat::SetTimeSourceQDM(bool value) {
  (value ? FSourceQDM : FSourcePC)->setChecked(true);
}

bool TFormLogTimeFormat::GetTimeZoneUTC() const {
  return FZoneUTC->isChecked();
}

void TFormLogTimeFormat::SetTimeZoneUTC(bool value) {
  (value ? FZoneUTC : FZoneLocal)->setChecked(true);
}

TLogTimeFormatForm TFormLogTimeFormat::GetForm() const {
  return {GetTimeFormat(), GetTimeZoneUTC(), GetTimeSourceQDM()};
}

// Each part is set separately, so a form's zone and source always end up with exactly one button
// checked per group.
void TFormLogTimeFormat::SetForm(const TLogTimeFormatForm& form) {
  SetTimeFormat(form.TimeFormat);
  SetTimeZoneUTC(form.TimeZoneUTC);
  SetTimeSourceQDM(form.TimeSourceQDM);
}

void TFormLogTimeFormat::accept() {
  // The check covers the form as shown now, using the separator fixed at construction.
  const std::string error = LogTimeFormatError(GetForm(), FLogDecimalSeparator);
  if (!error.empty()) {
    FFeedback.Beep();
    FFeedback.ShowError(this, kTitle, error);
    // On an error the dialog stays open with the cursor back in the format field.
    FFormat->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace zyn
