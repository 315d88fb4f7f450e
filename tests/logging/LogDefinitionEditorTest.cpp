/*
 * Tests drive TLogDefinitionEditor the way a dialog would. Folders and the session list are set
 * first, then InitNew or InitDef opens a slot. After that, sessions are selected, panels added,
 * and type, channel and FDI boxes checked before GetDefinition, CanOk, ChangeKind and the
 * file-name getters are read back. Session facts come from small builders that each test adjusts
 * field by field, and table-driven tests build a fresh editor per case so no state carries over.
 * Stored definitions use non-default flags so that a round trip through InitDef and GetDefinition
 * shows each value being kept.
 */
#include "logging/LogDefinitionEditor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "logging/LogTypes.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

// A connected 8-channel counter with phase, frequency and phase difference.
TLogSourceFacts CounterFacts(int index, std::uint32_t serial = 0x1234ABCD) {
  // Fields not set here keep their defaults, and the tests rely on those: QDM is present and
  // phase, frequency and phase difference are delivered, while raw data stays off until
  // RawDataEnabled is set.
  TLogSourceFacts facts;
  facts.Index = index;
  // Index 0 gives 'A' and index 1 gives 'B'; the letter appears in panel names, captions and the
  // automatic file name.
  facts.Letter = static_cast<char>('A' + index);
  // The default serial shows in captions as the eight upper-case hex digits 1234ABCD.
  facts.SerialNumber = serial;
  // With eight channels, channel cells 9 and above stay disabled, as the channel test checks.
  facts.QDMChannels = 8;
  // With two cards, FDI cards 1 and 2 are enabled and card 3 is not.
  facts.FDICards = 2;
  return facts;
}

// A counter with a GTV part that logs through linked session `linked` (a copy of itself).
TLogSourceFacts CombinedFacts(int index, int linked, bool copy) {
  TLogSourceFacts facts = CounterFacts(index);
  facts.HasGTV = true;
  facts.GTVChannels = 4;
  // The GTV panel's part takes this index as its FSource and LinkedGTVIsCopy as its FSourceCopy.
  facts.LinkedGTVIndex = linked;
  facts.LinkedGTVIsCopy = copy;
  return facts;
}

// A sensor session without QDM: all its source boxes are hidden, yet Add still works and yields
// one sensor panel with a single type box.
TLogSourceFacts SensorFacts(int index) {
  TLogSourceFacts facts;
  facts.Index = index;
  facts.Letter = static_cast<char>('A' + index);
  facts.FriendlyName = "Climate";
  facts.Sensor = true;
  facts.HasQDM = false;
  facts.SensorChannels = 3;
  return facts;
}

// Mask of one log type as it appears in the FTypes word; several types are combined with |.
int TypeBit(int type) {
  return 1 << type;
}

// Returns null when the panel has no box for the type, so callers that dereference the result must
// know the box exists.
const TLogTypeBox* FindTypeBox(const TLogSourcePanel& panel, int type) {
  for (const TLogTypeBox& box : panel.Types) {
    if (box.Type == type) return &box;
  }
  return nullptr;
}

// An editor for a new configuration in slot 0 over `sessions`, with `root` as log root.
TLogDefinitionEditor NewEditor(const std::vector<TLogSourceFacts>& sessions,
                               const std::string& root = "/logs/") {
  // Folders and the session list are set before InitNew, the order the tests keep throughout; slot
  // 0 gives the automatic name the suffix _1.
  TLogDefinitionEditor editor;
  editor.SetFolders(root, "/home/zyn/");
  editor.UpdateSessionList(sessions);
  editor.InitNew(0);
  return editor;
}

// Adds the selected session's default boxes and checks Phase, Frequency and channel 1 on the
// new panels.
void AddWithPhaseFrequency(TLogDefinitionEditor& editor, int position) {
  // The selection decides which session Add uses; Add returns the indices of the panels it
  // created.
  editor.SelectSource(position);
  for (const int panel : editor.Add()) {
    editor.SetTypeChecked(panel, ltPhase, true);
    editor.SetTypeChecked(panel, ltFrequency, true);
    // Setters count channels from 1, while a panel's Channels array is indexed from 0.
    editor.SetChannelChecked(panel, 1, true);
  }
}

// --- source boxes -----------------------------------------------------------------------------

struct TSourceBoxCase {
  const char* Name;
  // Applied to CounterFacts(0) before the editor is built, so each case states only how it differs
  // from a plain counter.
  std::function<void(TLogSourceFacts&)> Change;
  // Per box in kind order (QDM, GTV, QDMV, GTVV): ' ' hidden, '-' disabled, 'o' enabled,
  // 'x' checked.
  const char* Boxes;
  // Expected CanAdd right after InitNew: true only when a source box is preselected or the session
  // is a sensor.
  bool CanAdd;
};

// Visibility is tested before the enabled state, so a hidden box reads ' ' whatever its other
// flags are.
char BoxSymbol(const TLogEditorBox& box) {
  if (!box.Visible) return ' ';
  if (!box.Enabled) return '-';
  return box.Checked ? 'x' : 'o';
}

// For a lone QDM or lone GTV session the one usable box is preselected. Once a second kind is
// possible nothing is preselected, so CanAdd starts false and the user must choose.
TEST(LogDefinitionEditorTest, SourceBoxesFollowTheSessionsFacts) {
  const std::vector<TSourceBoxCase> cases = {
      {"counter only", [](TLogSourceFacts&) {}, "x-  ", true},
      {"counter and GTV",
       [](TLogSourceFacts& f) {
         f.HasGTV = true;
         f.GTVChannels = 2;
       },
       "oo  ", false},
      {"GTV only",
       [](TLogSourceFacts& f) {
         f.HasQDM = false;
         f.HasGTV = true;
         f.GTVOnly = true;
       },
       "-x  ", true},
      {"virtual channels: nothing preselected", [](TLogSourceFacts& f) { f.VirtualChannels = 2; },
       "o-o ", false},
      {"virtual GTV channels", [](TLogSourceFacts& f) { f.VirtualGTVChannels = 1; }, "o- o", false},
      {"sensor", [](TLogSourceFacts& f) { f = SensorFacts(0); }, "    ", true},
  };
  for (const TSourceBoxCase& c : cases) {
    TLogSourceFacts facts = CounterFacts(0);
    c.Change(facts);
    // A new editor per case keeps one case's checked boxes from reaching the next.
    const TLogDefinitionEditor editor = NewEditor({facts});
    std::string boxes;
    // Builds a four-character string in kind order, e.g. "x-  " for a counter-only session.
    for (int kind = 0; kind < kLogSourceBoxCount; ++kind) {
      boxes += BoxSymbol(editor.SourceBox(static_cast<TLogPanelKind>(kind)));
    }
    EXPECT_EQ(boxes, c.Boxes) << c.Name;
    EXPECT_EQ(editor.CanAdd(), c.CanAdd) << c.Name;
    // No panel exists yet, so Remove is never offered.
    EXPECT_FALSE(editor.CanRemove()) << c.Name;
  }
}

TEST(LogDefinitionEditorTest, ASessionWithAPanelOffersRemoveOnly) {
  TLogSourceFacts both = CounterFacts(0);
  both.HasGTV = true;
  both.GTVChannels = 2;
  TLogDefinitionEditor editor = NewEditor({both, CounterFacts(1)});
  // Both kinds are checked by hand, since with two kinds nothing is preselected.
  editor.SetSourceBoxChecked(TLogPanelKind::Counter, true);
  editor.SetSourceBoxChecked(TLogPanelKind::GTV, true);
  ASSERT_TRUE(editor.CanAdd());
  // One panel per checked box, returned in kind order.
  EXPECT_EQ(editor.Add(), (std::vector<int>{0, 1}));
  // Once the selected session has panels, Add is closed and its boxes are disabled; Remove takes
  // over.
  EXPECT_FALSE(editor.CanAdd());
  EXPECT_TRUE(editor.CanRemove());
  EXPECT_EQ(BoxSymbol(editor.SourceBox(TLogPanelKind::Counter)), '-');
  EXPECT_EQ(BoxSymbol(editor.SourceBox(TLogPanelKind::GTV)), '-');

  // Availability follows the selected session: B has no panel, so Add comes back and Remove goes.
  editor.SelectSource(1);
  EXPECT_TRUE(editor.CanAdd());
  EXPECT_FALSE(editor.CanRemove());

  editor.SelectSource(0);
  // Remove drops every panel of the selected session, here both of A's.
  editor.Remove();
  EXPECT_TRUE(editor.Panels().empty());
  EXPECT_FALSE(editor.CanRemove());
  // The box is re-enabled but not re-checked, because A offers two kinds.
  EXPECT_EQ(BoxSymbol(editor.SourceBox(TLogPanelKind::Counter)), 'o');
}

TEST(LogDefinitionEditorTest, SourceEntriesShowTheFriendlyNameWhenThereIsOne) {
  TLogSourceFacts named = CounterFacts(1);
  named.FriendlyName = "Maser";
  const TLogDefinitionEditor editor = NewEditor({CounterFacts(0), named});
  // An entry is the letter alone, or the letter, a colon, a space and the friendly name when one
  // is set.
  EXPECT_EQ(editor.SourceEntries(), (std::vector<std::string>{"A", "B: Maser"}));
  // The first session is selected after InitNew.
  EXPECT_EQ(editor.SelectedSource(), 0);
}

// --- panels -----------------------------------------------------------------------------------

TEST(LogDefinitionEditorTest, PanelsAreNamedAndCaptionedPerKind) {
  // Linked to itself, with both virtual kinds present, so all four kinds can be added for A.
  TLogSourceFacts counter = CombinedFacts(0, 0, true);
  counter.FriendlyName = "Lab";
  counter.VirtualChannels = 2;
  counter.VirtualGTVChannels = 1;
  counter.VirtualDescription = "LC 1-2";
  counter.VirtualGTVDescription = "GTV sum";
  // An unknown serial drops the parenthesised serial from the caption.
  TLogSourceFacts unknownSerial = CounterFacts(1, TLogSourceFacts::kUnknownSerialNumber);
  TLogDefinitionEditor editor = NewEditor({counter, unknownSerial, SensorFacts(2)});
  // Checked while A is selected; B and C then add only the panels their own facts allow.
  for (int kind = 0; kind < kLogSourceBoxCount; ++kind) {
    editor.SetSourceBoxChecked(static_cast<TLogPanelKind>(kind), true);
  }
  editor.Add();
  editor.SelectSource(1);
  editor.Add();
  editor.SelectSource(2);
  editor.Add();

  struct TExpected {
    const char* Name;
    const char* Caption;
    TLogPanelKind Kind;
  };
  // Panels follow add order, and kind order within one session. A name is the letter, the kind tag
  // and an underscore; a sensor's name has no tag. A caption shows the friendly name after a
  // colon, the type summary or virtual description after a dash, and the serial in parentheses
  // when it is known.
  const std::vector<TExpected> expected = {
      {"A_QDM_", "A: Lab - Phase+Frequency QDM (1234ABCD)", TLogPanelKind::Counter},
      {"A_GTV_", "A: Lab - Interval GTV (1234ABCD)", TLogPanelKind::GTV},
      {"A_QDMV_", "A: Lab - LC 1-2 (1234ABCD)", TLogPanelKind::QDMVirtual},
      {"A_GTVV_", "A: Lab - GTV sum (1234ABCD)", TLogPanelKind::GTVVirtual},
      {"B_QDM_", "B - Phase+Frequency QDM", TLogPanelKind::Counter},
      {"C_", "C: Climate", TLogPanelKind::Sensor},
  };
  ASSERT_EQ(editor.Panels().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(editor.Panels()[i].Name, expected[i].Name);
    EXPECT_EQ(editor.Panels()[i].Caption, expected[i].Caption);
    EXPECT_EQ(editor.Panels()[i].Kind, expected[i].Kind);
  }
  const TLogSourcePanel& sensor = editor.Panels().back();
  ASSERT_EQ(sensor.Types.size(), 1u);
  EXPECT_EQ(sensor.Types[0].Caption, "Sensor");
}

struct TTypeEnableCase {
  const char* Name;
  std::function<void(TLogSourceFacts&)> Change;
  TLogPanelKind Kind;
  int Type;
  bool Enabled;
};

TEST(LogDefinitionEditorTest, TypeBoxesAreEnabledByWhatTheSessionDelivers) {
  // Residual shares the phase flag, and difference to n-1 shares the phase-difference flag. Raw
  // data needs RawDataEnabled, GTV difference needs at least two GTV channels, and the GTV
  // interval needs one.
  const std::vector<TTypeEnableCase> cases = {
      {"phase on", [](TLogSourceFacts&) {}, TLogPanelKind::Counter, ltPhase, true},
      {"phase off", [](TLogSourceFacts& f) { f.PhaseEnabled = false; }, TLogPanelKind::Counter,
       ltPhase, false},
      {"residual follows phase", [](TLogSourceFacts& f) { f.PhaseEnabled = false; },
       TLogPanelKind::Counter, ltPhaseResidual, false},
      {"frequency off", [](TLogSourceFacts& f) { f.FrequencyEnabled = false; },
       TLogPanelKind::Counter, ltFrequency, false},
      {"difference to 1 off", [](TLogSourceFacts& f) { f.PhaseDiffEnabled = false; },
       TLogPanelKind::Counter, ltPhaseDiff, false},
      {"difference to n-1 off", [](TLogSourceFacts& f) { f.PhaseDiffEnabled = false; },
       TLogPanelKind::Counter, ltPhasePredecessor, false},
      {"raw data off", [](TLogSourceFacts&) {}, TLogPanelKind::Counter, ltRawData, false},
      {"raw data on", [](TLogSourceFacts& f) { f.RawDataEnabled = true; }, TLogPanelKind::Counter,
       ltRawData, true},
      {"one GTV channel: interval", [](TLogSourceFacts& f) { f.GTVChannels = 1; },
       TLogPanelKind::GTV, ltGTV, true},
      {"one GTV channel: no difference", [](TLogSourceFacts& f) { f.GTVChannels = 1; },
       TLogPanelKind::GTV, ltGTVDiff, false},
      {"two GTV channels: difference", [](TLogSourceFacts& f) { f.GTVChannels = 2; },
       TLogPanelKind::GTV, ltGTVDiff, true},
      {"no GTV channel", [](TLogSourceFacts& f) { f.GTVChannels = 0; }, TLogPanelKind::GTV, ltGTV,
       false},
  };
  for (const TTypeEnableCase& c : cases) {
    // CombinedFacts gives one session both a counter and a GTV part, so both panel kinds exist.
    TLogSourceFacts facts = CombinedFacts(0, 0, true);
    c.Change(facts);
    TLogDefinitionEditor editor = NewEditor({facts});
    editor.SetSourceBoxChecked(TLogPanelKind::Counter, true);
    editor.SetSourceBoxChecked(TLogPanelKind::GTV, true);
    editor.Add();
    // The counter panel is added first, so Counter is at index 0 and GTV at index 1.
    const TLogSourcePanel& panel = editor.Panels()[c.Kind == TLogPanelKind::Counter ? 0 : 1];
    const TLogTypeBox* box = FindTypeBox(panel, c.Type);
    // ASSERT ends this case before a null dereference if the panel lacks the type box.
    ASSERT_NE(box, nullptr) << c.Name;
    EXPECT_EQ(box->Box.Enabled, c.Enabled) << c.Name;
  }
}

TEST(LogDefinitionEditorTest, RawDataIsShownInExpertModeOnlyAndHiddenTypesNever) {
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0)});
  editor.Add();
  // Re-reads the panel on each call, since SetExpertMode changes visibility on the existing boxes.
  const auto visible = [&](int type) { return FindTypeBox(editor.Panels()[0], type)->Box.Visible; };
  EXPECT_TRUE(visible(ltPhase));
  EXPECT_FALSE(visible(ltRawData));
  editor.SetExpertMode(true);
  EXPECT_TRUE(visible(ltRawData));
  // These types get no visible box even in expert mode; loaded bits for them are still kept, as
  // the round-trip test checks.
  for (const int hidden : {ltADEV, ltAvgShort, ltAvgLong}) EXPECT_FALSE(visible(hidden)) << hidden;
  editor.SetExpertMode(false);
  EXPECT_FALSE(visible(ltRawData));
}

TEST(LogDefinitionEditorTest, ChannelCellsAboveTheCountStayOff) {
  TLogSourceFacts unknownCount = CounterFacts(1);
  // A count of 0 means the count is not known yet, which opens all cells.
  unknownCount.QDMChannels = 0;
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0), unknownCount});
  editor.Add();
  editor.SelectSource(1);
  editor.Add();

  // Channel 9 on an eight-channel session: the call is ignored, and the cell at index 8 stays
  // unchecked and disabled.
  editor.SetChannelChecked(0, 9, true);
  EXPECT_FALSE(editor.Panels()[0].Channels[8].Checked);
  EXPECT_FALSE(editor.Panels()[0].Channels[8].Enabled);
  // Select-all stops at the count: cells 1 to 8 are checked and 9 to 24 are not.
  editor.SelectAllChannels(0);
  for (int channel = 1; channel <= kLogChannelCells; ++channel) {
    EXPECT_EQ(editor.Panels()[0].Channels[channel - 1].Checked, channel <= 8) << channel;
  }
  // A count not known yet offers all 24.
  editor.SelectAllChannels(1);
  for (const TLogEditorBox& cell : editor.Panels()[1].Channels) EXPECT_TRUE(cell.Checked);
  editor.SelectNoChannels(1);
  for (const TLogEditorBox& cell : editor.Panels()[1].Channels) EXPECT_FALSE(cell.Checked);

  // FDI card n exists when the session transmits n cards.
  EXPECT_TRUE(editor.Panels()[0].FDICards[1].Enabled);
  EXPECT_FALSE(editor.Panels()[0].FDICards[2].Enabled);
  // FDICards is indexed from 0, so index 2 is card 3; it lies beyond the two cards sent, and
  // checking it is ignored.
  editor.SetFDIChecked(0, 3, true);
  EXPECT_FALSE(editor.Panels()[0].FDICards[2].Checked);
}

// --- GetDefinition --------------------------------------------------------------------------

TEST(LogDefinitionEditorTest, GetDefinitionBuildsOnePartPerPanel) {
  // Linked session 3 is not in the session list, yet the GTV part still takes 3 as its source.
  TLogSourceFacts counter = CombinedFacts(0, 3, true);
  counter.RawDataEnabled = true;
  counter.VirtualChannels = 2;
  TLogDefinitionEditor editor = NewEditor({counter, SensorFacts(1)});
  // With no panel there is no definition.
  EXPECT_FALSE(editor.GetDefinition().has_value());
  // Expert mode makes raw data visible so that it can be checked.
  editor.SetExpertMode(true);
  for (int kind = 0; kind < kLogSourceBoxCount; ++kind) {
    editor.SetSourceBoxChecked(static_cast<TLogPanelKind>(kind), true);
  }
  // A gets QDM, GTV and QDM-virtual panels at indices 0, 1 and 2; GTV-virtual is hidden because
  // VirtualGTVChannels is 0.
  editor.Add();
  editor.SetTypeChecked(0, ltPhase, true);
  editor.SetTypeChecked(0, ltRawData, true);
  editor.SetChannelChecked(0, 2, true);
  editor.SetFDIChecked(0, 2, true);
  editor.SetTypeChecked(1, ltGTVDiff, true);
  editor.SetChannelChecked(1, 4, true);
  editor.SetTypeChecked(2, ltVirtualFreqAbs, true);
  editor.SetChannelChecked(2, 1, true);
  editor.SelectSource(1);
  editor.Add();
  // The sensor panel is index 3; its single type box answers to ltPhase here, and its part gets
  // FTypes 1u.
  editor.SetTypeChecked(3, ltPhase, true);
  editor.SetChannelChecked(3, 3, true);

  const std::optional<TLogDefinition> definition = editor.GetDefinition();
  ASSERT_TRUE(definition.has_value());
  // One part per panel, in panel order.
  ASSERT_EQ(definition->Count(), 4);
  const TSimpleLogDefinition& qdm = *definition->GetDefinition(0);
  EXPECT_EQ(qdm.FSource, 0);
  EXPECT_FALSE(qdm.FSourceCopy);
  EXPECT_EQ(qdm.FTypes, static_cast<std::uint32_t>(TypeBit(ltPhase) | TypeBit(ltRawData)));
  // Raw data on a counter part gives the special string class; GTV and sensor parts use the
  // standard class, and virtual panels the virtual class.
  EXPECT_EQ(qdm.FStringClass, TSamplerStringClass::sscSpecial);
  // Each row string holds 24 characters, one per cell, so channel 2 sets the second; row 3 is
  // expected to carry FDI card 2 the same way.
  EXPECT_EQ(qdm.GetLogEnabledString(1), "010000000000000000000000");
  EXPECT_EQ(qdm.GetLogEnabledString(3), "010000000000000000000000");

  // The GTV part of a combined counter logs through the linked GTV session.
  const TSimpleLogDefinition& gtv = *definition->GetDefinition(1);
  EXPECT_EQ(gtv.FSource, 3);
  EXPECT_TRUE(gtv.FSourceCopy);
  EXPECT_EQ(gtv.FTypes, static_cast<std::uint32_t>(TypeBit(ltGTVDiff)));
  EXPECT_EQ(gtv.FStringClass, TSamplerStringClass::sscStandard);
  EXPECT_EQ(gtv.GetLogEnabledString(1), "000100000000000000000000");

  const TSimpleLogDefinition& qdmVirtual = *definition->GetDefinition(2);
  EXPECT_EQ(qdmVirtual.FSource, 0);
  EXPECT_EQ(qdmVirtual.FStringClass, TSamplerStringClass::sscVirtual);
  EXPECT_EQ(qdmVirtual.FTypes, static_cast<std::uint32_t>(TypeBit(ltVirtualFreqAbs)));

  const TSimpleLogDefinition& sensor = *definition->GetDefinition(3);
  EXPECT_EQ(sensor.FSource, 1);
  EXPECT_EQ(sensor.FTypes, 1u);
  EXPECT_EQ(sensor.FStringClass, TSamplerStringClass::sscStandard);

  // Automatic name: the type tokens Phase and Raw1ms, then the letters of the sessions with
  // panels, then the slot plus one (slot 0 gives 1), all inside the log root.
  EXPECT_EQ(definition->FFileName, "/logs/PhaseRaw1ms_AB_1.txt");
  // A new configuration defaults to a header, logging enabled, the option off and size 0.
  EXPECT_TRUE(definition->FAddHeader);
  EXPECT_TRUE(definition->FEnabled);
  EXPECT_FALSE(definition->FOption);
  EXPECT_EQ(definition->FFileSize, 0);
}

TEST(LogDefinitionEditorTest, ACheckedButDisabledTypeIsNotSet) {
  TLogSourceFacts facts = CounterFacts(0);
  facts.FrequencyEnabled = false;
  TLogDefinitionEditor editor = NewEditor({facts});
  editor.Add();
  // The disabled frequency box still takes the check, but only checked types that are enabled
  // count.
  editor.SetTypeChecked(0, ltFrequency, true);
  editor.SetChannelChecked(0, 1, true);
  // A channel is checked but no usable type is, so Ok is refused.
  EXPECT_FALSE(editor.CanOk());
  editor.SetTypeChecked(0, ltPhase, true);
  EXPECT_TRUE(editor.CanOk());
  // Only the phase bit, 1u, reaches FTypes; the checked frequency is dropped.
  EXPECT_EQ(editor.GetDefinition()->GetDefinition(0)->FTypes, 1u);
}

// --- InitDef round trips --------------------------------------------------------------------

TSimpleLogDefinition StoredPart(int source, bool copy, std::uint32_t types,
                                TSamplerStringClass stringClass, const std::string& channels,
                                const std::string& fdi = "") {
  // Rows are filled from strings with one character per cell, '1' meaning on; e.g. "0011" turns on
  // channels 3 and 4.
  TSimpleLogDefinition part(source, types, copy, stringClass, TLogEnabledArray());
  part.SetLogEnabledString(TLogEnabledArray::kChannelRow, channels);
  part.SetLogEnabledString(TLogEnabledArray::kFDIRow, fdi);
  return part;
}

TLogDefinition StoredDefinition(std::vector<TSimpleLogDefinition> parts) {
  TLogDefinition definition;
  for (TSimpleLogDefinition& part : parts) definition.AddDefinition(std::move(part));
  // These flags differ from a new configuration's defaults, and the file lies outside the log
  // root, so a round trip shows each value is taken from the stored definition.
  definition.FFileName = "/data/lab/clocks.txt";
  definition.FAddHeader = false;
  definition.FEnabled = false;
  definition.FPrependDate = true;
  definition.FOption = true;
  return definition;
}

struct TRoundTripCase {
  const char* Name;
  TLogDefinition Stored;
};

// Compares sources, copy flags, type bits, string classes and every row of the enabled array, not
// only the rows the editor shows.
void ExpectSameParts(const TLogDefinition& expected, const TLogDefinition& actual,
                     const char* name) {
  ASSERT_EQ(expected.Count(), actual.Count()) << name;
  for (int i = 0; i < expected.Count(); ++i) {
    const TSimpleLogDefinition& e = *expected.GetDefinition(i);
    const TSimpleLogDefinition& a = *actual.GetDefinition(i);
    EXPECT_EQ(a.FSource, e.FSource) << name << " part " << i;
    EXPECT_EQ(a.FSourceCopy, e.FSourceCopy) << name << " part " << i;
    EXPECT_EQ(a.FTypes, e.FTypes) << name << " part " << i;
    EXPECT_EQ(a.FStringClass, e.FStringClass) << name << " part " << i;
    for (int row = 1; row <= TLogEnabledArray::kRows; ++row) {
      EXPECT_EQ(a.GetLogEnabledString(row), e.GetLogEnabledString(row))
          << name << " part " << i << " row " << row;
    }
  }
}

TEST(LogDefinitionEditorTest, AnUntouchedLoadedConfigurationComesBackUnchanged) {
  // Linked to itself as a copy, so a GTV copy part on source 0 matches a panel.
  const TLogSourceFacts combined = CombinedFacts(0, 0, true);
  TLogDefinition withTwoGB = StoredDefinition(
      {StoredPart(0, false, TypeBit(ltPhase), TSamplerStringClass::sscStandard, "1")});
  // 2147483648 is one past the largest signed 32-bit value, so the size must travel as a 64-bit
  // number.
  withTwoGB.FFileSize = 2147483648LL;
  TSimpleLogDefinition legacy =
      StoredPart(0, false, TypeBit(ltFrequency), TSamplerStringClass::sscStandard, "11");
  // Cells in rows 2 and 4, for which the editor has no boxes, must still come back.
  legacy.FEnabled.Set(TLogEnabledArray::kLinCombRow, 1, true);
  legacy.FEnabled.Set(4, 24, true);
  // Each stored part holds something the editor cannot show or the session list cannot match:
  // hidden type bits, a channel above the count, FDI cards, extra rows or absent sessions.
  const std::vector<TRoundTripCase> cases = {
      {"hidden averages keep bits and class",
       StoredDefinition(
           {StoredPart(0, false, TypeBit(ltPhase) | TypeBit(ltADEV) | TypeBit(ltAvgShort),
                       TSamplerStringClass::sscAvgShort, "1")})},
      {"hidden virtual ADEV",
       StoredDefinition({StoredPart(0, false, TypeBit(ltVirtualADEV) | TypeBit(ltVirtualFreqRel),
                                    TSamplerStringClass::sscVirtual, "01")})},
      {"GTV copy part", StoredDefinition({StoredPart(0, false, TypeBit(ltPhase),
                                                     TSamplerStringClass::sscStandard, "1"),
                                          StoredPart(0, true, TypeBit(ltGTV) | TypeBit(ltGTVDiff),
                                                     TSamplerStringClass::sscStandard, "0011")})},
      {"channel above the count and FDI cards",
       StoredDefinition({StoredPart(0, false, TypeBit(ltPhase), TSamplerStringClass::sscStandard,
                                    "100000000001", "11")})},
      {"2 GB", withTwoGB},
      {"rows 2 and 4 are kept", StoredDefinition({legacy})},
      {"sessions not in the list",
       StoredDefinition({StoredPart(7, false, TypeBit(ltFrequency) | TypeBit(ltRawData),
                                    TSamplerStringClass::sscSpecial, "1"),
                         StoredPart(9, false, TypeBit(ltGTV) | TypeBit(ltGTVDiff),
                                    TSamplerStringClass::sscStandard, "11")})},
  };
  for (const TRoundTripCase& c : cases) {
    TLogDefinitionEditor editor = NewEditor({combined});
    // Slot 3; the parts must come back exactly, and ChangeKind must report None.
    editor.InitDef(3, c.Stored);
    const std::optional<TLogDefinition> back = editor.GetDefinition();
    ASSERT_TRUE(back.has_value()) << c.Name;
    ExpectSameParts(c.Stored, *back, c.Name);
    EXPECT_EQ(back->FFileName, c.Stored.FFileName) << c.Name;
    EXPECT_EQ(back->FFileSize, c.Stored.FFileSize) << c.Name;
    EXPECT_EQ(back->FAddHeader, c.Stored.FAddHeader) << c.Name;
    EXPECT_EQ(back->FEnabled, c.Stored.FEnabled) << c.Name;
    EXPECT_EQ(back->FPrependDate, c.Stored.FPrependDate) << c.Name;
    EXPECT_EQ(back->FOption, c.Stored.FOption) << c.Name;
    EXPECT_EQ(editor.ChangeKind(), TLogDefinitionChange::None) << c.Name;
    // Each loaded case is accepted by Ok as it stands.
    EXPECT_TRUE(editor.CanOk()) << c.Name;
  }
}

TEST(LogDefinitionEditorTest, LoadedCellsAboveTheCountStayOnButDisabled) {
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0)});
  editor.InitDef(
      0, StoredDefinition({StoredPart(0, false, TypeBit(ltPhase), TSamplerStringClass::sscStandard,
                                      "000000000001")}));
  // Channel 12 sits at index 11, above the count of 8.
  const TLogEditorBox& cell = editor.Panels()[0].Channels[11];
  // A loaded cell stays checked even when disabled, so saving keeps it.
  EXPECT_TRUE(cell.Checked);
  EXPECT_FALSE(cell.Enabled);
  // It alone still makes a loggable panel.
  EXPECT_TRUE(editor.CanOk());
}

TEST(LogDefinitionEditorTest, AnOddSizeLoadsAsUnlimitedAndCountsAsLoaded) {
  TLogDefinition stored = StoredDefinition(
      {StoredPart(0, false, TypeBit(ltPhase), TSamplerStringClass::sscStandard, "1")});
  // A size that matches no size choice.
  stored.FFileSize = 1000001;
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0)});
  editor.InitDef(0, stored);
  // Shown as choice 0 (unlimited) and saved as 0, yet ChangeKind stays None, so the loaded size
  // counts as the starting point.
  EXPECT_EQ(editor.SizeChoice(), 0);
  EXPECT_EQ(editor.GetDefinition()->FFileSize, 0);
  EXPECT_EQ(editor.ChangeKind(), TLogDefinitionChange::None);
  editor.SetSizeChoice(1);
  // Choice 1 is 134217728 bytes (128 MiB) and differs from what was loaded.
  EXPECT_EQ(editor.GetDefinition()->FFileSize, 134217728LL);
  EXPECT_EQ(editor.ChangeKind(), TLogDefinitionChange::Definition);
}

TEST(LogDefinitionEditorTest, InitDefAlwaysReloads) {
  const TLogDefinition stored = StoredDefinition(
      {StoredPart(0, false, TypeBit(ltPhase), TSamplerStringClass::sscStandard, "1")});
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0)});
  editor.InitDef(2, stored);
  editor.SetLogEnabled(true);
  editor.SetTypeChecked(0, ltFrequency, true);
  // Loading the same slot and definition again discards the edits instead of keeping them.
  editor.InitDef(2, stored);
  EXPECT_FALSE(editor.LogEnabled());
  EXPECT_FALSE(FindTypeBox(editor.Panels()[0], ltFrequency)->Box.Checked);
  EXPECT_EQ(editor.ChangeKind(), TLogDefinitionChange::None);
}

// --- "Ok" -----------------------------------------------------------------------------------

TEST(LogDefinitionEditorTest, OkNeedsATypeAndAnEntryOnEveryPanel) {
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0), CounterFacts(1)});
  // No panel yet.
  EXPECT_FALSE(editor.CanOk());
  editor.Add();
  EXPECT_FALSE(editor.CanOk());
  editor.SetTypeChecked(0, ltPhase, true);
  EXPECT_FALSE(editor.CanOk()) << "no channel";
  // A single FDI card is enough as an entry.
  editor.SetFDIChecked(0, 1, true);
  EXPECT_TRUE(editor.CanOk()) << "an FDI card is an entry";
  editor.SelectSource(1);
  // B's new panel starts empty, so Ok fails until it has both a channel and an enabled type.
  editor.Add();
  EXPECT_FALSE(editor.CanOk()) << "second panel empty";
  editor.SetChannelChecked(1, 1, true);
  EXPECT_FALSE(editor.CanOk()) << "second panel without type";
  editor.SetTypeChecked(1, ltFrequency, true);
  EXPECT_TRUE(editor.CanOk());
}

// --- automatic name -------------------------------------------------------------------------

TEST(LogDefinitionEditorTest, TheAutomaticNameFollowsTypesSourcesAndSlot) {
  // C delivers GTV only, so its only panel is a GTV panel without phase or frequency boxes.
  TLogSourceFacts gtvOnly = CounterFacts(2);
  gtvOnly.HasQDM = false;
  gtvOnly.HasGTV = true;
  gtvOnly.GTVOnly = true;
  gtvOnly.GTVChannels = 2;
  TLogDefinitionEditor editor;
  editor.SetFolders("/logs/", "/home/zyn/");
  editor.UpdateSessionList({CounterFacts(0), CounterFacts(1), gtvOnly});
  // Slot 4 gives the suffix _5.
  editor.InitNew(4);
  // Empty until a panel exists.
  EXPECT_EQ(editor.FileNameText(), "");
  AddWithPhaseFrequency(editor, 0);
  EXPECT_EQ(editor.FileNameText(), "PhaseFreq_A_5.txt");
  // Tokens go in bit order, whatever order they were clicked in.
  editor.SetTypeChecked(0, ltPhaseResidual, true);
  editor.SetTypeChecked(0, ltPhaseDiff, true);
  EXPECT_EQ(editor.FileNameText(), "PhaseFreqPhaseDiffPhaseRes_A_5.txt");
  // Adding C before B puts C's letter first: letters follow panel order, not session order.
  AddWithPhaseFrequency(editor, 2);
  AddWithPhaseFrequency(editor, 1);
  EXPECT_EQ(editor.FileNameText(), "PhaseFreqPhaseDiffPhaseRes_ACB_5.txt");
  editor.SelectSource(0);
  // The type tokens come from the first panel, so removing A empties them even though B still has
  // phase and frequency.
  editor.Remove();
  // The first panel is now C's GTV panel, with no type checked yet.
  EXPECT_EQ(editor.FileNameText(), "_CB_5.txt");

  // With automatic naming off, the typed text stays while the types change.
  editor.SetAutomaticName(false);
  editor.SetFileNameText("mine.txt");
  editor.SetTypeChecked(0, ltGTV, true);
  EXPECT_EQ(editor.FileNameText(), "mine.txt");
  // Switching automatic naming back on rebuilds the name from the current state at once.
  editor.SetAutomaticName(true);
  EXPECT_EQ(editor.FileNameText(), "GTV_CB_5.txt");

  // An empty name takes the automatic one.
  editor.SetAutomaticName(false);
  editor.SetFileNameText("");
  // An empty typed name falls back to the automatic name, placed in the log root.
  EXPECT_EQ(editor.GetDefinition()->FFileName, "/logs/GTV_CB_5.txt");
}

TEST(LogDefinitionEditorTest, AChangedConfigurationNumbersItsNameByItsIndex) {
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0)});
  editor.InitDef(6, StoredDefinition({StoredPart(0, false, TypeBit(ltFrequency),
                                                 TSamplerStringClass::sscStandard, "1")}));
  // A loaded configuration starts with automatic naming off and shows only the file part of its
  // stored name.
  EXPECT_FALSE(editor.AutomaticName());
  EXPECT_EQ(editor.FileNameText(), "clocks.txt");
  editor.SetAutomaticName(true);
  EXPECT_EQ(editor.FileNameText(), "Freq_A_7.txt");
  // The automatic name keeps the stored file's folder, not the log root; slot 6 gives _7.
  EXPECT_EQ(editor.GetDefinition()->FFileName, "/data/lab/Freq_A_7.txt");
}

TEST(LogDefinitionEditorTest, ABrowsedDifferentFileEndsTheAutomaticName) {
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0)});
  AddWithPhaseFrequency(editor, 0);
  // Taking the proposal back unchanged, or an empty result, leaves automatic naming on.
  editor.TakeBrowsedFileName(editor.BrowseProposal());
  EXPECT_TRUE(editor.AutomaticName());
  editor.TakeBrowsedFileName("");
  EXPECT_TRUE(editor.AutomaticName());
  // A different path turns automatic naming off and is used verbatim.
  editor.TakeBrowsedFileName("/data/run7.log");
  EXPECT_FALSE(editor.AutomaticName());
  EXPECT_EQ(editor.GetDefinition()->FFileName, "/data/run7.log");
}

// --- different devices ----------------------------------------------------------------------

TEST(LogDefinitionEditorTest, DifferentDevicesOnAddAndRemove) {
  const TLogSourceFacts unknown = CounterFacts(2, TLogSourceFacts::kUnknownSerialNumber);
  // A and D share serial 0x11, B has 0x22, and C's serial is unknown.
  TLogDefinitionEditor editor =
      NewEditor({CounterFacts(0, 0x11), CounterFacts(1, 0x22), unknown, CounterFacts(3, 0x11)});
  AddWithPhaseFrequency(editor, 0);
  AddWithPhaseFrequency(editor, 2);
  EXPECT_FALSE(editor.DifferentDevices()) << "an unknown serial is not compared";
  AddWithPhaseFrequency(editor, 3);
  EXPECT_FALSE(editor.DifferentDevices()) << "same serial";
  AddWithPhaseFrequency(editor, 1);
  // Only known serials are compared, and B's differs from A's and D's.
  EXPECT_TRUE(editor.DifferentDevices());
  EXPECT_TRUE(editor.GetDefinition()->FDifferentDevices);
  editor.SelectSource(0);
  editor.Remove();
  // Remove takes the selected session's panels, and the flag is recomputed from the panels left.
  EXPECT_TRUE(editor.DifferentDevices()) << "B and D still differ";
  editor.SelectSource(1);
  editor.Remove();
  // Only C, with an unknown serial, and D remain, so nothing is compared.
  EXPECT_FALSE(editor.DifferentDevices());
  EXPECT_FALSE(editor.GetDefinition()->FDifferentDevices);
}

// --- result kinds ---------------------------------------------------------------------------

struct TChangeCase {
  const char* Name;
  // Runs on an editor already loaded with the stored definition below.
  std::function<void(TLogDefinitionEditor&)> Edit;
  TLogDefinitionChange Expected;
};

TEST(LogDefinitionEditorTest, TheChangeKindNamesTheSmallestEngineCall) {
  // Header and enabled alone each map to their own kind, and both together to a combined kind. Any
  // other difference, even alongside them, gives Definition. The kind compares against the loaded
  // state, so a click and its undo leave None.
  const std::vector<TChangeCase> cases = {
      {"nothing", [](TLogDefinitionEditor&) {}, TLogDefinitionChange::None},
      {"header", [](TLogDefinitionEditor& e) { e.SetAddHeader(true); },
       TLogDefinitionChange::AddHeader},
      {"enabled", [](TLogDefinitionEditor& e) { e.SetLogEnabled(true); },
       TLogDefinitionChange::Enabled},
      {"both",
       [](TLogDefinitionEditor& e) {
         e.SetAddHeader(true);
         e.SetLogEnabled(true);
       },
       TLogDefinitionChange::AddHeaderAndEnabled},
      {"header and a channel",
       [](TLogDefinitionEditor& e) {
         e.SetAddHeader(true);
         e.SetChannelChecked(0, 2, true);
       },
       TLogDefinitionChange::Definition},
      {"a click undone",
       [](TLogDefinitionEditor& e) {
         e.SetTypeChecked(0, ltFrequency, true);
         e.SetTypeChecked(0, ltFrequency, false);
       },
       TLogDefinitionChange::None},
      {"type", [](TLogDefinitionEditor& e) { e.SetTypeChecked(0, ltFrequency, true); },
       TLogDefinitionChange::Definition},
      {"FDI card", [](TLogDefinitionEditor& e) { e.SetFDIChecked(0, 1, true); },
       TLogDefinitionChange::Definition},
      {"name format", [](TLogDefinitionEditor& e) { e.SetPrependDate(false); },
       TLogDefinitionChange::Definition},
      {"sync time", [](TLogDefinitionEditor& e) { e.SetSyncTime(false); },
       TLogDefinitionChange::Definition},
      {"size", [](TLogDefinitionEditor& e) { e.SetSizeChoice(5); },
       TLogDefinitionChange::Definition},
      {"file name",
       [](TLogDefinitionEditor& e) {
         e.SetAutomaticName(false);
         e.SetFileNameText("other.txt");
       },
       TLogDefinitionChange::Definition},
      {"panel removed",
       [](TLogDefinitionEditor& e) {
         e.SelectSource(1);
         e.Remove();
       },
       TLogDefinitionChange::Definition},
  };
  // StoredDefinition sets header off, logging off and the date prefix on, so each setter call
  // above differs from the loaded state.
  const TLogDefinition stored = StoredDefinition(
      {StoredPart(0, false, TypeBit(ltPhase), TSamplerStringClass::sscStandard, "1"),
       StoredPart(1, false, TypeBit(ltPhase), TSamplerStringClass::sscStandard, "1")});
  for (const TChangeCase& c : cases) {
    TLogDefinitionEditor editor = NewEditor({CounterFacts(0), CounterFacts(1)});
    editor.InitDef(0, stored);
    c.Edit(editor);
    EXPECT_EQ(editor.ChangeKind(), c.Expected) << c.Name;
  }
}

TEST(LogDefinitionEditorTest, ALoadedTypeTheSessionNoLongerDeliversIsAChange) {
  TLogSourceFacts facts = CounterFacts(0);
  facts.PhaseEnabled = false;
  TLogDefinitionEditor editor = NewEditor({facts});
  // Phase is no longer delivered, so its loaded bit is dropped on load and the result already
  // differs.
  editor.InitDef(0, StoredDefinition({StoredPart(0, false, TypeBit(ltPhase) | TypeBit(ltFrequency),
                                                 TSamplerStringClass::sscStandard, "1")}));
  EXPECT_EQ(editor.ChangeKind(), TLogDefinitionChange::Definition);
  EXPECT_EQ(editor.GetDefinition()->GetDefinition(0)->FTypes,
            static_cast<std::uint32_t>(TypeBit(ltFrequency)));
}

// --- folder ---------------------------------------------------------------------------------

struct TFolderCase {
  const char* Name;
  // Empty: a new configuration; else the stored file name of a changed one.
  const char* Stored;
  const char* Typed;
  const char* FileName;
  // Folder below the temp folder that must exist after CheckFolder.
  const char* ProbedBelowTemp;
};

TEST(LogDefinitionEditorTest, TheFolderComesFromTheConfigurationOrTheTypedPath) {
  test::TempFolder temp;
  // Given a trailing slash, as the log root is passed.
  const std::string root = temp.File("root") + "/";
  const std::string program = temp.File("program") + "/";
  const std::string stored = temp.File("lab") + "/old.txt";
  const std::vector<TFolderCase> cases = {
      {"new: the log root", "", nullptr, "root/", "root"},
      {"new: a typed name goes into the log root", "", "x.txt", "root/x.txt", "root"},
      {"changed: its file's folder", "lab", nullptr, "lab/old.txt", "lab"},
      {"changed: a typed name stays there", "lab", "y.txt", "lab/y.txt", "lab"},
      {"a relative path lies below the program folder", "", "sub/z.txt", "sub/z.txt",
       "program/sub"},
  };
  for (const TFolderCase& c : cases) {
    TLogDefinitionEditor editor;
    editor.SetFolders(root, program);
    editor.UpdateSessionList({CounterFacts(0)});
    if (std::string(c.Stored).empty()) {
      editor.InitNew(0);
      AddWithPhaseFrequency(editor, 0);
    } else {
      TLogDefinition definition = StoredDefinition(
          {StoredPart(0, false, TypeBit(ltPhase), TSamplerStringClass::sscStandard, "1")});
      definition.FFileName = stored;
      editor.InitDef(0, definition);
    }
    if (c.Typed != nullptr) {
      editor.SetAutomaticName(false);
      editor.SetFileNameText(c.Typed);
    }
    // CheckFolder creates the target folder, which the directory check below relies on.
    const TLogFolderCheck check = editor.CheckFolder();
    EXPECT_TRUE(check.Ok) << c.Name << ": " << check.Error;
    EXPECT_TRUE(std::filesystem::is_directory(temp.Path() / c.ProbedBelowTemp)) << c.Name;
    const std::string fileName = editor.GetDefinition()->FFileName;
    const std::string expected = c.FileName;
    // A relative typed name stays relative in FFileName, while its folder is created below the
    // program folder.
    if (expected.starts_with("sub/")) {
      EXPECT_EQ(fileName, expected) << c.Name;
    } else if (expected.ends_with("/")) {
      // A trailing slash marks the cases without a typed name, where the automatic name
      // PhaseFreq_A_1.txt is appended.
      EXPECT_EQ(fileName, temp.File(expected) + "PhaseFreq_A_1.txt") << c.Name;
    } else {
      EXPECT_EQ(fileName, temp.File(expected)) << c.Name;
    }
  }
}

TEST(LogDefinitionEditorTest, AFolderBelowARegularFileFailsWithItsPath) {
  test::TempFolder temp;
  // A regular file stands where a folder should go, so the log root below it cannot be created.
  test::WriteFileBytes(temp.Path() / "plain", "x");
  TLogDefinitionEditor editor = NewEditor({CounterFacts(0)}, temp.File("plain") + "/logs/");
  AddWithPhaseFrequency(editor, 0);
  const TLogFolderCheck check = editor.CheckFolder();
  EXPECT_FALSE(check.Ok);
  // The error names the folder that failed, trailing slash included.
  EXPECT_EQ(check.Error, "Invalid path " + temp.File("plain") + "/logs/");
}

}  // namespace
}  // namespace zyn
