/*
 * Tests the Allan table window by building a fixture store for each check, feeding counter reports
 * into it and opening a shown TTextAllanChild on that store. Each test then calls UpdateDisplay
 * and inspects the grid model, the saved settings or the clipboard. Column choices are a string of
 * '0'/'1' flags, one per averaging time, read with ReadSettings under a key prefix before
 * UpdateDisplay. The table model puts captions in row 0, row headers in column 0 and one row per
 * channel below.
 */
#include "ui/TextAllanChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QRegularExpression>
#include <cmath>
#include <string>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "data/QDM_DataManagement.h"
#include "support/StoreFeeder.h"
#include "ui/ValueGrid.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

using test::TCounterFeeder;

// Interval indexes passed to the feeder: the caption cases show that index 6 starts the averaging
// times at "100 ms" and index 9 starts them at "1 s".
constexpr int kInterval100Ms = 6;
constexpr int kInterval1s = 9;

// Owns the window, sizes it and shows it so the grid lays out as on screen, and deletes it on
// scope exit. Copying is deleted so the window is never deleted twice.
class ShownAllanTable {
 public:
  explicit ShownAllanTable(const TChildCreateArgs& args) : FChild(new TTextAllanChild(args)) {
    FChild->resize(1200, 300);
    FChild->show();
  }
  ~ShownAllanTable() { delete FChild; }
  ShownAllanTable(const ShownAllanTable&) = delete;
  ShownAllanTable& operator=(const ShownAllanTable&) = delete;
  TTextAllanChild* operator->() const { return FChild; }

  const TValueGridModel& Model() const { return FChild->Grid().Model(); }
  // Column 0 holds the row headers, so the captions are read from row 0 starting at column 1.
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (int column = 1; column < Model().columnCount(); ++column) {
      captions.push_back(Model().Cell(0, column).Text.toStdString());
    }
    return captions;
  }

 private:
  TTextAllanChild* FChild;
};

// Alternating frequencies give every averaging time a non-zero deviation.
void FeedAlternating(TCounterFeeder& feeder, int reports) {
  for (int i = 0; i < reports; ++i) {
    // The offset repeats every six reports: i=0 gives +0.010, i=1 gives -0.008, i=2 gives +0.014
    // and i=3 gives -0.010. The second channel moves opposite to the first.
    const double offset = (i % 2 == 0 ? 1.0 : -1.0) * 0.01 + (i % 3) * 0.002;
    ASSERT_TRUE(feeder.Report(std::vector<double>{10e6 + offset, 5e6 - offset}));
  }
}

// Each flag enables one averaging time in 1-2-5 steps from the report interval. At 100 ms, "1111"
// gives 100 ms, 200 ms, 500 ms and 1 s, and the nineteenth flag alone gives 100000 s. A short
// string leaves the remaining columns off, as "1" shows.
TEST(TextAllanChildTest, CaptionsFollowTheReportIntervalAndColumnsComeFromSettings) {
  const struct {
    int IntervalIndex;
    const char* Columns;
    std::vector<std::string> Captions;
  } cases[] = {
      {kInterval100Ms, "1111", {"100 ms", "200 ms", "500 ms", "1 s"}},
      {kInterval1s, "1001", {"1 s", "10 s"}},
      {kInterval1s, "1", {"1 s"}},
      {kInterval100Ms, "0000000000000000001", {"100000 s"}},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps reports and settings from one case out of the next.
    test::TViewFixture fx;
    TCounterFeeder feeder(*fx.QDM(), TCounterFeeder::kFrequency, c.IntervalIndex);
    FeedAlternating(feeder, 2);
    ShownAllanTable table(fx.Args(amFreq));
    TAppSettings settings;
    settings.SetValue("A_Columns", std::string(c.Columns));
    table->ReadSettings(settings, "A_");
    table->UpdateDisplay();
    EXPECT_EQ(table.Captions(), c.Captions) << c.Columns;
  }
}

// Without settings every third averaging time is on: 1, 4, 7 and so on, which are the decade
// columns. amPhaseDiff is saved as mode 2, and the flags are saved as a nineteen-character string.
TEST(TextAllanChildTest, DefaultsToTheDecadesAndNamesItsQuantity) {
  test::TViewFixture fx;
  ShownAllanTable table(fx.Args(amPhaseDiff));
  EXPECT_EQ(table->GetColumnEnabled(),
            TTextColumnEnabled({true, false, false, true, false, false, true, false, false, true,
                                false, false, true, false, false, true, false, false, true}));
  EXPECT_EQ(table->windowTitle().toStdString(), "[A] Text: ADEV[PhaseDiff]");
  TAppSettings saved;
  table->SaveSettings(saved, "A_");
  EXPECT_EQ(saved.GetValue("A_AllanMode", -1), 2);
  EXPECT_EQ(saved.GetValue("A_Columns", std::string()), "1001001001001001001");
}

// Forty one-second reports compute only the first few averaging times. Model column lastTau + 1 is
// the last one with a value; column lastTau + 2 and later show a centred "0" in a grey column.
TEST(TextAllanChildTest, ValuesUseFourDigitsAndTheUsersSeparatorLaterTausAreGreyZero) {
  test::TViewFixture fx;
  fx.WindowFormat.DecimalSeparator = ',';
  TCounterFeeder feeder(*fx.QDM(), TCounterFeeder::kFrequency, kInterval1s);
  FeedAlternating(feeder, 40);
  ShownAllanTable table(fx.Args(amFreq));
  // All tau columns are enabled so that the computed columns and the uncomputed ones both appear
  // in the model.
  table->SetColumnEnabled(TTextColumnEnabled(TTextAllanChild::kTauColumns, true));
  table->UpdateDisplay();

  const int lastTau = fx.QDM()->GetAllanLastTau(amFreq);
  ASSERT_GE(lastTau, 1);
  ASSERT_LT(lastTau, 18);
  // Four significant digits with the user's ',' separator, such as "1,235E-11".
  const QRegularExpression exponentForm("^[0-9],[0-9]{3}E[-+][0-9]{2}$");
  for (int row = 1; row <= 2; ++row) {
    const TValueCell& first = table.Model().Cell(row, 1);
    EXPECT_TRUE(exponentForm.match(first.Text).hasMatch()) << first.Text.toStdString();
    EXPECT_FALSE(first.Centered);
    const TValueCell& beyond = table.Model().Cell(row, lastTau + 2);
    EXPECT_EQ(beyond.Text, "0");
    EXPECT_TRUE(beyond.Centered);
  }
  EXPECT_FALSE(table.Model().ColumnGrey(lastTau + 1));
  EXPECT_TRUE(table.Model().ColumnGrey(lastTau + 2));
}

// A phase-difference table over frequency reports gets the store's error text in its first value
// cell, and the second channel row stays empty.
TEST(TextAllanChildTest, AQuantityTheReportModeLacksShowsTheStoresErrorInTheFirstCell) {
  test::TViewFixture fx;
  TCounterFeeder feeder(*fx.QDM(), TCounterFeeder::kFrequency, kInterval1s);
  FeedAlternating(feeder, 4);
  ShownAllanTable table(fx.Args(amPhaseDiff));
  table->UpdateDisplay();
  EXPECT_EQ(table.Model().Cell(1, 1).Text.toStdString(),
            "No Phase difference values for Frequency report modes");
  EXPECT_EQ(table.Model().Cell(2, 1).Text, "");
}

TEST(TextAllanChildTest, ValueTextsAndCopyValues) {
  // 1.23456e-11 rounds to four digits, giving 1,235E-11. Zero and NaN both print as a plain "0".
  EXPECT_EQ(TTextAllanChild::AllanValueText(1.23456e-11, ','), "1,235E-11");
  EXPECT_EQ(TTextAllanChild::AllanValueText(0.0, ','), "0");
  EXPECT_EQ(TTextAllanChild::AllanValueText(std::nan(""), '.'), "0");

  test::TViewFixture fx;
  TCounterFeeder feeder(*fx.QDM(), TCounterFeeder::kFrequency, kInterval1s);
  FeedAlternating(feeder, 40);
  ShownAllanTable table(fx.Args(amFreq));
  TAppSettings settings;
  settings.SetValue("A_Columns", std::string("1"));
  table->ReadSettings(settings, "A_");
  table->UpdateDisplay();
  table->CopyValues();
  const std::vector<double> one = fx.QDM()->GetAllanTextValues(amFreq, 1);
  const std::vector<double> two = fx.QDM()->GetAllanTextValues(amFreq, 2);
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  // The clipboard uses tabs between cells and '.' as the separator. Its first line is "+" and the
  // captions, then one line per channel headed by the channel number.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "+\t1 s\n1\t" + TTextAllanChild::AllanValueText(one[0], '.') + "\n2\t" +
                TTextAllanChild::AllanValueText(two[0], '.') + "\n");
}

}  // namespace
}  // namespace zyn
