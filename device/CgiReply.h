// What a CGI request makes of its path and its reply: plain text and numbers, no I/O.
#pragma once

#include <cstdint>
#include <string>

namespace device {

// Why a request ended. The page reads it as a number, dwResult: see CgiResultCode.
enum class CgiEnd {
    Answered,     // a status from 200 to 299
    Stopped,      // the run signal was reset before the request went out or while it ran
    Failed,       // libcurl failed: no connection, or sending, the head or the body failed
    StatusOther,  // a status outside 200 to 299
};

// dwResult for an end: 0 answered, 1 stopped, libcurl's error code when failed, the
// status for any other status. detail is that code or status (ignored otherwise).
std::uint32_t CgiResultCode(CgiEnd end, std::uint32_t detail);

// The request path: format with tick in place of its one "%d", as a signed decimal
// number (negative from 2^31 milliseconds on).
std::string FormatCgiPath(const char* format, std::uint32_t tick);

// The reply text of a body: lines end at LF, CRs are dropped wherever they are, a last
// line without LF is a line, and the lines are joined with "\n". Returns false for a body
// without any line (an empty one); text is then empty.
bool JoinCgiReplyLines(const std::string& body, std::string& text);

}  // namespace device
