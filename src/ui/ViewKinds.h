#pragma once

namespace zyn {

class TChildKindRegistry;

// Registers the graph, text, raw, Allan, GTV and heartbeat windows with their view ids.
void RegisterViewKinds(TChildKindRegistry& registry);

}  // namespace zyn
