/*
 * Drives a value table window. Each UpdateDisplay cycle does four things: it rebuilds the columns
 * when FUpdateColumns is set, rebuilds the rows when the visible channels differ from the shown
 * ones or FRowsInitialized was cleared, writes all value cells as one batched change, and refits
 * the layout when the grid asks for it. Session, store and grid events mostly just set these flags
 * or reset the per-mode width statistics, so the real work happens in the next refresh.
 * AlignedCell and PlainCell turn raw store text into cells and grow those statistics, which size
 * the columns.
 */
#include "ui/ValueTableChild.h"

#include <QEvent>
#include <QImage>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/App_Sessions.h"
#include "base/DebugConf.h"
#include "base/Text.h"
#include "ui/ImageExport.h"
#include "ui/ValueGrid.h"

namespace zyn {

namespace {

// RefreshTable leaves the table untouched when the store reports fewer than one channel or more
// than this.
constexpr int kMaxTableChannels = 24;

// The decimal separator of a value text: "." or "," from the second character on.
std::size_t ValueSeparatorPosition(std::string_view text) {
  // The search starts at index 1, so a separator in the first position is not taken as the decimal
  // point. "12.5" gives 2; "12" gives npos.
  return text.find_first_of(".,", 1);
}

}  // namespace

TValueTableChild::TValueTableChild(const TChildCreateArgs& args, std::string defaultTitle,
                                   int modeCount)
    : TMDIChild(args.Parent, args.Tag, args.Session, args.OnMain, std::move(defaultTitle),
                args.Services),
      FColumnEnabled(static_cast<std::size_t>(modeCount), true),
      FStatistics(static_cast<std::size_t>(modeCount)) {
  BuildGrid();
}

void TValueTableChild::BuildGrid() {
  FGrid = new TValueGrid(this);
  FGrid->OnTopLeftClick = [this] { TopLeftClicked(); };
  FGrid->OnCaptionClick = [this](int column) { CaptionClicked(column); };
  FGrid->OnChannelClick = [this](int row) { ChannelClicked(row); };
  ContentLayout()->addWidget(FGrid, 1);
  // The table starts as 2×2: the top-left cell "+", one channel cell "1" and one value cell for a
  // status text, until real rows exist.
  FGrid->Model().SetDimensions(2, 2);
  SetTopLeftText("+");
  FGrid->Model().SetText(1, 0, "1");
}

void TValueTableChild::StartWindow() {
  // The session check runs first. It may close the window or show the no-connection text; only
  // when it does neither does the no-data text go into the first value cell.
  UpdateSession(kPrimary);
  if (!FShowsNoConnection) ShowFirstValueText(NoDataText());
}

std::string TValueTableChild::DbgTag() const {
  return std::string(ClassName()) + "[" + std::to_string(Tag()) + "]";
}

bool TValueTableChild::LogOn() {
  return DebugIsOn(daTextChild);
}

void TValueTableChild::Log(const std::string& text) const {
  DebugInfo(daTextChild, DbgTag() + text);
}

void TValueTableChild::SetTopLeftText(const QString& text) {
  FGrid->Model().SetText(0, 0, text);
}

void TValueTableChild::ShowFirstValueText(const QString& text) {
  TValueGridModel& model = FGrid->Model();
  // Every value cell is cleared and only row 1, column 1 gets the text. Captions and channel cells
  // keep theirs.
  for (int row = 1; row < model.rowCount(); ++row) {
    for (int column = 1; column < model.columnCount(); ++column) {
      model.SetCell(row, column, {row == 1 && column == 1 ? text : QString()});
    }
  }
}

QString TValueTableChild::WindowSeparator() const {
  // Without a window format service the separator falls back to '.'.
  const char separator = Services().WindowFormat ? Services().WindowFormat().DecimalSeparator : '.';
  return QString(QChar(separator));
}

bool TValueTableChild::IsOpenStringNone() const {
  const TBaseInfo& info = BaseInfo(kPrimary);
  return info.Session && info.Session->OpenString() == "none";
}

void TValueTableChild::CloseWindow(const std::string& reason) {
  // FClosed is set before closing, so later UpdateSession and UpdateDisplay calls return at once.
  FClosed = true;
  DebugInfo(daAlways, DbgTag() + reason);
  Frame()->close();
}

void TValueTableChild::UpdateSession(int base) {
  if (FClosed) return;
  if (base != kPrimary) {
    TMDIChild::UpdateSession(base);
    return;
  }
  // Without a primary session nothing is checked and the base update is skipped as well.
  if (!BaseInfo(kPrimary).Session) return;
  const std::string reason = CloseReason();
  if (!reason.empty()) {
    CloseWindow(reason);
    return;
  }
  // The no-data text is written only on the switch from offline to online, so an ordinary session
  // update does not blank values already shown.
  const bool wasOffline = FShowsNoConnection;
  FShowsNoConnection = IsOpenStringNone();
  if (FShowsNoConnection) {
    ShowFirstValueText(NoConnectionText());
  } else if (wasOffline) {
    ShowFirstValueText(NoDataText());
  }
  TMDIChild::UpdateSession(base);
  // Both rows and columns are marked stale, so the next refresh rebuilds them against the updated
  // session.
  FRowsInitialized = false;
  FUpdateColumns = true;
}

std::string TValueTableChild::CaptionPrefix() const {
  std::string prefix = "Text: ";
  if (VirtualChannels() && BaseInfo(kPrimary).Session) {
    prefix += BaseInfo(kPrimary).Session->VirtualDescription() + " ";
  }
  return prefix;
}

std::string TValueTableChild::DefaultCaption() const {
  std::string caption = CaptionPrefix();
  for (int mode = 0; mode < ModeCount(); ++mode) {
    // Each enabled mode adds its caption and a space. With modes A, B and C and B off, the result
    // is the prefix followed by "A C ".
    if (FColumnEnabled[static_cast<std::size_t>(mode)]) caption += ModeCaption(mode) + " ";
  }
  return caption;
}

// The title follows the columns shown.
void TValueTableChild::UpdateCaption() {
  SetDefaultTitle(DefaultCaption());
  TMDIChild::UpdateCaption();
}

std::string TValueTableChild::ColumnsText() const {
  std::string text;
  // Three modes with the second one off give "101".
  for (bool enabled : FColumnEnabled) text += enabled ? '1' : '0';
  return text;
}

void TValueTableChild::SetColumnsFromText(const std::string& text) {
  TTextColumnEnabled enabled(FColumnEnabled.size(), false);
  // Characters past the mode count are ignored, and missing or non-'1' characters mean off. For
  // three modes, "1" enables only the first. Because SetColumnEnabled refuses an all-off choice,
  // an empty text changes nothing.
  for (std::size_t i = 0; i < enabled.size() && i < text.size(); ++i) enabled[i] = text[i] == '1';
  SetColumnEnabled(enabled);
}

void TValueTableChild::SetColumnEnabled(const TTextColumnEnabled& enabled) {
  // An all-off choice, including an empty vector, keeps the current columns. Entries beyond the
  // mode count are dropped, and modes without an entry turn off.
  if (std::none_of(enabled.begin(), enabled.end(), [](bool on) { return on; })) return;
  for (std::size_t i = 0; i < FColumnEnabled.size(); ++i) {
    FColumnEnabled[i] = i < enabled.size() && enabled[i];
  }
  FUpdateColumns = true;
  UpdateCaption();
}

void TValueTableChild::ChannelEnable(int channel, bool value) {
  Channels(kPrimary).SetChannelEnabled(channel, value);
  FRowsInitialized = false;
}

void TValueTableChild::SetVirtualChannels(bool value) {
  TMDIChild::SetVirtualChannels(value);
  ResetColumnStatistics();
  FRowsInitialized = false;
  FUpdateColumns = true;
  UpdateCaption();
}

void TValueTableChild::ResetColumnStatistics() {
  // Forgetting the widths seen so far lets columns shrink at the next layout.
  std::fill(FStatistics.begin(), FStatistics.end(), TColumnStatistics{});
  FGrid->RequestLayout();
}

void TValueTableChild::DataReset(int base, bool /*gtvStore*/) {
  if (base != kPrimary) return;
  ResetColumnStatistics();
  FRowsInitialized = false;
  FUpdateColumns = true;
}

void TValueTableChild::ChannelCountChanged(int base, bool /*gtvStore*/) {
  if (base == kPrimary) FRowsInitialized = false;
}

void TValueTableChild::ModeChanged(int base, int /*mode*/) {
  if (base != kPrimary) return;
  ResetColumnStatistics();
  FUpdateColumns = true;
}

void TValueTableChild::RateChanged(int base, int /*intervalMs*/) {
  if (base == kPrimary) FUpdateColumns = true;
}

// Values of another magnitude follow: the widths seen so far no longer say anything.
void TValueTableChild::PhaseDiffReset(int base) {
  if (base == kPrimary) ResetColumnStatistics();
}

void TValueTableChild::GTVCalibrationChanged(int base) {
  if (base == kPrimary) ResetColumnStatistics();
}

void TValueTableChild::WBRDataChanged(int base) {
  if (base == kPrimary) FRowsInitialized = false;
}

std::vector<int> TValueTableChild::VisibleChannels(int count) {
  std::vector<int> channels;
  // Channels run from 1 to count. The primary channel grid's enabled flags choose which ones get a
  // row, in ascending order.
  for (int k = 1; k <= count; ++k) {
    if (Channels(kPrimary).ChannelEnabled(k)) channels.push_back(k);
  }
  return channels;
}

QString TValueTableChild::RowLabel(int k) {
  return QString::fromStdString(Channels(kPrimary).Channels().Id(k));
}

void TValueTableChild::RebuildRows(const std::vector<int>& channels) {
  TValueGridModel& model = FGrid->Model();
  // One row per channel plus the caption row; the column count stays as it is.
  model.SetDimensions(static_cast<int>(channels.size()) + 1, model.columnCount());
  const TQV_ChannelData& table = Channels(kPrimary).Channels();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const int k = channels[i];
    model.SetText(row, 0, RowLabel(k));
    model.SetRowInfo(row,
                     {k, table.Color(k), QString::fromStdString(table.Name(k)), ChannelWbr(k)});
  }
  // RefreshTable compares the visible channels against FRowChannels to decide whether rows must be
  // rebuilt again.
  FRowChannels = channels;
  FRowsInitialized = true;
  FGrid->RequestLayout();
}

void TValueTableChild::RebuildColumns() {
  TValueGridModel& model = FGrid->Model();
  // Column 0 is the channel column and maps to -1, which is no mode.
  FColumnModes.assign(1, -1);
  for (int mode = 0; mode < ModeCount(); ++mode) {
    if (FColumnEnabled[static_cast<std::size_t>(mode)]) FColumnModes.push_back(mode);
  }
  model.SetDimensions(model.rowCount(), static_cast<int>(FColumnModes.size()));
  for (std::size_t column = 1; column < FColumnModes.size(); ++column) {
    const int mode = FColumnModes[column];
    std::string caption = ModeCaption(mode);
    // An unavailable mode still gets a column, with " (-)" appended to its caption.
    if (!ModeAvailable(mode)) caption += " (-)";
    model.SetText(0, static_cast<int>(column), QString::fromStdString(caption));
    model.SetColumnGrey(static_cast<int>(column), ModeGrey(mode));
  }
  FUpdateColumns = false;
  // Clearing FRowsInitialized makes RefreshTable rebuild the rows in the same cycle, right after
  // the columns.
  FRowsInitialized = false;
  UpdateCaption();
  FGrid->RequestLayout();
}

QString TValueTableChild::ModeSample(int mode) const {
  // The sample is one character wider than the longest value text seen. With MaxTextLength 6 it is
  // "0000000".
  return QString(FStatistics[static_cast<std::size_t>(mode)].MaxTextLength + 1, '0');
}

TValueCell TValueTableChild::AlignedCell(int mode, const std::string& raw, bool red, bool align) {
  const std::string trimmed(TrimBlanksAndControls(raw));
  // A blank value shows as dashes, as many as the raw text has characters but at least one: "   "
  // becomes "---" and "" becomes "-". The statistics stay untouched.
  if (trimmed.empty()) return {QString(std::max<int>(1, static_cast<int>(raw.size())), '-'), red};
  QString text = QString::fromStdString(trimmed);
  const std::size_t separator = ValueSeparatorPosition(trimmed);
  TColumnStatistics& statistics = FStatistics[static_cast<std::size_t>(mode)];
  const int length = static_cast<int>(text.size());
  // decimals counts the characters up to and including the separator, or the whole text when there
  // is none; digits counts what follows. For "12.345" the separator is at 2, so decimals is 3 and
  // digits is 3. For "7", decimals is 1 and digits is 0.
  const int decimals = separator == std::string::npos ? length : static_cast<int>(separator) + 1;
  const int digits = length - decimals;
  if (separator != std::string::npos) {
    text.replace(static_cast<int>(separator), 1, WindowSeparator());
  }
  // The column keeps the widest integer part and the widest fraction seen. After "12.345", a later
  // "1.5" (digits 1) gets PadDigits 3 - 1 = 2.
  statistics.Decimals = std::max(statistics.Decimals, decimals);
  statistics.Digits = std::max(statistics.Digits, digits);
  // An aligned column is measured as widest integer part plus widest fraction, 3 + 3 = 6 in that
  // example, because padding makes every cell that wide.
  TrackTextLength(mode, align ? statistics.Decimals + statistics.Digits : length);
  return {text, red, false, align ? statistics.Digits - digits : 0};
}

TValueCell TValueTableChild::PlainCell(int mode, const std::string& raw) {
  const std::string trimmed(TrimBlanksAndControls(raw));
  if (trimmed.empty()) return {QString(std::max<int>(1, static_cast<int>(raw.size())), '-')};
  TrackTextLength(mode, static_cast<int>(trimmed.size()));
  return {QString::fromStdString(trimmed)};
}

void TValueTableChild::TrackTextLength(int mode, int length) {
  TColumnStatistics& statistics = FStatistics[static_cast<std::size_t>(mode)];
  // Only a new maximum requests a layout. Shorter values never shrink the column until the
  // statistics are reset.
  if (length <= statistics.MaxTextLength) return;
  statistics.MaxTextLength = length;
  FGrid->RequestLayout();
}

void TValueTableChild::FillValues() {
  TValueGridModel& model = FGrid->Model();
  const std::string error = DisplayError();
  // A display error stops the filling from the very first row.
  bool stopped = !error.empty();
  model.BeginChanges();
  // A failing read ends the cycle; what was written is still announced.
  struct TAnnounce {
    TValueGridModel& Model;
    // The destructor closes the batch whether the loop finishes or a DisplayCell call throws.
    ~TAnnounce() { Model.EndChanges(); }
  } announce{model};
  for (std::size_t i = 0; i < FRowChannels.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const int k = FRowChannels[i];
    // Once a channel without values is reached, that row and every later one get blank value
    // cells. stopped never turns back off within a cycle.
    stopped = stopped || StopsAtChannelWithoutValues(k);
    for (std::size_t column = 1; column < FColumnModes.size(); ++column) {
      const int at = static_cast<int>(column);
      if (stopped) {
        // The error text goes only into the first value cell; every other stopped cell is blanked.
        const bool errorCell = row == 1 && at == 1 && !error.empty();
        model.SetCell(row, at, {errorCell ? QString::fromStdString(error) : QString()});
      } else {
        model.SetCell(row, at, DisplayCell(FColumnModes[column], k));
      }
    }
  }
}

void TValueTableChild::DoSizeChanged() {
  std::vector<TValueColumnSpec> columns;
  for (std::size_t column = 1; column < FColumnModes.size(); ++column) {
    const int mode = FColumnModes[column];
    // Each column spec pairs the mode's width sample with the column's caption text from row 0.
    columns.push_back({ModeSample(mode), FGrid->Model().Cell(0, static_cast<int>(column)).Text});
  }
  int maxFontSize = TValueGrid::kMaxFontSize;
  // When fitting the height, the grid's height-based font size replaces the fixed maximum.
  // FMaxFontSize keeps it here only to log changes.
  if (FitsHeight()) {
    maxFontSize = FGrid->FontSizeForHeight();
    if (maxFontSize != FMaxFontSize && LogOn()) {
      Log(".CalculateMaxFontSize " + std::to_string(FMaxFontSize) + " -> " +
          std::to_string(maxFontSize));
    }
    FMaxFontSize = maxFontSize;
  }
  FGrid->FitLayout(columns, CaptionSetsWidth(), maxFontSize);
}

void TValueTableChild::UpdateDisplay() {
  // Nothing is refreshed for a closed window, a window without a store, or while the no-connection
  // text is shown.
  if (FClosed || !HasStore() || FShowsNoConnection) return;
  try {
    RefreshTable();
  } catch (const std::exception& e) {
    // Exceptions are logged and swallowed, so one failed cycle does not stop later refreshes.
    DebugError(daTextChild, DbgTag() + ".UpdateDisplay failed " + e.what());
  }
}

void TValueTableChild::RefreshTable() {
  const int count = StoreChannelCount();
  if (count < 1 || count > kMaxTableChannels) return;
  // The channel grid learns the store's count before the visible channels are read from it.
  Channels(kPrimary).SetMaxChannels(count);
  // Columns go first, because a column rebuild clears FRowsInitialized and so forces the row
  // rebuild below.
  if (FUpdateColumns) RebuildColumns();
  const std::vector<int> channels = VisibleChannels(count);
  // With no visible channel, a derived window may leave the previous rows and values as they are.
  if (channels.empty() && KeepsRowsWithoutChannels(count)) return;
  if (!FRowsInitialized || channels != FRowChannels) RebuildRows(channels);
  FillValues();
  if (FGrid->LayoutWanted()) DoSizeChanged();
}

void TValueTableChild::TopLeftClicked() {
  if (Services().ChangeSettings) Services().ChangeSettings(*this);
}

void TValueTableChild::CaptionClicked(int column) {
  // This counts enabled modes, not table columns. Clicking the last shown column beeps instead of
  // hiding it.
  const int shown =
      static_cast<int>(std::count(FColumnEnabled.begin(), FColumnEnabled.end(), true));
  // Column 0 and columns out of range do nothing.
  if (column < 1 || column >= static_cast<int>(FColumnModes.size())) return;
  if (shown <= 1) {
    Beep();
    return;
  }
  // The mode behind the clicked column is turned off; the table changes at the next refresh.
  FColumnEnabled[static_cast<std::size_t>(FColumnModes[static_cast<std::size_t>(column)])] = false;
  FUpdateColumns = true;
  UpdateCaption();
}

void TValueTableChild::ChannelClicked(int row) {
  // Row 0 and rows out of range give channel 0 and are ignored.
  const int k = FGrid->Model().RowInfo(row).Channel;
  if (k > 0) ChannelEnable(k, false);
}

std::string TValueTableChild::CopyValuesText() const {
  return FGrid->Model().CopyText().toStdString();
}

QImage TValueTableChild::RenderImage() {
  // Only the grid widget is rendered, not the window frame.
  return FGrid->grab().toImage();
}

}  // namespace zyn
