#include "ui/FormBigMessage.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "alarms/BigMessageRules.h"
#include "ui/QtColor.h"

namespace zyn {

namespace {

constexpr int kBigMessageTextMargin = 12;
// A new message starts at this size, and the window is sized to its text at it.
constexpr int kBigMessageStartPointSize = 14;

QSize BigMessageTextSize(const QFont& font, const QStringList& lines) {
  const QFontMetrics metrics(font);
  int width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  const auto count = static_cast<int>(std::max<qsizetype>(lines.size(), 1));
  return {width, metrics.height() + (count - 1) * metrics.lineSpacing()};
}

}  // namespace

// The message text: it asks for the room of its lines at the start size and, whenever its room
// changes, takes the largest font size whose lines fit.
class TBigMessageText final : public QLabel {
 public:
  explicit TBigMessageText(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setMargin(kBigMessageTextMargin);
  }

  void SetLines(const QStringList& lines) {
    FLines = lines;
    QFont start = font();
    start.setPointSize(kBigMessageStartPointSize);
    setFont(start);
    setText(lines.join('\n'));
    FHint = BigMessageTextSize(start, lines) + QSize(2 * margin(), 2 * margin());
    updateGeometry();
    FitFont();
  }

  QSize sizeHint() const override { return FHint; }
  // The window may shrink below the text: the font then shrinks with it.
  QSize minimumSizeHint() const override { return {2 * margin(), 2 * margin()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    FitFont();
  }

 private:
  bool Fits(int pointSize) const {
    QFont candidate = font();
    candidate.setPointSize(pointSize);
    const QSize needed = BigMessageTextSize(candidate, FLines);
    const QRect room =
        contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    return needed.width() <= room.width() && needed.height() <= room.height();
  }

  // Bounded both ways: an empty text fits at every size.
  void FitFont() {
    int size = std::clamp(font().pointSize(), TFormBigMessage::kMinPointSize,
                          TFormBigMessage::kMaxPointSize);
    while (size < TFormBigMessage::kMaxPointSize && Fits(size + 1)) ++size;
    while (size > TFormBigMessage::kMinPointSize && !Fits(size)) --size;
    if (size == font().pointSize()) return;
    QFont fitted = font();
    fitted.setPointSize(size);
    setFont(fitted);
  }

  QStringList FLines;
  QSize FHint;
};

namespace {

QStringList ToQStringList(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list.append(QString::fromStdString(line));
  return list;
}

}  // namespace

TFormBigMessage::TFormBigMessage(QWidget* parent) : QDialog(parent) {
  setObjectName("BigMessage");
  setWindowTitle(QString::fromUtf8(kBigMessageCaption.data(),
                                   static_cast<qsizetype>(kBigMessageCaption.size())));
  setModal(false);
  QFont bold = font();
  bold.setBold(true);
  setFont(bold);
  auto* layout = new QVBoxLayout(this);
  FText = new TBigMessageText(this);
  FText->setObjectName("MessageText");
  layout->addWidget(FText, 1);
  auto* row = new QHBoxLayout();
  FDontShowAgain = new QCheckBox("Don't Show This Message Again", this);
  FDontShowAgain->setObjectName("DontShowAgain");
  FOk = new QPushButton("Ok", this);
  FOk->setObjectName("OkButton");
  FOk->setDefault(true);
  row->addWidget(FDontShowAgain);
  row->addStretch(1);
  row->addWidget(FOk);
  layout->addLayout(row);
  // A user's click only: unchecking the box for the next message must not enable the old one.
  connect(FDontShowAgain, &QCheckBox::clicked, this, &TFormBigMessage::DontShowAgainClicked);
  connect(FOk, &QPushButton::clicked, this, &QWidget::hide);
}

void TFormBigMessage::ShowNotification(const std::weak_ptr<TNotification>& notification,
                                       const std::vector<TNotifySession>& sessions) {
  hide();
  FDontShowAgain->setChecked(false);
  FEntry = notification;
  FLines.clear();
  const std::shared_ptr<TNotification> entry = notification.lock();
  if (!entry) return;
  FLines = ToQStringList(BigMessageLines(entry, sessions));
  QPalette palette = FText->palette();
  palette.setColor(QPalette::WindowText, ToQColor(BigMessageColor(entry->BigMsgType)));
  FText->setPalette(palette);
  FText->SetLines(FLines);
  // The whole text at the start size, as far as the screen allows; adjustSize() would stop at
  // two thirds of the screen and cut a long line.
  QSize wanted = sizeHint();
  if (const QScreen* shown = screen()) wanted = wanted.boundedTo(shown->availableSize());
  resize(wanted);
  // Hidden first and shown again: the window comes up in front as a new one.
  show();
}

int TFormBigMessage::TextPointSize() const {
  return FText->font().pointSize();
}

QColor TFormBigMessage::TextColor() const {
  return FText->palette().color(QPalette::WindowText);
}

void TFormBigMessage::DontShowAgainClicked(bool checked) {
  SetPopupEnabled(FEntry, !checked);
}

TBigMessagePopup::TBigMessagePopup(TNotificationList& list, QWidget* parent)
    : FList(list), FWindow(new TFormBigMessage(parent)) {
  FList.SetPopupHook(
      [this](const std::weak_ptr<TNotification>& notification) { Show(notification); });
}

TBigMessagePopup::~TBigMessagePopup() {
  FList.SetPopupHook({});
  delete FWindow.data();
}

void TBigMessagePopup::Show(const std::weak_ptr<TNotification>& notification) {
  if (!FWindow) return;
  if (QThread::currentThread() == FWindow->thread()) {
    FWindow->ShowNotification(notification, FList.Sessions());
    return;
  }
  // A window is touched on its own thread only; a deleted window drops the call.
  QMetaObject::invokeMethod(
      FWindow.data(),
      [this, notification] { FWindow->ShowNotification(notification, FList.Sessions()); },
      Qt::QueuedConnection);
}

}  // namespace zyn
