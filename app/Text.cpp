/*
 * Prepares strings for display, working on bytes and keeping no state between calls. Device text
 * enters at IsolatedDeviceText, which has WithoutBidiControls strip it; that in turn asks
 * BidiControlAt at each position how many bytes to skip. The other functions stand alone.
 */
#include "app/Text.h"

std::string FormatWithText(const std::string& format, const std::string& text)
{
    std::string out;
    out.reserve(format.size() + text.size());
    bool used = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A '%' that ends the format has no partner to read, so it is copied as it is.
        if (format[i] == '%' && i + 1 < format.size()) {
            // Only the first "%s" is filled: "%s of %s" with "A" gives "A of %s".
            if (format[i + 1] == 's' && !used) {
                out += text;
                used = true;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

std::string FileNameOfPath(const std::string& path)
{
    // A path ending in a separator gives an empty name.
    const std::size_t cut = path.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.size() > 255)
        name.resize(255);
    return name;
}

namespace {

// The length of the bidi control that starts at text[i] in UTF-8, or 0.
std::size_t BidiControlAt(const std::string& text, std::size_t i)
{
    // Where char is signed, 0xE2 would read as negative and match none of the constants below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (i + 1 < text.size() && byte(i) == 0xD8 && byte(i + 1) == 0x9C)
        return 2;   // U+061C ARABIC LETTER MARK
    if (i + 2 >= text.size() || byte(i) != 0xE2)
        return 0;
    const unsigned char b1 = byte(i + 1), b2 = byte(i + 2);
    if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE)))
        return 3;   // U+200E, U+200F, U+202A-202E
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)
        return 3;   // U+2066-2069
    return 0;
}

}  // namespace

std::string WithoutBidiControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // For "a", U+200E, "b", n is 3 at i = 1, so the result is "ab".
        if (const std::size_t n = BidiControlAt(text, i)) {
            i += n;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string IsolatedDeviceText(const std::string& text)
{
    if (text.empty())
        return text;
    // Stripping comes first, since a PDI inside the text could close the isolate early.
    return "\xE2\x81\xA8" + WithoutBidiControls(text) + "\xE2\x81\xA9";   // FSI ... PDI
}

bool LooksLikeWebPage(const std::string& reply)
{
    std::string lower;
    lower.reserve(reply.size());
    for (char c : reply)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // An empty or blank reply gives npos, which must not be used as an index.
    const std::size_t first = lower.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos && lower[first] == '<')
        return true;
    return lower.find("<html") != std::string::npos || lower.find("<!doctype") != std::string::npos;
}
