/*
 * Holds one factory per view id 1..10 and the kind names by id, and translates view ids saved by
 * stores older than format 5 into current ids. Create returns null for any id without a factory.
 */
#include "ui/ChildKindRegistry.h"

#include <utility>

namespace zyn {

namespace {

using R = TChildKindRegistry;

// Indexed by view id. Slot 0 has no kind.
constexpr std::array<const char*, R::kDebug + 1> kKindNames = {
    "",          "GraphicChild_", "AllanChild_",   "TextChild_", "RawChild_",  "AllanTextChild_",
    "GtvChild_", "TextSensor_",   "MessageChild_", "FDIChild_",  "DebugChild_"};

// The view ids of stores before format 5, by old id.
constexpr std::array<int, 18> kOldViewIds = {
    0,           R::kGraphic, R::kGraphic, R::kGraphic, R::kText,         R::kText,
    R::kText,    R::kText,    R::kMessage, R::kFDI,     R::kRaw,          R::kTextSensor,
    R::kGraphic, R::kGraphic, R::kText,    R::kGtv,     R::kAllanGraphic, R::kAllanText};

// 0 and anything above kDebug never name a kind.
bool ValidId(int id) {
  return id >= R::kGraphic && id <= R::kDebug;
}

}  // namespace

void TChildKindRegistry::Register(int id, TFactory factory) {
  // Out-of-range ids are ignored. Registering the same id again replaces the factory.
  if (ValidId(id)) FFactories[static_cast<std::size_t>(id)] = std::move(factory);
}

bool TChildKindRegistry::Registered(int id) const {
  // An id counts as registered only if its factory is non-empty.
  return ValidId(id) && FFactories[static_cast<std::size_t>(id)] != nullptr;
}

TMDIChild* TChildKindRegistry::Create(int id, const TChildCreateArgs& args) const {
  if (!Registered(id)) return nullptr;
  return FFactories[static_cast<std::size_t>(id)](args);
}

int TChildKindRegistry::CurrentViewId(int storedId, int storeVersion) {
  // Version 5 keeps stored 2 as 2. Version 4 maps stored 2 to kGraphic, stored 16 to
  // kAllanGraphic, and 18 or a negative id to 0.
  if (storeVersion >= kViewIdStoreVersion) return ValidId(storedId) ? storedId : 0;
  if (storedId < 0 || storedId >= static_cast<int>(kOldViewIds.size())) return 0;
  return kOldViewIds[static_cast<std::size_t>(storedId)];
}

std::string TChildKindRegistry::KindName(int id) {
  // KindName(2) is "AllanChild_"; KindName(0) is empty.
  return ValidId(id) ? kKindNames[static_cast<std::size_t>(id)] : std::string();
}

}  // namespace zyn
