/*
 * Keeps the main window's child windows in an array indexed by their tag, with slot 0 for the
 * message window and slots 1 and up for views. The array starts at 20 entries and doubles as
 * needed. Add wraps a window in a deleting MDI subwindow, and Destroyed clears an entry by tag.
 * Detach and Reattach take a window out of the array and put it back, keeping its view type in a
 * property. Save writes every window's settings under numbered prefixes and can then close them
 * all.
 */
#include "ui/ChildWindows.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <map>

#include "app/App_Sessions.h"
#include "base/App_Settings.h"

namespace zyn {

namespace {

constexpr std::size_t kInitialEntries = 20;
constexpr std::string_view kViewPrefix = "View_";
constexpr std::string_view kMessagePrefix = "ViewMessage_";

// A missing session is saved as index -1 and not a copy.
void SaveSessionKeys(TAppSettings& settings, const std::string& prefix, const TBaseInfo& first,
                     const TBaseInfo& second) {
  settings.SetValue(prefix + "Session", first.Session ? first.Session->Index() : -1);
  settings.SetValue(prefix + "SessionCopy", first.Session && first.Session->IsCopy());
  settings.SetValue(prefix + "SecondSession", second.Session ? second.Session->Index() : -1);
  settings.SetValue(prefix + "SecondSessionCopy", second.Session && second.Session->IsCopy());
}

}  // namespace

TChildWindows::TChildWindows(QMdiArea* area) : FArea(area), FItems(kInitialEntries) {}

// Returns the first empty slot from 1 up, or the current size when all are taken; Add and Reattach
// then grow the array. It never returns 0, which belongs to the message window.
int TChildWindows::FreeIndex() const {
  for (std::size_t i = 1; i < FItems.size(); ++i) {
    if (!FItems[i].Window) return static_cast<int>(i);
  }
  return static_cast<int>(std::max<std::size_t>(FItems.size(), 1));
}

void TChildWindows::Add(int index, int viewType, TMDIChild* child, bool fromSettings) {
  const auto at = static_cast<std::size_t>(index);
  // The array doubles when full.
  while (at >= FItems.size()) FItems.resize(FItems.size() * 2);
  child->SetTag(index);
  FItems[at] = {viewType, child, fromSettings};
  // A child already in a subwindow is not wrapped again. The subwindow's title then follows the
  // child's title.
  if (SubWindowOf(child) == nullptr) {
    QMdiSubWindow* sub = FArea->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(child->windowTitle());
    QObject::connect(child, &QWidget::windowTitleChanged, sub, &QWidget::setWindowTitle);
  }
  child->show();
}

void TChildWindows::Destroyed(int index) {
  if (index >= 0 && static_cast<std::size_t>(index) < FItems.size()) {
    // A tag outside the array, such as the -1 of a detached window, is ignored.
    FItems[static_cast<std::size_t>(index)] = {};
  }
}

TMDIChild* TChildWindows::At(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= FItems.size()) return nullptr;
  return FItems[static_cast<std::size_t>(index)].Window.data();
}

int TChildWindows::HighIndex() const {
  // Scans from the top down: -1 when no window exists, 0 when only the message window does.
  for (std::size_t i = FItems.size(); i-- > 0;) {
    if (FItems[i].Window) return static_cast<int>(i);
  }
  return -1;
}

std::vector<TMDIChild*> TChildWindows::Views() const {
  std::vector<TMDIChild*> views;
  // Slot 0, the message window, is never part of the views.
  for (std::size_t i = 1; i < FItems.size(); ++i) {
    if (FItems[i].Window) views.push_back(FItems[i].Window.data());
  }
  return views;
}

std::vector<TMDIChild*> TChildWindows::ShowingSession(const TSessionItem& session) const {
  std::vector<TMDIChild*> views;
  for (TMDIChild* view : Views()) {
    // A view is included when BaseOf reports a non-zero base for the session.
    if (view->BaseOf(session) != 0) views.push_back(view);
  }
  return views;
}

QMdiSubWindow* TChildWindows::SubWindowOf(const TMDIChild* child) const {
  // Null for a child that has no MDI subwindow as its parent.
  return qobject_cast<QMdiSubWindow*>(child->parentWidget());
}

TChildWindows::TChildItem* TChildWindows::ItemOf(const TMDIChild* child) {
  for (TChildItem& item : FItems) {
    if (item.Window == child) return &item;
  }
  return nullptr;
}

void TChildWindows::Close(TMDIChild* child) {
  // A child without a subwindow is deleted directly.
  if (QMdiSubWindow* sub = SubWindowOf(child)) {
    // Deleted now, not later: the session it shows is about to go.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->close();
    delete sub;
  } else {
    delete child;
  }
}

void TChildWindows::Detach(TMDIChild* child) {
  if (TChildItem* item = ItemOf(child)) {
    const int viewType = item->ViewType;
    *item = {};
    // The tag of a detached window names no entry, so its destruction clears nothing.
    child->SetTag(-1);
    // The view type is kept on the window so that Reattach can restore it.
    child->setProperty("ZynViewType", viewType);
  }
}

void TChildWindows::Reattach(TMDIChild* child) {
  // The window may get a different index than before, and it is marked as not coming from
  // settings.
  const int index = FreeIndex();
  const auto at = static_cast<std::size_t>(index);
  while (at >= FItems.size()) FItems.resize(FItems.size() * 2);
  child->SetTag(index);
  FItems[at] = {child->property("ZynViewType").toInt(), child, false};
}

void TChildWindows::NumberCaptions() {
  // Two passes: the first counts each base caption, the second numbers duplicates in view order.
  // Three "A" views and one "B" become A 1, 2, 3 and B 0.
  std::map<std::string, int> count;
  for (TMDIChild* view : Views()) ++count[view->BaseCaption()];
  std::map<std::string, int> next;
  for (TMDIChild* view : Views()) {
    const std::string caption = view->BaseCaption();
    view->SetSameCaptionNumber(count[caption] > 1 ? ++next[caption] : 0);
  }
}

void TChildWindows::Save(TAppSettings& settings, bool closing) {
  // All old view keys are removed first, so entries of windows that no longer exist do not
  // survive.
  settings.RemoveKeys(kViewPrefix);
  if (TMDIChild* messages = At(0)) {
    const std::string prefix(kMessagePrefix);
    settings.RemoveKeys(prefix);
    messages->SaveSettings(settings, prefix);
    settings.SetValue(prefix + "Session", -1);
    settings.SetValue(prefix + "SessionCopy", false);
  }
  int n = 0;
  for (std::size_t i = 1; i < FItems.size(); ++i) {
    TMDIChild* view = FItems[i].Window.data();
    if (view == nullptr) continue;
    // n counts only existing views, so the prefixes run View_1_, View_2_, … without gaps even when
    // the array has holes, and ChildCount matches them.
    const std::string prefix = std::string(kViewPrefix) + std::to_string(++n) + "_";
    view->SaveSettings(settings, prefix);
    settings.SetValue(prefix + "Id", FItems[i].ViewType);
    SaveSessionKeys(settings, prefix, view->BaseInfo(TMDIChild::kPrimary),
                    view->BaseInfo(TMDIChild::kSecond));
  }
  settings.SetValue("ChildCount", n);
  // Windows are closed only after every one has been saved.
  if (closing) CloseAll();
}

void TChildWindows::CloseAll() {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (TMDIChild* view = FItems[i].Window.data()) Close(view);
  }
}

}  // namespace zyn
