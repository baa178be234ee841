#include "app/Text.h"

std::string FormatWithText(const std::string& format, const std::string& text)
{
    std::string out;
    out.reserve(format.size() + text.size());
    bool used = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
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
    const std::size_t cut = path.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.size() > 255)
        name.resize(255);
    return name;
}
