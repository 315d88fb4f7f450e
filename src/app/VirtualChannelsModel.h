#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/App_DataManagement.h"
#include "data/QV_ChannelData.h"

namespace zyn {

// What the virtual channels dialog needs to know of one session and one definition set.
struct TVirtualChannelsFacts {
  int SessionIndex = 0;
  char Letter = 'A';
  // The GTV definition set instead of the counter (QDM) one.
  bool IsGTV = false;
  // Real channels of the chosen data store; 0 while the device has not told yet.
  int RealChannelCount = 0;
  char DecimalSeparator = '.';
  // The session's current definitions: table, description, factors of 1..24 and its count of
  // defined channels (what "changed" compares with); the grid opens with the rows up to the
  // last definition.
  TQV_ChannelData Table{4};
  std::string Description;
  std::array<TChannelFactors, kMaxChannels> Factors{};
  int Count = 0;
};

// What "Ok" hands to the caller: the new definitions for the session, and whether the logging
// engine must be told (SamplerEvent is then the event to raise, else 0).
struct TVirtualChannelsResult {
  int SessionIndex = 0;
  bool IsGTV = false;
  TQV_ChannelData Table{4};
  std::string Description;
  // Rows 1..Count carry their factors, the rows above are all zero.
  std::array<TChannelFactors, kMaxChannels> Factors{};
  int Count = 0;
  bool Changed = false;
  int SamplerEvent = 0;
};

// The result of "Ok": a result, or the text to show with the row to select (0 for none) while
// the dialog stays open. Both empty when "Ok" is disabled.
struct TVirtualChannelsOkOutcome {
  std::optional<TVirtualChannelsResult> Result;
  std::string Error;
  int SelectRow = 0;
};

// The rules of the virtual channels dialog: a grid of definitions (one row per virtual
// channel), an editor for the selected row (id, name, colour, one factor cell per real
// channel), Add, Delete, Apply, "Delete All" and "Ok".
class TVirtualChannelsModel {
 public:
  static constexpr std::string_view kQDMCaption = "Virtual QDM Channels";
  static constexpr std::string_view kGTVCaption = "Virtual GTV Channels";
  static constexpr std::array<std::string_view, 4> kGridHeaders = {"Ch", "Id", "Name",
                                                                   "Real channel factors"};

  void InitSession(const TVirtualChannelsFacts& facts);

  const std::string& Caption() const { return FCaption; }
  const std::string& DescriptionText() const { return FDescriptionText; }
  void SetDescriptionText(std::string text) { FDescriptionText = std::move(text); }

  // Columns of the factor grid, headed 1..count.
  int RealChannelCount() const { return FRealChannelCount; }
  std::vector<std::string> FactorColumnHeaders() const;

  // Rows of the definitions grid (1-based) and their texts in the columns of kGridHeaders; the
  // factors column holds each real channel's factor followed by ";", empty while all are 0.
  int RowCount() const { return FVirtualChannelCount; }
  std::string GridText(int row, int column) const;

  // Loads the editor with the row; false (and nothing changes) outside the grid.
  bool SelectRow(int row);
  int SelectedRow() const { return FVChannel; }
  std::string ChannelNumberText() const;

  const std::string& EditId() const { return FEditId; }
  void SetEditId(std::string text) { FEditId = std::move(text); }
  const std::string& EditName() const { return FEditName; }
  void SetEditName(std::string text) { FEditName = std::move(text); }
  TColor EditColor() const { return FEditColor; }
  void SetEditColor(TColor color) { FEditColor = color; }
  // Factor cells 1..RealChannelCount; other cells read empty and ignore writes.
  std::string FactorCell(int channel) const;
  void SetFactorCell(int channel, std::string text);

  bool DeleteEnabled() const {
    return FVirtualChannelCount > 1 && FVChannel == FVirtualChannelCount;
  }
  // Removes the last row when DeleteEnabled; false otherwise.
  bool Delete();
  // Appends a row "V" + n with empty name and factors, selects it and disables "Ok" until it
  // is applied; false when all 24 rows are used.
  bool Add();
  // Writes the editor into the selected row; the text to show when refused (nothing changes).
  std::string Apply();
  // Clears every definition and the description; "Ok" stores count 0.
  void DeleteAll();

  bool OkEnabled() const { return FOkEnabled; }
  TVirtualChannelsOkOutcome Ok() const;

 private:
  struct TRow {
    std::string Id;
    std::string Name;
    TColor Color = 0;
    TChannelFactors Factors{};
  };

  std::string FactorText(const TChannelFactors& factors) const;
  std::string RowError(int row) const;
  bool ChangedFromSession(const TVirtualChannelsResult& result) const;

  TVirtualChannelsFacts FFacts;
  std::string FCaption;
  std::string FDescriptionText;
  int FRealChannelCount = kMaxChannels;
  std::array<TRow, kMaxChannels> FRows{};
  int FVirtualChannelCount = 0;
  int FVChannel = 0;
  bool FisCleared = false;
  bool FOkEnabled = true;
  std::string FEditId;
  std::string FEditName;
  TColor FEditColor = 0;
  std::vector<std::string> FFactorCells;
};

}  // namespace zyn
