#pragma once

#include <QStatusBar>
#include <array>
#include <string>
#include <vector>

#include "app/AppUi.h"
#include "app/App_Sessions.h"
#include "data/ColorLuma.h"

class QLabel;

namespace zyn {

// The main window's status bar: panel 0 (hidden), five panels per session slot (the fifth
// hidden; the first in the session colour while the session is open, silver otherwise), the
// "High Res." panel and the "Debug Logging " panel (lime while debug logging is on). Panels
// grow to fit their text and never shrink while the program runs.
class TMainStatusBar final : public QStatusBar {
  Q_OBJECT

 public:
  static constexpr int kPanelsPerSession = 5;

  explicit TMainStatusBar(QWidget* parent);

  void ShowSessions(const std::vector<TSessionStatus>& status,
                    const std::vector<TColor>& colorOfSlot);
  // A removed session's panels show "-".
  void ShowRemoved(int index);
  void ShowHighRes(const std::string& list);
  void ShowDebugLogging(bool on);

  // The text of panel `panel` (0 … 4) of session slot `index`.
  std::string PanelText(int index, int panel) const;
  bool PanelVisible(int index, int panel) const;

 private:
  QLabel* NewPanel(const QString& text);
  void SetPanel(QLabel* label, const std::string& text);
  void ColorSessionPanel(QLabel* label, bool opened, TColor color);

  QLabel* FPanel0 = nullptr;
  std::array<std::array<QLabel*, kPanelsPerSession>, TSessionList::kMaxSessions> FSessionPanels{};
  QLabel* FHighRes = nullptr;
  QLabel* FDebugLogging = nullptr;
};

}  // namespace zyn
