#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/MDIChild.h"

class QMdiArea;
class QMdiSubWindow;

namespace zyn {

class TAppSettings;
class TSessionItem;

// The main window's child windows by array index; entry 0 is the message window. A closed
// window leaves its entry empty until the index is used again.
class TChildWindows {
 public:
  struct TChildItem {
    int ViewType = 0;
    QPointer<TMDIChild> Window;
    bool ReadFromSettings = false;
  };

  explicit TChildWindows(QMdiArea* area);

  // The index a new window gets: the first free entry from 1 on.
  int FreeIndex() const;
  // Places `child` (made with tag `index`) in a sub-window of the area.
  void Add(int index, int viewType, TMDIChild* child, bool fromSettings);
  // A child closed: its entry is cleared.
  void Destroyed(int index);
  TMDIChild* At(int index) const;
  int HighIndex() const;
  // The live windows from entry 1 on, in array order (the message window left out).
  std::vector<TMDIChild*> Views() const;
  // Windows that show `session` as first or second source.
  std::vector<TMDIChild*> ShowingSession(const TSessionItem& session) const;
  QMdiSubWindow* SubWindowOf(const TMDIChild* child) const;

  // Closes the window now (its entry is cleared by its destruction).
  void Close(TMDIChild* child);
  // Takes the window out of the array without closing it (a source change keeps it).
  void Detach(TMDIChild* child);
  // Puts a detached window back at the first free index.
  void Reattach(TMDIChild* child);

  // Closes every window, the message window too.
  void CloseAll();
  // Equal captions get "   (1)", "   (2)" …; a caption of its own none.
  void NumberCaptions();
  // The "View_n_" keys of every window from entry 1 on, numbered from 1, and "ChildCount".
  // The windows are closed when `closing`.
  void Save(TAppSettings& settings, bool closing);

 private:
  TChildItem* ItemOf(const TMDIChild* child);

  QMdiArea* FArea;
  std::vector<TChildItem> FItems;
};

}  // namespace zyn
