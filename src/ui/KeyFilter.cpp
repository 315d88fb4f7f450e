/*
 * Intercepts key presses on watched inputs and lets a classifier take, drop, beep at or replace
 * each printable character. Enter and Escape go to optional handlers instead.
 */
#include "ui/KeyFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace zyn {

TKeyFilter::TKeyFilter(QObject* parent, TClassify classify, TBeep beep)
    : QObject(parent), FClassify(std::move(classify)), FBeep(std::move(beep)) {}

void TKeyFilter::Watch(QObject& target) {
  target.installEventFilter(this);
}

bool TKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != nullptr && event->type() == QEvent::KeyPress) {
    return HandleKey(*watched, *static_cast<QKeyEvent*>(event));
  }
  return QObject::eventFilter(watched, event);
}

bool TKeyFilter::IsCommandKey(const QKeyEvent& event) {
  return (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) !=
         Qt::NoModifier;
}

bool TKeyFilter::HandleKey(QObject& target, QKeyEvent& event) {
  // The replacement sent by TypeReplacement passes through this same filter; this flag lets it
  // through unjudged instead of judging it again.
  if (FTypingReplacement) return false;
  if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
    // Without a handler, or when the handler returns false, the key goes on to the target.
    return FOnEnter && FOnEnter();
  }
  if (event.key() == Qt::Key_Escape) return FOnEscape && FOnEscape();
  const QString text = event.text();
  // Keys without text, keys with Ctrl, Alt or Meta held, and keys whose text starts with a
  // non-printable character keep their usual meaning.
  if (text.isEmpty() || IsCommandKey(event) || !text.at(0).isPrint()) return false;
  const char32_t key = text.toUcs4().value(0);
  // Without a classifier, every character is taken.
  const TKeyVerdict verdict = FClassify ? FClassify(key) : TKeyVerdict::Take();
  switch (verdict.Kind) {
    case TKeyVerdict::TKind::Take:
      return false;
    case TKeyVerdict::TKind::Drop:
      return true;
    case TKeyVerdict::TKind::Beep:
      if (FBeep) FBeep();
      return true;
    case TKeyVerdict::TKind::Replace:
      TypeReplacement(target, event, verdict.Replacement);
      return true;
  }
  return false;
}

// The replacement reaches the input as if typed, passing this filter unjudged.
void TKeyFilter::TypeReplacement(QObject& target, const QKeyEvent& event, char32_t key) {
  const QString text = QString::fromUcs4(&key, 1);
  // The new event keeps the original modifiers and carries only the replacement text.
  QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, event.modifiers(), text);
  FTypingReplacement = true;
  QCoreApplication::sendEvent(&target, &replaced);
  FTypingReplacement = false;
}

}  // namespace zyn
