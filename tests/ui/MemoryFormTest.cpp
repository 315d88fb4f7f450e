/*
 * Tests the memory statistics form against a scripted source of samples. The fixture hands the
 * form a lambda that returns the queued TMemoryStats one after another and counts each read. The
 * tests check the grid's cell texts and foreground colours after construction and after clicks on
 * the refresh button. They also check that showing the form reads a sample and that the interval
 * box starts or stops the refresh timer.
 */
#include "ui/MemoryForm.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <deque>
#include <string>

#include "ui/support/NamedChild.h"

namespace zyn {
namespace {

// This is a dark green with 0x80 in the green channel, not Qt::green, so the comparisons need this
// exact value.
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kRed(Qt::red);

// The members are declared in this order so that Samples and Reads exist before Form is built,
// because the form's constructor already calls the lambda once.
struct MemoryFormFixture : ::testing::Test {
  // The figures of the refreshes in turn; the last one repeats.
  std::deque<TMemoryStats> Samples = {
      {1000, 2048, 0},
      {2'000'000, 4'194'304, 1'048'576},
      {1500, 4'194'304, 0},
  };
  // Construction reads one sample and showing the form reads another, so this counter goes 1 then
  // 2 in the timer test.
  int Reads = 0;
  // The lambda captures this and never pops the last sample, so reads beyond the script repeat it
  // instead of touching an empty deque.
  TMemoryForm Form{nullptr, [this] {
                     ++Reads;
                     const TMemoryStats sample = Samples.front();
                     if (Samples.size() > 1) Samples.pop_front();
                     return sample;
                   }};

  QTableWidget& Grid() { return test::NamedChild<QTableWidget>(Form, "MemoryGrid"); }
  // The cell must hold an item. Texts come back as std::string so that EXPECT_EQ can compare them
  // with literals.
  std::string Text(int row, int column) { return Grid().item(row, column)->text().toStdString(); }
  // The colour a cell is drawn in; invalid for the normal colour.
  QColor Color(int row, int column) {
    // A cell without its own brush returns an invalid QVariant here. That becomes an invalid
    // QColor, which the tests read as the normal colour.
    const QVariant brush = Grid().item(row, column)->data(Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color() : QColor();
  }
  void ClickRefresh() { test::NamedChild<QPushButton>(Form, "RefreshButton").click(); }
};

// The first sample gives Heap 1000 allocated and 2048 reserved, with 0 in the third figure.
// Numbers use dots as thousand separators: below 1024 the unit stays Bytes, and 2048 / 1024 gives
// "2.00 KB". All equals Heap here because the third figure is zero.
TEST_F(MemoryFormFixture, ShowsTheRowsWithTheirBoundsInPlainColoursAtFirst) {
  ASSERT_EQ(Grid().rowCount(), 3);
  EXPECT_EQ(Grid().verticalHeaderItem(0)->text(), "Heap");
  EXPECT_EQ(Grid().verticalHeaderItem(1)->text(), "Mapped");
  EXPECT_EQ(Grid().verticalHeaderItem(2)->text(), "All");
  EXPECT_EQ(Text(0, TMemoryForm::kColumnAllocated), "1.000 = 1000 Bytes");
  EXPECT_EQ(Text(0, TMemoryForm::kColumnReserved), "2.048 = 2.00 KB");
  EXPECT_EQ(Text(0, TMemoryForm::kColumnReservedMax), "2.048 = 2.00 KB");
  EXPECT_EQ(Text(2, TMemoryForm::kColumnAllocated), "1.000 = 1000 Bytes");
  for (int column = 0; column < Grid().columnCount(); ++column) {
    EXPECT_FALSE(Color(0, column).isValid()) << column;
  }
}

// The second read raises Heap from 1000 to 2,000,000, so the value and its new maximum turn red,
// while the minimum of 1000 stays plain. 2,000,000 / 1,048,576 = 1.907, shown as "1.91 MB". The
// third figure, 1,048,576, is both Mapped's allocated value and part of All's reserved: 4,194,304
// + 1,048,576 = 5,242,880.
TEST_F(MemoryFormFixture, ColoursARiseRedAFallGreenAndABoundRedWhenJustReached) {
  ClickRefresh();
  EXPECT_EQ(Text(0, TMemoryForm::kColumnAllocated), "2.000.000 = 1.91 MB");
  EXPECT_EQ(Color(0, TMemoryForm::kColumnAllocated), kRed);
  EXPECT_EQ(Color(0, TMemoryForm::kColumnAllocatedMax), kRed);
  EXPECT_FALSE(Color(0, TMemoryForm::kColumnAllocatedMin).isValid());
  // Exactly 1,048,576 still shows as "1024.00 KB", so the step to MB comes only above that value.
  EXPECT_EQ(Text(1, TMemoryForm::kColumnAllocated), "1.048.576 = 1024.00 KB");
  EXPECT_EQ(Text(2, TMemoryForm::kColumnReserved), "5.242.880 = 5.00 MB");

  // The third read drops Heap to 1500, which is 1500 / 1024 = "1.46 KB" and turns green. The
  // maximum stays 2,000,000 but is no longer drawn red. Mapped falls back to 0, its first value,
  // so its minimum cell turns red.
  ClickRefresh();
  EXPECT_EQ(Text(0, TMemoryForm::kColumnAllocated), "1.500 = 1.46 KB");
  EXPECT_EQ(Color(0, TMemoryForm::kColumnAllocated), kGreen);
  EXPECT_EQ(Text(0, TMemoryForm::kColumnAllocatedMin), "1.000 = 1000 Bytes");
  EXPECT_FALSE(Color(0, TMemoryForm::kColumnAllocatedMin).isValid());
  EXPECT_EQ(Text(0, TMemoryForm::kColumnAllocatedMax), "2.000.000 = 1.91 MB");
  EXPECT_FALSE(Color(0, TMemoryForm::kColumnAllocatedMax).isValid());
  EXPECT_FALSE(Color(0, TMemoryForm::kColumnReserved).isValid()) << "unchanged";
  EXPECT_EQ(Color(1, TMemoryForm::kColumnAllocated), kGreen);
  EXPECT_EQ(Color(1, TMemoryForm::kColumnAllocatedMin), kRed) << "back on its minimum";
}

// Index 0 is "manual" and leaves the timer stopped. Indices 1 to 4 start it with 1, 10, 30 and 60
// minutes expressed in milliseconds.
TEST_F(MemoryFormFixture, OpeningRefreshesAndTheChoiceSetsTheTimer) {
  EXPECT_EQ(Reads, 1);
  Form.show();
  EXPECT_EQ(Reads, 2);

  auto& choice = test::NamedChild<QComboBox>(Form, "RefreshBox");
  auto* timer = Form.findChild<QTimer*>("RefreshTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(choice.currentText(), "manual");
  EXPECT_FALSE(timer->isActive());
  const std::pair<int, int> choices[] = {{1, 60'000}, {2, 600'000}, {3, 1'800'000}, {4, 3'600'000}};
  for (const auto& [index, intervalMs] : choices) {
    choice.setCurrentIndex(index);
    EXPECT_TRUE(timer->isActive()) << index;
    EXPECT_EQ(timer->interval(), intervalMs);
  }
  choice.setCurrentIndex(0);
  EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace zyn
