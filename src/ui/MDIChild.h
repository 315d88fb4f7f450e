#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "data/QV_ChannelGrid.h"
#include "ui/ChildServices.h"

class QFrame;
class QImage;
class QVBoxLayout;

namespace zyn {

class TAppSettings;
class TDataManagement;
class TGTV_DataManagement;
class TQDM_DataManagement;
class TQVSessionItem;
class TSessionItem;

// One source of a child window and its stores; base 1 is the primary source, base 2 the second.
struct TBaseInfo {
  bool FPrepareSessionChange = false;
  std::string FPrepareOldOpenString;
  bool FSessionChanged = false;
  int sIndex = -1;
  std::shared_ptr<TSessionItem> Session;
  std::shared_ptr<TDataManagement> DataManagement;
  std::shared_ptr<TQVSessionItem> QVSession;
  std::shared_ptr<TQDM_DataManagement> QDM_DM;
  std::shared_ptr<TGTV_DataManagement> GTV_DM;

  void Assign(std::shared_ptr<TSessionItem> session);
  void Clear();
  void ResetSessionChanged() { FSessionChanged = false; }
};

// The base of every child window of the main window: caption, colour strip, its one or two
// sources with their channel grids, the base settings keys, and one operation per kind of
// report-thread news that touches a window (all empty here). The main window places the child
// in a sub-window, numbers equal captions and calls the operations from its display tick.
class TMDIChild : public QWidget {
  Q_OBJECT

 public:
  // Called with the child's tag when the child is destroyed.
  using TOnMain = std::function<void(int tag)>;
  static constexpr int kPrimary = 1;
  static constexpr int kSecond = 2;

  // `services` must outlive the child; without them boxes and beeps go nowhere.
  TMDIChild(QWidget* parent, int tag, std::shared_ptr<TSessionItem> session, TOnMain onMain,
            std::string defaultTitle, const TChildServices* services = nullptr);
  ~TMDIChild() override;
  TMDIChild(const TMDIChild&) = delete;
  TMDIChild& operator=(const TMDIChild&) = delete;

  // The view type stored under "Id" (1 graphic … 10 debug).
  virtual int ViewId() const = 0;
  // The name prefix of the kind ("GraphicChild_", …); the main window appends the tag.
  virtual std::string KindName() const = 0;

  int Tag() const { return FTag; }
  void SetTag(int tag) { FTag = tag; }
  // "[A]" or "[A: friendly name]" of a source.
  static std::string SourceBracket(const TSessionItem& session);
  // The caption without the main window's number.
  virtual std::string BaseCaption() const;
  int SameCaptionNumber() const { return FSameCaptionNumber; }
  void SetSameCaptionNumber(int number);
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& title);
  bool DefaultSettings() const { return FDefaultSettings; }

  TBaseInfo& BaseInfo(int base) { return FBaseInfo[Slot(base)]; }
  const TBaseInfo& BaseInfo(int base) const { return FBaseInfo[Slot(base)]; }
  TQV_ChannelGrid& Channels(int base) { return FChannels[Slot(base)]; }
  const TQV_ChannelGrid& Channels(int base) const { return FChannels[Slot(base)]; }
  // The base (1 or 2) that shows `session`, 0 when none does.
  int BaseOf(const TSessionItem& session) const;
  bool VirtualChannels() const { return FVirtualChannels; }

  // ----- operations the main window calls -----
  virtual void SetSecondSession(std::shared_ptr<TSessionItem> session);
  virtual void SetVirtualChannels(bool value);
  // Before a source change: the old session's base remembers its open string.
  void PrepareSessionChange(int base);
  // After a source change: the base shows `session` and resets its display.
  virtual void SessionChanged(int base, std::shared_ptr<TSessionItem> session);
  virtual void ReadSettings(TAppSettings& settings, const std::string& prefix);
  virtual void SaveSettings(TAppSettings& settings, const std::string& prefix);
  virtual void UpdateCaption();
  virtual void UpdateDisplay() {}
  virtual void UpdateOptions(int /*what*/) {}
  // Colour strip and channel colours and names from the session, then the caption; which
  // channels the window shows, marks persistent or has selected stays the window's own.
  virtual void UpdateSession(int base);
  virtual int ChannelCount() const { return 0; }
  virtual bool IsGTVView(int /*base*/) const { return false; }

  // ----- copy and export (context menu, Ctrl+C) -----
  // Tab-separated lines of what the window shows; empty when it shows no values.
  virtual std::string CopyValuesText() const { return {}; }
  // The picture of the window's content; the whole window by default.
  virtual QImage RenderImage();
  // The file name's title part: the caption made fit for a file name.
  virtual std::string ImageFileTitle() const;
  void CopyValues();
  void CopyImage();
  // Asks for a file (proposed: log root folder, title, "_", "YYMMDD_HHNNSS", ".jpg") and writes
  // the picture; a failure shows the "Save Messages" box.
  void SaveImageAs();
  const TChildServices& Services() const;

  // ----- report-thread news, by kind -----
  virtual void DataReset(int /*base*/, bool /*gtvStore*/) {}
  virtual void ChannelCountChanged(int /*base*/, bool /*gtvStore*/) {}
  virtual void FDICardsChanged(int /*base*/) {}
  virtual void RateChanged(int /*base*/, int /*intervalMs*/) {}
  virtual void ModeChanged(int /*base*/, int /*mode*/) {}
  virtual void PhaseDiffReset(int /*base*/) {}
  virtual void GTVCalibrationChanged(int /*base*/) {}
  virtual void WBRDataChanged(int /*base*/) {}

 protected:
  // The area below the colour strip where the derived window puts its content.
  QVBoxLayout* ContentLayout() const { return FContentLayout; }
  const std::string& DefaultTitle() const { return FDefaultTitle; }
  // For windows whose title follows what they show (a mode); call UpdateCaption after it.
  void SetDefaultTitle(std::string title) { FDefaultTitle = std::move(title); }
  // The number format of log files (the services' one, else the default).
  TFormatSettings LogFormat() const;
  // The number format of windows (the services' one, else the default).
  TFormatSettings WindowFormat() const;
  // The window that holds this child: its sub-window when it has one.
  QWidget* Frame();
  void contextMenuEvent(QContextMenuEvent* event) override;
  void Beep() const;
  // "YYMMDD_HHNNSS" of the services' clock (the system clock without one).
  std::string FileTimeStamp() const;

 private:
  static std::size_t Slot(int base) { return base == kSecond ? 1 : 0; }
  void ApplyCaption();
  void AddCopyActions();

  int FTag;
  TOnMain FOnMain;
  std::string FDefaultTitle;
  std::string FTitle;
  int FSameCaptionNumber = 0;
  bool FDefaultSettings = true;
  bool FVirtualChannels = false;
  std::array<TBaseInfo, 2> FBaseInfo;
  std::array<TQV_ChannelGrid, 2> FChannels;
  QFrame* FColorPanel = nullptr;
  QVBoxLayout* FContentLayout = nullptr;
  const TChildServices* FServices;
};

}  // namespace zyn
