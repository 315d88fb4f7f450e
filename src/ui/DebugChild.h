#pragma once

#include <string>

#include "app/HeartbeatModel.h"
#include "ui/ChildKindRegistry.h"
#include "ui/MDIChild.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableView;

namespace zyn {

// The heartbeat window of a counter source (expert mode): one row per new heartbeat of the
// counter store, "DeviceMs" and the twelve words. A click on a word column's header shows that
// column in decimal or back in hexadecimal; "ScrollDown" keeps the newest row in view, "Clear"
// empties the list and "Limit" caps the number of rows kept.
class TDebugChild final : public TMDIChild {
  Q_OBJECT

 public:
  static constexpr int kViewId = TChildKindRegistry::kDebug;

  explicit TDebugChild(const TChildCreateArgs& args);
  ~TDebugChild() override;
  TDebugChild(const TDebugChild&) = delete;
  TDebugChild& operator=(const TDebugChild&) = delete;

  int ViewId() const override { return kViewId; }
  std::string KindName() const override { return "DebugChild_"; }

  // The display tick: a heartbeat not seen before becomes the last row.
  void UpdateDisplay() override;
  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
  std::string CopyValuesText() const override;

  // A header click on `column`; the "DeviceMs" column keeps its form.
  void ToggleColumnFormat(int column);
  void ClearRows();
  const THeartbeatModel& Model() const { return FModel; }
  QTableView* Table() const { return FView; }

 private:
  class THeartbeatTable;

  void BuildTable();
  void BuildBottomPanel();
  void WatchLimitKeys();
  bool TakeLimitEntry();
  bool RestoreLimitEntry();
  void ApplyColumnWidths();
  void ShowScrollDown(bool value);

  THeartbeatModel FModel;
  THeartbeatTable* FTable = nullptr;
  QTableView* FView = nullptr;
  QCheckBox* FScrollDown = nullptr;
  QPushButton* FClearButton = nullptr;
  QLineEdit* FLimitEdit = nullptr;
};

}  // namespace zyn
