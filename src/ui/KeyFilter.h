#pragma once

#include <QObject>
#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace zyn {

// What an input does with one typed character.
struct TKeyVerdict {
  enum class TKind { Take, Drop, Beep, Replace };
  TKind Kind = TKind::Take;
  char32_t Replacement = 0;

  static TKeyVerdict Take() { return {}; }
  static TKeyVerdict Drop() { return {TKind::Drop, 0}; }
  static TKeyVerdict Beep() { return {TKind::Beep, 0}; }
  static TKeyVerdict Replace(char32_t key) { return {TKind::Replace, key}; }
};

// Filters the typed characters of an input (a line edit, a grid's cell editor or the grid
// itself) through a model's key class. Only printable characters are judged: cursor keys,
// Backspace, Delete and shortcuts (copy, paste) keep their usual meaning, and Enter and Escape
// reach the optional handlers first (a handler returning true consumes the key).
class TKeyFilter final : public QObject {
 public:
  using TClassify = std::function<TKeyVerdict(char32_t key)>;
  using TBeep = std::function<void()>;
  using TKeyHandler = std::function<bool()>;

  TKeyFilter(QObject* parent, TClassify classify, TBeep beep);

  // Installs the filter on `target`; the filter lives as long as its parent.
  void Watch(QObject& target);
  void OnEnter(TKeyHandler handler) { FOnEnter = std::move(handler); }
  void OnEscape(TKeyHandler handler) { FOnEscape = std::move(handler); }

  // The judgement of one key press: true when the event is consumed. Public so that a widget
  // with its own keyPressEvent can route through the same rules.
  bool HandleKey(QObject& target, QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static bool IsCommandKey(const QKeyEvent& event);
  void TypeReplacement(QObject& target, const QKeyEvent& event, char32_t key);

  TClassify FClassify;
  TBeep FBeep;
  TKeyHandler FOnEnter;
  TKeyHandler FOnEscape;
  bool FTypingReplacement = false;
};

}  // namespace zyn
