/*
 * Models the clickable channel grid without any pixels. It holds its own copy of a channel table
 * and turns the visible-channel mask, the orientation and the client size into column and row
 * counts, a cell size, and the channel and look of each cell. Changes flow one way: a setter
 * changes the table or a property, RecountVisible refreshes the visible count, Layout chooses the
 * counts, and then Repaint and the event handlers tell the control. RequestSize asks the control
 * for an outer size and marks that call as internal, so the Resize it causes lays nothing out
 * again. A press and a release on the same cell reach ApplyClick, which works through the same
 * setters, so a click fires the same events as a call from code.
 */
#include "data/QV_ChannelGrid.h"

#include <algorithm>

#include "base/DebugConf.h"
#include "base/Hex.h"

namespace zyn {

namespace {

// Width and height the control adds around its cells.
constexpr int kFrameAllowance = 4;
// A fill that the first selection colour would not stand out from.
constexpr TColor kOrangeFill = 0x0080FF;

int DivideRoundingUp(int value, int divisor) {
  // Example: 7 cells in 2 rows need 4 columns. The divisor must be at least 1, which the count
  // setters and Layout make sure of.
  return (value + divisor - 1) / divisor;
}

std::string FlagString(const TQV_ChannelData& table, bool (TQV_ChannelData::*flag)(int) const) {
  std::string text(kMaxChannels, '0');
  for (int k = 1; k <= kMaxChannels; ++k) {
    // Position k - 1 holds '1' when the given getter answers true for channel k.
    if ((table.*flag)(k)) text[static_cast<std::size_t>(k - 1)] = '1';
  }
  return text;
}

}  // namespace

TQV_ChannelGrid::TQV_ChannelGrid() {
  // No client size is known yet, so CellsFit accepts any layout, and the default horizontal
  // orientation starts as one row holding every visible channel.
  RecountVisible();
  Layout();
}

// ---- channel table -------------------------------------------------------------------------

void TQV_ChannelGrid::InitChannels(const TQV_ChannelData& table) {
  FChannels = table;
  // The table's selected channel can be kNoneWithBorder, which turns on the border around the
  // whole grid.
  FDrawBorder = FChannels.SelectedChannel() == TQV_ChannelData::kNoneWithBorder;
  RecountVisible();
  // A fixed layout keeps its counts, so only the repaint follows.
  if (FOrientation != coFixed) Layout();
  Repaint();
}

void TQV_ChannelGrid::InitChannels(const TQV_ChannelData& real,
                                   const TQV_ChannelData& virtualTable) {
  TQV_ChannelData table = virtualTable;
  // Identifiers, names and colours come from the virtual table; the enabled and persistence flags
  // come from the real one.
  for (int k = 1; k <= kMaxChannels; ++k) {
    table.SetEnabled(k, real.Enabled(k));
    table.SetPersist(k, real.Persist(k));
  }
  InitChannels(table);
}

std::string TQV_ChannelGrid::ChannelEnabledString() const {
  return FlagString(FChannels, &TQV_ChannelData::Enabled);
}

void TQV_ChannelGrid::SetChannelEnabled(int k, bool value) {
  // A channel out of range or a value that does not change returns at once, so the handler hears
  // only real changes.
  if (k < 1 || k > kMaxChannels || FChannels.Enabled(k) == value) return;
  // With ForceOneEnabled the last enabled visible channel cannot be switched off: the grid beeps
  // instead and nothing changes.
  if (!value && FForceOneEnabled && EnabledVisibleCount() < 2) {
    if (FBeep) FBeep();
    return;
  }
  FChannels.SetEnabled(k, value);
  Repaint();
  if (FOnChannelEnabled) FOnChannelEnabled(this, k, value);
}

void TQV_ChannelGrid::SetPersistEnabled(int k, bool value) {
  if (k < 1 || k > kMaxChannels || FChannels.Persist(k) == value) return;
  // A disabled channel cannot be marked persistent, while clearing persistence is always allowed.
  if (value && !FChannels.Enabled(k)) return;
  FChannels.SetPersist(k, value);
  Repaint();
  if (FOnPersistEnabled) FOnPersistEnabled(this, k, value);
}

void TQV_ChannelGrid::SetSelectedChannel(int value) {
  // The border flag and the repaint follow every call, but the handler hears only a change of the
  // selected channel.
  FDrawBorder = value == TQV_ChannelData::kNoneWithBorder;
  if (value != FChannels.SelectedChannel()) {
    FChannels.SetSelectedChannel(value);
    if (FOnChannelSelected) FOnChannelSelected(this, value, true);
  }
  Repaint();
}

// ---- properties ----------------------------------------------------------------------------

void TQV_ChannelGrid::SetMaxChannels(int value) {
  // Windows set it on every display tick: the same count lays out and repaints nothing.
  if (value <= 0 || value == FChannels.MaxChannels()) return;
  FChannels.SetMaxChannels(value);
  RecountVisible();
  Layout();
}

void TQV_ChannelGrid::SetVisibleMask(std::uint32_t value) {
  if (DebugIsOn(daChildWin)) {
    DebugInfo(daChildWin, "TQV_Channels.SetVisibleMask " + IntToHex(value, 8));
  }
  FVisibleMask = value;
  // The mask changes the visible count, so the layout and the requested outer size must follow.
  RecountVisible();
  Layout();
  RequestSize();
}

void TQV_ChannelGrid::SetOrientation(TQV_ChannelOrientation value) {
  FOrientation = value;
  Layout();
}

void TQV_ChannelGrid::SetHorizontal(bool value) {
  FHorizontal = value;
  Layout();
}

void TQV_ChannelGrid::SetCellSize(int value) {
  FCellSize = std::max(value, kMinCellSize);
  // Only the size request follows, because Layout does not read FCellSize.
  RequestSize();
}

void TQV_ChannelGrid::SetColCount(int value) {
  FColCount = std::max(value, 1);
  Layout();
}

void TQV_ChannelGrid::SetRowCount(int value) {
  FRowCount = std::max(value, 1);
  Layout();
}

void TQV_ChannelGrid::SetLineWidth(int value) {
  FLineWidth = std::max(value, 0);
  Layout();
}

// ---- layout --------------------------------------------------------------------------------

bool TQV_ChannelGrid::IsVisible(int k) const {
  // Example: mask 0x5 shows channels 1 and 3. Bits above MaxChannels are ignored.
  return k >= 1 && k <= FChannels.MaxChannels() && ((FVisibleMask >> (k - 1)) & 1u) != 0;
}

void TQV_ChannelGrid::RecountVisible() {
  FVisibleCount = 0;
  for (int k = 1; k <= FChannels.MaxChannels(); ++k) {
    if (IsVisible(k)) ++FVisibleCount;
  }
}

int TQV_ChannelGrid::EnabledVisibleCount() const {
  int count = 0;
  for (int k = 1; k <= FChannels.MaxChannels(); ++k) {
    // Hidden channels do not count, so ForceOneEnabled protects only channels the user can see.
    if (IsVisible(k) && FChannels.Enabled(k)) ++count;
  }
  return count;
}

// One row (horizontal) or one column (vertical) while its cells fit the client area, else two;
// a fixed layout keeps the column count (filling row by row) or the row count.
void TQV_ChannelGrid::Layout() {
  // At least one cell, so the layout and the divisions below stay defined when no channel is
  // visible.
  const int cells = std::max(FVisibleCount, 1);
  int columns = FColCount;
  int rows = FRowCount;
  switch (FOrientation) {
    case coHorizontal:
      columns = cells;
      rows = 1;
      // Example: 10 visible channels that do not fit in one row become 2 rows of 5.
      if (!CellsFit(columns, rows)) {
        rows = 2;
        columns = DivideRoundingUp(cells, 2);
      }
      break;
    case coVertical:
      columns = 1;
      rows = cells;
      if (!CellsFit(columns, rows)) {
        columns = 2;
        rows = DivideRoundingUp(cells, 2);
      }
      break;
    case coFixed:
      if (FHorizontal) {
        // Example: 12 cells at 5 columns need 3 rows, and the last row holds 2 cells.
        rows = DivideRoundingUp(cells, columns);
      } else {
        columns = DivideRoundingUp(cells, rows);
      }
      break;
  }
  // Compared with the old counts before they are overwritten: the handler hears only a real
  // change, while the repaint always follows.
  const bool changed = columns != FColCount || rows != FRowCount;
  FColCount = columns;
  FRowCount = rows;
  if (changed && FOnDimChanged) FOnDimChanged(this);
  Repaint();
}

bool TQV_ChannelGrid::CellsFit(int columns, int rows) const {
  // Before the first Resize, any layout fits.
  if (!FHasClientSize) return true;
  const int cell = ComputeCellSize(columns, rows);
  // Vertical layouts test the height and the others test the width; each line between cells costs
  // FLineWidth. Example: 10 columns of 18 pixels with 1-pixel lines need 189 pixels.
  if (FOrientation == coVertical) return rows * cell + (rows - 1) * FLineWidth <= FClientHeight;
  return columns * cell + (columns - 1) * FLineWidth <= FClientWidth;
}

// Lines count only in a direction with more than one cell.
int TQV_ChannelGrid::ComputeCellSize(int columns, int rows) const {
  const int lineAcross = columns > 1 ? FLineWidth : 0;
  const int lineDown = rows > 1 ? FLineWidth : 0;
  const int width = FClientWidth;
  const int height = FClientHeight;
  int size = 0;
  switch (FOrientation) {
    case coHorizontal:
      size = std::min(height / rows - lineDown, width / columns / rows - lineAcross);
      break;
    case coVertical:
      size = std::min(width / columns - lineAcross, height / rows / columns - lineDown);
      break;
    case coFixed:
      // Example: a client area of 100 by 40 pixels, with 4 columns, 2 rows and 1-pixel lines,
      // gives min(25 - 1, 20 - 1) = 19.
      size = std::min(width / columns - lineAcross, height / rows - lineDown);
      break;
  }
  // Never below kMinCellSize, even when the client area is too small for cells of that size.
  return std::max(size, kMinCellSize);
}

void TQV_ChannelGrid::Resize(int clientWidth, int clientHeight) {
  FClientWidth = std::max(clientWidth, 0);
  FClientHeight = std::max(clientHeight, 0);
  // From here on CellsFit measures against the real client area.
  FHasClientSize = true;
  // During the grid's own size request, or with KeepSize set, only the client size is kept and the
  // cell size stays as it was.
  if (FInternalCall > 0 || FKeepSize) return;
  // Layout runs first, so the cell size is computed for the new column and row counts.
  Layout();
  FCellSize = ComputeCellSize(FColCount, FRowCount);
  Repaint();
}

void TQV_ChannelGrid::RequestSize() {
  if (!FOnResizeRequest) return;
  // Example: 12 columns of 14-pixel cells with 1-pixel lines ask for a width of 12 * 15 + 4 = 184
  // pixels.
  const int pitch = FCellSize + FLineWidth;
  // The counter stays raised while the handler runs, so any Resize the handler causes returns
  // early.
  ++FInternalCall;
  FOnResizeRequest(FColCount * pitch + kFrameAllowance, FRowCount * pitch + kFrameAllowance);
  --FInternalCall;
}

void TQV_ChannelGrid::Repaint() {
  if (FOnRepaint) FOnRepaint(this);
}

// ---- cells ---------------------------------------------------------------------------------

int TQV_ChannelGrid::GetIndex(int column, int row) const {
  if (column < 0 || row < 0 || column >= FColCount || row >= FRowCount) return 0;
  // position is the 1-based rank among the visible channels, and the loop below turns it into a
  // channel number. Example: with 5 columns filled row by row, column 2 of row 1 is the 8th
  // visible channel.
  const int position = FHorizontal ? column + row * FColCount + 1 : column * FRowCount + row + 1;
  int seen = 0;
  for (int k = 1; k <= FChannels.MaxChannels(); ++k) {
    if (IsVisible(k) && ++seen == position) return k;
  }
  return 0;
}

TQV_GridCell TQV_ChannelGrid::CellAt(int x, int y) const {
  const int pitch = FCellSize + FLineWidth;
  if (x < 0 || y < 0) return {};
  // The line after a cell counts as part of that cell, because pitch includes the line. Example:
  // with pitch 15, x 31 is column 2.
  const TQV_GridCell cell{x / pitch, y / pitch};
  if (cell.Column >= FColCount || cell.Row >= FRowCount) return {};
  return cell;
}

TQV_CellStyle TQV_ChannelGrid::CellStyle(int column, int row) const {
  TQV_CellStyle style;
  style.Channel = GetIndex(column, row);
  style.Frame = kWhite;
  const int k = style.Channel;
  // A position beyond the visible channels is drawn as an empty grey cell.
  if (k == 0) {
    style.Fill = kHiddenFill;
    style.Text = kWhite;
    return style;
  }
  if (FChannels.Enabled(k)) {
    style.Fill = FChannels.Color(k);
    style.Text = ChannelTextColor(style.Fill);
  } else {
    style.Fill = kDisabledFill;
    style.Text = kDisabledText;
    style.Bold = true;
  }
  if (k == FChannels.SelectedChannel()) {
    // When the fill equals the first selection colour or is orange, the second selection colour
    // frames the cell so that the selection stays visible.
    const bool fillHidesColor1 = style.Fill == FSelectedColor1 || style.Fill == kOrangeFill;
    style.Frame = fillHidesColor1 ? FSelectedColor2 : FSelectedColor1;
    style.FrameWidth = kSelectedFrameWidth;
  }
  // The identifier is shown only when a click changes something.
  if (FMouseClickAction != mcaNone) style.Label = FChannels.Id(k);
  style.PersistSign = FChannels.Persist(k);
  return style;
}

// ---- mouse ---------------------------------------------------------------------------------

void TQV_ChannelGrid::MouseDown(int x, int y) {
  FPressed = CellAt(x, y);
}

void TQV_ChannelGrid::MouseUp(int x, int y) {
  const TQV_GridCell pressed = FPressed;
  // Cleared on every release, so each click needs a new press. A release without a press is
  // ignored, because no cell equals the empty one.
  FPressed = {};
  const TQV_GridCell released = CellAt(x, y);
  if (released.IsNone() || released != pressed) return;
  const int k = GetIndex(released.Column, released.Row);
  if (k != 0) ApplyClick(k);
}

void TQV_ChannelGrid::ApplyClick(int k) {
  // Read before any setter runs, so each mode acts on the state the click found.
  const bool enabled = FChannels.Enabled(k);
  switch (FMouseClickAction) {
    case mcaToggleEnabled:
      SetChannelEnabled(k, !enabled);
      break;
    case mcaTogglePersist:
      SetPersistEnabled(k, !FChannels.Persist(k));
      break;
    case mcaSelectedToggleEnabled: {
      const int selected = FChannels.SelectedChannel();
      if (!enabled) {
        SetChannelEnabled(k, true);
      } else if (selected == k || selected <= 0) {
        SetChannelEnabled(k, false);
        // Checked again because ForceOneEnabled may have refused: only a channel that was really
        // switched off loses the selection.
        if (!FChannels.Enabled(k)) SetSelectedChannel(0);
      } else {
        SetSelectedChannel(k);
      }
      break;
    }
    case mcaToggleEnabledPersist:
      // Each click moves one step: off to on, on to on and persistent, and persistent back to off.
      if (!enabled) {
        SetChannelEnabled(k, true);
      } else if (!FChannels.Persist(k)) {
        SetPersistEnabled(k, true);
      } else {
        // Persistence goes with the channel, so that the next click starts the cycle anew.
        SetChannelEnabled(k, false);
        // Checked because ForceOneEnabled may keep the channel on, in which case it also stays
        // persistent.
        if (!FChannels.Enabled(k)) SetPersistEnabled(k, false);
      }
      break;
    case mcaNone:
      break;
  }
}

// ---- settings ------------------------------------------------------------------------------

void TQV_ChannelGrid::ReadSettingsView(TAppSettings& settings, std::string_view prefix) {
  const std::string key(prefix);
  // The defaults are all enabled and none persistent. A shorter string leaves the later channels
  // as they were, and any character other than '1' means off.
  const std::string enabled = settings.GetValue(key, std::string(kMaxChannels, '1'));
  const std::string persist = settings.GetValue(key + "Persist", std::string(kMaxChannels, '0'));
  for (int k = 1; k <= kMaxChannels; ++k) {
    const auto index = static_cast<std::size_t>(k - 1);
    // Set straight on the table, so no handler is called for flags loaded from settings.
    if (index < enabled.size()) FChannels.SetEnabled(k, enabled[index] == '1');
    if (index < persist.size()) FChannels.SetPersist(k, persist[index] == '1');
  }
  FSelectedColor1 = settings.GetUValue(key + "SelectedColor1", FSelectedColor1);
  FSelectedColor2 = settings.GetUValue(key + "SelectedColor2", FSelectedColor2);
  Repaint();
}

void TQV_ChannelGrid::SaveSettingsView(TAppSettings& settings, std::string_view prefix) const {
  const std::string key(prefix);
  settings.SetValue(key, ChannelEnabledString());
  // Both flag strings are written in the same 24-character form that ReadSettingsView reads back.
  settings.SetValue(key + "Persist", FlagString(FChannels, &TQV_ChannelData::Persist));
  settings.SetUValue(key + "SelectedColor1", FSelectedColor1);
  settings.SetUValue(key + "SelectedColor2", FSelectedColor2);
}

}  // namespace zyn
