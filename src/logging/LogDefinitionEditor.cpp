/*
 * Holds the state of a log-definition dialog: the session list, one panel per chosen source kind
 * with its type, channel and FDI check boxes, and the file settings, and turns them into a
 * TLogDefinition. InitNew or InitDef set it up. UpdateSessionList and SelectSource decide which
 * source boxes are offered. Add and Remove change the panels, and GetDefinition and ChangeKind
 * read the result back. Each panel records the session it came from, but its Source may name a
 * linked GTV session instead. Types and enabled rows that no box shows are carried over from a
 * loaded definition, so saving keeps them.
 */
#include "logging/LogDefinitionEditor.h"

#include <algorithm>

#include "base/Hex.h"
#include "logging/LogTypes.h"
#include "platform/FolderAccess.h"
#include "platform/LogFileIO.h"

namespace zyn {

namespace {

constexpr std::size_t KindSlot(TLogPanelKind kind) {
  return static_cast<std::size_t>(kind);
}

// Per panel kind: the caption of the source check box, and the text that follows the session
// letter in the panel name. For example, letter B with the GTV kind gives "B_GTV_".
struct TPanelKindRow {
  const char* SourceBox;
  const char* NameSuffix;
  // Fixed caption part; empty where the session's description follows " - ".
  const char* CaptionSuffix;
};

// In TLogPanelKind order.
constexpr std::array<TPanelKindRow, 5> kPanelKinds = {{
    {"Phase+Frequency QDM", "_QDM_", " - Phase+Frequency QDM"},
    {"Interval GTV", "_GTV_", " - Interval GTV"},
    {"QDM Virtual", "_QDMV_", ""},
    {"GTV Virtual", "_GTVV_", ""},
    {"", "_", ""},
}};

// Average types are listed on both counter and GTV panels. A sensor panel lists no group, because
// MakePanel gives it its single phase box itself.
bool KindOffersGroup(TLogPanelKind kind, TLogTypeGroup group) {
  switch (kind) {
    case TLogPanelKind::Counter:
      return group == TLogTypeGroup::Counter || group == TLogTypeGroup::CounterExpert ||
             group == TLogTypeGroup::CounterHidden || group == TLogTypeGroup::Average;
    case TLogPanelKind::GTV:
      return group == TLogTypeGroup::GTV || group == TLogTypeGroup::Average;
    case TLogPanelKind::QDMVirtual:
      return group == TLogTypeGroup::QDMVirtual || group == TLogTypeGroup::QDMVirtualHidden;
    case TLogPanelKind::GTVVirtual:
      return group == TLogTypeGroup::GTVVirtual;
    case TLogPanelKind::Sensor:
      return false;
  }
  return false;
}

// Types of these groups are never shown and always stay enabled, so a check mark loaded for them
// reaches PartOf unchanged.
bool IsHiddenGroup(TLogTypeGroup group) {
  return group == TLogTypeGroup::CounterHidden || group == TLogTypeGroup::Average ||
         group == TLogTypeGroup::QDMVirtualHidden;
}

bool IsVirtualKind(TLogPanelKind kind) {
  return kind == TLogPanelKind::QDMVirtual || kind == TLogPanelKind::GTVVirtual;
}

bool IsGTVKind(TLogPanelKind kind) {
  return kind == TLogPanelKind::GTV || kind == TLogPanelKind::GTVVirtual;
}

// What the session delivers now decides whether a type can be chosen; types not listed always
// can.
struct TTypeEnableRule {
  int Type;
  bool (*Enabled)(const TLogSourceFacts&);
};

// The two GTV types need one and two GTV channels of the session.
constexpr std::array<TTypeEnableRule, 8> kTypeEnableRules = {{
    {ltPhase, [](const TLogSourceFacts& f) { return f.PhaseEnabled; }},
    {ltPhaseResidual, [](const TLogSourceFacts& f) { return f.PhaseEnabled; }},
    {ltFrequency, [](const TLogSourceFacts& f) { return f.FrequencyEnabled; }},
    {ltPhaseDiff, [](const TLogSourceFacts& f) { return f.PhaseDiffEnabled; }},
    {ltPhasePredecessor, [](const TLogSourceFacts& f) { return f.PhaseDiffEnabled; }},
    {ltRawData, [](const TLogSourceFacts& f) { return f.RawDataEnabled; }},
    {ltGTV, [](const TLogSourceFacts& f) { return f.GTVChannels >= 1; }},
    {ltGTVDiff, [](const TLogSourceFacts& f) { return f.GTVChannels >= 2; }},
}};

// The first rule for the type decides. A type with no rule is enabled.
bool TypeEnabledFor(int type, const TLogSourceFacts& facts) {
  for (const TTypeEnableRule& rule : kTypeEnableRules) {
    if (rule.Type == type) return rule.Enabled(facts);
  }
  return true;
}

int ChannelCountOf(TLogPanelKind kind, const TLogSourceFacts& facts) {
  switch (kind) {
    case TLogPanelKind::Counter:
      return facts.QDMChannels;
    case TLogPanelKind::GTV:
      return facts.GTVChannels;
    case TLogPanelKind::QDMVirtual:
      return facts.VirtualChannels;
    case TLogPanelKind::GTVVirtual:
      return facts.VirtualGTVChannels;
    case TLogPanelKind::Sensor:
      return facts.SensorChannels;
  }
  return 0;
}

std::string SourceEntryOf(const TLogSourceFacts& facts) {
  // The entry is the session letter, followed by ": " and the friendly name only when that name is
  // not empty.
  std::string entry(1, facts.Letter);
  if (!facts.FriendlyName.empty()) entry += ": " + facts.FriendlyName;
  return entry;
}

// Virtual panels append the session's own description. The other kinds use the fixed suffix, which
// is empty for the sensor kind.
std::string CaptionSuffixOf(TLogPanelKind kind, const TLogSourceFacts& facts) {
  switch (kind) {
    case TLogPanelKind::QDMVirtual:
      return " - " + facts.VirtualDescription;
    case TLogPanelKind::GTVVirtual:
      return " - " + facts.VirtualGTVDescription;
    default:
      return kPanelKinds[KindSlot(kind)].CaptionSuffix;
  }
}

// Sensor panels and panels with an unknown serial take no part in the device comparison.
bool HasKnownSerial(const TLogSourcePanel& panel) {
  return panel.Kind != TLogPanelKind::Sensor &&
         panel.SerialNumber != TLogSourceFacts::kUnknownSerialNumber;
}

// Facts for a stored part whose session is not in the list: nothing is known, so nothing of the
// loaded part is refused.
TLogSourceFacts UnknownSessionFacts(int index) {
  TLogSourceFacts facts;
  facts.Index = index;
  // Index 0 gives 'A' and index 25 gives 'Z'. Any other index gives '?'.
  facts.Letter = index >= 0 && index < 26 ? static_cast<char>('A' + index) : '?';
  facts.HasGTV = true;
  facts.RawDataEnabled = true;
  // Every FDI card counts as present, so no loaded card is disabled.
  facts.FDICards = kLogFDICards;
  return facts;
}

TLogPanelKind KindOfStoredPart(const TSimpleLogDefinition& part, const TLogSourceFacts* facts,
                               bool linkedGTV) {
  // Tests run in this order. Sensor facts win. Next, a virtual string class chooses between the
  // two virtual kinds by ltVirtualGTV. Next, a linked part, any GTV type, or a GTV-only session
  // makes a GTV panel. Everything else is a counter panel.
  if (facts != nullptr && facts->Sensor) return TLogPanelKind::Sensor;
  if (part.FStringClass == TSamplerStringClass::sscVirtual) {
    return part.GetHasLogType(ltVirtualGTV) ? TLogPanelKind::GTVVirtual : TLogPanelKind::QDMVirtual;
  }
  if (linkedGTV || (part.FTypes & kGTVLogTypes) != 0 || (facts != nullptr && facts->GTVOnly)) {
    return TLogPanelKind::GTV;
  }
  return TLogPanelKind::Counter;
}

bool SameEnabledRows(const TSimpleLogDefinition& a, const TSimpleLogDefinition& b) {
  // Rows are compared by their string form, row 1 through kRows.
  for (int row = 1; row <= TLogEnabledArray::kRows; ++row) {
    if (a.GetLogEnabledString(row) != b.GetLogEnabledString(row)) return false;
  }
  return true;
}

bool SamePart(const TSimpleLogDefinition& a, const TSimpleLogDefinition& b) {
  // Parts count as equal only when source, copy flag, type bits, string class and every enabled
  // row match.
  return a.FSource == b.FSource && a.FSourceCopy == b.FSourceCopy && a.FTypes == b.FTypes &&
         a.FStringClass == b.FStringClass && SameEnabledRows(a, b);
}

// Everything but the header and enabled flags.
bool SameDefinitionBody(const TLogDefinition& a, const TLogDefinition& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i) {
    if (!SamePart(*a.GetDefinition(i), *b.GetDefinition(i))) return false;
  }
  return a.FFileName == b.FFileName && a.FPrependDate == b.FPrependDate &&
         a.FFileSize == b.FFileSize && a.FDifferentDevices == b.FDifferentDevices &&
         a.FOption == b.FOption;
}

// A byte size that is not in kLogSizeChoices falls back to choice 0.
int SizeChoiceOf(std::int64_t bytes) {
  for (std::size_t i = 0; i < kLogSizeChoices.size(); ++i) {
    if (kLogSizeChoices[i].Bytes == bytes) return static_cast<int>(i);
  }
  return 0;
}

std::string FolderOfPath(const std::string& path) {
  // Splitting happens at the last '/'. "/logs/a.txt" gives the folder "/logs/" with its slash, and
  // the name "a.txt".
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOfPath(const std::string& path) {
  const auto slash = path.rfind('/');
  // A path without '/' has an empty folder and is all name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// --- setup ----------------------------------------------------------------------------------

void TLogDefinitionEditor::SetExpertMode(bool value) {
  FExpertMode = value;
  // On existing panels only the raw-data box of counter panels follows the mode. Panels made later
  // take their visibility from MakePanel.
  for (TLogSourcePanel& panel : FPanels) {
    for (TLogTypeBox& box : panel.Types) {
      if (box.Type == ltRawData && panel.Kind == TLogPanelKind::Counter) box.Box.Visible = value;
    }
  }
}

void TLogDefinitionEditor::SetFolders(const std::string& logRootFolder,
                                      const std::string& programFolder) {
  FLogRootFolder = logRootFolder;
  FProgramFolder = programFolder;
  // A new definition starts in the log root. An edited one keeps the folder of its stored file
  // name.
  if (IsNew()) FStoredFolder = FLogRootFolder;
}

void TLogDefinitionEditor::UpdateSessionList(const std::vector<TLogSourceFacts>& sessions) {
  FSessions = sessions;
  // The first session is selected, or none when the list is empty. The source boxes are recomputed
  // for it.
  SelectSource(FSessions.empty() ? -1 : 0);
}

// Resets every field to the state of a new definition. InitDef calls this first and then
// overwrites what it loads.
void TLogDefinitionEditor::InitNew(int nextDefIndex) {
  FNew = true;
  FDefIndex = -1;
  FNextDefIndex = nextDefIndex;
  FLoaded.reset();
  FLoadedSizeChoice = 0;
  FPanels.clear();
  FSourceLetters.clear();
  FDifferentDevices = false;
  FStoredFolder = FLogRootFolder;
  FAutomaticName = true;
  FFileNameText.clear();
  FSizeChoice = 0;
  FPrependDate = false;
  FAddHeader = true;
  FLogEnabled = true;
  FSyncTime = false;
  ResetSourceBoxes();
}

void TLogDefinitionEditor::InitDef(int dIndex, const TLogDefinition& logDef) {
  // InitNew is given dIndex as well, so FNextDefIndex matches the edited index.
  InitNew(dIndex);
  FNew = false;
  FDefIndex = dIndex;
  FLoaded = logDef;
  // LoadPart looks each part's session up in FSessions, so UpdateSessionList must run before this.
  // Otherwise every part gets unknown-session facts.
  for (const TSimpleLogDefinition& part : logDef.FDefinitionList) LoadPart(part);
  FDifferentDevices = logDef.FDifferentDevices;
  FStoredFolder = FolderOfPath(logDef.FFileName);
  FFileNameText = NameOfPath(logDef.FFileName);
  // A loaded name is treated as typed text, so no automatic rebuild replaces it.
  FAutomaticName = false;
  FSizeChoice = SizeChoiceOf(logDef.FFileSize);
  // The loaded choice is kept so ChangeKind can compare against it.
  FLoadedSizeChoice = FSizeChoice;
  FPrependDate = logDef.FPrependDate;
  FAddHeader = logDef.FAddHeader;
  FLogEnabled = logDef.FEnabled;
  FSyncTime = logDef.FOption;
  ResetSourceBoxes();
}

void TLogDefinitionEditor::LoadPart(const TSimpleLogDefinition& part) {
  // A GTV part of a combined counter stores the linked GTV session; its panel is the counter's.
  const TLogSourceFacts* linkedOwner = nullptr;
  // Finds a counter session whose linked GTV session is this part's source, including the copy
  // flag.
  for (const TLogSourceFacts& facts : FSessions) {
    if (!facts.GTVOnly && facts.LinkedGTVIndex == part.FSource &&
        facts.LinkedGTVIsCopy == part.FSourceCopy) {
      linkedOwner = &facts;
      break;
    }
  }
  // A copy source is never looked up as its own session. It can only be found through a linked
  // owner.
  const TLogSourceFacts* own = part.FSourceCopy ? nullptr : FactsOf(part.FSource);
  // The part's own session wins. The linked owner is used only when there is no own session.
  const bool linked = own == nullptr && linkedOwner != nullptr;
  const TLogSourceFacts* facts = linked ? linkedOwner : own;
  const TLogSourceFacts unknown = UnknownSessionFacts(part.FSource);
  const TLogSourceFacts& used = facts != nullptr ? *facts : unknown;

  TLogSourcePanel panel = MakePanel(KindOfStoredPart(part, facts, linked), used);
  // The stored source and copy flag replace the ones MakePanel derived, so saving writes back
  // exactly what was loaded.
  panel.Source = part.FSource;
  panel.SourceCopy = part.FSourceCopy;
  std::uint32_t offered = 0;
  for (TLogTypeBox& box : panel.Types) {
    box.Box.Checked = part.GetHasLogType(box.Type);
    // With no known session every box is enabled, so no loaded type is refused.
    if (facts == nullptr) box.Box.Enabled = true;
    // offered holds one bit per type the panel has a box for. With FTypes 0b1011 and boxes only
    // for types 0 and 1, KeptTypes becomes 0b1000, which PartOf adds back.
    offered |= 1u << box.Type;
  }
  panel.KeptTypes = part.FTypes & ~offered;
  for (int entry = 1; entry <= kLogChannelCells; ++entry) {
    panel.Channels[entry - 1].Checked = part.FEnabled.Get(TLogEnabledArray::kChannelRow, entry);
  }
  for (int card = 1; card <= kLogFDICards; ++card) {
    panel.FDICards[card - 1].Checked = part.FEnabled.Get(TLogEnabledArray::kFDIRow, card);
  }
  // Kept holds every enabled row. PartOf later rewrites only the channel row and, on counter
  // panels, the FDI row.
  panel.Kept = part.FEnabled;
  // FSourceLetters holds each source letter once, in the order the sources first appear.
  if (FSourceLetters.find(panel.Letter) == std::string::npos) FSourceLetters += panel.Letter;
  FPanels.push_back(std::move(panel));
}

// --- source selection -----------------------------------------------------------------------

std::vector<std::string> TLogDefinitionEditor::SourceEntries() const {
  std::vector<std::string> entries;
  entries.reserve(FSessions.size());
  // Entries follow the session list order, so a position in this list is the position SelectSource
  // takes.
  for (const TLogSourceFacts& facts : FSessions) entries.push_back(SourceEntryOf(facts));
  return entries;
}

void TLogDefinitionEditor::SelectSource(int position) {
  // A position out of range selects nothing.
  FSelected = position >= 0 && position < static_cast<int>(FSessions.size()) ? position : -1;
  ResetSourceBoxes();
}

const char* TLogDefinitionEditor::SourceBoxCaption(TLogPanelKind kind) {
  return kPanelKinds[KindSlot(kind)].SourceBox;
}

const TLogEditorBox& TLogDefinitionEditor::SourceBox(TLogPanelKind kind) const {
  return FSourceBoxes[KindSlot(kind)];
}

void TLogDefinitionEditor::SetSourceBoxChecked(TLogPanelKind kind, bool checked) {
  if (KindSlot(kind) >= FSourceBoxes.size()) return;
  TLogEditorBox& box = FSourceBoxes[KindSlot(kind)];
  // Clicks on hidden or disabled boxes are ignored.
  if (box.Visible && box.Enabled) box.Checked = checked;
}

void TLogDefinitionEditor::ResetSourceBoxes() {
  FSourceBoxes = {};
  const TLogSourceFacts* facts = SelectedFacts();
  // With no selection or a sensor session, every source box is hidden and off. Add then makes a
  // sensor panel without any box.
  if (facts == nullptr || facts->Sensor) {
    for (TLogEditorBox& box : FSourceBoxes) box = {false, false, false};
    return;
  }
  auto& counter = FSourceBoxes[KindSlot(TLogPanelKind::Counter)];
  auto& gtv = FSourceBoxes[KindSlot(TLogPanelKind::GTV)];
  auto& qdmVirtual = FSourceBoxes[KindSlot(TLogPanelKind::QDMVirtual)];
  auto& gtvVirtual = FSourceBoxes[KindSlot(TLogPanelKind::GTVVirtual)];
  // The counter and GTV boxes are always shown and are enabled by what the session delivers.
  // Virtual boxes appear only when the session has virtual channels.
  counter = {true, facts->HasQDM, false};
  gtv = {true, facts->HasGTV, false};
  qdmVirtual = {facts->VirtualChannels > 0, facts->VirtualChannels > 0, false};
  gtvVirtual = {facts->VirtualGTVChannels > 0, facts->VirtualGTVChannels > 0, false};
  // When exactly one of counter and GTV can be chosen and no virtual box is shown, that one is
  // checked. For example, HasQDM true with HasGTV false checks the counter box.
  if (!qdmVirtual.Visible && !gtvVirtual.Visible && counter.Enabled != gtv.Enabled) {
    (counter.Enabled ? counter : gtv).Checked = true;
  }
  // A session that already has panels cannot be added twice, so all of its boxes are disabled.
  if (HasPanelOf(facts->Index)) {
    for (TLogEditorBox& box : FSourceBoxes) box.Enabled = false;
  }
}

bool TLogDefinitionEditor::CanAdd() const {
  const TLogSourceFacts* facts = SelectedFacts();
  if (facts == nullptr || HasPanelOf(facts->Index)) return false;
  if (facts->Sensor) return true;
  return std::any_of(FSourceBoxes.begin(), FSourceBoxes.end(), [](const TLogEditorBox& box) {
    return box.Visible && box.Enabled && box.Checked;
  });
}

bool TLogDefinitionEditor::CanRemove() const {
  const TLogSourceFacts* facts = SelectedFacts();
  return facts != nullptr && HasPanelOf(facts->Index);
}

std::vector<int> TLogDefinitionEditor::Add() {
  std::vector<int> added;
  // CanAdd also guarantees that SelectedFacts is not null below.
  if (!CanAdd()) return added;
  const TLogSourceFacts& facts = *SelectedFacts();
  auto addPanel = [&](TLogPanelKind kind) {
    // The caller gets the indices in FPanels of the panels just made.
    added.push_back(static_cast<int>(FPanels.size()));
    FPanels.push_back(MakePanel(kind, facts));
  };
  if (facts.Sensor) {
    addPanel(TLogPanelKind::Sensor);
  } else {
    for (std::size_t slot = 0; slot < FSourceBoxes.size(); ++slot) {
      const TLogEditorBox& box = FSourceBoxes[slot];
      // Source box slots follow TLogPanelKind order, so a slot index casts straight to its kind.
      if (box.Visible && box.Enabled && box.Checked) addPanel(static_cast<TLogPanelKind>(slot));
    }
  }
  if (FSourceLetters.find(facts.Letter) == std::string::npos) FSourceLetters += facts.Letter;
  const bool wasDifferent = FDifferentDevices;
  UpdateDifferentDevices();
  // Adding can set the different-devices flag but never clears it. Remove recomputes it freely.
  FDifferentDevices = FDifferentDevices || wasDifferent;
  ResetSourceBoxes();
  RebuildAutomaticName();
  return added;
}

void TLogDefinitionEditor::Remove() {
  const TLogSourceFacts* facts = SelectedFacts();
  if (facts == nullptr) return;
  const int index = facts->Index;
  // Every panel of the selected session goes, whatever its kind.
  std::erase_if(FPanels,
                [index](const TLogSourcePanel& panel) { return panel.SessionIndex == index; });
  std::erase(FSourceLetters, facts->Letter);
  UpdateDifferentDevices();
  ResetSourceBoxes();
  RebuildAutomaticName();
}

TLogSourcePanel TLogDefinitionEditor::MakePanel(TLogPanelKind kind,
                                                const TLogSourceFacts& facts) const {
  TLogSourcePanel panel;
  panel.Kind = kind;
  panel.SessionIndex = facts.Index;
  panel.Letter = facts.Letter;
  // Letter 'C' with the QDM virtual kind gives "C_QDMV_". A sensor panel gives "C_".
  panel.Name = std::string(1, facts.Letter) + kPanelKinds[KindSlot(kind)].NameSuffix;
  panel.Caption = SourceEntryOf(facts) + CaptionSuffixOf(kind, facts);
  if (!facts.Sensor) {
    panel.SerialNumber = facts.SerialNumber;
    if (facts.SerialNumber != TLogSourceFacts::kUnknownSerialNumber) {
      // A known serial is shown as eight hex digits in parentheses.
      panel.Caption += " (" + IntToHex(facts.SerialNumber, 8) + ")";
    }
  }
  // GTV-kind panels of a counter with a linked GTV session write that session as their source.
  // LoadPart follows the same link back to the counter's session.
  const bool linkedGTV = IsGTVKind(kind) && !facts.GTVOnly && facts.LinkedGTVIndex >= 0;
  panel.Source = linkedGTV ? facts.LinkedGTVIndex : facts.Index;
  panel.SourceCopy = linkedGTV && facts.LinkedGTVIsCopy;

  if (kind == TLogPanelKind::Sensor) {
    // A sensor panel gets a single shown, enabled phase box under the sensor caption.
    panel.Types.push_back({ltPhase, std::string(kSensorLogCaption), {true, true, false}});
  }
  for (int type = 0; type < kLogTypeCount; ++type) {
    const TLogTypeRow& row = kLogTypes[static_cast<std::size_t>(type)];
    if (!KindOffersGroup(kind, row.Group)) continue;
    TLogTypeBox box{type, std::string(row.DialogCaption), {}};
    // Hidden types keep what was loaded; nothing decides them here.
    box.Box.Visible =
        !IsHiddenGroup(row.Group) && (row.Group != TLogTypeGroup::CounterExpert || FExpertMode);
    // Hidden types stay enabled so their loaded check marks are written back by PartOf.
    box.Box.Enabled = IsHiddenGroup(row.Group) || TypeEnabledFor(type, facts);
    panel.Types.push_back(std::move(box));
  }

  const int channels = ChannelCountOf(kind, facts);
  for (int entry = 1; entry <= kLogChannelCells; ++entry) {
    // All channel cells are shown. Cells up to the kind's channel count are enabled: with 4
    // channels, cells 1 to 4. A count of 0 enables every cell.
    panel.Channels[entry - 1] = {true, channels == 0 || entry <= channels, false};
  }
  for (int card = 1; card <= kLogFDICards; ++card) {
    const bool counter = kind == TLogPanelKind::Counter;
    // FDI cards are shown and enabled only on counter panels, and only up to the session's card
    // count.
    panel.FDICards[card - 1] = {counter, counter && card <= facts.FDICards, false};
  }
  return panel;
}

// --- panels ---------------------------------------------------------------------------------

void TLogDefinitionEditor::SetTypeChecked(int panel, int type, bool checked) {
  if (panel < 0 || panel >= static_cast<int>(FPanels.size())) return;
  for (TLogTypeBox& box : FPanels[static_cast<std::size_t>(panel)].Types) {
    // A disabled box keeps its check state.
    if (box.Type == type && box.Box.Enabled) box.Box.Checked = checked;
  }
  // Only the first panel's types go into the automatic name, so only changes there rebuild it.
  if (panel == 0) RebuildAutomaticName();
}

void TLogDefinitionEditor::SetChannelChecked(int panel, int channel, bool checked) {
  if (panel < 0 || panel >= static_cast<int>(FPanels.size())) return;
  if (channel < 1 || channel > kLogChannelCells) return;
  TLogEditorBox& cell = FPanels[static_cast<std::size_t>(panel)].Channels[channel - 1];
  if (cell.Enabled) cell.Checked = checked;
}

void TLogDefinitionEditor::SelectAllChannels(int panel) {
  if (panel < 0 || panel >= static_cast<int>(FPanels.size())) return;
  for (TLogEditorBox& cell : FPanels[static_cast<std::size_t>(panel)].Channels) {
    if (cell.Enabled) cell.Checked = true;
  }
}

void TLogDefinitionEditor::SelectNoChannels(int panel) {
  if (panel < 0 || panel >= static_cast<int>(FPanels.size())) return;
  for (TLogEditorBox& cell : FPanels[static_cast<std::size_t>(panel)].Channels) {
    // Unlike SelectAllChannels, this also unchecks disabled cells.
    cell.Checked = false;
  }
}

void TLogDefinitionEditor::SetFDIChecked(int panel, int card, bool checked) {
  if (panel < 0 || panel >= static_cast<int>(FPanels.size())) return;
  if (card < 1 || card > kLogFDICards) return;
  TLogEditorBox& box = FPanels[static_cast<std::size_t>(panel)].FDICards[card - 1];
  if (box.Visible && box.Enabled) box.Checked = checked;
}

void TLogDefinitionEditor::UpdateDifferentDevices() {
  // Each panel with a known serial is compared to the first such panel. Any difference sets the
  // flag.
  FDifferentDevices = false;
  const TLogSourcePanel* first = nullptr;
  for (const TLogSourcePanel& panel : FPanels) {
    if (!HasKnownSerial(panel)) continue;
    if (first == nullptr) {
      first = &panel;
    } else if (panel.SerialNumber != first->SerialNumber) {
      FDifferentDevices = true;
    }
  }
}

// --- file -----------------------------------------------------------------------------------

void TLogDefinitionEditor::SetAutomaticName(bool value) {
  FAutomaticName = value;
  RebuildAutomaticName();
}

void TLogDefinitionEditor::RebuildAutomaticName() {
  // With no panels the automatic name is empty.
  if (FAutomaticName) FFileNameText = FPanels.empty() ? std::string() : AutomaticFileName();
}

std::string TLogDefinitionEditor::AutomaticFileName() const {
  std::string types;
  if (!FPanels.empty()) {
    const TLogSourcePanel& first = FPanels.front();
    for (const TLogTypeBox& box : first.Types) {
      if (!box.Box.Enabled || !box.Box.Checked) continue;
      // Tokens of the first panel's checked, enabled types are joined in box order. A sensor panel
      // uses the sensor caption instead.
      types += first.Kind == TLogPanelKind::Sensor
                   ? std::string(kSensorLogCaption)
                   : std::string(LogNameToken(box.Type, first.Kind == TLogPanelKind::GTV));
    }
  }
  // The number is one-based. A new definition with FNextDefIndex 2 and letters "AB" gives types +
  // "_AB_3.txt".
  const int k = (IsNew() ? FNextDefIndex : FDefIndex) + 1;
  return types + "_" + FSourceLetters + "_" + std::to_string(k) + ".txt";
}

void TLogDefinitionEditor::SetFileNameText(const std::string& text) {
  if (!FAutomaticName) FFileNameText = text;
}

void TLogDefinitionEditor::TakeBrowsedFileName(const std::string& path) {
  // Picking the proposal itself changes nothing, so an automatic name stays automatic.
  if (path.empty() || path == BrowseProposal()) return;
  FAutomaticName = false;
  FFileNameText = path;
}

std::string TLogDefinitionEditor::BrowseProposal() const {
  const std::string folder = FolderPart();
  // A folder that does not start with '/' is taken relative to the program folder.
  return (folder.starts_with('/') ? folder : FProgramFolder + folder) + FileNameOnly();
}

std::string TLogDefinitionEditor::FolderPart() const {
  // Text without '/' is placed in the stored folder. Text with a path brings its own folder.
  return FFileNameText.find('/') == std::string::npos ? FStoredFolder : FolderOfPath(FFileNameText);
}

std::string TLogDefinitionEditor::FileNameOnly() const {
  const std::string name = NameOfPath(FFileNameText);
  // An empty name falls back to the automatic name.
  return name.empty() ? AutomaticFileName() : name;
}

void TLogDefinitionEditor::SetSizeChoice(int index) {
  // Indices outside kLogSizeChoices are ignored, so FSizeChoice stays a valid index.
  if (index >= 0 && index < static_cast<int>(kLogSizeChoices.size())) FSizeChoice = index;
}

// --- result ---------------------------------------------------------------------------------

bool TLogDefinitionEditor::CanOk() const {
  if (FPanels.empty()) return false;
  // Every panel must log at least one type and have at least one channel or FDI card switched on.
  return std::all_of(FPanels.begin(), FPanels.end(), [this](const TLogSourcePanel& panel) {
    const TSimpleLogDefinition part = PartOf(panel);
    return part.FTypes != 0 && (part.FEnabled.AnyInRow(TLogEnabledArray::kChannelRow) ||
                                part.FEnabled.AnyInRow(TLogEnabledArray::kFDIRow));
  });
}

TLogFolderCheck TLogDefinitionEditor::CheckFolder() const {
  TLogFolderCheck check;
  check.Folder = FolderPart();
  const std::string absolute =
      check.Folder.starts_with('/') ? check.Folder : FProgramFolder + check.Folder;
  // The folder is created first. It counts as OK only when creation returns 0 and FolderTakesFiles
  // accepts it.
  check.Ok = CreateFolders(absolute) == 0 && FolderTakesFiles(absolute);
  if (!check.Ok) check.Error = "Invalid path " + absolute;
  return check;
}

TSimpleLogDefinition TLogDefinitionEditor::PartOf(const TLogSourcePanel& panel) const {
  TSimpleLogDefinition part;
  part.FSource = panel.Source;
  part.FSourceCopy = panel.SourceCopy;
  part.FStringClass = IsVirtualKind(panel.Kind) ? TSamplerStringClass::sscVirtual
                                                : TSamplerStringClass::sscStandard;
  // Starting from the kept bits lets types without a box survive a save.
  part.FTypes = panel.KeptTypes;
  for (const TLogTypeBox& box : panel.Types) {
    if (!box.Box.Enabled || !box.Box.Checked) continue;
    part.SetHasLogType(box.Type, true);
    if (panel.Kind == TLogPanelKind::Sensor) continue;
    // When several of these types are checked, the last one in box order sets the string class. A
    // sensor panel keeps the standard class.
    if (box.Type == ltAvgShort) part.FStringClass = TSamplerStringClass::sscAvgShort;
    if (box.Type == ltAvgLong) part.FStringClass = TSamplerStringClass::sscAvgLong;
    if (box.Type == ltRawData) part.FStringClass = TSamplerStringClass::sscSpecial;
  }
  // Rows other than channels and FDI cards come from Kept. For a panel made by Add, Kept holds its
  // default value.
  part.FEnabled = panel.Kept;
  for (int entry = 1; entry <= kLogChannelCells; ++entry) {
    part.FEnabled.Set(TLogEnabledArray::kChannelRow, entry, panel.Channels[entry - 1].Checked);
  }
  // Non-counter panels leave the FDI row as it was kept.
  if (panel.Kind == TLogPanelKind::Counter) {
    for (int card = 1; card <= kLogFDICards; ++card) {
      part.FEnabled.Set(TLogEnabledArray::kFDIRow, card, panel.FDICards[card - 1].Checked);
    }
  }
  return part;
}

std::optional<TLogDefinition> TLogDefinitionEditor::GetDefinition() const {
  if (FPanels.empty()) return std::nullopt;
  TLogDefinition definition;
  for (const TLogSourcePanel& panel : FPanels) definition.AddDefinition(PartOf(panel));
  definition.FFileName = FolderPart() + FileNameOnly();
  definition.FPrependDate = FPrependDate;
  definition.FAddHeader = FAddHeader;
  definition.FEnabled = FLogEnabled;
  // SetSizeChoice and SizeChoiceOf only ever store indices of kLogSizeChoices.
  definition.FFileSize = kLogSizeChoices[static_cast<std::size_t>(FSizeChoice)].Bytes;
  definition.FDifferentDevices = FDifferentDevices;
  definition.FOption = FSyncTime;
  return definition;
}

TLogDefinitionChange TLogDefinitionEditor::ChangeKind() const {
  const std::optional<TLogDefinition> current = GetDefinition();
  // A new definition, or an editor with no panels, counts as a full definition change.
  if (!FLoaded || !current) return TLogDefinitionChange::Definition;
  // A size the choice does not offer loads as "unlimited" and is taken as loaded.
  TLogDefinition loaded = *FLoaded;
  loaded.FFileSize = kLogSizeChoices[static_cast<std::size_t>(FLoadedSizeChoice)].Bytes;
  // Parts, file name, date prefix, size, devices flag and sync option must all match. Only the
  // header and enabled flags may differ for a lesser change.
  if (!SameDefinitionBody(loaded, *current)) return TLogDefinitionChange::Definition;
  const bool header = loaded.FAddHeader != current->FAddHeader;
  const bool enabled = loaded.FEnabled != current->FEnabled;
  // For example, toggling only the header flag gives AddHeader, and toggling both flags gives
  // AddHeaderAndEnabled.
  if (header && enabled) return TLogDefinitionChange::AddHeaderAndEnabled;
  if (header) return TLogDefinitionChange::AddHeader;
  if (enabled) return TLogDefinitionChange::Enabled;
  return TLogDefinitionChange::None;
}

// --- lookups --------------------------------------------------------------------------------

const TLogSourceFacts* TLogDefinitionEditor::SelectedFacts() const {
  // Guards against a position left over from a longer session list.
  return FSelected >= 0 && FSelected < static_cast<int>(FSessions.size())
             ? &FSessions[static_cast<std::size_t>(FSelected)]
             : nullptr;
}

const TLogSourceFacts* TLogDefinitionEditor::FactsOf(int sessionIndex) const {
  // Looks up by session index, not by position in the list.
  for (const TLogSourceFacts& facts : FSessions) {
    if (facts.Index == sessionIndex) return &facts;
  }
  return nullptr;
}

bool TLogDefinitionEditor::HasPanelOf(int sessionIndex) const {
  // True when any panel, of any kind, came from this session.
  return std::any_of(FPanels.begin(), FPanels.end(), [sessionIndex](const TLogSourcePanel& panel) {
    return panel.SessionIndex == sessionIndex;
  });
}

}  // namespace zyn
