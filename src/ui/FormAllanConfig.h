#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace zyn {

class IUiFeedback;

// "Configure Allan Calculation": the decay of the Allan calculation, 0 (no decay) to 99. The
// edit takes digits, backspace and Enter only; "Ok" with an empty entry or a value of 100 or
// more beeps and keeps the dialog open.
class TFormAllanConfig final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxDecay = 99;
  static constexpr int kDefaultDecay = 98;

  // `decay` is the store's; a value outside 0..99 shows the default. `feedback` beeps (may be
  // null).
  TFormAllanConfig(QWidget* parent, int decay, IUiFeedback* feedback);

  // The accepted value; the one shown at opening before "Ok".
  int Decay() const { return FDecay; }
  QLineEdit* DecayEdit() const { return FEdit; }
  QPushButton* OkButton() const { return FOkButton; }

  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Beep() const;

  IUiFeedback* FFeedback;
  int FDecay;
  QLineEdit* FEdit = nullptr;
  QPushButton* FOkButton = nullptr;
};

}  // namespace zyn
