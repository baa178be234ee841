// One HTTP request to a device CGI script, on libcurl.
//
// The request: POST, HTTP/1.0, to port 80 of a dotted IPv4 host, the given path as the
// request target, an empty body, directly (no proxy whatever the environment says),
// nothing cached, no header of our own; the agent name is the program's name. Each
// request has a connection of its own.
//
// Time-outs: 10 seconds to open the connection, 30 seconds for the whole request. The
// head and the body are held in memory up to kHttpMaxHead and kHttpMaxBody bytes; a
// longer one fails the request.
//
// A reset of the run signal ends a request within milliseconds, whatever it waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Thread.h"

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

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // False when libcurl could not give a handle; Post then fails at once.
    bool Valid() const;

    // Runs the request. stop may be null (then it runs to its end or time-out).
    HttpResult Post(const std::string& host, const std::string& path, EventHandle stop);

private:
    struct Impl;
    Impl* m_impl;
};

}  // namespace platform
