/*
 * Shows a session's GTV values as a value table. The hooks below answer the base table's questions
 * from the primary base's GTV store, and VirtualChannels() picks its virtual or its real channels.
 * Column choices are saved as text such as "1, 1, 0, 0, " under the prefix's "Columns" key and
 * read back field by field.
 */
#include "ui/GtvChild.h"

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"

namespace zyn {

namespace {

constexpr std::string_view kGtvColumnSeparator = ", ";

// Each flag is followed by the separator, including the last one: {true, false} gives "1, 0, ".
std::string GtvColumnsText(const TTextColumnEnabled& columns) {
  std::string text;
  for (bool enabled : columns) {
    text += enabled ? "1" : "0";
    text += kGtvColumnSeparator;
  }
  return text;
}

// Reads at most count fields, and only an exact "1" counts as on; fields past the end of the text
// stay false. For example, with count 4, "1, 0, 1" gives on, off, on, off. The trailing separator
// written by GtvColumnsText leaves start at the end of the text, which ends the loop.
TTextColumnEnabled GtvColumnsFromText(const std::string& text, std::size_t count) {
  TTextColumnEnabled columns(count, false);
  std::size_t start = 0;
  for (std::size_t i = 0; i < count && start < text.size(); ++i) {
    const std::size_t end = text.find(kGtvColumnSeparator, start);
    columns[i] = text.substr(start, end - start) == "1";
    if (end == std::string::npos) break;
    start = end + kGtvColumnSeparator.size();
  }
  return columns;
}

}  // namespace

TGtvChild::TGtvChild(const TChildCreateArgs& args)
    : TValueTableChild(args, "Text: ", kTextModeGTVCount) {
  StartWindow();
}

TTextColumnEnabled TGtvChild::GetStdColumnGTV() {
  return {true, true, false, false};
}

int TGtvChild::StoreChannelCount() const {
  // Zero channels while the base has no GTV store.
  if (Store() == nullptr) return 0;
  return VirtualChannels() ? Store()->GetVirtualChannelCount() : Store()->ChannelCount();
}

std::string TGtvChild::ModeCaption(int mode) const {
  return std::string(TGTV_DataManagement::GetTextModeCaption(static_cast<TTextModeGTV>(mode)));
}

bool TGtvChild::ModeAvailable(int mode) const {
  return Store() != nullptr && Store()->IsTextModeEnabled(static_cast<TTextModeGTV>(mode));
}

TValueCell TGtvChild::DisplayCell(int mode, int channel) {
  const auto textMode = static_cast<TTextModeGTV>(mode);
  const std::string raw = VirtualChannels() ? Store()->GetTextModeVirtualString(textMode, channel)
                                            : Store()->GetTextModeString(textMode, channel);
  return AlignedCell(mode, raw, false, false);
}

bool TGtvChild::KeepsRowsWithoutChannels(int count) {
  if (LogOn()) Log(".SetChannelCount " + std::to_string(count) + ": alle Kanäle disabled!");
  return true;
}

std::string TGtvChild::CloseReason() const {
  const TBaseInfo& info = BaseInfo(kPrimary);
  // The session check comes first because the later checks dereference it. A non-empty result
  // names why the window closes; an empty one keeps it open.
  if (!info.QVSession) return ".UpdateSession: not a QVSession -> close text window";
  if (info.QVSession->QDMonly()) return ".UpdateSession: QDM only -> close GTV window";
  if (VirtualChannels() && info.GTV_DM && info.GTV_DM->GetVirtualChannelCount() == 0) {
    return ".UpdateSession: no more virtual channels -> close GTV text window";
  }
  return {};
}

void TGtvChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TValueTableChild::ReadSettings(settings, prefix);
  const TBaseInfo& info = BaseInfo(kPrimary);
  // A QDM-only session keeps whatever the base class read and skips the column key.
  if (info.QVSession && info.QVSession->QDMonly()) {
    if (LogOn()) Log(".ReadSettings QDMonly -> no read");
    return;
  }
  // The current choice is the default, so a missing key leaves the columns as they are.
  const std::string text =
      settings.GetValue(prefix + "Columns", GtvColumnsText(GetColumnEnabled()));
  SetColumnEnabled(GtvColumnsFromText(text, kTextModeGTVCount));
}

void TGtvChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TValueTableChild::SaveSettings(settings, prefix);
  settings.SetValue(prefix + "Columns", GtvColumnsText(GetColumnEnabled()));
}

}  // namespace zyn
