/*
 * Checks that a key filter watching a line edit applies a per-character verdict (take, replace,
 * beep or drop) while editing keys and the Enter and Escape handlers still work. It also checks
 * that a colour palette box maps a click to a swatch entry. The fixture builds the edit and a
 * filter whose beep callback counts beeps, then calls Watch, so every test's keys pass through the
 * filter.
 */
#include "ui/KeyFilter.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "ui/ColorPaletteBox.h"

namespace zyn {
namespace {

// Digits are taken, "," becomes ".", letters beep, everything else is dropped.
TKeyVerdict DecimalKeyClass(char32_t key) {
  if (key >= U'0' && key <= U'9') return TKeyVerdict::Take();
  if (key == U',') return TKeyVerdict::Replace(U'.');
  if (key == U'.') return TKeyVerdict::Replace(U'.');
  if ((key >= U'a' && key <= U'z') || (key >= U'A' && key <= U'Z')) return TKeyVerdict::Beep();
  return TKeyVerdict::Drop();
}

struct KeyFilterFixture : ::testing::Test {
  QLineEdit Edit;
  int Beeps = 0;
  int Enters = 0;
  TKeyFilter* Filter = new TKeyFilter(&Edit, DecimalKeyClass, [this] { ++Beeps; });

  KeyFilterFixture() { Filter->Watch(Edit); }
};

TEST_F(KeyFilterFixture, TakesDropsBeepsAndReplacesTypedCharacters) {
  // Trace: 1 is taken, the comma becomes a point, 5 is taken, x beeps, the point stays, 2 is
  // taken, and the space and # are dropped, giving 1.5.2 with one beep.
  QTest::keyClicks(&Edit, "1,5x.2 #");
  EXPECT_EQ(Edit.text(), "1.5.2");
  EXPECT_EQ(Beeps, 1);
}

TEST_F(KeyFilterFixture, EditingKeysKeepTheirMeaning) {
  QTest::keyClicks(&Edit, "123");
  QTest::keyClick(&Edit, Qt::Key_Backspace);
  QTest::keyClick(&Edit, Qt::Key_Left);
  QTest::keyClick(&Edit, Qt::Key_Delete);
  // Backspace leaves 12, Left puts the cursor between 1 and 2, and Delete removes the 2, so only 1
  // remains.
  EXPECT_EQ(Edit.text(), "1");
  EXPECT_EQ(Beeps, 0);
}

TEST_F(KeyFilterFixture, EnterAndEscapeReachTheirHandlersFirst) {
  Filter->OnEnter([this] {
    ++Enters;
    return true;
  });
  bool escaped = false;
  Filter->OnEscape([&] {
    escaped = true;
    return false;
  });
  QTest::keyClick(&Edit, Qt::Key_Return);
  QTest::keyClick(&Edit, Qt::Key_Escape);
  EXPECT_EQ(Enters, 1);
  EXPECT_TRUE(escaped);
}

TEST(ColorPaletteBoxTest, AClickOnASwatchChoosesItsEntryAndMarksIt) {
  TColorPaletteBox box;
  box.resize(box.sizeHint());
  int chosen = -1;
  TColor color = 0;
  box.OnChoose([&](int index, TColor entry) {
    chosen = index;
    color = entry;
  });
  QTest::mouseClick(&box, Qt::LeftButton, {}, box.SwatchRect(7).center());
  EXPECT_EQ(chosen, 7);
  EXPECT_EQ(color, TColorPaletteBox::Entry(7));
  EXPECT_EQ(box.Marked(), 7);
  EXPECT_EQ(box.EntryAt(QPoint(0, 0)), -1);
  // One past the last entry yields 0 rather than a colour.
  EXPECT_EQ(TColorPaletteBox::Entry(TColorPaletteBox::kEntries), 0U);
}

}  // namespace
}  // namespace zyn
