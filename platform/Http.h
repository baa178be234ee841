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

#include <functional>
#include <string>

#include "platform/HttpReply.h"
#include "platform/Thread.h"

namespace platform {

// The milestones of a request as they happen, for a progress bar that moves while the
// device is slow: the connection is open; the request has gone out.
enum class HttpStep { Connected, Sent };
using HttpStepObserver = std::function<void(HttpStep)>;

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // False when libcurl could not give a handle; Post then fails at once.
    bool Valid() const;

    // Runs the request. stop may be null (then it runs to its end or time-out). observer,
    // when given, hears each step once, in order, on the calling thread, while the
    // request runs.
    HttpResult Post(const std::string& host, const std::string& path, EventHandle stop,
                    const HttpStepObserver& observer = {});

private:
    struct Impl;
    Impl* m_impl;
};

}  // namespace platform
