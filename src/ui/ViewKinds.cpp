/*
 * Fills a child-kind registry with one factory per view id, so the registry can later build the
 * matching window class from creation arguments.
 */
#include "ui/ViewKinds.h"

#include "ui/AllanChild.h"
#include "ui/ChildKindRegistry.h"
#include "ui/DebugChild.h"
#include "ui/GraphicChild.h"
#include "ui/GtvChild.h"
#include "ui/RawChild.h"
#include "ui/TextAllanChild.h"
#include "ui/TextChild.h"

namespace zyn {

namespace {

template <typename TChild>
TChildKindRegistry::TFactory FactoryOf() {
  // Each instantiation yields a captureless lambda that constructs TChild from the arguments and
  // returns it as a raw TMDIChild pointer.
  return [](const TChildCreateArgs& args) -> TMDIChild* { return new TChild(args); };
}

}  // namespace

void RegisterViewKinds(TChildKindRegistry& registry) {
  registry.Register(TChildKindRegistry::kGraphic, FactoryOf<TGraphicChild>());
  registry.Register(TChildKindRegistry::kAllanGraphic, FactoryOf<TAllanChild>());
  registry.Register(TChildKindRegistry::kText, FactoryOf<TTextChild>());
  registry.Register(TChildKindRegistry::kRaw, FactoryOf<TRawChild>());
  registry.Register(TChildKindRegistry::kAllanText, FactoryOf<TTextAllanChild>());
  registry.Register(TChildKindRegistry::kGtv, FactoryOf<TGtvChild>());
  registry.Register(TChildKindRegistry::kDebug, FactoryOf<TDebugChild>());
}

}  // namespace zyn
