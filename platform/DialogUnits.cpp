/*
 * Converts the sizes and positions of page templates from dialog units to pixels. The page font is
 * measured into base units, and each conversion multiplies by those and divides by 4 across or 8
 * down through MulDiv, which does all the rounding. The units are passed in by the caller, so one
 * measurement can serve a whole page.
 */
#include "platform/DialogUnits.h"
#include "platform/detail/PageFont.h"

#include <QFont>
#include <QFontMetrics>

#include <cstdint>

namespace platform {

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    bool negative = (product < 0) != (denominator < 0);
    std::int64_t p = product < 0 ? -product : product;
    // Widened before the sign is changed, since the lowest int has no positive counterpart in 32
    // bits.
    std::int64_t d = denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator;
    // Adding half the divisor rounds to nearest. It works on magnitudes so that both signs round
    // alike: -5 * 1 / 2 gives (5 + 1) / 2 = 3, then -3.
    std::int64_t q = (p + d / 2) / d;
    if (negative) q = -q;
    // A result that does not fit an int also gives -1, which a caller cannot tell from a true -1.
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int>(q);
}

QFont PageFont() {
    QFont font(QString::fromLatin1(res::PageFontFamily()));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(res::PageFontPointSize());
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

BaseUnits BaseUnitsOf(const QFont& font) {
    QFontMetrics fm(font);
    int width = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average over the 52 letters, rounded to nearest by adding half of 52: a width of 338
    // gives 364 / 52 = 7.
    return BaseUnits{(width + 26) / 52, fm.height()};
}

BaseUnits PageBaseUnits() { return BaseUnitsOf(PageFont()); }

int DialogXToPixels(int du, BaseUnits units) { return MulDiv(du, units.x, 4); }
int DialogYToPixels(int du, BaseUnits units) { return MulDiv(du, units.y, 8); }

PixelRect DialogRectToPixels(const res::DlgRect& rect, BaseUnits units) {
    // Position and size are rounded apart, so a right edge can differ from its own conversion:
    // with units.x 6, x 1 and cx 1 give 2 + 2 = 4, while 2 units give 3.
    return PixelRect{DialogXToPixels(rect.x, units), DialogYToPixels(rect.y, units),
                     DialogXToPixels(rect.cx, units), DialogYToPixels(rect.cy, units)};
}

PixelSize TemplateSizeToPixels(const res::DialogTemplate& dlg, BaseUnits units) {
    return PixelSize{DialogXToPixels(dlg.cx, units), DialogYToPixels(dlg.cy, units)};
}

}  // namespace platform
