/*
 * The raw-data text window. It builds a panel under the table that holds the channel grid of the
 * primary base, starts it hidden, and shows or hides it from the top-left cell, which then reads
 * "-" or "+". Enabling or disabling a channel in that grid requests the rows again. Cell text, the
 * channel count and the mode caption come from the primary base's data store. CloseReason names a
 * session that is not a QV session, or is GTV-only.
 */
#include "ui/RawChild.h"

#include <QVBoxLayout>

#include "app/ZYN_Sessions.h"
#include "ui/QV_Channels.h"

namespace zyn {

TRawChild::TRawChild(const TChildCreateArgs& args) : TValueTableChild(args, "Text: Raw Data", 1) {
  FBottomPanel = new QWidget(this);
  auto* layout = new QVBoxLayout(FBottomPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  // The grid widget works on the primary base's channel grid, which the base owns.
  FQVChannels = new TQV_Channels(FBottomPanel, Channels(kPrimary), Services().Feedback);
  layout->addWidget(FQVChannels);
  ContentLayout()->addWidget(FBottomPanel);
  FBottomPanel->hide();
  // The channel number and the new state are ignored; any change makes the table fetch all its
  // rows again.
  Channels(kPrimary).SetOnChannelEnabled(
      [this](TQV_ChannelGrid*, int /*channel*/, bool /*value*/) { RequestRows(); });
  StartWindow();
}

// The grid widget lets go of the channel grid when it goes, and the grid is the base's member:
// the widget must go first.
TRawChild::~TRawChild() = default;

bool TRawChild::ChannelGridShown() const {
  return !FBottomPanel->isHidden();
}

void TRawChild::TopLeftClicked() {
  // The new state is the opposite of what is shown now, so each click toggles the panel.
  const bool show = !ChannelGridShown();
  FBottomPanel->setVisible(show);
  SetTopLeftText(show ? "-" : "+");
}

int TRawChild::StoreChannelCount() const {
  // Zero when the primary base has no data store.
  return Store() != nullptr ? Store()->ChannelCount() : 0;
}

std::string TRawChild::ModeCaption(int /*mode*/) const {
  return std::string(TQDM_DataManagement::GetTextRawDataCaption());
}

TValueCell TRawChild::DisplayCell(int mode, int channel) {
  // Every channel gets one plain text cell, whatever the mode.
  return PlainCell(mode, Store()->GetTextRawDataString(channel));
}

std::string TRawChild::CloseReason() const {
  const TBaseInfo& info = BaseInfo(kPrimary);
  // GTV-only is tested only after QVSession is known to be set; an empty string is returned when
  // neither case holds.
  if (!info.QVSession) return ".UpdateSession: not a QVSession -> close text window";
  if (info.QVSession->GTVonly()) return ".UpdateSession: GTV only -> close QDM window";
  return {};
}

}  // namespace zyn
