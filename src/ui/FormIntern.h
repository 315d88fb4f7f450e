#pragma once

#include <QDialog>
#include <functional>
#include <span>
#include <string>

#include "app/SendCommandModel.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zyn {

class IUiFeedback;

// "Send Command" (expert mode, not modal): sends a hexadecimal command typed by the user to a
// chosen counter session. The list and the field are usable only while a counter session exists.
class TFormIntern : public QDialog {
  Q_OBJECT

 public:
  // Hands the bytes and the message text to the session's SetCommand.
  using TSendHook =
      std::function<void(int sessionIndex, const std::string& bytes, const std::string& text)>;

  explicit TFormIntern(IUiFeedback& feedback, QWidget* parent = nullptr);

  // Offers the counter sessions among `sessions`; the chosen one stays chosen while offered.
  void UpdateSessions(std::span<const TSendCommandSessionFacts> sessions);
  void SetOnSend(TSendHook hook) { FOnSend = std::move(hook); }
  // The send button: a refused command is shown and nothing is sent.
  void SendCommand();

  const TSendCommandModel& Model() const { return FModel; }

 private:
  void BuildLayout();
  void WatchCommandKeys();
  void ShowEnabled();

  IUiFeedback& FFeedback;
  TSendCommandModel FModel;
  TSendHook FOnSend;
  QComboBox* FSourceBox = nullptr;
  QLineEdit* FCommandEdit = nullptr;
  QPushButton* FSendButton = nullptr;
};

}  // namespace zyn
