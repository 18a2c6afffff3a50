#pragma once

#include <QIcon>

namespace quarrix {

// Toolbar and window icons, drawn in code in greys so they sit well on any theme.
QIcon openIcon();   // a left-pointing arrow
QIcon startIcon();  // a round button with a play triangle
QIcon stopIcon();   // the same round button with a square
QIcon saveIcon();   // a diskette
QIcon clearIcon();  // a round badge with a cross
QIcon windowIcon(); // a globe, at 16, 32 and 48 pixels

} // namespace quarrix
