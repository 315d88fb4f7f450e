#pragma once

#include <QList>
#include <QObject>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/ColorLuma.h"

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace zyn {

// What the menus need to know of one source; the main window fills it from the session.
struct TSourceFacts {
  int Index = 0;
  // 0 counter, 1..3 sensors.
  int SessionType = 0;
  char Letter = 'A';
  std::string FriendlyName;
  TColor Color = 0;
  // Known once the device has connected; until then a counter counts as a full one with an ESP
  // peer.
  bool GTVOnly = false;
  bool QDMOnly = false;
  bool EspPeer = true;
  // The interval indices the source allows (0 = 1 ms … 13 = 20 s).
  int LowestInterval = 0;
  int HighestInterval = 13;
  bool LocalServerRunning = false;
};

// "Source " + friendly name, or "Source " + letter without one.
std::string SourceCaptionShort(char letter, const std::string& friendlyName);
// "Source " + letter, then ": " + friendly name when there is one.
std::string SourceCaptionLong(char letter, const std::string& friendlyName);

// One log configuration in the logging menu.
struct TLogMenuEntry {
  int Index = 0;
  // As the menu shows it (LogMenuFileName).
  std::string FileName;
  bool Enabled = false;
};

// What the three sub-entries of a log configuration do, each with the configuration index.
struct TLogCallbacks {
  // "Open Log File" / "Close Log File": switches the configuration, answers whether it is on now.
  std::function<bool(int)> EnableDef;
  std::function<void(int)> ChangeDef;
  // Answers whether the configuration was removed (the user may have declined).
  std::function<bool(int)> RemoveDef;
};

// The menu roots of the main window. "&Source" holds its two fixed entries (a separator and
// "&New Source...") and the source entries go above them; "&Action" holds no fixed entries;
// `InfoBox` is the "Show in Info Box" submenu of "&Logging"; log configuration entries are
// appended to `Logging` after its fixed entries; device entries are appended to `Devices`.
struct TSourceMenuRoots {
  QMenu* Action = nullptr;
  QMenu* Source = nullptr;
  QMenu* InfoBox = nullptr;
  QMenu* Logging = nullptr;
  QMenu* Devices = nullptr;
};

// The entries of the main window's menus that come and go with the sources, the device list
// and the log configurations. Every per-source entry is an action of its own source: the
// template itself for source 0, a copy named template + "_" + index for the others, with the
// tag (QAction::data) index x 256 + the template's tag and its own exclusive radio groups
// (index x 256 + group). Copies are never freed during the run, since an info box may still
// hold one: removing a source detaches them from the menus, and adding a source of that index
// again takes them back with their check marks and enabled states reset. All calls belong to
// the GUI thread; the object must not outlive `actionOwner`.
class TSourceMenus : public QObject {
 public:
  using TTriggered = std::function<void(QAction*)>;
  using TLineWriter = std::function<void(const std::string&)>;

  // `actionOwner` parents every template and copy; `triggered` receives every triggered
  // per-source action (the caller reads objectName() and ActionTag()).
  TSourceMenus(QWidget* actionOwner, const TSourceMenuRoots& roots, TTriggered triggered,
               TLogCallbacks log, bool expert);

  // The template of that name (source 0's action), nothing for an unknown name.
  QAction* Template(std::string_view name) const;
  // The source's action of a template: the existing one, or a new copy of the template.
  QAction* GetSourceAction(std::string_view templateName, int sourceIndex);
  // The tag of a per-source action, -1 for an action without one.
  static int ActionTag(const QAction* action);

  // A new session: its "&Action" entries (counters only), its "Show in Info Box" entry and its
  // "&Source" entries; a second source moves both menus to one submenu per source.
  void MenuAddNewSession(const TSourceFacts& facts);
  void MenuDeleteSession(int index);
  // The device turned out GTV-only, QDM-only or a peer without PPI control: the source's
  // entries are trimmed to what that device offers. Each call takes the complete facts.
  void MenuUpdateGTVSession(const TSourceFacts& facts);
  void MenuUpdateQDMSession(const TSourceFacts& facts);
  void MenuUpdateCFSession(const TSourceFacts& facts);
  // The friendly name, letter or colour changed.
  void MenuUpdateSourceCaption(const TSourceFacts& facts);
  // Appends an entry for every device beyond those the menu already lists; entries stay.
  void MenuDevicesUpdate(const std::vector<std::uint32_t>& serialNumbersInListOrder);
  // Replaces the log configuration entries; call it again after any change of the list.
  void MenuLoggingSetDefinitions(const std::vector<TLogMenuEntry>& entries);

  // The "Menü = " lines of each root's tree and the list of source submenus, each line ending
  // in "\n".
  std::string Dump(std::initializer_list<QMenu*> roots) const;
  // Each menu operation writes its menus' dump here, one line per call; none = no text built.
  void SetMenuLog(TLineWriter writer);

 private:
  // A source submenu of "&Action" or "&Source" and the root that holds it.
  struct TDoubleItem {
    QMenu* Item = nullptr;
    QMenu* RootItem = nullptr;
    int Index = 0;
  };
  using TBuilder = void (TSourceMenus::*)(QMenu* menu, QAction* before, const TSourceFacts& facts,
                                          bool inSubmenu);

  QAction* CreateAction(std::string_view templateName, int sourceIndex);
  QActionGroup* Group(int group);
  void ResetSourceActions(const TSourceFacts& facts);

  void BuildActionEntries(QMenu* menu, QAction* before, const TSourceFacts& facts, bool inSubmenu);
  void BuildSourceEntries(QMenu* menu, QAction* before, const TSourceFacts& facts, bool inSubmenu);
  void RemoveEntries(QMenu* menu, const QList<QAction*>& entries);

  QAction* FirstFixed(QMenu* root) const;
  QList<QAction*> SourceEntries(QMenu* root) const;
  bool IsMultiple(const QMenu* root) const;
  const TDoubleItem* FindRecord(const QMenu* submenu) const;
  void AddSourceToRoot(QMenu* root, const TSourceFacts& facts, TBuilder build,
                       const std::string& submenuPrefix);
  void AddSourceSubmenu(QMenu* root, const TSourceFacts& facts, TBuilder build,
                        const std::string& submenuPrefix);
  void RebuildSource(QMenu* root, const TSourceFacts& facts, TBuilder build);
  void RemoveSourceEntries(int index);
  void UpdateSourceLayout(const TSourceFacts& facts);
  void AddInfoBoxEntry(const TSourceFacts& facts);
  void MenuLoggingRemoveSession(int index);
  void RemoveLogEntry(QMenu* entry);

  void DumpLines(std::initializer_list<QMenu*> roots,
                 const std::function<void(std::string)>& out) const;
  void LogMenus(std::initializer_list<QMenu*> roots) const;

  QWidget* FOwner;
  TSourceMenuRoots FRoots;
  TTriggered FTriggered;
  TLogCallbacks FLog;
  bool FExpert;
  QAction* FActionFixed = nullptr;
  QAction* FSourceFixed = nullptr;
  std::unordered_map<std::string, QAction*> FActions;
  std::map<int, QActionGroup*> FGroups;
  std::map<int, TSourceFacts> FFacts;
  std::vector<TDoubleItem> FSessionsItems;
  std::vector<QMenu*> FLogEntries;
  int FDevicesCount = 0;
  TLineWriter FMenuLog;
};

}  // namespace zyn
