#include "ui/MDIChild.h"

#include <QFrame>
#include <QMdiSubWindow>
#include <QVBoxLayout>
#include <utility>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "ui/QtColor.h"

namespace zyn {

namespace {

constexpr int kColorPanelHeight = 4;
// New windows are offset by this many pixels per session index.
constexpr int kOffsetPerSession = 20;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 400;
constexpr int kStoreVersion = 5;

}  // namespace

void TBaseInfo::Assign(std::shared_ptr<TSessionItem> session) {
  Clear();
  if (!session) return;
  sIndex = session->Index();
  DataManagement = session->DataManagement();
  QVSession = std::dynamic_pointer_cast<TQVSessionItem>(session);
  if (QVSession) {
    QDM_DM = QVSession->QDM_DM();
    GTV_DM = QVSession->GTV_DM();
  }
  Session = std::move(session);
}

void TBaseInfo::Clear() {
  sIndex = -1;
  Session.reset();
  DataManagement.reset();
  QVSession.reset();
  QDM_DM.reset();
  GTV_DM.reset();
}

TMDIChild::TMDIChild(QWidget* parent, int tag, std::shared_ptr<TSessionItem> session,
                     TOnMain onMain, std::string defaultTitle)
    : QWidget(parent),
      FTag(tag),
      FOnMain(std::move(onMain)),
      FDefaultTitle(std::move(defaultTitle)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FColorPanel = new QFrame(this);
  FColorPanel->setFixedHeight(kColorPanelHeight);
  FColorPanel->setAutoFillBackground(true);
  layout->addWidget(FColorPanel);
  FContentLayout = new QVBoxLayout();
  FContentLayout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(FContentLayout, 1);
  FBaseInfo[0].Assign(std::move(session));
  resize(kDefaultWidth, kDefaultHeight);
}

TMDIChild::~TMDIChild() {
  if (FOnMain) FOnMain(FTag);
}

QWidget* TMDIChild::Frame() {
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) return sub;
  return this;
}

int TMDIChild::BaseOf(const TSessionItem& session) const {
  for (int base : {kPrimary, kSecond}) {
    if (BaseInfo(base).Session.get() == &session) return base;
  }
  return 0;
}

std::string TMDIChild::BaseCaption() const {
  if (!FTitle.empty()) return FTitle;
  const TBaseInfo& info = BaseInfo(kPrimary);
  if (!info.Session) return FDefaultTitle;
  const std::string name = info.Session->FriendlyName();
  const std::string letter(1, info.Session->Letter());
  return (name.empty() ? "[" + letter + "] " : "[" + letter + ": " + name + "] ") + FDefaultTitle;
}

void TMDIChild::SetSameCaptionNumber(int number) {
  if (number == FSameCaptionNumber) return;
  FSameCaptionNumber = number;
  ApplyCaption();
}

void TMDIChild::SetTitle(const std::string& title) {
  FTitle = title;
  UpdateCaption();
}

void TMDIChild::UpdateCaption() {
  ApplyCaption();
}

void TMDIChild::ApplyCaption() {
  std::string caption = BaseCaption();
  if (FSameCaptionNumber > 0) caption += "   (" + std::to_string(FSameCaptionNumber) + ")";
  setWindowTitle(QString::fromStdString(caption));
}

void TMDIChild::SetSecondSession(std::shared_ptr<TSessionItem> session) {
  BaseInfo(kSecond).Assign(std::move(session));
  if (BaseInfo(kSecond).Session) UpdateSession(kSecond);
}

void TMDIChild::SetVirtualChannels(bool value) {
  FVirtualChannels = value;
  for (int base : {kPrimary, kSecond}) {
    if (BaseInfo(base).Session) UpdateSession(base);
  }
}

void TMDIChild::PrepareSessionChange(int base) {
  TBaseInfo& info = BaseInfo(base);
  info.FPrepareSessionChange = true;
  info.FPrepareOldOpenString = info.Session ? info.Session->OpenString() : std::string();
}

void TMDIChild::SessionChanged(int base, std::shared_ptr<TSessionItem> session) {
  TBaseInfo& info = BaseInfo(base);
  const std::string oldOpenString = info.FPrepareOldOpenString;
  info.Assign(std::move(session));
  info.FSessionChanged = info.Session && info.Session->OpenString() != oldOpenString;
  info.FPrepareSessionChange = false;
  info.FPrepareOldOpenString.clear();
  UpdateSession(base);
  DataReset(base, false);
}

void TMDIChild::UpdateSession(int base) {
  const TBaseInfo& info = BaseInfo(base);
  if (!info.Session) return;
  if (base == kPrimary) {
    QPalette palette = FColorPanel->palette();
    palette.setColor(QPalette::Window, ToQColor(info.Session->Color()));
    FColorPanel->setPalette(palette);
  }
  if (FVirtualChannels) {
    Channels(base).InitChannels(info.Session->VirtualChannelData());
  } else {
    Channels(base).InitChannels(info.Session->ChannelData());
  }
  UpdateCaption();
}

void TMDIChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  FDefaultSettings = settings.GetValue(prefix + "DefaultSettings", true);
  const int offset = kOffsetPerSession * std::max(0, BaseInfo(kPrimary).sIndex);
  QWidget* frame = Frame();
  frame->setGeometry(settings.GetValue(prefix + "Left", offset),
                     settings.GetValue(prefix + "Top", offset),
                     settings.GetValue(prefix + "Width", frame->width()),
                     settings.GetValue(prefix + "Height", frame->height()));
  FTitle = settings.GetValue(prefix + "Title", std::string());
  FVirtualChannels = settings.GetValue(prefix + "VirtualChannels", false);
  for (int base : {kPrimary, kSecond}) {
    Channels(base).ReadSettingsView(settings, prefix + "Channel" + std::to_string(base) + "_");
    if (BaseInfo(base).Session) UpdateSession(base);
  }
  UpdateCaption();
}

void TMDIChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  settings.SetVersionFormat(kStoreVersion);
  settings.SetValue(prefix + "DefaultSettings", false);
  const QRect bounds = Frame()->geometry();
  settings.SetValue(prefix + "Left", bounds.left());
  settings.SetValue(prefix + "Top", bounds.top());
  settings.SetValue(prefix + "Width", bounds.width());
  settings.SetValue(prefix + "Height", bounds.height());
  settings.SetValue(prefix + "Title", FTitle);
  settings.SetValue(prefix + "VirtualChannels", FVirtualChannels);
  for (int base : {kPrimary, kSecond}) {
    Channels(base).SaveSettingsView(settings, prefix + "Channel" + std::to_string(base) + "_");
  }
}

}  // namespace zyn
