/*
 * Tests the dialog for the center values of graphic channels. Make builds it with a source
 * caption, a colour, channel data, channels 2 and 3 with one value each, a display mode and a
 * decimal separator, and it counts accepted signals. Values are shown as text formatted by mode
 * and are read back on OK with either separator. A text that is not a number is reported through
 * the feedback, and the dialog stays open with its values unchanged.
 */
#include "ui/FormCenterGraphicChannels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>

#include "ui/ChannelCellDelegate.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

class FormCenterGraphicChannelsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TFormCenterGraphicChannels> Make(std::vector<double> values, int mode = 0,
                                                   char separator = '.') {
    // Every call passes two values, one per listed channel.
    auto form = std::make_unique<TFormCenterGraphicChannels>(
        nullptr, "[A] Phase Difference", 0x00FF00, channels, std::vector<int>{2, 3},
        std::move(values), mode, TFormatSettings{separator, '.'}, &feedback);
    // Counts only OK clicks that the dialog accepts.
    QObject::connect(form.get(), &QDialog::accepted, [this] { ++accepted; });
    return form;
  }

  TQV_ChannelData channels;
  test::TScriptedUiFeedback feedback;
  int accepted = 0;
};

TEST_F(FormCenterGraphicChannelsTest, ShowsOneRowPerChannelUnderTheSourceCaption) {
  auto form = Make({1.0, 2.0});
  EXPECT_EQ(form->windowTitle().toStdString(), "[A] Phase Difference");
  QTableWidget& table = *form->Table();
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_EQ(table.horizontalHeaderItem(0)->text().toStdString(), "Ch");
  EXPECT_EQ(table.horizontalHeaderItem(1)->text().toStdString(), "Center Value");
  // Row 1 shows channel 3 and carries its colour in the delegate's colour role.
  EXPECT_EQ(table.item(1, 0)->text().toStdString(), "3");
  EXPECT_EQ(table.item(1, 0)->data(TChannelCellDelegate::kColorRole).toUInt(), channels.Color(3));
  EXPECT_TRUE(table.item(0, 1)->textAlignment() & Qt::AlignRight);
}

TEST_F(FormCenterGraphicChannelsTest, FormatsValuesByMode) {
  struct TCase {
    int Mode;
    char Separator;
    double Value;
    std::string Text;
  };
  // Modes 0 and 1 show eleven decimals, mode 2 an exponent with seven decimals, and mode 5 two
  // decimals. Each text ends with a space, and the configured separator replaces the dot.
  for (const TCase& c :
       {TCase{0, '.', 1.5, "1.50000000000 "}, TCase{0, ',', -2.25, "-2,25000000000 "},
        TCase{1, '.', 1e-3, "0.00100000000 "}, TCase{2, '.', 1.23456789e-9, "1.2345679E-09 "},
        TCase{2, ',', 5e-13, "5,0000000E-13 "}, TCase{5, ',', 12.5, "12,50 "}}) {
    auto form = Make({c.Value, 0.0}, c.Mode, c.Separator);
    EXPECT_EQ(form->ValueText(0), c.Text) << c.Mode;
  }
}

TEST_F(FormCenterGraphicChannelsTest, ReadsBackEitherSeparator) {
  auto form = Make({0.0, 0.0}, 0, ',');
  // With ',' configured, the comma text and the dot text with surrounding spaces both read back.
  form->SetValueText(0, "1,5");
  form->SetValueText(1, " -3.5e-3 ");
  form->OkButton()->click();
  EXPECT_EQ(accepted, 1);
  EXPECT_THAT(form->Values(), ElementsAre(1.5, -3.5e-3));

  // The texts as shown read back to the values given.
  auto shown = Make({123.456789, -0.5}, 0, ',');
  shown->OkButton()->click();
  EXPECT_THAT(shown->Values(), ElementsAre(123.456789, -0.5));
}

TEST_F(FormCenterGraphicChannelsTest, NoNumberIsReportedAndKeepsTheDialogOpen) {
  // The empty text, "NAN" and trailing letters are all refused.
  for (const std::string bad : {"abc", "", "NAN", "1.5x"}) {
    feedback.Clear();
    auto form = Make({4.0, 5.0});
    form->SetValueText(1, bad);
    form->OkButton()->click();
    EXPECT_EQ(accepted, 0) << bad;
    EXPECT_THAT(feedback.Texts("error"),
                ElementsAre("'" + bad + "' is not a valid floating point value"));
    EXPECT_THAT(form->Values(), ElementsAre(4.0, 5.0));
    // The current row moves to the row of the bad value.
    EXPECT_EQ(form->Table()->currentRow(), 1);
  }
}

TEST_F(FormCenterGraphicChannelsTest, ClearSetsEveryValueToZero) {
  auto form = Make({4.0, 5.0});
  form->ClearButton()->click();
  // Clear shows a plain "0", not the mode's eleven-decimal format.
  EXPECT_EQ(form->ValueText(0), "0");
  EXPECT_EQ(form->ValueText(1), "0");
  form->OkButton()->click();
  EXPECT_THAT(form->Values(), ElementsAre(0.0, 0.0));
}

}  // namespace
}  // namespace zyn
