/*
 * Builds the fixture's services and its sessions. The services read the fixture's members through
 * lambdas bound to this object, so each call returns the member's current value, including changes
 * a test makes after construction. Copying is deleted, which keeps that pointer valid. Sessions
 * get their settings from keys written under their prefix.
 */
#include "ui/support/ViewFixture.h"

#include "app/ZYN_Sessions.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "ui/MDIChild.h"

namespace zyn::test {

TViewFixture::TViewFixture() {
  Services.Feedback = &Feedback;
  Services.TheClock = &TheClock;
  Services.LogRootFolder = [this] { return LogRoot.Path().string(); };
  Services.WindowFormat = [this] { return WindowFormat; };
  Services.LogFormat = [this] { return LogFormat; };
  Services.ExpertMode = [this] { return ExpertMode; };
  Services.ChangeSettings = [this](TMDIChild& child) {
    // Only records the asking window's tag.
    ChangeSettingsAsked.push_back(child.Tag());
  };
}

TViewFixture::~TViewFixture() = default;

std::shared_ptr<TQVSessionItem> TViewFixture::MakeSession(int index, TKeys keys) {
  TSessionEnv env;
  env.Multi = FMulti;
  env.Host = &FHost;
  env.Sync = &FHost;
  env.Sampler = &FHost;
  env.SessionClock = &TheClock;
  const std::string prefix = "Session_" + std::to_string(index) + "_";
  // Keys are stored under the session's prefix before ReadSettings, which reads them from there.
  for (const auto& [key, value] : keys) FSettings.SetValue(prefix + key, value);
  auto session = TQVSessionItem::Create(env, FLogger.Id(), index);
  session->ReadSettings(FSettings, prefix);
  // Both stores are set to need no synchronization.
  session->QDM_DM()->SetSynchronizedNeeded(false);
  session->GTV_DM()->SetSynchronizedNeeded(false);
  return session;
}

const std::shared_ptr<TQVSessionItem>& TViewFixture::Session() {
  if (!FSession) FSession = MakeSession(0);
  return FSession;
}

std::shared_ptr<TQDM_DataManagement> TViewFixture::QDM() {
  return Session()->QDM_DM();
}

std::shared_ptr<TGTV_DataManagement> TViewFixture::GTV() {
  return Session()->GTV_DM();
}

TChildCreateArgs TViewFixture::Args(int preset, int tag) {
  TChildCreateArgs args;
  args.Tag = tag;
  args.Session = Session();
  args.Preset = preset;
  args.Services = &Services;
  return args;
}

}  // namespace zyn::test
