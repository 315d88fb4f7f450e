#pragma once

#include <string>
#include <vector>

#include "base/NumberFormat.h"
#include "data/App_VirtAllanData.h"
#include "ui/ChildKindRegistry.h"
#include "ui/MDIChild.h"
#include "ui/QV_AllanPlot.h"

class QGroupBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace zyn {

class TQV_Channels;

// The Allan deviation graph of one counter session: the plot of sigma over tau for the enabled
// channels of one Allan quantity, redrawn when the store's sample counts per tau change, with
// automatic or manual decade scale, min/max bands, restart and "Save" (picture and value
// table into the log root folder).
class TAllanChild final : public TMDIChild {
  Q_OBJECT

 public:
  static constexpr int kViewId = 2;
  static constexpr int kTopMin = -19;
  static constexpr int kTopMax = 3;
  static constexpr int kBottomMin = -20;
  static constexpr int kBottomMax = 4;
  // Width of a value and of a tau caption in the saved table.
  static constexpr int kTableFieldWidth = 11;

  // `args.Preset` is the TAllanMode.
  explicit TAllanChild(const TChildCreateArgs& args);
  ~TAllanChild() override;

  int ViewId() const override { return kViewId; }
  std::string KindName() const override { return "AllanChild_"; }

  TAllanMode AllanMode() const { return FAllanMode; }
  void SetAllanMode(TAllanMode mode);
  void SetIntervalMs(int intervalMs);
  // The number format of log files: the saved table uses its decimal separator.
  // "ADEV[Freq]", "ADEV[PhaseRes]", "ADEV[PhaseDiff]".

  // Writes "ADEV_<letter>_YYMMDD_HHNNSS.jpg" and, with values, the ".txt" table into the log
  // root folder; a failure is shown in the "Save Messages" box. False on a failure.
  bool Save();
  // The table of the ".txt": "Channel/Tau" with the tau captions, then one line per enabled
  // channel; empty while the store has no values. Lines end in CR LF.
  std::string AdevTableText() const;

  void UpdateDisplay() override;
  void UpdateSession(int base) override;
  void UpdateCaption() override;
  void UpdateOptions(int what) override;
  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
  int ChannelCount() const override;
  std::string CopyValuesText() const override;
  QImage RenderImage() override;
  // The caption without the main window's number: the user title or source and quantity.

  void DataReset(int base, bool gtvStore) override;
  void ChannelCountChanged(int base, bool gtvStore) override;
  void RateChanged(int base, int intervalMs) override;
  void ModeChanged(int base, int mode) override;
  void PhaseDiffReset(int base) override;
  void WBRDataChanged(int base) override;

  // ----- parts, for the main window and tests -----
  const TQV_AllanPlot& Plot() const { return FPlot; }
  // How often the channels were drawn.
  int DrawCount() const { return FDrawCount; }
  const std::string& LastTauCountString() const { return FLastTauCountString; }
  QRadioButton* AutoButton() const { return FAutoButton; }
  QRadioButton* ManualButton() const { return FManualButton; }
  QSpinBox* TopSpin() const { return FTopSpin; }
  QSpinBox* BottomSpin() const { return FBottomSpin; }
  QPushButton* PersistButton() const { return FPersistButton; }
  QPushButton* ClearPersistButton() const { return FClearPersistButton; }
  QPushButton* RestartButton() const { return FRestartButton; }
  QPushButton* SaveButton() const { return FSaveButton; }
  TQV_Channels* ChannelGrid() const { return FChannelGrid; }
  QWidget* PlotView() const { return FPlotView; }

 private:
  void BuildControls();
  QGroupBox* BuildScaleGroup();
  QGroupBox* BuildPersistGroup();
  void WatchChannelGrid();
  void ForceRedraw() { FLastTauCountString.clear(); }
  void RedrawNow();
  void SyncPlotSize();
  // At the widget's size and with the newest values.
  void BringPictureUpToDate();
  void DrawChannels();
  // False while the store has no channels.
  bool TakeChannelCount();
  // One step of the display cycle: a failure is logged and passed on to the display tick.
  template <typename Step>
  auto DisplayStep(const char* failure, Step step) const;
  void UpdateAllanModeError();
  std::string TauCountString() const;
  void SetScaleType(TScaleType type);
  void ShowScaleControls();
  void TopChanged(int value);
  void BottomChanged(int value);
  void ApplyManualScale(int bottom, int top);
  void TogglePersist();
  void ClearPersist();
  void Restart();
  bool SessionFitsWindow();
  void CloseWindow(const std::string& reason);
  std::vector<std::vector<std::string>> AdevTableCells() const;
  static bool WriteTable(const std::string& path, const std::string& table);
  void ShowSaveFailed(const std::string& path);
  void Log(const std::string& text) const;

  TAllanMode FAllanMode = amFreq;
  // The primary channel grid, also for reading in const members.
  TQV_ChannelGrid* FGrid;
  std::string FLastTauCountString;
  bool FPersistOn = false;
  std::string FAllanModeError;
  bool FInternalCall = false;
  int FDrawCount = 0;
  TQV_AllanPlot FPlot;
  QWidget* FPlotView = nullptr;
  QGroupBox* FScaleGroup = nullptr;
  QRadioButton* FAutoButton = nullptr;
  QRadioButton* FManualButton = nullptr;
  QWidget* FManualControls = nullptr;
  QSpinBox* FTopSpin = nullptr;
  QSpinBox* FBottomSpin = nullptr;
  QPushButton* FPersistButton = nullptr;
  QPushButton* FClearPersistButton = nullptr;
  QPushButton* FRestartButton = nullptr;
  QPushButton* FSaveButton = nullptr;
  TQV_Channels* FChannelGrid = nullptr;
};

}  // namespace zyn
