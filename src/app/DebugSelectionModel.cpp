/*
 * Holds the debug files dialog's state from Open to Ok. Open copies the program's folder, app-log
 * choice and each session's switches into one group per session, and keeps a copy of those
 * switches as opened. The dialog edits groups through SetSourceSwitches and reads them through the
 * GetSource* accessors; Ok probes the folder again, and Result compares current against opened
 * values to mark each change. FGroups and FOpenedSwitches are filled together and share indices,
 * which Result relies on.
 */
#include "app/DebugSelectionModel.h"

namespace zyn {

namespace {

// Letter B with name "Lab" gives " [B: Lab] "; with no name, " [B] ".
std::string DebugSelectionGroupCaption(const TDebugSessionFacts& session) {
  std::string caption = " [";
  caption += session.Letter;
  if (!session.FriendlyName.empty()) caption += ": " + session.FriendlyName;
  caption += "] ";
  return caption;
}

// A sensor session has no stream or test-data files, whatever its record says.
TDebugSourceSwitches DebugSelectionShortGroupSwitches(TDebugSourceSwitches switches) {
  // The opened copy is cleared too, so Result never reports a change for these switches on a
  // sensor session.
  switches.Stream = false;
  switches.TestBin = false;
  switches.TestReport = false;
  return switches;
}

// True when any of the three counter-only switches is on.
bool DebugSelectionCounterOnlySwitchSet(const TDebugSourceSwitches& switches) {
  return switches.Stream || switches.TestBin || switches.TestReport;
}

// group and opened must come from the same index; Counter is the inverse of Short. HexReports
// going on while LowLevel goes off still yields a single DebugFlagsChanged true.
TDebugSourceChange DebugSelectionSourceChange(const TDebugSelectionModel::TSourceGroup& group,
                                              const TDebugSourceSwitches& opened) {
  const TDebugSourceSwitches& now = group.Switches;
  return {
      .SessionIndex = group.SessionIndex,
      .Counter = !group.Short,
      .Switches = now,
      .DebugLogChanged = now.DebugLog != opened.DebugLog,
      .DebugFlagsChanged = now.HexReports != opened.HexReports || now.LowLevel != opened.LowLevel,
      .StreamChanged = now.Stream != opened.Stream,
      .TestBinChanged = now.TestBin != opened.TestBin,
      .TestReportChanged = now.TestReport != opened.TestReport};
}

}  // namespace

void TDebugSelectionModel::Open(const TDebugSelectionFacts& facts) {
  FFolder.SetFolder(facts.DebugRootFolder);
  // The opened folder is read back from FFolder, so Result compares against the form SetFolder
  // stored rather than the raw facts value.
  FOpenedFolder = FFolder.GetFolder();
  FAppDebugLog = facts.AppDebugLog;
  FOpenedAppDebugLog = facts.AppDebugLog;
  FGroups.clear();
  // Both lists are cleared and then pushed in the same loop, which keeps index i of one matching
  // index i of the other.
  FOpenedSwitches.clear();
  for (const TDebugSessionFacts& session : facts.Sessions) {
    const bool isShort = !session.Counter;
    const TDebugSourceSwitches switches =
        isShort ? DebugSelectionShortGroupSwitches(session.Switches) : session.Switches;
    FGroups.push_back({.SessionIndex = session.SessionIndex,
                       .Caption = DebugSelectionGroupCaption(session),
                       .StripColor = session.Color,
                       .Short = isShort,
                       .Switches = switches});
    FOpenedSwitches.push_back(switches);
  }
}

TFolderSelectionModel::TChoiceResult TDebugSelectionModel::ChooseRootFolder(
    std::string_view folder) {
  return FFolder.ChooseFolder(folder);
}

bool TDebugSelectionModel::SetSourceSwitches(int row, const TDebugSourceSwitches& switches) {
  // row is a position in FGroups, not a session index.
  if (row < 0 || row >= static_cast<int>(FGroups.size())) return false;
  TSourceGroup& group = FGroups[static_cast<std::size_t>(row)];
  // The whole set is refused, so none of its switches reach the group.
  if (group.Short && DebugSelectionCounterOnlySwitchSet(switches)) return false;
  group.Switches = switches;
  return true;
}

// Linear search returning the first group with that index; null makes every getter answer false.
const TDebugSelectionModel::TSourceGroup* TDebugSelectionModel::GroupOf(int sessionIndex) const {
  for (const TSourceGroup& group : FGroups) {
    if (group.SessionIndex == sessionIndex) return &group;
  }
  return nullptr;
}

bool TDebugSelectionModel::GetSourceDebug(int sessionIndex) const {
  const TSourceGroup* group = GroupOf(sessionIndex);
  return group != nullptr && group->Switches.DebugLog;
}

bool TDebugSelectionModel::GetSourceReport(int sessionIndex) const {
  const TSourceGroup* group = GroupOf(sessionIndex);
  return group != nullptr && group->Switches.HexReports;
}

bool TDebugSelectionModel::GetSourceLowLevel(int sessionIndex) const {
  const TSourceGroup* group = GroupOf(sessionIndex);
  return group != nullptr && group->Switches.LowLevel;
}

bool TDebugSelectionModel::GetSourceStream(int sessionIndex) const {
  const TSourceGroup* group = GroupOf(sessionIndex);
  return group != nullptr && group->Switches.Stream;
}

bool TDebugSelectionModel::GetSourceTestBin(int sessionIndex) const {
  const TSourceGroup* group = GroupOf(sessionIndex);
  return group != nullptr && group->Switches.TestBin;
}

bool TDebugSelectionModel::GetSourceTestReport(int sessionIndex) const {
  const TSourceGroup* group = GroupOf(sessionIndex);
  return group != nullptr && group->Switches.TestReport;
}

// Only the folder is checked here; invalid switch sets were already refused by SetSourceSwitches.
TFolderSelectionModel::TChoiceResult TDebugSelectionModel::Ok() {
  return FFolder.Ok();
}

TDebugSelectionResult TDebugSelectionModel::Result() const {
  TDebugSelectionResult result{.DebugRootFolder = FFolder.GetFolder(),
                               .RootFolderChanged = FFolder.GetFolder() != FOpenedFolder,
                               .AppDebugLog = FAppDebugLog,
                               .AppDebugLogChanged = FAppDebugLog != FOpenedAppDebugLog,
                               .Sources = {}};
  result.Sources.reserve(FGroups.size());
  // One entry per group in group order; a session without a group at Open has no entry.
  for (std::size_t i = 0; i < FGroups.size(); ++i) {
    result.Sources.push_back(DebugSelectionSourceChange(FGroups[i], FOpenedSwitches[i]));
  }
  return result;
}

}  // namespace zyn
