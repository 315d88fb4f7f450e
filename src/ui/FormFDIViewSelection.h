#pragma once

#include <QDialog>
#include <span>

#include "app/FDIViewSelectionModel.h"

class QComboBox;
class QFrame;
class QPushButton;

namespace zyn {

// "New Digital Inputs Window": the choice of the counter session whose digital inputs a new
// window shows. Only sessions whose device transmits digital input cards are offered; the strip
// shows the chosen session's colour. "Ok" is enabled only while a session is chosen.
class TFormFDIViewSelection final : public QDialog {
 public:
  explicit TFormFDIViewSelection(QWidget* parent = nullptr);

  // Offers the fitting sessions in list order and chooses the first.
  void UpdateSessionList(std::span<const TFDIViewSessionFacts> sessions);
  // The session list index of the chosen session, -1 without one.
  int ChosenSessionIndex() const { return FModel.ChosenSessionIndex(); }

 private:
  void BuildLayout();
  void ChooseRow(int row);

  TFDIViewSelectionModel FModel;
  QFrame* FStrip = nullptr;
  QComboBox* FSource = nullptr;
  QPushButton* FOk = nullptr;
};

}  // namespace zyn
