/*
 * Implements the base of every child window: a fixed colour strip above a content layout that
 * derived windows fill, and two source slots (primary and second), each pairing a TBaseInfo with a
 * channel grid. A source change is a two-step call: PrepareSessionChange remembers the old open
 * string, then SessionChanged reassigns the slot, flags a real change, runs UpdateSession and
 * DataReset. UpdateSession rebuilds the grid from the session's channel table but keeps the grid's
 * own enabled, persist and selected state. Settings are read and written under a caller's prefix.
 * Copy and export actions go through the virtual CopyValuesText and RenderImage.
 */
#include "ui/MDIChild.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QImage>
#include <QMdiSubWindow>
#include <QMenu>
#include <QVBoxLayout>
#include <filesystem>
#include <utility>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "base/Clock.h"
#include "ui/ImageExport.h"
#include "ui/QtColor.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// Height of the colour strip in pixels; setFixedHeight keeps it from growing with the window.
constexpr int kColorPanelHeight = 4;
// New windows are offset by this many pixels per session index.
constexpr int kOffsetPerSession = 20;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 400;
// Written through SetVersionFormat before any key of SaveSettings is stored.
constexpr int kStoreVersion = 5;
constexpr std::string_view kSaveMessagesCaption = "Save Messages";
constexpr std::string_view kImageFilter = "JPEG (*.jpg *.jpeg);;PNG (*.png);;Bitmap (*.bmp)";

// Function-local static, so Services() can always return a reference even when the child got no
// services; callers still test each member before using it.
const TChildServices& NoServices() {
  static const TChildServices none;
  return none;
}

}  // namespace

// Clears first so nothing of a previous session survives; a null session leaves the slot empty
// with sIndex -1. A session that is not a TQVSessionItem leaves QVSession, QDM_DM and GTV_DM
// empty. The session is moved into Session last because the lines before still read through it.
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
                     TOnMain onMain, std::string defaultTitle, const TChildServices* services)
    : QWidget(parent),
      FTag(tag),
      FOnMain(std::move(onMain)),
      FDefaultTitle(std::move(defaultTitle)),
      FServices(services) {
  // Outer layout: the strip on top, then the content layout with stretch 1 so it takes all extra
  // height.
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
  // Index 0 is the primary slot, the same one Slot(kPrimary) picks.
  FBaseInfo[0].Assign(std::move(session));
  resize(kDefaultWidth, kDefaultHeight);
  AddCopyActions();
}

TMDIChild::~TMDIChild() {
  // Child widgets such as channel grid faces go first: they still reach the grids this base
  // owns, which are destroyed before QWidget would delete them.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  // Called last, after the children are gone, so the owner can drop this tag from its list.
  if (FOnMain) FOnMain(FTag);
}

TFormatSettings TMDIChild::LogFormat() const {
  return Services().LogFormat ? Services().LogFormat() : TFormatSettings{};
}

TFormatSettings TMDIChild::WindowFormat() const {
  return Services().WindowFormat ? Services().WindowFormat() : TFormatSettings{};
}

// When the child sits in a QMdiSubWindow that sub-window is what moves and resizes, so stored
// geometry is read from and applied to it.
QWidget* TMDIChild::Frame() {
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) return sub;
  return this;
}

// The actions live on the widget, so they serve both the context menu and Ctrl+C;
// WidgetWithChildrenShortcut fires Copy only while focus is inside this child, so several open
// children do not compete for the shortcut.
void TMDIChild::AddCopyActions() {
  auto* copy = new QAction("Copy Values", this);
  copy->setObjectName("CopyValues");
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QAction::triggered, this, [this] { CopyValues(); });
  auto* image = new QAction("Copy Image", this);
  image->setObjectName("CopyImage");
  connect(image, &QAction::triggered, this, [this] { CopyImage(); });
  auto* save = new QAction("Save Image...", this);
  save->setObjectName("SaveImage");
  connect(save, &QAction::triggered, this, [this] { SaveImageAs(); });
  addActions({copy, image, save});
}

void TMDIChild::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // Lists every action on the widget at that moment, so an action a derived window adds with
  // addAction shows up too.
  menu.addActions(actions());
  menu.exec(event->globalPos());
}

const TChildServices& TMDIChild::Services() const {
  return FServices != nullptr ? *FServices : NoServices();
}

void TMDIChild::Beep() const {
  if (Services().Feedback != nullptr) Services().Feedback->Beep();
}

std::string TMDIChild::FileTimeStamp() const {
  const Clock& clock = Services().TheClock != nullptr ? *Services().TheClock : SystemClock();
  return FormatDateTime("YYMMDD_HHNNSS", clock.LocalNow());
}

QImage TMDIChild::RenderImage() {
  return grab().toImage();
}

std::string TMDIChild::ImageFileTitle() const {
  return FileNameSafeTitle(BaseCaption());
}

void TMDIChild::CopyValues() {
  const std::string text = CopyValuesText();
  // An empty text leaves the clipboard as it was.
  if (!text.empty()) QApplication::clipboard()->setText(QString::fromStdString(text));
}

void TMDIChild::CopyImage() {
  QApplication::clipboard()->setImage(RenderImage());
}

// Without feedback there is no file dialog, so nothing happens. With folder "/logs" and title "T"
// the proposal is "/logs/T_<stamp>.jpg"; an empty folder proposes just the file name. An empty
// answer means the user cancelled.
void TMDIChild::SaveImageAs() {
  IUiFeedback* feedback = Services().Feedback;
  if (feedback == nullptr) return;
  const std::string folder = Services().LogRootFolder ? Services().LogRootFolder() : std::string();
  const std::string name = ImageFileTitle() + "_" + FileTimeStamp() + ".jpg";
  const std::string proposed =
      folder.empty() ? name : (std::filesystem::path(folder) / name).string();
  const std::string path =
      feedback->SaveFileName(this, "Save Image", proposed, std::string(kImageFilter));
  if (path.empty()) return;
  if (!WriteImageFile(RenderImage(), path)) {
    feedback->ShowError(this, std::string(kSaveMessagesCaption), SaveImageFailedText(path));
  }
}

// Compares object identity, not content; base 1 is checked first, so a session held by both bases
// gives 1.
int TMDIChild::BaseOf(const TSessionItem& session) const {
  for (int base : {kPrimary, kSecond}) {
    if (BaseInfo(base).Session.get() == &session) return base;
  }
  return 0;
}

// Letter 'A' with name "Lab" gives "[A: Lab]"; an empty friendly name gives "[A]".
std::string TMDIChild::SourceBracket(const TSessionItem& session) {
  const std::string name = session.FriendlyName();
  const std::string letter(1, session.Letter());
  return name.empty() ? "[" + letter + "]" : "[" + letter + ": " + name + "]";
}

// A title set by the user wins outright; otherwise the primary source's bracket prefixes the
// default title, and without a primary session the default title stands alone.
std::string TMDIChild::BaseCaption() const {
  if (!FTitle.empty()) return FTitle;
  const TBaseInfo& info = BaseInfo(kPrimary);
  if (!info.Session) return FDefaultTitle;
  return SourceBracket(*info.Session) + " " + FDefaultTitle;
}

void TMDIChild::SetSameCaptionNumber(int number) {
  // An unchanged number returns early and leaves the window title untouched.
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
  // Number 2 turns "[A] X" into "[A] X   (2)"; 0 or below adds nothing.
  if (FSameCaptionNumber > 0) caption += "   (" + std::to_string(FSameCaptionNumber) + ")";
  setWindowTitle(QString::fromStdString(caption));
}

void TMDIChild::SetSecondSession(std::shared_ptr<TSessionItem> session) {
  BaseInfo(kSecond).Assign(std::move(session));
  // A null session just clears base 2; the grid is rebuilt only when a session arrived.
  if (BaseInfo(kSecond).Session) UpdateSession(kSecond);
}

void TMDIChild::SetVirtualChannels(bool value) {
  FVirtualChannels = value;
  // Each base with a session rebuilds its grid so it switches between the virtual and the plain
  // channel table.
  for (int base : {kPrimary, kSecond}) {
    if (BaseInfo(base).Session) UpdateSession(base);
  }
}

void TMDIChild::PrepareSessionChange(int base) {
  TBaseInfo& info = BaseInfo(base);
  info.FPrepareSessionChange = true;
  info.FPrepareOldOpenString = info.Session ? info.Session->OpenString() : std::string();
}

// FSessionChanged is true only when a session arrived and its open string differs from the
// remembered one; without a prior PrepareSessionChange the remembered string is empty, so any
// non-empty open string counts as changed. DataReset runs after UpdateSession, so the derived
// window resets against the new grid.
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
  // Only the primary source colours the strip.
  if (base == kPrimary) {
    QPalette palette = FColorPanel->palette();
    palette.setColor(QPalette::Window, ToQColor(info.Session->Color()));
    FColorPanel->setPalette(palette);
  }
  TQV_ChannelData table =
      FVirtualChannels ? info.Session->VirtualChannelData() : info.Session->ChannelData();
  const TQV_ChannelData& shown = Channels(base).Channels();
  // Channels run from 1 through kMaxChannels inclusive; the window's enabled, persist and
  // selection choices overwrite the session's.
  for (int k = 1; k <= kMaxChannels; ++k) {
    table.SetEnabled(k, shown.Enabled(k));
    table.SetPersist(k, shown.Persist(k));
  }
  table.SetSelectedChannel(shown.SelectedChannel());
  Channels(base).InitChannels(table);
  UpdateCaption();
}

// Missing keys fall back: a new window is placed 20 pixels per session index, e.g. sIndex 3 gives
// left and top 60 and sIndex -1 gives 0, and keeps its current size. DefaultSettings reads true
// when absent, while SaveSettings always writes false.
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
    // Base 1 reads keys under prefix + "Channel1_", base 2 under prefix + "Channel2_".
    Channels(base).ReadSettingsView(settings, prefix + "Channel" + std::to_string(base) + "_");
    // Runs after the grid's view was read, so the stored channel choices are laid over the
    // session's fresh table.
    if (BaseInfo(base).Session) UpdateSession(base);
  }
  UpdateCaption();
}

void TMDIChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  settings.SetVersionFormat(kStoreVersion);
  settings.SetValue(prefix + "DefaultSettings", false);
  // Taken from Frame(), so the sub-window's position is stored, matching what ReadSettings sets.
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
