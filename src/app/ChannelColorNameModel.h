#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "data/QV_ChannelData.h"

namespace zyn {

enum class TChannelColorNameSessionKind { Counter, Sensor, Other };

// What the channel colour and name dialog needs to know of one session.
struct TChannelColorNameFacts {
  char Letter = 'A';
  TChannelColorNameSessionKind Kind = TChannelColorNameSessionKind::Counter;
  bool DeviceOpen = false;
  // The parts of a counter: QDM (phase and frequency) and GTV (interval).
  bool HasQdmPart = false;
  bool HasGtvPart = false;
  int QdmChannelCount = 0;
  int GtvChannelCount = 0;
  // The data store's channel count of a sensor session.
  int DataChannelCount = 0;
  TQV_ChannelData Channels{0};
  TQV_ChannelData GtvChannels{3};
};

// The result of "Ok": the tables to store, or the first refused name (with its grid and row, so
// that the dialog can select it) while the dialog stays open.
struct TChannelColorNameResult {
  // The session's channel table, or its GTV table when GTVonly is set.
  TQV_ChannelData Data;
  // The GTV table of a counter with both parts.
  std::optional<TQV_ChannelData> SecondData;
  bool GTVonly = false;
  bool ChannelNameChanged = false;
  std::string Error;
  int ErrorGrid = 0;
  int ErrorRow = 0;
};

// The rules of the channel colour and name dialog: one grid of names per part of the session,
// a 6 x 4 colour box that recolours the selected channel at once.
class TChannelColorNameModel {
 public:
  static constexpr int kGridCount = 2;
  static constexpr int kPaletteColumns = 6;
  static constexpr int kPaletteRows = 4;
  static constexpr int kPaletteSize = kPaletteColumns * kPaletteRows;
  static constexpr int kMinVisibleRows = 6;
  static constexpr int kWideWidth = 668;
  static constexpr int kNarrowWidth = 439;
  static constexpr std::string_view kCaptionSuffix = "Channel Color and Name";
  static constexpr std::string_view kQdmLabel = "Phase-/Frequency Counter QDM";
  static constexpr std::string_view kGtvLabel = "Interval Counter GTV";
  static constexpr std::string_view kNameField = "Name";

  explicit TChannelColorNameModel(const TChannelColorNameFacts& facts);

  // "[" + letter + "] Channel Color and Name".
  const std::string& Caption() const { return FCaption; }
  // The second grid, its labels and "Like QDM" are shown for a counter with both parts.
  bool SecondGridShown() const { return FSecondGridShown; }
  bool GTVonly() const { return FGTVonly; }
  int DialogWidth() const { return FSecondGridShown ? kWideWidth : kNarrowWidth; }
  // Rows of grid 1 or 2; 0 for any other grid.
  int RowCount(int grid) const;
  // The rows the dialog's height is fitted to: the larger grid, at least 6.
  int VisibleRows() const;

  // The name shown in a row (1-based); empty outside the grid.
  std::string Name(int grid, int row) const;
  // An edit of a name cell; false (nothing changes) outside the grid.
  bool SetName(int grid, int row, std::string name);
  TColor Color(int grid, int row) const;

  int SelectedGrid() const { return FSelectedGrid; }
  int SelectedRow(int grid) const;
  // A click on a cell or a row header of a grid; false (nothing changes) outside the grid.
  bool Select(int grid, int row);
  // "Select color for QDM channel " + row or "Select color for GTV channel " + row.
  std::string ColorLabel() const;

  // The colour box: entry 0..23, six to a row.
  static TColor PaletteEntry(int index);
  // Recolours the selected channel at once; false for an entry outside the box or no selection.
  bool ChooseColor(int index);

  // "Like QDM": the QDM names go into the rows of the GTV grid.
  void CopyQdmNamesToGtv();

  // A shown name with a control character is refused: "Channel " + n + ": Invalid character in
  // Name" for the first one; otherwise the tables with the edited names and colours.
  TChannelColorNameResult Ok() const;

 private:
  struct TGrid {
    TQV_ChannelData Table;
    std::array<std::string, kMaxChannels> Names;
    int Rows = 0;
    int SelectedRow = 1;
  };

  bool IsRow(int grid, int row) const;
  const TGrid& GridAt(int grid) const { return FGrids[static_cast<std::size_t>(grid - 1)]; }
  TGrid& GridAt(int grid) { return FGrids[static_cast<std::size_t>(grid - 1)]; }
  static bool NameChanged(const TGrid& grid);
  static TQV_ChannelData TableWithNames(const TGrid& grid);

  std::string FCaption;
  std::array<TGrid, kGridCount> FGrids;
  bool FSecondGridShown = false;
  bool FGTVonly = false;
  int FSelectedGrid = 1;
};

}  // namespace zyn
