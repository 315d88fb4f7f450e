/*
 * Answers the view selection dialogs' questions about a source from its session and its QDM and
 * GTV stores. The part tests gate the channel counts, so a store is only asked for virtual
 * channels when the session has that part.
 */
#include "ui/ViewSelectionSources.h"

#include "app/ZYN_Sessions.h"

namespace zyn {

std::string ViewSourceListCaption(const TSessionItem& session) {
  const std::string friendly = session.FriendlyName();
  // An unnamed session shows "Source " plus its letter, and the number is the index plus one:
  // index 2, no friendly name and letter X give "3: Source X".
  const std::string name = friendly.empty() ? std::string("Source ") + session.Letter() : friendly;
  return std::to_string(session.Index() + 1) + ": " + name;
}

std::shared_ptr<TQVSessionItem> ViewSourceCounterSession(
    const std::shared_ptr<TSessionItem>& session) {
  // Null, or any type other than stCounter, yields null, and so does a counter that is not a
  // TQVSessionItem.
  if (!session || session->SessionType() != stCounter) return nullptr;
  return std::dynamic_pointer_cast<TQVSessionItem>(session);
}

std::shared_ptr<TQVSessionItem> ViewSourceGtvSession(
    const std::shared_ptr<TQVSessionItem>& session) {
  if (session->IsCopy()) return session;
  const auto linked = session->LinkedSession();
  return linked ? linked : session;
}

bool ViewSourceHasQdmPart(const TQVSessionItem& session) {
  // A copy shows the GTV part of its original.
  return !session.IsCopy() && !session.GTVonly();
}

bool ViewSourceHasGtvPart(const TQVSessionItem& session) {
  return session.IsCopy() || !session.QDMonly();
}

int ViewSourceVirtualQdmCount(const TQVSessionItem& session) {
  return ViewSourceHasQdmPart(session) ? session.QDM_DM()->GetVirtualChannelCount() : 0;
}

int ViewSourceVirtualGtvCount(const TQVSessionItem& session) {
  return ViewSourceHasGtvPart(session) ? session.GTV_DM()->GetVirtualChannelCount() : 0;
}

bool ViewQdmTextModeAvailable(const TQDM_DataManagement& store, TTextModeQDM mode) {
  return !store.ValueHeader().ModeValid() || store.IsTextModeEnabled(mode);
}

bool ViewGtvTextModeAvailable(const TGTV_DataManagement& store, TTextModeGTV mode) {
  return store.ChannelCount() == 0 || store.IsTextModeEnabled(mode);
}

std::string ViewAllanModeHint(const TQDM_DataManagement& store, TAllanMode mode) {
  return store.CheckAllanMode(mode);
}

int ViewSourceIntervalMs(const TQVSessionItem& session) {
  constexpr int kFallbackMs = 1000;
  // The store's interval comes first, then the session's, and zero or negative values fall
  // through: a store at 0 and a session at 500 give 500.
  if (const int storeMs = session.QDM_DM()->IntervalMs(); storeMs > 0) return storeMs;
  if (const int sessionMs = session.GetIntervalMs(); sessionMs > 0) return sessionMs;
  return kFallbackMs;
}

}  // namespace zyn
