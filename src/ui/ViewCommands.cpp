/*
 * Runs the dialogs that create value windows or change their settings, then applies the user's
 * choice to the window. A fixed table maps each text view type to a window kind and a
 * virtual-channel flag. It is read by type when a window is created and by kind and flag to find
 * the type of an open window. Graphic windows take the whole choice object, while text windows get
 * columns, channel flags and title through ApplyTextChoice. The Allan commands act on a counter
 * session's store and ignore other session kinds.
 */
#include "ui/ViewCommands.h"

#include <QDialog>
#include <array>
#include <utility>

#include "app/ZYN_Sessions.h"
#include "data/QDM_DataManagement.h"
#include "ui/ChildKindRegistry.h"
#include "ui/FormAllanConfig.h"
#include "ui/FormGraphicViewSelection.h"
#include "ui/FormTextViewSelection.h"
#include "ui/GraphicChild.h"
#include "ui/TextAllanChild.h"
#include "ui/UiFeedback.h"
#include "ui/ValueTableChild.h"
#include "ui/ViewSelectionSources.h"

namespace zyn {

namespace {

// The window a text view type makes, and whether it shows virtual channels.
struct TTextKind {
  TTextViewType Type;
  int ViewId;
  bool Virtual;
};

// Each pair of view id and virtual flag occurs once, so lookup by window is unambiguous. The kText
// rows and the kGtv rows differ only in Virtual.
constexpr std::array<TTextKind, 6> kTextKinds = {{
    {tvtQDMStandard, TChildKindRegistry::kText, false},
    {tvtQDMVirtual, TChildKindRegistry::kText, true},
    {tvtQDMRaw, TChildKindRegistry::kRaw, false},
    {tvtQDMAllan, TChildKindRegistry::kAllanText, false},
    {tvtGTVStandard, TChildKindRegistry::kGtv, false},
    {tvtGTVVirtual, TChildKindRegistry::kGtv, true},
}};

// A type not in the table gives null, and NewTextWindow then creates nothing.
const TTextKind* TextKindOfType(TTextViewType type) {
  for (const TTextKind& kind : kTextKinds) {
    if (kind.Type == type) return &kind;
  }
  return nullptr;
}

const TTextKind* TextKindOfWindow(const TMDIChild& child) {
  for (const TTextKind& kind : kTextKinds) {
    // The kind and the virtual flag must both match: a kGtv window with virtual channels maps to
    // tvtGTVVirtual.
    if (kind.ViewId == child.ViewId() && kind.Virtual == child.VirtualChannels()) return &kind;
  }
  return nullptr;
}

// A 24-character "1"/"0" text onto the window's channel grid of `base`; empty changes nothing.
void ApplyChannelFlags(TMDIChild& child, int base, const std::string& flags) {
  TQV_ChannelGrid& grid = child.Channels(base);
  // Characters past kMaxChannels are ignored, and a shorter text leaves the remaining channels as
  // they were. '1' enables a channel; any other character disables it.
  for (std::size_t i = 0; i < flags.size() && i < static_cast<std::size_t>(kMaxChannels); ++i) {
    grid.SetChannelEnabled(static_cast<int>(i) + 1, flags[i] == '1');
  }
}

void ApplyTextChoice(TMDIChild& child, const std::vector<bool>& columns,
                     const std::string& channels, const std::string& title) {
  // Only value table windows take the column choice; other windows get just the channels and the
  // title.
  if (auto* table = dynamic_cast<TValueTableChild*>(&child)) table->SetColumnEnabled(columns);
  ApplyChannelFlags(child, TMDIChild::kPrimary, channels);
  child.SetTitle(title);
}

}  // namespace

TViewCommands::TViewCommands(THost host) : FHost(std::move(host)) {}

void TViewCommands::CaptionsChanged() const {
  if (FHost.CaptionsChanged) FHost.CaptionsChanged();
}

TMDIChild* TViewCommands::NewGraphicWindow() {
  TFormGraphicViewSelection dialog(FHost.Parent, FHost.Sessions(), FHost.ExpertMode(),
                                   FHost.Feedback);
  // A cancelled dialog creates nothing and returns null.
  if (FHost.Feedback->ExecDialog(dialog) != QDialog::Accepted) return nullptr;
  const TGraphicViewChoice choice = dialog.GetViewSettings();
  TMDIChild* child = nullptr;
  // The Allan graphic gets the Allan mode as its preset and only the left channels and the title.
  // Other graphic windows take the whole choice.
  if (dialog.IsAllanSelection()) {
    child = FHost.CreateChild(TChildKindRegistry::kAllanGraphic, choice.SessionLeft,
                              static_cast<int>(dialog.AllanMode()));
    if (child != nullptr) {
      ApplyChannelFlags(*child, TMDIChild::kPrimary, choice.ChannelsLeft);
      child->SetTitle(choice.WindowTitle);
    }
  } else {
    child = FHost.CreateChild(TChildKindRegistry::kGraphic, choice.SessionLeft, choice.ModeLeft);
    if (auto* graph = dynamic_cast<TGraphicChild*>(child)) graph->SetViewSettings(choice);
  }
  // The host is told even when CreateChild returned null.
  CaptionsChanged();
  return child;
}

TMDIChild* TViewCommands::NewTextWindow() {
  TFormTextViewSelection dialog(FHost.Parent, FHost.Sessions(), FHost.ExpertMode(), FHost.Feedback);
  if (FHost.Feedback->ExecDialog(dialog) != QDialog::Accepted) return nullptr;
  const TTextKind* kind = TextKindOfType(dialog.Type());
  const auto session = dialog.Session();
  if (kind == nullptr || !session) return nullptr;
  // Only the Allan text window gets the dialog's Allan mode as preset; every other kind gets 0.
  const int preset =
      kind->ViewId == TChildKindRegistry::kAllanText ? static_cast<int>(dialog.AllanMode()) : 0;
  TMDIChild* child = FHost.CreateChild(kind->ViewId, session, preset);
  if (child == nullptr) return nullptr;
  // Virtual channels are switched on before the choice is applied, so the caption update this
  // triggers is followed by the column and title steps below.
  if (kind->Virtual) child->SetVirtualChannels(true);
  auto* allan = dynamic_cast<TTextAllanChild*>(child);
  const auto* counter = dynamic_cast<const TQVSessionItem*>(session.get());
  // An Allan text window on a counter session takes its interval from that session.
  if (allan != nullptr && counter != nullptr) allan->SetIntervalMs(ViewSourceIntervalMs(*counter));
  ApplyTextChoice(*child, dialog.ColumnChecked(), dialog.ChannelEnabledString(),
                  dialog.WindowTitle());
  CaptionsChanged();
  return child;
}

bool TViewCommands::ChangeWindowSettings(TMDIChild& child) {
  // Every window that is not kGraphic takes the text route, which refuses windows it cannot map.
  if (child.ViewId() == TChildKindRegistry::kGraphic) return ChangeGraphicSettings(child);
  return ChangeTextSettings(child);
}

bool TViewCommands::ChangeGraphicSettings(TMDIChild& child) {
  // A reference dynamic_cast throws std::bad_cast if a kGraphic window is not a TGraphicChild.
  auto& graph = dynamic_cast<TGraphicChild&>(child);
  TFormGraphicViewSelection dialog(FHost.Parent, FHost.Sessions(), FHost.ExpertMode(),
                                   FHost.Feedback);
  dialog.SetViewSettings(graph.GetViewSettings());
  if (FHost.Feedback->ExecDialog(dialog) != QDialog::Accepted) return false;
  graph.SetViewSettings(dialog.GetViewSettings());
  CaptionsChanged();
  return true;
}

bool TViewCommands::ChangeTextSettings(TMDIChild& child) {
  auto* table = dynamic_cast<TValueTableChild*>(&child);
  const TTextKind* kind = TextKindOfWindow(child);
  // Windows that are not value tables, or whose view id and virtual flag match no text kind, get
  // no dialog and false.
  if (table == nullptr || kind == nullptr) return false;
  TTextViewChoice choice;
  // The dialog is prefilled with the window's current session, type, columns, channels, title and,
  // for Allan windows, the Allan mode.
  choice.Session = child.BaseInfo(TMDIChild::kPrimary).Session;
  choice.Type = kind->Type;
  choice.Columns = table->GetColumnEnabled();
  choice.Channels = child.Channels(TMDIChild::kPrimary).ChannelEnabledString();
  choice.WindowTitle = child.Title();
  if (const auto* allan = dynamic_cast<const TTextAllanChild*>(&child)) {
    choice.AllanMode = allan->AllanMode();
  }
  choice.Caption = child.BaseCaption();
  TFormTextViewSelection dialog(FHost.Parent, FHost.Sessions(), FHost.ExpertMode(), FHost.Feedback);
  dialog.SetViewSettings(choice);
  if (FHost.Feedback->ExecDialog(dialog) != QDialog::Accepted) return false;
  ApplyTextChoice(child, dialog.ColumnChecked(), dialog.ChannelEnabledString(),
                  dialog.WindowTitle());
  CaptionsChanged();
  return true;
}

bool TViewCommands::CenterValues(TMDIChild& child) {
  auto* graph = dynamic_cast<TGraphicChild*>(&child);
  return graph != nullptr && graph->CenterValuesDialog();
}

bool TViewCommands::AllanConfiguration(TSessionItem& session) {
  auto* counter = dynamic_cast<TQVSessionItem*>(&session);
  if (counter == nullptr) return false;
  // The dialog starts from the store's current decay, and the new decay is written only on accept.
  TQDM_DataManagement& store = *counter->QDM_DM();
  TFormAllanConfig dialog(FHost.Parent, store.AllanDecay(), FHost.Feedback);
  if (FHost.Feedback->ExecDialog(dialog) != QDialog::Accepted) return false;
  store.SetAllanDecay(dialog.Decay());
  return true;
}

void TViewCommands::AllanRestart(TSessionItem& session) {
  if (auto* counter = dynamic_cast<TQVSessionItem*>(&session)) counter->QDM_DM()->ResetAllan();
}

void TViewCommands::AllanClearPersist(TSessionItem& session) {
  auto* counter = dynamic_cast<TQVSessionItem*>(&session);
  if (counter == nullptr) return;
  // Persisted Allan data is cleared for every channel from 1 to kMaxChannels, not only the enabled
  // ones.
  for (int k = 1; k <= kMaxChannels; ++k) counter->QDM_DM()->ResetAllanPersist(k);
}

}  // namespace zyn
