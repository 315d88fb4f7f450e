#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logging/App_LogDefinition.h"
#include "logging/LogSourceFacts.h"

namespace zyn {

// What "Ok" on an existing configuration changed, so the caller makes the smallest engine call.
enum class TLogDefinitionChange { None, AddHeader, Enabled, AddHeaderAndEnabled, Definition };

// The part a source panel logs, in the order of the source boxes.
enum class TLogPanelKind : int { Counter = 0, GTV = 1, QDMVirtual = 2, GTVVirtual = 3, Sensor = 4 };

inline constexpr int kLogSourceBoxCount = 4;
inline constexpr int kLogChannelCells = TLogEnabledArray::kEntries;
inline constexpr int kLogFDICards = 4;

// The offered size limits, in the order of the choice.
struct TLogSizeChoice {
  const char* Caption;
  std::int64_t Bytes;
};
inline constexpr std::array<TLogSizeChoice, 6> kLogSizeChoices = {{
    {"unlimited", 0},
    {"128 MB", 134217728LL},
    {"256 MB", 268435456LL},
    {"512 MB", 536870912LL},
    {"1 GB", 1073741824LL},
    {"2 GB", 2147483648LL},
}};

// One switch of the dialog.
struct TLogEditorBox {
  bool Visible = true;
  bool Enabled = true;
  bool Checked = false;
};

struct TLogTypeBox {
  int Type = 0;
  std::string Caption;
  TLogEditorBox Box;
};

// One added source: a panel with its type boxes, channel cells and FDI card boxes.
struct TLogSourcePanel {
  TLogPanelKind Kind = TLogPanelKind::Counter;
  // The session's index and letter.
  int SessionIndex = 0;
  char Letter = 'A';
  // Letter and kind, "A_QDM_"; unique among the panels.
  std::string Name;
  std::string Caption;
  std::uint32_t SerialNumber = TLogSourceFacts::kUnknownSerialNumber;
  // The part's source as stored: the session itself or its linked GTV session.
  int Source = 0;
  bool SourceCopy = false;
  // In bit order.
  std::vector<TLogTypeBox> Types;
  // Loaded bits that no box of the panel offers; they stay.
  std::uint32_t KeptTypes = 0;
  std::array<TLogEditorBox, kLogChannelCells> Channels{};
  // Only a counter panel shows FDI boxes.
  std::array<TLogEditorBox, kLogFDICards> FDICards{};
  // Rows the dialog does not show (legacy marks, unused; FDI of other panels) stay as loaded.
  TLogEnabledArray Kept;
};

// Where "Ok" writes: the folder and file name, or why it cannot.
struct TLogFolderCheck {
  bool Ok = false;
  // The folder as it goes into the configuration (may be relative to the program folder).
  std::string Folder;
  std::string Error;
};

// The rules of the log configuration dialog, without any widget: the view shows this state and
// forwards each click.
class TLogDefinitionEditor {
 public:
  // --- setup ------------------------------------------------------------------------------
  void SetExpertMode(bool value);
  bool ExpertMode() const { return FExpertMode; }
  // Both end in "/".
  void SetFolders(const std::string& logRootFolder, const std::string& programFolder);
  void UpdateSessionList(const std::vector<TLogSourceFacts>& sessions);
  void InitNew(int nextDefIndex);
  // Always reloads, even the configuration loaded last.
  void InitDef(int dIndex, const TLogDefinition& logDef);
  bool IsNew() const { return FNew; }
  int DefIndex() const { return FDefIndex; }

  // --- source selection -------------------------------------------------------------------
  // "A" or "A: Counter 1" per session.
  std::vector<std::string> SourceEntries() const;
  int SelectedSource() const { return FSelected; }
  void SelectSource(int position);
  // "Phase+Frequency QDM", "Interval GTV", "QDM Virtual", "GTV Virtual" in TLogPanelKind order.
  static const char* SourceBoxCaption(TLogPanelKind kind);
  const TLogEditorBox& SourceBox(TLogPanelKind kind) const;
  void SetSourceBoxChecked(TLogPanelKind kind, bool checked);
  bool CanAdd() const;
  bool CanRemove() const;
  // The indices of the new panels.
  std::vector<int> Add();
  // Removes every panel of the selected session.
  void Remove();

  // --- panels -----------------------------------------------------------------------------
  const std::vector<TLogSourcePanel>& Panels() const { return FPanels; }
  void SetTypeChecked(int panel, int type, bool checked);
  // Entry 1..24 / card 1..4; a disabled cell does not change.
  void SetChannelChecked(int panel, int channel, bool checked);
  void SelectAllChannels(int panel);
  void SelectNoChannels(int panel);
  void SetFDIChecked(int panel, int card, bool checked);
  bool DifferentDevices() const { return FDifferentDevices; }

  // --- file -------------------------------------------------------------------------------
  bool AutomaticName() const { return FAutomaticName; }
  void SetAutomaticName(bool value);
  // The text of the file name edit.
  const std::string& FileNameText() const { return FFileNameText; }
  void SetFileNameText(const std::string& text);
  // A folder and file picked with "Browse"; a different one than the current ends the automatic
  // name.
  void TakeBrowsedFileName(const std::string& path);
  // The full proposal for "Browse".
  std::string BrowseProposal() const;
  int SizeChoice() const { return FSizeChoice; }
  void SetSizeChoice(int index);
  bool PrependDate() const { return FPrependDate; }
  void SetPrependDate(bool value) { FPrependDate = value; }
  bool AddHeader() const { return FAddHeader; }
  void SetAddHeader(bool value) { FAddHeader = value; }
  bool LogEnabled() const { return FLogEnabled; }
  void SetLogEnabled(bool value) { FLogEnabled = value; }
  bool SyncTime() const { return FSyncTime; }
  void SetSyncTime(bool value) { FSyncTime = value; }

  // --- result -----------------------------------------------------------------------------
  bool CanOk() const;
  // Resolves the folder of the file name and creates and probes it.
  TLogFolderCheck CheckFolder() const;
  // Nothing when there is no panel.
  std::optional<TLogDefinition> GetDefinition() const;
  TLogDefinitionChange ChangeKind() const;

 private:
  const TLogSourceFacts* SelectedFacts() const;
  const TLogSourceFacts* FactsOf(int sessionIndex) const;
  bool HasPanelOf(int sessionIndex) const;
  void ResetSourceBoxes();
  TLogSourcePanel MakePanel(TLogPanelKind kind, const TLogSourceFacts& facts) const;
  void UpdateDifferentDevices();
  void RebuildAutomaticName();
  std::string AutomaticFileName() const;
  std::string FileNameOnly() const;
  std::string FolderPart() const;
  TSimpleLogDefinition PartOf(const TLogSourcePanel& panel) const;
  void LoadPart(const TSimpleLogDefinition& part);

  std::vector<TLogSourceFacts> FSessions;
  int FSelected = -1;
  std::array<TLogEditorBox, kLogSourceBoxCount> FSourceBoxes{};
  bool FExpertMode = false;
  std::string FLogRootFolder;
  std::string FProgramFolder;

  int FDefIndex = -1;
  bool FNew = true;
  int FNextDefIndex = 0;
  std::optional<TLogDefinition> FLoaded;
  int FLoadedSizeChoice = 0;

  std::vector<TLogSourcePanel> FPanels;
  // Letters of the added sources in the order added.
  std::string FSourceLetters;
  bool FDifferentDevices = false;

  // The folder of the configuration: the log root for a new one, its file's folder otherwise.
  std::string FStoredFolder;
  std::string FFileNameText;
  bool FAutomaticName = true;
  int FSizeChoice = 0;
  bool FPrependDate = false;
  bool FAddHeader = true;
  bool FLogEnabled = true;
  bool FSyncTime = false;
};

}  // namespace zyn
