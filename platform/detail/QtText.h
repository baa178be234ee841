// Private to platform/: texts between the program's UTF-8 strings and Qt's.
#pragma once

#include <QString>

#include <string>

namespace platform::detail {

inline QString ToQ(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQ(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The program's texts break lines with "\r\n"; Qt wants "\n" alone.
inline QString ForDisplay(const std::string& text)
{
    QString shown = ToQ(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

}  // namespace platform::detail
