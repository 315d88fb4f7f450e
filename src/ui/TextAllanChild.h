#pragma once

#include "data/App_VirtAllanData.h"
#include "data/QDM_DataManagement.h"
#include "ui/ValueTableChild.h"

namespace zyn {

// The Allan deviation of a counter session's channels as a table: one column per averaging
// time (by default the decades), one row per enabled channel.
class TTextAllanChild final : public TValueTableChild {
  Q_OBJECT

 public:
  static constexpr int kViewId = 5;
  static constexpr int kTauColumns = TVirtAllanData::kTauCount;

  explicit TTextAllanChild(const TChildCreateArgs& args);

  int ViewId() const override { return kViewId; }
  std::string KindName() const override { return "AllanTextChild_"; }
  std::string DefaultCaption() const override;
  void UpdateDisplay() override;
  void RateChanged(int base, int intervalMs) override;
  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

  TAllanMode AllanMode() const { return FAllanMode; }
  void SetAllanMode(TAllanMode mode);
  int IntervalMs() const { return FIntervalMs; }
  void SetIntervalMs(int intervalMs);
  // "100 ms" below a second, else whole seconds ("1 s"); the factor alone without an interval.
  static std::string TauColumnCaption(int tauIndex, int intervalMs);
  // Four significant and two exponent digits; "0" for a zero or invalid value.
  static std::string AllanValueText(double value, char separator);

 protected:
  int StoreChannelCount() const override;
  std::string ModeCaption(int mode) const override;
  bool ModeGrey(int mode) const override { return mode > FLastTau; }
  TValueCell DisplayCell(int mode, int channel) override;
  std::string CloseReason() const override;
  bool HasStore() const override { return Store() != nullptr; }
  bool CaptionSetsWidth() const override { return true; }
  std::string DisplayError() override;
  bool StopsAtChannelWithoutValues(int channel) override;
  QString ModeSample(int mode) const override;
  const char* ClassName() const override { return "TTextAllanChild"; }

 private:
  TQDM_DataManagement* Store() const { return BaseInfo(kPrimary).QDM_DM.get(); }

  TAllanMode FAllanMode = amFreq;
  int FLastTau = -1;
  int FIntervalMs = 0;
  // The values of the channel being drawn, read once per channel and cycle.
  int FValuesChannel = 0;
  std::vector<double> FValues;
};

}  // namespace zyn
