/*
 * Lists the messages of a shared TMessageList in an MDI child table, with a Clear/Save panel at
 * the bottom that shows only while the frame is active. UpdateMessages runs the list newest first
 * through a row builder, limited to kMessageRowLimit rows. It keeps the newest sequence number for
 * the next call, and it pops the frame up when the builder asks for that. ShowRows replaces the
 * rows while keeping the selection, which it tracks by sequence number, and while following the
 * end of the list. Saving writes through QSaveFile, to a name asked through IUiFeedback or, with
 * auto-save, to the stored or default name. Settings keep the visibility, the save name, the
 * auto-save flag and the first two column widths. Closing only hides the frame.
 */
#include "ui/MessageChild.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <array>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "app/MessageList.h"
#include "base/App_Settings.h"
#include "base/DebugConf.h"
#include "base/NumberFormat.h"
#include "ui/MessageTableModel.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

constexpr const char* kDefaultTitle = "QV  ZYN : Messages";
constexpr const char* kSaveTitle = "Save Messages";
constexpr const char* kDefaultSaveFile = "Messages.txt";
constexpr const char* kSaveFilter = "Text files (*.txt);;All files (*)";
// Widths of the "S" and "Time" columns; "Text" takes the rest.
constexpr std::array<int, 2> kDefaultColumnWidths = {20, 60};
constexpr int kMinimumColumnWidth = 8;

// The widths stored under "Columns" ("20 60 "); nothing unless two positive numbers lead.
std::optional<std::array<int, 2>> ParseColumnWidths(const std::string& text) {
  // Only the first two words count, and anything after them is ignored. "20 60 " gives {20, 60};
  // "0 60", "20", "20 x" or an empty text give nothing.
  std::istringstream words(text);
  std::array<int, 2> widths{};
  for (int& width : widths) {
    std::string word;
    if (!(words >> word)) return std::nullopt;
    const std::optional<std::int64_t> value = ParseInt(word);
    // Values above the int range are rejected here, so the cast below keeps the parsed number
    // unchanged.
    if (!value || *value <= 0 || *value > std::numeric_limits<int>::max()) return std::nullopt;
    width = static_cast<int>(*value);
  }
  return widths;
}

// An error text, empty when the whole text reached the file.
std::string WriteMessagesFile(const std::string& fileName, const std::string& text) {
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves an existing file as it was. If open fails, write and commit are skipped by the
  // short-circuit, and errorString describes the failure.
  QSaveFile file(QString::fromStdString(fileName));
  const auto size = static_cast<qint64>(text.size());
  if (file.open(QIODevice::WriteOnly) && file.write(text.data(), size) == size && file.commit()) {
    return {};
  }
  return "Saving messages to \"" + fileName + "\" failed: " + file.errorString().toStdString();
}

}  // namespace

TMessageChild::TMessageChild(QWidget* parent, int tag, TMessageList& list, IUiFeedback& feedback,
                             TOnMain onMain, TLogRootFolder logRootFolder)
    : TMDIChild(parent, tag, nullptr, std::move(onMain), kDefaultTitle),
      FList(list),
      FFeedback(feedback),
      FLogRootFolder(std::move(logRootFolder)) {
  // The table is added to the layout before the panel, so the list sits above the buttons.
  // WatchFrameActivation connects only when a QMdiSubWindow is already the parent; otherwise
  // event() does it on ParentChange.
  BuildTable();
  BuildBottomPanel();
  UpdateCaption();
  WatchFrameActivation();
}

void TMessageChild::BuildTable() {
  FModel = new TMessageTableModel(this);
  FTable = new QTableView(this);
  FTable->setModel(FModel);
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setShowGrid(false);
  FTable->setWordWrap(false);
  FTable->verticalHeader()->hide();
  // Each row is the font height plus 4 pixels.
  FTable->verticalHeader()->setDefaultSectionSize(FTable->fontMetrics().height() + 4);
  // The letter column is narrower than the style's minimum.
  FTable->horizontalHeader()->setMinimumSectionSize(kMinimumColumnWidth);
  FTable->horizontalHeader()->setStretchLastSection(true);
  for (std::size_t column = 0; column < kDefaultColumnWidths.size(); ++column) {
    FTable->setColumnWidth(static_cast<int>(column), kDefaultColumnWidths[column]);
  }
  ContentLayout()->addWidget(FTable, 1);
}

void TMessageChild::BuildBottomPanel() {
  FBottomPanel = new QWidget(this);
  auto* layout = new QHBoxLayout(FBottomPanel);
  FClearButton = new QPushButton(QStringLiteral("Clear Messages"), FBottomPanel);
  FSaveButton = new QPushButton(QStringLiteral("Save Messages"), FBottomPanel);
  FClearButton->setObjectName(QStringLiteral("MessageClearButton"));
  FSaveButton->setObjectName(QStringLiteral("MessageSaveButton"));
  layout->addWidget(FClearButton);
  layout->addWidget(FSaveButton);
  layout->addStretch(1);
  connect(FClearButton, &QPushButton::clicked, this, [this] { ClearMessages(); });
  connect(FSaveButton, &QPushButton::clicked, this, [this] { SaveMessages(); });
  ContentLayout()->addWidget(FBottomPanel);
  // The panel starts hidden; SetBottomPanelShown reveals it when the frame becomes active.
  FBottomPanel->hide();
}

bool TMessageChild::UpdateMessages() {
  // The builder gets the last sequence already seen, and the newest sequence it met is kept for
  // the next call. The method returns true only when the builder wants a popup; the frame is then
  // shown and scrolled to its last row.
  TMessageRowBuilder builder(kMessageRowLimit, kMessageFilterAll, FLastSeenSequence);
  FList.VisitNewestFirst([&builder](const TMessageItem& item) { return builder.Offer(item); });
  FLastSeenSequence = builder.NewestSequence();
  ShowRows(builder.TakeRows());
  if (!builder.PopupWanted()) return false;
  Frame()->show();
  FTable->scrollToBottom();
  return true;
}

// Rows are rebuilt on every refresh; the selected message stays selected, and a view that
// showed the last row follows the new ones.
void TMessageChild::ShowRows(std::vector<TMessageRow> rows) {
  const std::uint64_t selected = SelectedSequence();
  const QScrollBar* bar = FTable->verticalScrollBar();
  // This is measured before SetRows, since the new rows change the scroll bar's maximum.
  const bool followLast = bar->value() == bar->maximum();
  FModel->SetRows(std::move(rows));
  // A sequence of 0 means nothing was selected. A selected message that has dropped out of the
  // rows is not selected again, because SelectSequence finds no match.
  if (selected != 0) SelectSequence(selected);
  if (followLast) FTable->scrollToBottom();
}

std::uint64_t TMessageChild::SelectedSequence() const {
  const QModelIndexList selected = FTable->selectionModel()->selectedRows();
  if (selected.isEmpty()) return 0;
  // Only the first selected row counts, which under SingleSelection is the only one.
  return FModel->Rows()[static_cast<std::size_t>(selected.first().row())].Item.Sequence;
}

void TMessageChild::SelectSequence(std::uint64_t sequence) {
  const std::vector<TMessageRow>& rows = FModel->Rows();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (rows[row].Item.Sequence != sequence) continue;
    FTable->selectRow(static_cast<int>(row));
    return;
  }
}

void TMessageChild::ClearMessages() {
  FList.Clear();
  // The table is rebuilt at once, so it empties together with the list.
  UpdateMessages();
}

std::string TMessageChild::DefaultSaveFileName() const {
  // Without a folder callback the path is just "Messages.txt", which is relative to the working
  // directory.
  const std::string folder = FLogRootFolder ? FLogRootFolder() : std::string();
  return (std::filesystem::path(folder) / kDefaultSaveFile).string();
}

void TMessageChild::SaveMessages() {
  std::string fileName = FSaveFileName.empty() ? DefaultSaveFileName() : FSaveFileName;
  // With auto-save no dialog appears. Otherwise an empty answer (a cancel) writes nothing, and a
  // chosen name is remembered for later saves and for SaveSettings.
  if (!FAutoSave) {
    fileName = FFeedback.SaveFileName(this, kSaveTitle, fileName, kSaveFilter);
    if (fileName.empty()) return;
    FSaveFileName = fileName;
  }
  const std::vector<TMessageItem> items = FList.Items();
  const std::string error = WriteMessagesFile(fileName, MessagesSaveText(items));
  if (error.empty()) return;
  // A failure is logged and also shown to the user; a success stays silent.
  DebugError(daMessages, "TMessageChild.SaveMessages " + error);
  FFeedback.ShowError(this, kSaveTitle, error);
}

void TMessageChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TMDIChild::ReadSettings(settings, prefix);
  // Visible defaults to true. It is applied now only when the widget already sits in a
  // QMdiSubWindow.
  FVisibleSetting = settings.GetValue(prefix + "Visible", true);
  FSaveFileName = settings.GetValue(prefix + "SaveFileName", std::string());
  FAutoSave = settings.GetValue(prefix + "AutoSave", false);
  ApplyColumnWidths(settings.GetValue(prefix + "Columns", std::string()));
  if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget())) {
    frame->setVisible(FVisibleSetting);
  }
}

void TMessageChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TMDIChild::SaveSettings(settings, prefix);
  // The panel of an active window is no part of the height it comes back with.
  const QWidget* frame = Frame();
  // The height is stored only while the panel shows on a normal-sized frame. For example, a 300 px
  // frame with a 40 px panel stores 260, so the window does not come back 40 px too tall.
  if (!FBottomPanel->isHidden() && !frame->isMaximized() && !frame->isMinimized()) {
    settings.SetValue(prefix + "Height", frame->height() - FBottomPanel->sizeHint().height());
  }
  // Visibility is read from the frame itself, not from the value loaded at start.
  settings.SetValue(prefix + "Visible", !frame->isHidden());
  settings.SetValue(prefix + "SaveFileName", FSaveFileName);
  settings.SetValue(prefix + "AutoSave", FAutoSave);
  // The trailing space matches what ParseColumnWidths reads back, for example "20 60 ".
  settings.SetValue(prefix + "Columns", std::to_string(FTable->columnWidth(0)) + " " +
                                            std::to_string(FTable->columnWidth(1)) + " ");
}

void TMessageChild::ApplyColumnWidths(const std::string& text) {
  const std::optional<std::array<int, 2>> widths = ParseColumnWidths(text);
  if (!widths) return;
  FTable->setColumnWidth(0, (*widths)[0]);
  FTable->setColumnWidth(1, (*widths)[1]);
}

bool TMessageChild::event(QEvent* event) {
  // When the widget moves into a new frame, the connection is made again; Qt::UniqueConnection
  // prevents a second connection to a frame already watched.
  if (event->type() == QEvent::ParentChange) WatchFrameActivation();
  return TMDIChild::event(event);
}

void TMessageChild::closeEvent(QCloseEvent* event) {
  // Ignoring the close keeps the frame and this widget alive but hidden, so UpdateMessages or the
  // Visible setting can show them again.
  Frame()->hide();
  event->ignore();
}

void TMessageChild::WatchFrameActivation() {
  auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
  if (frame == nullptr) return;
  connect(frame, &QMdiSubWindow::windowStateChanged, this, &TMessageChild::OnFrameStateChanged,
          Qt::UniqueConnection);
}

void TMessageChild::OnFrameStateChanged(Qt::WindowStates, Qt::WindowStates newState) {
  // Only the WindowActive flag of the new state decides whether the panel shows.
  SetBottomPanelShown(newState.testFlag(Qt::WindowActive));
}

// The window grows by the panel's height, so the list keeps its size.
void TMessageChild::SetBottomPanelShown(bool shown) {
  // Nothing happens when the panel already has the wanted state, so the frame is never resized
  // twice. A maximized or minimized frame keeps its size. Otherwise a 200 px frame with a 30 px
  // panel becomes 230 when the panel shows and 200 again when it hides.
  if (FBottomPanel->isHidden() != shown) return;
  FBottomPanel->setVisible(shown);
  QWidget* frame = Frame();
  if (frame->isMaximized() || frame->isMinimized()) return;
  const int height = FBottomPanel->sizeHint().height();
  frame->resize(frame->width(), frame->height() + (shown ? height : -height));
}

}  // namespace zyn
