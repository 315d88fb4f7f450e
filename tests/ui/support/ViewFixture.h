#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/App_Settings.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeMulti.h"
#include "support/RecordingSessionHost.h"
#include "support/TempFolder.h"
#include "ui/ChildKindRegistry.h"
#include "ui/ChildServices.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
class TGTV_DataManagement;
class TQDM_DataManagement;
class TQVSessionItem;
}  // namespace zyn

namespace zyn::test {

// What a window test needs around a child window: counter sessions with real stores (fed with
// TCounterFeeder), the services the main window lends (scripted boxes, a fake clock, the window
// number format, a temporary log root folder) and the creation arguments of a window.
class TViewFixture {
 public:
  using TKeys = std::initializer_list<std::pair<std::string, std::string>>;

  TViewFixture();
  ~TViewFixture();
  TViewFixture(const TViewFixture&) = delete;
  TViewFixture& operator=(const TViewFixture&) = delete;

  // Counter session `index` ("A" + index), read from `keys` below "Session_<index>_".
  std::shared_ptr<TQVSessionItem> MakeSession(int index, TKeys keys = {});
  // Session 0, made on first use.
  const std::shared_ptr<TQVSessionItem>& Session();
  std::shared_ptr<TQDM_DataManagement> QDM();
  std::shared_ptr<TGTV_DataManagement> GTV();

  // Creation arguments for a window on Session() (parent none).
  TChildCreateArgs Args(int preset = 0, int tag = 1);

  TScriptedUiFeedback Feedback;
  FakeClock TheClock;
  TFormatSettings WindowFormat;
  TFormatSettings LogFormat;
  bool ExpertMode = false;
  // Windows whose "Change Window Settings..." was asked for, by tag.
  std::vector<int> ChangeSettingsAsked;
  TempFolder LogRoot;
  TChildServices Services;

 private:
  std::shared_ptr<FakeMulti> FMulti = std::make_shared<FakeMulti>();
  RecordingSessionHost FHost;
  CapturingLogger FLogger;
  TAppSettings FSettings;
  std::shared_ptr<TQVSessionItem> FSession;
};

}  // namespace zyn::test
