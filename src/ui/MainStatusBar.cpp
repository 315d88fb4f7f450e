/*
 * Builds the main window's status bar from permanent QLabel panels added right to left in creation
 * order: a hidden channel panel, five hidden panels for each session slot, a high-resolution panel
 * and a debug logging panel. ShowSessions fills and reveals the first four panels of each reported
 * slot and colours its first panel by the session's colour. ShowRemoved blanks a slot, ShowHighRes
 * and ShowDebugLogging drive the last two panels, and PanelText and PanelVisible read panels back.
 */
#include "ui/MainStatusBar.h"

#include <QLabel>

#include "data/QV_ChannelData.h"
#include "ui/QtColor.h"

namespace zyn {

namespace {

// Pixels added to the text width when a panel is widened.
constexpr int kTextMargin = 8;
constexpr TColor kSilver = 0x00C0C0C0;
constexpr TColor kLime = 0x0000FF00;
constexpr TColor kBlack = 0x00000000;
// "High Res. " stands on this colour (0xBBGGRR).
constexpr TColor kHighResColor = 0x0020A5DA;

// Only a changed style is set: setting one re-polishes the label.
void Paint(QLabel* label, TColor background, TColor text) {
  const QString style = QString("QLabel { background-color: %1; color: %2; }")
                            .arg(ToQColor(background).name(), ToQColor(text).name());
  if (label->styleSheet() != style) label->setStyleSheet(style);
}

}  // namespace

TMainStatusBar::TMainStatusBar(QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(true);
  FPanel0 = NewPanel("Channel:");
  FPanel0->hide();
  for (auto& panels : FSessionPanels) {
    // Fifth panel of each slot is created hidden and ShowSessions never shows it.
    panels = {NewPanel({}), NewPanel("User: -"), NewPanel("Lost: -"), NewPanel("Sync: -"),
              NewPanel({})};
    for (QLabel* label : panels) label->hide();
  }
  FHighRes = NewPanel({});
  // Rich text, so ShowHighRes can colour the "High Res. " part alone.
  FHighRes->setTextFormat(Qt::RichText);
  FHighRes->hide();
  FDebugLogging = NewPanel("Debug Logging ");
}

QLabel* TMainStatusBar::NewPanel(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setObjectName("StatusPanel");
  addPermanentWidget(label);
  return label;
}

// A panel is widened to its text, never narrowed: the bar must not jitter every tick.
void TMainStatusBar::SetPanel(QLabel* label, const std::string& text) {
  const QString value = QString::fromStdString(text);
  if (label->text() != value) label->setText(value);
  // E.g. a text 52 pixels wide needs a minimum width of 60.
  const int needed = label->fontMetrics().horizontalAdvance(value) + kTextMargin;
  if (label->minimumWidth() < needed) label->setMinimumWidth(needed);
}

// An opened session stands on its own colour with a text colour from ChannelTextColor; a closed
// one is black on silver.
void TMainStatusBar::ColorSessionPanel(QLabel* label, bool opened, TColor color) {
  if (opened) {
    Paint(label, color, ChannelTextColor(color));
  } else {
    Paint(label, kSilver, kBlack);
  }
}

void TMainStatusBar::ShowSessions(const std::vector<TSessionStatus>& status,
                                  const std::vector<TColor>& colorOfSlot) {
  for (const TSessionStatus& session : status) {
    // Indexes outside 0 … kMaxSessions-1 are skipped.
    if (session.Index < 0 || session.Index >= TSessionList::kMaxSessions) continue;
    auto& panels = FSessionPanels[static_cast<std::size_t>(session.Index)];
    const std::string letter(1, session.Letter);
    SetPanel(panels[0], letter + ": " + (session.Channels.empty() ? "-" : session.Channels));
    // A slot without a colour entry falls back to silver.
    const TColor color = static_cast<std::size_t>(session.Index) < colorOfSlot.size()
                             ? colorOfSlot[static_cast<std::size_t>(session.Index)]
                             : kSilver;
    ColorSessionPanel(panels[0], session.Opened, color);
    SetPanel(panels[1], session.User.empty() ? "User: -" : session.User);
    // Empty lost and sync texts show "-", not the initial "Lost: -" and "Sync: -".
    SetPanel(panels[2], session.Lost.empty() ? "-" : session.Lost);
    SetPanel(panels[3], session.Sync.empty() ? "-" : session.Sync);
    // Shows panels 0 to 3 only.
    for (int i = 0; i < kPanelsPerSession - 1; ++i) panels[static_cast<std::size_t>(i)]->show();
  }
}

// Every panel of the slot gets "-" and the default style, but stays visible; out-of-range indexes
// do nothing.
void TMainStatusBar::ShowRemoved(int index) {
  if (index < 0 || index >= TSessionList::kMaxSessions) return;
  for (QLabel* label : FSessionPanels[static_cast<std::size_t>(index)]) {
    label->setText("-");
    label->setStyleSheet({});
  }
}

void TMainStatusBar::ShowHighRes(const std::string& list) {
  // An empty list clears and hides the panel.
  if (list.empty()) {
    FHighRes->clear();
    FHighRes->hide();
    return;
  }
  FHighRes->setText(QString("<span style=\"background-color:%1;color:black\">High Res. </span>%2")
                        .arg(ToQColor(kHighResColor).name(), QString::fromStdString(list)));
  FHighRes->show();
}

// The panel is always visible: lime with black text when on, the default style when off.
void TMainStatusBar::ShowDebugLogging(bool on) {
  if (on) {
    Paint(FDebugLogging, kLime, kBlack);
  } else {
    FDebugLogging->setStyleSheet({});
  }
}

std::string TMainStatusBar::PanelText(int index, int panel) const {
  return FSessionPanels[static_cast<std::size_t>(index)][static_cast<std::size_t>(panel)]
      ->text()
      .toStdString();
}

bool TMainStatusBar::PanelVisible(int index, int panel) const {
  return !FSessionPanels[static_cast<std::size_t>(index)][static_cast<std::size_t>(panel)]
              ->isHidden();
}

}  // namespace zyn
