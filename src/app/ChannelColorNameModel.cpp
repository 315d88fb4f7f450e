/*
 * Builds the editable state of the channel colour and name dialog from a session's facts, with one
 * grid per counter part. The constructor picks each grid's table and row count and copies every
 * channel name into the grid's own name array. Name edits change only those arrays, while
 * ChooseColor recolours the grid's table copy at once. Select records the grid that ColorLabel and
 * ChooseColor then act on. Ok checks the shown names and returns the tables rebuilt with the
 * edited names, plus whether any name differs from its table.
 */
#include "app/ChannelColorNameModel.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "alarms/MailMessage.h"

namespace zyn {

namespace {

// Grid 1 holds the QDM part (or the only part); grid 2 the GTV part of a two-part counter.
constexpr int kFirstGrid = 1;
// Grid 2's table and names are filled even when it is hidden; only its row count is then zero.
constexpr int kGtvGrid = 2;

// A counter with only the GTV part shows its GTV channels in grid 1, so its labels and result say
// GTV.
bool IsGtvOnlyCounter(const TChannelColorNameFacts& facts) {
  return facts.Kind == TChannelColorNameSessionKind::Counter && facts.HasGtvPart &&
         !facts.HasQdmPart;
}

bool IsTwoPartCounter(const TChannelColorNameFacts& facts) {
  return facts.Kind == TChannelColorNameSessionKind::Counter && facts.HasGtvPart &&
         facts.HasQdmPart;
}

// Keeps row counts inside the Names array, since rows index it as row - 1; a negative count gives
// no rows.
int ClampedChannelCount(int count) {
  return std::clamp(count, 0, kMaxChannels);
}

// A closed device has no store counts yet: every channel is offered.
int FirstGridRows(const TChannelColorNameFacts& facts) {
  // An open counter shows its QDM count when it has a QDM part, else its GTV count; any other kind
  // of session gets no rows.
  if (!facts.DeviceOpen) return kMaxChannels;
  if (facts.Kind == TChannelColorNameSessionKind::Sensor) return facts.DataChannelCount;
  if (facts.Kind != TChannelColorNameSessionKind::Counter) return 0;
  if (facts.HasQdmPart) return facts.QdmChannelCount;
  if (facts.HasGtvPart) return facts.GtvChannelCount;
  return 0;
}

// Used only for a counter with both parts; for any other session grid 2 keeps zero rows.
int GtvGridRows(const TChannelColorNameFacts& facts) {
  return facts.DeviceOpen ? facts.GtvChannelCount : kMaxChannels;
}

}  // namespace

// The caption for letter 'C', for example, is "[C] Channel Color and Name".
TChannelColorNameModel::TChannelColorNameModel(const TChannelColorNameFacts& facts)
    : FCaption("[" + std::string(1, facts.Letter) + "] " + std::string(kCaptionSuffix)),
      FSecondGridShown(IsTwoPartCounter(facts)),
      FGTVonly(IsGtvOnlyCounter(facts)) {
  TGrid& first = GridAt(kFirstGrid);
  first.Table = FGTVonly ? facts.GtvChannels : facts.Channels;
  first.Rows = ClampedChannelCount(FirstGridRows(facts));
  TGrid& second = GridAt(kGtvGrid);
  second.Table = facts.GtvChannels;
  second.Rows = FSecondGridShown ? ClampedChannelCount(GtvGridRows(facts)) : 0;
  // Every channel's name is copied, not only the shown rows, so that TableWithNames writes
  // unchanged names back for hidden rows.
  for (TGrid& grid : FGrids) {
    for (int k = 1; k <= kMaxChannels; ++k) {
      grid.Names[static_cast<std::size_t>(k - 1)] = grid.Table.Name(k);
    }
  }
}

int TChannelColorNameModel::RowCount(int grid) const {
  if (grid < 1 || grid > kGridCount) return 0;
  return GridAt(grid).Rows;
}

int TChannelColorNameModel::VisibleRows() const {
  // Rows of 3 and 0, for example, give max(3, 0, 6) = 6.
  return std::max({RowCount(kFirstGrid), RowCount(kGtvGrid), kMinVisibleRows});
}

bool TChannelColorNameModel::IsRow(int grid, int row) const {
  return row >= 1 && row <= RowCount(grid);
}

std::string TChannelColorNameModel::Name(int grid, int row) const {
  if (!IsRow(grid, row)) return {};
  return GridAt(grid).Names[static_cast<std::size_t>(row - 1)];
}

bool TChannelColorNameModel::SetName(int grid, int row, std::string name) {
  if (!IsRow(grid, row)) return false;
  GridAt(grid).Names[static_cast<std::size_t>(row - 1)] = std::move(name);
  return true;
}

TColor TChannelColorNameModel::Color(int grid, int row) const {
  if (!IsRow(grid, row)) return kButtonFaceColor;
  return GridAt(grid).Table.Color(row);
}

int TChannelColorNameModel::SelectedRow(int grid) const {
  // A grid with no rows still reports its initial selection of 1; IsRow then makes ChooseColor
  // refuse it.
  if (grid < 1 || grid > kGridCount) return 0;
  return GridAt(grid).SelectedRow;
}

bool TChannelColorNameModel::Select(int grid, int row) {
  if (!IsRow(grid, row)) return false;
  FSelectedGrid = grid;
  GridAt(grid).SelectedRow = row;
  return true;
}

std::string TChannelColorNameModel::ColorLabel() const {
  // A GTV-only counter keeps its GTV channels in grid 1, so its label says GTV whichever grid is
  // selected.
  const bool gtv = FSelectedGrid == kGtvGrid || FGTVonly;
  return std::string(gtv ? "Select color for GTV channel " : "Select color for QDM channel ") +
         std::to_string(SelectedRow(FSelectedGrid));
}

TColor TChannelColorNameModel::PaletteEntry(int index) {
  if (index < 0 || index >= kPaletteSize) return kButtonFaceColor;
  return PaletteColor(0, index + 1);
}

bool TChannelColorNameModel::ChooseColor(int index) {
  const int row = SelectedRow(FSelectedGrid);
  if (index < 0 || index >= kPaletteSize || !IsRow(FSelectedGrid, row)) return false;
  // Only the dialog's table copy changes; the session gets the colour only when Ok's result is
  // applied.
  GridAt(FSelectedGrid).Table.SetColor(row, PaletteEntry(index));
  return true;
}

void TChannelColorNameModel::CopyQdmNamesToGtv() {
  // Only the shown GTV rows are overwritten. With 3 GTV rows, QDM names 1 to 3 replace GTV names 1
  // to 3, and the rest keep their names.
  if (!FSecondGridShown) return;
  TGrid& gtv = GridAt(kGtvGrid);
  const auto rows = static_cast<std::ptrdiff_t>(gtv.Rows);
  std::copy_n(GridAt(kFirstGrid).Names.begin(), rows, gtv.Names.begin());
}

// Edits reach only shown rows, so hidden rows always match their table.
bool TChannelColorNameModel::NameChanged(const TGrid& grid) {
  for (int k = 1; k <= kMaxChannels; ++k) {
    if (grid.Names[static_cast<std::size_t>(k - 1)] != grid.Table.Name(k)) return true;
  }
  return false;
}

TQV_ChannelData TChannelColorNameModel::TableWithNames(const TGrid& grid) {
  TQV_ChannelData table = grid.Table;
  for (int k = 1; k <= kMaxChannels; ++k) {
    table.SetName(k, grid.Names[static_cast<std::size_t>(k - 1)]);
  }
  return table;
}

TChannelColorNameResult TChannelColorNameModel::Ok() const {
  TChannelColorNameResult result;
  // Only the rows shown can be edited, so only they can be refused.
  for (int grid = 1; grid <= kGridCount; ++grid) {
    // Grids are checked in order, then rows in ascending order. A bad name in grid 1, row 2 stops
    // the loop with "Channel 2: ..." and ErrorGrid 1, ErrorRow 2, leaving Data at its default.
    for (int k = 1; k <= RowCount(grid); ++k) {
      const std::string& name = GridAt(grid).Names[static_cast<std::size_t>(k - 1)];
      std::string error = CheckHeaderField(name, kNameField);
      if (error.empty() && !FitsChannelList(name)) error = "Invalid character in Name";
      if (error.empty()) continue;
      result.Error = "Channel " + std::to_string(k) + ": " + error;
      result.ErrorGrid = grid;
      result.ErrorRow = k;
      return result;
    }
  }
  // Grid 1 holds the GTV table for a GTV-only counter, so Data then carries that table and GTVonly
  // tells the caller where it belongs.
  result.GTVonly = FGTVonly;
  result.Data = TableWithNames(GridAt(kFirstGrid));
  result.ChannelNameChanged = NameChanged(GridAt(kFirstGrid));
  if (FSecondGridShown) {
    result.SecondData = TableWithNames(GridAt(kGtvGrid));
    result.ChannelNameChanged = result.ChannelNameChanged || NameChanged(GridAt(kGtvGrid));
  }
  return result;
}

}  // namespace zyn
