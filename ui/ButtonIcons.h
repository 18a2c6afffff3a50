#pragma once

#include <QIcon>
#include <QImage>

namespace quarrix {

// The sizes in pixels the icons offer when asked for a list of them; they are drawn afresh
// for any size and device pixel ratio.
inline constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

// Button and window icons, drawn in code in greys so they sit well on any theme.
QIcon openIcon();   // a left-pointing arrow
QIcon startIcon();  // a round button with a play triangle
QIcon stopIcon();   // the same round button with a square
QIcon saveIcon();   // a diskette
QIcon clearIcon();  // a round badge with a cross
QIcon windowIcon(); // a globe

// The window icon as an image of pixels x pixels; needs no application object.
QImage windowIconImage(int pixels);

} // namespace quarrix
