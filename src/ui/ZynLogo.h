#pragma once

#include <QPixmap>

namespace zyn {

// The program's logo, drawn at `size` x `size` pixels: a phase trace over a clock face.
QPixmap ZynLogo(int size);

}  // namespace zyn
