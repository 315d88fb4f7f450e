#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/FolderSelectionModel.h"
#include "data/ColorLuma.h"

namespace zyn {

// The debug switches of one session, as the session holds them and as the dialog chooses them.
struct TDebugSourceSwitches {
  // "keep all files" (true) or "delete error-free files" (false).
  bool DebugLog = false;
  bool HexReports = false;
  bool LowLevel = false;
  // Counter sessions only.
  bool Stream = false;
  bool TestBin = false;
  bool TestReport = false;

  bool operator==(const TDebugSourceSwitches&) const = default;
};

// What the debug files dialog needs to know of one session.
struct TDebugSessionFacts {
  // The session's place in the session list (the source index the main window asks for).
  int SessionIndex = 0;
  char Letter = 'A';
  std::string FriendlyName;
  // Sensor sessions have no stream or test-data switches: their group is short.
  bool Counter = true;
  TColor Color = 0;
  TDebugSourceSwitches Switches;
};

// The program's side of the dialog when it opens.
struct TDebugSelectionFacts {
  std::string DebugRootFolder;
  bool AppDebugLog = false;
  std::vector<TDebugSessionFacts> Sessions;
};

// One session's choice after "Ok", with what differs from the session's switches at opening.
struct TDebugSourceChange {
  int SessionIndex = 0;
  bool Counter = true;
  TDebugSourceSwitches Switches;
  bool DebugLogChanged = false;
  // "HEX Reports" or "Low Level".
  bool DebugFlagsChanged = false;
  bool StreamChanged = false;
  bool TestBinChanged = false;
  bool TestReportChanged = false;
};

// What "Ok" hands to the debug-files flow: the folder and app-log choice to store, and per
// session the switches with their changes. A new folder counts as a change of every session's
// files, which the flow reads from RootFolderChanged.
struct TDebugSelectionResult {
  std::string DebugRootFolder;
  bool RootFolderChanged = false;
  bool AppDebugLog = false;
  bool AppDebugLogChanged = false;
  std::vector<TDebugSourceChange> Sources;
};

// "Debug Files": the root folder for debug files (probed like the log root folder), the
// "App Debug File" choice and one group of switches per session, rebuilt at each opening.
class TDebugSelectionModel {
 public:
  static constexpr std::string_view kCaption = "Debug Files";
  static constexpr std::string_view kFolderCaption =
      " Select Root Folder for Debug Files (write access needed): ";
  static constexpr std::string_view kDeleteErrorFree = "delete error-free files";
  static constexpr std::string_view kKeepAll = "keep all files";

  // One group of controls in the dialog, in session list order.
  struct TSourceGroup {
    int SessionIndex = 0;
    // " [" + letter + ": " + friendly name + "] ", or " [" + letter + "] ".
    std::string Caption;
    TColor StripColor = 0;
    // A sensor session's group: no stream and no test-data switches.
    bool Short = false;
    TDebugSourceSwitches Switches;
  };

  // Takes the program's state and rebuilds the groups; earlier unsaved choices are dropped.
  void Open(const TDebugSelectionFacts& facts);

  const std::string& RootFolder() const { return FFolder.GetFolder(); }
  // The reason a chosen folder was refused, shown under the field; empty when none.
  const std::string& RootFolderReason() const { return FFolder.Reason(); }
  // A folder from "Browse"; a refused one beeps and keeps the folder in force.
  TFolderSelectionModel::TChoiceResult ChooseRootFolder(std::string_view folder);

  bool AppDebugLog() const { return FAppDebugLog; }
  void SetAppDebugLog(bool keepAll) { FAppDebugLog = keepAll; }

  const std::vector<TSourceGroup>& Groups() const { return FGroups; }
  // The switches of the group in `row`; false (and nothing changes) for a row outside the list
  // or a counter-only switch in a short group.
  bool SetSourceSwitches(int row, const TDebugSourceSwitches& switches);

  // The choices per source index; false for a source without group.
  bool GetSourceDebug(int sessionIndex) const;
  bool GetSourceReport(int sessionIndex) const;
  bool GetSourceLowLevel(int sessionIndex) const;
  bool GetSourceStream(int sessionIndex) const;
  bool GetSourceTestBin(int sessionIndex) const;
  bool GetSourceTestReport(int sessionIndex) const;

  // "Ok" probes the folder again: refused, the dialog stays (Accepted false, with the reason);
  // accepted, Result() holds what the flow takes.
  TFolderSelectionModel::TChoiceResult Ok();
  TDebugSelectionResult Result() const;

 private:
  const TSourceGroup* GroupOf(int sessionIndex) const;

  TFolderSelectionModel FFolder{"TFormDebugSelection refused: "};
  std::string FOpenedFolder;
  bool FAppDebugLog = false;
  bool FOpenedAppDebugLog = false;
  std::vector<TSourceGroup> FGroups;
  std::vector<TDebugSourceSwitches> FOpenedSwitches;
};

}  // namespace zyn
