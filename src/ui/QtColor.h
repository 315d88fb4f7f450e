#pragma once

#include <QColor>

#include "data/ColorLuma.h"

namespace zyn {

// Our colours are 0x00BBGGRR, red in the low byte.
inline QColor ToQColor(TColor color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

}  // namespace zyn
