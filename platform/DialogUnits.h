// Dialog units: the templates' measure, tied to the page font. One horizontal unit is a
// quarter of the font's average character width, one vertical unit an eighth of its
// height, so a page keeps its proportions to its text whatever the font's size.
#pragma once

#include "res/Resources.h"

namespace platform {

// The page font's average character width and height in pixels.
struct BaseUnits {
    int x = 0;
    int y = 0;
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct PixelSize {
    int width = 0, height = 0;
};

// number * numerator / denominator with a 64-bit product, rounded to the nearest
// integer, halves away from zero; -1 when denominator is 0.
int MulDiv(int number, int numerator, int denominator);

// The base units of the page font (platform/detail/PageFont.h).
BaseUnits PageBaseUnits();

int DialogXToPixels(int du, BaseUnits units);
int DialogYToPixels(int du, BaseUnits units);

// Each of the four values is converted on its own, as a template's control is placed.
PixelRect DialogRectToPixels(const res::DlgRect& rect, BaseUnits units);
// The client area of a page made from the template.
PixelSize TemplateSizeToPixels(const res::DialogTemplate& dlg, BaseUnits units);

}  // namespace platform
