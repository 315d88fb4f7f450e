/*
 * Tests the three-page channel selection dialog. Its pages are a channel-on grid, a persistence
 * grid and a clear-persistence grid, each filled from a TQV_ChannelData. The fixture sets four
 * channels, with channel 2 off and channel 3 persistent, and Make builds a fresh dialog that
 * counts rejected() signals. The All and None buttons act on the page from the last ShowPage call.
 * Persistence follows the channel-on page, and closing depends on at least one channel being on.
 */
#include "ui/FormPersistSelection.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

constexpr int kChannelCount = 4;

class FormPersistSelectionTest : public ::testing::Test {
 protected:
  // Starting state: channel 2 switched off, so it may not take persistence, and channel 3 already
  // persistent.
  FormPersistSelectionTest() {
    channels.SetMaxChannels(kChannelCount);
    channels.SetEnabled(2, false);
    channels.SetPersist(3, true);
  }

  std::unique_ptr<TFormPersistSelection> Make(bool gtvLayout = false) {
    // The dialog caption passed here is not its window title; the first test shows the title is
    // fixed.
    auto form = std::make_unique<TFormPersistSelection>(nullptr, "[A] Graph", 0x00FF00, channels,
                                                        gtvLayout, &feedback);
    QObject::connect(form.get(), &QDialog::rejected, [this] { ++rejected; });
    return form;
  }

  TQV_ChannelData channels;
  test::TScriptedUiFeedback feedback;
  int rejected = 0;
};

TEST_F(FormPersistSelectionTest, StartsWithTheWindowsFlagsAndNothingToClear) {
  auto form = Make();
  EXPECT_EQ(form->windowTitle().toStdString(), "Channel Selection");
  for (int k = 1; k <= kChannelCount; ++k) {
    EXPECT_EQ(form->ChannelOn(k), k != 2) << k;
    EXPECT_EQ(form->PersistOn(k), k == 3) << k;
    // The clear-persistence page starts with every channel unchecked, whatever the channel data
    // holds.
    EXPECT_FALSE(form->ClearPersist(k)) << k;
  }
  EXPECT_TRUE(form->OkButton()->isEnabled());
}

TEST_F(FormPersistSelectionTest, AllAndNoneActOnTheShownPageOnly) {
  auto form = Make();
  form->ShowPage(TFormPersistSelection::kPagePersistOn);
  // On the persistence page, All skips channel 2 because it is off, and it does not touch the
  // other pages.
  form->AllButton()->click();
  // A channel that is off takes no persistence.
  EXPECT_TRUE(form->PersistOn(1));
  EXPECT_FALSE(form->PersistOn(2));
  EXPECT_TRUE(form->PersistOn(4));
  EXPECT_FALSE(form->ChannelOn(2));
  EXPECT_FALSE(form->ClearPersist(1));

  form->ShowPage(TFormPersistSelection::kPageClearPersist);
  // The clear page takes all four channels, including channel 2, and leaves persistence as it was.
  form->AllButton()->click();
  for (int k = 1; k <= kChannelCount; ++k) EXPECT_TRUE(form->ClearPersist(k)) << k;
  EXPECT_TRUE(form->PersistOn(4));

  form->ShowPage(TFormPersistSelection::kPageChannelOn);
  form->AllButton()->click();
  EXPECT_TRUE(form->ChannelOn(2));
  form->ShowPage(TFormPersistSelection::kPagePersistOn);
  form->NoneButton()->click();
  for (int k = 1; k <= kChannelCount; ++k) {
    EXPECT_FALSE(form->PersistOn(k)) << k;
    EXPECT_TRUE(form->ChannelOn(k)) << k;
  }
}

TEST_F(FormPersistSelectionTest, AChannelSwitchedOffTakesNoPersistence) {
  auto form = Make();
  // A change made straight on the channel-on page's grid is also taken into account by the
  // persistence page.
  form->PageGrid(TFormPersistSelection::kPageChannelOn).SetChannelEnabled(4, false);
  form->ShowPage(TFormPersistSelection::kPagePersistOn);
  form->AllButton()->click();
  EXPECT_FALSE(form->PersistOn(4));
  EXPECT_TRUE(form->PersistOn(1));
}

TEST_F(FormPersistSelectionTest, WithoutAChannelOnOkIsDisabledAndClosingBeeps) {
  auto form = Make();
  form->ShowPage(TFormPersistSelection::kPageChannelOn);
  form->NoneButton()->click();
  EXPECT_FALSE(form->OkButton()->isEnabled());
  // While no channel is on, reject() is blocked: no rejected() signal is sent and one beep sounds.
  form->reject();
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(feedback.Beeps(), 1);

  // Switching one channel back on enables Ok again and lets reject() through once, without a
  // second beep.
  form->PageGrid(TFormPersistSelection::kPageChannelOn).SetChannelEnabled(3, true);
  EXPECT_TRUE(form->OkButton()->isEnabled());
  form->reject();
  EXPECT_EQ(rejected, 1);
  EXPECT_EQ(feedback.Beeps(), 1);
}

TEST_F(FormPersistSelectionTest, CellLayoutByKind) {
  channels.SetMaxChannels(24);
  struct TCase {
    bool Gtv;
    int Columns;
    int Rows;
    int Cell;
  };
  // Worked layouts for 24 channels: the normal layout uses 6 columns by 4 rows with cells of 40,
  // and the GTV layout uses 12 by 2 with cells of 19. Each case covers all 4×6 or 12×2 = 24
  // channels, and the same grid is used on all three pages.
  for (const TCase& c : {TCase{false, 6, 4, 40}, TCase{true, 12, 2, 19}}) {
    auto form = Make(c.Gtv);
    for (int page = 0; page < 3; ++page) {
      const TQV_ChannelGrid& grid = form->PageGrid(page);
      EXPECT_EQ(grid.ColCount(), c.Columns) << c.Gtv << page;
      EXPECT_EQ(grid.RowCount(), c.Rows) << c.Gtv << page;
      EXPECT_EQ(grid.CellSize(), c.Cell) << c.Gtv << page;
    }
  }
}

}  // namespace
}  // namespace zyn
