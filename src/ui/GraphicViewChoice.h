#pragma once

#include <memory>
#include <string>

namespace zyn {

class TSessionItem;

// What a graph window shows: its one or two sources with mode and channels, and its title.
// Modes are the graph modes 0..7; 8, 9 and 10 ask for an Allan window instead.
struct TGraphicViewChoice {
  static constexpr int kModeAdevFreq = 8;
  static constexpr int kModeAdevPhaseRes = 9;
  static constexpr int kModeAdevPhaseDiff = 10;
  static constexpr int kModeGtvDiff = 5;

  std::shared_ptr<TSessionItem> SessionLeft;
  // None for a standard graphic.
  std::shared_ptr<TSessionItem> SessionRight;
  int ModeLeft = 1;
  int ModeRight = 1;
  bool IsVirtual = false;
  bool IsVirtualRight = false;
  // 24 characters "1"/"0"; empty keeps the flags of the session's channel table.
  std::string ChannelsLeft;
  std::string ChannelsRight;
  // Empty for the automatic title.
  std::string WindowTitle;
  bool Adjust256 = false;
};

}  // namespace zyn
