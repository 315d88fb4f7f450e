#pragma once

#include <QString>
#include <string>
#include <vector>

#include "ui/ChildKindRegistry.h"
#include "ui/MDIChild.h"
#include "ui/ValueGridModel.h"

class QImage;

namespace zyn {

class TValueGrid;

// One column flag per value kind of a text window, in the kinds' order.
using TTextColumnEnabled = std::vector<bool>;

// The common part of the windows that show the newest values as a table: one row per enabled
// channel, one column per enabled value kind. It keeps rows and columns in step with the
// channels and the choice of columns, fits the layout to the window and writes the cells that
// changed; the derived window says where the values and captions come from.
class TValueTableChild : public TMDIChild {
  Q_OBJECT

 public:
  TValueTableChild(const TChildCreateArgs& args, std::string defaultTitle, int modeCount);

  void UpdateDisplay() override;
  void UpdateSession(int base) override;
  void UpdateCaption() override;
  int ChannelCount() const override { return StoreChannelCount(); }
  void DataReset(int base, bool gtvStore) override;
  void ChannelCountChanged(int base, bool gtvStore) override;
  void ModeChanged(int base, int mode) override;
  void RateChanged(int base, int intervalMs) override;
  void PhaseDiffReset(int base) override;
  void GTVCalibrationChanged(int base) override;
  void WBRDataChanged(int base) override;
  void SetVirtualChannels(bool value) override;
  std::string CopyValuesText() const override;
  QImage RenderImage() override;

  TTextColumnEnabled GetColumnEnabled() const { return FColumnEnabled; }
  // Keeps at least one column: an all-off choice is refused.
  void SetColumnEnabled(const TTextColumnEnabled& enabled);
  void ChannelEnable(int channel, bool value);

  TValueGrid& Grid() const { return *FGrid; }
  // The caption the window has without a user title and without a number.
  virtual std::string DefaultCaption() const;
  // True once a changed session made the window close itself.
  bool Closed() const { return FClosed; }

 protected:
  // Call at the end of the derived constructor: the session's first look.
  void StartWindow();
  // The store's channel count for this window (the virtual count for a virtual window).
  virtual int StoreChannelCount() const = 0;
  virtual std::string ModeCaption(int mode) const = 0;
  // A mode the current report mode does not deliver gets " (-)" and a grey column.
  virtual bool ModeAvailable(int /*mode*/) const { return true; }
  virtual bool ModeGrey(int mode) const { return !ModeAvailable(mode); }
  // The cell of (mode, channel) as it is shown.
  virtual TValueCell DisplayCell(int mode, int channel) = 0;
  virtual bool ChannelWbr(int /*channel*/) const { return false; }
  // What the channel cell of channel k shows: the channel's identifier.
  virtual QString RowLabel(int k);
  // The log text that closes the window for the session in base 1; empty keeps it.
  virtual std::string CloseReason() const = 0;
  // The text before the column captions in the default caption.
  virtual std::string CaptionPrefix() const;
  virtual bool HasStore() const = 0;
  virtual bool CaptionSetsWidth() const { return false; }
  // The font also shrinks until every row fits into the window's height.
  virtual bool FitsHeight() const { return false; }
  // The window cannot show values now (the text goes into the first value cell).
  virtual std::string DisplayError() { return {}; }
  // A channel without values ends the rows that are filled in one cycle.
  virtual bool StopsAtChannelWithoutValues(int /*channel*/) { return false; }
  // All channels are off: true keeps the rows shown so far.
  virtual bool KeepsRowsWithoutChannels(int /*count*/) { return false; }
  virtual void TopLeftClicked();
  virtual QString NoDataText() const { return " no data"; }
  virtual QString NoConnectionText() const { return " no connection"; }
  // Widest sample per mode: the value characters seen so far plus one.
  virtual QString ModeSample(int mode) const;

  // Trims, swaps in the window's decimal separator, turns blanks into "-" and, with `align`,
  // keeps the width of missing fraction digits free so that a column's separators line up.
  TValueCell AlignedCell(int mode, const std::string& raw, bool red, bool align);
  // Trimmed, blanks turned into "-"; the text as the store gives it otherwise.
  TValueCell PlainCell(int mode, const std::string& raw);
  // Widens the mode's column when `length` characters were never seen before.
  void TrackTextLength(int mode, int length);
  QString WindowSeparator() const;
  // Check LogOn() before building a text for Log.
  static bool LogOn();
  void Log(const std::string& text) const;
  std::string DbgTag() const;
  void RequestColumns() { FUpdateColumns = true; }
  void RequestRows() { FRowsInitialized = false; }
  int ModeCount() const { return static_cast<int>(FColumnEnabled.size()); }
  // "1"/"0" per mode, and back (missing characters count as off).
  std::string ColumnsText() const;
  void SetColumnsFromText(const std::string& text);
  void SetTopLeftText(const QString& text);
  void ShowFirstValueText(const QString& text);
  virtual const char* ClassName() const = 0;

 private:
  void BuildGrid();
  void CloseWindow(const std::string& reason);
  std::vector<int> VisibleChannels(int count);
  void RebuildRows(const std::vector<int>& channels);
  void RebuildColumns();
  void RefreshTable();
  void FillValues();
  void DoSizeChanged();
  void CaptionClicked(int column);
  void ChannelClicked(int row);
  void ResetColumnStatistics();
  bool IsOpenStringNone() const;

  struct TColumnStatistics {
    int MaxTextLength = 0;
    int Digits = 0;
    int Decimals = 0;
  };

  TValueGrid* FGrid = nullptr;
  TTextColumnEnabled FColumnEnabled;
  std::vector<TColumnStatistics> FStatistics;
  // Table column -> mode; index 0 is the channel column.
  std::vector<int> FColumnModes;
  std::vector<int> FRowChannels;
  bool FRowsInitialized = false;
  bool FUpdateColumns = true;
  bool FClosed = false;
  bool FShowsNoConnection = false;
  int FMaxFontSize = 0;
};

}  // namespace zyn
