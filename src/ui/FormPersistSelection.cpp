/*
 * Builds a tabbed dialog of three channel grids, one per page in kPersistPages order, each filled
 * from its own copy of the session's channel table. A click on a page's grid toggles either the
 * enabled flag or the persist flag, and the results are read back per channel from the matching
 * grid. Switching a channel on the first page copies that state into the persist page's enabled
 * flag and re-evaluates Ok. Ok stays disabled while no channel is on in the first page, and reject
 * then beeps and refuses to close.
 */
#include "ui/FormPersistSelection.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/QV_Channels.h"
#include "ui/QtColor.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

// The tab title, and which flag a click on a channel cell toggles on that page.
struct TPersistPageSpec {
  const char* Title;
  TQV_ChannelMouseClickAction Click;
};

// Indexed by page number, so the order must match kPageChannelOn, kPagePersistOn and
// kPageClearPersist.
constexpr TPersistPageSpec kPersistPages[] = {
    {"Channel On/Off", mcaToggleEnabled},
    {"Persist On/Off", mcaTogglePersist},
    // On this page "enabled" marks a channel whose persistence is to be cleared.
    {"Clear Persist", mcaToggleEnabled},
};

struct TPersistGridShape {
  int Columns;
  int Rows;
  int CellSize;
};

// The counter layout has 6 by 4 cells of 40 pixels and the GTV layout 12 by 2 cells of 19 pixels;
// both hold 24 cells.
constexpr TPersistGridShape kPersistCounterShape{6, 4, 40};
constexpr TPersistGridShape kPersistGtvShape{12, 2, 19};
constexpr int kPersistStripHeight = 6;

QFrame* PersistColourStrip(QWidget* parent, TColor color) {
  auto* strip = new QFrame(parent);
  strip->setFixedHeight(kPersistStripHeight);
  strip->setAutoFillBackground(true);
  QPalette palette = strip->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  strip->setPalette(palette);
  return strip;
}

// Each page gets its own copy with no selected channel. On the clear page every channel starts off
// and without persistence, so nothing is marked until the user clicks.
TQV_ChannelData PersistPageTable(const TQV_ChannelData& channels, int page) {
  TQV_ChannelData table = channels;
  table.SetSelectedChannel(0);
  if (page == TFormPersistSelection::kPageClearPersist) {
    for (int k = 1; k <= kMaxChannels; ++k) {
      table.SetEnabled(k, false);
      table.SetPersist(k, false);
    }
  }
  return table;
}

}  // namespace

TFormPersistSelection::TFormPersistSelection(QWidget* parent, const std::string& caption,
                                             TColor sessionColor, const TQV_ChannelData& channels,
                                             bool gtvLayout, IUiFeedback* feedback)
    : QDialog(parent), FFeedback(feedback) {
  setWindowTitle("Channel Selection");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(caption), this));
  layout->addWidget(PersistColourStrip(this, sessionColor));
  FPages = new QTabWidget(this);
  layout->addWidget(FPages);
  BuildPages(channels, gtvLayout);

  auto* buttons = new QHBoxLayout();
  FAll = new QPushButton("All", this);
  FNone = new QPushButton("None", this);
  FOk = new QPushButton("Ok", this);
  auto* cancel = new QPushButton("Cancel", this);
  FOk->setDefault(true);
  buttons->addWidget(FAll);
  buttons->addWidget(FNone);
  buttons->addStretch();
  buttons->addWidget(FOk);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(FAll, &QPushButton::clicked, this, [this] { SetAllOnPage(true); });
  connect(FNone, &QPushButton::clicked, this, [this] { SetAllOnPage(false); });
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &TFormPersistSelection::reject);
  UpdateOk();
}

TFormPersistSelection::~TFormPersistSelection() {
  // The grid widgets must go before the grids they paint, which are members.
  delete FPages;
}

void TFormPersistSelection::BuildPages(const TQV_ChannelData& channels, bool gtvLayout) {
  const TPersistGridShape& shape = gtvLayout ? kPersistGtvShape : kPersistCounterShape;
  // FGrids has three entries, one per kPersistPages entry, so page indexes both arrays.
  for (int page = 0; page < static_cast<int>(FGrids.size()); ++page) {
    TQV_ChannelGrid& grid = FGrids[static_cast<std::size_t>(page)];
    auto* holder = new QWidget(FPages);
    auto* holderLayout = new QVBoxLayout(holder);
    auto* cells = new TQV_Channels(holder, grid, FFeedback);
    holderLayout->addWidget(cells);
    holderLayout->addStretch();
    grid.SetKeepSize(true);
    grid.SetOrientation(coFixed);
    grid.SetHorizontal(true);
    grid.SetColCount(shape.Columns);
    grid.SetRowCount(shape.Rows);
    grid.InitChannels(PersistPageTable(channels, page));
    grid.SetCellSize(shape.CellSize);
    grid.SetMouseClickAction(kPersistPages[page].Click);
    FPages->addTab(holder, kPersistPages[page].Title);
  }
  // Only the first page reports switches; clicks on the other pages change only their own grids.
  FGrids[kPageChannelOn].SetOnChannelEnabled(
      [this](TQV_ChannelGrid*, int k, bool value) { ChannelSwitched(k, value); });
}

void TFormPersistSelection::ChannelSwitched(int k, bool value) {
  // Persistence can only be set on a channel that is on.
  FGrids[kPagePersistOn].SetChannelEnabled(k, value);
  UpdateOk();
}

void TFormPersistSelection::SetAllOnPage(bool value) {
  const int page = CurrentPage();
  TQV_ChannelGrid& grid = PageGrid(page);
  // On the persist page, All and None set persistence; on the other two pages they set the enabled
  // flag.
  for (int k = 1; k <= grid.MaxChannels(); ++k) {
    if (page == kPagePersistOn) {
      grid.SetPersistEnabled(k, value);
    } else {
      grid.SetChannelEnabled(k, value);
    }
  }
}

bool TFormPersistSelection::AnyChannelOn() const {
  // Only the first page is read; persistence and clear marks never count as a channel being on.
  const TQV_ChannelGrid& grid = FGrids[kPageChannelOn];
  for (int k = 1; k <= grid.MaxChannels(); ++k) {
    if (grid.ChannelEnabled(k)) return true;
  }
  return false;
}

void TFormPersistSelection::UpdateOk() {
  FOk->setEnabled(AnyChannelOn());
}

void TFormPersistSelection::reject() {
  // Closing with no channel on is refused. The beep is skipped when no feedback object was passed,
  // but the refusal still holds.
  if (!AnyChannelOn()) {
    if (FFeedback != nullptr) FFeedback->Beep();
    return;
  }
  QDialog::reject();
}

void TFormPersistSelection::ShowPage(int page) {
  if (page >= 0 && page < FPages->count()) FPages->setCurrentIndex(page);
}

int TFormPersistSelection::CurrentPage() const {
  return FPages->currentIndex();
}

TQV_ChannelGrid& TFormPersistSelection::PageGrid(int page) {
  // Out-of-range pages are clamped: -1, as when no tab is current, gives the first grid, and 5
  // gives the clear page.
  return FGrids[static_cast<std::size_t>(std::clamp(page, 0, 2))];
}

bool TFormPersistSelection::ChannelOn(int k) const {
  return FGrids[kPageChannelOn].ChannelEnabled(k);
}

bool TFormPersistSelection::PersistOn(int k) const {
  return FGrids[kPagePersistOn].PersistEnabled(k);
}

bool TFormPersistSelection::ClearPersist(int k) const {
  return FGrids[kPageClearPersist].ChannelEnabled(k);
}

}  // namespace zyn
