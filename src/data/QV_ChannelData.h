#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/App_Settings.h"
#include "data/ColorLuma.h"
#include "device/core/QV_CommonTypes.h"

namespace zyn {

// Colours every channel table offers outside 1..24 (the button face of the windows).
inline constexpr TColor kButtonFaceColor = 0xF0F0F0;

// The default colour of channel k (1..24) in a palette: 0 real channels, 2 sensor sessions,
// 3 GTV channels, 4 virtual channels, 5 virtual GTV channels; any other palette counts as 0.
TColor PaletteColor(int palette, int k);
// White or black, whichever is readable on `color`.
TColor ChannelTextColor(TColor color);
// Ids and names are stored as lists separated by ", ": an entry holding the separator would
// shift every later entry after a restart.
bool FitsChannelList(std::string_view entry);

// The channel table of a session: identifier, name, colour (with its darker and lighter
// forms), enabled and persistence flags of channels 1..24, the maximum channel count and the
// selected channel. Outside 1..24 getters answer the button face colour, empty texts and false;
// setters ignore the call.
class TQV_ChannelData {
 public:
  static constexpr int kDarkLuma = -50;
  static constexpr int kLightLuma = 80;
  // The selected channel when none is selected and a border surrounds the whole grid.
  static constexpr int kNoneWithBorder = -1;

  explicit TQV_ChannelData(int palette = 0);

  bool Enabled(int k) const;
  void SetEnabled(int k, bool value);
  bool Persist(int k) const;
  void SetPersist(int k, bool value);
  TColor Color(int k) const;
  TColor DarkColor(int k) const;
  TColor LightColor(int k) const;
  // Also sets the dark and the light colour.
  void SetColor(int k, TColor color);
  std::string Id(int k) const;
  void SetId(int k, const std::string& id);
  std::string Name(int k) const;
  void SetName(int k, const std::string& name);

  int MaxChannels() const { return FMaxChannels; }
  // At most 24; 0 and negative values are ignored.
  void SetMaxChannels(int value);
  int SelectedChannel() const { return FSelectedChannel; }
  void SetSelectedChannel(int value) { FSelectedChannel = value; }

  // The keys "Ids", "Names" and "Colors" below `prefix`: 24 entries separated by ", " (from
  // layout version 1; version 0 kept "Name_" + n and "Color_" + n). A short list keeps the
  // current entries for the rest; a colour that is no colour value keeps the current colour.
  void ReadSettingsSession(TAppSettings& settings, std::string_view prefix);
  // Writes the three lists (nothing when every name is empty) and raises the layout version
  // to 1. ", " inside an id or a name is written as ",", so that each list keeps 24 entries.
  void SaveSettingsSession(TAppSettings& settings, std::string_view prefix) const;

 private:
  struct TChannel {
    bool Enabled = true;
    bool Persist = false;
    TColor Color = 0;
    TColor DarkColor = 0;
    TColor LightColor = 0;
    std::string Id;
    std::string Name;
  };

  static bool IsChannel(int k) { return k >= 1 && k <= kMaxChannels; }
  const TChannel* Find(int k) const;
  TChannel* Find(int k);
  void ReadVersion0(TAppSettings& settings, std::string_view prefix);

  std::array<TChannel, kMaxChannels> FChannels;
  int FMaxChannels = kMaxChannels;
  int FSelectedChannel = 0;
};

}  // namespace zyn
