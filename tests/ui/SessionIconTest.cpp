/*
 * Tests SessionPixmap, which draws a 16 by 16 icon with a border in the session colour and the
 * source letter in a text colour that stays readable on it. SessionIcon wraps the same drawing as
 * an icon. The cases pair a dark and a light session colour with the letter colour each must use.
 */
#include "ui/SessionIcon.h"

#include <QImage>

#include <gtest/gtest.h>

#include "ui/QtColor.h"

namespace zyn {
namespace {

struct IconCase {
  TColor Color;
  TColor Text;
};

class SessionIconTest : public ::testing::TestWithParam<IconCase> {};

// Counts exact colour matches only, so anti-aliased edge pixels of the letter do not count.
int PixelsOf(const QImage& image, const QColor& color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == color ? 1 : 0;
  }
  return count;
}

TEST_P(SessionIconTest, ShowsTheLetterReadablyOnTheSessionColour) {
  const IconCase& c = GetParam();
  const QImage image = SessionPixmap(c.Color, 'B').toImage();
  ASSERT_EQ(image.size(), QSize(16, 16));
  // Pixel (0,0) lies on the border, so it must be the session colour itself.
  EXPECT_EQ(image.pixelColor(0, 0), ToQColor(c.Color)) << "the border is the session colour";
  EXPECT_GT(PixelsOf(image, ToQColor(c.Text)), 0) << "the letter is drawn in the text colour";
  EXPECT_FALSE(SessionIcon(c.Color, 'B').isNull());
}

// Navy takes white letters, the default cyan black ones.
INSTANTIATE_TEST_SUITE_P(Colors, SessionIconTest,
                         ::testing::Values(IconCase{0x800000, 0xFFFFFF},
                                           IconCase{0x00FFFF00, 0x000000}));

}  // namespace
}  // namespace zyn
