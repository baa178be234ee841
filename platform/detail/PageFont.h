// Private to platform/ (and its tests): the page font as Qt holds it, and the dialog
// units it gives.
#pragma once

#include <QFont>

#include "platform/DialogUnits.h"

namespace platform {

// The font the pages are drawn with: res::PageFontFamily() at res::PageFontPointSize(),
// normal weight, not italic.
QFont PageFont();

// Average width: the advance of "A".."Z" "a".."z" divided by 52 and rounded; height:
// the font's height (ascent + descent).
BaseUnits BaseUnitsOf(const QFont& font);

}  // namespace platform
