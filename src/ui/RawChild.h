/*
 * Declares the raw-data table window on top of the value-table base. It fills the base's hooks
 * with its own answers: channel count, mode caption, cell text, row labels, empty-state texts and
 * close reason, mostly taken from the primary base's data store. It also holds the bottom panel
 * and the channel grid widget that its constructor creates under the table.
 */
#pragma once

#include "data/QDM_DataManagement.h"
#include "ui/ValueTableChild.h"

namespace zyn {

class TQV_Channels;

// The raw time stamps of a counter session's channels as a table. The top-left cell shows and
// hides the channel grid below the table.
class TRawChild final : public TValueTableChild {
  Q_OBJECT

 public:
  // The view id that ViewId reports for this window kind.
  static constexpr int kViewId = 4;

  explicit TRawChild(const TChildCreateArgs& args);
  ~TRawChild() override;
  TRawChild(const TRawChild&) = delete;
  TRawChild& operator=(const TRawChild&) = delete;

  int ViewId() const override { return kViewId; }
  std::string KindName() const override { return "RawChild_"; }
  std::string DefaultCaption() const override { return "Text: Raw Data"; }
  bool ChannelGridShown() const;

 protected:
  int StoreChannelCount() const override;
  std::string ModeCaption(int mode) const override;
  TValueCell DisplayCell(int mode, int channel) override;
  std::string CloseReason() const override;
  // A window without a data store has nothing to show; Store can be null.
  bool HasStore() const override { return Store() != nullptr; }
  void TopLeftClicked() override;
  // Rows are labelled with their index k as it is given.
  QString RowLabel(int k) override { return QString::number(k); }
  QString NoDataText() const override { return "no data"; }
  QString NoConnectionText() const override { return "no connection"; }
  const char* ClassName() const override { return "TRawChild"; }

 private:
  // The data store of the primary base, or null when that base has none.
  TQDM_DataManagement* Store() const { return BaseInfo(kPrimary).QDM_DM.get(); }

  // Parented to the window and hidden at first; the top-left cell toggles it.
  QWidget* FBottomPanel = nullptr;
  TQV_Channels* FQVChannels = nullptr;
};

}  // namespace zyn
