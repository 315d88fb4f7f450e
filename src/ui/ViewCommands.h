#pragma once

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace zyn {

class IUiFeedback;
class TMDIChild;
class TSessionItem;

// The main window's view commands: new graph and text windows from their selection dialogs,
// the view settings of an existing window, centring a graph, and the Allan deviation commands of
// a source's menu.
class TViewCommands {
 public:
  struct THost {
    QWidget* Parent = nullptr;
    IUiFeedback* Feedback = nullptr;
    std::function<std::vector<std::shared_ptr<TSessionItem>>()> Sessions;
    std::function<bool()> ExpertMode;
    // A new window of a view kind on a session; null when the kind has no window.
    std::function<TMDIChild*(int viewType, const std::shared_ptr<TSessionItem>& session,
                             int preset)>
        CreateChild;
    // Windows came or changed their captions.
    std::function<void()> CaptionsChanged;
  };

  explicit TViewCommands(THost host);

  // "New Graphic Window..." and "New Text Window..."; the new window or null when cancelled.
  TMDIChild* NewGraphicWindow();
  TMDIChild* NewTextWindow();
  // "Change Window Settings..." for a graph or text window; false when it has no such dialog
  // or the user cancelled.
  bool ChangeWindowSettings(TMDIChild& child);
  // "Center values..." of a graph window; false for any other window or when cancelled.
  bool CenterValues(TMDIChild& child);
  // The source menu's Allan deviation commands.
  bool AllanConfiguration(TSessionItem& session);
  static void AllanRestart(TSessionItem& session);
  static void AllanClearPersist(TSessionItem& session);

 private:
  bool ChangeGraphicSettings(TMDIChild& child);
  bool ChangeTextSettings(TMDIChild& child);
  void CaptionsChanged() const;

  THost FHost;
};

}  // namespace zyn
