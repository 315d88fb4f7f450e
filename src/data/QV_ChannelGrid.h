#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/App_Settings.h"
#include "data/ColorLuma.h"
#include "data/QV_ChannelData.h"

namespace zyn {

enum TQV_ChannelOrientation : int { coFixed = 0, coHorizontal = 1, coVertical = 2 };

enum TQV_ChannelMouseClickAction : int {
  mcaToggleEnabled = 0,
  mcaTogglePersist = 1,
  mcaNone = 2,
  mcaSelectedToggleEnabled = 3,
  mcaToggleEnabledPersist = 4,
};

class TQV_ChannelGrid;

using TQV_OnChannelEnabled = std::function<void(TQV_ChannelGrid* sender, int channel, bool value)>;
using TQV_OnGridEvent = std::function<void(TQV_ChannelGrid* sender)>;
// The control should take this outer size (pixels).
using TQV_OnResizeRequest = std::function<void(int width, int height)>;

// A cell of the grid; -1 for none.
struct TQV_GridCell {
  int Column = -1;
  int Row = -1;

  bool IsNone() const { return Column < 0 || Row < 0; }
  bool operator==(const TQV_GridCell&) const = default;
};

// How one cell looks.
struct TQV_CellStyle {
  // The channel shown; 0 for a position beyond the visible channels.
  int Channel = 0;
  TColor Fill = 0;
  TColor Text = 0;
  bool Bold = false;
  TColor Frame = 0;
  int FrameWidth = 1;
  // The channel's identifier, centred; empty when clicks do nothing.
  std::string Label;
  // A yellow square with the persistence sign in the lower right third.
  bool PersistSign = false;
};

// The model of the small channel grid that windows embed: a block of square cells, one per
// visible channel, that the user clicks to switch channels on and off, mark them persistent or
// select one. Everything but pixels and toolkit events: layout and cell size from the client
// size, the channel of each cell, each cell's look, the click rules, the events and the view
// settings. Main thread only.
class TQV_ChannelGrid {
 public:
  static constexpr int kMinCellSize = 14;
  static constexpr std::uint32_t kAllVisible = 0xFFFFFF;
  static constexpr TColor kHiddenFill = 0x808080;
  static constexpr TColor kDisabledFill = 0xC0C0C0;
  static constexpr TColor kDisabledText = 0x808080;
  static constexpr TColor kWhite = 0xFFFFFF;
  static constexpr TColor kBorderColor = 0x0000FF;
  static constexpr TColor kPersistSignColor = 0x00FFFF;
  static constexpr int kSelectedFrameWidth = 4;
  static constexpr int kBorderWidth = 4;

  TQV_ChannelGrid();

  // Takes a channel table; lays the cells out again (a fixed layout only repaints).
  void InitChannels(const TQV_ChannelData& table);
  // Takes the virtual table with the enabled and persistence flags of the real one.
  void InitChannels(const TQV_ChannelData& real, const TQV_ChannelData& virtualTable);
  const TQV_ChannelData& Channels() const { return FChannels; }

  TColor ChannelColor(int k) const { return FChannels.Color(k); }
  TColor ChannelDarkColor(int k) const { return FChannels.DarkColor(k); }
  TColor ChannelLightColor(int k) const { return FChannels.LightColor(k); }
  bool ChannelEnabled(int k) const { return FChannels.Enabled(k); }
  bool PersistEnabled(int k) const { return FChannels.Persist(k); }
  // 24 characters "1"/"0".
  std::string ChannelEnabledString() const;

  void SetChannelEnabled(int k, bool value);
  void SetPersistEnabled(int k, bool value);
  int SelectedChannel() const { return FChannels.SelectedChannel(); }
  void SetSelectedChannel(int value);
  bool DrawBorder() const { return FDrawBorder; }

  int MaxChannels() const { return FChannels.MaxChannels(); }
  void SetMaxChannels(int value);
  // Bit n - 1 shows channel n.
  std::uint32_t VisibleMask() const { return FVisibleMask; }
  void SetVisibleMask(std::uint32_t value);
  int VisibleCount() const { return FVisibleCount; }
  TQV_ChannelOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TQV_ChannelOrientation value);
  // Cells are filled row by row (else column by column).
  bool Horizontal() const { return FHorizontal; }
  void SetHorizontal(bool value);
  int CellSize() const { return FCellSize; }
  // At least 14; asks the control for the size that fits the cells.
  void SetCellSize(int value);
  bool KeepSize() const { return FKeepSize; }
  void SetKeepSize(bool value) { FKeepSize = value; }
  int ChannelFontSize() const { return FChannelFontSize; }
  void SetChannelFontSize(int value) { AssignAndRepaint(FChannelFontSize, value); }
  int PersistFontSize() const { return FChannelFontSize / 2; }
  const std::string& PersistSign() const { return FPersistSign; }
  void SetPersistSign(const std::string& value) { AssignAndRepaint(FPersistSign, value); }
  TColor SelectedColor1() const { return FSelectedColor1; }
  void SetSelectedColor1(TColor value) { AssignAndRepaint(FSelectedColor1, value); }
  TColor SelectedColor2() const { return FSelectedColor2; }
  void SetSelectedColor2(TColor value) { AssignAndRepaint(FSelectedColor2, value); }
  TQV_ChannelMouseClickAction MouseClickAction() const { return FMouseClickAction; }
  void SetMouseClickAction(TQV_ChannelMouseClickAction value) {
    AssignAndRepaint(FMouseClickAction, value);
  }
  bool ForceOneEnabled() const { return FForceOneEnabled; }
  void SetForceOneEnabled(bool value) { FForceOneEnabled = value; }

  int ColCount() const { return FColCount; }
  int RowCount() const { return FRowCount; }
  // The counts a fixed layout keeps (filling row by row it keeps the columns); at least 1.
  void SetColCount(int value);
  void SetRowCount(int value);
  int LineWidth() const { return FLineWidth; }
  void SetLineWidth(int value);
  // The control's client area changed size.
  void Resize(int clientWidth, int clientHeight);

  // The channel shown in a cell; 0 for none.
  int GetIndex(int column, int row) const;
  TQV_GridCell CellAt(int x, int y) const;
  TQV_CellStyle CellStyle(int column, int row) const;

  // A click counts when press and release are on the same cell.
  void MouseDown(int x, int y);
  void MouseUp(int x, int y);

  void SetOnChannelEnabled(TQV_OnChannelEnabled handler) { FOnChannelEnabled = std::move(handler); }
  void SetOnChannelSelected(TQV_OnChannelEnabled handler) {
    FOnChannelSelected = std::move(handler);
  }
  void SetOnPersistEnabled(TQV_OnChannelEnabled handler) { FOnPersistEnabled = std::move(handler); }
  void SetOnDimChanged(TQV_OnGridEvent handler) { FOnDimChanged = std::move(handler); }
  void SetOnRepaint(TQV_OnGridEvent handler) { FOnRepaint = std::move(handler); }
  void SetOnResizeRequest(TQV_OnResizeRequest handler) { FOnResizeRequest = std::move(handler); }
  void SetBeep(std::function<void()> beep) { FBeep = std::move(beep); }

  // The key `prefix` holds the enabled flags, prefix + "Persist" the persistence flags (24
  // characters "1"/"0" each), prefix + "SelectedColor1" / "SelectedColor2" the selection colours.
  void ReadSettingsView(TAppSettings& settings, std::string_view prefix);
  void SaveSettingsView(TAppSettings& settings, std::string_view prefix) const;

 private:
  void ApplyClick(int k);
  void RecountVisible();
  bool IsVisible(int k) const;
  int EnabledVisibleCount() const;
  void Layout();
  bool CellsFit(int columns, int rows) const;
  int ComputeCellSize(int columns, int rows) const;
  void RequestSize();
  void Repaint();
  template <typename T>
  void AssignAndRepaint(T& field, const T& value) {
    field = value;
    Repaint();
  }

  TQV_ChannelData FChannels;
  std::string FPersistSign = "P";
  TColor FSelectedColor1 = 0x0000FF;
  TColor FSelectedColor2 = 0x00FFFF;
  bool FDrawBorder = false;
  TQV_ChannelOrientation FOrientation = coHorizontal;
  int FCellSize = kMinCellSize;
  bool FHorizontal = true;
  TQV_GridCell FPressed;
  TQV_ChannelMouseClickAction FMouseClickAction = mcaToggleEnabled;
  bool FForceOneEnabled = false;
  std::uint32_t FVisibleMask = kAllVisible;
  int FVisibleCount = kMaxChannels;
  bool FKeepSize = false;
  int FChannelFontSize = 8;
  int FColCount = 1;
  int FRowCount = 1;
  int FLineWidth = 1;
  int FClientWidth = 0;
  int FClientHeight = 0;
  bool FHasClientSize = false;
  // Above 0 while the grid itself asks the control for a size: that resize is no user's.
  int FInternalCall = 0;
  TQV_OnChannelEnabled FOnChannelEnabled;
  TQV_OnChannelEnabled FOnChannelSelected;
  TQV_OnChannelEnabled FOnPersistEnabled;
  TQV_OnGridEvent FOnDimChanged;
  TQV_OnGridEvent FOnRepaint;
  TQV_OnResizeRequest FOnResizeRequest;
  std::function<void()> FBeep;
};

}  // namespace zyn
