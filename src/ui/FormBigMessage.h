#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

#include "alarms/NotificationList.h"

class QCheckBox;
class QPushButton;

namespace zyn {

class TBigMessageText;

// "ZYN Message": the pop-up of one error, warning or info in large bold letters, not modal.
// "Don't Show This Message Again" silences the message's pop-up entry while it lives. GUI thread
// only.
class TFormBigMessage : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinPointSize = 10;
  static constexpr int kMaxPointSize = 72;

  explicit TFormBigMessage(QWidget* parent = nullptr);

  // Shows the entry's text in its type's colour; a vanished entry only hides the window.
  void ShowNotification(const std::weak_ptr<TNotification>& notification,
                        const std::vector<TNotifySession>& sessions);

  QStringList Lines() const { return FLines; }
  int TextPointSize() const;
  QColor TextColor() const;

 private:
  void DontShowAgainClicked(bool checked);

  std::weak_ptr<TNotification> FEntry;
  QStringList FLines;
  TBigMessageText* FText = nullptr;
  QCheckBox* FDontShowAgain = nullptr;
  QPushButton* FOk = nullptr;
};

// The program's one pop-up window, installed as the list's pop-up hook for its own lifetime. The
// list must outlive it. A show asked for on another thread is handed to the GUI thread.
class TBigMessagePopup {
 public:
  explicit TBigMessagePopup(TNotificationList& list, QWidget* parent = nullptr);
  ~TBigMessagePopup();
  TBigMessagePopup(const TBigMessagePopup&) = delete;
  TBigMessagePopup& operator=(const TBigMessagePopup&) = delete;

  // Null once a parent has destroyed the window.
  TFormBigMessage* Window() const { return FWindow; }

 private:
  void Show(const std::weak_ptr<TNotification>& notification);

  TNotificationList& FList;
  QPointer<TFormBigMessage> FWindow;
};

}  // namespace zyn
