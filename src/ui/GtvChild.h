#pragma once

#include "data/GTV_DataManagement.h"
#include "ui/ValueTableChild.h"

namespace zyn {

// The text window of a session's time-interval (GTV) part: the newest interval values of its
// real or virtual channels as a table.
class TGtvChild final : public TValueTableChild {
  Q_OBJECT

 public:
  static constexpr int kViewId = 6;

  explicit TGtvChild(const TChildCreateArgs& args);

  int ViewId() const override { return kViewId; }
  std::string KindName() const override { return "GtvChild_"; }
  bool IsGTVView(int /*base*/) const override { return true; }
  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

  // The main window's preset column choice: the interval and its difference.
  static TTextColumnEnabled GetStdColumnGTV();

 protected:
  int StoreChannelCount() const override;
  std::string ModeCaption(int mode) const override;
  bool ModeAvailable(int mode) const override;
  TValueCell DisplayCell(int mode, int channel) override;
  std::string CloseReason() const override;
  bool HasStore() const override { return Store() != nullptr; }
  bool KeepsRowsWithoutChannels(int count) override;
  bool FitsHeight() const override { return true; }
  QString NoDataText() const override { return "no data"; }
  QString NoConnectionText() const override { return "no connection"; }
  const char* ClassName() const override { return "TGtvChild"; }

 private:
  TGTV_DataManagement* Store() const { return BaseInfo(kPrimary).GTV_DM.get(); }
};

}  // namespace zyn
