/*
 * Draws a session's icon: a 16 x 16 pixmap filled with the session colour, with its letter centred
 * in bold 12-pixel type. The letter uses the text colour that ChannelTextColor picks for that fill
 * colour. SessionIcon only wraps that pixmap in a QIcon.
 */
#include "ui/SessionIcon.h"

#include <QFont>
#include <QPainter>

#include "data/QV_ChannelData.h"
#include "ui/QtColor.h"

namespace zyn {

namespace {

constexpr int kIconSize = 16;
constexpr int kLetterPixelSize = 12;

}  // namespace

QPixmap SessionPixmap(TColor color, char letter) {
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(ToQColor(color));
  QPainter painter(&pixmap);
  QFont font = painter.font();
  font.setPixelSize(kLetterPixelSize);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(ToQColor(ChannelTextColor(color)));
  // The letter is taken as Latin-1, one character.
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar::fromLatin1(letter)));
  return pixmap;
}

QIcon SessionIcon(TColor color, char letter) {
  return QIcon(SessionPixmap(color, letter));
}

}  // namespace zyn
