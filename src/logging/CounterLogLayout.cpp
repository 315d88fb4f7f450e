/*
 * Builds the fixed column layout of one log part from its sampler session, and maps each column
 * kind to the session channel list that gives its channel count. Without a session the layout
 * stays all default, so the column walk writes nothing for that part.
 */
#include "logging/CounterLogLayout.h"

namespace zyn {

TSamplerChannelKind ChannelKindOf(TLogChannelKind kind, const TPartLayout& layout) {
  switch (kind) {
    case TLogChannelKind::Virtual:
      return TSamplerChannelKind::Virtual;
    case TLogChannelKind::VirtualGTV:
      return TSamplerChannelKind::VirtualGTV;
    case TLogChannelKind::Own:
      break;
  }
  // Own columns read the GTV list for a GTV session and the real list for any other session.
  return layout.GTVSession ? TSamplerChannelKind::GTV : TSamplerChannelKind::Real;
}

TPartLayout MakePartLayout(const TSimpleLogDefinition& part, const TSamplerSessionInfo* session) {
  TPartLayout layout;
  if (session == nullptr) return layout;
  layout.HasSession = true;
  layout.Sensor = session->IsSensor();
  layout.GTVSession = session->IsGTVSession();
  // A GTV session never gets the sync column, even when it also reports itself as a counter.
  const bool counter = session->IsCounter() && !layout.GTVSession;
  const auto stringClass = part.FStringClass;
  layout.SyncColumn = counter;
  layout.SyncCharacter = counter && (stringClass == TSamplerStringClass::sscStandard ||
                                     stringClass == TSamplerStringClass::sscSpecial ||
                                     stringClass == TSamplerStringClass::sscVirtual);
  layout.FDICount = stringClass == TSamplerStringClass::sscVirtual ? 0 : session->FDICount();
  for (const auto kind :
       {TLogChannelKind::Own, TLogChannelKind::Virtual, TLogChannelKind::VirtualGTV}) {
    // GTVSession must already be set here, because ChannelKindOf reads it to choose the list for
    // own channels.
    layout.Channels[static_cast<std::size_t>(kind)] =
        session->ChannelCount(ChannelKindOf(kind, layout));
  }
  return layout;
}

}  // namespace zyn
