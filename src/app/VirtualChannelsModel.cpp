/*
 * Holds the state of the virtual channels dialog for one session. InitSession copies the session's
 * table, description and factors into 24 rows; SelectRow loads one row into the editor fields, and
 * Apply writes the editor back only after every check passes. Add and Delete only grow or shrink
 * the row count at its end. DeleteAll wipes everything and sets FisCleared, which makes Ok skip
 * its checks. FOkEnabled is false from Add until that row is applied. Ok builds the result from
 * the rows and compares it with the session's facts.
 */
#include "app/VirtualChannelsModel.h"

#include <algorithm>
#include <cmath>

#include "base/NumberFormat.h"
#include "base/Text.h"
#include "logging/SamplerSink.h"

namespace zyn {

namespace {

constexpr int kVirtualQDMPalette = 4;
constexpr int kVirtualGTVPalette = 5;

// Bytes below 0x20 and DEL count as control characters; the cast to unsigned char keeps bytes from
// 0x80 up from turning negative and being counted.
bool VirtualChannelsTextHasControl(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Text made only of blanks and control characters counts as missing, so "  " reports "Missing"
// rather than an invalid character.
bool VirtualChannelsTextMissing(std::string_view text) {
  return TrimBlanksAndControls(text).empty();
}

// A row whose factors are all exactly zero counts as undefined; -0.0 compares equal to 0.0 here
// too.
bool VirtualChannelsAllZero(const TChannelFactors& factors) {
  return std::ranges::all_of(factors, [](double f) { return f == 0.0; });
}

// The text of a required field when it is refused, empty when it is fine.
std::string VirtualChannelsFieldError(std::string_view text, std::string_view field) {
  // Missing is checked before invalid characters, so an empty field always reports "Missing " +
  // field.
  if (VirtualChannelsTextMissing(text)) return "Missing " + std::string(field);
  if (VirtualChannelsTextHasControl(text) || !FitsChannelList(text)) {
    return "Invalid character in " + std::string(field);
  }
  return {};
}

// An empty cell is 0; a cell that is no finite number is refused (reading it as 0 would
// silently compute another combination).
std::optional<double> VirtualChannelsParseFactor(std::string_view text) {
  // Blank cells read as 0.0. A text that ParseDouble refuses gives nothing, and so does one that
  // parses to infinity or NaN.
  if (TrimBlanksAndControls(text).empty()) return 0.0;
  const std::optional<double> value = ParseDouble(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The rows the grid opens with: up to the last definition, so that a definition behind an
// empty row (a hand-edited settings file) is neither hidden nor dropped on "Ok".
int VirtualChannelsLastDefinedRow(const std::array<TChannelFactors, kMaxChannels>& factors) {
  // Counts down from 24 and stops at the first row with a nonzero factor. Example: only rows 1 and
  // 3 defined gives 3, so row 2 opens as an empty row.
  for (int k = kMaxChannels; k >= 1; --k) {
    if (!VirtualChannelsAllZero(factors[k - 1])) return k;
  }
  return 0;
}

}  // namespace

void TVirtualChannelsModel::InitSession(const TVirtualChannelsFacts& facts) {
  FFacts = facts;
  FCaption = std::string(facts.IsGTV ? kGTVCaption : kQDMCaption);
  FDescriptionText = facts.Description.empty() ? FCaption : facts.Description;
  // A count of 0 or less means unknown and uses all 24 channels; a larger count is capped at 24.
  FRealChannelCount =
      facts.RealChannelCount > 0 ? std::min(facts.RealChannelCount, kMaxChannels) : kMaxChannels;
  FVirtualChannelCount = VirtualChannelsLastDefinedRow(facts.Factors);
  FisCleared = false;
  FOkEnabled = true;
  // All 24 rows are loaded, including those above the count, so Ok can start from the session's
  // table for every row.
  for (int k = 1; k <= kMaxChannels; ++k) {
    FRows[k - 1] =
        TRow{facts.Table.Id(k), facts.Table.Name(k), facts.Table.Color(k), facts.Factors[k - 1]};
  }
  FVChannel = 0;
  // With no definitions the dialog opens on a fresh row V1 through Add, which leaves "Ok" disabled
  // until it is applied.
  if (FVirtualChannelCount == 0) {
    Add();
  } else {
    SelectRow(1);
  }
}

std::vector<std::string> TVirtualChannelsModel::FactorColumnHeaders() const {
  std::vector<std::string> headers;
  for (int channel = 1; channel <= FRealChannelCount; ++channel) {
    headers.push_back(std::to_string(channel));
  }
  return headers;
}

std::string TVirtualChannelsModel::FactorText(const TChannelFactors& factors) const {
  if (VirtualChannelsAllZero(factors)) return {};
  std::string text;
  // Only the first FRealChannelCount factors are shown, each followed by ';'. With three real
  // channels there are three numbers and three separators.
  for (int channel = 0; channel < FRealChannelCount; ++channel) {
    AppendGeneral(text, factors[channel], FFacts.DecimalSeparator);
    text += ';';
  }
  return text;
}

std::string TVirtualChannelsModel::GridText(int row, int column) const {
  if (row < 1 || row > FVirtualChannelCount) return {};
  const TRow& entry = FRows[row - 1];
  switch (column) {
    case 0:
      return std::to_string(row);
    case 1:
      return entry.Id;
    case 2:
      return entry.Name;
    case 3:
      return FactorText(entry.Factors);
    default:
      return {};
  }
}

bool TVirtualChannelsModel::SelectRow(int row) {
  if (row < 1 || row > FVirtualChannelCount) return false;
  FVChannel = row;
  const TRow& entry = FRows[row - 1];
  FEditId = entry.Id;
  FEditName = entry.Name;
  FEditColor = entry.Color;
  // The cells are resized to the real channel count on every selection. An all-zero row keeps them
  // blank, so a new row shows empty cells instead of zeros.
  FFactorCells.assign(FRealChannelCount, std::string());
  // The cells read back to the very same factors, so applying an untouched row changes nothing.
  if (!VirtualChannelsAllZero(entry.Factors)) {
    for (int channel = 0; channel < FRealChannelCount; ++channel) {
      FFactorCells[channel] = FormatShortest(entry.Factors[channel], FFacts.DecimalSeparator);
    }
  }
  return true;
}

std::string TVirtualChannelsModel::ChannelNumberText() const {
  return "Virtual channel number: " + std::to_string(FVChannel);
}

std::string TVirtualChannelsModel::FactorCell(int channel) const {
  // Before the first SelectRow or DeleteAll the cell list is empty, so every read gives empty
  // text.
  if (channel < 1 || channel > static_cast<int>(FFactorCells.size())) return {};
  return FFactorCells[channel - 1];
}

void TVirtualChannelsModel::SetFactorCell(int channel, std::string text) {
  if (channel < 1 || channel > static_cast<int>(FFactorCells.size())) return;
  FFactorCells[channel - 1] = std::move(text);
}

bool TVirtualChannelsModel::Delete() {
  if (!DeleteEnabled()) return false;
  // Only the last row is removed. It falls back to the session table's id, name and colour with
  // zero factors, and the new last row is selected.
  const int k = FVirtualChannelCount;
  FRows[k - 1] =
      TRow{FFacts.Table.Id(k), FFacts.Table.Name(k), FFacts.Table.Color(k), TChannelFactors{}};
  --FVirtualChannelCount;
  SelectRow(FVirtualChannelCount);
  // "Ok" is enabled again because the row being removed may be an unapplied one from Add.
  FOkEnabled = true;
  return true;
}

bool TVirtualChannelsModel::Add() {
  if (FVirtualChannelCount >= kMaxChannels) return false;
  const int k = ++FVirtualChannelCount;
  // The new row's colour comes from the set's palette, indexed by the row number.
  const int palette = FFacts.IsGTV ? kVirtualGTVPalette : kVirtualQDMPalette;
  FRows[k - 1] =
      TRow{"V" + std::to_string(k), std::string(), PaletteColor(palette, k), TChannelFactors{}};
  // Adding a row ends the cleared state, so Ok checks the rows again.
  FisCleared = false;
  SelectRow(k);
  FOkEnabled = false;
  return true;
}

std::string TVirtualChannelsModel::Apply() {
  if (FVChannel < 1) return {};
  // Starts from the stored factors, so factors above the real channel count keep their values.
  TChannelFactors factors = FRows[FVChannel - 1].Factors;
  for (int channel = 0; channel < FRealChannelCount; ++channel) {
    const std::optional<double> value = VirtualChannelsParseFactor(FFactorCells[channel]);
    // Example: cells "1", "", "x" give "Invalid floating point input x", and the row stays
    // unchanged.
    if (!value) return "Invalid floating point input " + FFactorCells[channel];
    factors[channel] = *value;
  }
  if (VirtualChannelsAllZero(factors)) return "Missing Factors";
  if (std::string error = VirtualChannelsFieldError(FEditId, "Id"); !error.empty()) return error;
  if (std::string error = VirtualChannelsFieldError(FEditName, "Name"); !error.empty()) {
    return error;
  }
  // The colour is written without any check.
  FRows[FVChannel - 1] = TRow{FEditId, FEditName, FEditColor, factors};
  FOkEnabled = true;
  return {};
}

void TVirtualChannelsModel::DeleteAll() {
  FRows.fill(TRow{});
  // Every row is emptied but keeps the session table's colour for its index.
  for (int k = 1; k <= kMaxChannels; ++k) FRows[k - 1].Color = FFacts.Table.Color(k);
  FDescriptionText.clear();
  FVirtualChannelCount = 0;
  FVChannel = 0;
  FEditId.clear();
  FEditName.clear();
  FFactorCells.assign(FRealChannelCount, std::string());
  FisCleared = true;
  FOkEnabled = true;
}

std::string TVirtualChannelsModel::RowError(int row) const {
  const TRow& entry = FRows[row - 1];
  std::string error;
  // All missing-field checks run before any character check. A row with a bad Id and an empty Name
  // reports "Virtual channel n: missing Name".
  if (VirtualChannelsTextMissing(entry.Id)) {
    error = "missing Id";
  } else if (VirtualChannelsTextMissing(entry.Name)) {
    error = "missing Name";
  } else if (VirtualChannelsAllZero(entry.Factors)) {
    error = "missing Factors";
  } else if (VirtualChannelsTextHasControl(entry.Id) || !FitsChannelList(entry.Id)) {
    error = "Invalid character in Id";
  } else if (VirtualChannelsTextHasControl(entry.Name) || !FitsChannelList(entry.Name)) {
    error = "Invalid character in Name";
  }
  return error.empty() ? error : "Virtual channel " + std::to_string(row) + ": " + error;
}

TVirtualChannelsOkOutcome TVirtualChannelsModel::Ok() const {
  TVirtualChannelsOkOutcome outcome;
  // When disabled, both Result and Error stay empty.
  if (!FOkEnabled) return outcome;
  if (!FisCleared) {
    // The description is checked before the rows; the first refused row becomes SelectRow.
    outcome.Error = VirtualChannelsFieldError(FDescriptionText, "Description");
    if (!outcome.Error.empty()) return outcome;
    for (int row = 1; row <= FVirtualChannelCount; ++row) {
      outcome.Error = RowError(row);
      if (!outcome.Error.empty()) {
        outcome.SelectRow = row;
        return outcome;
      }
    }
  }
  TVirtualChannelsResult result;
  result.SessionIndex = FFacts.SessionIndex;
  result.IsGTV = FFacts.IsGTV;
  result.Table = FFacts.Table;
  result.Description = FDescriptionText;
  result.Count = FVirtualChannelCount;
  for (int k = 1; k <= kMaxChannels; ++k) {
    const TRow& entry = FRows[k - 1];
    // Table entries are written for rows up to the count, or for all 24 after DeleteAll; other
    // rows keep the session's entries.
    if (k <= FVirtualChannelCount || FisCleared) {
      result.Table.SetId(k, entry.Id);
      result.Table.SetName(k, entry.Name);
      result.Table.SetColor(k, entry.Color);
    }
    // Factors are copied only up to the count; the rows above stay zero from the default.
    if (k <= FVirtualChannelCount) result.Factors[k - 1] = entry.Factors;
  }
  result.Changed = ChangedFromSession(result);
  result.SamplerEvent = result.Changed ? evVirtualChanged : 0;
  outcome.Result = std::move(result);
  return outcome;
}

// The dialog serves every session, so the comparison is with this session's own definitions
// and covers every row up to the larger of both counts.
bool TVirtualChannelsModel::ChangedFromSession(const TVirtualChannelsResult& result) const {
  if (result.Count != FFacts.Count) return true;
  // Example: result count 3 and session count 5 return true at once. Equal counts compare factors
  // and names row by row; the clamp keeps the indices inside the arrays.
  const int rows = std::clamp(std::max(result.Count, FFacts.Count), 0, kMaxChannels);
  for (int k = 1; k <= rows; ++k) {
    if (result.Factors[k - 1] != FFacts.Factors[k - 1]) return true;
    if (result.Table.Name(k) != FFacts.Table.Name(k)) return true;
  }
  return false;
}

}  // namespace zyn
