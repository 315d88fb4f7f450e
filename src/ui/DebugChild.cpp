/*
 * Builds the heartbeat window: a table view over THeartbeatModel through the THeartbeatTable
 * adapter, and a bottom panel with the ScrollDown, Clear and Limit controls. On each display tick,
 * a heartbeat the model takes from the primary counter store becomes a row. The adapter then tells
 * the view how many rows came at the end and how many the limit trimmed from the front. Keys typed
 * into Limit are filtered; Enter applies the entry and Escape restores the model's text. Reading
 * settings reapplies the column widths, the checkbox and the limit text, then resets the view.
 */
#include "ui/DebugChild.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <algorithm>

#include "data/QDM_DataManagement.h"
#include "ui/KeyFilter.h"

namespace zyn {

namespace {

constexpr const char* kHeartbeatTitle = "Heartbeat";
constexpr int kLimitFieldWidth = 80;

// Keys outside ASCII always beep; ASCII keys go to the model's own check, so the model alone
// decides which characters a limit may hold.
TKeyVerdict HeartbeatLimitKeyVerdict(char32_t key) {
  const bool digit = key < 0x80 && THeartbeatModel::LimitEntryKeyAccepted(static_cast<char>(key));
  return digit ? TKeyVerdict::Take() : TKeyVerdict::Beep();
}

}  // namespace

// The rows of the heartbeat model as the table view sees them. The model adds rows at the end
// and trims them at the front; the view is told both, so its scroll position survives.
class TDebugChild::THeartbeatTable final : public QAbstractTableModel {
 public:
  THeartbeatTable(const THeartbeatModel& model, QObject* parent)
      : QAbstractTableModel(parent), FModel(model) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // Reports FShownRows rather than the model's count, so the view only sees row counts that a
    // begin/end notification has announced.
    return parent.isValid() ? 0 : FShownRows;
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : THeartbeatModel::kColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(
        FModel.CellText(static_cast<std::size_t>(index.row()), index.column()));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QString::fromUtf8(THeartbeatModel::ColumnTitle(section));
  }

  // After `added` rows came at the end and the model trimmed its front to its limit.
  void ShowChange(int added) {
    const int now = static_cast<int>(FModel.RowCount());
    // Rows gone from the front are those shown plus those added, minus those now held. With 100
    // shown, 1 added and a limit of 100, removed is 1 and row 99 is then inserted. The min keeps
    // removed within what the view holds.
    const int removed = std::min(FShownRows, FShownRows + added - now);
    if (removed > 0) {
      beginRemoveRows(QModelIndex(), 0, removed - 1);
      FShownRows -= removed;
      endRemoveRows();
    }
    // After trimming, any rows beyond FShownRows are new at the end and are announced in one
    // insert.
    if (now > FShownRows) {
      beginInsertRows(QModelIndex(), FShownRows, now - 1);
      FShownRows = now;
      endInsertRows();
    }
  }
  void ShowColumnChange(int column) {
    // Only the clicked column's cells are repainted, because a format toggle changes text, not
    // rows.
    if (FShownRows > 0) emit dataChanged(index(0, column), index(FShownRows - 1, column));
  }
  void ShowAll() {
    beginResetModel();
    FShownRows = static_cast<int>(FModel.RowCount());
    endResetModel();
  }

 private:
  const THeartbeatModel& FModel;
  int FShownRows = 0;
};

// The order matters: WatchLimitKeys needs the edit made by BuildBottomPanel, and ApplyColumnWidths
// needs the view made by BuildTable.
TDebugChild::TDebugChild(const TChildCreateArgs& args)
    : TMDIChild(args.Parent, args.Tag, args.Session, args.OnMain, kHeartbeatTitle, args.Services) {
  BuildTable();
  BuildBottomPanel();
  WatchLimitKeys();
  ApplyColumnWidths();
  UpdateSession(kPrimary);
}

// The view reads the model's rows until it goes, so it goes first.
TDebugChild::~TDebugChild() {
  delete FView;
}

void TDebugChild::BuildTable() {
  FTable = new THeartbeatTable(FModel, this);
  FView = new QTableView(this);
  FView->setObjectName("HeartbeatGrid");
  FView->setModel(FTable);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FView->setWordWrap(false);
  FView->verticalHeader()->hide();
  // Rows are four pixels taller than the font, since there is no vertical header to size them.
  FView->verticalHeader()->setDefaultSectionSize(FView->fontMetrics().height() + 4);
  QHeaderView* header = FView->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int column) { ToggleColumnFormat(column); });
  connect(header, &QHeaderView::sectionResized, this,
          [this](int column, int, int width) { FModel.SetColumnWidth(column, width); });
  ContentLayout()->addWidget(FView, 1);
}

void TDebugChild::BuildBottomPanel() {
  auto* panel = new QWidget(this);
  auto* layout = new QHBoxLayout(panel);
  FScrollDown = new QCheckBox("ScrollDown", panel);
  FScrollDown->setObjectName("ScrollDown");
  FScrollDown->setChecked(FModel.ScrollDown());
  FClearButton = new QPushButton("Clear", panel);
  FClearButton->setObjectName("ClearButton");
  auto* limitLabel = new QLabel("Limit", panel);
  FLimitEdit = new QLineEdit(QString::fromStdString(FModel.LimitText()), panel);
  FLimitEdit->setObjectName("LimitEdit");
  FLimitEdit->setFixedWidth(kLimitFieldWidth);
  limitLabel->setBuddy(FLimitEdit);
  layout->addWidget(FScrollDown);
  layout->addWidget(FClearButton);
  layout->addStretch(1);
  layout->addWidget(limitLabel);
  layout->addWidget(FLimitEdit);
  connect(FScrollDown, &QCheckBox::toggled, this, [this](bool value) { ShowScrollDown(value); });
  connect(FClearButton, &QPushButton::clicked, this, [this] { ClearRows(); });
  ContentLayout()->addWidget(panel);
}

void TDebugChild::WatchLimitKeys() {
  auto* filter = new TKeyFilter(this, HeartbeatLimitKeyVerdict, [this] { Beep(); });
  filter->OnEnter([this] { return TakeLimitEntry(); });
  filter->OnEscape([this] { return RestoreLimitEntry(); });
  filter->Watch(*FLimitEdit);
}

bool TDebugChild::TakeLimitEntry() {
  const THeartbeatModel::TLimitEntryResult result =
      FModel.ApplyLimitEntry(FLimitEdit->text().toStdString());
  if (result.Beep) Beep();
  FLimitEdit->setText(QString::fromStdString(result.Text));
  // A new limit may make the model drop rows from the front, so the view is told with nothing
  // added.
  FTable->ShowChange(0);
  return true;
}

bool TDebugChild::RestoreLimitEntry() {
  FLimitEdit->setText(QString::fromStdString(FModel.LimitText()));
  return true;
}

void TDebugChild::ShowScrollDown(bool value) {
  FModel.SetScrollDown(value);
  // Turning the option off leaves the current scroll position as it is.
  if (value) FView->scrollToBottom();
}

void TDebugChild::UpdateDisplay() {
  const TQDM_DataManagement* store = BaseInfo(kPrimary).QDM_DM.get();
  // Nothing happens when there is no store, or when the model finds no heartbeat it has not yet
  // seen.
  if (store == nullptr || !FModel.TakeHeartbeatOf(*store)) return;
  // One row came at the end, and the model may have trimmed the front to its limit.
  FTable->ShowChange(1);
  if (FModel.ScrollDown()) FView->scrollToBottom();
}

void TDebugChild::ToggleColumnFormat(int column) {
  // The view is only touched when the model reports a change; per the header, the "DeviceMs"
  // column keeps its form.
  if (FModel.ToggleColumnFormat(column)) FTable->ShowColumnChange(column);
}

void TDebugChild::ClearRows() {
  FModel.Clear();
  // Clearing replaces the whole row set, so the view is reset instead of told of removals.
  FTable->ShowAll();
}

void TDebugChild::ApplyColumnWidths() {
  for (int column = 0; column < THeartbeatModel::kColumnCount; ++column) {
    FView->setColumnWidth(column, FModel.ColumnWidth(column));
  }
}

void TDebugChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  TMDIChild::ReadSettings(settings, prefix);
  FModel.ReadSettings(settings, prefix);
  ApplyColumnWidths();
  FScrollDown->setChecked(FModel.ScrollDown());
  FLimitEdit->setText(QString::fromStdString(FModel.LimitText()));
  // Stored settings may change the limit and the rows held, so the view is rebuilt from the model.
  FTable->ShowAll();
}

void TDebugChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
  TMDIChild::SaveSettings(settings, prefix);
  FModel.SaveSettings(settings, prefix);
}

// Builds tab-separated text: a title line, then one line per row. It is empty, without titles,
// when there are no rows.
std::string TDebugChild::CopyValuesText() const {
  if (FModel.RowCount() == 0) return {};
  std::string text;
  for (int column = 0; column < THeartbeatModel::kColumnCount; ++column) {
    if (column > 0) text += '\t';
    text += THeartbeatModel::ColumnTitle(column);
  }
  text += '\n';
  for (std::size_t row = 0; row < FModel.RowCount(); ++row) {
    for (int column = 0; column < THeartbeatModel::kColumnCount; ++column) {
      if (column > 0) text += '\t';
      text += FModel.CellText(row, column);
    }
    text += '\n';
  }
  return text;
}

}  // namespace zyn
