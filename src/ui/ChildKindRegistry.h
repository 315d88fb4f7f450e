#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "ui/MDIChild.h"

namespace zyn {

// What a new child window is made of. `Preset` is the kind's own start choice for a window
// created without stored settings (the graphic mode, the text column, the Allan quantity).
struct TChildCreateArgs {
  QWidget* Parent = nullptr;
  int Tag = 0;
  std::shared_ptr<TSessionItem> Session;
  TMDIChild::TOnMain OnMain;
  int Preset = 0;
  const TChildServices* Services = nullptr;
};

// The kinds of child windows by their stored view id (1 graphic … 10 debug). The main window
// restores and creates windows through it; each window kind registers its factory.
class TChildKindRegistry {
 public:
  using TFactory = std::function<TMDIChild*(const TChildCreateArgs&)>;

  static constexpr int kGraphic = 1;
  static constexpr int kAllanGraphic = 2;
  static constexpr int kText = 3;
  static constexpr int kRaw = 4;
  static constexpr int kAllanText = 5;
  static constexpr int kGtv = 6;
  static constexpr int kTextSensor = 7;
  static constexpr int kMessage = 8;
  static constexpr int kFDI = 9;
  static constexpr int kDebug = 10;
  // Stores older than this numbered their views differently.
  static constexpr int kViewIdStoreVersion = 5;

  void Register(int id, TFactory factory);
  bool Registered(int id) const;
  // The new window, or null when the kind has no factory.
  TMDIChild* Create(int id, const TChildCreateArgs& args) const;

  // The view id of a store of format `storeVersion`; 0 for an id no kind has.
  static int CurrentViewId(int storedId, int storeVersion);
  // "GraphicChild_" … "DebugChild_"; empty for an unknown id.
  static std::string KindName(int id);

 private:
  std::array<TFactory, kDebug + 1> FFactories;
};

}  // namespace zyn
