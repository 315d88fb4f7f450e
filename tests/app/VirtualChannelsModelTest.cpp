/*
 * Tests the model behind the dialog that edits one session's virtual channels, each a weighted sum
 * of the real channels. InitSession loads a TVirtualChannelsFacts and selects row 1. The editor
 * fields (factor cells, id, name, colour) belong to the selected row and reach the grid only
 * through Apply, which refuses bad input and leaves the row as it was. Add, Delete and DeleteAll
 * change the rows, and OkEnabled is false while an added row is still unapplied. Ok checks the
 * description and then each row, returning either a result with a Changed flag and sampler event
 * or an error plus the row to select.
 */
#include "app/VirtualChannelsModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/SamplerSink.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// Session A with 8 real channels and two virtual channels: V1 = ch1 - ch2, V2 = 0.5 ch3.
TVirtualChannelsFacts TwoChannelFacts(int sessionIndex = 0, char letter = 'A') {
  // Factors is indexed [virtual channel - 1][real channel - 1] while Table is 1-based, so
  // Factors[0][1] = -1 is the "-1" in the second place of row 1's grid text.
  TVirtualChannelsFacts facts;
  facts.SessionIndex = sessionIndex;
  facts.Letter = letter;
  facts.RealChannelCount = 8;
  facts.Description = "Lab combinations";
  facts.Count = 2;
  facts.Table.SetId(1, "V1");
  facts.Table.SetName(1, "H1-H2");
  facts.Table.SetId(2, "V2");
  facts.Table.SetName(2, "Half H3");
  facts.Factors[0][0] = 1.0;
  facts.Factors[0][1] = -1.0;
  facts.Factors[1][2] = 0.5;
  return facts;
}

// Adds V3 = ch4 (Factors[2][3]), which shows up as the fourth factor "1" in row 3.
TVirtualChannelsFacts ThreeChannelFacts(int sessionIndex, char letter) {
  TVirtualChannelsFacts facts = TwoChannelFacts(sessionIndex, letter);
  facts.Count = 3;
  facts.Table.SetId(3, "V3");
  facts.Table.SetName(3, "H4");
  facts.Factors[2][3] = 1.0;
  return facts;
}

// Cells past the end of `cells` are set to the empty string, which Apply reads as 0, so a test
// only lists the leading factors it cares about.
void FillEditor(TVirtualChannelsModel& model, const std::vector<std::string>& cells,
                const std::string& id, const std::string& name) {
  for (int channel = 1; channel <= model.RealChannelCount(); ++channel) {
    const auto index = static_cast<std::size_t>(channel - 1);
    model.SetFactorCell(channel, index < cells.size() ? cells[index] : std::string());
  }
  model.SetEditId(id);
  model.SetEditName(name);
}

// Grid columns are 0 row number, 1 id, 2 name and 3 all factors joined by ';' with a trailing ';'.
// Rows are 1-based.
TEST(VirtualChannelsModelTest, OpeningShowsTheSessionsDefinitionsWithEightFactorsEach) {
  TVirtualChannelsModel model;
  model.InitSession(TwoChannelFacts());
  EXPECT_EQ(model.Caption(), "Virtual QDM Channels");
  EXPECT_EQ(model.DescriptionText(), "Lab combinations");
  EXPECT_THAT(model.FactorColumnHeaders(), ElementsAre("1", "2", "3", "4", "5", "6", "7", "8"));
  ASSERT_EQ(model.RowCount(), 2);
  EXPECT_EQ(model.GridText(1, 0), "1");
  EXPECT_EQ(model.GridText(1, 1), "V1");
  EXPECT_EQ(model.GridText(1, 2), "H1-H2");
  EXPECT_EQ(model.GridText(1, 3), "1;-1;0;0;0;0;0;0;");
  EXPECT_EQ(model.GridText(2, 3), "0;0;0.5;0;0;0;0;0;");
  EXPECT_EQ(model.SelectedRow(), 1);
  // Factor cells show the shortest text of the stored double, e.g. -1.0 as "-1".
  EXPECT_EQ(model.ChannelNumberText(), "Virtual channel number: 1");
  EXPECT_EQ(model.FactorCell(2), "-1");
  EXPECT_TRUE(model.OkEnabled());

  // Selecting a row loads its name and factors into the editor.
  ASSERT_TRUE(model.SelectRow(2));
  EXPECT_EQ(model.ChannelNumberText(), "Virtual channel number: 2");
  EXPECT_EQ(model.EditName(), "Half H3");
  EXPECT_EQ(model.FactorCell(3), "0.5");
  // A row past RowCount is refused and the previous selection stays.
  EXPECT_FALSE(model.SelectRow(3));
  EXPECT_EQ(model.SelectedRow(), 2);
}

// A facts object left at its defaults has no real channel count, so the model falls back to 24
// factor columns. IsGTV switches the caption, and the empty description is replaced by the caption
// text. With no definitions the model proposes one new row with id "V1" that has no name or
// factors, so OK stays disabled and Ok returns no result.
TEST(VirtualChannelsModelTest, SessionWithoutDefinitionsOpensWithOneNewRowAndUnknownCountUses24) {
  TVirtualChannelsFacts facts;
  facts.IsGTV = true;
  TVirtualChannelsModel model;
  model.InitSession(facts);
  EXPECT_EQ(model.Caption(), "Virtual GTV Channels");
  EXPECT_EQ(model.DescriptionText(), "Virtual GTV Channels");
  EXPECT_EQ(model.RealChannelCount(), 24);
  EXPECT_EQ(model.FactorColumnHeaders().back(), "24");
  ASSERT_EQ(model.RowCount(), 1);
  EXPECT_EQ(model.GridText(1, 1), "V1");
  EXPECT_EQ(model.GridText(1, 2), "");
  EXPECT_EQ(model.GridText(1, 3), "");
  EXPECT_FALSE(model.OkEnabled());
  EXPECT_FALSE(model.Ok().Result.has_value());
}

// Count says 2, but row 3 still has factors, so the model shows three rows rather than trusting
// Count. The emptied row 2 is then the first incomplete row, and Ok names it and selects it.
TEST(VirtualChannelsModelTest, DefinitionBehindAnEmptyRowIsShownAndNotDropped) {
  TVirtualChannelsFacts facts = ThreeChannelFacts(0, 'A');
  facts.Factors[1] = {};
  facts.Count = 2;
  TVirtualChannelsModel model;
  model.InitSession(facts);
  ASSERT_EQ(model.RowCount(), 3);
  EXPECT_EQ(model.GridText(3, 3), "0;0;0;1;0;0;0;0;");
  const TVirtualChannelsOkOutcome outcome = model.Ok();
  EXPECT_FALSE(outcome.Result.has_value());
  EXPECT_EQ(outcome.Error, "Virtual channel 2: missing Factors");
  EXPECT_EQ(outcome.SelectRow, 2);
}

// One refused Apply: the editor input and the exact error text Apply returns.
struct ApplyCase {
  const char* Label;
  std::vector<std::string> Cells;
  std::string Id;
  std::string Name;
  std::string Error;
};

// Each case starts from a fresh two-row model and adds row 3. A refused Apply must leave row 3's
// name and factors empty and keep OK disabled, because the added row is still unapplied. Factors
// that are all zero count as missing. Non-numeric, NaN and infinity texts are refused. Ids made
// only of blanks count as missing, and tabs or line breaks in id or name are refused.
TEST(VirtualChannelsModelTest, ApplyRefusesBadRowsAndKeepsTheRow) {
  const std::vector<ApplyCase> cases = {
      {"all zero", {"0", "0"}, "V3", "Sum", "Missing Factors"},
      {"all empty", {}, "V3", "Sum", "Missing Factors"},
      {"no number", {"1", "1x"}, "V3", "Sum", "Invalid floating point input 1x"},
      {"NaN text", {"NAN"}, "V3", "Sum", "Invalid floating point input NAN"},
      {"INF text", {"1", "-inf"}, "V3", "Sum", "Invalid floating point input -inf"},
      {"missing id", {"1"}, "", "Sum", "Missing Id"},
      {"blank id", {"1"}, "  ", "Sum", "Missing Id"},
      {"missing name", {"1"}, "V3", "", "Missing Name"},
      {"tab in name", {"1"}, "V3", "Su\tm", "Invalid character in Name"},
      {"line break in id", {"1"}, "V\n3", "Sum", "Invalid character in Id"},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TVirtualChannelsModel model;
    model.InitSession(TwoChannelFacts());
    ASSERT_TRUE(model.Add());
    FillEditor(model, c.Cells, c.Id, c.Name);
    EXPECT_EQ(model.Apply(), c.Error);
    EXPECT_EQ(model.GridText(3, 2), "");
    EXPECT_EQ(model.GridText(3, 3), "");
    EXPECT_FALSE(model.OkEnabled());
  }
}

// "2,5" shows that a comma is taken as the decimal mark, the empty second cell becomes 0, and "
// -1e-3 " shows that surrounding blanks are trimmed and exponents are accepted.
TEST(VirtualChannelsModelTest, ApplyReadsEmptyCellsAsZeroAndEitherDecimalMark) {
  TVirtualChannelsModel model;
  model.InitSession(TwoChannelFacts());
  ASSERT_TRUE(model.Add());
  EXPECT_EQ(model.GridText(3, 1), "V3");
  FillEditor(model, {"2,5", "", " -1e-3 "}, "V3", "Mix");
  // The colour is not part of any grid column, but it must reach the result table for row 3.
  model.SetEditColor(0x123456);
  EXPECT_EQ(model.Apply(), "");
  EXPECT_TRUE(model.OkEnabled());
  EXPECT_EQ(model.GridText(3, 3), "2.5;0;-0.001;0;0;0;0;0;");

  // Adding a third applied row changes the count, so the result is marked Changed and carries
  // evVirtualChanged.
  const TVirtualChannelsOkOutcome outcome = model.Ok();
  ASSERT_TRUE(outcome.Result.has_value());
  const TVirtualChannelsResult& result = *outcome.Result;
  EXPECT_EQ(result.Count, 3);
  EXPECT_EQ(result.Factors[2][0], 2.5);
  EXPECT_EQ(result.Factors[2][1], 0.0);
  EXPECT_EQ(result.Factors[2][2], -0.001);
  EXPECT_EQ(result.Table.Name(3), "Mix");
  EXPECT_EQ(result.Table.Color(3), TColor{0x123456});
  EXPECT_TRUE(result.Changed);
  EXPECT_EQ(result.SamplerEvent, evVirtualChanged);
}

// 1/3 and -2.000000000000001e-9 have no short decimal text. Applying row 1 untouched must store
// the original doubles, not values re-read from the cells' text, or the result would differ and
// Changed would turn true.
TEST(VirtualChannelsModelTest, ReapplyingAnUntouchedRowKeepsEveryDigitOfItsFactors) {
  TVirtualChannelsFacts facts = TwoChannelFacts();
  facts.Factors[0][2] = 1.0 / 3.0;
  facts.Factors[0][3] = -2.000000000000001e-9;
  TVirtualChannelsModel model;
  model.InitSession(facts);
  ASSERT_EQ(model.Apply(), "");
  const TVirtualChannelsOkOutcome outcome = model.Ok();
  ASSERT_TRUE(outcome.Result.has_value());
  EXPECT_EQ(outcome.Result->Factors[0], facts.Factors[0]);
  EXPECT_FALSE(outcome.Result->Changed);
}

// Delete works only on the selected row when it is the last one and at least two rows exist. At
// InitSession row 1 of 2 is selected, so both Delete and DeleteEnabled say no.
TEST(VirtualChannelsModelTest, DeleteOnlyOnTheLastOfAtLeastTwoRows) {
  TVirtualChannelsModel model;
  model.InitSession(TwoChannelFacts());
  EXPECT_FALSE(model.DeleteEnabled());
  EXPECT_FALSE(model.Delete());
  ASSERT_TRUE(model.SelectRow(2));
  EXPECT_TRUE(model.DeleteEnabled());
  ASSERT_TRUE(model.Delete());
  EXPECT_EQ(model.RowCount(), 1);
  // After the deletion the selection moves to the remaining row 1, which as the only row can't be
  // deleted.
  EXPECT_EQ(model.SelectedRow(), 1);
  EXPECT_FALSE(model.DeleteEnabled());

  // Re-initialising the same model with a single row must also disable Delete.
  TVirtualChannelsFacts single = TwoChannelFacts();
  single.Count = 1;
  single.Factors[1] = {};
  model.InitSession(single);
  EXPECT_FALSE(model.DeleteEnabled());
}

// An added but unapplied row blocks OK. Deleting it restores OK, and since count, factors and
// names are as loaded, Changed stays false.
TEST(VirtualChannelsModelTest, DeletingAnUnappliedNewRowEnablesOkAgain) {
  TVirtualChannelsModel model;
  model.InitSession(TwoChannelFacts());
  ASSERT_TRUE(model.Add());
  EXPECT_FALSE(model.OkEnabled());
  ASSERT_TRUE(model.Delete());
  EXPECT_TRUE(model.OkEnabled());
  const TVirtualChannelsOkOutcome outcome = model.Ok();
  ASSERT_TRUE(outcome.Result.has_value());
  EXPECT_FALSE(outcome.Result->Changed);
}

// Each added row takes the id the model proposes via EditId and must be applied before the next
// Add. Rows 3 to 24 fill the table, and the 25th Add is refused.
TEST(VirtualChannelsModelTest, AddStopsAt24Rows) {
  TVirtualChannelsModel model;
  model.InitSession(TwoChannelFacts());
  for (int row = 3; row <= 24; ++row) {
    ASSERT_TRUE(model.Add());
    FillEditor(model, {"1"}, model.EditId(), "N" + std::to_string(row));
    ASSERT_EQ(model.Apply(), "");
  }
  EXPECT_FALSE(model.Add());
  EXPECT_EQ(model.RowCount(), 24);
}

// Edit changes the facts before InitSession. Description is set after it, and SelectRow 0 means
// the error concerns the description rather than a row.
struct OkCase {
  const char* Label;
  void (*Edit)(TVirtualChannelsFacts&);
  std::string Description;
  std::string Error;
  int SelectRow;
};

// The description is checked before any row, so a bad description reports row 0 even though the
// rows are fine. Blanks alone count as a missing description, and control characters are refused
// in description, id and name. Row errors carry the prefix "Virtual channel k: " and select row k.
TEST(VirtualChannelsModelTest, OkRefusesTheFirstIncompleteRowAndSelectsIt) {
  const std::vector<OkCase> cases = {
      {"no description", [](TVirtualChannelsFacts&) {}, "", "Missing Description", 0},
      {"blank description", [](TVirtualChannelsFacts&) {}, "   ", "Missing Description", 0},
      {"control in description", [](TVirtualChannelsFacts&) {}, "a\x01",
       "Invalid character in Description", 0},
      {"row 2 without name", [](TVirtualChannelsFacts& f) { f.Table.SetName(2, ""); }, "D",
       "Virtual channel 2: missing Name", 2},
      {"row 1 without id", [](TVirtualChannelsFacts& f) { f.Table.SetId(1, ""); }, "D",
       "Virtual channel 1: missing Id", 1},
      {"row 2 control in name", [](TVirtualChannelsFacts& f) { f.Table.SetName(2, "a\rb"); }, "D",
       "Virtual channel 2: Invalid character in Name", 2},
      // The stored lists are separated by ", ".
      {"row 1 list separator in id", [](TVirtualChannelsFacts& f) { f.Table.SetId(1, "V1, V2"); },
       "D", "Virtual channel 1: Invalid character in Id", 1},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TVirtualChannelsFacts facts = TwoChannelFacts();
    c.Edit(facts);
    TVirtualChannelsModel model;
    model.InitSession(facts);
    model.SetDescriptionText(c.Description);
    const TVirtualChannelsOkOutcome outcome = model.Ok();
    EXPECT_FALSE(outcome.Result.has_value());
    EXPECT_EQ(outcome.Error, c.Error);
    EXPECT_EQ(outcome.SelectRow, c.SelectRow);
  }
}

// One edit made after InitSession and whether Ok must then report a change.
struct ChangeCase {
  const char* Label;
  void (*Edit)(TVirtualChannelsModel&);
  bool Changed;
};

// Only count, factors and names decide Changed: description and id edits don't, and neither does
// reapplying equal factors. Changed is false unless they differ, and the sampler event is then 0.
// The comparison is exact, as "1e-12" in cell 8 of row 1, the row selected at InitSession, already
// counts as a factor change.
TEST(VirtualChannelsModelTest, OkTellsTheEngineOnlyWhenCountFactorsOrNamesChanged) {
  const std::vector<ChangeCase> cases = {
      {"untouched", [](TVirtualChannelsModel&) {}, false},
      {"description and id only",
       [](TVirtualChannelsModel& m) {
         m.SetDescriptionText("Other");
         m.SetEditId("X1");
         ASSERT_EQ(m.Apply(), "");
       },
       false},
      {"same factors applied again", [](TVirtualChannelsModel& m) { ASSERT_EQ(m.Apply(), ""); },
       false},
      {"renamed",
       [](TVirtualChannelsModel& m) {
         m.SetEditName("Diff");
         ASSERT_EQ(m.Apply(), "");
       },
       true},
      {"factor changed",
       [](TVirtualChannelsModel& m) {
         m.SetFactorCell(8, "1e-12");
         ASSERT_EQ(m.Apply(), "");
       },
       true},
      {"last row deleted",
       [](TVirtualChannelsModel& m) {
         ASSERT_TRUE(m.SelectRow(2));
         ASSERT_TRUE(m.Delete());
       },
       true},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TVirtualChannelsModel model;
    model.InitSession(TwoChannelFacts());
    c.Edit(model);
    const TVirtualChannelsOkOutcome outcome = model.Ok();
    ASSERT_TRUE(outcome.Result.has_value()) << outcome.Error;
    EXPECT_EQ(outcome.Result->Changed, c.Changed);
    EXPECT_EQ(outcome.Result->SamplerEvent, c.Changed ? evVirtualChanged : 0);
  }
}

// One dialog serves all sessions: B's comparison is with B's own count, not with A's.
TEST(VirtualChannelsModelTest, SecondSessionShrinkingToTheFirstSessionsCountStillChanges) {
  // Session A unchanged: no sampler event.
  TVirtualChannelsModel model;
  model.InitSession(TwoChannelFacts(0, 'A'));
  const TVirtualChannelsOkOutcome a = model.Ok();
  ASSERT_TRUE(a.Result.has_value());
  EXPECT_EQ(a.Result->SamplerEvent, 0);

  // B is loaded into the same model with three rows. Deleting row 3 leaves two, A's count, yet Ok
  // must compare with B's own three, clear Factors[2] and report the change for session index 1.
  model.InitSession(ThreeChannelFacts(1, 'B'));
  ASSERT_TRUE(model.SelectRow(3));
  ASSERT_TRUE(model.Delete());
  const TVirtualChannelsOkOutcome b = model.Ok();
  ASSERT_TRUE(b.Result.has_value());
  EXPECT_EQ(b.Result->SessionIndex, 1);
  EXPECT_EQ(b.Result->Count, 2);
  EXPECT_EQ(b.Result->Factors[2], TChannelFactors{});
  EXPECT_EQ(b.Result->SamplerEvent, evVirtualChanged);
}

// DeleteAll also discards the unapplied added row, so OK is enabled at once. It clears the
// description too, and the result must hold Count 0 with every one of the kMaxChannels factor
// rows, ids and names emptied.
TEST(VirtualChannelsModelTest, DeleteAllEnablesOkAtOnceAndStoresCountZero) {
  TVirtualChannelsModel model;
  model.InitSession(TwoChannelFacts());
  ASSERT_TRUE(model.Add());
  EXPECT_FALSE(model.OkEnabled());
  model.DeleteAll();
  EXPECT_TRUE(model.OkEnabled());
  EXPECT_EQ(model.RowCount(), 0);
  EXPECT_EQ(model.DescriptionText(), "");

  const TVirtualChannelsOkOutcome outcome = model.Ok();
  ASSERT_TRUE(outcome.Result.has_value()) << outcome.Error;
  const TVirtualChannelsResult& result = *outcome.Result;
  EXPECT_EQ(result.Count, 0);
  EXPECT_EQ(result.Description, "");
  for (int k = 1; k <= kMaxChannels; ++k) {
    EXPECT_EQ(result.Factors[k - 1], TChannelFactors{});
    EXPECT_EQ(result.Table.Id(k), "");
    EXPECT_EQ(result.Table.Name(k), "");
  }
  EXPECT_EQ(result.SamplerEvent, evVirtualChanged);
}

// After DeleteAll, Add numbers from "V1" again. Because DeleteAll also emptied the description, Ok
// refuses with "Missing Description" even though the one row is complete.
TEST(VirtualChannelsModelTest, AddAfterDeleteAllNeedsTheDescriptionAgain) {
  TVirtualChannelsModel model;
  model.InitSession(TwoChannelFacts());
  model.DeleteAll();
  ASSERT_TRUE(model.Add());
  EXPECT_EQ(model.GridText(1, 1), "V1");
  FillEditor(model, {"1"}, "V1", "Only");
  ASSERT_EQ(model.Apply(), "");
  EXPECT_EQ(model.Ok().Error, "Missing Description");
}

}  // namespace
}  // namespace zyn
