#pragma once

#include <QIcon>
#include <QPixmap>

#include "data/ColorLuma.h"

namespace zyn {

// A source's picture in menus and lists: 16 x 16 in the session colour with the session letter
// in the readable text colour of the channel tables.
QPixmap SessionPixmap(TColor color, char letter);
QIcon SessionIcon(TColor color, char letter);

}  // namespace zyn
