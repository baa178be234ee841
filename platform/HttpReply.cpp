#include "platform/HttpReply.h"

namespace platform {

bool HttpReplyReader::OnHeader(const char* data, std::size_t n, long status)
{
    // libcurl keeps every header line it passes here: bound the head as the body is.
    if (n > kHttpMaxHead - m_headBytes) {
        m_headOverflow = true;
        return false;
    }
    m_headBytes += n;
    // The empty line that ends the head. The first head counts: the device protocol has
    // no interim replies, so a 1xx is an answer outside 200 to 299 like any other.
    const bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (blank && m_result.phase != HttpPhase::StatusRead) {
        m_result.status = status;
        m_result.phase = HttpPhase::StatusRead;
        if (status < 200 || status > 299) {
            m_headEnded = true;
            return false;
        }
    }
    return true;
}

bool HttpReplyReader::OnBody(const char* data, std::size_t n)
{
    std::string& body = m_result.body;
    if (n > kHttpMaxBody - body.size()) {
        m_bodyOverflow = true;
        return false;
    }
    body.append(data, n);
    return true;
}

}  // namespace platform
