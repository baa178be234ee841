#include "device/CgiReply.h"

namespace device {

std::uint32_t CgiResultCode(CgiEnd end, std::uint32_t detail)
{
    switch (end) {
    case CgiEnd::Answered: return 0;
    case CgiEnd::Stopped: return 1;
    case CgiEnd::Failed:
    case CgiEnd::StatusOther: return detail;
    }
    return detail;
}

bool JoinCgiReplyLines(const std::string& body, std::string& text)
{
    text.clear();
    if (body.empty())
        return false;
    text.reserve(body.size());
    for (char c : body) {
        if (c != '\r')
            text += c;
    }
    // Every LF separates two lines but the one that ends the last line.
    if (body.back() == '\n')
        text.pop_back();
    return true;
}

std::string FormatCgiPath(const char* format, std::uint32_t tick)
{
    std::string path = format ? format : "";
    // The tick in place of the one "%d", as a signed number: negative after 2^31 ms.
    auto at = path.find("%d");
    if (at != std::string::npos)
        path.replace(at, 2, std::to_string(static_cast<std::int32_t>(tick)));
    return path;
}

}  // namespace device
