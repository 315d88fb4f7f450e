#pragma once

#include "data/QDM_DataManagement.h"
#include "ui/ValueTableChild.h"

namespace zyn {

// The text window of a counter session: the newest phase, phase difference, frequency and
// residual values of its real or virtual channels as a table.
class TTextChild final : public TValueTableChild {
  Q_OBJECT

 public:
  static constexpr int kViewId = 3;

  explicit TTextChild(const TChildCreateArgs& args);

  int ViewId() const override { return kViewId; }
  std::string KindName() const override { return "TextChild_"; }
  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
  void SetVirtualChannels(bool value) override;

  // The main window's preset column choices.
  static TTextColumnEnabled GetStdColumnFreqAbs();
  static TTextColumnEnabled GetStdColumnPhaseRes();

 protected:
  int StoreChannelCount() const override;
  std::string ModeCaption(int mode) const override;
  bool ModeAvailable(int mode) const override;
  TValueCell DisplayCell(int mode, int channel) override;
  bool ChannelWbr(int channel) const override;
  std::string CloseReason() const override;
  bool HasStore() const override { return Store() != nullptr; }
  const char* ClassName() const override { return "TTextChild"; }

 private:
  TQDM_DataManagement* Store() const { return BaseInfo(kPrimary).QDM_DM.get(); }
  bool MarkedRed(int mode, int channel) const;
};

}  // namespace zyn
