/*
 * Tests the value-table windows derived from TValueTableChild: the text window, the GTV window and
 * the raw window. A scripted subclass pushes chosen texts through the shared cell formatting. Each
 * test feeds reports into the fixture store, wraps a window in ShownWindow so it is sized and
 * shown, and calls UpdateDisplay. It then checks the grid model, the delegate geometry, the
 * clipboard, the saved settings or the captured debug log. Settings are read with ReadSettings
 * before UpdateDisplay and written back with SaveSettings under the same key prefix.
 */
#include "ui/TextChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/ZYN_Sessions.h"
#include "base/App_Settings.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "support/CapturingDebugConf.h"
#include "support/FakeClockAlarmCheck.h"
#include "support/StoreFeeder.h"
#include "ui/GtvChild.h"
#include "ui/QtColor.h"
#include "ui/RawChild.h"
#include "ui/ValueGrid.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

using test::TCounterFeeder;
using ::testing::HasSubstr;

// A table window on texts the test chooses: it shows how any value text is turned into a cell.
class TScriptedTableChild final : public TValueTableChild {
 public:
  // StartWindow runs in the constructor so the window is ready before the test fills Texts.
  explicit TScriptedTableChild(const TChildCreateArgs& args) : TValueTableChild(args, "Text: ", 2) {
    StartWindow();
  }
  int ViewId() const override { return 3; }
  std::string KindName() const override { return "TextChild_"; }

  // The map is keyed by channel number. Texts.at throws for a channel without an entry, so the
  // keys must cover every channel that StoreChannelCount reports.
  std::map<int, std::string> Texts;

 protected:
  int StoreChannelCount() const override { return static_cast<int>(Texts.size()); }
  std::string ModeCaption(int mode) const override { return "Kind " + std::to_string(mode); }
  // Every cell goes through the base class's AlignedCell, so the test sees exactly how the base
  // class trims, re-separates and pads any text.
  TValueCell DisplayCell(int mode, int channel) override {
    return AlignedCell(mode, Texts.at(channel), false, true);
  }
  std::string CloseReason() const override { return {}; }
  bool HasStore() const override { return true; }
  const char* ClassName() const override { return "TScriptedTableChild"; }
};

// How far the decimal separator of a right-aligned value cell stands from the cell's right edge.
int SeparatorOffsetFromRight(const QFont& font, const TValueCell& cell, QChar separator) {
  const QFontMetrics metrics(font);
  return TValueGridDelegate::ValueRightInset(font, cell) +
         metrics.horizontalAdvance(cell.Text.mid(cell.Text.indexOf(separator)));
}

// A generic form of the owning wrapper: it sizes the window to 900x400, shows it and deletes it on
// scope exit. Class template argument deduction lets `ShownWindow child(new T(...))` pick the
// window type.
template <typename Window>
class ShownWindow {
 public:
  explicit ShownWindow(Window* window) : FWindow(window) {
    FWindow->resize(900, 400);
    FWindow->show();
  }
  ~ShownWindow() { delete FWindow; }
  ShownWindow(const ShownWindow&) = delete;
  ShownWindow& operator=(const ShownWindow&) = delete;
  Window* operator->() const { return FWindow; }
  Window& operator*() const { return *FWindow; }

 private:
  Window* FWindow;
};

QString CellText(const TValueTableChild& child, int row, int column) {
  return child.Grid().Model().Cell(row, column).Text;
}

std::vector<std::string> Captions(const TValueTableChild& child) {
  std::vector<std::string> captions;
  const TValueGridModel& model = child.Grid().Model();
  for (int column = 1; column < model.columnCount(); ++column) {
    captions.push_back(model.Cell(0, column).Text.toStdString());
  }
  return captions;
}

// The feeder uses interval index 9, the same index the Allan tests use for a one-second report
// interval.
class TextChildTest : public ::testing::Test {
 protected:
  void FeedFrequencies(std::vector<double> hz, int reports = 1) {
    for (int i = 0; i < reports; ++i) ASSERT_TRUE(feeder.Report(hz));
  }

  test::TViewFixture fx;
  TCounterFeeder feeder{*fx.QDM(), TCounterFeeder::kFrequency, 9};
};

TEST_F(TextChildTest, ValueTextsAreAlignedAtTheirSeparatorsWithTheUsersSeparatorAndBlanksAsDashes) {
  fx.WindowFormat.DecimalSeparator = ',';
  ShownWindow child(new TScriptedTableChild(fx.Args()));
  // The first text has leading blanks, the second has a trailing blank, and the third is all
  // blanks, which shows as dashes.
  child->Texts = {{1, "  1.5"}, {2, "123.125 "}, {3, "    "}};
  // The widest fraction is known after one cycle; the next one pads the shorter values.
  child->UpdateDisplay();
  child->UpdateDisplay();

  const TValueCell& one = child->Grid().Model().Cell(1, 1);
  const TValueCell& three = child->Grid().Model().Cell(2, 1);
  EXPECT_EQ(one.Text, "1,5");
  EXPECT_EQ(three.Text, "123,125");
  EXPECT_EQ(CellText(*child, 3, 1), "----");
  // Alignment must hold from tiny to very large fonts; the one-pixel tolerance absorbs rounding in
  // the font metrics.
  for (int size : {8, 13, 60, 200}) {
    QFont font = child->Grid().Look().ValueFont;
    font.setPointSize(size);
    EXPECT_NEAR(SeparatorOffsetFromRight(font, one, ','),
                SeparatorOffsetFromRight(font, three, ','), 1)
        << size;
  }
}

TEST_F(TextChildTest, StartsWithNoDataOrNoConnectionAndAPlusInTheTopLeftCell) {
  ShownWindow child(new TTextChild(fx.Args()));
  // Before any update, the top-left cell is "+", row 1 is headed "1", and the first value cell
  // holds a placeholder with a leading blank.
  EXPECT_EQ(CellText(*child, 0, 0), "+");
  EXPECT_EQ(CellText(*child, 1, 0), "1");
  EXPECT_EQ(CellText(*child, 1, 1), " no data");

  // A session opened with "none" has no link, so its window reports " no connection" instead of "
  // no data", and an update keeps that text.
  auto none = fx.MakeSession(1, {{"OpenString", "none"}});
  auto args = fx.Args();
  args.Session = none;
  ShownWindow offline(new TTextChild(args));
  EXPECT_EQ(CellText(*offline, 1, 1), " no connection");
  offline->UpdateDisplay();
  EXPECT_EQ(CellText(*offline, 1, 1), " no connection");
}

TEST_F(TextChildTest, FrequencyModeShowsAllColumnsWithUnavailableOnesGreyAndValuesPerChannel) {
  fx.WindowFormat.DecimalSeparator = ',';
  FeedFrequencies({10000000.5, 5000000.25});
  ShownWindow child(new TTextChild(fx.Args()));
  child->UpdateDisplay();

  const std::vector<std::string> captions = Captions(*child);
  ASSERT_EQ(captions.size(), 6U);
  const TValueGridModel& model = child->Grid().Model();
  // In frequency mode all six columns stay visible; a column is grey exactly when its caption ends
  // with " (-)".
  for (int column = 1; column <= 6; ++column) {
    const bool unavailable = captions[static_cast<std::size_t>(column - 1)].ends_with(" (-)");
    EXPECT_EQ(model.ColumnGrey(column), unavailable)
        << captions[static_cast<std::size_t>(column - 1)];
  }
  EXPECT_EQ(captions[2], "Absolute Frequency [Hz]");
  EXPECT_THAT(captions[0], HasSubstr(" (-)")) << "phase is not delivered in frequency mode";
  // The caption row plus one row for each of the two fed channels.
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_TRUE(CellText(*child, 1, 3).startsWith("10000000,5"))
      << CellText(*child, 1, 3).toStdString();
  EXPECT_TRUE(CellText(*child, 2, 3).startsWith("5000000,25"));
  EXPECT_THAT(child->windowTitle().toStdString(),
              ::testing::StartsWith("[A] Text: Phase [Pd] Phase Difference"));
}

TEST_F(TextChildTest, AnOutOfLimitFrequencyIsRedInBothFrequencyColumns) {
  // The fake alarm flags only channel 2.
  test::FakeClockAlarmCheck alarm;
  alarm.SetAlarmChannels({2});
  fx.QDM()->SetClockAlarmCheck(&alarm);
  fx.QDM()->SetNomFreq(1, 10e6);
  fx.QDM()->SetNomFreq(2, 10e6);
  FeedFrequencies({10000000.5, 10000001.0});
  ShownWindow child(new TTextChild(fx.Args()));
  child->UpdateDisplay();

  const TValueGridModel& model = child->Grid().Model();
  // Columns 3 and 4 are both frequency columns and turn red for the alarmed channel; column 6 does
  // not.
  for (int column : {3, 4}) {
    EXPECT_FALSE(model.Cell(1, column).Red) << column;
    EXPECT_TRUE(model.Cell(2, column).Red) << column;
  }
  EXPECT_FALSE(model.Cell(2, 6).Red);
  // Cleared because the alarm is a local that is destroyed before the fixture's store.
  fx.QDM()->SetClockAlarmCheck(nullptr);
}

TEST_F(TextChildTest, CaptionClicksHideColumnsUntilTheLastOneOnlyBeeps) {
  FeedFrequencies({10e6});
  ShownWindow child(new TTextChild(fx.Args()));
  child->UpdateDisplay();
  // Clicking caption 1 hides whatever column is first at that moment, so five clicks leave only
  // column 6 of the six.
  for (int hidden = 0; hidden < 5; ++hidden) {
    child->Grid().OnCaptionClick(1);
    child->UpdateDisplay();
  }
  EXPECT_EQ(Captions(*child).size(), 1U);
  EXPECT_EQ(fx.Feedback.Beeps(), 0);
  // The last visible column cannot be hidden: the click only beeps and the column set stays the
  // same.
  child->Grid().OnCaptionClick(1);
  child->UpdateDisplay();
  EXPECT_EQ(Captions(*child).size(), 1U);
  EXPECT_EQ(fx.Feedback.Beeps(), 1);
  EXPECT_EQ(child->GetColumnEnabled(),
            TTextColumnEnabled({false, false, false, false, false, true}));
}

TEST_F(TextChildTest, MouseOnTheTableOpensTheViewChoiceAndDisablesAClickedChannel) {
  FeedFrequencies({10e6, 10e6, 10e6});
  // The second argument is the window number; it is the value passed to the settings request.
  ShownWindow child(new TTextChild(fx.Args(0, 7)));
  child->UpdateDisplay();
  TValueGrid& grid = child->Grid();
  const auto click = [&](int row, int column) {
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                      grid.visualRect(grid.model()->index(row, column)).center());
  };
  // The top-left header cell asks for the view choice of window 7.
  click(0, 0);
  EXPECT_EQ(fx.ChangeSettingsAsked, std::vector<int>{7});
  // Clicking the row header of channel 2 disables that channel. After the update, row 2 holds
  // channel 3, and its tooltip is channel 3's name.
  click(2, 0);
  child->UpdateDisplay();
  EXPECT_FALSE(child->Channels(1).ChannelEnabled(2));
  EXPECT_EQ(grid.Model().rowCount(), 3);
  EXPECT_EQ(grid.Model().RowInfo(2).Channel, 3);
  EXPECT_EQ(grid.Model().data(grid.model()->index(2, 0), Qt::ToolTipRole).toString().toStdString(),
            fx.Session()->ChannelData().Name(3));
}

TEST_F(TextChildTest, ColumnsAreStoredAsSixCharactersAndOldStoresUseOneKeyPerColumn) {
  // Version 5 stores all six flags as one string, while version 4 stores one boolean key per
  // column. Both select only column 3, and saving always writes the current single-string form.
  const auto currentStore = [](TAppSettings& settings) {
    settings.SetValue("INI_Version", 5);
    settings.SetValue("T_Columns", std::string("001000"));
  };
  const auto version4Store = [](TAppSettings& settings) {
    settings.SetValue("INI_Version", 4);
    for (int column = 1; column <= 6; ++column) {
      settings.SetValue("T_Column_" + std::to_string(column), column == 3);
    }
  };
  const struct {
    const char* Name;
    std::function<void(TAppSettings&)> Fill;
  } cases[] = {{"current", currentStore}, {"version 4", version4Store}};
  FeedFrequencies({10e6});
  for (const auto& c : cases) {
    TAppSettings settings;
    c.Fill(settings);
    ShownWindow child(new TTextChild(fx.Args()));
    child->ReadSettings(settings, "T_");
    child->UpdateDisplay();
    EXPECT_EQ(Captions(*child), std::vector<std::string>{"Absolute Frequency [Hz]"}) << c.Name;

    TAppSettings saved;
    child->SaveSettings(saved, "T_");
    EXPECT_EQ(saved.GetValue("T_Columns", std::string()), "001000") << c.Name;
  }
}

TEST_F(TextChildTest, HighResolutionChannelsGetTheStripInTheirFirstValueCell) {
  // Only channel 2 becomes a high-resolution channel. Update runs on the settings before they are
  // handed to the session.
  TWBRSettings wbr;
  TWBRSetting setting;
  setting.NomFreq = 10e6;
  setting.LOFreq = 9e6;
  setting.enabled = true;
  wbr.SetWBRChannel(2, setting);
  wbr.Update();
  ASSERT_TRUE(fx.Session()->SetWBRSettings(wbr));
  FeedFrequencies({10e6, 10e6});
  ShownWindow child(new TTextChild(fx.Args()));
  child->SetColumnEnabled(TTextChild::GetStdColumnFreqAbs());
  child->UpdateDisplay();
  // Pending events run before the viewport is grabbed as an image.
  QApplication::processEvents();

  TValueGrid& grid = child->Grid();
  const QImage image = grid.viewport()->grab().toImage();
  // The sample is taken two pixels inside the cell's left edge at mid-height, where the strip is
  // drawn. Row 2 (channel 2) shows the strip colour and row 1 stays white.
  const auto stripPixel = [&](int row) {
    const QRect cell = grid.visualRect(grid.model()->index(row, 1));
    return image.pixelColor(cell.left() + 2, cell.center().y());
  };
  EXPECT_EQ(stripPixel(2), ToQColor(TValueGridDelegate::kWbrStripColor));
  EXPECT_EQ(stripPixel(1), QColor(Qt::white));
}

TEST_F(TextChildTest, CopyValuesPutsTheTableAsShownOnTheClipboard) {
  fx.WindowFormat.DecimalSeparator = ',';
  FeedFrequencies({10000000.5, 5000000.25});
  ShownWindow child(new TTextChild(fx.Args()));
  child->SetColumnEnabled(TTextChild::GetStdColumnFreqAbs());
  child->UpdateDisplay();
  child->CopyValues();
  // The clipboard keeps the user's ',' separator and the eleven fraction digits of the cells,
  // under a "+" header line.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "+\tAbsolute Frequency [Hz]\n"
            "1\t10000000,50000000000\n"
            "2\t5000000,25000000000\n");
}

TEST_F(TextChildTest, TheFontFollowsTheWidthWithinItsLimitsAndEveryValueFits) {
  FeedFrequencies({10000000.5, 5000000.25});
  const struct {
    int Width;
    int MinFont;
    int MaxFont;
  } cases[] = {{120, 8, 8}, {900, 9, 199}, {20000, 200, 200}};
  for (const auto& c : cases) {
    ShownWindow child(new TTextChild(fx.Args()));
    child->SetColumnEnabled(TTextChild::GetStdColumnFreqAbs());
    child->resize(c.Width, 300);
    child->UpdateDisplay();
    const TValueGrid& grid = child->Grid();
    EXPECT_GE(grid.FontSize(), c.MinFont) << c.Width;
    EXPECT_LE(grid.FontSize(), c.MaxFont) << c.Width;
    // The caption font is 0.7 of the value font, rounded, with a floor of 8. For example, 20 gives
    // 14, and 10 gives 7, which is raised to 8.
    EXPECT_EQ(grid.CaptionFontSize(),
              std::max(8, static_cast<int>(std::lround(0.7 * grid.FontSize()))))
        << "the caption fits at 0.7 of the value font";
    // Rows are 1.6 times the value font size, so a font of 20 gives rows of 32 pixels.
    EXPECT_EQ(grid.rowHeight(1), static_cast<int>(std::lround(1.6 * grid.FontSize())));
    // The fit check is skipped at the minimum font, where a narrow window cannot hold the whole
    // value.
    if (c.MinFont > 8) {
      const QFontMetrics metrics(grid.Look().ValueFont);
      const TValueCell& cell = grid.Model().Cell(1, 1);
      EXPECT_LE(metrics.horizontalAdvance(cell.Text) +
                    TValueGridDelegate::ValueRightInset(grid.Look().ValueFont, cell),
                grid.columnWidth(1))
          << c.Width;
    }
  }
}

TEST_F(TextChildTest, AnUnchangedValueIsNotWrittenAgainAndNumberedCaptionsKeepTheColumns) {
  FeedFrequencies({10e6, 5e6});
  ShownWindow child(new TTextChild(fx.Args()));
  child->SetColumnEnabled(TTextChild::GetStdColumnFreqAbs());
  child->UpdateDisplay();
  int written = 0;
  // The counter connects only after the first update, so it sees just the later changes.
  QObject::connect(&child->Grid().Model(), &QAbstractItemModel::dataChanged,
                   [&written] { ++written; });
  child->UpdateDisplay();
  EXPECT_EQ(written, 0);
  FeedFrequencies({10e6 + 1.0, 5e6});
  child->UpdateDisplay();
  // Only channel 1 changed, so exactly one cell write is signalled.
  EXPECT_EQ(written, 1);

  // The number is appended to the title after four blanks.
  child->SetSameCaptionNumber(2);
  EXPECT_EQ(child->windowTitle().toStdString(), "[A] Text: Absolute Frequency [Hz]    (2)");
}

class TextSessionChangeTest : public TextChildTest {
 protected:
  // Captures the debug log lines that the close paths write.
  test::CapturingDebugConf debug;
};

TEST_F(TextSessionChangeTest, AWindowForAPartTheSessionNoLongerHasClosesWithItsLogLine) {
  ShownWindow text(new TTextChild(fx.Args(0, 1)));
  ShownWindow gtv(new TGtvChild(fx.Args(0, 2)));
  ShownWindow raw(new TRawChild(fx.Args(0, 3)));

  // This report makes the session GTV-only, as the log lines show. The text and raw windows close
  // and hide, while the GTV window stays open.
  fx.Session()->ThreadEvent_Report(0x7019, "7019; 0002");
  for (TValueTableChild* child : std::initializer_list<TValueTableChild*>{&*text, &*gtv, &*raw}) {
    child->UpdateSession(1);
  }
  EXPECT_TRUE(text->Closed());
  EXPECT_TRUE(raw->Closed());
  EXPECT_FALSE(gtv->Closed());
  EXPECT_TRUE(text->isHidden());
  EXPECT_TRUE(debug.Log().HasLine("TTextChild[1].UpdateSession: GTV only -> close QDM window"));
  EXPECT_TRUE(debug.Log().HasLine("TRawChild[3].UpdateSession: GTV only -> close QDM window"));

  // A session reporting "0001" is counter-only, so a GTV window on it closes right during
  // construction.
  auto counterOnly = fx.MakeSession(1);
  counterOnly->ThreadEvent_Report(0x7019, "7019; 0001");
  auto args = fx.Args(0, 4);
  args.Session = counterOnly;
  ShownWindow gtvOfCounter(new TGtvChild(args));
  EXPECT_TRUE(gtvOfCounter->Closed());
  EXPECT_TRUE(debug.Log().HasLine("TGtvChild[4].UpdateSession: QDM only -> close GTV window"));
}

// Switching to virtual channels when the session has none closes the window at once, with its own
// log line.
TEST_F(TextSessionChangeTest, AVirtualWindowWithoutVirtualChannelsCloses) {
  ASSERT_EQ(fx.Session()->VirtualChannelCount(), 0);
  ShownWindow text(new TTextChild(fx.Args(0, 5)));
  text->SetVirtualChannels(true);
  EXPECT_TRUE(text->Closed());
  EXPECT_TRUE(debug.Log().HasLine(
      "TTextChild[5].UpdateSession: no more virtual channels -> close text window"));
}

class GtvChildTest : public TextChildTest {
 protected:
  // Feeds one GTV report of interval values into the fixture's GTV store.
  void FeedGtv(std::vector<double> ns) { ASSERT_TRUE(test::FeedGtvReport(*fx.GTV(), ns)); }
};

TEST_F(GtvChildTest, ShowsIntervalsAndReadsItsColumnsAsAList) {
  FeedGtv({12.5, 14.75});
  ShownWindow child(new TGtvChild(fx.Args()));
  EXPECT_EQ(CellText(*child, 1, 1), "no data");
  TAppSettings settings;
  // The GTV window reads its flags as a comma list; entries missing from the list stay off. It
  // saves all four entries again.
  settings.SetValue("G_Columns", std::string("1, 0, "));
  child->ReadSettings(settings, "G_");
  child->UpdateDisplay();

  EXPECT_EQ(child->GetColumnEnabled(), TTextColumnEnabled({true, false, false, false}));
  EXPECT_EQ(Captions(*child).size(), 1U);
  EXPECT_EQ(child->Grid().Model().rowCount(), 3);
  // The cell shows the store's mode string without its leading blanks.
  EXPECT_EQ(CellText(*child, 1, 1).toStdString(),
            fx.GTV()->GetTextModeString(tmGTV, 1).substr(
                fx.GTV()->GetTextModeString(tmGTV, 1).find_first_not_of(' ')));
  // Rows shrink in a low, wide window so that the caption row and both channel rows fit within two
  // pixels of the viewport height.
  child->resize(2000, 120);
  child->UpdateDisplay();
  const TValueGrid& grid = child->Grid();
  EXPECT_LE(grid.rowHeight(0) + 2 * grid.rowHeight(1), grid.viewport()->height() + 2)
      << "every row fits into a low window";

  TAppSettings saved;
  child->SaveSettings(saved, "G_");
  EXPECT_EQ(saved.GetValue("G_Columns", std::string()), "1, 0, 0, 0, ");
}

TEST(RawChildTest, TopLeftCellTogglesTheChannelGrid) {
  test::TViewFixture fx;
  ShownWindow child(new TRawChild(fx.Args()));
  EXPECT_EQ(child->windowTitle().toStdString(), "[A] Text: Raw Data");
  EXPECT_EQ(CellText(*child, 1, 1), "no data");
  test::TCounterFeeder feeder(*fx.QDM(), test::TCounterFeeder::kFrequency, 9);
  ASSERT_TRUE(feeder.Report(std::vector<double>{10e6, 10e6}));
  child->UpdateDisplay();
  EXPECT_EQ(CellText(*child, 2, 0), "2") << "raw rows show the channel number";
  EXPECT_FALSE(child->ChannelGridShown());
  // The top-left cell toggles the channel grid and its mark between "+" and "-". It never asks for
  // the view choice.
  child->Grid().OnTopLeftClick();
  EXPECT_TRUE(child->ChannelGridShown());
  EXPECT_EQ(CellText(*child, 0, 0), "-");
  child->Grid().OnTopLeftClick();
  EXPECT_FALSE(child->ChannelGridShown());
  EXPECT_EQ(CellText(*child, 0, 0), "+");
  EXPECT_TRUE(fx.ChangeSettingsAsked.empty());
}

}  // namespace
}  // namespace zyn
