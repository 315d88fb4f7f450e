/*
 * Builds and keeps each data source's entries in the Action, Source, Info Box, Devices and Logging
 * menus, all laid out from constant tables. A root holds one source's entries straight above its
 * fixed entries (single layout), or one submenu per source in index order, each recorded in
 * FSessionsItems (multiple layout). Adding a second source moves the first into its own submenu.
 * Actions are created once per template and source index, kept in FActions and only detached on
 * removal, so their states survive rebuilds. FFacts keeps each source's last facts, and every
 * change writes a dump of the affected menus through FMenuLog when one is set.
 */
#include "ui/SourceMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "app/SourceCommands.h"
#include "base/Hex.h"
#include "ui/SessionIcon.h"

namespace zyn {

namespace {

// The name of a menu entry; a source action carries the name of the one entry that shows it.
constexpr const char* kEntryNameProperty = "zynEntryName";
// The SessionType of a counter; KindOf treats every other session type as a sensor.
constexpr int kCounterSession = 0;
constexpr std::string_view kDevicesInfo = "DevicesInfo";
// Hex digits of a device serial number in the Devices menu caption.
constexpr int kSerialDigits = 8;
// An interval action is named "Rate" + its caption.
constexpr std::string_view kRatePrefix = "Rate";

// Which sources show an entry.
enum TShowFor : unsigned {
  kCounter = 1,  // a counter that is not GTV-only
  kGTV = 2,      // a GTV-only counter
  kSensor = 4,
  kAll = kCounter | kGTV | kSensor,
  // The bits from here on only narrow an entry that one of the kind bits above already shows (see
  // Shows).
  kNotQDMOnly = 8,
  kEspPeerOnly = 16,
  // Shown only when the source has its own submenu, so "Remove" is left out of the single layout.
  kSubmenuOnly = 32,
};

// An entry of the "&Action" root, which only counters get; Name plus the source index becomes the
// entry's name.
struct TActionEntry {
  std::string_view Template;
  std::string_view Name;
  unsigned ShowFor;
  bool ExpertOnly;
};

// Array order is menu order; the debug view appears only in expert mode.
constexpr auto kActionEntries = std::to_array<TActionEntry>({
    {"ActionSyncEnable", "cmdActionSyncEnable_", kCounter, false},
    {"ActionReCenter", "cmdActionReCenter_", kCounter, false},
    {"ActionClearTransmit", "cmdActionClearTransmit_", kCounter | kGTV, false},
    {"ActionGetVersion", "cmdActionGetVersion_", kCounter | kGTV, false},
    {"ActionViewDebug", "cmdActionViewDebug_", kCounter | kGTV, true},
});

// InUse is a disabled, checkable "in use" item that belongs to no source action.
enum class TSubKind { Action, Separator, InUse };

struct TSubEntry {
  TSubKind Kind = TSubKind::Action;
  std::string_view Template;
  bool ExpertOnly = false;
};

// The two raw-data modes are listed only in expert mode.
constexpr auto kModeContent = std::to_array<TSubEntry>({
    {TSubKind::Action, "ModePhase"},
    {TSubKind::Action, "ModePhaseAvg"},
    {TSubKind::Action, "ModeFrequency"},
    {TSubKind::Action, "ModeFrequAvg"},
    {TSubKind::Action, "ModePhaseDiff"},
    {TSubKind::Action, "ModePhaseDiffAvg"},
    {TSubKind::Action, "ModeRawData", true},
    {TSubKind::Action, "ModeRawDataAvg", true},
});
constexpr auto kScramblerContent = std::to_array<TSubEntry>({
    {TSubKind::InUse, ""},
    {TSubKind::Action, "ScramblerOff"},
    {TSubKind::Action, "ScramblerAuto"},
    {TSubKind::Action, "ScramblerTrim"},
    {TSubKind::Separator, ""},
    {TSubKind::Action, "InfoShowScrambler"},
});
constexpr auto kPPIContent = std::to_array<TSubEntry>({
    {TSubKind::Action, "PPIactive"},
    {TSubKind::Separator, ""},
    {TSubKind::Action, "InfoShowPPI"},
});
constexpr auto kAllanContent = std::to_array<TSubEntry>({
    {TSubKind::Action, "SourceAllanRestart"},
    {TSubKind::Action, "SourceAllanClearPersist"},
    {TSubKind::Action, "SourceAllanConfig"},
    {TSubKind::Separator, ""},
    {TSubKind::Action, "InfoShowAllan"},
});

// Interval submenus list the source's allowed rate actions instead of a fixed content.
enum class TEntryKind { Action, Separator, Submenu, IntervalSubmenu };

struct TSourceEntry {
  TEntryKind Kind;
  std::string_view Name;
  // The template of an action, the caption of a submenu.
  std::string_view What;
  unsigned ShowFor;
  std::span<const TSubEntry> Content = {};
};

// Array order is menu order. Name plus the source index names each entry; for example
// "cmdSourceN1_" for source 3 becomes "cmdSourceN1_3".
const auto kSourceEntries = std::to_array<TSourceEntry>({
    {TEntryKind::Submenu, "cmdSourceMode_", "&Mode", kCounter, kModeContent},
    {TEntryKind::IntervalSubmenu, "cmdSourceRate_", "&Interval", kCounter | kSensor},
    {TEntryKind::Submenu, "cmdSourceScrambler_", "&Scrambler", kCounter, kScramblerContent},
    {TEntryKind::Submenu, "cmdSourcePPI_", "&PPI", kCounter | kEspPeerOnly, kPPIContent},
    {TEntryKind::Separator, "cmdSourceN1_", "", kCounter | kSensor},
    {TEntryKind::Action, "cmdSourceLocalServer_", "LocalServer", kCounter | kGTV},
    {TEntryKind::Separator, "cmdSourceN2_", "", kCounter | kGTV},
    {TEntryKind::Action, "cmdSourceChannel_", "SourceChannel", kAll},
    {TEntryKind::Action, "cmdSourceClockAlarm_", "SourceClockAlarm", kCounter},
    {TEntryKind::Action, "cmdSourceDigitalInputs_", "SourceDigitalInputs", kCounter},
    {TEntryKind::Action, "cmdSourceNomFreq_", "SourceNomFreq", kCounter},
    {TEntryKind::Action, "cmdSourceWBRData_", "SourceWBRSettings", kCounter},
    {TEntryKind::Action, "cmdSourceCalibrate_", "SourceCalibrate", kCounter | kGTV | kNotQDMOnly},
    {TEntryKind::Submenu, "cmdSourceAllan_", "&Allan Deviation", kCounter, kAllanContent},
    {TEntryKind::Action, "cmdSourceVirtualQDMChannels_", "SourceVirtualQDMChannels", kCounter},
    {TEntryKind::Action, "cmdSourceVirtualGTVChannels_", "SourceVirtualGTVChannels",
     kCounter | kGTV | kNotQDMOnly},
    {TEntryKind::Action, "cmdSourceSensorAlarm_", "SourceSensorAlarm", kSensor},
    {TEntryKind::Separator, "cmdSourceN3_", "", kCounter | kGTV},
    {TEntryKind::Action, "cmdSourceConfig_", "SourceConfig", kCounter | kGTV},
    {TEntryKind::Separator, "cmdSourceN4_", "", kAll},
    {TEntryKind::Action, "cmdSourceChange_", "SourceChange", kAll},
    {TEntryKind::Action, "cmdSourceReOpen_", "SourceReOpen", kAll},
    {TEntryKind::Action, "cmdSourceRemove_", "SourceRemove", kAll | kSubmenuOnly},
});

constexpr std::string_view kLogEnableCaption = "Open Log File";
constexpr std::string_view kLogDisableCaption = "Close Log File";
constexpr std::string_view kLogChangeCaption = "Change Log Configuration...";
constexpr std::string_view kLogRemoveCaption = "Remove Log Configuration";

QString ToQString(std::string_view text) {
  // The size is passed because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Counters split into kGTV when GTV-only and kCounter otherwise; any other session type is
// kSensor.
unsigned KindOf(const TSourceFacts& facts) {
  if (facts.SessionType != kCounterSession) return kSensor;
  return facts.GTVOnly ? kGTV : kCounter;
}

// Example: an entry marked kCounter | kGTV | kNotQDMOnly fails for a QDM-only counter at the
// second test, and one marked kAll | kSubmenuOnly fails in the single layout at the last test.
bool Shows(unsigned showFor, const TSourceFacts& facts, bool inSubmenu) {
  if ((showFor & KindOf(facts)) == 0) return false;
  if ((showFor & kNotQDMOnly) != 0 && facts.QDMOnly) return false;
  if ((showFor & kEspPeerOnly) != 0 && !facts.EspPeer) return false;
  return (showFor & kSubmenuOnly) == 0 || inSubmenu;
}

// Compares only the facts that decide which entries exist; name, letter and colour are left to
// MenuUpdateSourceCaption.
bool LayoutDiffers(const TSourceFacts& a, const TSourceFacts& b) {
  return a.SessionType != b.SessionType || a.GTVOnly != b.GTVOnly || a.QDMOnly != b.QDMOnly ||
         a.EspPeer != b.EspPeer || a.LowestInterval != b.LowestInterval ||
         a.HighestInterval != b.HighestInterval;
}

std::string EntryName(std::string_view prefix, int index) {
  return std::string(prefix) + std::to_string(index);
}

// The source of the first entry that belongs to one, looking into submenus; -1 when none does.
int FirstSourceIndex(const QList<QAction*>& entries) {
  for (const QAction* entry : entries) {
    if (const QMenu* submenu = entry->menu()) {
      const int index = FirstSourceIndex(submenu->actions());
      if (index >= 0) return index;
      continue;
    }
    // Separators and other entries without integer data give -1 here and are passed over.
    const int tag = TSourceMenus::ActionTag(entry);
    if (tag >= 0) return SourceIndexOfTag(tag);
  }
  return -1;
}

std::string DumpCaption(const QAction* entry) {
  return entry->isSeparator() ? std::string("-") : entry->text().toStdString();
}

std::string DumpName(const QAction* entry) {
  // Prefers the entry-name property, then a submenu's object name, then the action's own.
  const QVariant name = entry->property(kEntryNameProperty);
  if (name.isValid()) return name.toString().toStdString();
  if (const QMenu* submenu = entry->menu()) return submenu->objectName().toStdString();
  return entry->objectName().toStdString();
}

void DumpEntries(const QMenu& menu, int level, const std::function<void(std::string)>& out) {
  for (const QAction* entry : menu.actions()) {
    // Two spaces of indent per level, beginning at level 1 below the root's line.
    std::string line = "Menü = " + std::string(static_cast<std::size_t>(level) * 2, ' ');
    line += DumpCaption(entry);
    const std::string name = DumpName(entry);
    if (!name.empty()) line += " (" + name + ")";
    out(std::move(line));
    if (const QMenu* submenu = entry->menu()) DumpEntries(*submenu, level + 1, out);
  }
}

std::string MenuCaptionWithName(const QMenu& menu) {
  std::string text = menu.title().toStdString();
  if (!menu.objectName().isEmpty()) text += " (" + menu.objectName().toStdString() + ")";
  return text;
}

void AddEntry(QMenu* menu, QAction* before, QAction* action, const std::string& name) {
  // An empty name sets no property and leaves any name the shared action already has.
  if (!name.empty()) action->setProperty(kEntryNameProperty, QString::fromStdString(name));
  menu->insertAction(before, action);
}

void AddSeparator(QMenu* menu, QAction* before, const std::string& name) {
  auto* separator = new QAction(menu);
  separator->setSeparator(true);
  separator->setProperty(kEntryNameProperty, QString::fromStdString(name));
  menu->insertAction(before, separator);
}

QMenu* AddSubmenu(QMenu* menu, QAction* before, const std::string& caption,
                  const std::string& name) {
  // The submenu is a child of the menu and carries its name both as object name and as entry
  // property.
  auto* submenu = new QMenu(QString::fromStdString(caption), menu);
  submenu->setObjectName(QString::fromStdString(name));
  submenu->menuAction()->setProperty(kEntryNameProperty, QString::fromStdString(name));
  menu->insertMenu(before, submenu);
  return submenu;
}

void FillSourceSubmenu(TSourceMenus& menus, QMenu* submenu, const TSourceEntry& entry,
                       const TSourceFacts& facts, bool expert) {
  if (entry.Kind == TEntryKind::IntervalSubmenu) {
    // Only templates named "Rate" plus their own caption count, and only with a tag from
    // LowestInterval to HighestInterval inclusive.
    for (const TSourceActionTemplate& rate : SourceActionTemplates()) {
      const bool isRate = rate.Name.starts_with(kRatePrefix) &&
                          rate.Name.substr(kRatePrefix.size()) == rate.Caption;
      if (!isRate || rate.Tag < facts.LowestInterval || rate.Tag > facts.HighestInterval) continue;
      AddEntry(submenu, nullptr, menus.GetSourceAction(rate.Name, facts.Index), "");
    }
    return;
  }
  for (const TSubEntry& sub : entry.Content) {
    if (sub.ExpertOnly && !expert) continue;
    switch (sub.Kind) {
      case TSubKind::Action:
        AddEntry(submenu, nullptr, menus.GetSourceAction(sub.Template, facts.Index), "");
        break;
      case TSubKind::Separator:
        submenu->addSeparator();
        break;
      case TSubKind::InUse: {
        // Not a source action: it belongs to the submenu and is deleted when the entries are
        // removed.
        QAction* inUse = submenu->addAction(QStringLiteral("in use"));
        inUse->setCheckable(true);
        inUse->setEnabled(false);
        break;
      }
    }
  }
}

}  // namespace

std::string SourceCaptionShort(char letter, const std::string& friendlyName) {
  // "Source " plus the friendly name, or plus the letter when the name is empty.
  return "Source " + (friendlyName.empty() ? std::string(1, letter) : friendlyName);
}

std::string SourceCaptionLong(char letter, const std::string& friendlyName) {
  // Always the letter, with ": " and the friendly name added when there is one.
  std::string caption = "Source " + std::string(1, letter);
  if (!friendlyName.empty()) caption += ": " + friendlyName;
  return caption;
}

TSourceMenus::TSourceMenus(QWidget* actionOwner, const TSourceMenuRoots& roots,
                           TTriggered triggered, TLogCallbacks log, bool expert)
    : FOwner(actionOwner),
      FRoots(roots),
      FTriggered(std::move(triggered)),
      FLog(std::move(log)),
      FExpert(expert) {
  // The first action a root has at construction marks its fixed part; source entries go above it,
  // or at the end when the root was empty.
  FActionFixed = FRoots.Action->actions().value(0, nullptr);
  FSourceFixed = FRoots.Source->actions().value(0, nullptr);
  // Every template's action for source index 0 exists from the start.
  for (const TSourceActionTemplate& entry : SourceActionTemplates()) CreateAction(entry.Name, 0);
}

QAction* TSourceMenus::Template(std::string_view name) const {
  const auto found = FActions.find(std::string(name));
  return found == FActions.end() ? nullptr : found->second;
}

// Found or created once per template and index, then reused; null for a template name that is not
// known.
QAction* TSourceMenus::GetSourceAction(std::string_view templateName, int sourceIndex) {
  const auto found = FActions.find(SourceActionName(templateName, sourceIndex));
  if (found != FActions.end()) return found->second;
  return CreateAction(templateName, sourceIndex);
}

int TSourceMenus::ActionTag(const QAction* action) {
  bool ok = false;
  const int tag = action->data().toInt(&ok);
  // -1 for an action whose data is not an integer.
  return ok ? tag : -1;
}

QAction* TSourceMenus::CreateAction(std::string_view templateName, int sourceIndex) {
  const TSourceActionTemplate* entry = FindSourceActionTemplate(templateName);
  if (entry == nullptr) return nullptr;
  const std::string name = SourceActionName(templateName, sourceIndex);
  auto* action = new QAction(ToQString(entry->Caption), FOwner);
  action->setObjectName(QString::fromStdString(name));
  action->setCheckable(entry->Checkable);
  // The tag joins the template's tag and the source index; SourceIndexOfTag gets the index back.
  action->setData(SourceActionTag(entry->Tag, sourceIndex));
  const int group = SourceActionGroup(entry->Group, sourceIndex);
  // Groups of number 0 or below mean no exclusive group; Group creates each group on first use.
  if (group > 0) Group(group)->addAction(action);
  // Connected once, at creation; FTriggered is checked at each trigger, so it may be empty.
  connect(action, &QAction::triggered, this, [this, action] {
    if (FTriggered) FTriggered(action);
  });
  FActions.emplace(name, action);
  return action;
}

QActionGroup* TSourceMenus::Group(int group) {
  // A reference into the map, so the newly created group is stored under its number.
  QActionGroup*& found = FGroups[group];
  if (found == nullptr) found = new QActionGroup(FOwner);
  return found;
}

// A source that comes back starts with the states its templates were created with.
void TSourceMenus::ResetSourceActions(const TSourceFacts& facts) {
  for (const TSourceActionTemplate& entry : SourceActionTemplates()) {
    // Device entries are per device position and carry a serial number in their text, so they are
    // not reset.
    if (entry.Name == kDevicesInfo) continue;
    const auto found = FActions.find(SourceActionName(entry.Name, facts.Index));
    if (found == FActions.end()) continue;
    QAction* action = found->second;
    action->setChecked(false);
    action->setEnabled(true);
    action->setText(ToQString(entry.Caption));
    action->setIcon(QIcon());
  }
  // Creates the LocalServer action if needed and mirrors whether the local server runs.
  GetSourceAction("LocalServer", facts.Index)->setChecked(facts.LocalServerRunning);
}

// ----- building -----

void TSourceMenus::BuildActionEntries(QMenu* menu, QAction* before, const TSourceFacts& facts,
                                      bool inSubmenu) {
  // Only counters get "&Action" entries. The icon is shown only in the single layout, because a
  // source submenu carries it already.
  if (facts.SessionType != kCounterSession) return;
  const QIcon icon = inSubmenu ? QIcon() : SessionIcon(facts.Color, facts.Letter);
  for (const TActionEntry& entry : kActionEntries) {
    if (!Shows(entry.ShowFor, facts, inSubmenu) || (entry.ExpertOnly && !FExpert)) continue;
    QAction* action = GetSourceAction(entry.Template, facts.Index);
    action->setIcon(icon);
    AddEntry(menu, before, action, EntryName(entry.Name, facts.Index));
  }
}

void TSourceMenus::BuildSourceEntries(QMenu* menu, QAction* before, const TSourceFacts& facts,
                                      bool inSubmenu) {
  // Each shown entry is named from its table name and the source index, in table order, above
  // `before`.
  for (const TSourceEntry& entry : kSourceEntries) {
    if (!Shows(entry.ShowFor, facts, inSubmenu)) continue;
    const std::string name = EntryName(entry.Name, facts.Index);
    switch (entry.Kind) {
      case TEntryKind::Action:
        AddEntry(menu, before, GetSourceAction(entry.What, facts.Index), name);
        break;
      case TEntryKind::Separator:
        AddSeparator(menu, before, name);
        break;
      case TEntryKind::Submenu:
      case TEntryKind::IntervalSubmenu:
        FillSourceSubmenu(*this, AddSubmenu(menu, before, std::string(entry.What), name), entry,
                          facts, FExpert);
        break;
    }
  }
}

// Source actions are only detached; separators and submenus go. Deletion waits for the event
// loop, since the entry may belong to the action being triggered right now.
void TSourceMenus::RemoveEntries(QMenu* menu, const QList<QAction*>& entries) {
  for (QAction* entry : entries) {
    menu->removeAction(entry);
    if (entry->parent() == FOwner) {
      // Cleared because BuildActionEntries may have set the session icon on it.
      entry->setIcon(QIcon());
    } else if (QMenu* submenu = entry->menu()) {
      RemoveEntries(submenu, submenu->actions());
      submenu->deleteLater();
    } else {
      entry->deleteLater();
    }
  }
}

// ----- single and multiple layout -----

QAction* TSourceMenus::FirstFixed(QMenu* root) const {
  // Null for any other root, which puts inserted entries at the end.
  if (root == FRoots.Source) return FSourceFixed;
  if (root == FRoots.Action) return FActionFixed;
  return nullptr;
}

// All entries above the root's first fixed entry; every entry when that one is not found.
QList<QAction*> TSourceMenus::SourceEntries(QMenu* root) const {
  QList<QAction*> entries = root->actions();
  const QAction* fixed = FirstFixed(root);
  const qsizetype fixedAt = fixed == nullptr ? -1 : entries.indexOf(fixed);
  if (fixedAt >= 0) entries.resize(fixedAt);
  return entries;
}

// A root is in the multiple layout while any source submenu is recorded for it.
bool TSourceMenus::IsMultiple(const QMenu* root) const {
  return std::any_of(FSessionsItems.begin(), FSessionsItems.end(),
                     [root](const TDoubleItem& item) { return item.RootItem == root; });
}

const TSourceMenus::TDoubleItem* TSourceMenus::FindRecord(const QMenu* submenu) const {
  if (submenu == nullptr) return nullptr;
  const auto found =
      std::find_if(FSessionsItems.begin(), FSessionsItems.end(),
                   [submenu](const TDoubleItem& item) { return item.Item == submenu; });
  return found == FSessionsItems.end() ? nullptr : &*found;
}

// Empty root: the source goes straight in. One source already standing there: its entries move
// into a submenu, and the new source gets one too. Already multiple: only the new source's submenu
// is added. Example: source A alone, add B, giving submenus A and B.
void TSourceMenus::AddSourceToRoot(QMenu* root, const TSourceFacts& facts, TBuilder build,
                                   const std::string& submenuPrefix) {
  if (!IsMultiple(root)) {
    const QList<QAction*> entries = SourceEntries(root);
    if (entries.isEmpty()) {
      (this->*build)(root, FirstFixed(root), facts, false);
      return;
    }
    // The source standing in the root moves into a submenu of its own.
    const auto present = FFacts.find(FirstSourceIndex(entries));
    RemoveEntries(root, entries);
    // A source added again under its own index is not built twice.
    if (present != FFacts.end() && present->first != facts.Index) {
      AddSourceSubmenu(root, present->second, build, submenuPrefix);
    }
  }
  AddSourceSubmenu(root, facts, build, submenuPrefix);
}

// Source submenus stay in index order above the fixed entries.
void TSourceMenus::AddSourceSubmenu(QMenu* root, const TSourceFacts& facts, TBuilder build,
                                    const std::string& submenuPrefix) {
  QAction* before = nullptr;
  for (QAction* entry : root->actions()) {
    const TDoubleItem* record = FindRecord(entry->menu());
    // Stops at the first entry that is not a source submenu of lower index. Example: with submenus
    // 0 and 3, source 2 goes before 3; with none, it goes before the fixed entries.
    if (record == nullptr || record->Index > facts.Index) {
      before = entry;
      break;
    }
  }
  QMenu* submenu = AddSubmenu(root, before, SourceCaptionShort(facts.Letter, facts.FriendlyName),
                              EntryName(submenuPrefix, facts.Index));
  submenu->setIcon(SessionIcon(facts.Color, facts.Letter));
  // Recorded before building, so IsMultiple already holds for this root.
  FSessionsItems.push_back({submenu, root, facts.Index});
  (this->*build)(submenu, nullptr, facts, true);
}

// In the multiple layout the source's submenu content is rebuilt. In the single layout the root is
// rebuilt only when its entries belong to this source.
void TSourceMenus::RebuildSource(QMenu* root, const TSourceFacts& facts, TBuilder build) {
  bool inSubmenu = false;
  for (const TDoubleItem& item : FSessionsItems) {
    if (item.RootItem != root || item.Index != facts.Index) continue;
    inSubmenu = true;
    RemoveEntries(item.Item, item.Item->actions());
    (this->*build)(item.Item, nullptr, facts, true);
  }
  if (inSubmenu || IsMultiple(root)) return;
  const QList<QAction*> entries = SourceEntries(root);
  if (entries.isEmpty() || FirstSourceIndex(entries) != facts.Index) return;
  RemoveEntries(root, entries);
  (this->*build)(root, FirstFixed(root), facts, false);
}

// ----- sessions -----

void TSourceMenus::MenuAddNewSession(const TSourceFacts& facts) {
  // Adding an index that is already known first clears its old entries.
  if (FFacts.contains(facts.Index)) RemoveSourceEntries(facts.Index);
  FFacts[facts.Index] = facts;
  // Resets the actions before they are placed again, so stale check marks and texts do not show.
  ResetSourceActions(facts);
  if (facts.SessionType == kCounterSession) {
    AddSourceToRoot(FRoots.Action, facts, &TSourceMenus::BuildActionEntries, "cmdAction_Source_");
  }
  AddInfoBoxEntry(facts);
  AddSourceToRoot(FRoots.Source, facts, &TSourceMenus::BuildSourceEntries, "cmdSource_");
  LogMenus({FRoots.Action, FRoots.Source, FRoots.InfoBox});
}

void TSourceMenus::MenuDeleteSession(int index) {
  if (!FFacts.contains(index)) return;
  RemoveSourceEntries(index);
  LogMenus({FRoots.Action, FRoots.Source, FRoots.InfoBox});
}

// The source's submenus are detached and deleted. When it had none, it stood alone in the single
// layout, so both roots lose their source entries. Sources left behind keep their submenus, since
// a root stays multiple while any record for it remains.
void TSourceMenus::RemoveSourceEntries(int index) {
  MenuLoggingRemoveSession(index);
  bool found = false;
  for (auto item = FSessionsItems.begin(); item != FSessionsItems.end();) {
    if (item->Index != index) {
      ++item;
      continue;
    }
    found = true;
    // Detaches the submenu from its root before its contents go.
    item->RootItem->removeAction(item->Item->menuAction());
    RemoveEntries(item->Item, item->Item->actions());
    item->Item->deleteLater();
    item = FSessionsItems.erase(item);
  }
  if (found) {
    // A sensor beside this source left "&Action" in the single layout with our entries.
    const QList<QAction*> entries = SourceEntries(FRoots.Action);
    if (!IsMultiple(FRoots.Action) && FirstSourceIndex(entries) == index) {
      RemoveEntries(FRoots.Action, entries);
    }
  } else {
    RemoveEntries(FRoots.Action, SourceEntries(FRoots.Action));
    RemoveEntries(FRoots.Source, SourceEntries(FRoots.Source));
  }
  // The facts go last; the removal steps above still look up this index.
  FFacts.erase(index);
}

void TSourceMenus::MenuUpdateGTVSession(const TSourceFacts& facts) {
  // GTV, QDM and CF sessions all update through the same layout check.
  UpdateSourceLayout(facts);
}

void TSourceMenus::MenuUpdateQDMSession(const TSourceFacts& facts) {
  UpdateSourceLayout(facts);
}

void TSourceMenus::MenuUpdateCFSession(const TSourceFacts& facts) {
  UpdateSourceLayout(facts);
}

// The source's entries are rebuilt in place from the new facts, which gives the trimmed form
// of the device kind; a source whose layout did not change keeps its entries.
void TSourceMenus::UpdateSourceLayout(const TSourceFacts& facts) {
  const auto known = FFacts.find(facts.Index);
  if (known == FFacts.end()) return;
  const bool changed = LayoutDiffers(known->second, facts);
  known->second = facts;
  // A GTV-only source has no Info Box entry, as AddInfoBoxEntry skips it.
  if (facts.GTVOnly) MenuLoggingRemoveSession(facts.Index);
  if (changed) {
    RebuildSource(FRoots.Action, facts, &TSourceMenus::BuildActionEntries);
    RebuildSource(FRoots.Source, facts, &TSourceMenus::BuildSourceEntries);
  }
  LogMenus({FRoots.Action, FRoots.Source, FRoots.InfoBox});
}

void TSourceMenus::MenuUpdateSourceCaption(const TSourceFacts& facts) {
  const auto known = FFacts.find(facts.Index);
  if (known == FFacts.end()) return;
  // Captions and icons change in place; no entries are rebuilt.
  known->second = facts;
  const QIcon icon = SessionIcon(facts.Color, facts.Letter);
  for (const TDoubleItem& item : FSessionsItems) {
    if (item.Index != facts.Index) continue;
    item.Item->setTitle(
        QString::fromStdString(SourceCaptionShort(facts.Letter, facts.FriendlyName)));
    item.Item->setIcon(icon);
  }
  const QList<QAction*> actionEntries = SourceEntries(FRoots.Action);
  // In the single layout the Action root's entries carry the session icon and get the new one.
  if (!IsMultiple(FRoots.Action) && FirstSourceIndex(actionEntries) == facts.Index) {
    for (QAction* entry : actionEntries) entry->setIcon(icon);
  }
  // Changed only when the Info Box action for this source already exists.
  const auto show = FActions.find(SourceActionName("InfoShowLogging", facts.Index));
  if (show != FActions.end()) {
    show->second->setText(
        QString::fromStdString(SourceCaptionLong(facts.Letter, facts.FriendlyName)));
  }
  LogMenus({FRoots.Action, FRoots.Source, FRoots.InfoBox});
}

// ----- "Show in Info Box" -----

void TSourceMenus::AddInfoBoxEntry(const TSourceFacts& facts) {
  // GTV-only sources get no Info Box entry; others start with it checked.
  if (facts.GTVOnly) return;
  QAction* show = GetSourceAction("InfoShowLogging", facts.Index);
  show->setText(QString::fromStdString(SourceCaptionLong(facts.Letter, facts.FriendlyName)));
  show->setChecked(true);
  FRoots.InfoBox->addAction(show);
}

void TSourceMenus::MenuLoggingRemoveSession(int index) {
  // Removes only the first match; AddInfoBoxEntry adds at most one entry per source.
  for (QAction* entry : FRoots.InfoBox->actions()) {
    const int tag = ActionTag(entry);
    if (tag >= 0 && SourceIndexOfTag(tag) == index) {
      FRoots.InfoBox->removeAction(entry);
      return;
    }
  }
}

// ----- devices and log configurations -----

void TSourceMenus::MenuDevicesUpdate(const std::vector<std::uint32_t>& serialNumbersInListOrder) {
  // Only positions beyond those already added are appended; existing entries keep their text and
  // the list never gets shorter. Example: with 2 entries and a list of 3, only position 2 is
  // added.
  const int count = static_cast<int>(serialNumbersInListOrder.size());
  const std::string caption(FindSourceActionTemplate(kDevicesInfo)->Caption);
  for (int position = FDevicesCount; position < count; ++position) {
    QAction* action = GetSourceAction(kDevicesInfo, position);
    const std::uint32_t serial = serialNumbersInListOrder[static_cast<std::size_t>(position)];
    action->setText(QString::fromStdString(caption + " " + IntToHex(serial, kSerialDigits)));
    // Plain position data replaces the tag, so ActionTag on a device entry gives its list
    // position.
    action->setData(position);
    AddEntry(FRoots.Devices, nullptr, action, EntryName("cmdDevicesInfo_", position));
  }
  FDevicesCount = std::max(FDevicesCount, count);
  LogMenus({FRoots.Devices});
}

void TSourceMenus::MenuLoggingSetDefinitions(const std::vector<TLogMenuEntry>& entries) {
  // The whole list is rebuilt each time; old submenus are deleted later, since one of their
  // actions may be running now.
  for (QMenu* entry : FLogEntries) {
    FRoots.Logging->removeAction(entry->menuAction());
    entry->deleteLater();
  }
  FLogEntries.clear();
  for (const TLogMenuEntry& definition : entries) {
    const int index = definition.Index;
    // Numbered from 1: index 0 with file name "a.log" gives "&1 Log a.log".
    const std::string caption = "&" + std::to_string(index + 1) + " Log " + definition.FileName;
    auto* entry = new QMenu(QString::fromStdString(caption), FRoots.Logging);
    QAction* head = entry->menuAction();
    head->setData(index);
    head->setCheckable(true);
    head->setChecked(definition.Enabled);

    QAction* enable =
        entry->addAction(ToQString(definition.Enabled ? kLogDisableCaption : kLogEnableCaption));
    // The action is the context, so the connection goes with it. The check mark and the caption
    // follow the state the callback returns.
    connect(enable, &QAction::triggered, enable, [this, head, enable, index] {
      if (!FLog.EnableDef) return;
      const bool enabled = FLog.EnableDef(index);
      head->setChecked(enabled);
      enable->setText(ToQString(enabled ? kLogDisableCaption : kLogEnableCaption));
    });
    QAction* change = entry->addAction(ToQString(kLogChangeCaption));
    connect(change, &QAction::triggered, change, [this, index] {
      if (FLog.ChangeDef) FLog.ChangeDef(index);
    });
    QAction* remove = entry->addAction(ToQString(kLogRemoveCaption));
    connect(remove, &QAction::triggered, remove, [this, entry, index] {
      // The entry goes only when the callback reports success.
      if (FLog.RemoveDef && FLog.RemoveDef(index)) RemoveLogEntry(entry);
    });
    // Each of the three actions carries the definition's index as data, like the head.
    for (QAction* sub : entry->actions()) sub->setData(index);
    FRoots.Logging->addMenu(entry);
    FLogEntries.push_back(entry);
  }
  LogMenus({FRoots.Logging});
}

// The callback may have rebuilt the list already; then the entry is gone.
void TSourceMenus::RemoveLogEntry(QMenu* entry) {
  const auto found = std::find(FLogEntries.begin(), FLogEntries.end(), entry);
  if (found == FLogEntries.end()) return;
  FLogEntries.erase(found);
  FRoots.Logging->removeAction(entry->menuAction());
  // Deleted later because the Remove action being triggered belongs to this submenu.
  entry->deleteLater();
  LogMenus({FRoots.Logging});
}

// ----- diagnostics -----

void TSourceMenus::DumpLines(std::initializer_list<QMenu*> roots,
                             const std::function<void(std::string)>& out) const {
  // Each root gives a title line and its entries indented; a null root gives "Menü = nil". The
  // submenu records follow at the end.
  for (const QMenu* root : roots) {
    if (root == nullptr) {
      out("Menü = nil");
      continue;
    }
    out("Menü = " + MenuCaptionWithName(*root));
    DumpEntries(*root, 1, out);
  }
  out("Menu.SessionsItems.Count=" + std::to_string(FSessionsItems.size()));
  for (std::size_t i = 0; i < FSessionsItems.size(); ++i) {
    const TDoubleItem& item = FSessionsItems[i];
    out("Menu.SessionsItems[" + std::to_string(i) + "].Item=" + item.Item->title().toStdString() +
        " (" + item.Item->objectName().toStdString() +
        "), Root=" + MenuCaptionWithName(*item.RootItem));
  }
}

// Joins the dump lines, each ending in a newline.
std::string TSourceMenus::Dump(std::initializer_list<QMenu*> roots) const {
  std::string text;
  DumpLines(roots, [&text](std::string line) {
    text += line;
    text += '\n';
  });
  return text;
}

void TSourceMenus::SetMenuLog(TLineWriter writer) {
  FMenuLog = std::move(writer);
}

// Writes nothing while no menu log writer has been set.
void TSourceMenus::LogMenus(std::initializer_list<QMenu*> roots) const {
  if (!FMenuLog) return;
  DumpLines(roots, [this](std::string line) { FMenuLog(line); });
}

}  // namespace zyn
