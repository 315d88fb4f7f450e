#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/QDM_DataManagement.h"
#include "ui/ChildKindRegistry.h"
#include "ui/GraphLegend.h"
#include "ui/GraphScale.h"
#include "ui/GraphicViewChoice.h"
#include "ui/MDIChild.h"
#include "ui/PersistColumns.h"
#include "ui/QV_Plot.h"

class QComboBox;

namespace zyn {

class TGraphPlotArea;
class TQV_Channels;

// What one base of a graph shows and how: the mode, one scale per channel and the channel whose
// scale the axis shows.
struct TGraphInfo {
  int GraphicMode = gmPhase;
  // The channel count seen last; a counter base growing above one channel takes channel 1's scale.
  int ScaleChannelCount = 0;
  // Scales of channels 1..24 (index 0 unused).
  std::array<TScaleInfo, kMaxChannels + 1> Scale{};
  int SelectedChannel = 1;
  bool ValidData = false;

  // The mode's default scale for every channel.
  void ApplyDefaultScale();
  TScaleInfo& SelectedScale() { return Scale[static_cast<std::size_t>(SelectedChannel)]; }
};

// The persistence memory of one base: a bit set per channel with persistence on.
struct TPersistInfo {
  std::array<TPersistColumns, kMaxChannels + 1> PersistBuffer{};

  bool IsEmpty(int kanal) const;
  void Clear();
};

// The strip chart window of one source, or of two ("Double Graphic": base 2 on the right axis).
// The display tick reads, per enabled channel, the entries written since it was last drawn and
// draws only those columns.
class TGraphicChild : public TMDIChild {
  Q_OBJECT

 public:
  static constexpr int kHScaleCount = 3;
  static constexpr int kSettingsVersion = 3;

  explicit TGraphicChild(const TChildCreateArgs& args);
  ~TGraphicChild() override;

  int ViewId() const override { return TChildKindRegistry::kGraphic; }
  std::string KindName() const override { return "GraphicChild_"; }

  // ----- modes, scales and the view dialog -----
  virtual void SetGraphicMode(int mode);
  virtual void SetGraphicModeRight(int mode);
  int GraphicMode(int base) const { return Info(base).GraphicMode; }
  const TGraphInfo& GraphInfo(int base) const { return Info(base); }
  TGraphicViewChoice GetViewSettings() const;
  void SetViewSettings(const TGraphicViewChoice& settings);
  // The base whose scale the axis shows and the buttons change.
  int ActiveBase() const { return FActiveBase; }
  void SelectChannel(int base, int channel);

  // ----- the bottom buttons -----
  // "Range - -" (0, -1), "Range -" (-1, 0), "Range +" (1, 0), "Range ++" (0, 1).
  void DoRange(int diff, int faktor);
  // The newest values of the shown quantity become the centre values ("Center").
  void CenterOnNewest();
  // "Center values...": the dialog preset with the newest values; true when accepted.
  bool CenterValuesDialog();
  void ClearGraph();
  // "Persist...": true when accepted.
  bool PersistDialog();
  // 0 "1 : 1", 1 "1 : 5", 2 "1 : 100".
  void SetHorizontalScale(int hScale);
  int HorizontalScale() const { return FHorizontalScale; }
  void SetAdjust256(bool value);
  bool Adjust256() const { return FAdjust256; }
  TQV_Plot& Plot() { return FPlot; }
  const TPersistInfo& PersistInfo(int base) const { return FPersistInfo[Slot(base)]; }
  // The explanatory text a base shows in the plot instead of data ("no connection", the mode's
  // "no data" text); empty while it draws.
  const std::string& ShownText(int base) const { return FErrorShown[Slot(base)]; }
  // The caption of the mode of a base as the window title shows it.
  std::string ModeCaption(int base) const;
  virtual std::string GetActiveSessionCaption() const;

  // ----- TMDIChild -----
  void UpdateDisplay() override;
  void UpdateSession(int base) override;
  std::string BaseCaption() const override { return GraphCaption(); }
  void UpdateOptions(int what) override;
  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
  int ChannelCount() const override;
  bool IsGTVView(int base) const override;
  void SetSecondSession(std::shared_ptr<TSessionItem> session) override;
  void SetVirtualChannels(bool value) override;
  std::string CopyValuesText() const override;
  QImage RenderImage() override;
  std::string ImageFileTitle() const override;
  // The whole caption as shown, without the main window's number.
  std::string GraphCaption() const;

  void DataReset(int base, bool gtvStore) override;
  void ChannelCountChanged(int base, bool gtvStore) override;
  void RateChanged(int base, int intervalMs) override;
  void ModeChanged(int base, int mode) override;
  void PhaseDiffReset(int base) override;
  void GTVCalibrationChanged(int base) override;
  void WBRDataChanged(int base) override;

 private:
  // Where the drawing of a base stands on one horizontal scale.
  struct TDrawState {
    // Ring index of the next entry to draw.
    int DataX = 0;
    // Entries of the store's total count already taken.
    std::uint64_t Total = 0;
    // False: the next tick starts with the newest entries that fit the plot.
    bool Started = false;
  };
  // The entries a base draws in this tick.
  struct TNewEntries {
    int StartX = 0;
    int Count = 0;
    bool Break = false;
  };

  static std::size_t Slot(int base) { return base == kSecond ? 1 : 0; }
  TGraphInfo& Info(int base) { return FGraphInfo[Slot(base)]; }
  const TGraphInfo& Info(int base) const { return FGraphInfo[Slot(base)]; }
  TDrawState& State(int base) {
    return FDrawState[Slot(base)][static_cast<std::size_t>(FHorizontalScale)];
  }
  THorizontalScale Scale() const { return static_cast<THorizontalScale>(FHorizontalScale); }

  // Marks the base's selected channel in its grid without treating it as the user's choice.
  void ShowSelection(int base);
  void BuildLayout();
  void BuildButtons();
  void ConnectGrid(int base);
  int AllowedMode(int base, int mode) const;
  bool HasBase(int base) const;
  bool UsesSecondBase() const;
  TDataManagement* ModeStore(int base) const;
  int BaseChannelCount(int base) const;
  bool IsVirtualBase(int base) const;
  bool IsAverageShown(int base) const;
  int IntervalMs(int base) const;

  // Display cycle.
  void PrepareBases();
  // False while two sources wait for a common start.
  bool AlignBases();
  std::array<TNewEntries, 2> CollectNewEntries();
  void DrawNewEntries(int base, TNewEntries entries, bool clearColumns);
  void ShowDeviceTime();
  void UpdateChannelCount(int base);
  // The session can deliver the base's mode now.
  bool ModeAvailable(int base) const;
  bool BaseHasEntries(int base) const;
  TNewEntries NewEntries(int base);
  bool NeedsAlignment() const;
  bool SameDevice() const;
  bool FindCommonStart();
  // The base's newest stamp is more than its interval / 1000 + 5 stamps beyond deviceMs.
  bool StampBehind(int base, std::int64_t deviceMs) const;
  bool BaseRunsAhead(int base) const;
  void StartBaseAt(int base, int ringIndex);
  void RestartAtNewest(int base);
  void DrawBase(int base, const TNewEntries& entries, int plotX);
  bool DrawChannel(int base, int k, const TNewEntries& entries, int plotX);
  void ReadHistory(int base, int k, const TNewEntries& entries);
  void DrawPersistence(int base, int plotX, int count);
  void ShowNoData(int base, bool anyData);
  std::string NoDataText(int base) const;
  TColor PersistColor(int base, int k) const;

  // Scales and axes.
  void ApplyAxis(int base);
  void ApplyAxes();
  void ApplyIntervalMs();
  void ApplyModeDefaults(int base);
  void ScaleChanged();
  TChannelValues NewestValues(int base) const;
  void TakeCenterValues(int base, const std::vector<double>& values);
  void ResizePersistence();
  void ClearPersistence();
  void ResetPlot();
  void Redraw();

  // Settings.
  void ReadScales(TAppSettings& settings, const std::string& prefix, int base);
  void ReadScalesVersion2(TAppSettings& settings, const std::string& prefix, int base);
  void SaveScales(TAppSettings& settings, const std::string& prefix, int base) const;

  // Caption and export.
  std::string SourceCaption(int base) const;
  std::string SourceFileTitle() const;
  TGraphLegend Legend() const;

  void OnPlotResized(int width, int height);

  TQV_Plot FPlot;
  std::array<TGraphInfo, 2> FGraphInfo;
  std::array<TPersistInfo, 2> FPersistInfo;
  std::array<std::array<TDrawState, kHScaleCount>, 2> FDrawState{};
  std::array<std::array<int, kHScaleCount>, 2> FPlotX{};
  std::array<std::string, 2> FErrorShown;
  int FActiveBase = kPrimary;
  int FHorizontalScale = 0;
  bool FAdjust256 = false;
  bool FAligned = false;
  bool FShowingSelection = false;
  // Reused for every channel's pixel offsets.
  std::vector<double> FOffsets;
  std::vector<double> FValues;
  TGraphPlotArea* FPlotArea = nullptr;
  std::array<TQV_Channels*, 2> FChannelWidgets{};
  QComboBox* FHScaleBox = nullptr;
};

}  // namespace zyn
