#include "platform/Http.h"

#include "platform/Addresses.h"

#include <arpa/inet.h>
#include <cerrno>
#include <curl/curl.h>
#include <mutex>

namespace platform {

namespace {

constexpr long kConnectTimeoutMs = 10'000;
constexpr long kRequestTimeoutMs = 30'000;

// The program's name without its extension, as the agent name.
std::string AgentName()
{
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The result of a request that failed with code; text, when given, says why in place of
// libcurl's description of the code.
HttpResult Failed(HttpResult& result, CURLcode code, const char* text)
{
    result.error = static_cast<std::uint32_t>(code);
    result.description = text ? text : curl_easy_strerror(code);
    return result;
}

bool IsDottedIPv4(const std::string& host)
{
    std::uint32_t address = 0;
    return ParseIPv4(host.c_str(), address);
}

}  // namespace

struct HttpClient::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The request's target and agent name, kept while the handle refers to them.
    std::string url;
    std::string agent;

    // State of the running request, written by the callbacks.
    EventHandle stop = nullptr;
    HttpResult* result = nullptr;
    HttpReplyReader* reader = nullptr;
    const HttpStepObserver* observer = nullptr;
    bool stopped = false;
    bool connectedTold = false;
    bool sentTold = false;

    bool StopRequested()
    {
        if (!IsRunSignalSet(stop))
            stopped = true;
        return stopped;
    }

    void Tell(HttpStep step)
    {
        if (observer && *observer)
            (*observer)(step);
    }

    // The request has gone out once libcurl counts its bytes as issued; a head that
    // arrives says so too.
    void NoteSent(bool headArrived)
    {
        if (sentTold || !connectedTold)
            return;
        long issued = 0;
        if (!headArrived && (curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &issued) != CURLE_OK || issued <= 0))
            return;
        sentTold = true;
        Tell(HttpStep::Sent);
    }

    static int OnConnected(void* self, char*, char*, int, int)
    {
        auto* impl = static_cast<Impl*>(self);
        impl->result->phase = HttpPhase::Connected;
        if (impl->StopRequested())
            return CURL_PREREQFUNC_ABORT;
        if (!impl->connectedTold) {
            impl->connectedTold = true;
            impl->Tell(HttpStep::Connected);
        }
        return CURL_PREREQFUNC_OK;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* impl = static_cast<Impl*>(self);
        const size_t n = size * count;
        if (impl->StopRequested())
            return 0;
        impl->NoteSent(true);
        long status = 0;
        curl_easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &status);
        return impl->reader->OnHeader(data, n, status) ? n : 0;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        auto* impl = static_cast<Impl*>(self);
        const size_t n = size * count;
        if (impl->StopRequested())
            return 0;
        return impl->reader->OnBody(data, n) ? n : 0;
    }

    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* impl = static_cast<Impl*>(self);
        if (impl->StopRequested())
            return 1;
        impl->NoteSent(false);
        return 0;
    }

    // The request's handle, set afresh for this request: the options of the request
    // described in Http.h, and the callbacks that watch the run signal and feed the
    // reply reader.
    void Configure(const std::string& host, const std::string& path)
    {
        CURL* e = easy;
        curl_easy_reset(e);
        url = "http://" + host + ":80" + path;
        agent = AgentName();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
        // Directly to the device, whatever http_proxy, ALL_PROXY or NO_PROXY say.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::OnConnected);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }

    // The transfer, until it ends or the run signal is reset. The multi interface lets
    // the wait cover the run signal's descriptor as well, so a stop ends a transfer that
    // is waiting for the device at once. Returns libcurl's code for the transfer
    // (CURLE_OK when it was stopped before it ended).
    CURLcode Run()
    {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            return CURLE_FAILED_INIT;
        CURLcode code = CURLE_OK;
        for (;;) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (!running) {
                int queued = 0;
                while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
                        code = msg->data.result;
                }
                break;
            }
            if (StopRequested())
                break;
            NoteSent(false);
            curl_waitfd signalFd{RunSignalFd(stop), CURL_WAIT_POLLIN, 0};
            mc = curl_multi_poll(multi, stop ? &signalFd : nullptr, stop ? 1u : 0u, 1000, nullptr);
            if (mc != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
        }
        curl_multi_remove_handle(multi, easy);
        return code;
    }

    // What the caller sees of a transfer that ended with code: stopped, a status outside
    // 200 to 299 (its body not read), a reply too large, libcurl's error with its
    // description, or the whole body.
    HttpResult Classify(CURLcode code, const HttpReplyReader& reply, HttpResult& outcome) const
    {
        if (stopped) {
            outcome = HttpResult{};
            outcome.stopped = true;
            return outcome;
        }
        if (reply.HeadEnded())
            return outcome;
        if (reply.HeadOverflow())
            return Failed(outcome, CURLE_WEIRD_SERVER_REPLY, "The reply's head is larger than 65536 bytes.");
        if (reply.BodyOverflow()) {
            outcome.body.clear();
            return Failed(outcome, CURLE_FILESIZE_EXCEEDED, "The reply is larger than 65536 bytes.");
        }
        if (code != CURLE_OK) {
            outcome.body.clear();
            return Failed(outcome, code, errorBuffer[0] ? errorBuffer : nullptr);
        }
        if (outcome.phase != HttpPhase::StatusRead) {
            // Cannot happen with a complete HTTP response; guard the phase order anyway.
            return Failed(outcome, CURLE_WEIRD_SERVER_REPLY, nullptr);
        }
        outcome.phase = HttpPhase::BodyRead;
        return outcome;
    }
};

HttpClient::HttpClient() : m_impl(new Impl)
{
    GlobalInit();
    m_impl->easy = curl_easy_init();
    m_impl->multi = m_impl->easy ? curl_multi_init() : nullptr;
}

HttpClient::~HttpClient()
{
    if (m_impl->multi)
        curl_multi_cleanup(m_impl->multi);
    if (m_impl->easy)
        curl_easy_cleanup(m_impl->easy);
    delete m_impl;
}

bool HttpClient::Valid() const
{
    return m_impl->easy && m_impl->multi;
}

HttpResult HttpClient::Post(const std::string& host, const std::string& path, EventHandle stop,
                            const HttpStepObserver& observer)
{
    HttpResult result;
    if (!Valid())
        return Failed(result, CURLE_FAILED_INIT, nullptr);
    // A name would go to the resolver; the device is always known by its address.
    if (!IsDottedIPv4(host))
        return Failed(result, CURLE_URL_MALFORMAT, "The device address is not a dotted IPv4 address.");
    if (!IsRunSignalSet(stop)) {
        result.stopped = true;
        return result;
    }

    Impl& d = *m_impl;
    HttpReplyReader reader(result);
    d.stop = stop;
    d.result = &result;
    d.reader = &reader;
    d.observer = &observer;
    d.stopped = d.connectedTold = d.sentTold = false;
    d.errorBuffer[0] = '\0';

    d.Configure(host, path);
    const CURLcode code = d.Run();
    d.result = nullptr;
    d.reader = nullptr;
    d.observer = nullptr;
    return d.Classify(code, reader, result);
}

}  // namespace platform
