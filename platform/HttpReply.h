// The reply to an HTTP request to a device CGI script as it comes in, and what a request
// gives its caller. Plain data and a bounded reader: no I/O, so a fuzz target drives the
// reader directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

constexpr std::size_t kHttpMaxBody = 64 * 1024;
constexpr std::size_t kHttpMaxHead = 64 * 1024;

// How far a request got before it ended.
enum class HttpPhase {
    NotConnected,   // the connection could not be opened
    Connected,      // connected; sending or reading the response head failed
    StatusRead,     // the response head has arrived: status is valid
    BodyRead,       // the body has been read to its end (2xx only)
};

struct HttpResult {
    HttpPhase phase = HttpPhase::NotConnected;
    bool stopped = false;         // the run signal was reset; nothing else is meaningful
    // Nonzero when the request failed (libcurl's code); description then says why.
    std::uint32_t error = 0;
    std::string description;
    // From StatusRead on. A status outside 200 to 299 ends the request after the head.
    long status = 0;
    std::string body;             // BodyRead only: the body's bytes as they came
};

// The reply as it comes in, head line by head line and body piece by piece, held within
// kHttpMaxHead and kHttpMaxBody. The client feeds it from libcurl's callbacks; it does no
// I/O of its own.
class HttpReplyReader {
public:
    explicit HttpReplyReader(HttpResult& result) : m_result(result) {}

    // One line of the head, its line end included. status: the client's reading of the
    // status line so far. The first head's empty line sets the result's status and phase.
    // Returns false to end the transfer: the head is too large (HeadOverflow) or it ended
    // with a status outside 200 to 299 (HeadEnded; the body is not wanted).
    bool OnHeader(const char* data, std::size_t n, long status);
    // A piece of the body. Returns false when the body would exceed kHttpMaxBody.
    bool OnBody(const char* data, std::size_t n);

    bool HeadEnded() const { return m_headEnded; }
    bool HeadOverflow() const { return m_headOverflow; }
    bool BodyOverflow() const { return m_bodyOverflow; }
    std::size_t HeadBytes() const { return m_headBytes; }

private:
    HttpResult& m_result;
    std::size_t m_headBytes = 0;
    bool m_headEnded = false;
    bool m_headOverflow = false;
    bool m_bodyOverflow = false;
};

}  // namespace platform
